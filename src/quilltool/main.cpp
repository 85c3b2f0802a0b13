// quilltool: a stand-in for the maker's caption conversion program, built
// over the system's own caption libraries. It speaks the program's three
// calls:
//
//   quilltool -S SOURCE -T TARGET    convert a caption file by extensions
//   quilltool --list KEY             the options of an output profile (JSON)
//   quilltool -C JOB                 convert as the JSON job describes
//
// It reads caption projects, SubRip, WebVTT, TTML, SCC, MCC and EBU STL and
// writes caption projects, SubRip, WebVTT, SCC and MCC. For anything else
// it prints one line on standard error and writes no file.

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-core/timecode.h"
#include "lum-platform/console.h"
#include "lum-platform/files.h"
#include "quilltool/formats.h"

namespace quill {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kUsage = "usage: quilltool -S SOURCE -T TARGET | --list PROFILE | -C JOB";

// Returns the exit status, so a caller can report and leave in one statement. The message is
// passed as an argument and not as the format string, so braces in a path print as they are.
int fail(std::string_view message)
{
    fmt::print(stderr, "quilltool: {}\n", message);
    return 1;
}

// The text has to equal a rate's label exactly. run_job also calls this with an empty string when
// the job names no source rate.
std::optional<lum::FrameRate> rate_of_text(std::string_view text)
{
    for (const lum::FrameRate rate : lum::FrameRate::all())
        if (rate.label() == text)
            return rate;
    return std::nullopt;
}

/// "ch01" to "ch04", "programA" to "programF".
std::optional<Channel> channel_of_name(std::string_view name)
{
    // The length test comes first so that the index stays in range. Channels of 608 count from 0
    // and services of 708 from 1: "ch03" gives number 2, and "programB" also gives 2, told apart
    // by the service flag.
    if (name.size() == 4 && name.starts_with("ch0") && name[3] >= '1' && name[3] <= '4')
        return Channel{false, unsigned(name[3] - '1')};
    if (name.size() == 8 && name.starts_with("program") && name[7] >= 'A' && name[7] <= 'F')
        return Channel{true, unsigned(name[7] - 'A' + 1)};
    return std::nullopt;
}

/// Seconds of an offset timecode at `rate`, drop-frame labels skipped when
/// the text counts drop frame.
lum::Result<double, std::string> offset_seconds(std::string_view text, lum::FrameRate rate)
{
    const auto tc = lum::Timecode::parse(text);
    if (!tc)
        return lum::fail(fmt::format("bad offset {}", text));
    const uint64_t minutes = 60 * uint64_t(tc->hours) + tc->minutes;
    // Labels are first counted at the nominal rate, as if none were skipped. At 29.97, ten minutes
    // make 600 * 30 = 18000.
    uint64_t frames = (60 * minutes + tc->seconds) * rate.nominal_fps() + tc->frames;
    // Drop frame skips labels in every minute except each tenth one. For 00:10:00;00 at 29.97 that
    // is 2 * (10 - 1) = 18, leaving 17982 real frames.
    if (tc->drop_frame)
        frames -= rate.drop_frame_labels() * (minutes - minutes / 10);
    // Uses the exact rate, not the nominal one: 17982 * 1001 / 30000 is 599.9994 seconds.
    return double(frames) * double(rate.den()) / double(rate.num());
}

/// Moves every cue; what moves before time zero is cut there or dropped.
void shift(Captions& captions, double seconds)
{
    std::vector<Cue> kept;
    for (Cue& cue : captions.cues) {
        cue.start += seconds;
        cue.end += seconds;
        // Tested after the move. With an offset of -5, a cue from 2 to 4 ends at -1 and is
        // dropped, while one from 3 to 8 becomes 0 to 3. Cues sorted by start stay sorted, since
        // all move equally and the cut only raises starts to zero.
        if (cue.end <= 0)
            continue;
        cue.start = std::max(cue.start, 0.0);
        kept.push_back(std::move(cue));
    }
    captions.cues = std::move(kept);
}

std::optional<Format> format_for(const std::filesystem::path& path)
{
    return format_of_path(path);
}

// Both ways of converting meet here: check the target format, read, shift, write. The result is
// the exit status, and every error message after the format check starts with the path concerned.
int convert(const std::filesystem::path& source, Format source_format, const Channel& channel,
            std::optional<lum::FrameRate> source_rate, const std::filesystem::path& target,
            Format target_format, const Timing& timing, std::optional<double> offset, bool skip_empty)
{
    if (!writable(target_format))
        return fail(fmt::format("writing {} needs the maker's quilltool", format_name(target_format)));
    auto captions = read_captions(source, source_format, channel, source_rate);
    if (!captions)
        return fail(fmt::format("{}: {}", lum::platform::utf8_path(source), captions.error()));
    if (offset)
        shift(*captions, *offset);
    // Comes after the shift, so cues moved out of range count as gone. A job can therefore succeed
    // without creating its target, and a file already at that path is left untouched.
    if (skip_empty && captions->cues.empty())
        return 0; // nothing in range: no file
    if (auto written = write_captions(target, target_format, *captions, timing); !written)
        return fail(fmt::format("{}: {}", lum::platform::utf8_path(target), written.error()));
    return 0;
}

int convert_by_names(const std::string& source, const std::string& target)
{
    const std::filesystem::path source_path = lum::platform::path_from_utf8(source);
    const std::filesystem::path target_path = lum::platform::path_from_utf8(target);
    const auto from = format_for(source_path);
    if (!from)
        return fail(fmt::format("{}: reading this format needs the maker's quilltool", source));
    const auto to = format_for(target_path);
    if (!to)
        return fail(fmt::format("{}: writing this format needs the maker's quilltool", target));
    // Without a job the defaults apply: CC1, 29.97 drop frame and no offset. An MCC source is
    // timed by its CDPs or its labels, and a source without cues still produces a file.
    return convert(source_path, *from, {}, std::nullopt, target_path, *to, Timing{}, std::nullopt, false);
}

int list_options(const std::string& key)
{
    const auto format = format_of_profile(key);
    // A profile that can be read but not written, such as ebuStl, is refused as well, because
    // these are output options.
    if (!format || !writable(*format))
        return fail(fmt::format("the profile {} needs the maker's quilltool", key));
    // The nested braces make an object with one member, printed as {"encode":[]}.
    fmt::print("{}\n", Json{{"encode", Json::array()}}.dump());
    return 0;
}

// A missing member and one of another type both come back as an empty string, which run_job treats
// as not given. Only call it on a JSON object.
std::string text_member(const Json& job, const char* name)
{
    const auto found = job.find(name);
    return found != job.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int run_job(const std::string& text)
{
    Json job;
    try {
        job = Json::parse(text);
    } catch (const Json::exception& error) {
        return fail(fmt::format("the job is not JSON: {}", error.what()));
    }
    if (!job.is_object() || text_member(job, "job_type") != "convert")
        return fail("the job is not a conversion");
    const std::filesystem::path source = lum::platform::path_from_utf8(text_member(job, "source"));
    const std::filesystem::path target = lum::platform::path_from_utf8(text_member(job, "target"));
    if (source.empty() || target.empty())
        return fail("the job names no source or target");

    const std::string profile = text_member(job, "target_profile");
    const auto to = format_of_profile(profile);
    if (!to)
        return fail(fmt::format("the profile {} needs the maker's quilltool", profile));
    const std::string source_profile = text_member(job, "source_profile");
    // A source profile takes precedence over the extension. An unknown profile is an error and
    // does not fall back to the extension.
    const auto from = source_profile.empty() ? format_for(source) : format_of_profile(source_profile);
    if (!from)
        return fail(fmt::format("{}: reading this format needs the maker's quilltool",
                                lum::platform::utf8_path(source)));

    // Stays at CC1 unless an option named Channel says otherwise; if several do, the last one
    // wins. Options with other names are skipped.
    Channel channel;
    if (const auto options = job.find("decoding_options"); options != job.end() && options->is_array())
        for (const Json& option : *options)
            if (option.is_object() && option.value("name", "") == "Channel" &&
                option["selected"].is_string()) {
                const auto named = channel_of_name(option["selected"].get<std::string>());
                if (!named)
                    return fail(fmt::format("unknown channel {}", option["selected"].get<std::string>()));
                channel = *named;
            }

    Timing timing;
    if (const std::string rate = text_member(job, "target_frameRate"); !rate.empty()) {
        const auto parsed = rate_of_text(rate);
        if (!parsed)
            return fail(fmt::format("unknown frame rate {}", rate));
        timing.rate = *parsed;
    }
    // Replaces the default of Timing, which is true: a job that leaves the flag out gets non-drop
    // counting. The flag is also cleared for rates without drop frame, so asking for it at 25
    // frames/s has no effect.
    timing.drop_frame = job.value("target_dropFrame", false) && timing.rate.supports_drop_frame();
    // An unknown source rate is not an error, unlike an unknown target rate; it counts as not
    // given.
    const std::optional<lum::FrameRate> job_source_rate = rate_of_text(text_member(job, "source_frameRate"));
    // The fallback to the target rate is for counting the offset only. The reader gets the
    // optional value, so that an MCC file without a stated source rate can still use its own.
    const lum::FrameRate source_rate = job_source_rate.value_or(timing.rate);

    std::optional<double> offset;
    if (const std::string text_offset = text_member(job, "offset"); !text_offset.empty()) {
        auto seconds = offset_seconds(text_offset, source_rate);
        if (!seconds)
            return fail(seconds.error());
        const std::string type = text_member(job, "offset_type");
        if (type != "add" && type != "subtract")
            return fail(fmt::format("unknown offset type {}", type));
        // Cue times are always added to, so subtracting becomes a negative offset.
        offset = type == "subtract" ? -*seconds : *seconds;
    }
    return convert(source, *from, channel, job_source_rate, target, *to, timing, offset, true);
}

int run(const std::vector<std::string>& args)
{
    // Flags are accepted in this order only; putting -T before -S ends in the usage message.
    if (args.size() == 4 && args[0] == "-S" && args[2] == "-T")
        return convert_by_names(args[1], args[3]);
    if (args.size() == 2 && args[0] == "--list")
        return list_options(args[1]);
    if (args.size() == 2 && args[0] == "-C")
        return run_job(args[1]);
    return fail(kUsage);
}

} // namespace

} // namespace quill

int main(int argc, char** argv)
{
    // As UTF-8: on Windows the narrow argv is in the ANSI code page, which
    // cannot hold every letter of a job's paths.
    return quill::run(lum::platform::command_line_arguments(argc, argv));
}
