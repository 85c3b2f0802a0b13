/*
 * Gathers SDL events into one `InputState` per frame. `handle` sorts each event by type and writes
 * it into `pending_` twice over where needed: as held state (keys, buttons, pointer position) and
 * as an entry in the ordered event list. `take_frame` hands `pending_` out with timing and pointer
 * travel added, then starts the next one from what is still held. `news_` is raised by input that
 * calls for a frame and lowered by `take_frame`. The mapping functions for keys and modifiers keep
 * no state.
 */
#include "orv-ui/sdl_input.h"

#include <algorithm>
#include <cmath>

#include "lum-platform/files.h"

namespace orv::ui::detail {

namespace {

// Upper limit of a frame's `dt`: after the loop has slept for 2.5 s waiting for input, the next
// frame still sees 0.1 s, so time-based movement does not jump.
constexpr float kMaxFrameSeconds = 0.1f;
/// Ctrl+wheel zooms by e^(points / 200): about 28 % per notch.
constexpr float kZoomPointsPerE = 200;

std::optional<PointerButton> button_from_sdl(uint8_t button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return PointerButton::Primary;
    case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    case SDL_BUTTON_X1: return PointerButton::Extra1;
    case SDL_BUTTON_X2: return PointerButton::Extra2;
    default: return std::nullopt;
    }
}

} // namespace

std::optional<Key> key_from_sdl(SDL_Keycode code)
{
    // SDL's letter codes are consecutive, as the toolkit's keys must be from `Key::A` on: `SDLK_c`
    // is 2 past `SDLK_a` and gives the key 2 past `Key::A`. The digit and function key ranges
    // below rely on the same order.
    if (code >= SDLK_a && code <= SDLK_z)
        return Key(uint8_t(Key::A) + (code - SDLK_a));
    if (code >= SDLK_0 && code <= SDLK_9)
        return Key(uint8_t(Key::Num0) + (code - SDLK_0));
    // Keypad digits become the same keys as the main row. SDL places keypad 0 after keypad 9, so
    // it cannot be part of this range and has its own case in the switch.
    if (code >= SDLK_KP_1 && code <= SDLK_KP_9)
        return Key(uint8_t(Key::Num1) + (code - SDLK_KP_1));
    if (code >= SDLK_F1 && code <= SDLK_F12)
        return Key(uint8_t(Key::F1) + (code - SDLK_F1));
    switch (code) {
    case SDLK_DOWN: return Key::ArrowDown;
    case SDLK_LEFT: return Key::ArrowLeft;
    case SDLK_RIGHT: return Key::ArrowRight;
    case SDLK_UP: return Key::ArrowUp;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_SPACE: return Key::Space;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: return Key::Minus;
    case SDLK_PLUS:
    case SDLK_KP_PLUS: return Key::Plus;
    case SDLK_EQUALS: return Key::Equals;
    case SDLK_COMMA: return Key::Comma;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD: return Key::Period;
    case SDLK_SLASH:
    case SDLK_KP_DIVIDE: return Key::Slash;
    case SDLK_BACKSLASH: return Key::Backslash;
    case SDLK_QUESTION: return Key::Questionmark;
    case SDLK_SEMICOLON: return Key::Semicolon;
    case SDLK_COLON: return Key::Colon;
    case SDLK_QUOTE: return Key::Quote;
    case SDLK_BACKQUOTE: return Key::Backtick;
    case SDLK_LEFTBRACKET: return Key::OpenBracket;
    case SDLK_RIGHTBRACKET: return Key::CloseBracket;
    case SDLK_KP_0: return Key::Num0;
    default: return std::nullopt;
    }
}

Modifiers modifiers_from_sdl(uint16_t mod)
{
    Modifiers m;
    // SDL's combined masks match the left and the right key alike.
    m.alt = (mod & KMOD_ALT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.shift = (mod & KMOD_SHIFT) != 0;
#ifdef __APPLE__
    m.mac_cmd = (mod & KMOD_GUI) != 0;
    m.command = m.mac_cmd;
#else
    m.command = m.ctrl;
#endif
    return m;
}

void InputCollector::handle(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: key(event.key); break;
    case SDL_TEXTINPUT:
        pending_.events.emplace_back(std::in_place_type<TextEvent>, TextEvent{event.text.text});
        news_ = true;
        break;
    case SDL_MOUSEMOTION: {
        const Vec2 pos{float(event.motion.x), float(event.motion.y)};
        pending_.pointer.pos = pos;
        pending_.pointer.moved = true;
        pending_.events.emplace_back(std::in_place_type<PointerMovedEvent>, PointerMovedEvent{pos});
        news_ = true;
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: button(event.button); break;
    case SDL_MOUSEWHEEL: wheel(event.wheel); break;
    case SDL_DROPFILE:
        if (event.drop.file) {
            // UTF-8 from SDL; a malformed name gets U+FFFD on Windows rather
            // than an exception out of the event loop.
            pending_.dropped_files.push_back(lum::platform::path_from_utf8(event.drop.file));
            news_ = true;
        }
        break;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_LEAVE:
            // With no position, the next frame has no pointer travel, and the jump to wherever the
            // pointer comes back in is not reported as movement.
            pending_.pointer.pos.reset();
            pending_.events.emplace_back(std::in_place_type<PointerGoneEvent>, PointerGoneEvent{});
            news_ = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Key and button releases that happen elsewhere never arrive.
            release_everything();
            news_ = true;
            break;
        // Other window events, such as a resize or an exposure, add no input but still need the
        // window drawn again.
        default: news_ = true; break;
        }
        break;
    default: break;
    }
}

void InputCollector::key(const SDL_KeyboardEvent& key)
{
    // Modifiers are tracked even when their own key has no `Key`.
    const bool pressed = key.type == SDL_KEYDOWN;
    // Set before the early return below, so that pressing Ctrl alone updates the modifiers
    // although it yields no key event.
    pending_.modifiers = modifiers_from_sdl(key.keysym.mod);
    news_ = true;
    const std::optional<Key> which = key_from_sdl(key.keysym.sym);
    if (!which)
        return;
    pending_.keys_down[size_t(*which)] = pressed;
    // A held key sends repeated presses, each an event of its own with the repeat flag set; a
    // release never carries the flag.
    pending_.events.emplace_back(std::in_place_type<KeyEvent>,
                                 KeyEvent{*which, pressed, pressed && key.repeat != 0, pending_.modifiers});
}

void InputCollector::button(const SDL_MouseButtonEvent& button)
{
    news_ = true;
    if (button.which == SDL_TOUCH_MOUSEID)
        return; // Touches arrive again as touch events; the pointer is enough.
    const std::optional<PointerButton> which = button_from_sdl(button.button);
    if (!which)
        return;
    const bool pressed = button.type == SDL_MOUSEBUTTONDOWN;
    const Vec2 pos{float(button.x), float(button.y)};
    pending_.pointer.pos = pos;
    pending_.pointer.down[size_t(*which)] = pressed;
    // Only a primary press moves the origin. It is kept after the release and across frames until
    // the next primary press.
    if (pressed && *which == PointerButton::Primary)
        pending_.pointer.press_origin = pos;
    // SDL's mouse events carry no modifiers, so the current keyboard state is asked for. The click
    // count is raised to at least 1.
    pending_.events.emplace_back(std::in_place_type<PointerButtonEvent>,
                                 PointerButtonEvent{pos, *which, pressed, std::max<uint8_t>(button.clicks, 1),
                                                    modifiers_from_sdl(uint16_t(SDL_GetModState()))});
}

void InputCollector::wheel(const SDL_MouseWheelEvent& wheel)
{
    news_ = true;
    const float flip = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    // SDL's positive y is the wheel turned away from the user and its
    // positive x a scroll to the right; the toolkit's delta is the way the
    // content moves, so the first keeps its sign and the second flips.
    const Vec2 delta{-wheel.preciseX * flip * kPointsPerWheelNotch,
                     wheel.preciseY * flip * kPointsPerWheelNotch};
    // The scroll event is recorded in both cases below, with its modifiers, so a reader of the
    // event list sees zooming turns of the wheel too.
    const Modifiers mods = modifiers_from_sdl(uint16_t(SDL_GetModState()));
    pending_.events.emplace_back(std::in_place_type<ScrollEvent>, ScrollEvent{delta, mods});
    // Zoom steps multiply, so their exponents add up: two notches in one frame give 50 + 50 points
    // and a factor of e^0.5, about 1.65, the same as in two frames. The horizontal part does not
    // zoom.
    if (mods.command || mods.ctrl)
        pending_.zoom_delta *= std::exp(delta.y / kZoomPointsPerE);
    else
        pending_.scroll_delta = pending_.scroll_delta + delta;
}

void InputCollector::release_everything()
{
    // Held keys get a release event as well as a cleared flag, so that code following only the
    // event list also sees them go up. Buttons are cleared in the held state alone.
    for (size_t k = 0; k < key_count; ++k) {
        if (pending_.keys_down[k]) {
            pending_.keys_down[k] = false;
            pending_.events.emplace_back(std::in_place_type<KeyEvent>,
                                         KeyEvent{Key(k), false, false, Modifiers{}});
        }
    }
    pending_.modifiers = Modifiers{};
    pending_.pointer.down = {};
}

InputState InputCollector::take_frame(double time, float pixels_per_point, Rect screen_rect)
{
    InputState frame = std::move(pending_);
    frame.time = time;
    // The first frame has no earlier time to compare with and gets 0; a clock that steps back is
    // also held at 0.
    frame.dt = last_time_ ? std::clamp(float(time - *last_time_), 0.0f, kMaxFrameSeconds) : 0.0f;
    frame.pixels_per_point = pixels_per_point;
    frame.screen_rect = screen_rect;
    // Travel is measured between the final positions of two frames, not summed over the motion
    // events, and needs a position in both. It must be computed before `last_frame_pointer_` is
    // overwritten below.
    if (frame.pointer.pos && last_frame_pointer_)
        frame.pointer.delta = *frame.pointer.pos - *last_frame_pointer_;
    last_time_ = time;
    last_frame_pointer_ = frame.pointer.pos;

    // `pending_` was moved from, so it is rebuilt from the defaults: events, scroll, zoom and
    // dropped files start afresh. What is copied back below describes a state that lasts, since
    // SDL does not repeat a press for a button that stays down.
    pending_ = InputState{};
    pending_.keys_down = frame.keys_down;
    pending_.modifiers = frame.modifiers;
    pending_.pointer.pos = frame.pointer.pos;
    pending_.pointer.press_origin = frame.pointer.press_origin;
    pending_.pointer.down = frame.pointer.down;
    news_ = false;
    return frame;
}

} // namespace orv::ui::detail
