// The MPEG-TS caption embed on a transport stream of more than 500 MB,
// without verification, beside a flushed copy of the same file (dd
// conv=fsync): the embed reads the file twice (scan and rewrite) and writes
// it once, so the copy is its floor. Also the embed's peak resident memory,
// which must stay small and must not grow with the essence (a quarter-size
// file beside the large one).

#include <algorithm>
#include <filesystem>

#include "bench/bench.h"
#include "bench/embed_common.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kSpeedLimit = 2.5;
constexpr uint64_t kClipFrames = 50; // 2 s at 25 fps

/// A 1080p25 MPEG-2 transport stream with sound and B-pictures, of at least
/// `bytes` bytes: a two-second clip remuxed in a loop (FFmpeg does not
/// re-encode). Returns its frame count.
std::optional<uint64_t> make_media(const fs::path& clip, const fs::path& out, uint64_t bytes)
{
    if (!embed::make_test_clip(
            clip, {"-c:v", "mpeg2video", "-q:v", "1", "-qmin", "1", "-bf", "2", "-g", "12", "-c:a", "mp2"},
            "mpegts"))
        return std::nullopt;
    const uint64_t loops = std::max<uint64_t>(1, (bytes + fs::file_size(clip) - 1) / fs::file_size(clip));
    if (!embed::loop_clip(clip, out, "mpegts", loops))
        return std::nullopt;
    return loops * kClipFrames;
}

} // namespace

void bench_embed_mpeg(Report& report, const std::string& probe, const std::string& workdir)
{
    const std::string title = "MPEG-TS embed";
    if (!embed::tools_present(report, title))
        return;
    const fs::path dir = fs::path(workdir) / "embed-mpeg";
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.ts";
    const auto files =
        embed::make_sized_pair(report, title, dir, "ts", [&](const fs::path& path, bool quarter) {
            return make_media(clip, path, quarter ? embed::kLargeBytes / 4 : embed::kLargeBytes * 21 / 20);
        });
    if (!files)
        return;
    embed::measure(report, probe,
                   {.title = title,
                    .large = files->large,
                    .quarter = files->quarter,
                    .output = dir / "out.ts",
                    .copy = dir / "copy.ts",
                    .speed_limit = kSpeedLimit});
}

} // namespace orv::bench
