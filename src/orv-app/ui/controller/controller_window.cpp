#include "orv-app/ui/controller/controller_window.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orv-app/actions.h"
#include "orv-ui/ui.h"

namespace orv::app::controller {

namespace {

constexpr uint8_t kShuttlePro = 0;
constexpr uint8_t kShuttleXpress = 2;
/// The ShuttleXpress's five buttons are numbers 5 to 9 of the report.
constexpr uint8_t kXpressFirstButton = 5;
constexpr ui::Color kHeldFill = ui::Color::from_premultiplied(27, 56, 89, 89);
constexpr float kCellMargin = 6;
constexpr float kCellWidth = 150;
constexpr float kComboWidth = 140;
constexpr float kCellLabelHeight = 16; ///< The small "Button n" caption's line, rounded up.

/// Moves a top-down layout on to the next whole point, where frames drawn
/// from it get crisp outlines.
void to_whole_point(ui::Ui& ui)
{
    const float y = ui.cursor().y;
    ui.add_space(std::ceil(y) - y);
}

void button_cell(ui::Ui& ui, uint8_t number, uint8_t model, bool held, ButtonMap& map, bool& changed)
{
    const ui::Visuals& v = ui.visuals();
    ui::FrameStyle frame;
    frame.fill = held ? kHeldFill : v.faint_bg_color;
    frame.stroke = v.widgets.noninteractive.bg_stroke;
    frame.rounding = v.widgets.noninteractive.corner_radius;
    frame.margin = ui::Margin::same(kCellMargin);
    ui.frame(frame, [&](ui::Ui& cell) {
        cell.vertical([&](ui::Ui& inner) {
            inner.set_width(kCellWidth);
            const unsigned shown = model == kShuttleXpress ? number - (kXpressFirstButton - 1) : number;
            // A row of whole points, so that the frame's 1-point outline lies on
            // whole pixels instead of smearing over two of them.
            inner.allocate_ui({kCellWidth, kCellLabelHeight}, ui::Layout::top_down(), [&](ui::Ui& label) {
                label.label(ui::RichText(fmt::format("Button {}", shown)).small().strong_color());
            });
            uint8_t& row = map[number - 1];
            const std::string_view current = ACTIONS[row < ACTIONS.size() ? row : 0].label;
            inner.combo_box(inner.make_id(fmt::format("controller-button-{}", number)), current, kComboWidth,
                            [&](ui::Ui& list) {
                                for (size_t r = 0; r < ACTIONS.size(); ++r) {
                                    if (list.selectable(r == row, ACTIONS[r].label).clicked && r != row) {
                                        row = static_cast<uint8_t>(r);
                                        changed = true;
                                    }
                                }
                            });
        });
    });
}

} // namespace

std::vector<std::vector<uint8_t>> button_rows(uint8_t model)
{
    if (model == kShuttlePro)
        return {{1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11, 12, 13}};
    if (model == kShuttleXpress)
        return {{5, 6, 7, 8, 9}};
    return {{1, 2, 3, 4}, {5, 6, 7, 8, 9}, {14, 15}, {10, 11, 12, 13}};
}

void controller_window(ui::Ui& ui, std::string_view status_text, uint8_t model, uint16_t buttons_down,
                       ButtonMap& map, bool& changed)
{
    ui.weak(status_text);
    ui.add_space(6);
    const bool fifteen = model != kShuttlePro && model != kShuttleXpress;
    const std::vector<std::vector<uint8_t>> rows = button_rows(model);
    // A row that is wider than the window goes on over further lines, so
    // that every button stays in reach at the window's default 340 points.
    // A cell on screen: its content and the frame's margin on both sides
    // (the outline is drawn inside the frame).
    const float cell = kCellWidth + 2 * kCellMargin + ui.item_spacing().x;
    const size_t per_line = std::max<size_t>(1, size_t((ui.available_width() + ui.item_spacing().x) / cell));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t first = 0; first < rows[r].size(); first += per_line) {
            to_whole_point(ui);
            ui.horizontal([&](ui::Ui& line) {
                for (size_t b = first; b < std::min(rows[r].size(), first + per_line); ++b) {
                    const uint8_t number = rows[r][b];
                    const bool held = (buttons_down & (1u << (number - 1))) != 0;
                    button_cell(line, number, model, held, map, changed);
                }
            });
        }
        if (fifteen && r == 1)
            ui.label_wrapped(ui::RichText("Shuttle ring and jog wheel; 14 and 15 sit either side of them")
                                 .small()
                                 .weak_color());
    }
    ui.add_space(6);
    ui.label_wrapped(ui::RichText("Ring: \u00bc \u00bd 1 2 4 8 16\u00d7 backward or forward, centre pauses. "
                                  "Jog: one frame per click (a field in field view).")
                         .small()
                         .weak_color());
    ui.label_wrapped(
        ui::RichText("If Contour's own Shuttle software is running, give Orvane no settings there, "
                     "or actions happen twice.")
            .small()
            .weak_color());
    ui.add_space(4);
    if (ui.button("Reset to defaults").clicked) {
        map = parse_button_map({});
        changed = true;
    }
}

} // namespace orv::app::controller
