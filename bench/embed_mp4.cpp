// The MOV caption-track embed on a file of over 500 MB, without
// verification, beside a flushed copy of the same file (`dd conv=fsync`),
// and the embed's peak resident memory beside its limit.

#include <filesystem>
#include <string>

#include "bench/bench.h"
#include "bench/embed_common.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;

/// 640x480 raw 4:2:2 pictures ('2vuy') are 614,400 bytes: 900 of them and
/// their PCM sound make 556 MB.
constexpr int kFrames = 900;
constexpr double kSpeedLimit = 1.5;

bool make_media(const fs::path& media)
{
    const std::string frames = std::to_string(kFrames);
    return embed::run_tool("ffmpeg",
                           {"-v",        "error",       "-nostdin",  "-y",
                            "-f",        "lavfi",       "-i",        "testsrc2=size=640x480:rate=30000/1001",
                            "-f",        "lavfi",       "-i",        "sine=frequency=440:sample_rate=48000",
                            "-map",      "0:v",         "-map",      "1:a",
                            "-frames:v", frames,        "-shortest", "-c:v",
                            "rawvideo",  "-pix_fmt",    "uyvy422",   "-c:a",
                            "pcm_s16le", media.string()});
}

} // namespace

void bench_embed_mp4(Report& report, const std::string& probe, const std::string& workdir)
{
    const std::string title = "MOV caption-track embed";
    if (!embed::tools_present(report, title))
        return;
    const fs::path dir = fs::path(workdir) / "embed-mp4";
    fs::create_directories(dir);
    const embed::EmbedInput input{dir / "large.mov", dir / "cc.mcc"};
    const embed::CaptionFile captions{
        .rate = lum::FrameRate::Fps29_97, .drop_frame = true, .programme_frames = kFrames};
    if (!make_media(input.media) || !embed::write_mcc(input.captions, kFrames, captions)) {
        report.skipped(title, "the media or the captions could not be made");
        return;
    }
    embed::measure(report, probe,
                   {.title = title,
                    .large = input,
                    .output = dir / "out.mov",
                    .copy = dir / "copy.mov",
                    .runs = 2,
                    .unit = embed::TimeUnit::Seconds,
                    .speed_limit = kSpeedLimit});
    fs::remove_all(dir);
}

} // namespace orv::bench
