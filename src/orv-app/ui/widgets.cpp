/*
 * Builds the icon button and tooltip texts that other widgets share. icon_toggle combines the
 * other two icon helpers, so a plain toggle and a glyph painted directly with plain_icon_colour
 * match under the same visuals.
 */
#include "orv-app/ui/widgets.h"

#include "orv-app/actions.h"

namespace orv::app::widgets {

ui::RichText icon_text(char32_t glyph, float size)
{
    return ui::RichText::icon(glyph, size, "icons");
}

ui::Color plain_icon_colour(const ui::Visuals& visuals)
{
    return visuals.override_text_color.value_or(visuals.widgets.noninteractive.fg_stroke.color);
}

ui::Response icon_toggle(ui::Ui& ui, char32_t glyph, float size, bool accented, std::string_view tooltip)
{
    ui::Button button;
    button.label = {icon_text(glyph, size)};
    button.text_color = accented ? kAccent : plain_icon_colour(ui.visuals());
    button.min_size = kIconToggleMinSize;
    ui::Response response = ui.button(button);
    if (!tooltip.empty())
        response.on_hover_text(tooltip);
    return response;
}

std::string with_key(std::string_view label, const Action& action)
{
    std::string text(label);
    // The key is looked up on every call, so callers pass only the action, never a key text.
    if (auto key = actions::shortcut_text(action)) {
        text += "  (";
        text += *key;
        text += ')';
    }
    return text;
}

} // namespace orv::app::widgets
