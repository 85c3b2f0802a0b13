#pragma once
// Figures measured against the ffmpeg program: the media it writes before
// the measured runs, and the runs that alternate with it.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "lum-platform/process.h"

namespace orv::bench {

/// Writes `path` with ffmpeg, the arguments coming between the quiet,
/// overwriting options and the output name; nothing when ffmpeg fails.
inline std::optional<std::filesystem::path> ffmpeg_media(const std::filesystem::path& path,
                                                         const std::vector<std::string>& args)
{
    std::vector<std::string> full = {"-v", "error", "-nostdin", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(path.string());
    auto made = lum::platform::run_process("ffmpeg", full);
    if (!made || made->exit_code != 0)
        return std::nullopt;
    return path;
}

/// The file `make` writes with ffmpeg; nothing, with the figure `label`
/// reported skipped, when ffmpeg is not installed or could not write it.
template <class Make>
std::optional<std::filesystem::path> ffmpeg_input(Report& report, const std::string& label, Make&& make)
{
    if (!lum::platform::find_program("ffmpeg")) {
        report.skipped(label, "ffmpeg is not installed");
        return std::nullopt;
    }
    auto path = make();
    if (!path)
        report.skipped(label, "ffmpeg could not make the file");
    return path;
}

/// The best seconds of ours and of the peer.
struct BestTimes {
    double ours = 1e9;
    double peer = 1e9;
};

/// Runs `ours` and `peer` (each giving seconds, nothing on failure) one
/// after the other `runs` times and keeps the best of each, so that a
/// moment's load on the machine does not decide the ratio; nothing, with
/// the figure `label` reported skipped, when a run fails.
template <class Ours, class Peer>
std::optional<BestTimes> best_alternating(Report& report, const std::string& label, int runs, Ours&& ours,
                                          Peer&& peer)
{
    BestTimes best;
    for (int run = 0; run < runs; ++run) {
        const std::optional<double> a = ours();
        const std::optional<double> b = peer();
        if (!a || !b) {
            report.skipped(label, "decoding failed");
            return std::nullopt;
        }
        best.ours = std::min(best.ours, *a);
        best.peer = std::min(best.peer, *b);
    }
    return best;
}

} // namespace orv::bench
