// The audio timeline's frame: laying out and drawing the whole panel with
// the waveform of a 3-hour, 16-channel programme must cost about what it
// costs for a 1-minute one, since the lanes draw per pixel column from the
// level whose bins match a column, never per sample. Both overviews are
// built in memory (a pseudo-random level pyramid) and drawn over the same
// session, fitted and zoomed in.

#include <chrono>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "bench/bench.h"
#include "lum-platform/process.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/timeline/timeline.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"

namespace orv::bench {

namespace {

using Clock = std::chrono::steady_clock;
namespace waveform = audio::waveform;

constexpr uint32_t kRate = 48000;
constexpr size_t kChannels = 16;
constexpr int kFrames = 150;
constexpr double kFps = 25;

/// A finished overview of `seconds` of audio on 16 channels.
waveform::SharedOverview synthetic_overview(double seconds)
{
    auto shared = std::make_shared<lum::RwGuarded<waveform::WaveOverview>>();
    auto overview = shared->write();
    overview->rate = kRate;
    overview->start_time = 0.0;
    overview->position = uint64_t(seconds * kRate);
    overview->status = waveform::OverviewStatus::done();
    std::minstd_rand random(7);
    for (size_t c = 0; c < kChannels; ++c) {
        waveform::ChannelOverview channel =
            waveform::new_channel(fmt::format("Track {} ch {}", c / 2 + 1, c % 2 + 1), c / 2);
        channel.has_sound = true;
        size_t bins = size_t(overview->position / waveform::kBinSamples);
        channel.levels.clear();
        while (bins > 0) {
            std::vector<waveform::LevelBin> level(bins);
            for (waveform::LevelBin& bin : level)
                bin = {uint8_t(150 + random() % 100), uint8_t(100 + random() % 100)};
            channel.levels.push_back(std::move(level));
            bins /= 2;
        }
        overview->channels.push_back(std::move(channel));
    }
    return shared;
}

/// Seconds per frame of the panel over `session`, fitted or zoomed in.
double frame_cost(ui::HeadlessContext& headless, app::Session& session, bool zoomed)
{
    app::timeline::TimelineView view;
    std::vector<app::Action> actions;
    auto one = [&] {
        headless.run_frame([&](ui::Context& ctx) {
            ui::PanelOptions panel;
            panel.id = "timeline";
            panel.exact_size = 400;
            ctx.bottom_panel(
                panel, [&](ui::Ui& ui) { app::timeline::show(ui, session, view, std::nullopt, actions); });
            ctx.central_panel(std::nullopt, [](ui::Ui&) {});
        });
    };
    one();
    if (zoomed) {
        view.zoomed = true;
        view.frames_per_point = 0.5;
        view.scroll = double(session.last_frame.value_or(0)) / 2;
    }
    one();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFrames; ++i)
        one();
    keep(actions.size());
    return std::chrono::duration<double>(Clock::now() - start).count() / kFrames;
}

} // namespace

void bench_timeline(Report& report, const std::string& workdir)
{
    const std::string clip = workdir + "/timeline-clip.mp4";
    auto made = lum::platform::run_process("ffmpeg",
                                           {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=64x48:rate=25", "-t", "2", "-c:v", "mpeg4", clip});
    if (!made || made->exit_code != 0) {
        report.skipped("timeline frame", "ffmpeg could not make the clip");
        return;
    }
    auto opened = app::Session::open(clip, clip, app::MediaSource{std::filesystem::path(clip)}, std::nullopt);
    if (!opened) {
        report.skipped("timeline frame", opened.error());
        return;
    }
    app::Session& session = *opened;
    ui::HeadlessContext headless({1280, 800});

    auto cost = [&](double seconds, bool zoomed) {
        session.waveform.emplace(clip, media::audio::AudioChoice{}, synthetic_overview(seconds),
                                 captions::jobs::make_cancel_flag());
        session.last_frame = uint64_t(seconds * kFps) - 1;
        return frame_cost(headless, session, zoomed);
    };
    const double minute = cost(60, false);
    const double hours = cost(3 * 3600, false);
    report.figure("timeline frame, 3 h × 16 ch fitted", hours * 1e3, "ms", "1 min × 16 ch fitted",
                  minute * 1e3, 1.5);
    const double minute_zoomed = cost(60, true);
    const double hours_zoomed = cost(3 * 3600, true);
    report.figure("timeline frame, 3 h × 16 ch zoomed", hours_zoomed * 1e3, "ms", "1 min × 16 ch zoomed",
                  minute_zoomed * 1e3, 1.5);
}

} // namespace orv::bench
