// The cue table's frame: laying out and drawing the table, with a search
// typed and the transport moving, must cost about the same with 20,000 cues
// as with 200: only the rows in view are built, and the match list and the
// current-cue lookup are kept per list and needle, not redone per frame.

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "bench/bench.h"
#include "lum-platform/process.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/cue_table/cue_table.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"

namespace orv::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 200;

/// `count` cues of 50 frames each, every third one "Caf\u00c9"-cased.
app::CueRows synthetic_cues(size_t count)
{
    auto cues = std::make_shared<std::vector<captions::DecodedCue>>();
    cues->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int64_t start = int64_t(i) * 50;
        std::string text = i % 3 == 0 ? fmt::format("CAF\u00c9 number {}\nsecond row", i)
                                      : fmt::format("plain cue {}\nwith two rows", i);
        cues->push_back({start, start + 40, std::move(text)});
    }
    return cues;
}

/// Seconds per frame of the table over `session` showing `cues`.
double frame_cost(app::Session& session, const app::CueRows& cues)
{
    const app::CaptionChoice cc1{app::CaptionChoice::Cea608, 0, 0};
    session.cue_cache.clear();
    session.cue_cache.push_back({cc1, 0, cues});
    session.caption_choice = cc1;
    ui::HeadlessContext headless({1280, 800});
    auto one = [&](uint64_t frame) {
        session.target = frame;
        headless.run_frame([&](ui::Context& ctx) {
            ui::PanelOptions panel;
            panel.id = "inspector";
            panel.exact_size = 420;
            ctx.right_panel(panel, [&](ui::Ui& ui) { app::cue_table::show(ui, session, 0); });
            ctx.central_panel(std::nullopt, [](ui::Ui&) {});
        });
    };
    one(0);
    auto& state = headless.ctx().memory().get_or_insert<app::cue_table::CueTableState>(
        ui::Id::global("cue-table-state"));
    state.search = "caf\u00e9";
    one(0);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFrames; ++i)
        one(uint64_t(i) * 7);
    return std::chrono::duration<double>(Clock::now() - start).count() / kFrames;
}

} // namespace

void bench_cue_table(Report& report, const std::string& workdir)
{
    const std::string clip = workdir + "/cue-table-clip.mp4";
    auto made = lum::platform::run_process("ffmpeg",
                                           {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=64x48:rate=25", "-t", "2", "-c:v", "mpeg4", clip});
    if (!made || made->exit_code != 0) {
        report.skipped("cue table frame", "ffmpeg could not make the clip");
        return;
    }
    auto opened = app::Session::open(clip, clip, app::MediaSource{std::filesystem::path(clip)}, std::nullopt);
    if (!opened) {
        report.skipped("cue table frame", opened.error());
        return;
    }
    const double few = frame_cost(*opened, synthetic_cues(200));
    const double many = frame_cost(*opened, synthetic_cues(20000));
    report.figure("cue table frame, 20,000 cues with a search", many * 1e3, "ms", "200 cues", few * 1e3, 1.5);
}

} // namespace orv::bench
