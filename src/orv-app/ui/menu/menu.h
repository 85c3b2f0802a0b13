#pragma once
/// The menus of the main window: the main menu with its cascading submenus
/// (Playback, Captions, Quality, Picture, Audio, Panels, Theme), and the
/// same contents in the popups of the control bar.
///
/// A menu is made in two steps. First a plain description, a `Menu` of
/// `Entry` values, is built from the state of `App` and its open `Session`
/// (`captions_menu`, `picture_menu`, ...: pure functions over small state
/// records, so that what a menu lists is known without a window); then
/// `show` draws it with the toolkit. The `*_items` functions do both for
/// the callers that open a popup.
///
/// Menus keep nothing between frames: they are rebuilt every frame while
/// open. A chosen row appends its one `Action` to the frame's queue and
/// closes the whole menu, at any depth; the dispatcher applies the queue
/// after the panels are drawn, so labels and check marks follow on the
/// next frame. Nothing here applies a command itself.
///
/// A row whose only effect is to show a panel that the window does not draw
/// is left out (panels.h): each state record says which panels there are,
/// and the `*_state` functions fill it with `kWindowPanels`.
///
/// The text after an icon or a check mark begins with two spaces, so that
/// all labels of a menu start at the same place; the key text of a row
/// sits at its right end in the weak colour. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv-app/action.h"
#include "orv-app/session/caption_choice.h"
#include "orv-app/ui/menu/panels.h"
#include "orv-captions/hls/scan.h"
#include "orv-media/display.h"
#include "orv-ui/geometry.h"

namespace orv::ui {
class Ui;
}

namespace orv::app {

class App;
class Session;

namespace menu {

using ActionQueue = std::vector<Action>;

// ---------------------------------------------------------------------------
// The description of a menu

/// A command row: icon, label and, at the right end, the command's key.
struct ActionRow {
    char32_t icon = 0;
    std::string label; ///< Without the two leading spaces.
    Action action;
    std::optional<std::string_view> key;
    bool enabled = true;
};

/// A row with a check mark in the accent colour while `checked`; the mark's
/// place is kept when it is not, so that the labels line up.
struct CheckRow {
    bool checked = false;
    std::string label; ///< Without the two leading spaces.
    Action action;
};

/// A line of dimmed text: a section heading, or a note such as "Programme".
struct Heading {
    std::string text;
};

struct Separator {};

/// A line of text that is not a row: in `color` when given, else in the
/// text colour.
struct Label {
    std::string text;
    std::optional<ui::Color> color;
};

/// How a variant of an HLS playlist fares in the caption scan, worded alike
/// in the Quality menu and the inspector.
struct CaptionBadge {
    enum class Look : uint8_t {
        Accent, ///< Strong text in the accent colour.
        Weak,   ///< The dimmed text colour.
    };
    std::string text; ///< "CC", "no CC", "error" or "…".
    Look look = Look::Weak;
    std::string hover; ///< Shown while the row is hovered.
    friend bool operator==(const CaptionBadge&, const CaptionBadge&) = default;
};

/// One variant of an HLS playlist: the check mark of the one being played,
/// its label and, at the right end, its caption badge. A variant that
/// cannot be played is listed disabled, with the reason as hover text.
struct VariantRow {
    bool playing = false;
    std::string label;
    CaptionBadge badge;
    std::optional<std::string> problem;
    Action action;
};

struct Entry;
struct Menu;

/// A row that opens `content` beside the menu while hovered. Disabled, it
/// is drawn faded and does not open. The content is made only when the
/// submenu is open.
struct Submenu {
    char32_t icon = 0;
    std::string label; ///< Without the two leading spaces.
    bool enabled = true;
    std::function<Menu()> content;
};

/// Entries in a vertical scroll area of at most `max_height` points.
struct ScrollList {
    std::string id;
    float max_height = 0;
    std::vector<Entry> entries;
};

struct Entry : std::variant<ActionRow, CheckRow, Heading, Separator, VariantRow, Submenu, ScrollList, Label> {
    using variant::variant;
};

struct Menu {
    float min_width = 0; ///< Points; the menu is at least this wide.
    std::vector<Entry> entries;
};

/// An action row whose key text is the command's own (`actions::shortcut_text`).
ActionRow command(char32_t icon, std::string label, Action action, bool enabled = true);

// ---------------------------------------------------------------------------
// What the menus list, from plain state

/// The Playback rows: Play or Pause, steps, skips, slow motion, first and
/// last frame, go to timecode. `playing` is false without a session.
Menu playback_menu(bool playing);

/// One caption choice of the session as the Captions menu shows it.
struct CaptionOption {
    std::optional<CaptionChoice> choice; ///< None: captions off.
    std::string label;                   ///< `Session::caption_label`.
    bool has_captions = false;           ///< Never set for Off.
};

struct CaptionsState {
    bool media_open = false;
    std::vector<CaptionOption> options; ///< In the session's order.
    std::optional<CaptionChoice> current;
    Panels panels; ///< The panels the window draws.
};

/// The choices, with what the session says of each; empty without one.
CaptionsState captions_state(const Session* session);
/// One check row per choice: the label, "  •" when the choice holds
/// captions (never for Off), checked when it is the current choice.
std::vector<Entry> caption_choice_rows(const CaptionsState& state);
/// The caption choices in a scroll area (a "  •" after the label of each
/// that holds captions, a check on the current one), then the caption
/// commands. Empty but for its width without media.
Menu captions_menu(const CaptionsState& state);

struct PictureState {
    bool media_open = false;
    uint8_t deinterlace = 1; ///< As shown: 0 off, 1 auto, 2 on.
    uint8_t field_view = 0;  ///< 0 frame, 1 fields, 2 top, 3 bottom.
    uint8_t safe_area = 0;   ///< 0 off, 1 SMPTE ST 2046-1, 2 legacy.
    bool center_cut = false;
    bool program_outline = false;
};

/// The deinterlace mode the Picture menu shows: the one remembered while
/// field view is on, else the decoder's (any mode but off and on as auto).
uint8_t shown_deinterlace(std::optional<media::DeinterlaceMode> remembered, media::DeinterlaceMode decoder);
PictureState picture_state(const App& app);
/// Deinterlace, field view and overlay guides as check rows.
Menu picture_menu(const PictureState& state);

struct AudioState {
    bool media_open = false;
    bool has_player = false;
    bool muted = false;
    bool scrub_audio = false;
    std::vector<std::string> programmes; ///< The audio choices' labels.
    size_t selected = 0;
    Panels panels;
};

AudioState audio_state(const Session* session);
/// Mute, scrub audio, the programme to monitor, and the ways to the
/// meters, the timeline, the dropouts and the loudness tab.
Menu audio_menu(const AudioState& state);

/// One variant of the playlist as the Quality menu lists it.
struct VariantOption {
    std::string label;                              ///< `hls::variant_label`.
    std::optional<std::string> problem;             ///< Why it cannot be played.
    std::optional<captions::hls::VariantScan> scan; ///< None: not reached yet.
};

struct QualityState {
    bool hls = false; ///< Media is open from an HLS master playlist.
    std::vector<VariantOption> variants;
    size_t played = 0;
    Panels panels;
};

QualityState quality_state(const Session* session);
/// The badge of a variant's scan state; no state counts as not scanned yet.
CaptionBadge variant_caption_status(const std::optional<captions::hls::VariantScan>& scan);
/// The variants with their badges, then the way to the inspector's list.
Menu quality_menu(const QualityState& state);

/// "Follow system", "Dark", "Light"; `theme` as `action::SetTheme` holds it.
Menu theme_menu(uint8_t theme);

/// What the Shuttle controller submenu shows: the controller status text
/// and whether the reader runs.
struct ControllerMenuState {
    std::string status;
    bool running = false;
};
ControllerMenuState controller_state(const App& app);
/// The status as a dimmed line, the on/off check row and "Button mapping…".
Menu controller_menu(const ControllerMenuState& state);
/// The five inspector tabs with their Alt keys; no current-tab mark.
Menu inspector_tab_menu();
/// The "  Panels" entry of the main menu, disabled without media.
Submenu panels_entry(bool media_open);

struct MainMenuState {
    bool media_open = false;
    bool inspector_shown = false;
    bool timeline_shown = false;
    bool fullscreen = false;
    Panels panels;
};

/// The contents of the main menu's submenus, made when one opens.
struct MainMenuContents {
    std::function<Menu()> playback;
    std::function<Menu()> captions;
    std::function<Menu()> quality;
    std::function<Menu()> picture;
    std::function<Menu()> audio;
    std::function<Menu()> theme;
    std::function<Menu()> controller;
    std::function<Menu()> sdi;
};

/// The five feature submenus, Playback to Audio; disabled without media.
std::vector<Submenu> feature_submenus(bool media_open, const MainMenuContents& contents);
/// The whole main menu: file commands, the feature submenus, panels,
/// window and application commands.
Menu main_menu(const MainMenuState& state, const MainMenuContents& contents);
MainMenuState main_menu_state(const App& app);
MainMenuContents main_menu_contents(const App& app);

// ---------------------------------------------------------------------------
// Drawing

/// Where a row was drawn in this frame, for callers that point at one.
struct DrawnRow {
    std::string label;
    ui::Rect rect;
};

/// Draws `menu` into the menu or popup region `ui`; a chosen row appends
/// its action to `actions` and closes every menu it is in. With `drawn`,
/// the rows drawn (those of open submenus and scroll lists included) are
/// appended to it.
void show(ui::Ui& ui, ActionQueue& actions, const Menu& menu, std::vector<DrawnRow>* drawn = nullptr);

/// One command row; a disabled one is faded and never chosen.
void action_item(ui::Ui& ui, ActionQueue& actions, char32_t icon, std::string_view label,
                 const Action& action, bool enabled);
/// One check row; disabled only with its region.
void check_item(ui::Ui& ui, ActionQueue& actions, bool checked, std::string_view label, const Action& action);
/// A dimmed heading: the text, and "  (key)" after it when given.
void section_heading(ui::Ui& ui, std::string_view text, std::optional<std::string_view> key_text = {});

/// The main menu, for the popups of the title bar, the video view and the
/// control bar's "More" button.
void menu_bar(ui::Ui& ui, const App& app, ActionQueue& actions);
/// The five feature submenu entries, one under the other.
void main_submenus(ui::Ui& ui, const App& app, ActionQueue& actions);
void playback_items(ui::Ui& ui, const Session* session, ActionQueue& actions);
void captions_items(ui::Ui& ui, const App& app, ActionQueue& actions);
/// One check row per caption choice of `session`.
void caption_channel_items(ui::Ui& ui, const Session& session, ActionQueue& actions);
void picture_items(ui::Ui& ui, const App& app, ActionQueue& actions);
void audio_items(ui::Ui& ui, const App& app, ActionQueue& actions);
void quality_items(ui::Ui& ui, const App& app, ActionQueue& actions);
void panels_submenu(ui::Ui& ui, bool media_open, ActionQueue& actions);
void inspector_tab_items(ui::Ui& ui, ActionQueue& actions);
void theme_items(ui::Ui& ui, const App& app, ActionQueue& actions);
void controller_items(ui::Ui& ui, const App& app, ActionQueue& actions);

} // namespace menu
} // namespace orv::app
