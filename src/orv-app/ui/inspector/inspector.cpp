/*
 * Draws the inspector panel: a strip of equally wide tab cells, the content of the selected tab
 * below it, and the MediaInfo tab itself. `show` first brings the tab index into range, then lets
 * `tab_row` change it, and only then switches on it, so a click shows the new tab in the same
 * frame. The only request handed back comes from the Captions page. The MediaInfo tab draws from a
 * single snapshot of its job and asks for further frames while that job runs. Widget positions are
 * recorded by name along the way, but only if a `DrawnRects` is present in the toolkit's memory.
 */
#include "orv-app/ui/inspector/inspector.h"

#include <chrono>

#include "fmt/format.h"
#include "lum-base/text.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/audio_tab/audio_tab.h"
#include "orv-app/ui/inspector/helpers.h"
#include "orv-app/ui/inspector/tabs.h"
#include "orv-app/ui/loudness/loudness_tab.h"
#include "orv-ui/ui.h"

namespace orv::app::inspector {
namespace {

constexpr float kStripMargin = 3;
constexpr float kStripRounding = 8;
constexpr float kCellHeight = 42;
constexpr float kCellRounding = 6;
constexpr float kTabIconSize = 15;
constexpr float kTabIconCentre = 13; ///< Below the cell's top.
constexpr float kTabLabelSize = 11;
// In a cell 42 points high the label centre lies 42 - 11 = 31 below the top, 18 points under the
// icon's centre at 13. Changing the cell height moves the label, not the icon.
constexpr float kTabLabelCentre = 11; ///< Above the cell's bottom.
constexpr float kBelowStrip = 8;
constexpr auto kJobRepaint = std::chrono::milliseconds(100);

ui::Color idle_tab_colour(const ui::Visuals& visuals)
{
    return visuals.override_text_color ? *visuals.override_text_color : visuals.weak_text_color;
}

void tab_cell(ui::Ui& ui, size_t index, float width, uint8_t& tab)
{
    const TabInfo& info = kTabs[index];
    const ui::Response cell = ui.allocate_exact_size({width, kCellHeight}, ui::Sense::Click);
    note_rect(ui, fmt::format("tab:{}", info.label), cell.rect);
    // Taken before `selected` is computed, so the clicked cell is already painted as selected in
    // this pass.
    if (cell.clicked)
        tab = uint8_t(index);
    const bool selected = tab == index;
    const ui::Visuals& visuals = ui.visuals();
    const ui::Painter painter = ui.painter();
    if (selected)
        painter.rect_filled(cell.rect, kCellRounding, visuals.selection.bg_fill);
    else if (cell.hovered)
        painter.rect_filled(cell.rect, kCellRounding, visuals.widgets.hovered.weak_bg_fill);
    const ui::Color colour = selected ? kAccent : idle_tab_colour(visuals);
    const float centre_x = (cell.rect.min.x + cell.rect.max.x) / 2;
    painter.text({centre_x, cell.rect.min.y + kTabIconCentre}, ui::Align2::center_center(),
                 lum::utf8(info.glyph), ui::FontId::named(kTabIconSize, "icons"), colour);
    painter.text({centre_x, cell.rect.max.y - kTabLabelCentre}, ui::Align2::center_center(), info.label,
                 ui::FontId::proportional(kTabLabelSize), colour);
    cell.on_hover_text(fmt::format("{}  ({})", info.label, info.shortcut));
}

} // namespace

void note_rect(ui::Ui& ui, std::string_view name, const ui::Rect& rect)
{
    // Nothing is stored unless someone placed a `DrawnRects` in memory beforehand. A name noted
    // twice keeps the later rectangle.
    if (auto* drawn = ui.ctx().memory().get<DrawnRects>(kRectsId))
        drawn->rects.insert_or_assign(std::string(name), rect);
}

void tab_row(ui::Ui& ui, uint8_t& tab)
{
    ui::FrameStyle strip;
    strip.fill = ui.visuals().extreme_bg_color;
    strip.margin = ui::Margin::same(kStripMargin);
    strip.rounding = kStripRounding;
    ui.frame(strip, [&](ui::Ui& inside) {
        inside.horizontal([&](ui::Ui& row) {
            // Any spacing would be added on top of the divided width and push the last cell out of
            // the strip. The width is read once before the loop because each cell takes away from
            // what is available: five tabs in 400 points get 80 each.
            row.set_item_spacing({0, 0});
            const float width = row.available_width() / float(kTabCount);
            for (size_t index = 0; index < kTabCount; ++index)
                tab_cell(row, index, width, tab);
        });
    });
}

std::optional<Action> show(ui::Ui& ui, Session& session, uint8_t& tab, uint64_t& selected_track,
                           std::optional<std::string>& offset_text, loudness_ui::ReportDesk* reports)
{
    // An index out of range would match no cell and no case below, leaving the panel empty, so it
    // falls back to the first tab.
    if (tab >= kTabCount)
        tab = 0;
    tab_row(ui, tab);
    ui.add_space(kBelowStrip);

    // The tabs' scroll areas keep the panel's width: shrunk to content that
    // wraps at their width, they would never widen again.
    std::optional<Action> request;
    switch (InspectorTab(tab)) {
    case InspectorTab::Overview:
        ui.scroll_area({.id = "inspector-overview", .auto_shrink_width = false},
                       [&](ui::Ui& area) { overview_tab(area, session); });
        break;
    case InspectorTab::Captions: request = captions_page(ui, session, selected_track, offset_text); break;
    case InspectorTab::Audio:
        // Its two sections are taller than the panel of a small window.
        ui.scroll_area({.id = "inspector-audio", .auto_shrink_width = false},
                       [&](ui::Ui& area) { audio_tab::show(area, session); });
        break;
    case InspectorTab::Loudness:
        if (session.audio_choices.empty())
            ui.weak("No audio in this file");
        else if (reports)
            loudness_ui::show(ui, session, *reports);
        else
            loudness_ui::show(ui, session);
        break;
    case InspectorTab::MediaInfo: mediainfo_tab(ui, session); break;
    }
    return request;
}

void mediainfo_tab(ui::Ui& ui, Session& session)
{
    // Held as a local for the whole function because `done` and `failed` point into it. A restart
    // triggered by the checkbox below therefore does not disturb what is still drawn in this
    // frame.
    const session::MediaInfoState state = session.mediainfo->snapshot();
    const auto* done = std::get_if<session::MediaInfoDone>(&state);

    ui.horizontal([&](ui::Ui& row) {
        // The checkbox edits this copy; the session learns of the new value through
        // `restart_mediainfo`, called only in the frame in which it changed.
        bool complete = session.mediainfo_complete;
        const ui::Response box = row.checkbox(complete, "Complete");
        note_rect(row, "Complete", box.rect);
        if (box.on_hover_text("Every field MediaInfo knows").changed)
            session.restart_mediainfo(complete);
        if (done) {
            const ui::Response copy = row.button(ui::RichText("Copy report"));
            note_rect(row, "Copy report", copy.rect);
            if (copy.clicked)
                row.ctx().copy_text(done->report.text);
        }
    });

    if (std::holds_alternative<session::MediaInfoRunning>(state)) {
        ui.horizontal([&](ui::Ui& row) {
            row.spinner(14);
            row.label("Running MediaInfo\u2026");
        });
        // Brings a new frame within 100 ms even without input, so the finished report replaces the
        // spinner by itself.
        ui.ctx().request_repaint_after(kJobRepaint);
    } else if (const auto* failed = std::get_if<session::MediaInfoFailed>(&state)) {
        ui.label_wrapped(ui::RichText(failed->message).with_color(caption_ui::kErrorColour));
    } else if (done) {
        ui.label(ui::RichText(done->report.version).small().weak_color());
        // Only the sections scroll; the checkbox row and the version line stay in place above
        // them.
        ui.scroll_area({.id = "inspector-mediainfo", .auto_shrink_width = false},
                       [&](ui::Ui& area) { mediainfo_sections(area, done->report.sections); });
    }
}

namespace {

constexpr float kSectionMargin = 6;
constexpr float kSectionRounding = 8;
constexpr float kSectionGap = 4;
constexpr float kSectionTitleSize = 13;

bool opens_by_default(std::string_view title)
{
    // Compared as whole titles: a numbered one such as "Video #2" does not match and starts
    // closed.
    return title == "Video" || title == "General";
}

void mediainfo_field_rows(ui::Ui& grid, const info::ReportSection& section)
{
    for (const auto& [name, value] : section.fields) {
        grid.label(ui::RichText(name).weak_color());
        grid.label_wrapped(ui::RichText(value).monospace()); // a full path is wider than the panel
        grid.end_row();
    }
}

void mediainfo_fields_grid(ui::Ui& ui, const info::ReportSection& section, size_t index)
{
    ui::Grid grid;
    // The index keeps the grids of different sections apart, even when two sections have the same
    // title.
    grid.id = ui.make_id("mediainfo-fields").with(uint64_t(index));
    grid.columns = 2;
    grid.spacing = {12, 3};
    note_rect(ui, fmt::format("mediainfo-fields:{}", index),
              ui.grid(grid, [&](ui::Ui& g) { mediainfo_field_rows(g, section); }));
}

void mediainfo_section(ui::Ui& ui, const info::ReportSection& section, size_t index)
{
    const ui::RichText title =
        ui::RichText(section.title).with_font(ui::FontId::named(kSectionTitleSize, "semibold"));
    // The open flag belongs to the section's position, not its title, so equal titles open and
    // close independently. The default counts only until the user first toggles that position.
    collapsing(ui, uint64_t(index), title, opens_by_default(section.title),
               [&](ui::Ui& body) { mediainfo_fields_grid(body, section, index); });
}

} // namespace

void mediainfo_sections(ui::Ui& ui, std::span<const info::ReportSection> sections)
{
    // The sections below are identified by bare numbers; this scope keeps them from meeting equal
    // numbers used elsewhere in the panel.
    ui.push_id("mediainfo-sections", [&](ui::Ui& column) {
        for (size_t index = 0; index < sections.size(); ++index) {
            ui::FrameStyle frame;
            frame.fill = column.visuals().window_fill;
            frame.stroke = column.visuals().window_stroke;
            frame.margin = ui::Margin::same(kSectionMargin);
            frame.rounding = kSectionRounding;
            const ui::Response drawn = column.frame(frame, [&](ui::Ui& inside) {
                // Stretches the frame to the panel's width, so a closed section is as wide as an
                // open one.
                inside.set_min_width(inside.available_width());
                mediainfo_section(inside, sections[index], index);
            });
            note_rect(column, fmt::format("mediainfo-section:{}", index), drawn.rect);
            column.add_space(kSectionGap);
        }
    });
}

} // namespace orv::app::inspector
