// Reading an MCC file and decoding it into cues, against FFmpeg converting
// the same file to SRT. Both run as programs, so both pay start-up.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "bench/bench.h"
#include "bench/synth.h"
#include "lum-base/byte_sink.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"

namespace orv::bench {

namespace {

namespace fs = std::filesystem;

/// An hour of CC1 pop-on captions at 30 fps non-drop (FFmpeg 5.1 skips
/// drop-frame lines), one CDP per frame.
std::optional<fs::path> make_mcc(const fs::path& dir)
{
    constexpr lum::FrameRate rate = lum::FrameRate::Fps30;
    constexpr uint64_t kFrames = 3600 * 30;
    // The whole file is built in memory and reaches the disk in a single write at the end.
    lum::MemorySink sink;
    auto writer = lum::mcc::MccWriter::create(sink, rate, false, lum::mcc::header_now("orv-bench"));
    if (!writer)
        return std::nullopt;
    // One sequencer serves the whole loop, since a CDP's sequence count carries on from the packet
    // before it.
    lum::cdp::CdpSequencer sequencer{0, rate};
    const lum::Timecode start{false, 1, 0, 0, 0};
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
        const auto triplets = synthetic_608_frame(frame);
        // Counted from one hour, so frame 45 gets 01:00:01:15. The same value goes into the CDP's
        // time code section and the MCC line, which keeps the two in agreement.
        const lum::Timecode tc = lum::Timecode::add_frames(start, frame, rate);
        auto cdp = sequencer.next_cdp(triplets, lum::cdp::TimeCodeSection{false, tc});
        if (!cdp)
            return std::nullopt;
        auto bytes = lum::cdp::write_cdp(*cdp);
        if (!bytes || !writer->write_frame(*bytes, frame, tc))
            return std::nullopt;
    }
    // The sink's bytes are taken only after the writer has finished successfully.
    if (!writer->finish())
        return std::nullopt;
    const fs::path path = dir / "made-1h-30.mcc";
    if (!lum::platform::write_file_atomic(path, sink.bytes()))
        return std::nullopt;
    return path;
}

// Picks the biggest `.mcc` file directly inside the `mcc` folder of ORV_SAMPLES. Gives nothing
// when the variable is unset, the folder cannot be opened (the iterator then starts at its end) or
// no file has content. Of equal sizes the first one met stays.
std::optional<fs::path> largest_mcc_sample()
{
    const char* samples = std::getenv("ORV_SAMPLES");
    if (!samples)
        return std::nullopt;
    std::error_code ec;
    std::optional<fs::path> largest;
    uintmax_t largest_size = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(samples) / "mcc", ec)) {
        if (entry.path().extension() != ".mcc")
            continue;
        const uintmax_t size = entry.file_size(ec);
        // The error test matters: a failed `file_size` returns the largest possible value, which
        // would win every comparison.
        if (!ec && size > largest_size) {
            largest = entry.path();
            largest_size = size;
        }
    }
    return largest;
}

// Takes the best of five runs of each program. The limit of 0.5 asks for at most half of FFmpeg's
// time: 40 ms beside 100 ms is 0.4 and passes.
void compare(Report& report, const std::string& label, const std::string& probe, const fs::path& mcc,
             const fs::path& workdir)
{
    const auto ours = best_time(probe, {"cues", mcc.string()}, 5);
    // `-y` lets each run overwrite the `out.srt` of the one before, and `-nostdin` keeps FFmpeg
    // from reading the terminal.
    const auto peer = best_time(
        "ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", mcc.string(), (workdir / "out.srt").string()}, 5);
    if (!ours || !peer) {
        report.skipped(label, "a program failed");
        return;
    }
    report.figure(label + ": orv-probe cues", *ours * 1000, "ms", label + ": ffmpeg to SRT", *peer * 1000,
                  0.5);
}

} // namespace

// FFmpeg is checked first because both comparisons need it. After that they are independent: if
// the made file fails, the sample is still measured.
void bench_mcc(Report& report, const std::string& probe, const std::string& workdir)
{
    if (!lum::platform::find_program("ffmpeg")) {
        report.skipped("MCC to cues", "ffmpeg is not installed");
        return;
    }
    if (auto made = make_mcc(workdir))
        compare(report, "made 1 h MCC", probe, *made, workdir);
    else
        report.skipped("made 1 h MCC", "could not write the file");

    if (auto sample = largest_mcc_sample())
        compare(report, "largest MCC sample", probe, *sample, workdir);
    else
        report.skipped("largest MCC sample", "the samples folder is absent");
}

} // namespace orv::bench
