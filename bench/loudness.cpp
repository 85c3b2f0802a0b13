// The whole-file loudness scan of a programme-length 5.1 file, against
// FFmpeg's ebur128 filter with true peaks over the same file. Both run as
// programs, so both pay start-up and decoding.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.h"
#include "lum-platform/process.h"

namespace orv::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kProgrammeSeconds = 600;

/// Ten minutes of 48 kHz 5.1 AC-3: six independent pink noises whose level
/// changes every half minute, the LFE low-passed.
std::optional<fs::path> make_programme(const fs::path& dir)
{
    std::string graph;
    for (int c = 0; c < 6; ++c) {
        graph += fmt::format("anoisesrc=color=pink:seed={}:amplitude=0.4:d={}:r=48000{}[c{}];", 100 + c,
                             kProgrammeSeconds, c == 3 ? ",lowpass=f=120" : "", c);
    }
    graph += "[c0][c1][c2][c3][c4][c5]join=inputs=6:channel_layout=5.1,"
             "volume='0.2+0.8*mod(floor(t/30),3)/2':eval=frame";
    const fs::path path = dir / "programme-10min-51.mov";
    auto made = lum::platform::run_process("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                                      graph, "-c:a", "ac3", "-b:a", "448k", path.string()});
    if (!made || made->exit_code != 0)
        return std::nullopt;
    return path;
}

} // namespace

void bench_loudness(Report& report, const std::string& probe, const std::string& workdir)
{
    const std::string name = "loudness scan, 10 min 5.1";
    if (!lum::platform::find_program("ffmpeg")) {
        report.skipped(name, "ffmpeg is not installed");
        return;
    }
    const auto programme = make_programme(workdir);
    if (!programme) {
        report.skipped(name, "ffmpeg could not make the programme");
        return;
    }
    const auto ours =
        best_time(probe, {"loudness", programme->string(), "--choice", "5.1 – Track 1 ch 1–6"}, 3);
    const auto peer = best_time(
        "ffmpeg",
        {"-nostats", "-nostdin", "-i", programme->string(), "-af", "ebur128=peak=true", "-f", "null", "-"},
        3);
    if (!ours || !peer) {
        report.skipped(name, "a program failed");
        return;
    }
    report.figure(name + ": orv-probe loudness", *ours, "s", name + ": ffmpeg ebur128", *peer, 1.0);
}

} // namespace orv::bench
