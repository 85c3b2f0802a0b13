/*
 * Runs ffmpeg or orv-probe on a media file and reduces the output to a list of cue texts in output
 * order. Both readers pass each text through the same normalisation, so their lists can be
 * compared directly; the tag stripper stands apart and leaves rows and spaces alone.
 */
#include "support/caption_texts.h"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "support/oracle.h"

namespace orv::test {

std::string normalise_cue_text(std::string text)
{
    // Markup and hard spaces go before the rows are trimmed, so a row holding nothing else counts
    // as blank and is dropped.
    text = std::regex_replace(text, std::regex(R"(<[^>]*>|\{[^}]*\})"), "");
    text = std::regex_replace(text, std::regex(R"(\\h)"), " ");
    text = std::regex_replace(text, std::regex("\xE2\x96\x88"), "\xE2\x96\xA0"); // full block → black square
    std::string out;
    for (std::string_view row : lum::split_lines(text)) {
        const std::string_view trimmed = lum::trim(row);
        if (trimmed.empty())
            continue;
        if (!out.empty())
            out += '\n';
        out += trimmed;
    }
    return out;
}

std::vector<std::string> ffmpeg_608_texts(const std::filesystem::path& media, FfmpegCaptions from)
{
    // The filter offers the captions as a second output beside the video, hence stream 0:1.
    const std::vector<std::string> args =
        from == FfmpegCaptions::VideoSideData
            ? std::vector<std::string>{"-v",    "error", "-f",
                                       "lavfi", "-i",    "movie=" + media.string() + "[out0+subcc]",
                                       "-map",  "0:1",   "-f",
                                       "srt",   "-"}
            : std::vector<std::string>{"-v", "error", "-i", media.string(), "-map", "0:s:0",
                                       "-f", "srt",   "-"};
    const auto out = run_tool("ffmpeg", args);
    // A failed run is recorded, but whatever was printed is still parsed.
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<std::string> texts;
    std::string current;
    bool in_text = false;
    for (std::string_view line : lum::split_lines(out.out)) {
        // A timing line opens a cue, so the cue number before it is never taken as text.
        if (line.find("-->") != std::string_view::npos) {
            in_text = true;
            current.clear();
            continue;
        }
        if (in_text && lum::trim(line).empty()) {
            texts.push_back(normalise_cue_text(current));
            in_text = false;
            continue;
        }
        if (in_text)
            current += std::string(line) + "\n";
    }
    // The last cue may end without a blank line after it.
    if (in_text)
        texts.push_back(normalise_cue_text(current));
    return texts;
}

std::vector<std::string> probe_608_texts(const std::filesystem::path& media)
{
    const auto out = run_probe({"cues", media.string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<std::string> texts;
    // Each non-blank line must be a JSON object with a "text" string; anything else throws.
    for (std::string_view line : lum::split_lines(out.out))
        if (!lum::trim(line).empty())
            texts.push_back(normalise_cue_text(nlohmann::json::parse(line).at("text").get<std::string>()));
    return texts;
}

std::string without_tags(std::string_view text)
{
    std::string out;
    bool in_tag = false;
    for (const char c : text) {
        // An unclosed '<' drops the rest of the text, and a lone '>' is dropped too.
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            out.push_back(c);
    }
    return out;
}

} // namespace orv::test
