#include "orv-app/ui/shortcuts_window.h"

#include <algorithm>

#include "orv-app/actions.h"
#include "orv-app/ui/embed/embed_window.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/context.h"
#include "orv-ui/ui.h"

namespace orv::app::shortcuts {

namespace {

constexpr ui::Color kAccent = ui::Color::rgb(76, 161, 255);
constexpr char32_t kKeyboardGlyph = 0xE2D8;
constexpr float kWindowMargin = 48;
constexpr float kScrollReserve = 140;
/// The key cell's height: one chip and its frame.
constexpr float kKeyRowHeight = 20;
/// Between the chips and the signs that join them, so that the longest
/// keys ("Shift+J / Shift+L") fit the 170-point cell.
constexpr float kChipSpacing = 4;
constexpr float kChipTextSize = 11.5f;
/// A chip's inner margins (5 left and right) and its outline.
constexpr float kChipFrameWidth = 2 * 5 + 2;
constexpr ui::Color kChipTextDark = ui::Color::rgb(225, 225, 225);
constexpr ui::Color kChipTextLight = ui::Color::rgb(40, 40, 40);

/// Splits `text` at every `separator`.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    for (size_t pos = 0;;) {
        const size_t next = text.find(separator, pos);
        parts.push_back(
            text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        if (next == std::string_view::npos)
            return parts;
        pos = next + separator.size();
    }
}

/// The arrows come out a fraction of the chip's size in the monospace face,
/// so the chips of the arrow keys are set in the proportional one.
ui::FontId chip_font(std::string_view key)
{
    const bool arrow = key == "\u2190" || key == "\u2192";
    return arrow ? ui::FontId::proportional(kChipTextSize) : ui::FontId::monospace(kChipTextSize);
}

/// What `key_chips` takes on one row: the chips with their frames and the
/// signs between them, a point of slack for each.
float chips_width(ui::Ui& ui, std::string_view keys)
{
    ui::Context& ctx = ui.ctx();
    const ui::FontId sign = ui::FontId::proportional(kChipTextSize);
    float width = 0;
    size_t items = 0;
    for (const auto& alternative : key_alternatives(keys)) {
        if (items > 0) {
            width += ctx.text_width("/", sign) + 1;
            ++items;
        }
        for (size_t k = 0; k < alternative.size(); ++k) {
            if (k > 0) {
                width += ctx.text_width("+", sign) + 1;
                ++items;
            }
            width += ctx.text_width(alternative[k], chip_font(alternative[k])) + kChipFrameWidth + 1;
            ++items;
        }
    }
    return width + float(items > 0 ? items - 1 : 0) * kChipSpacing;
}

/// The key cell of every row: keys wider than a narrow window's cell widen
/// it rather than run under the description, and they widen it for every
/// row alike, so that the descriptions stay in one line down the column.
float common_key_width(ui::Ui& ui, float column_width)
{
    float width = key_cell_width(column_width);
    for (const ShortcutHelpRow& row : SHORTCUT_HELP)
        width = std::max(width, chips_width(ui, row.keys));
    return width;
}

void help_row(ui::Ui& ui, const ShortcutHelpRow& row, float cell_width)
{
    ui.with_layout(ui::Layout::left_to_right(ui::Align::Min), [&](ui::Ui& line) {
        line.allocate_ui({cell_width, kKeyRowHeight}, ui::Layout::left_to_right(ui::Align::Center),
                         [&](ui::Ui& cell) {
                             cell.set_item_spacing({kChipSpacing, cell.item_spacing().y});
                             key_chips(cell, row.keys);
                         });
        line.label_wrapped(row.description);
    });
    ui.add_space(3);
}

void group(ui::Ui& ui, const actions::HelpSection& section, float cell_width)
{
    ui.label(ui::RichText(section.title).with_font(ui::FontId::named(13, "semibold")).with_color(kAccent));
    ui.add_space(2);
    for (size_t i = 0; i < section.row_count; ++i)
        help_row(ui, SHORTCUT_HELP[section.first_row + i], cell_width);
    ui.add_space(10);
}

} // namespace

float window_width_for(float window_width)
{
    return std::max(std::min(window_width - kWindowMargin, kShortcutsMaxWidth), 0.0f);
}

float key_cell_width(float column_width)
{
    return std::min(column_width / 2, kKeyCellMaxWidth);
}

void key_chip(ui::Ui& ui, std::string_view key)
{
    const ui::Visuals& v = ui.visuals();
    ui::FrameStyle frame;
    frame.fill = v.widgets.inactive.bg_fill;
    frame.stroke = {1, v.widgets.inactive.bg_stroke.color};
    frame.margin = ui::Margin::symmetric(5, 1);
    frame.rounding = 4;
    ui.frame(frame, [&](ui::Ui& inner) {
        inner.label(
            ui::RichText(key).with_font(chip_font(key)).with_color(v.dark ? kChipTextDark : kChipTextLight));
    });
}

std::vector<std::vector<std::string_view>> key_alternatives(std::string_view keys)
{
    std::vector<std::vector<std::string_view>> alternatives;
    for (std::string_view alternative : split_at(keys, " / "))
        alternatives.push_back(split_at(alternative, "+"));
    return alternatives;
}

void key_chips(ui::Ui& ui, std::string_view keys)
{
    const std::vector<std::vector<std::string_view>> alternatives = key_alternatives(keys);
    for (size_t a = 0; a < alternatives.size(); ++a) {
        if (a > 0)
            ui.weak("/");
        for (size_t k = 0; k < alternatives[a].size(); ++k) {
            if (k > 0)
                ui.label(ui::RichText("+").small().weak_color());
            key_chip(ui, alternatives[a][k]);
        }
    }
}

void help_grid(ui::Ui& ui)
{
    const std::vector<actions::HelpSection> sections = actions::help_sections();
    const size_t left = actions::left_column_sections(sections.size());
    const float gap = ui.item_spacing().x;
    const float column = std::max((ui.available_width() - gap) / 2, 0.0f);
    const float cell_width = common_key_width(ui, column);
    ui.with_layout(ui::Layout::left_to_right(ui::Align::Min), [&](ui::Ui& row) {
        auto column_of = [&](size_t first, size_t end) {
            row.with_layout(ui::Layout::top_down(), [&](ui::Ui& col) {
                col.set_width(column);
                for (size_t i = first; i < end; ++i)
                    group(col, sections[i], cell_width);
            });
        };
        column_of(0, left);
        column_of(left, sections.size());
    });
}

void show_window(ui::Context& ctx, ui::Ui& ui, bool& open)
{
    const ui::Rect window = ctx.viewport().inner_rect;
    ui.set_width(window_width_for(window.width()));
    ui.horizontal([&](ui::Ui& title) {
        title.icon(kKeyboardGlyph, 18, kAccent);
        title.label(ui::RichText("Keyboard shortcuts").with_font(ui::FontId::named(16, "semibold")));
        title.with_layout(ui::Layout::right_to_left(), [&](ui::Ui& right) {
            bool close = false;
            widgets::close_button(right, close);
            if (close)
                open = false;
        });
    });
    ui.add_space(8);
    ui::ScrollArea area;
    area.id = "shortcuts-scroll";
    area.max_height = std::max(window.height() - kScrollReserve, 0.0f);
    // The columns take the dialog's width, not what they took last frame
    // (which a shrinking area would keep after the window grows).
    area.auto_shrink_width = false;
    ui.scroll_area(area, [&](ui::Ui& inner) { help_grid(inner); });
}

} // namespace orv::app::shortcuts
