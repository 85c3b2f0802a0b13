// orv-probe embed MEDIA CAPTIONS -o OUT [--carriage sei] [--replace]
// [--verify] [--start TC] [--source-rate RATE]: runs the embed command on
// its own, as the application's embed job runs it but with the options
// given here. CAPTIONS is an MCC file (or EBU STL for OP-47 into MXF). The
// progress events go to stderr as JSON lines; a failure prints its full
// message and exits 1.

#include <optional>
#include <string>

#include <fmt/format.h>

#include "lum-cli/embed.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-platform/files.h"
#include "probe/probe.h"

namespace orv::probe {

namespace {

namespace cli = lum::cli::embed;

int fail(const std::string& message)
{
    fmt::print(stderr, "embed: {}\n", message);
    return 1;
}

std::optional<lum::FrameRate> rate_named(std::string_view text)
{
    for (lum::FrameRate rate : lum::FrameRate::all())
        if (rate.label() == text)
            return rate;
    return std::nullopt;
}

} // namespace

int embed(const Args& args)
{
    cli::EmbedArgs embed_args;
    std::vector<std::string> positional;
    bool have_output = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "-o" && has_value) {
            embed_args.output = lum::platform::path_from_utf8(args[++i]);
            have_output = true;
        } else if (arg == "--carriage" && has_value) {
            const std::string& carriage = args[++i];
            if (carriage != "sei")
                return fail(fmt::format("unknown carriage {} (only sei)", carriage));
            embed_args.sei = true;
        } else if (arg == "--replace") {
            embed_args.replace = true;
        } else if (arg == "--verify") {
            embed_args.verify = true;
        } else if (arg == "--start" && has_value) {
            auto start = lum::Timecode::parse(args[++i]);
            if (!start)
                return fail(fmt::format("--start: not a timecode: {}", args[i]));
            embed_args.start_timecode = *start;
        } else if (arg == "--source-rate" && has_value) {
            embed_args.source_rate = rate_named(args[++i]);
            if (!embed_args.source_rate)
                return fail(fmt::format("--source-rate: unknown rate {}", args[i]));
        } else if (arg.starts_with("--")) {
            return fail(fmt::format("unknown option {}", arg));
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || !have_output)
        return fail("usage: embed MEDIA CAPTIONS -o OUT [--carriage sei] [--replace] [--verify] [--start TC] "
                    "[--source-rate RATE]");
    embed_args.input = lum::platform::path_from_utf8(positional[0]);
    embed_args.captions = lum::platform::path_from_utf8(positional[1]);

    lum::cli::output::Progress progress;
    auto outcome = cli::run_embed(std::move(embed_args), progress);
    if (!outcome)
        return fail(outcome.error().text());
    return 0;
}

} // namespace orv::probe
