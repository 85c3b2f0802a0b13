// Decoding, deinterlacing and RGBA conversion of 1080i MPEG-2 4:2:2, as the
// decoder worker does it for the screen, against the same filter chain in
// the ffmpeg program (which also pays its start-up).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "bench/against_ffmpeg.h"
#include "bench/bench.h"
#include "lum-platform/process.h"
#include "orv-media/display.h"
#include "orv-media/video.h"

namespace orv::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
// The peer's filter chain, also printed in the figure's name. `send_frame` gives one picture per
// input frame rather than one per field, and `deint=interlaced` leaves frames not flagged as
// interlaced alone.
constexpr const char* kChain = "bwdif=mode=send_frame:parity=auto:deint=interlaced,format=rgba";

/// Sixteen seconds of 1080i25 MPEG-2 4:2:2 at broadcast bit rates, both
/// fields moving.
std::optional<fs::path> make_1080i(const fs::path& dir)
{
    // The source runs at 50 pictures a second and `tinterlace` weaves each two into one frame, so
    // the fields of a frame come from different moments: 16 s give 800 source pictures and 400
    // interlaced frames at 25 a second.
    return ffmpeg_media(dir / "1080i-422.mxf",
                        {"-f",         "lavfi",       "-i",       "testsrc2=size=1920x1080:rate=50",
                         "-t",         "16",          "-vf",      "tinterlace=interleave_top,setfield=tff",
                         "-c:v",       "mpeg2video",  "-pix_fmt", "yuv422p",
                         "-profile:v", "0",           "-level:v", "2",
                         "-flags",     "+ildct+ilme", "-top",     "1",
                         "-g",         "12",          "-bf",      "2",
                         "-b:v",       "50M",         "-maxrate", "50M",
                         "-bufsize",   "17M"});
}

/// Seconds to show every picture of the file; nothing on failure.
std::optional<double> our_time(const fs::path& path)
{
    // The clock starts before the file is opened, since the time taken for ffmpeg also includes
    // opening its input.
    const auto start = Clock::now();
    auto video = media::open_video(path);
    if (!video)
        return std::nullopt;
    media::deint::Deinterlacer deinterlacer(video->info.time_base, media::DeinterlaceMode::Auto);
    media::convert::DisplayConverter converter;
    uint64_t checksum = 0;
    auto show = [&](const std::vector<media::av::Frame>& pictures) {
        for (const media::av::Frame& picture : pictures) {
            auto frame = media::convert::to_display(converter, *picture);
            if (!frame)
                return false;
            // One byte from the middle of each converted picture goes into the sum, so that the
            // conversion has a result that is used.
            checksum += frame->rgba[frame->rgba.size() / 2];
        }
        return true;
    };
    for (;;) {
        auto frame = media::decode_next_video(*video);
        // Two levels of result: an empty outer one is a decoding failure and gives no time, an
        // empty inner one is the normal end of the file.
        if (!frame)
            return std::nullopt;
        if (!*frame)
            break;
        (*frame)->picture->pts = (*frame)->pts;
        // The picture is moved away here, so its timestamp has to be set before this call. One
        // call may hand back no picture, one or several, hence the loop in `show`.
        auto ready = deinterlacer.process(std::move((*frame)->picture));
        if (!ready || !show(*ready))
            return std::nullopt;
    }
    // A null picture tells the filter that the input has ended; what it still holds comes out now
    // and must be shown inside the timed span too.
    auto held = deinterlacer.filter(nullptr);
    if (!held || !show(*held))
        return std::nullopt;
    keep(checksum);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<double> ffmpeg_time(const fs::path& path)
{
    // A single run, because `best_alternating` does the repeating and keeps the minimum.
    return best_time("ffmpeg",
                     {"-v", "error", "-nostdin", "-i", path.string(), "-vf", kChain, "-f", "null", "-"}, 1);
}

} // namespace

void bench_decode(Report& report, const std::string& workdir)
{
    const std::string label = "1080i MPEG-2 4:2:2 to RGBA";
    const auto path = ffmpeg_input(report, label, [&] { return make_1080i(workdir); });
    if (!path)
        return;
    media::init();
    const auto best = best_alternating(
        report, label, kRuns, [&] { return our_time(*path); }, [&] { return ffmpeg_time(*path); });
    if (!best)
        return;
    // Ours may take at most a tenth longer: against 1000 ms for ffmpeg, 1100 ms still meets the
    // limit.
    report.figure(label + ": decode, bwdif, RGBA", best->ours * 1000, "ms", label + ": ffmpeg " + kChain,
                  best->peer * 1000, 1.1);
}

} // namespace orv::bench
