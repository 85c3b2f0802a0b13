// Burn-in of a full CEA-608 screen at 1920 x 1080 against one v210
// conversion of a picture of that size: the SDI playout engine does both
// for a frame whose captions changed, so the burn-in must cost less than
// the conversion it rides on. The burn-in is measured as the engine does
// it for a changed overlay, on the row workers that also pack the pictures:
// drawn into the picture its rasteriser keeps; and drawn and reduced to the
// v210 groups it touches, which is all a changed overlay costs before the
// blend.

#include <algorithm>
#include <chrono>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "bench/bench.h"
#include "orv-media/av_handles.h"
#include "orv-media/v210.h"
#include "orv-overlay/burn_in.h"
#include "orv-sdi/burn.h"

namespace orv::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kRuns = 30;

/// Every cell of the screen holds a character, each row in its own colour,
/// alternate rows italic, every third underlined, over the safe areas.
overlay::raster::ShapeList full_screen(char32_t first)
{
    captions::cea608::Cea608Grid grid{};
    for (size_t r = 0; r < grid.size(); ++r) {
        for (size_t c = 0; c < grid[r].size(); ++c) {
            const char32_t ch = first + char32_t((r * 7 + c) % 52);
            grid[r][c] = {uint32_t(ch > U'Z' + 6 ? ch - 6 : ch), uint8_t(r % 2), uint8_t(r % 3 == 0),
                          uint8_t(r % 7), 0};
        }
    }
    overlay::raster::ShapeList list;
    list.width = kWidth;
    list.height = kHeight;
    overlay::raster::push_guides(list, 1, true);
    overlay::raster::push_608_shapes(list, grid);
    return list;
}

struct BurnInTimes {
    double draw = 1e9;    ///< Rasterising, seconds.
    double overlay = 1e9; ///< Rasterising and reducing to v210 groups, seconds.
};

/// Best times of one burn-in of a changed full screen, the engine's way:
/// drawn in bands of rows on the row workers into the picture the
/// rasteriser keeps, then also reduced to the groups it touches.
BurnInTimes burn_in_seconds()
{
    overlay::raster::Rasteriser rasteriser;
    media::v210::RowWorkers workers;
    const media::v210::Placement rect{0, 0, kWidth, kHeight};
    const auto draw = [&](const overlay::raster::ShapeList& list) {
        rasteriser.begin(kWidth, kHeight);
        workers.for_rows(kHeight,
                         [&](uint32_t first, uint32_t end) { rasteriser.draw_rows(list, first, end); });
        return rasteriser.raster().pixels[size_t(kWidth) * kHeight * 2];
    };
    // The engine keeps its rasterisers and its workers: the faces are
    // parsed and the threads started once, before.
    keep(draw(full_screen(U'A')));
    // It also reduces each changed overlay into the storage of the spans
    // it replaces.
    sdi::BurnSpans spans;
    sdi::burn::draw_spans(full_screen(U'A'), rect, false, workers, spans);
    BurnInTimes best;
    for (int run = 0; run < kRuns; ++run) {
        const auto list = full_screen(U'A' + char32_t(run % 5));
        auto start = Clock::now();
        keep(draw(list));
        best.draw = std::min(best.draw, std::chrono::duration<double>(Clock::now() - start).count());
        const auto other = full_screen(U'A' + char32_t((run + 1) % 5));
        start = Clock::now();
        sdi::burn::draw_spans(other, rect, false, workers, spans);
        best.overlay = std::min(best.overlay, std::chrono::duration<double>(Clock::now() - start).count());
        keep(spans.size());
    }
    return best;
}

/// Best time of one v210 conversion of a 1080-line 4:2:0 picture (the
/// commonest decoded form), seconds; nothing when it cannot run.
std::optional<double> v210_seconds()
{
    media::av::Frame frame = media::av::make_frame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = int(kWidth);
    frame->height = int(kHeight);
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return std::nullopt;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? int(kHeight) : int(kHeight) / 2;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < frame->linesize[plane]; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(16 + (x * 3 + y * 5) % 220);
        }
    }
    media::v210::V210Converter converter =
        media::v210::new_black_planes(kWidth, kHeight, {0, 0, kWidth, kHeight}, false);
    // The first conversion builds the scaler.
    if (!media::v210::frame_to_v210(converter, *frame))
        return std::nullopt;
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto packed = media::v210::frame_to_v210(converter, *frame);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        if (!packed)
            return std::nullopt;
        keep(packed->bytes[packed->bytes.size() / 2]);
    }
    return best;
}

} // namespace

void bench_burnin(Report& report)
{
    const std::optional<double> v210 = v210_seconds();
    const BurnInTimes burn_in = burn_in_seconds();
    if (!v210) {
        report.skipped("burn-in of a full 608 screen", "the v210 conversion could not run");
        return;
    }
    report.figure("burn-in of a full 608 screen", burn_in.draw * 1e3, "ms", "v210 conversion, 1080 lines",
                  *v210 * 1e3, 1.0);
    report.figure("burn-in of a full 608 screen, drawn and reduced to v210 groups", burn_in.overlay * 1e3,
                  "ms", "v210 conversion, 1080 lines", *v210 * 1e3, 1.0);
}

} // namespace orv::bench
