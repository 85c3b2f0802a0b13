/*
 * Prepares large media files with matching MCC captions, then measures an embed of the two against
 * a plain copy of the same media. A short encoded clip is repeated by stream copy to reach the
 * wanted length, and the frame count reported by the caller's `make` callback decides how many
 * caption frames are written. `measure` takes the speed first and goes on to peak memory only if
 * both programs ran. Failures on the way become skipped lines in the report or a false result.
 */
#include "bench/embed_common.h"

#include <fmt/format.h>

#include "lum-base/byte_sink.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/caption_sequence.h"

namespace orv::bench::embed {

namespace fs = std::filesystem;

bool run_tool(const std::string& program, const std::vector<std::string>& args)
{
    auto result = lum::platform::run_process(program, args);
    if (!result || result->exit_code != 0) {
        // Without a result there is no error output to show, so the text of the error is printed
        // in its place.
        fmt::print(stderr, "{} failed: {}\n", program, result ? result->err : result.error().text);
        return false;
    }
    return true;
}

bool make_test_clip(const fs::path& clip, const std::vector<std::string>& codec, const std::string& format)
{
    // An existing file is reused by its path alone, so a different codec or format needs a
    // different file name.
    if (fs::exists(clip))
        return true;
    std::vector<std::string> args = {
        "-v",   "error", "-nostdin", "-y",
        "-f",   "lavfi", "-i",       "testsrc2=size=1920x1080:rate=25:duration=2",
        "-f",   "lavfi", "-i",       "sine=frequency=440:sample_rate=48000:duration=2",
        "-map", "0:v",   "-map",     "1:a"};
    // The codec options follow both inputs and precede the output name, which makes ffmpeg apply
    // them to the output.
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-shortest", "-f", format, clip.string()});
    return run_tool("ffmpeg", args);
}

bool loop_clip(const fs::path& clip, const fs::path& out, const std::string& format, uint64_t loops)
{
    // `-stream_loop` counts the repeats after the first pass, hence the minus one: 10 loops pass 9
    // and turn a clip of 50 frames into 500. `loops` must be at least 1, as zero would wrap round
    // in the unsigned subtraction.
    return run_tool("ffmpeg", {"-v", "error", "-nostdin", "-y", "-stream_loop", std::to_string(loops - 1),
                               "-i", clip.string(), "-map", "0", "-c", "copy", "-f", format, out.string()});
}

bool tools_present(Report& report, const std::string& title)
{
    if (lum::platform::find_program("ffmpeg") && lum::platform::find_program("dd"))
        return true;
    report.skipped(title, "ffmpeg or dd is not installed");
    return false;
}

bool write_mcc(const fs::path& path, uint64_t frames, const CaptionFile& captions)
{
    lum::MemorySink sink;
    auto writer = lum::mcc::MccWriter::create(sink, captions.rate, captions.drop_frame,
                                              lum::mcc::header_now("orv-bench"));
    if (!writer)
        return false;
    const auto programme = test::captions::caption_programme(captions.programme_frames);
    const lum::Timecode start{.drop_frame = captions.drop_frame};
    for (uint64_t i = 0; i < frames; ++i) {
        // The programme repeats when the file is longer: with 1000 programme frames, frame 2500
        // takes entry 500. The sequence number wraps at 65536, while the frame index and timecode
        // run on.
        const lum::Bytes cdp =
            test::captions::frame_cdp(programme[i % programme.size()], captions.rate, uint16_t(i));
        if (!writer->write_frame(cdp, i, lum::Timecode::add_frames(start, i, captions.rate)))
            return false;
    }
    // The writer must finish before the sink's bytes are read; if it fails, no file is written.
    return writer->finish() && lum::platform::write_file_atomic(path, lum::ByteView(sink.bytes()));
}

std::optional<SizedPair> make_sized_pair(Report& report, const std::string& title, const fs::path& dir,
                                         const std::string& ext, const MakeMedia& make)
{
    // The caption names are the same for every `ext`, so a second pair made in the same directory
    // replaces the captions of the first.
    SizedPair pair{{dir / ("large." + ext), dir / "captions.mcc"},
                   {dir / ("small." + ext), dir / "small.mcc"}};
    const auto frames = make(pair.large.media, false);
    const auto quarter_frames = make(pair.quarter.media, true);
    // The size is read only once both files are known to have been made, and only the large one
    // has to reach the minimum.
    if (!frames || !quarter_frames || fs::file_size(pair.large.media) < kLargeBytes) {
        report.skipped(title, "could not make a file of 500 MB");
        return std::nullopt;
    }
    const CaptionFile captions{.rate = lum::FrameRate::Fps25};
    if (!write_mcc(pair.large.captions, *frames, captions) ||
        !write_mcc(pair.quarter.captions, *quarter_frames, captions)) {
        report.skipped(title, "could not write the MCC file");
        return std::nullopt;
    }
    return pair;
}

namespace {

std::vector<std::string> embed_args(const EmbedInput& input, const fs::path& output)
{
    return {"embed", input.media.string(), input.captions.string(), "-o", output.string()};
}

/// The embed's best time beside the copy's; whether both programs ran.
bool speed(Report& report, const std::string& probe, const EmbedBench& bench)
{
    const std::string label =
        fmt::format("{} ({} MB)", bench.title, fs::file_size(bench.large.media) / 1000000);
    // `conv=fsync` makes dd wait until the data is on the disk, so its time covers the writing and
    // not just filling the page cache.
    const auto peer = best_time("dd",
                                {"if=" + bench.large.media.string(), "of=" + bench.copy.string(), "bs=4M",
                                 "conv=fsync", "status=none"},
                                bench.runs);
    // The copy is removed before the embed starts, so the two large outputs need not fit on the
    // disk together.
    std::error_code ec;
    fs::remove(bench.copy, ec);
    const auto ours = best_time(probe, embed_args(bench.large, bench.output), bench.runs);
    if (!ours || !peer) {
        report.skipped(label, "a program failed");
        return false;
    }
    // The unit changes only the printed numbers; both times are scaled alike, so the ratio held
    // against the limit stays the same.
    const bool ms = bench.unit == TimeUnit::Milliseconds;
    const double scale = ms ? 1000 : 1;
    report.figure(label + ": orv-probe embed", *ours * scale, ms ? "ms" : "s", label + ": dd conv=fsync",
                  *peer * scale, bench.speed_limit);
    return true;
}

} // namespace

void measure(Report& report, const std::string& probe, const EmbedBench& bench)
{
    if (speed(report, probe, bench)) {
        // Kept in a local because `peak_memory` takes a pointer to it; a null pointer leaves out
        // the growth figure.
        const auto quarter =
            bench.quarter ? std::optional(embed_args(*bench.quarter, bench.output)) : std::nullopt;
        peak_memory(report, bench.title, probe, embed_args(bench.large, bench.output),
                    quarter ? &*quarter : nullptr, bench.peak_limit_mib, bench.growth_limit);
    }
    // Runs after a failure as well; the error code overload keeps an output that was never written
    // from throwing.
    std::error_code ec;
    fs::remove(bench.output, ec);
}

} // namespace orv::bench::embed
