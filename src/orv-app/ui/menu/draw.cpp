// Drawing the menus: each entry of a `Menu` through the toolkit's menu
// widgets, and the entry points that the popups call.

#include "orv-app/app.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/ui.h"

namespace orv::app::menu {

namespace {

// Turns menu descriptions into toolkit widgets and turns clicks into queued actions. The entry
// points for whole menus build a fresh `Menu` from the current state and pass it to `show`, which
// visits the entries one by one with `DrawEntry`. Submenus and scroll lists lead back into the
// same code, so nesting has no fixed depth, and the same `ActionQueue` is handed down to every
// level. The row functions append to that queue and return the rectangle they drew, which is
// recorded only when the caller passed a `drawn` list.
constexpr float kIconSize = 14;

/// The text after an icon or check mark: two spaces, so that every label
/// of a menu starts at the same place.
std::string after_icon(std::string_view label)
{
    std::string text = "  ";
    text += label;
    return text;
}

// Declared ahead because the two need each other: `DrawEntry` calls this for the entries of a
// scroll list, and the body below needs `DrawEntry` complete.
void draw_entries(ui::Ui& ui, ActionQueue& actions, const std::vector<Entry>& entries,
                  std::vector<DrawnRow>* drawn);

/// Room above and below a heading's text, points.
constexpr float kHeadingAbove = 4;
constexpr float kHeadingBelow = 2;

/// A dimmed heading, its text starting where the rows' icons do.
void heading_line(ui::Ui& ui, std::string_view text)
{
    ui::FrameStyle frame;
    // Read from the style on each call, so a changed button padding moves the headings too.
    frame.margin = {ui.style().spacing.button_padding.x, 0, kHeadingAbove, kHeadingBelow};
    ui.frame(frame, [&](ui::Ui& inner) { inner.section_heading(text); });
}

/// A line of text, starting where the headings do.
void text_line(ui::Ui& ui, const Label& line)
{
    ui::FrameStyle frame;
    frame.margin = {ui.style().spacing.button_padding.x, 0, kHeadingAbove, kHeadingBelow};
    ui::RichText text(line.text);
    text.color = line.color;
    ui.frame(frame, [&](ui::Ui& inner) { inner.label(text); });
}

/// A variant of the Quality menu: the check mark of the variant being
/// played, its label, and the caption badge at the right end.
ui::Rect variant_row(ui::Ui& ui, ActionQueue& actions, const VariantRow& row)
{
    // `row.problem` is dereferenced below only when this is false, which is exactly when it holds
    // a text.
    const bool playable = !row.problem;
    const std::string label = after_icon(row.label);
    const bool accent = row.badge.look == CaptionBadge::Look::Accent;
    const ui::Response response = ui.menu_row(ui::MenuRow{
        .icon = std::nullopt,
        .icon_size = kIconSize,
        .label = label,
        .shortcut = row.badge.text,
        .shortcut_color = accent ? std::optional(widgets::kAccent) : std::nullopt,
        .checked = row.playing,
        .enabled = playable,
    });
    response.on_hover_text(playable ? row.badge.hover : "Can't be played: " + *row.problem);
    // Tests `playable` again, so an unplayable variant queues nothing even if its disabled row
    // should report a click.
    if (response.clicked && playable)
        actions.push_back(row.action);
    return response.rect;
}

ui::Rect submenu_entry(ui::Ui& ui, ActionQueue& actions, const Submenu& entry, std::vector<DrawnRow>* drawn)
{
    // The enabled region wraps the submenu row, so one flag governs both its look and whether it
    // opens. `entry.content()` is called inside the innermost lambda, which keeps the cost of
    // building a submenu out of frames where it is closed.
    return ui.add_enabled_ui(entry.enabled, [&](ui::Ui& area) {
        area.submenu(entry.icon, after_icon(entry.label), [&](ui::Ui& content) {
            // Calling an empty `std::function` would throw; a submenu without content draws
            // nothing inside instead.
            if (entry.content)
                show(content, actions, entry.content(), drawn);
        });
    });
}

ui::Rect command_row(ui::Ui& ui, ActionQueue& actions, const ActionRow& row)
{
    const std::string label = after_icon(row.label);
    const ui::Response response = ui.menu_row(ui::MenuRow{.icon = row.icon,
                                                          .icon_size = kIconSize,
                                                          .label = label,
                                                          .shortcut = row.key,
                                                          .enabled = row.enabled});
    if (response.clicked && row.enabled)
        actions.push_back(row.action);
    return response.rect;
}

ui::Rect check_row(ui::Ui& ui, ActionQueue& actions, const CheckRow& row)
{
    const std::string label = after_icon(row.label);
    const ui::Response response =
        ui.menu_row(ui::MenuRow{.icon_size = kIconSize, .label = label, .checked = row.checked});
    // Nothing is toggled here. The mark shows the state the description was built from, and it
    // changes only when a later description says so.
    if (response.clicked)
        actions.push_back(row.action);
    return response.rect;
}

// Visitor with one overload per kind of entry. `std::visit` needs them all, so a new alternative
// of `Entry` must get its overload here before this compiles. It holds references to the region
// and queue of its level and lives for a single visit.
struct DrawEntry {
    ui::Ui& ui;
    ActionQueue& actions;
    std::vector<DrawnRow>* drawn;

    // Keeps the label as described, without the two leading spaces. Headings, separators, text
    // lines and the scroll list itself are not recorded.
    void record(const std::string& label, const ui::Rect& rect) const
    {
        if (drawn)
            drawn->push_back({label, rect});
    }

    // The row is drawn while the arguments are evaluated, so it appears whether or not `drawn` is
    // null.
    void operator()(const ActionRow& row) const { record(row.label, command_row(ui, actions, row)); }
    void operator()(const CheckRow& row) const { record(row.label, check_row(ui, actions, row)); }
    void operator()(const Heading& heading) const { heading_line(ui, heading.text); }
    void operator()(const Separator&) const { ui.separator(); }
    void operator()(const Label& line) const { text_line(ui, line); }
    void operator()(const VariantRow& row) const { record(row.label, variant_row(ui, actions, row)); }
    void operator()(const Submenu& entry) const
    {
        // The submenu is drawn before `record` runs, so the rows of an open submenu stand in
        // `drawn` ahead of the submenu's own row.
        record(entry.label, submenu_entry(ui, actions, entry, drawn));
    }
    void operator()(const ScrollList& list) const
    {
        ui::ScrollArea area;
        area.id = list.id;
        area.max_height = list.max_height;
        ui.scroll_area(area, [&](ui::Ui& inner) { draw_entries(inner, actions, list.entries, drawn); });
    }
};

void draw_entries(ui::Ui& ui, ActionQueue& actions, const std::vector<Entry>& entries,
                  std::vector<DrawnRow>* drawn)
{
    for (const Entry& entry : entries)
        std::visit(DrawEntry{ui, actions, drawn}, entry);
}

// Turns a missing session into null for the `*_state` functions. The pointer refers into `app` and
// holds only while that session stays in place.
const Session* open_session(const App& app)
{
    return app.session ? &*app.session : nullptr;
}

} // namespace

void show(ui::Ui& ui, ActionQueue& actions, const Menu& menu, std::vector<DrawnRow>* drawn)
{
    // Zero means no minimum of its own, as in the Playback and Theme menus.
    if (menu.min_width > 0)
        ui.set_min_width(menu.min_width);
    draw_entries(ui, actions, menu.entries, drawn);
}

void action_item(ui::Ui& ui, ActionQueue& actions, char32_t icon, std::string_view label,
                 const Action& action, bool enabled)
{
    // Goes through `command`, so the row gets its key text just as the rows of a described menu
    // do.
    command_row(ui, actions, command(icon, std::string(label), action, enabled));
}

void check_item(ui::Ui& ui, ActionQueue& actions, bool checked, std::string_view label, const Action& action)
{
    check_row(ui, actions, CheckRow{checked, std::string(label), action});
}

void section_heading(ui::Ui& ui, std::string_view text, std::optional<std::string_view> key_text)
{
    std::string line(text);
    // Key "F" after "Field view" gives "Field view  (F)", the same form that `heading_with_key`
    // builds for described menus.
    if (key_text)
        line += "  (" + std::string(*key_text) + ")";
    heading_line(ui, line);
}

void menu_bar(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    show(ui, actions, main_menu(main_menu_state(app), main_menu_contents(app)));
}

void main_submenus(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    // Each `Submenu` holds its own copy of its content function, so the loop does not depend on
    // the temporary contents record.
    for (const Submenu& entry : feature_submenus(app.session.has_value(), main_menu_contents(app)))
        submenu_entry(ui, actions, entry, nullptr);
}

void playback_items(ui::Ui& ui, const Session* session, ActionQueue& actions)
{
    // Without a session the test stops at the null pointer and the menu offers "Play".
    show(ui, actions, playback_menu(session && session->playing()));
}

void captions_items(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    show(ui, actions, captions_menu(captions_state(open_session(app))));
}

void caption_channel_items(ui::Ui& ui, const Session& session, ActionQueue& actions)
{
    // Draws the bare rows: no scroll area, no minimum width and none of the caption commands that
    // `captions_menu` adds.
    draw_entries(ui, actions, caption_choice_rows(captions_state(&session)), nullptr);
}

void picture_items(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    show(ui, actions, picture_menu(picture_state(app)));
}

void audio_items(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    show(ui, actions, audio_menu(audio_state(open_session(app))));
}

void quality_items(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    show(ui, actions, quality_menu(quality_state(open_session(app))));
}

void panels_submenu(ui::Ui& ui, bool media_open, ActionQueue& actions)
{
    submenu_entry(ui, actions, panels_entry(media_open), nullptr);
}

void inspector_tab_items(ui::Ui& ui, ActionQueue& actions)
{
    show(ui, actions, inspector_tab_menu());
}

void theme_items(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    show(ui, actions, theme_menu(app.theme));
}

void controller_items(ui::Ui& ui, const App& app, ActionQueue& actions)
{
    show(ui, actions, controller_menu(controller_state(app)));
}

} // namespace orv::app::menu
