#pragma once
// Small TTML documents for the reader's tests.

#include <string>
#include <string_view>

#include "orv-captions/cue.h"

namespace orv::captions::ttml::test {

/// A document with the usual namespace declarations, root attributes `root`,
/// a `head` holding `head` (none when empty) and a `body` holding `body`.
inline std::string document(std::string_view body, std::string_view head = {}, std::string_view root = {})
{
    std::string text =
        "<tt xmlns=\"http://www.w3.org/ns/ttml\" xmlns:tts=\"http://www.w3.org/ns/ttml#styling\" "
        "xmlns:ttp=\"http://www.w3.org/ns/ttml#parameter\"";
    if (!root.empty())
        text += " " + std::string(root);
    text += ">";
    if (!head.empty())
        text += "<head>" + std::string(head) + "</head>";
    text += "<body>" + std::string(body) + "</body></tt>";
    return text;
}

/// A cue's lines joined by line feeds, each line's runs as one text.
inline std::string text_of(const Cue& cue)
{
    std::string text;
    for (size_t i = 0; i < cue.lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        for (const CueRun& run : cue.lines[i])
            text += run.text;
    }
    return text;
}

} // namespace orv::captions::ttml::test
