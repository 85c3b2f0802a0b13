// The timeline's lanes: one per audio channel, with caption, role, mute or
// solo badge, the waveform at the current zoom (overview bins, or single
// samples when zoomed in far enough), the channel's dropouts and "Silent".
// Every waveform piece of every lane goes into one mesh.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "orv-app/session/session.h"
#include "orv-app/ui/timeline/timeline.h"
#include "orv-app/ui/widgets.h"
#include "orv-audio/waveform/levels.h"
#include "orv-ui/context.h"
#include "orv-ui/painter.h"
#include "orv-ui/ui.h"

namespace orv::app::timeline {

namespace waveform = audio::waveform;

namespace {

constexpr float kLaneGap = 2;          ///< Below every lane.
constexpr float kLevelRangeDb = 60;    ///< The dB scale's span below full scale.
constexpr float kDetailClip = 0.977f;  ///< A sample this loud is drawn red.
constexpr float kRmsMinExtent = 0.25f; ///< Thinner RMS bodies are not drawn.
constexpr float kPeakMinExtent = 0.5f; ///< The thinnest peak envelope.
constexpr float kDimmed = 0.4f;        ///< Opacity of a channel not heard.
constexpr float kPeakOpacity = 0.45f;  ///< Of the peak envelope.
constexpr uint8_t kDropoutFillAlpha = 56;
constexpr float kDropoutEdge = 2;
constexpr float kDropoutMinWidth = 2;
/// How often the lanes look for detail samples they are waiting for.
constexpr std::chrono::milliseconds kDetailPoll{100};
constexpr double kMinFps = 0.000000001;
constexpr double kMinSamplesPerColumn = 0.000000001;
constexpr double kDetailBelow = double(waveform::kBinSamples); ///< Samples per column.
constexpr float kNoLevel = -std::numeric_limits<float>::infinity();

float byte_db(uint8_t b)
{
    if (b == 0)
        return kNoLevel;
    return float(b) / 255.0f * 96.0f - 96.0f;
}

float amplitude_db(float a)
{
    return a > 0 ? 20.0f * std::log10(a) : kNoLevel;
}

const char* role_text(audio::ChannelRole role)
{
    switch (uint8_t(role)) {
    case 0: return "L";
    case 1: return "R";
    case 2: return "C";
    case 3: return "LFE";
    case 4: return "Ls";
    case 5: return "Rs";
    case 6: return "M";
    default: return nullptr;
    }
}

void push_rect(std::vector<ui::Vertex>& vertices, std::vector<uint32_t>& indices, const WaveRect& piece)
{
    const auto base = uint32_t(vertices.size());
    const ui::Rect& r = piece.rect;
    vertices.push_back({r.min, {}, piece.color});
    vertices.push_back({{r.max.x, r.min.y}, {}, piece.color});
    vertices.push_back({r.max, {}, piece.color});
    vertices.push_back({{r.min.x, r.max.y}, {}, piece.color});
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        indices.push_back(base + i);
}

} // namespace

float level_extent(float amplitude, bool db_scale)
{
    if (!(amplitude > 0))
        return 0;
    if (!db_scale)
        return std::clamp(amplitude, 0.0f, 1.0f);
    return std::clamp((20.0f * std::log10(amplitude) + kLevelRangeDb) / kLevelRangeDb, 0.0f, 1.0f);
}

void overview_wave(std::span<const waveform::OverviewColumn> columns, float left, float centre, float half,
                   bool db_scale, const WaveColours& colours, std::vector<WaveRect>& out)
{
    for (size_t k = 0; k < columns.size(); ++k) {
        if (!columns[k])
            continue;
        const waveform::LevelBin bin = *columns[k];
        const float x = left + float(k);
        const float peak =
            bin.peak ? std::max(level_extent(waveform::byte_to_amplitude(bin.peak), db_scale) * half,
                                kPeakMinExtent)
                     : 0.0f;
        const float rms =
            bin.rms ? level_extent(waveform::byte_to_amplitude(bin.rms), db_scale) * half : 0.0f;
        if (peak > 0)
            out.push_back({{{x, centre - peak}, {x + 1, centre + peak}},
                           bin.peak == 255 ? colours.clip : colours.peak});
        if (rms > kRmsMinExtent)
            out.push_back({{{x, centre - rms}, {x + 1, centre + rms}}, colours.wave});
    }
}

void detail_wave(std::span<const waveform::DetailColumn> columns, float left, float centre, float half,
                 bool db_scale, const WaveColours& colours, std::vector<WaveRect>& out)
{
    auto extent = [&](float v) { return v == 0 ? 0.0f : level_extent(std::fabs(v), db_scale); };
    auto sign = [](float v) { return v < 0 ? -1.0f : 1.0f; };
    for (size_t k = 0; k < columns.size(); ++k) {
        // A column of nothing but NaN samples has no range to draw.
        if (!columns[k] || !(columns[k]->min <= columns[k]->max))
            continue;
        const float lo = columns[k]->min;
        const float hi = columns[k]->max;
        const float x = left + float(k);
        float y_high = centre - sign(hi) * extent(hi) * half;
        float y_low = centre - sign(lo) * extent(lo) * half;
        if (y_low - y_high < 1) {
            y_low = y_high + 0.5f;
            y_high -= 0.5f;
        }
        const bool clipped = std::max(std::fabs(lo), std::fabs(hi)) >= kDetailClip;
        out.push_back({{{x, y_high}, {x + 1, y_low}}, clipped ? colours.clip : colours.wave});
    }
}

size_t overview_level(const waveform::ChannelOverview& channel, double samples_per_column)
{
    size_t level = 0;
    while (level + 1 < channel.levels.size() && !channel.levels[level + 1].empty() &&
           samples_per_column >= double(waveform::kBinSamples << (level + 1)))
        ++level;
    return level;
}

SampleWindow sample_window(const TimelineGeometry& geometry, double fps, double start_time, double offset,
                           uint32_t rate)
{
    const double f = std::max(fps, kMinFps);
    const double r = double(std::max<uint32_t>(rate, 1));
    auto sample = [&](double frame) { return r * (start_time + frame / f - offset); };
    SampleWindow window;
    window.columns = std::max<size_t>(size_t(std::max(std::floor(geometry.lane_width), 0.0f)), 1);
    window.left = sample(geometry.scroll);
    window.right = sample(geometry.scroll + geometry.frames_per_point * double(window.columns));
    window.per_column = std::max((window.right - window.left) / double(window.columns), kMinSamplesPerColumn);
    return window;
}

std::optional<waveform::DetailWindow> detail_request(const SampleWindow& window)
{
    if (window.per_column >= kDetailBelow)
        return std::nullopt;
    const auto start = uint64_t(std::floor(std::max(window.left, 0.0)));
    const uint64_t end = std::max(uint64_t(std::ceil(std::max(window.right, 0.0))), start + 1);
    // A window longer than one answer holds is never covered: asking for it
    // would only send the same request again every frame.
    if (end - start > waveform::kMaxDetailSamples)
        return std::nullopt;
    return waveform::DetailWindow{start, end};
}

namespace {

/// The buffers the lanes fill every frame, kept in the toolkit's memory so
/// that a frame reuses the capacity of the last one: no allocation per
/// channel or per frame once the lane width and channel count are steady.
struct LaneBuffers {
    std::vector<waveform::OverviewColumn> overview_columns;
    std::vector<waveform::DetailColumn> detail_columns;
    std::vector<WaveRect> pieces;
    std::vector<ui::Vertex> vertices;
    std::vector<uint32_t> indices;
};

/// What one frame of lanes reads once, before the lanes are drawn.
struct LaneFrame {
    const waveform::WaveOverview& overview;
    std::vector<audio::ChannelInfo> descriptors;
    std::shared_ptr<const waveform::DetailResult> detail; ///< Null: draw from the overview.
    SampleWindow window;
    double fps = 0;
    double start_time = 0;
    double offset = 0;
    std::optional<size_t> hovered_column;
    std::optional<ui::Vec2> pointer;
};

/// The detail samples of the visible window when they have come; while
/// the job is still reading what was asked, the timeline looks again after
/// `kDetailPoll` (the overview is drawn meanwhile). Zoomed out nothing is
/// asked, and an answer that falls short (a failed read, a decoder that
/// landed late, a job that could not open the file) is not waited for
/// again: a paused view stays idle either way.
std::shared_ptr<const waveform::DetailResult> usable_detail(Session& session, const SampleWindow& window,
                                                            uint64_t samples_read, ui::Context& ctx)
{
    if (!session.wave_detail)
        return nullptr;
    const std::optional<waveform::DetailWindow> wanted = detail_request(window);
    if (!wanted)
        return nullptr;
    waveform::request_detail(*session.wave_detail, wanted->start, wanted->end);
    std::shared_ptr<const waveform::DetailResult> result = waveform::detail_result(*session.wave_detail);
    const bool usable = result && !result->channels.empty() && result->start <= wanted->start &&
                        result->start + result->channels.front().size() >=
                            std::max(wanted->start, std::min(wanted->end, samples_read));
    if (!usable) {
        if (waveform::detail_awaited(*session.wave_detail))
            ctx.request_repaint_after(kDetailPoll);
        return nullptr;
    }
    return result;
}

void draw_dropouts(const ui::Painter& painter, const waveform::ChannelOverview& channel,
                   const LaneFrame& frame, const TimelineGeometry& geometry, float top, float bottom)
{
    const float right = geometry.lanes_left + geometry.lane_width;
    const double rate = double(std::max<uint32_t>(frame.overview.rate, 1));
    auto run_frame = [&](uint64_t sample) {
        return (double(sample) / rate + frame.offset - frame.start_time) * frame.fps;
    };
    for (const waveform::Dropout& run : channel.dropouts) {
        const float x0 = frame_x(geometry, run_frame(run.start));
        const float x1 = std::max(x0 + kDropoutMinWidth, frame_x(geometry, run_frame(run.end)));
        if (x0 > right || x1 < geometry.lanes_left)
            continue;
        const float a = std::max(x0, geometry.lanes_left);
        const float b = std::min(x1, right);
        painter.rect_filled({{a, top}, {b, bottom}}, 0, kDropoutRed.with_alpha(kDropoutFillAlpha));
        painter.rect_filled({{a, top}, {b, top + kDropoutEdge}}, 0, kDropoutRed);
        painter.rect_filled({{a, bottom - kDropoutEdge}, {b, bottom}}, 0, kDropoutRed);
    }
}

/// The lane's waveform pieces, and what lies under the pointer.
void lane_wave(const waveform::ChannelOverview& channel, size_t j, const LaneFrame& frame,
               const TimelineGeometry& geometry, bool db_scale, const WaveColours& colours, float centre,
               float half, bool hovered_lane, std::optional<LaneHover>& hover, LaneBuffers& buffers)
{
    std::vector<WaveRect>& pieces = buffers.pieces;
    bool reported = false;
    if (frame.detail) {
        std::vector<waveform::DetailColumn>& columns = buffers.detail_columns;
        columns.resize(frame.window.columns);
        waveform::detail_columns(*frame.detail, j, frame.window.left, frame.window.per_column, columns);
        detail_wave(columns, geometry.lanes_left, centre, half, db_scale, colours, pieces);
        if (hovered_lane && frame.hovered_column && columns[*frame.hovered_column]) {
            const waveform::SampleRange range = *columns[*frame.hovered_column];
            hover = LaneHover{channel.name, false, kNoLevel, *frame.pointer,
                              amplitude_db(std::max(std::fabs(range.min), std::fabs(range.max)))};
            reported = true;
        }
    } else {
        const size_t level = overview_level(channel, frame.window.per_column);
        std::vector<waveform::OverviewColumn>& columns = buffers.overview_columns;
        columns.resize(frame.window.columns);
        waveform::render_columns(channel.levels[level], waveform::kBinSamples << level, frame.window.left,
                                 frame.window.per_column, columns);
        overview_wave(columns, geometry.lanes_left, centre, half, db_scale, colours, pieces);
        if (hovered_lane && frame.hovered_column && columns[*frame.hovered_column]) {
            const waveform::LevelBin bin = *columns[*frame.hovered_column];
            hover = LaneHover{channel.name, true, byte_db(bin.rms), *frame.pointer, byte_db(bin.peak)};
            reported = true;
        }
    }
    if (hovered_lane && !reported)
        hover = LaneHover{channel.name, true, kNoLevel, *frame.pointer, kNoLevel};
}

/// Reads what every lane of this frame shares: descriptors, timing, the
/// sample window and the detail answer, and the column under the pointer.
LaneFrame lane_frame(const waveform::WaveOverview& overview, Session& session,
                     const TimelineGeometry& geometry, const ui::Response& area)
{
    LaneFrame frame{overview, {}, nullptr, {}, 0, 0, 0, {}, {}};
    if (session.audio)
        frame.descriptors = session.audio->channel_info();
    frame.fps = std::max(rate_fps(session.video().frame_rate), kMinFps);
    frame.start_time = video_start_seconds(session.video());
    frame.offset = overview.start_time.value_or(0);
    frame.window = sample_window(geometry, frame.fps, frame.start_time, frame.offset, overview.rate);
    frame.detail = usable_detail(session, frame.window, overview.position, *area.ctx);
    if (area.hovered && area.interact_pointer_pos) {
        const ui::Vec2 p = *area.interact_pointer_pos;
        if (p.x >= geometry.lanes_left && p.x <= geometry.lanes_left + geometry.lane_width) {
            frame.pointer = p;
            frame.hovered_column = std::min(frame.window.columns - 1,
                                            size_t(std::max(std::floor(p.x - geometry.lanes_left), 0.0f)));
        }
    }
    return frame;
}

/// Where and how the lanes of this frame are painted.
struct LaneArea {
    ui::Painter painter;
    ui::Rect rect;        ///< The whole lane area.
    ui::Rect clip;        ///< Its visible part.
    bool running = false; ///< The overview job still reads the file.
};

/// Caption, role and badge in the label column.
void lane_caption(const ui::Painter& lane, const ui::Visuals& visuals,
                  const waveform::ChannelOverview& channel, const audio::ChannelInfo* descriptor,
                  const TimelineGeometry& geometry, float left, float top)
{
    const bool dimmed = descriptor && !descriptor->audible;
    const float o = dimmed ? kDimmed : 1.0f;
    lane.text({left + 6, top + 4}, ui::Align2::left_top(), short_channel_label(channel.name),
              ui::FontId::named(12, "semibold"),
              dimmed ? visuals.weak_text_color : visuals.strong_text_color());
    if (!descriptor)
        return;
    if (const char* role = role_text(descriptor->role))
        lane.text({left + 6, top + 19}, ui::Align2::left_top(), role, ui::FontId::proportional(10.5f),
                  widgets::kAccent.gamma_multiply(o));
    if (descriptor->muted || descriptor->soloed)
        lane.text({geometry.lanes_left - 8, top + 4}, ui::Align2::right_top(), descriptor->muted ? "M" : "S",
                  ui::FontId::named(10.5f, "semibold"), descriptor->muted ? kMuteRed : kSoloYellow);
}

/// Lane j: its boundary, caption, background, waveform pieces (into
/// `buffers`), dropouts and "Silent" mark.
void draw_lane(const LaneArea& area, const ui::Visuals& visuals, const LaneFrame& frame, size_t j,
               float lane_h, const TimelineGeometry& geometry, bool db_scale, std::optional<LaneHover>& hover,
               LaneBuffers& buffers)
{
    const waveform::ChannelOverview& channel = frame.overview.channels[j];
    const float top = area.rect.top() + float(j) * lane_h;
    const float bottom = top + lane_h - kLaneGap;
    if (bottom < area.clip.top() || top - kLaneGap > area.clip.bottom())
        return;
    const float left = area.rect.left();
    if (j > 0 && channel.track != frame.overview.channels[j - 1].track)
        area.painter.with_clip_rect(area.clip).hline(
            left, area.rect.right(), top - 1, ui::Stroke{1, visuals.widgets.noninteractive.bg_stroke.color});
    const ui::Painter lane =
        area.painter.with_clip_rect(area.clip.intersect({{left, top}, {area.rect.right(), bottom}}));
    const audio::ChannelInfo* descriptor = j < frame.descriptors.size() ? &frame.descriptors[j] : nullptr;
    lane_caption(lane, visuals, channel, descriptor, geometry, left, top);

    const float lanes_right = geometry.lanes_left + geometry.lane_width;
    const float centre = (top + bottom) / 2;
    lane.rect_filled({{geometry.lanes_left, top}, {lanes_right, bottom}}, 3, visuals.extreme_bg_color);
    lane.hline(geometry.lanes_left, lanes_right, centre,
               ui::Stroke{1, visuals.weak_text_color.gamma_multiply(0.25f)});

    const float o = descriptor && !descriptor->audible ? kDimmed : 1.0f;
    const float half = std::max((bottom - top) / 2 - 2, 1.0f);
    const WaveColours colours{widgets::kAccent.gamma_multiply(o),
                              widgets::kAccent.gamma_multiply(kPeakOpacity * o), kDropoutRed};
    const bool hovered_lane = frame.pointer && frame.pointer->y >= top && frame.pointer->y <= bottom;
    lane_wave(channel, j, frame, geometry, db_scale, colours, centre, half, hovered_lane, hover, buffers);
    draw_dropouts(lane, channel, frame, geometry, top, bottom);
    if (!area.running && !channel.has_sound)
        lane.text({geometry.lanes_left + 10, centre}, ui::Align2::left_center(), "Silent",
                  ui::FontId::proportional(11.5f), visuals.weak_text_color);
}

/// Every waveform piece of every lane as one mesh, over the lanes'
/// backgrounds and dropout marks.
void paint_waveforms(const LaneArea& area, const TimelineGeometry& geometry, LaneBuffers& buffers)
{
    buffers.vertices.clear();
    buffers.indices.clear();
    for (const WaveRect& piece : buffers.pieces)
        push_rect(buffers.vertices, buffers.indices, piece);
    const ui::Rect lanes{{geometry.lanes_left, area.rect.top()},
                         {geometry.lanes_left + geometry.lane_width, area.rect.bottom()}};
    area.painter.with_clip_rect(area.clip.intersect(lanes)).mesh(buffers.vertices, buffers.indices);
}

} // namespace

void draw_tracks(ui::Ui& ui, float width, float lane_h, size_t count, const waveform::SharedOverview& shared,
                 std::optional<LaneHover>& hover, Session& session, const TimelineGeometry& geometry,
                 TimelineView& view, const std::optional<ScrubDrag>& scrub, std::vector<Action>& actions)
{
    const ui::Response response =
        ui.allocate_exact_size({width, lane_h * float(count)}, ui::Sense::ClickAndDrag);
    {
        // Held for the whole drawing: the job publishes once the lanes are done.
        const auto overview = shared->read();
        const LaneFrame frame = lane_frame(*overview, session, geometry, response);
        const ui::Painter painter = ui.painter();
        const LaneArea area{painter, response.rect, painter.clip_rect().intersect(response.rect),
                            overview->status.kind == waveform::OverviewStatus::Kind::Running};
        LaneBuffers& buffers =
            ui.ctx().memory().get_or_insert<LaneBuffers>(ui::Id::global("timeline-lane-buffers"));
        buffers.pieces.clear();
        const size_t lanes = std::min(count, overview->channels.size());
        for (size_t j = 0; j < lanes; ++j)
            draw_lane(area, ui.visuals(), frame, j, lane_h, geometry, view.scale_db, hover, buffers);
        paint_waveforms(area, geometry, buffers);
    }
    handle_pointer(ui.ctx(), response, geometry, view, scrub, actions);
}

} // namespace orv::app::timeline
