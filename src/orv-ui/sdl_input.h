#pragma once
/// Gathering one frame's input from SDL's events: key events in order with
/// their repeat flag, the keys and buttons held, the pointer, wheel and
/// zoom, typed text and dropped files. Internal to the toolkit; plain logic
/// over SDL's event records, so tests feed it events made by hand.

#include <SDL.h>

#include "orv-ui/input.h"

namespace orv::ui::detail {

/// Points that one notch of the wheel scrolls.
inline constexpr float kPointsPerWheelNotch = 50;

/// The key an SDL key code stands for; none for keys the toolkit ignores.
std::optional<Key> key_from_sdl(SDL_Keycode code);
/// The modifiers of an SDL modifier state (Ctrl also sets `command` on
/// Linux and Windows; ⌘ sets `mac_cmd` and `command` on a Mac).
Modifiers modifiers_from_sdl(uint16_t mod);

class InputCollector {
public:
    /// Takes one event. SDL's window coordinates are points.
    void handle(const SDL_Event& event);
    /// Whether the events since the last frame call for a new frame.
    bool has_news() const { return news_; }

    /// The input gathered since the previous call, stamped with `time`; the
    /// held keys and buttons carry over to the next frame.
    InputState take_frame(double time, float pixels_per_point, Rect screen_rect);

private:
    void key(const SDL_KeyboardEvent& key);
    void button(const SDL_MouseButtonEvent& button);
    void wheel(const SDL_MouseWheelEvent& wheel);
    void release_everything();

    InputState pending_;
    std::optional<double> last_time_;
    std::optional<Vec2> last_frame_pointer_;
    bool news_ = false;
};

} // namespace orv::ui::detail
