#pragma once
/// The input of one frame: key events in the order they happened (with auto
/// repeat), the keys held, the modifiers, text typed, the pointer and its
/// buttons, wheel and zoom, and files dropped on the window.
///
/// The toolkit gathers it from the window's events between two frames and
/// hands it to the application through `Context::input()`. Plain data: tests
/// build it by hand.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orv-ui/geometry.h"

namespace orv::ui {

/// A logical key: what the key means on the user's layout, not where it is.
enum class Key : uint8_t {
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    Escape,
    Tab,
    Backspace,
    Enter,
    Space,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Minus,
    Plus,
    Equals,
    Comma,
    Period,
    Slash,
    Backslash,
    Questionmark,
    Semicolon,
    Colon,
    Quote,
    Backtick,
    OpenBracket,
    CloseBracket,
    Num0,
    Num1,
    Num2,
    Num3,
    Num4,
    Num5,
    Num6,
    Num7,
    Num8,
    Num9,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Count_, ///< Number of keys; not a key.
};

constexpr size_t key_count = size_t(Key::Count_);

/// The modifier keys held with an event. `command` is the platform's
/// shortcut modifier: Ctrl on Linux and Windows (so it is set together with
/// `ctrl`), ⌘ on a Mac; `mac_cmd` is set only on a Mac.
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;
    bool command = false;

    /// None of the five is set.
    constexpr bool is_none() const { return !alt && !ctrl && !shift && !mac_cmd && !command; }
    friend constexpr bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class PointerButton : uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };
constexpr size_t pointer_button_count = 5;

/// A key went down (`pressed`) or up. `repeat` marks a press that the system
/// generated because the key is held.
struct KeyEvent {
    Key key;
    bool pressed = true;
    bool repeat = false;
    Modifiers modifiers;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

/// Text typed (UTF-8), after the keyboard layout and input method.
struct TextEvent {
    std::string text;
    friend bool operator==(const TextEvent&, const TextEvent&) = default;
};

struct PointerMovedEvent {
    Vec2 pos;
    friend bool operator==(const PointerMovedEvent&, const PointerMovedEvent&) = default;
};

/// A pointer button went down or up at `pos`. `clicks` counts quick
/// successive presses at one place: 2 on the second press and release of a
/// double click.
struct PointerButtonEvent {
    Vec2 pos;
    PointerButton button = PointerButton::Primary;
    bool pressed = true;
    uint8_t clicks = 1;
    Modifiers modifiers;
    friend bool operator==(const PointerButtonEvent&, const PointerButtonEvent&) = default;
};

/// The wheel or a touchpad scrolled, in points: the way the content moves
/// (positive y when the wheel turns away from the user, which shows what
/// lies above; positive x shows what lies to the left).
struct ScrollEvent {
    Vec2 delta;
    Modifiers modifiers;
    friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

/// The pointer left the window.
struct PointerGoneEvent {
    friend bool operator==(const PointerGoneEvent&, const PointerGoneEvent&) = default;
};

using InputEvent =
    std::variant<KeyEvent, TextEvent, PointerMovedEvent, PointerButtonEvent, ScrollEvent, PointerGoneEvent>;

/// The pointer's state in one frame.
struct PointerState {
    std::optional<Vec2> pos;                       ///< None when the pointer is outside the window.
    std::optional<Vec2> press_origin;              ///< Where the primary button last went down.
    Vec2 delta;                                    ///< Movement since the previous frame.
    bool moved = false;                            ///< Any movement event this frame.
    std::array<bool, pointer_button_count> down{}; ///< Held at the end of the frame.

    bool button_down(PointerButton b) const { return down[size_t(b)]; }
    bool any_down() const
    {
        for (bool d : down)
            if (d)
                return true;
        return false;
    }
};

/// The input gathered for one frame.
struct InputState {
    std::vector<InputEvent> events;          ///< In the order they happened.
    std::array<bool, key_count> keys_down{}; ///< Held at the end of the frame.
    Modifiers modifiers;                     ///< Held at the end of the frame.
    PointerState pointer;
    Vec2 scroll_delta;                                ///< Sum of this frame's scroll events without Ctrl.
    float zoom_delta = 1;                             ///< Ctrl+wheel as a factor; 1 means no zoom.
    std::vector<std::filesystem::path> dropped_files; ///< In the order they were dropped.
    double time = 0;                                  ///< Seconds since the toolkit started.
    float dt = 0;                                     ///< Seconds since the previous frame, at most 0.1.
    float pixels_per_point = 1;
    Rect screen_rect; ///< The window's inner area, in points.

    /// Appends an event (tests build frames with it).
    template <typename E>
    void push(E event)
    {
        events.emplace_back(std::in_place_type<E>, std::move(event));
    }

    bool key_down(Key key) const { return keys_down[size_t(key)]; }
    /// Number of presses of `key` in this frame, repeats included when asked.
    int count_presses(Key key, bool include_repeats = false) const;
    /// Whether `key` went down in this frame (not counting repeats).
    bool key_pressed(Key key) const { return count_presses(key) > 0; }
    /// Whether a press of `button` completed a double click in this frame.
    bool double_clicked(PointerButton button = PointerButton::Primary) const;
    /// Whether `button` went down, or came up, in this frame.
    bool button_pressed(PointerButton button) const;
    bool button_released(PointerButton button) const;
    /// Any key event at all arrived in this frame.
    bool any_key_event() const;
};

/// The key's name as shortcut texts write it ("A", "Space", "F1", "←").
const char* key_name(Key key);

} // namespace orv::ui
