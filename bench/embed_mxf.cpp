// The MXF caption embed on a file of more than 500 MB, without verification,
// beside a flushed copy of the same file (dd conv=fsync): the embed writes
// the whole file once and makes it durable, so the copy is its floor. Also
// the embed's peak resident memory, which must stay small and must not grow
// with the essence (a quarter-size file beside the large one).

#include <filesystem>

#include "bench/bench.h"
#include "bench/embed_common.h"
#include "lum-base/text.h"
#include "lum-platform/process.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kSpeedLimit = 1.5;
/// DNxHR HQ at 1080p25 is about 22 MB a second: 12 loops of 2 s pass 500 MB.
constexpr int kLargeLoops = 12;

/// A DNxHD MXF with sound of `loops` copies of a two-second clip, remuxed
/// (FFmpeg does not re-encode), and its frame count.
std::optional<uint64_t> make_media(const fs::path& clip, const fs::path& out, int loops)
{
    if (!embed::make_test_clip(
            clip, {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le"},
            "mxf") ||
        !embed::loop_clip(clip, out, "mxf", uint64_t(loops)))
        return std::nullopt;
    auto probed = lum::platform::run_process(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                    "stream=nb_read_packets", "-of", "csv=p=0", out.string()});
    if (!probed || probed->exit_code != 0)
        return std::nullopt;
    return std::stoull(std::string(lum::trim(probed->out)));
}

} // namespace

void bench_embed_mxf(Report& report, const std::string& probe, const std::string& workdir)
{
    const std::string title = "MXF embed";
    if (!embed::tools_present(report, title))
        return;
    const fs::path dir = fs::path(workdir) / "embed-mxf";
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.mxf";
    const auto files =
        embed::make_sized_pair(report, title, dir, "mxf", [&](const fs::path& path, bool quarter) {
            return make_media(clip, path, quarter ? kLargeLoops / 4 : kLargeLoops);
        });
    if (!files)
        return;
    embed::measure(report, probe,
                   {.title = title,
                    .large = files->large,
                    .quarter = files->quarter,
                    .output = dir / "out.mxf",
                    .copy = dir / "copy.mxf",
                    .speed_limit = kSpeedLimit});
}

} // namespace orv::bench
