#pragma once
// Reading SRT output and caption text back in the tests.

#include <cstddef>
#include <sstream>
#include <string>

namespace orv::test {

/// `line` without markup: font and position tags in <> and {}.
inline std::string without_markup(const std::string& line)
{
    std::string text;
    char closing = 0;
    for (char c : line) {
        if (closing)
            closing = c == closing ? 0 : closing;
        else if (c == '<' || c == '{')
            closing = c == '<' ? '>' : '}';
        else
            text += c;
    }
    return text;
}

/// The first cue's first line of an SRT, without markup (font and position
/// tags) or white space around it.
inline std::string first_srt_text(const std::string& srt)
{
    std::istringstream lines(srt);
    std::string line;
    while (std::getline(lines, line) && line.find("-->") == std::string::npos) {
    }
    std::getline(lines, line);
    const std::string text = without_markup(line);
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace orv::test
