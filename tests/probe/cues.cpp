// orv-probe cues FILE [--channel CC1…CC4|S1…S6]: the cues that the cue table
// shows for one channel or service of a caption file, one JSON line each,
// times in seconds at the file's frame rate. A cue still shown when the
// track ends has "end":null, as the cue table shows such a cue without an
// end: the track cannot tell how long the programme runs on after it.

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "orv-captions/cues.h"
#include "probe/caption_file.h"
#include "probe/probe.h"

namespace orv::probe {

namespace {

struct Selection {
    captions::CueSource source = captions::CueSource::Channel608;
    uint64_t number = 0;
};

/// "CC1" to "CC4" or "S1" to "S6", in any case.
std::optional<Selection> parse_channel(std::string_view text)
{
    const std::string lower = lum::to_lower_ascii(text);
    if (lower.size() == 3 && lower.starts_with("cc") && lower[2] >= '1' && lower[2] <= '4')
        return Selection{captions::CueSource::Channel608, uint64_t(lower[2] - '1')};
    if (lower.size() == 2 && lower[0] == 's' && lower[1] >= '1' && lower[1] <= '6')
        return Selection{captions::CueSource::Service708, uint64_t(lower[1] - '0')};
    return std::nullopt;
}

double seconds(int64_t frame, lum::FrameRate rate)
{
    return double(frame) * double(rate.den()) / double(rate.num());
}

int fail(const std::string& message)
{
    fmt::print(stderr, "cues: {}\n", message);
    return 1;
}

/// A time-based cue: its lines joined by line feeds, each line's runs as one
/// text.
void print_cue(const captions::Cue& cue)
{
    std::string text;
    for (const captions::CueLine& line : cue.lines) {
        if (&line != &cue.lines.front())
            text += '\n';
        for (const captions::CueRun& run : line)
            text += run.text;
    }
    nlohmann::ordered_json out;
    out["start"] = cue.start;
    out["end"] = cue.end;
    out["text"] = text;
    fmt::print("{}\n", out.dump());
}

} // namespace

int cues(const Args& args)
{
    std::optional<std::string> file;
    Selection selection;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--channel") {
            if (i + 1 >= args.size())
                return fail("--channel needs a value: CC1 to CC4 or S1 to S6");
            const auto parsed = parse_channel(args[++i]);
            if (!parsed)
                return fail(
                    fmt::format("unknown channel {}: use CC1 to CC4 or S1 to S6", lum::quoted(args[i])));
            selection = *parsed;
        } else if (!file) {
            file = args[i];
        } else {
            return fail(fmt::format("unexpected argument {}", lum::quoted(args[i])));
        }
    }
    if (!file)
        return fail("usage: orv-probe cues FILE [--channel CC1…CC4|S1…S6]");

    auto read = read_caption_file(lum::platform::path_from_utf8(*file));
    if (!read)
        return fail(read.error().text());
    if (const auto* cues = std::get_if<std::vector<captions::Cue>>(&*read)) {
        for (const captions::Cue& cue : *cues)
            print_cue(cue);
        return 0;
    }
    const CaptionFile* captions = &std::get<CaptionFile>(*read);

    for (const captions::DecodedCue& cue :
         captions::decode_track(captions->track, selection.source, selection.number)) {
        nlohmann::ordered_json line;
        line["start"] = seconds(cue.start, captions->rate);
        line["end"] = cue.end ? nlohmann::ordered_json(seconds(*cue.end, captions->rate)) : nullptr;
        line["text"] = cue.text;
        fmt::print("{}\n", line.dump());
    }
    return 0;
}

} // namespace orv::probe
