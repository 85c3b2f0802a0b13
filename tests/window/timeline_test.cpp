// The audio timeline and the monitor on the real program: a gap of digital
// silence in one channel of a stereo clip shows as one dropout in that
// channel's lane alone and the next-dropout button takes the picture to
// its frame; zooming in with Ctrl+wheel until single samples are drawn
// shows the low tone's shape instead of its envelope; paused with the lanes
// shown, the window stops painting; and solo and mute in the Audio tab
// change what the audio device is given to play, read back from SDL's disk
// driver. With ORV_WINDOW_SHOTS set to a folder, the screenshots are left
// there for a person to look at.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "support/oracle.h"
#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

constexpr Rgb kWaveform{76, 161, 255}; ///< The lanes' body: the accent at full opacity.
constexpr Rgb kDropoutRed{235, 60, 50};
constexpr Rgb kMeterGreen{40, 200, 80};
/// The inspector's default width at the window's right.
constexpr int kInspectorWidth = 360;
constexpr int kFps = 25;

/// 10 s: a loud 3 Hz tone on channel 1 (slow enough that single samples
/// show its shape), 440 Hz on channel 2 with digital silence from 4 s to 5 s.
ClipSpec gap_clip()
{
    ClipSpec spec;
    spec.frames = 250;
    spec.sound = "sin(2*PI*3*t)*0.7|sin(2*PI*440*t)/8*not(between(t,4,5))";
    return spec;
}
constexpr double kGapStart = 4.0;

/// The start time in seconds of the clip's first stream of `type` ("v",
/// "a"), as FFmpeg reads it.
std::optional<double> stream_start(const fs::path& clip, const std::string& type)
{
    const auto run = run_tool("ffprobe", {"-v", "error", "-select_streams", type + ":0", "-show_entries",
                                          "stream=start_time", "-of", "default=nw=1:nk=1", clip.string()});
    if (run.exit_code != 0 || run.out.empty())
        return std::nullopt;
    return std::strtod(run.out.c_str(), nullptr);
}

void keep_shot(const Screenshot& shot, const std::string& name)
{
    if (const char* keep = std::getenv("ORV_WINDOW_SHOTS"))
        shot.save_png(fs::path(keep) / name);
}

/// The timeline's part of the screen: left of the inspector, under the
/// picture.
Box timeline_region(const Screenshot& shot, const PictureSpot& spot)
{
    const int top = spot.picture.bottom();
    return {0, top, shot.width() - kInspectorWidth, shot.height() - top};
}

/// A horizontal run of one exact colour.
struct Run {
    int y = 0;
    int left = 0;
    int right = 0; ///< Exclusive.
    int width() const { return right - left; }
};

std::vector<Run> runs_of(const Screenshot& shot, const Box& area, Rgb colour, int min_width)
{
    std::vector<Run> runs;
    for (int y = area.y; y < area.bottom(); ++y) {
        int start = -1;
        for (int x = area.x; x <= area.right(); ++x) {
            const bool in = x < area.right() && shot.at(x, y) == colour;
            if (in && start < 0)
                start = x;
            if (!in && start >= 0) {
                if (x - start >= min_width)
                    runs.push_back({y, start, x});
                start = -1;
            }
        }
    }
    return runs;
}

size_t count_colour(const Screenshot& shot, const Box& area, Rgb colour)
{
    return count_pixels(shot, shot.clip(area), [&](Rgb p) { return p == colour; });
}

/// The dropout drawn in a lane: its red top and bottom edges.
struct LaneDropout {
    Box band;         ///< Between the edges, the dropout's extent.
    size_t spans = 0; ///< Distinct x-spans among the red edge rows.
};

std::optional<LaneDropout> lane_dropout(const Screenshot& shot, const Box& region)
{
    const std::vector<Run> edges = runs_of(shot, region, kDropoutRed, 20);
    if (edges.empty())
        return std::nullopt;
    LaneDropout found;
    int top = edges.front().y, bottom = edges.front().y;
    std::vector<std::pair<int, int>> spans;
    for (const Run& run : edges) {
        top = std::min(top, run.y);
        bottom = std::max(bottom, run.y);
        const bool known = std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
            return std::abs(s.first - run.left) <= 1 && std::abs(s.second - run.right) <= 1;
        });
        if (!known)
            spans.emplace_back(run.left, run.right);
    }
    found.spans = spans.size();
    found.band = {spans.front().first, top, spans.front().second - spans.front().first, bottom - top + 1};
    return found;
}

/// Whether a pixel is of the dropout red, also blended into a dark or light
/// ground at part coverage (the count's text).
bool dropout_red_like(Rgb p)
{
    return p.r > 150 && p.r > 2 * int(p.g) && p.r > 2 * int(p.b) && std::abs(int(p.g) - int(p.b)) < 40;
}

/// The next-dropout button: right of the red dropout count in the header,
/// which sits above the ruler over the lanes that start at `lanes_top`.
std::optional<std::pair<int, int>> next_dropout_button(const Screenshot& shot, const Box& region,
                                                       int lanes_top)
{
    const Box header{region.x, lanes_top - 70, region.w, 46};
    int right = -1, top = header.bottom(), bottom = header.y;
    for (int y = header.y; y < header.bottom(); ++y)
        for (int x = header.x; x < header.right(); ++x)
            if (dropout_red_like(shot.at(x, y))) {
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return std::nullopt;
    // The toolbar reads: previous, count, next; the next button's icon
    // follows the count after 2 points of spacing and the button's padding.
    return std::pair{right + 14, (top + bottom) / 2};
}

class WindowTimeline : public WindowTest {
protected:
    /// The player on the gap clip with its timeline shown, when the lanes
    /// show the dropout and the waveform around it.
    struct GapLanes {
        Player player;
        PictureSpot start; ///< The first picture, before the timeline was shown.
        LaneDropout dropout;
        Screenshot shot;
    };

    /// Makes the gap clip, starts the player on it, shows the timeline (W)
    /// and waits for `what`: the lanes with their dropout; none (with a
    /// failure) otherwise.
    std::optional<GapLanes> gap_lanes(const std::string& what, PlayerOptions options = {})
    {
        gap_ = make_clip(gap_clip(), dir_, "gap");
        if (!gap_) {
            ADD_FAILURE() << "the gap clip was not made";
            return std::nullopt;
        }
        auto player = launch({gap_->string()}, std::move(options));
        if (!player) {
            ADD_FAILURE() << "the player did not start";
            return std::nullopt;
        }
        const auto start = player->wait_frame(0);
        if (!start) {
            ADD_FAILURE() << "no first picture";
            return std::nullopt;
        }
        player->key("w");
        std::optional<LaneDropout> dropout;
        const auto shot = player->wait_for(what, [&](const Screenshot& s) {
            dropout = lane_dropout(s, timeline_region(s, *start));
            // Both edges of the band, 2 points each, and the waveform around it.
            return dropout && dropout->band.h >= 20 &&
                   count_colour(s, timeline_region(s, *start), kWaveform) > 2000;
        });
        if (!shot) {
            ADD_FAILURE() << "the lanes never showed one dropout";
            return std::nullopt;
        }
        return GapLanes{std::move(*player), *start, *dropout, *shot};
    }

    /// The gap clip, once made.
    std::optional<fs::path> gap_;
};

TEST_F(WindowTimeline, AGapInOneChannelIsOneDropoutInItsLaneAndIsSteppedTo)
{
    auto lanes = gap_lanes("one dropout drawn in a lane");
    ASSERT_TRUE(lanes);
    Player& player = lanes->player;
    const Screenshot& shot = lanes->shot;
    keep_shot(shot, "timeline-dropout.png");
    const Box region = timeline_region(shot, lanes->start);
    const Box band = lanes->dropout.band;
    EXPECT_EQ(lanes->dropout.spans, 1u) << "one dropout";
    EXPECT_LE(band.h, 72) << "the band is one lane";
    // The gap is 1 s of the 10 s fitted to the lane width.
    EXPECT_NEAR(band.w, (region.w - 64) / 10.0, 4.0);

    // Inside the band the second channel has no waveform, beside it it has;
    // the lane above (the first channel) has its tone over the same frames.
    const Box inside{band.x + 2, band.y + 3, band.w - 4, band.h - 6};
    const Box beside{band.right() + 10, band.y + 3, band.w, band.h - 6};
    const int lane_h = band.h + 2;
    const Box above{band.x + 2, band.y - lane_h + 3, band.w - 4, band.h - 6};
    EXPECT_EQ(count_colour(shot, inside, kWaveform), 0u);
    EXPECT_GT(count_colour(shot, beside, kWaveform), 50u);
    EXPECT_GT(count_colour(shot, above, kWaveform), 50u);
    EXPECT_TRUE(runs_of(shot, {region.x, above.y - 3, region.w, above.h + 6}, kDropoutRed, 20).empty())
        << "no dropout in the first channel's lane";

    // The picture on which the gap begins: the elementary stream's first
    // picture is stamped one frame after the sound's first sample.
    const auto video = stream_start(*gap_, "v");
    const auto sound = stream_start(*gap_, "a");
    ASSERT_TRUE(video && sound);
    const auto gap_frame = uint32_t(std::floor((kGapStart + *sound - *video) * kFps + 1e-6));
    const auto button = next_dropout_button(shot, region, band.y - lane_h);
    ASSERT_TRUE(button) << "no dropout count in the timeline's header";
    player.click(button->first, button->second);
    EXPECT_TRUE(player.wait_frame(gap_frame)) << "clicked at " << button->first << "," << button->second;
}

/// The frames the player has painted, from the counter it keeps in the
/// file named by ORV_UI_STATS ("frames N uploads M").
std::optional<uint64_t> painted_frames(const fs::path& stats)
{
    std::ifstream in(stats);
    std::string word;
    uint64_t frames = 0;
    if (!(in >> word >> frames) || word != "frames")
        return std::nullopt;
    return frames;
}

TEST_F(WindowTimeline, PausedWithTheLanesShownTheWindowStopsPainting)
{
    // Nothing changes on a paused picture once the lanes are read: the
    // window waits for input instead of repainting the same screen.
    const fs::path stats = dir_ / "paint-counts.txt";
    PlayerOptions options;
    options.env = {{"ORV_UI_STATS", stats.string()}};
    auto lanes = gap_lanes("the lanes drawn", std::move(options));
    ASSERT_TRUE(lanes);
    Player& player = lanes->player;
    // The pointer rests over the picture, away from every control.
    player.move_to(lanes->start.picture.x + lanes->start.picture.w / 2, lanes->start.picture.y + 10);
    std::optional<uint64_t> before = painted_frames(stats);
    ASSERT_TRUE(before) << "no paint counts in " << stats.string();
    // The controls fade and the last messages go within a few seconds;
    // then a whole second passes without a frame.
    bool settled = false;
    for (int second = 0; second < 12 && !settled; ++second) {
        std::this_thread::sleep_for(1s);
        const std::optional<uint64_t> now = painted_frames(stats);
        ASSERT_TRUE(now);
        settled = *now == *before;
        if (!settled)
            std::cerr << "  " << *now - *before << " frames painted in the last second\n";
        before = now;
    }
    EXPECT_TRUE(settled) << "the paused window never stopped painting";
    keep_shot(player.shot(), "timeline-paused.png");
}

/// Columns of the lane `band` whose waveform lies wholly above or wholly
/// below the lane's centre line: none in an envelope drawn about the
/// centre, most of them in a slow tone drawn sample by sample.
size_t one_sided_columns(const Screenshot& shot, const Box& band)
{
    const int centre = band.y + band.h / 2;
    size_t count = 0;
    for (int x = band.x; x < band.right(); ++x) {
        bool up = false, down = false;
        for (int y = band.y; y < band.bottom(); ++y)
            if (shot.at(x, y) == kWaveform) {
                up = up || y < centre - 1;
                down = down || y > centre + 1;
            }
        count += up != down;
    }
    return count;
}

TEST_F(WindowTimeline, ZoomingInWithCtrlWheelDrawsSingleSamples)
{
    // The second lane is the one with the dropout's red edges; the first
    // lies right above it.
    auto lanes = gap_lanes("the lanes with their dropout");
    ASSERT_TRUE(lanes);
    Player& player = lanes->player;
    const Screenshot& fitted = lanes->shot;
    keep_shot(fitted, "timeline-fitted.png");
    const Box region = timeline_region(fitted, lanes->start);
    const LaneDropout& dropout = lanes->dropout;
    const int lane_h = dropout.band.h + 2;
    const Box band{region.x, dropout.band.y - lane_h, region.w, dropout.band.h};
    EXPECT_LT(one_sided_columns(fitted, band), size_t(band.w / 20)) << "the envelope is symmetric";

    const int x = region.x + region.w / 2;
    const int y = band.y + band.h / 2;
    player.move_to(x, y);
    player.key_down("ctrl");
    for (int notch = 0; notch < 60; ++notch)
        player.click(x, y, 4);
    player.key_up("ctrl");
    const auto zoomed = player.wait_for("the tone drawn from its samples", [&](const Screenshot& s) {
        return one_sided_columns(s, band) > size_t(region.w / 2);
    });
    ASSERT_TRUE(zoomed);
    keep_shot(*zoomed, "timeline-samples.png");
}
/// Rows of the level gauges' fixed fill down the inspector's middle: the
/// Loudness tab's two gauges, 14 points each, in either theme.
int gauge_rows(const Screenshot& shot)
{
    const int x = shot.width() - kInspectorWidth / 2;
    int rows = 0;
    for (int y = 0; y < shot.height(); ++y)
        rows += shot.at(x, y) == Rgb{35, 35, 35};
    return rows;
}

TEST_F(WindowTimeline, PanelsKeepTheirPartsAtTheSmallestSizeInBothThemes)
{
    auto player = launch_on(make_clip(gap_clip(), dir_, "gap"));
    ASSERT_TRUE(player);
    player->key("w");

    const auto& sizes = kDefaultAndSmallest;
    for (const ThemeChoice& theme : kBothThemes) {
        ASSERT_TRUE(player->resize(sizes[0].width, sizes[0].height));
        const auto spot = player->wait_frame(0);
        ASSERT_TRUE(spot);
        const Box area = player->video_area(*spot);
        ASSERT_TRUE(choose_theme(*player, area, theme.row));
        for (const WindowSize& size : sizes) {
            SCOPED_TRACE(fmt::format("{} {}x{}", theme.name, size.width, size.height));
            ASSERT_TRUE(player->resize(size.width, size.height));
            player->move_to(size.width + 40, size.height + 40);
            player->key("alt+3");
            // The lanes with their dropout, beside the Audio tab.
            const auto audio = player->wait_for("the lanes and the Audio tab", [&](const Screenshot& s) {
                const auto seen = find_picture(s);
                if (s.width() != size.width || title_bar_theme(s) != theme.theme || !seen)
                    return false;
                const auto dropout = lane_dropout(s, timeline_region(s, *seen));
                return dropout && dropout->spans == 1 &&
                       count_colour(s, timeline_region(s, *seen), kWaveform) > 500;
            });
            ASSERT_TRUE(audio);
            keep_shot(*audio, fmt::format("audio-{}-{}x{}.png", theme.name, size.width, size.height));
            player->key("alt+4");
            const auto loudness = player->wait_for("the Loudness tab's gauges", [&](const Screenshot& s) {
                return s.width() == size.width && gauge_rows(s) >= 20;
            });
            ASSERT_TRUE(loudness);
            keep_shot(*loudness, fmt::format("loudness-{}-{}x{}.png", theme.name, size.width, size.height));
        }
    }
}

// ---------------------------------------------------------------------------
// What the audio device is given

/// 30 s: 1000 Hz on channel 1, 250 Hz on channel 2.
ClipSpec two_tone_clip()
{
    ClipSpec spec;
    spec.frames = 30 * kFps;
    spec.sound = "sin(2*PI*1000*t)/8|sin(2*PI*250*t)/8";
    return spec;
}
constexpr double kHighTone = 1000;
constexpr double kLowTone = 250;

/// The last `frames` frames of interleaved 32-bit float stereo that SDL's
/// disk driver has written.
std::vector<float> output_tail(const fs::path& file, size_t frames)
{
    constexpr size_t kChannels = 2;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const auto size = size_t(in.tellg());
    const size_t bytes = std::min(size / (kChannels * 4) * (kChannels * 4), frames * kChannels * 4);
    std::vector<float> samples(bytes / 4);
    in.seekg(std::streamoff(size / (kChannels * 4) * (kChannels * 4) - bytes));
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(bytes));
    return samples;
}

/// The tones an output channel carries: its RMS level, and its frequency
/// from the rate of its zero crossings.
struct Heard {
    double rms = 0;
    double hz = 0;
    bool carries(double tone) const { return rms > 0.02 && std::abs(hz - tone) < 0.15 * tone; }
};

std::array<Heard, 2> heard(const std::vector<float>& interleaved, uint32_t rate)
{
    std::array<Heard, 2> out;
    const size_t frames = interleaved.size() / 2;
    if (frames < 2)
        return out;
    for (size_t c = 0; c < 2; ++c) {
        double power = 0;
        size_t crossings = 0;
        for (size_t i = 0; i < frames; ++i) {
            const float v = interleaved[i * 2 + c];
            power += double(v) * v;
            if (i > 0 && (interleaved[(i - 1) * 2 + c] < 0) != (v < 0))
                ++crossings;
        }
        out[c].rms = std::sqrt(power / double(frames));
        out[c].hz = double(crossings) / 2 / (double(frames) / rate);
    }
    return out;
}

/// The meter bars of the Audio tab, by their green level while a tone
/// plays: each bar's horizontal centre, and the bottom of the bars.
struct MeterBars {
    std::vector<int> centres;
    int bottom = 0;
};

std::optional<MeterBars> meter_bars(const Screenshot& shot)
{
    const Box panel{shot.width() - kInspectorWidth, Layout::kTitleBar, kInspectorWidth,
                    shot.height() - Layout::kTitleBar};
    MeterBars bars;
    int start = -1;
    for (int x = panel.x; x <= panel.right(); ++x) {
        bool green = false;
        if (x < panel.right())
            for (int y = panel.y; y < panel.bottom(); ++y)
                if (shot.at(x, y) == kMeterGreen) {
                    green = true;
                    bars.bottom = std::max(bars.bottom, y);
                }
        if (green && start < 0)
            start = x;
        if (!green && start >= 0) {
            if (x - start >= 8)
                bars.centres.push_back((start + x) / 2);
            start = -1;
        }
    }
    if (bars.centres.empty())
        return std::nullopt;
    return bars;
}

/// The centres of the mute and solo toggles under a meter bar: the two
/// boxes of the idle widget fill met going down beside the caption.
std::optional<std::array<int, 2>> toggle_rows(const Screenshot& shot, int x, int from, Rgb fill)
{
    std::array<int, 2> rows{};
    size_t found = 0;
    int start = -1;
    for (int y = from; y < shot.height() && found < 2; ++y) {
        const bool in = shot.at(x, y) == fill;
        if (in && start < 0)
            start = y;
        if (!in && start >= 0) {
            if (y - start >= 16)
                rows[found++] = (start + y) / 2;
            start = -1;
        }
    }
    if (found < 2)
        return std::nullopt;
    return rows;
}

TEST_F(WindowTimeline, SoloAndMuteChangeWhatIsPlayed)
{
    const auto clip = make_clip(two_tone_clip(), dir_, "tones");
    ASSERT_TRUE(clip);
    const fs::path output = dir_ / "played.f32";
    PlayerOptions options;
    options.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", output.string()}};
    auto player = launch({clip->string()}, options);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->wait_frame(0));
    player->key("alt+3");
    player->key("space");

    constexpr uint32_t kRate = 48000;
    constexpr size_t kWindow = kRate / 5;
    auto wait_heard = [&](const std::string& what,
                          const std::function<bool(const std::array<Heard, 2>&)>& ok) {
        std::array<Heard, 2> last{};
        const bool met = bool(player->wait_for(what, [&](const Screenshot&) {
            last = heard(output_tail(output, kWindow), kRate);
            return ok(last);
        }));
        EXPECT_TRUE(met) << what << ": left " << last[0].rms << " at " << last[0].hz << " Hz, right "
                         << last[1].rms << " at " << last[1].hz << " Hz";
        return met;
    };
    auto any_carries = [](const std::array<Heard, 2>& h, double tone) {
        return h[0].carries(tone) || h[1].carries(tone);
    };
    ASSERT_TRUE(wait_heard("both tones played", [&](const auto& h) {
        return any_carries(h, kHighTone) && any_carries(h, kLowTone);
    }));

    std::optional<MeterBars> bars;
    const auto meters = player->wait_for("two meters showing the tones", [&](const Screenshot& s) {
        bars = meter_bars(s);
        return bars && bars->centres.size() == 2;
    });
    ASSERT_TRUE(meters);
    keep_shot(*meters, "audio-tab.png");
    // The idle toggle's fill; the theme is the dark one unless the title bar says otherwise.
    const Rgb fill = title_bar_theme(*meters) == Theme::Light ? Rgb{236, 236, 240} : Rgb{40, 40, 46};
    const int second = bars->centres[1];
    const auto toggles = toggle_rows(*meters, second - 20, bars->bottom + 1, fill);
    ASSERT_TRUE(toggles) << "no mute and solo toggles under the second meter";
    const auto [mute_y, solo_y] = *toggles;

    player->click(second, solo_y);
    ASSERT_TRUE(wait_heard("the second channel soloed", [&](const auto& h) {
        return !any_carries(h, kHighTone) && any_carries(h, kLowTone);
    }));
    if (const auto soloed = player->wait_for("the solo toggle lit", [&](const Screenshot& s) {
            return s.at(second - 20, solo_y) == Rgb{235, 190, 40};
        }))
        keep_shot(*soloed, "audio-tab-solo.png");

    player->click(second, solo_y);
    ASSERT_TRUE(player->wait_for("the solo toggle off", [&](const Screenshot& s) {
        return s.at(second - 20, solo_y) != Rgb{235, 190, 40};
    }));
    player->click(second, mute_y);
    ASSERT_TRUE(wait_heard("the second channel muted", [&](const auto& h) {
        return any_carries(h, kHighTone) && !any_carries(h, kLowTone);
    }));
}

} // namespace
} // namespace orv::test::window
