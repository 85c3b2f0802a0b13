// One frame's input gathered from SDL's events, built by hand.

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-ui/sdl_input.h"

namespace orv::ui::detail {
namespace {

// The modifiers travel inside the event, so a test can send Ctrl+O without pressing Ctrl first.
SDL_Event key_event(SDL_Keycode key, bool down, bool repeat = false, uint16_t mod = KMOD_NONE)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    return e;
}

// `clicks` is SDL's own count of clicks in a row. Setting it by hand makes a double click without
// any real timing.
SDL_Event button_event(uint8_t button, bool down, int x, int y, uint8_t clicks = 1)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// Closes the frame: what was handled since the previous call is in the returned state, and the
// next frame starts with no events. `time` is in seconds and matters where a test looks at `dt`.
InputState frame(InputCollector& in, double time = 1.0)
{
    return in.take_frame(time, 1.0f, Rect::from_min_size({0, 0}, {1280, 800}));
}

// Drops events of other kinds and keeps the keys in the order they came.
std::vector<KeyEvent> keys_of(const InputState& s)
{
    std::vector<KeyEvent> keys;
    for (const InputEvent& e : s.events)
        if (const auto* k = std::get_if<KeyEvent>(&e))
            keys.push_back(*k);
    return keys;
}

TEST(InputCollector, KeysInOrderWithRepeatAndHeldState)
{
    InputCollector in;
    in.handle(key_event(SDLK_RIGHT, true));
    in.handle(key_event(SDLK_RIGHT, true, true));
    in.handle(key_event(SDLK_RIGHT, true, true));
    in.handle(key_event(SDLK_l, true));
    in.handle(key_event(SDLK_RIGHT, false));
    ASSERT_TRUE(in.has_news());
    const InputState first = frame(in);
    const std::vector<KeyEvent> expected{
        {Key::ArrowRight, true, false, {}},  {Key::ArrowRight, true, true, {}},
        {Key::ArrowRight, true, true, {}},   {Key::L, true, false, {}},
        {Key::ArrowRight, false, false, {}},
    };
    EXPECT_EQ(keys_of(first), expected);
    // Right went down once and repeated twice, so there is 1 press without repeats and 3 with
    // them.
    EXPECT_EQ(first.count_presses(Key::ArrowRight), 1);
    EXPECT_EQ(first.count_presses(Key::ArrowRight, true), 3);
    EXPECT_TRUE(first.key_down(Key::L));
    // The held state is the one after the frame's last event: Right was pressed and let go within
    // the frame, so it is no longer down although its presses are still listed.
    EXPECT_FALSE(first.key_down(Key::ArrowRight));

    // The next frame has no events, but L is still held.
    EXPECT_FALSE(in.has_news());
    const InputState second = frame(in, 1.05);
    EXPECT_TRUE(second.events.empty());
    EXPECT_TRUE(second.key_down(Key::L));
    // The time between the two frames, 1.05 - 1.0.
    EXPECT_NEAR(second.dt, 0.05f, 1e-4f);

    // Losing the focus releases what was held: its key-up never comes.
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    in.handle(focus);
    const InputState third = frame(in, 1.1);
    EXPECT_FALSE(third.key_down(Key::L));
    // The release arrives as an ordinary event, so code that follows events sees it as well as
    // code that asks key_down(). Right was already up and gets no second release.
    EXPECT_EQ(keys_of(third), (std::vector<KeyEvent>{{Key::L, false, false, {}}}));
}

TEST(InputCollector, ModifiersAndKeyNames)
{
    InputCollector in;
    in.handle(key_event(SDLK_o, true, false, KMOD_LCTRL | KMOD_LSHIFT));
    in.handle(key_event(SDLK_5, true, false, KMOD_LALT));
    in.handle(key_event(SDLK_SLASH, true, false, KMOD_RSHIFT));
    in.handle(key_event(SDLK_F1, true));
    in.handle(key_event(SDLK_LSHIFT, true, false, KMOD_LSHIFT)); // no key of its own: modifiers only
    const std::vector<KeyEvent> keys = keys_of(frame(in));
    // Five events but four keys, as Shift alone produces no key event.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].key, Key::O);
    // Left and right variants fold into one flag, and Ctrl sets `command` as well.
    EXPECT_EQ(keys[0].modifiers, (Modifiers{.ctrl = true, .shift = true, .command = true}));
    EXPECT_EQ(keys[1].key, Key::Num5);
    EXPECT_EQ(keys[1].modifiers, (Modifiers{.alt = true}));
    // Shift does not turn this key into Questionmark; that one comes from SDLK_QUESTION, as the
    // table below checks.
    EXPECT_EQ(keys[2].key, Key::Slash);
    EXPECT_TRUE(keys[2].modifiers.shift);
    EXPECT_EQ(keys[3].key, Key::F1);
    EXPECT_TRUE(keys[3].modifiers.is_none());

    // Takes the ends of the letter range, the digit 0 and F12, along with keys that have names.
    // The keypad's Enter counts as the ordinary Enter.
    const struct {
        SDL_Keycode sdl;
        Key key;
    } table[] = {{SDLK_ESCAPE, Key::Escape},
                 {SDLK_TAB, Key::Tab},
                 {SDLK_SPACE, Key::Space},
                 {SDLK_HOME, Key::Home},
                 {SDLK_END, Key::End},
                 {SDLK_KP_ENTER, Key::Enter},
                 {SDLK_a, Key::A},
                 {SDLK_z, Key::Z},
                 {SDLK_0, Key::Num0},
                 {SDLK_F12, Key::F12},
                 {SDLK_QUESTION, Key::Questionmark},
                 {SDLK_LEFT, Key::ArrowLeft}};
    for (const auto& t : table)
        EXPECT_EQ(key_from_sdl(t.sdl), t.key) << key_name(t.key);
    // A key without a counterpart gives an empty result, not some default key.
    EXPECT_FALSE(key_from_sdl(SDLK_CAPSLOCK));
}

TEST(InputCollector, PointerClicksWheelAndDroppedFiles)
{
    InputCollector in;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 100;
    motion.motion.y = 50;
    in.handle(motion);
    in.handle(button_event(SDL_BUTTON_LEFT, true, 100, 50, 1));
    in.handle(button_event(SDL_BUTTON_LEFT, false, 100, 50, 1));
    // The count of 2 on this press is what makes the double click; the press before it carries 1.
    in.handle(button_event(SDL_BUTTON_LEFT, true, 100, 50, 2));
    in.handle(button_event(SDL_BUTTON_LEFT, false, 100, 50, 2));
    // Pressed one pixel further right with no motion event before it, and never released. The
    // pointer's position must therefore follow button events too, and the button is still down
    // when the frame is taken.
    in.handle(button_event(SDL_BUTTON_RIGHT, true, 101, 50));
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseY = 1.0f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    in.handle(wheel);
    // An array on the stack, as the event wants a writable char pointer. handle() may read the
    // name but must not free it: releasing the text of a real drop event is left to whoever runs
    // the event loop.
    char name[] = "/media/clip one.mxf";
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = name;
    in.handle(drop);

    const InputState s = frame(in);
    EXPECT_TRUE(s.pointer.moved);
    EXPECT_EQ(s.pointer.pos, (Vec2{101, 50}));
    EXPECT_TRUE(s.double_clicked(PointerButton::Primary));
    EXPECT_TRUE(s.button_pressed(PointerButton::Secondary));
    EXPECT_TRUE(s.pointer.button_down(PointerButton::Secondary));
    EXPECT_FALSE(s.pointer.button_down(PointerButton::Primary));
    EXPECT_EQ(s.scroll_delta, (Vec2{0, kPointsPerWheelNotch}));
    // Zoom is a factor, so 1 means unchanged: the wheel's turn went to scrolling alone.
    EXPECT_EQ(s.zoom_delta, 1.0f);
    EXPECT_EQ(s.dropped_files, (std::vector<std::filesystem::path>{"/media/clip one.mxf"}));

    // A single click is no double click.
    in.handle(button_event(SDL_BUTTON_LEFT, true, 10, 10, 1));
    in.handle(button_event(SDL_BUTTON_LEFT, false, 10, 10, 1));
    // The double click of the previous frame must not carry over into this one.
    EXPECT_FALSE(frame(in, 2).double_clicked(PointerButton::Primary));
}

// SDL names dropped files in UTF-8; a name that is not valid UTF-8 must
// still arrive as a path, never as an exception out of the event loop.
TEST(InputCollector, DroppedFileNamesAreUtf8)
{
    InputCollector in;
    // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
    // and the "d" of "dias" is one.
    char accented[] = "C:\\M\xC3\xA9"
                      "dias\\\xE6\x97\xA5\xE6\x9C\xAC.mxf";
    // The byte 0xFF occurs nowhere in valid UTF-8.
    char malformed[] = "caf\xFF.srt";
    for (char* name : {accented, malformed}) {
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = name;
        in.handle(drop);
    }
    const InputState s = frame(in);
    ASSERT_EQ(s.dropped_files.size(), 2u);
    EXPECT_EQ(lum::platform::utf8_path(s.dropped_files[0]), accented);
#ifdef _WIN32
    EXPECT_EQ(s.dropped_files[0].native(), L"C:\\M\u00e9dias\\\u65e5\u672c.mxf");
    // Windows paths are UTF-16, so the bad byte has to be replaced, here by U+FFFD.
    EXPECT_EQ(s.dropped_files[1].native(), L"caf\uFFFD.srt");
#else
    // Elsewhere a path is plain bytes and the name is kept unchanged, so the file can still be
    // opened under it.
    EXPECT_EQ(s.dropped_files[1].native(), malformed);
#endif
}

} // namespace
} // namespace orv::ui::detail
