/*
 * Answers questions about one frame by scanning its event list, and names keys for display.
 * Because the events are searched and not the state at the end of the frame, a press and release
 * within the same frame are both seen, although the button or key is no longer held.
 */
#include "orv-ui/input.h"

namespace orv::ui {

// A press followed by two repeats counts as 1, or as 3 with `include_repeats`. Releases do not
// count.
int InputState::count_presses(Key key, bool include_repeats) const
{
    int count = 0;
    for (const InputEvent& event : events)
        if (const auto* k = std::get_if<KeyEvent>(&event))
            if (k->key == key && k->pressed && (include_repeats || !k->repeat))
                ++count;
    return count;
}

bool InputState::double_clicked(PointerButton button) const
{
    // It is the second release that matches, not the second press; a release with a click count of
    // 3 does not.
    for (const InputEvent& event : events)
        if (const auto* b = std::get_if<PointerButtonEvent>(&event))
            if (b->button == button && !b->pressed && b->clicks == 2)
                return true;
    return false;
}

bool InputState::button_pressed(PointerButton button) const
{
    for (const InputEvent& event : events)
        if (const auto* b = std::get_if<PointerButtonEvent>(&event))
            if (b->button == button && b->pressed)
                return true;
    return false;
}

bool InputState::button_released(PointerButton button) const
{
    for (const InputEvent& event : events)
        if (const auto* b = std::get_if<PointerButtonEvent>(&event))
            if (b->button == button && !b->pressed)
                return true;
    return false;
}

bool InputState::any_key_event() const
{
    // Releases and repeats count here too.
    for (const InputEvent& event : events)
        if (std::holds_alternative<KeyEvent>(event))
            return true;
    return false;
}

const char* key_name(Key key)
{
    // Indexed by the value of Key, so the order must match the enum exactly: "A" is entry 39, as
    // is Key::A. A key added to the enum needs its name at the same position.
    static constexpr const char* names[key_count] = {
        "↓",    "←",   "→",      "↑",        "Esc", "Tab", "Backspace", "Enter", "Space", "Insert", "Delete",
        "Home", "End", "PageUp", "PageDown", "-",   "+",   "=",         ",",     ".",     "/",      "\\",
        "?",    ";",   ":",      "'",        "`",   "[",   "]",         "0",     "1",     "2",      "3",
        "4",    "5",   "6",      "7",        "8",   "9",   "A",         "B",     "C",     "D",      "E",
        "F",    "G",   "H",      "I",        "J",   "K",   "L",         "M",     "N",     "O",      "P",
        "Q",    "R",   "S",      "T",        "U",   "V",   "W",         "X",     "Y",     "Z",      "F1",
        "F2",   "F3",  "F4",     "F5",       "F6",  "F7",  "F8",        "F9",    "F10",   "F11",    "F12",
    };
    const size_t index = size_t(key);
    return index < key_count ? names[index] : "";
}

} // namespace orv::ui
