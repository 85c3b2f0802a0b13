// orv-probe loudness MEDIA [--choice LABEL]: scans the whole audio of one
// choice with the application's loudness scan and prints its EBU R128 text
// report. The choice is the default one (the first offered) unless its label
// is given, for instance "5.1 – Track 1 ch 1–6".

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "lum-platform/files.h"
#include "orv-audio/loudness/report.h"
#include "orv-audio/loudness/scan.h"
#include "orv-media/audio/channels.h"
#include "orv-media/error.h"
#include "probe/probe.h"

namespace orv::probe {

namespace {

namespace loudness = audio::loudness;

// Returns the exit code 1, so a caller can report and leave in one statement. The message goes to
// stderr, which leaves stdout for the report alone.
int fail(const std::string& message)
{
    fmt::print(stderr, "loudness: {}\n", message);
    return 1;
}

struct Options {
    std::filesystem::path media;
    std::optional<std::string> choice;
};

// Gives nullopt for a missing media path, a second path or an unknown option. A trailing --choice
// without a value ends there too: it fails the bounds check, and its leading dashes keep it from
// being taken as the path.
std::optional<Options> parse(const Args& args)
{
    Options options;
    bool have_media = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--choice" && i + 1 < args.size()) {
            // Takes the next argument whatever it looks like; if the option is repeated, the last
            // label wins.
            options.choice = args[++i];
        } else if (!have_media && !args[i].starts_with("--")) {
            options.media = lum::platform::path_from_utf8(args[i]);
            have_media = true;
        } else {
            return std::nullopt;
        }
    }
    return have_media ? std::optional(options) : std::nullopt;
}

} // namespace

int loudness(const Args& args)
{
    const auto options = parse(args);
    if (!options)
        return fail("usage: orv-probe loudness MEDIA [--choice LABEL]");
    media::init();
    auto choices = media::audio::list_tracks(options->media);
    if (!choices)
        return fail(media::to_string(choices.error()));
    // Points into the list held by choices, which must therefore outlive the scan.
    const media::audio::AudioChoice* choice = nullptr;
    for (const auto& candidate : *choices) {
        // Without a label the first candidate matches at once. A given label must match exactly,
        // including case and the dash characters.
        if (!options->choice || candidate.label == *options->choice) {
            choice = &candidate;
            break;
        }
    }
    if (!choice)
        return fail(options->choice ? "the file offers no choice " + *options->choice
                                    : "the file has no audio");

    loudness::SharedScanState state{loudness::ScanRunning{}};
    // Const and false, so this command never asks the scan to stop.
    const std::atomic<bool> cancel{false};
    auto outcome = loudness::scan_file(options->media, *choice, std::nullopt, state, cancel);
    if (const auto* failed = std::get_if<loudness::ScanFailed>(&outcome))
        return fail(failed->message);
    // The failure case has already returned, so an outcome without a result is reported as a
    // cancelled scan.
    const auto* result = std::get_if<loudness::LoudnessResult>(&outcome);
    if (!result)
        return fail("the scan was cancelled");
    fmt::print("{}", loudness::report_text(*result, false));
    return 0;
}

} // namespace orv::probe
