#pragma once
// What the caption-embed figures share: orv-probe embed of a file of over
// 500 MB, without verification, beside a flushed copy of the same file (dd
// conv=fsync), which is the floor of a command that writes the whole file
// once and makes it durable; then the embed's peak resident memory, and
// whether it grows with the essence (the same embed on a quarter-size file).
// Each benchmark says how its media are made and the limits its format meets.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "lum-core/frame_rate.h"

namespace orv::bench::embed {

/// The size the large file must reach.
inline constexpr uint64_t kLargeBytes = 500'000'000;

/// Runs a tool that makes the media; prints its error output on failure.
bool run_tool(const std::string& program, const std::vector<std::string>& args);

/// Encodes `clip` once (kept for the next call): a two-second 1080p25 test
/// picture with a 440 Hz tone, with the `codec` options, in the FFmpeg
/// container `format`.
bool make_test_clip(const std::filesystem::path& clip, const std::vector<std::string>& codec,
                    const std::string& format);

/// Writes `out`: `loops` copies of `clip`, remuxed without re-encoding.
bool loop_clip(const std::filesystem::path& clip, const std::filesystem::path& out, const std::string& format,
               uint64_t loops);

/// Whether ffmpeg and dd are installed; skips `title` when they are not.
bool tools_present(Report& report, const std::string& title);

/// The captions of an MCC file: the first `programme_frames` frames of the
/// test caption programme, repeated, from 00:00:00:00 at `rate`.
struct CaptionFile {
    lum::FrameRate rate;
    bool drop_frame = false;
    size_t programme_frames = 300;
};

/// Writes `frames` frames of `captions` as an MCC file at `path`.
bool write_mcc(const std::filesystem::path& path, uint64_t frames, const CaptionFile& captions);

/// One embed's input: the media and the MCC file of its captions.
struct EmbedInput {
    std::filesystem::path media;
    std::filesystem::path captions;
};

/// The files of a figure that watches growth: the large input and one a
/// quarter of its size.
struct SizedPair {
    EmbedInput large;
    EmbedInput quarter;
};

/// Writes the media file `path` (the quarter-size one when `quarter`) and
/// returns its frame count; nothing on failure.
using MakeMedia = std::function<std::optional<uint64_t>(const std::filesystem::path& path, bool quarter)>;

/// Makes DIR/large.EXT and DIR/small.EXT with `make`, checks that the large
/// one reaches kLargeBytes, and writes each one's captions at 25 fps; on
/// failure skips `title` with the reason and returns nothing.
std::optional<SizedPair> make_sized_pair(Report& report, const std::string& title,
                                         const std::filesystem::path& dir, const std::string& ext,
                                         const MakeMedia& make);

/// How the embed's time is printed.
enum class TimeUnit { Milliseconds, Seconds };

/// One embed figure. The copy and the output are removed afterwards.
struct EmbedBench {
    /// Names every line printed; the speed figure also gives the file size.
    std::string title;
    EmbedInput large;
    /// With a quarter-size input the memory figures include the growth.
    std::optional<EmbedInput> quarter;
    std::filesystem::path output;
    /// Where dd writes its copy.
    std::filesystem::path copy;
    /// Runs of each program; the best counts (the first puts the input in
    /// the page cache).
    int runs = 3;
    TimeUnit unit = TimeUnit::Milliseconds;
    /// The most the embed may take, as a multiple of the copy's time.
    double speed_limit = 1.5;
    double peak_limit_mib = 128;
    /// The most the large file's peak may be, as a multiple of the quarter's.
    double growth_limit = 1.25;
};

/// Measures `bench` with `probe` (the orv-probe program) into `report`.
void measure(Report& report, const std::string& probe, const EmbedBench& bench);

} // namespace orv::bench::embed
