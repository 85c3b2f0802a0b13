/*
 * Lays out and draws the main window's title bar afresh on each call, keeping nothing between
 * calls except what the ui context and the app hold. title_bar claims the whole rectangle for
 * dragging, double-clicks and the context menu, then lays the contents over it in a child area.
 * Clicks on the bar and its window buttons become entries in the caller's action list, while a
 * window drag starts at once. The summary text is built in two steps: media_facts reads the
 * session into plain values, and media_summary formats them without needing a session.
 */
#include "orv-app/ui/title_bar.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lum-base/text.h"
#include "lum-core/frame_rate.h"
#include "lum-platform/files.h"
#include "orv-app/app.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-app/ui/menu/panels.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/context.h"
#include "orv-ui/ui.h"

namespace orv::app::widgets {
namespace {

constexpr float kItemSpacing = 4;
constexpr float kSpaceBeforeMenu = 6;
constexpr float kMenuIconSize = 16;
constexpr float kTitleSize = 13;
/// Kept free for the window buttons and the inspector toggle.
constexpr float kReservedRight = 188;
// Lower bound of the title's room in a narrow window: with 200 points available, 200 - 188 leaves
// 12, so the title still gets 40.
constexpr float kMinTitleRoom = 40;
/// The summary shows only while this much room is left after the title.
constexpr float kMinSummaryRoom = 280;
constexpr ui::Vec2 kWindowButtonSize{46, 38};
constexpr float kWindowIconSize = 14;
constexpr float kSpaceBeforeToggle = 6;
constexpr float kToggleIconSize = 16;
constexpr std::string_view kSummarySeparator = "  \u00b7  ";

ui::FontId title_font()
{
    return ui::FontId::named(kTitleSize, "semibold");
}

void menu_button(ui::Ui& ui, App& app, std::vector<Action>& actions)
{
    const ui::Response button = icon_toggle(ui, icon::list, kMenuIconSize, false, "Menu");
    // The toggle and popup_below must use this same id, or the click would open a popup that is
    // never drawn.
    const ui::Id popup = ui.make_id("orv-title-menu");
    if (button.clicked)
        ui.toggle_popup(popup);
    ui.popup_below(popup, button, 0, [&](ui::Ui& menu) { menu::menu_bar(menu, app, actions); });
}

} // namespace

void title_bar(ui::Ui& area, App& app, bool maximized, bool at_resize_edge, std::vector<Action>& actions)
{
    const ui::Rect rect = area.max_rect();
    const ui::Response bar = area.interact(rect, area.make_id("orv-title-bar"), ui::Sense::ClickAndDrag);
    if (bar.drag_started_by(ui::PointerButton::Primary) && !at_resize_edge)
        area.ctx().start_window_drag();
    // The double-click may be reported by the bar itself or by the frame's input together with a
    // click on the bar. One condition covers both, so a frame that has both adds a single toggle;
    // two would cancel out.
    if (bar.double_clicked || (bar.clicked && area.ctx().input().double_clicked(ui::PointerButton::Primary)))
        actions.push_back(action::ToggleMaximize{});
    bar.context_menu([&](ui::Ui& menu) { menu::menu_bar(menu, app, actions); });

    area.child_at(rect, ui::Layout::left_to_right(ui::Align::Center),
                  [&](ui::Ui& row) { title_bar_contents(row, app, actions, maximized); });

    const ui::Stroke separator = area.visuals().widgets.noninteractive.bg_stroke;
    // Half a point up keeps a 1-point line inside the bar: a bottom of 38 gives y 37.5, covering
    // 37 to 38.
    area.painter().hline(rect.left(), rect.right(), rect.bottom() - 0.5f, separator);
}

void title_bar_contents(ui::Ui& ui, App& app, std::vector<Action>& actions, bool maximized)
{
    ui.set_item_spacing({kItemSpacing, ui.item_spacing().y});
    ui.add_space(kSpaceBeforeMenu);
    menu_button(ui, app, actions);

    const std::string title = app.session ? file_name_text(app.session->display_path) : std::string("Orvane");
    const std::string summary = app.session ? media_summary(media_facts(*app.session)) : std::string();
    const float title_width = ui.ctx().text_width(title, title_font());
    // Must follow the menu button, whose width is then already taken off the available width. The
    // reserve covers three buttons of 46, the gap of 6 and a toggle at least 30 wide, 174 points
    // in all.
    const float room = std::max(ui.available_width() - kReservedRight, kMinTitleRoom);

    // A short title takes only its own width plus 4, so the summary follows it directly; a long
    // one is cut at the room. With 612 points of room and a title of 150, the cell is 154 wide and
    // 462 points remain, enough for the summary.
    ui.allocate_ui({std::min(room, title_width + 4), ui.available_height()},
                   ui::Layout::left_to_right(ui::Align::Center),
                   [&](ui::Ui& cell) { cell.label_truncated(ui::RichText(title).with_font(title_font())); });
    if (!summary.empty() && room - title_width > kMinSummaryRoom)
        ui.label(ui::RichText(summary).weak_color());

    ui.with_layout(ui::Layout::right_to_left(ui::Align::Center),
                   [&](ui::Ui& right) { window_buttons(right, actions, maximized, app); });
}

void window_buttons(ui::Ui& ui, std::vector<Action>& actions, bool maximized, const App& app)
{
    // Without horizontal spacing the window buttons touch, so the gap before the toggle has to be
    // added explicitly.
    ui.set_item_spacing({0, ui.item_spacing().y});
    const ui::Color hovered = ui.visuals().widgets.hovered.bg_fill;
    if (window_button(ui, icon::x, kCloseRed, "Close").clicked)
        actions.push_back(action::Quit{});
    // The maximized flag picks only the glyph and tooltip; both variants push the same toggle
    // action.
    const ui::Response size = maximized ? window_button(ui, icon::copy, hovered, "Restore")
                                        : window_button(ui, icon::square, hovered, "Maximize");
    if (size.clicked)
        actions.push_back(action::ToggleMaximize{});
    if (window_button(ui, icon::minus, hovered, "Minimize").clicked)
        actions.push_back(action::Minimize{});
    // The inspector's toggle is offered only once the window draws it.
    if (app.session && menu::kWindowPanels.inspector) {
        ui.add_space(kSpaceBeforeToggle);
        if (icon_toggle(ui, icon::sidebar_simple, kToggleIconSize, app.inspector_open,
                        with_key("Inspector", action::ToggleInspector{}))
                .clicked)
            actions.push_back(action::ToggleInspector{});
    }
}

ui::Response window_button(ui::Ui& ui, char32_t glyph, ui::Color hover_fill, std::string_view tooltip)
{
    const ui::Response response = ui.allocate_exact_size(kWindowButtonSize, ui::Sense::Click);
    const ui::Painter painter = ui.painter();
    ui::Color glyph_colour = plain_icon_colour(ui.visuals());
    if (response.hovered) {
        painter.rect_filled(response.rect, 0, hover_fill);
        // The Close button is recognised by its fill colour alone, so another button given the
        // same red would also turn its glyph white.
        if (hover_fill == kCloseRed)
            glyph_colour = ui::Color::rgb(255, 255, 255);
    }
    painter.text(response.rect.center(), ui::Align2::center_center(), lum::utf8(glyph),
                 ui::FontId::named(kWindowIconSize, "icons"), glyph_colour);
    response.on_hover_text(tooltip);
    return response;
}

std::string media_summary(const MediaFacts& facts)
{
    std::vector<std::string> parts;
    parts.push_back(facts.codec);
    parts.push_back(fmt::format("{}\u00d7{}", facts.width, facts.height));
    // The scan letter depends on the rate: without a code, or with one that from_code does not
    // know, both are left out. Any field order other than the two interlaced texts, even an empty
    // one, gives "p".
    if (auto rate = facts.rate_code ? lum::FrameRate::from_code(*facts.rate_code) : std::nullopt) {
        const bool interlaced =
            facts.field_order == "top field first" || facts.field_order == "bottom field first";
        parts.push_back(fmt::format("{}{}", rate->label(), interlaced ? "i" : "p"));
    }
    if (facts.end_timecode)
        parts.push_back(*facts.end_timecode);
    return fmt::format("{}", fmt::join(parts, kSummarySeparator));
}

MediaFacts media_facts(const Session& session)
{
    const media::VideoInfo& video = session.video();
    MediaFacts facts;
    facts.codec = video.codec;
    // Clamped before the conversion, since a negative size would wrap to a huge unsigned number.
    facts.width = uint32_t(std::max(video.width, 0));
    facts.height = uint32_t(std::max(video.height, 0));
    if (video.rate_code <= 7)
        facts.rate_code = video.rate_code;
    facts.field_order = video.field_order;
    // A last frame of 99 asks for the timecode of frame 100.
    if (session.last_frame)
        facts.end_timecode = session.timecode_text(*session.last_frame + 1);
    return facts;
}

std::string file_name_text(const std::filesystem::path& path)
{
    const std::string raw = lum::platform::utf8_path(path.filename());
    std::string text;
    text.reserve(raw.size());
    size_t pos = 0;
    // The loop ends because next_code_point moves pos past what it has read.
    while (pos < raw.size())
        lum::append_utf8(text, lum::next_code_point(raw, pos));
    return text;
}

} // namespace orv::app::widgets
