// The per-frame update: input, playback, the picture's texture, the window
// edges, the on-screen controls' fade, the panels, and last the frame's
// actions.

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "orv-app/app.h"
#include "orv-app/app/frame_logic.h"
#include "orv-app/ui/inspector/inspector.h"
#include "orv-app/ui/loudness/loudness_tab.h"
#include "orv-app/ui/menu/panels.h"
#include "orv-app/ui/osd/video_view.h"
#include "orv-app/ui/tc_entry.h"
#include "orv-app/ui/timeline/timeline.h"
#include "orv-app/ui/title_bar.h"
#include "orv-ui/context.h"
#include "orv-ui/ui.h"

namespace orv::app {

namespace {

constexpr std::chrono::milliseconds kFadePointMargin{20};

// The side panels, points.
constexpr float kInspectorWidth = 360;
constexpr float kInspectorMinWidth = 280;
constexpr float kInspectorMargin = 12;
constexpr float kTimelineMinHeight = 140;
constexpr float kTimelineFloor = 160;
constexpr float kTimelineMaxShare = 0.6f;

} // namespace

void App::update(ui::Context& ctx)
{
    ActionQueue actions;
    const ui::InputState& input = ctx.input();

    take_dropped_files(input.dropped_files);
    sync_sdi_burn_in();
    // The go-to-timecode field owns the keyboard from the frame it opens:
    // the toolkit holds what is typed until the field is active, and those
    // keys are the field's, not shortcuts. Without a session it is not
    // drawn, so a field left open by a file that went away is closed.
    if (!session && tc_entry::is_open(ctx))
        tc_entry::close(ctx);
    field_has_keys_ = ctx.wants_keyboard_input();
    take_input(input, field_has_keys_ || tc_entry::is_open(ctx), actions);
    if (session)
        session->copy_sdi_status();
    retry_session_audio();
    feed_live_meter();
    update_peak_meters();
    advance_playback();
    if (auto uploaded = upload_video_texture(ctx.textures()); !uploaded)
        fmt::print(stderr, "video texture: {}\n", uploaded.error().text());
    const bool in_resize_zone = handle_window_edges(ctx);
    const bool timecode_editing = tc_entry::is_open(ctx);
    const float opacity = step_controls_opacity(timecode_editing, ctx.is_popup_open(), input.dt);
    std::optional<Action> inspector_request;
    draw_panels(ctx, in_resize_zone, opacity, inspector_request, actions);
    draw_windows(ctx, actions);
    if (inspector_request)
        handle_action(*inspector_request);
    run_job_windows(ctx);
    apply_actions(actions);
}

void App::sync_sdi_burn_in()
{
    SdiOptions wanted = sdi_options;
    wanted.burn_captions = prefs.sdi_burn_captions;
    wanted.burn_center_cut = prefs.sdi_burn_guides && center_cut;
    wanted.burn_safe_area = prefs.sdi_burn_guides ? safe_area : 0;
    // The running engine is sent the whole record when it changed.
    if (wanted == sdi_options)
        return;
    sdi_options = wanted;
    send_sdi_options();
}

bool App::handle_window_edges(ui::Context& ctx)
{
    const ui::ViewportInfo& viewport = ctx.viewport();
    // Full screen takes effect late on some systems: the flag is cleared
    // only when the window was full screen and has left it by other means.
    if (fullscreen && window_was_fullscreen_ && !viewport.fullscreen)
        fullscreen = false;
    window_was_fullscreen_ = viewport.fullscreen;

    if (fullscreen || viewport.maximized.value_or(false))
        return false;
    const ui::InputState& input = ctx.input();
    if (!input.pointer.pos)
        return false;
    const std::optional<ui::ResizeDirection> direction =
        resize_direction(viewport.inner_rect, *input.pointer.pos, kResizeZone);
    if (!direction)
        return false;
    ctx.set_cursor(resize_cursor(*direction));
    if (input.button_pressed(ui::PointerButton::Primary))
        ctx.start_window_resize(*direction);
    return true;
}

float App::step_controls_opacity(bool timecode_editing, bool popup_open, float dt)
{
    const Instant t = now();
    const Instant fade_point = last_activity + kControlsLinger;
    const bool visible = controls_pinned || timecode_editing || popup_open || t < fade_point;
    const bool playing = session && session->playing();
    const bool shown = visible || !playing;
    controls_opacity = ease_opacity(controls_opacity, shown, dt, kControlsFade);
    if (controls_opacity != (shown ? 1.0f : 0.0f))
        shell_->request_repaint();
    if (playing && visible)
        shell_->request_repaint_after(t < fade_point ? fade_point - t + kFadePointMargin : kFadePointMargin);
    return controls_opacity;
}

void App::draw_panels(ui::Context& ctx, bool in_resize_zone, float opacity,
                      std::optional<Action>& inspector_request, ActionQueue& actions)
{
    if (!fullscreen) {
        ui::PanelOptions title;
        title.id = "title_bar";
        title.exact_size = kTitleBarHeight;
        title.frame = ui::FrameStyle{ctx.style().visuals.extreme_bg_color, {}, {}, 0, std::nullopt};
        const bool maximized = ctx.viewport().maximized.value_or(false);
        ctx.top_panel(title, [&](ui::Ui& area) {
            widgets::title_bar(area, *this, maximized, in_resize_zone, actions);
        });
    }
    // The inspector takes the full height below the title bar; the
    // timeline then spans only the area to its left.
    const float window_width = ctx.viewport().inner_rect.width();
    const float window_height = ctx.viewport().inner_rect.height();
    if (menu::kWindowPanels.inspector && inspector_open && session) {
        ui::PanelOptions inspector;
        inspector.id = "inspector";
        inspector.resizable = true;
        inspector.default_size = kInspectorWidth;
        inspector.min_size = kInspectorMinWidth;
        inspector.max_size = std::max(window_width / 2, kInspectorMinWidth);
        inspector.frame = ui::FrameStyle{
            ctx.style().visuals.panel_fill, ui::Margin::same(kInspectorMargin), {}, 0, std::nullopt};
        // A report that cannot be saved says so on the status line too.
        loudness_ui::ShellReportDesk reports(*shell_,
                                             [this](std::string text) { set_status(std::move(text)); });
        ctx.right_panel(inspector, [&](ui::Ui& area) {
            inspector_request =
                inspector::show(area, *session, inspector_tab, selected_track, inspector_text, &reports);
        });
    }
    if (menu::kWindowPanels.timeline && timeline_open && session && !fullscreen) {
        const float tallest = std::max(kTimelineMaxShare * window_height, kTimelineFloor);
        ui::PanelOptions lanes;
        lanes.id = "timeline";
        lanes.resizable = true;
        lanes.min_size = std::min(tallest, kTimelineMinHeight);
        lanes.max_size = tallest;
        // The toolkit limits the height shown to this window; the height
        // kept is the stored one, so a timeline first shown in a short
        // window takes its height back when the window grows.
        lanes.default_size = timeline_height_to_apply(prefs.timeline_height);
        lanes.frame =
            ui::FrameStyle{ctx.style().visuals.panel_fill, ui::Margin{12, 12, 8, 8}, {}, 0, std::nullopt};
        const ui::PanelResponse taken = ctx.bottom_panel(
            lanes, [&](ui::Ui& area) { timeline::show(area, *session, timeline_view, scrub, actions); });
        prefs.timeline_height = taken.rect.height();
    }
    const ui::FrameStyle black{ui::Color::rgb(0, 0, 0), {}, {}, 0, std::nullopt};
    ctx.central_panel(black, [&](ui::Ui& area) { osd::video_view(area, *this, actions, opacity); });
}

} // namespace orv::app
