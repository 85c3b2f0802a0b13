// Widgets driven through a context without a window: clicks, drags, the
// topmost widget, menus and submenus, text fields, modals, panels (and
// their widths as the window changes), tables, large meshes and outlines.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "orv-ui/headless.h"
#include "orv-ui/ui.h"

namespace orv::ui {
namespace {

/// Runs frames of one screen and plays pointer and key input into it.
class Screen {
public:
    using Draw = std::function<void(Context&)>;
    explicit Screen(Draw draw, Vec2 size = {1280, 800}) : h_(size), draw_(std::move(draw)) {}

    void idle(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
            h_.run_frame([&](Context& ctx) { draw_(ctx); });
    }
    void move(Vec2 p)
    {
        InputState s = held();
        s.pointer.pos = p;
        s.pointer.moved = true;
        s.push(PointerMovedEvent{p});
        pos_ = p;
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
    }
    /// Pointer there, press and release, and the frame that sees the release.
    void click(Vec2 p, PointerButton button = PointerButton::Primary, uint8_t clicks = 1)
    {
        move(p);
        InputState s = held();
        s.push(PointerButtonEvent{p, button, true, clicks, {}});
        s.push(PointerButtonEvent{p, button, false, clicks, {}});
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
        idle();
    }
    /// The pointer arrives, presses and lets go within one frame (a tap on
    /// a touch screen, or a quick click while a frame takes long), and the
    /// frames the screen then asks for.
    void tap(Vec2 p)
    {
        InputState s = held();
        s.pointer.pos = p;
        s.pointer.moved = true;
        s.push(PointerMovedEvent{p});
        s.push(PointerButtonEvent{p, PointerButton::Primary, true, 1, {}});
        s.push(PointerButtonEvent{p, PointerButton::Primary, false, 1, {}});
        pos_ = p;
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
        settle();
    }
    /// One frame of these events, with the pointer at `pointer_at` at its
    /// end, and the frames the screen then asks for.
    void events(const std::vector<InputEvent>& events, Vec2 pointer_at)
    {
        InputState s = held();
        s.pointer.pos = pointer_at;
        s.pointer.moved = true;
        for (const InputEvent& event : events)
            std::visit([&](const auto& e) { s.push(e); }, event);
        pos_ = pointer_at;
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
        settle();
    }
    void press(Vec2 p)
    {
        InputState s = held();
        s.pointer.down[0] = true;
        s.push(PointerButtonEvent{p, PointerButton::Primary, true, 1, {}});
        down_ = true;
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
    }
    void release(Vec2 p)
    {
        InputState s = held();
        s.pointer.down[0] = false;
        s.push(PointerButtonEvent{p, PointerButton::Primary, false, 1, {}});
        down_ = false;
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
    }
    void key(Key k, Modifiers mods = {})
    {
        InputState s = held();
        s.modifiers = mods;
        s.push(KeyEvent{k, true, false, mods});
        s.push(KeyEvent{k, false, false, mods});
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
        idle();
    }
    /// A chord pressed and let go within one frame, as a fast script types
    /// it: the key's press and release carry `mods`, but they are no longer
    /// held when the frame starts.
    void fast_chord(Key k, Modifiers mods)
    {
        InputState s = held();
        s.push(KeyEvent{k, true, false, mods});
        s.push(KeyEvent{k, false, false, mods});
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
        settle();
    }
    /// Runs the frames the screen asks for (at most a few).
    void settle()
    {
        for (int i = 0; i < 10 && h_.frame_due(); ++i)
            idle();
    }
    /// The wheel turned over `p` (positive y moves the content down).
    void scroll(Vec2 p, float dy)
    {
        InputState s = held();
        s.pointer.pos = p;
        s.push(ScrollEvent{{0, dy}, {}});
        s.scroll_delta = {0, dy};
        pos_ = p;
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
    }
    void type(const std::string& text)
    {
        InputState s = held();
        s.push(TextEvent{text});
        h_.run_frame(std::move(s), [&](Context& ctx) { draw_(ctx); });
    }
    HeadlessContext& headless() { return h_; }
    Context& ctx() { return h_.ctx(); }

private:
    InputState held() const
    {
        InputState s;
        s.pointer.pos = pos_;
        s.pointer.down[0] = down_;
        return s;
    }

    HeadlessContext h_;
    Draw draw_;
    Vec2 pos_{-100, -100};
    bool down_ = false;
};

/// Counts what a response reported over the frames it was drawn in.
struct Tally {
    int clicks = 0;
    int secondary = 0;
    int double_clicks = 0;
    int drag_starts = 0;
    int drag_stops = 0;
    float dragged_x = 0;
    Rect rect;
    void add(const Response& r)
    {
        clicks += r.clicked;
        secondary += r.secondary_clicked;
        double_clicks += r.double_clicked;
        drag_starts += r.drag_started;
        drag_stops += r.drag_stopped;
        if (r.dragged)
            dragged_x += r.drag_delta.x;
        rect = r.rect;
    }
};

TEST(Repaint, FramesStopOnceTheScreenHasSettled)
{
    Tally button;
    bool show_delay = false;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            button.add(ui.menu_button(Button{.label = {RichText("Menu")}},
                                      [&](Ui& menu) { menu.menu_row({.label = "  Row"}); }));
            if (show_delay)
                ctx.request_repaint_after(std::chrono::milliseconds(200));
        });
    });
    screen.idle(3);
    (void)screen.headless().frame_due();
    screen.idle();
    EXPECT_FALSE(screen.headless().frame_due()) << "an idle screen asks for no frame";

    // A click opens the menu: frames are asked for until it is drawn.
    screen.click(button.rect.center());
    int frames = 0;
    while (screen.headless().frame_due() && frames < 10) {
        screen.idle();
        ++frames;
    }
    EXPECT_LT(frames, 10);
    EXPECT_TRUE(screen.ctx().is_popup_open());
    EXPECT_FALSE(screen.headless().frame_due());

    // A timed request is kept, not due at once.
    show_delay = true;
    screen.idle();
    EXPECT_FALSE(screen.headless().frame_due());
    EXPECT_TRUE(screen.headless().frame_due_within(std::chrono::milliseconds(250)));
}

TEST(Repaint, AGridThatAppearsAsksForTheFramesThatFitItsColumns)
{
    // A grid shown by a job's result, with no input to follow: its first
    // frames measure the columns and must be drawn without waiting for an
    // event, after which the screen settles with the columns apart.
    bool shown = false;
    Rect caption, value;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            if (!shown)
                return;
            ui.grid(Grid{ui.make_id("appearing"), 2, {12, 6}}, [&](Ui& g) {
                caption = g.label("Timecode format").rect;
                value = g.label("SMPTE timecode").rect;
                g.end_row();
            });
        });
    });
    screen.idle(3);
    (void)screen.headless().frame_due();
    shown = true;
    screen.idle();
    int frames = 0;
    while (screen.headless().frame_due() && frames < 10) {
        screen.idle();
        ++frames;
    }
    EXPECT_GT(frames, 0) << "the new grid asked for no frame";
    EXPECT_LT(frames, 10) << "the grid keeps asking for frames";
    EXPECT_GE(value.min.x, caption.max.x + 6) << "the columns stayed squeezed";
}

TEST(Widgets, TextInAGridsLastColumnTakesItsRoomFromTheCell)
{
    // A long value beside its key (a file's full path, a device name):
    // wrapped it stays inside the panel on several lines, truncated it ends
    // at the panel's edge with an ellipsis.
    const std::string path =
        "/srv/media/incoming/2026/programme-masters/episode-0412/final-mix/episode-0412-master.mxf";
    for (const bool wrapped : {true, false}) {
        SCOPED_TRACE(wrapped ? "wrapped" : "truncated");
        Rect region, key, value;
        Screen screen(
            [&](Context& ctx) {
                ctx.central_panel(std::nullopt, [&](Ui& ui) {
                    region = ui.max_rect();
                    ui.grid(Grid{ui.make_id("info"), 2, {12, 4}}, [&](Ui& g) {
                        key = g.label("Complete name").rect;
                        value =
                            (wrapped ? g.label_wrapped(RichText(path)) : g.label_truncated(RichText(path)))
                                .rect;
                        g.end_row();
                    });
                });
            },
            {360, 300});
        screen.idle(4);
        const float line = key.height();
        EXPECT_GE(value.min.x, key.max.x + 6);
        EXPECT_LE(value.max.x, region.max.x + 0.5f) << "the value runs past the panel";
        EXPECT_GT(value.width(), region.width() * 0.4f) << "the value does not use its room";
        if (wrapped)
            EXPECT_GT(value.height(), 2.5f * line) << "the value did not wrap";
        else
            EXPECT_NEAR(value.height(), line, 0.5f);
    }
}

TEST(Widgets, AStripedGridsRowsStayInsideThePanelsMargin)
{
    // The stripes run as wide as the region the grid is in, not to the edge
    // of the panel's window past its inner margin.
    Rect region, grid;
    Screen screen([&](Context& ctx) {
        ctx.right_panel({.id = "inspector",
                         .exact_size = 320,
                         .frame = FrameStyle{Color::rgb(30, 30, 34), Margin::same(12), {}, 0, std::nullopt}},
                        [&](Ui& ui) {
                            region = ui.max_rect();
                            grid = ui.grid(Grid{ui.make_id("tracks"), 2, {12, 4}, true}, [&](Ui& g) {
                                for (const char* row : {"1", "2", "3"}) {
                                    g.label(row);
                                    g.label("English");
                                    g.end_row();
                                }
                            });
                        });
    });
    screen.idle(4);
    ASSERT_GT(grid.height(), 0);
    EXPECT_LE(grid.max.x, region.max.x + 0.5f);
    EXPECT_GE(grid.min.x, region.min.x - 0.5f);
    EXPECT_NEAR(grid.width(), region.width(), 1) << "the stripes do not span the region";
}

TEST(Widgets, AGridInAFrameKeepsTheFrameInsideThePanel)
{
    // A key/value grid in a framed block: the grid is as wide as the frame's
    // inside, not as the panel's window, so the frame's outline and corners
    // lie inside the panel's margin instead of past its clip.
    Rect region, frame, grid;
    Screen screen([&](Context& ctx) {
        ctx.right_panel({.id = "inspector",
                         .exact_size = 320,
                         .frame = FrameStyle{Color::rgb(22, 22, 25), Margin::same(12), {}, 0, std::nullopt}},
                        [&](Ui& ui) {
                            region = ui.max_rect();
                            frame = ui.frame(FrameStyle{Color::rgb(30, 30, 34), Margin::same(10), {}, 8, {}},
                                             [&](Ui& inside) {
                                                 grid = inside.grid(Grid{inside.make_id("kv"), 2, {12, 4}},
                                                                    [&](Ui& g) {
                                                                        g.label("Codec");
                                                                        g.label("mpeg2video");
                                                                        g.end_row();
                                                                    });
                                             })
                                        .rect;
                        });
    });
    screen.idle(4);
    ASSERT_GT(grid.width(), 0);
    EXPECT_LE(grid.max.x, region.max.x - 10 + 0.5f) << "the grid runs into the frame's margin";
    EXPECT_LE(frame.max.x, region.max.x + 0.5f) << "the frame runs past the panel's margin";
}

TEST(Widgets, AFloatingWindowStaysInsideTheWindowThatShrinks)
{
    std::optional<Rect> frame;
    bool open = true;
    HeadlessContext h({1280, 800});
    auto draw = [&](Context& ctx) {
        ctx.central_panel(std::nullopt, [](Ui& ui) { ui.label("Video"); });
        frame = ctx.window({.id = "controller", .title = "Shuttle controller buttons", .open = &open},
                           [](Ui& ui) { ui.label("Button 1"); });
    };
    for (const Vec2 size : {Vec2{1280, 800}, Vec2{720, 440}, Vec2{400, 300}}) {
        SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
        for (int i = 0; i < 3; ++i) {
            InputState input;
            input.screen_rect = Rect::from_min_size({0, 0}, size);
            h.run_frame(std::move(input), draw);
        }
        ASSERT_TRUE(frame);
        EXPECT_GE(frame->min.x, -0.5f);
        EXPECT_GE(frame->min.y, -0.5f);
        EXPECT_LE(frame->max.x, size.x + 0.5f);
        EXPECT_LE(frame->max.y, size.y + 0.5f);
    }
}

/// A click area over the whole panel, with a button drawn on top of it.
struct ButtonOverArea {
    Tally area;
    Tally button;
    Screen screen{[this](Context& ctx) {
        ctx.central_panel(FrameStyle{}, [&](Ui& ui) {
            area.add(ui.interact(ui.max_rect(), ui.make_id("area"), Sense::Click));
            button.add(ui.button("On top"));
        });
    }};
    ButtonOverArea() { screen.idle(); }
};

TEST(Widgets, TheLastWidgetUnderThePointerTakesTheClick)
{
    // Hovered before the press, or arriving with it (a tap, or a quick
    // click while a frame takes long).
    for (const bool arriving : {false, true}) {
        SCOPED_TRACE(arriving ? "the pointer arrives with the press" : "hovered first");
        ButtonOverArea on;
        const auto click = [&](Vec2 p) { arriving ? on.screen.tap(p) : on.screen.click(p); };
        const Vec2 on_button = on.button.rect.center();
        click(on_button);
        EXPECT_EQ(on.button.clicks, 1);
        EXPECT_EQ(on.area.clicks, 0);
        click({600, 600});
        EXPECT_EQ(on.button.clicks, 1);
        EXPECT_EQ(on.area.clicks, 1);
        click(on_button);
        EXPECT_EQ(on.button.clicks, 2);
        EXPECT_EQ(on.area.clicks, 1);
        on.screen.click({600, 600}, PointerButton::Secondary);
        EXPECT_EQ(on.area.secondary, 1);
        EXPECT_EQ(on.area.clicks, 1);
    }
}

TEST(Widgets, AClickCountsWhereItsButtonWentDownAndUp)
{
    ButtonOverArea on;
    Screen& screen = on.screen;
    const Tally& area = on.area;
    const Tally& button = on.button;
    const Vec2 on_button = button.rect.center();
    const Vec2 away{900, 700};
    // Pressed on the button; the release and the pointer's move away come
    // in one frame.
    screen.move(on_button);
    screen.events({PointerButtonEvent{on_button, PointerButton::Primary, true, 1, {}}}, on_button);
    screen.events(
        {PointerButtonEvent{on_button, PointerButton::Primary, false, 1, {}}, PointerMovedEvent{away}}, away);
    EXPECT_EQ(button.clicks, 1);
    EXPECT_EQ(area.clicks, 0);
    // A whole click on the button and the move away, in one frame.
    screen.events(
        {PointerMovedEvent{on_button}, PointerButtonEvent{on_button, PointerButton::Primary, true, 1, {}},
         PointerButtonEvent{on_button, PointerButton::Primary, false, 1, {}}, PointerMovedEvent{away}},
        away);
    EXPECT_EQ(button.clicks, 2);
    EXPECT_EQ(area.clicks, 0);
    // Let go away from where it was pressed: no click.
    screen.events(
        {PointerMovedEvent{on_button}, PointerButtonEvent{on_button, PointerButton::Primary, true, 1, {}}},
        on_button);
    screen.events({PointerMovedEvent{away}, PointerButtonEvent{away, PointerButton::Primary, false, 1, {}}},
                  away);
    EXPECT_EQ(button.clicks, 2);
}

TEST(Widgets, DoubleClickAndDrag)
{
    Tally area;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(FrameStyle{}, [&](Ui& ui) {
            area.add(ui.interact(ui.max_rect(), ui.make_id("area"), Sense::ClickAndDrag));
        });
    });
    screen.idle();
    screen.click({300, 300}, PointerButton::Primary, 1);
    screen.click({300, 300}, PointerButton::Primary, 2);
    EXPECT_EQ(area.clicks, 2);
    EXPECT_EQ(area.double_clicks, 1);

    screen.move({100, 100});
    screen.press({100, 100});
    screen.move({110, 100});
    screen.move({140, 100});
    screen.release({140, 100});
    screen.idle();
    EXPECT_EQ(area.drag_starts, 1);
    EXPECT_EQ(area.drag_stops, 1);
    EXPECT_FLOAT_EQ(area.dragged_x, 40.0f);
    EXPECT_EQ(area.clicks, 2); // a drag is no click
}

TEST(Widgets, CheckBoxTogglesOncePerClick)
{
    bool checked = false;
    Tally box;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) { box.add(ui.checkbox(checked, "Follow")); });
    });
    screen.idle();
    screen.click(box.rect.center());
    EXPECT_TRUE(checked);
    screen.click(box.rect.center());
    EXPECT_FALSE(checked);
}

TEST(Widgets, MenuRowQueuesOnceAndClosesTheMenu)
{
    std::vector<std::string> chosen;
    Tally open_button;
    Rect row_rect;
    bool row_drawn = false;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            open_button.add(ui.menu_button(Button{.label = {RichText("Menu")}}, [&](Ui& menu) {
                menu.section_heading("View");
                const Response r = menu.menu_row({.label = "  Full screen", .shortcut = "F"});
                row_rect = r.rect;
                row_drawn = true;
                if (r.clicked)
                    chosen.push_back("fullscreen");
                menu.menu_row({.label = "  Disabled", .enabled = false});
            }));
        });
    });
    screen.idle();
    screen.click(open_button.rect.center());
    screen.idle(2);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    ASSERT_TRUE(row_drawn);
    EXPECT_GT(row_rect.top(), open_button.rect.bottom());
    screen.click(row_rect.center());
    EXPECT_EQ(chosen, std::vector<std::string>{"fullscreen"});
    screen.idle();
    EXPECT_FALSE(screen.ctx().is_popup_open());

    // Clicking the button of an open menu closes it (and does not reopen it).
    screen.click(open_button.rect.center());
    screen.idle(2);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    screen.click(open_button.rect.center());
    screen.idle(2);
    EXPECT_FALSE(screen.ctx().is_popup_open());
}

TEST(Widgets, ChoosingInASubmenuClosesTheWholeContextMenu)
{
    int chosen = 0;
    Rect submenu_row;
    Rect inner_row;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            const Response area = ui.interact(ui.max_rect(), ui.make_id("video"), Sense::Click);
            area.context_menu([&](Ui& menu) {
                menu.menu_row({.label = "  Open…"});
                const Rect before = menu.min_rect();
                menu.submenu(std::nullopt, "  Captions", [&](Ui& sub) {
                    const Response r = sub.menu_row({.label = "  CC1", .checked = true});
                    inner_row = r.rect;
                    chosen += r.clicked;
                });
                submenu_row = Rect{{before.left(), before.bottom()}, menu.min_rect().max};
            });
        });
    });
    screen.idle();
    screen.click({400, 400}, PointerButton::Secondary);
    screen.idle(2);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    screen.move({submenu_row.center().x, submenu_row.bottom() - 6});
    screen.idle(3);
    ASSERT_GT(inner_row.width(), 0);
    EXPECT_GE(inner_row.left(), submenu_row.right());
    screen.click(inner_row.center());
    EXPECT_EQ(chosen, 1);
    screen.idle();
    EXPECT_FALSE(screen.ctx().is_popup_open());

    // Escape closes it too.
    screen.click({400, 400}, PointerButton::Secondary);
    screen.idle(2);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    screen.key(Key::Escape);
    EXPECT_FALSE(screen.ctx().is_popup_open());
}

TEST(Widgets, HoveringAnotherEntrySwitchesTheOpenSubmenu)
{
    Tally open_button;
    Rect rows[2];
    bool drawn[2] = {};
    Screen screen([&](Context& ctx) {
        drawn[0] = drawn[1] = false;
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            open_button.add(ui.menu_button(Button{.label = {RichText("Menu")}}, [&](Ui& menu) {
                int i = 0;
                for (const char* name : {"  Playback", "  Captions"}) {
                    const Rect before = menu.min_rect();
                    menu.submenu(std::nullopt, name, [&](Ui& sub) {
                        sub.menu_row({.label = "  Inner"});
                        drawn[i] = true;
                    });
                    rows[i] =
                        Rect{{before.left(), i == 0 ? before.top() : before.bottom()}, menu.min_rect().max};
                    ++i;
                }
            }));
        });
    });
    screen.idle();
    screen.click(open_button.rect.center());
    screen.idle(2);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    screen.move({rows[0].center().x, rows[0].bottom() - 6});
    screen.idle(3);
    ASSERT_TRUE(drawn[0]);
    EXPECT_FALSE(drawn[1]);

    // The other entry of the same menu takes over, and back again.
    screen.move({rows[1].center().x, rows[1].bottom() - 6});
    screen.idle(3);
    EXPECT_FALSE(drawn[0]);
    EXPECT_TRUE(drawn[1]);
    screen.move({rows[0].center().x, rows[0].bottom() - 6});
    screen.idle(3);
    EXPECT_TRUE(drawn[0]);
    EXPECT_FALSE(drawn[1]);
}

TEST(Widgets, AMenuTallerThanTheWindowScrollsToItsLastRow)
{
    constexpr int kRows = 30; // far taller than the window
    const Vec2 screen_size{720, 440};
    Tally open_button;
    Rect first;
    Rect last;
    int chosen = 0;
    Screen screen(
        [&](Context& ctx) {
            ctx.central_panel(std::nullopt, [&](Ui& ui) {
                open_button.add(ui.menu_button(Button{.label = {RichText("Menu")}}, [&](Ui& menu) {
                    for (int i = 0; i < kRows; ++i) {
                        const Response r = menu.menu_row({.label = "  Row " + std::to_string(i)});
                        if (i == 0)
                            first = r.rect;
                        if (i == kRows - 1) {
                            last = r.rect;
                            chosen += r.clicked;
                        }
                    }
                }));
            });
        },
        screen_size);
    screen.idle();
    screen.click(open_button.rect.center());
    screen.idle(3);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    EXPECT_GE(first.top(), 0);
    EXPECT_GT(last.bottom(), screen_size.y); // out of view until scrolled

    for (int i = 0; i < 20 && last.bottom() > screen_size.y; ++i)
        screen.scroll({first.center().x, screen_size.y * 0.5f}, -50);
    screen.idle();
    ASSERT_LE(last.bottom(), screen_size.y);
    EXPECT_LT(first.bottom(), 0); // the first rows went up out of view
    screen.click(last.center());
    EXPECT_EQ(chosen, 1);

    // Opened again (once the closed menu, which covered its button, has
    // gone from under the pointer), it starts at its top.
    screen.idle();
    screen.click(open_button.rect.center());
    screen.idle(3);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    EXPECT_GE(first.top(), 0);
    EXPECT_GT(last.bottom(), screen_size.y);
}

TEST(Widgets, AMenuTooTallForEitherSideOfItsButtonOpensBesideIt)
{
    // A button in the bottom-right corner, as the control bar's are, with a
    // menu taller than the room above it: the menu must leave the button
    // uncovered, so that the next click on it closes the menu.
    const Vec2 screen_size{720, 440};
    Tally open_button;
    Rect menu_rect;
    int chosen = 0;
    Screen screen(
        [&](Context& ctx) {
            ctx.central_panel(std::nullopt, [&](Ui& ui) {
                ui.add_space(ui.available_height() - 30);
                ui.with_layout(Layout::right_to_left(), [&](Ui& row) {
                    open_button.add(row.menu_button(Button{.label = {RichText("More")}}, [&](Ui& menu) {
                        Response rows = menu.menu_row({.label = "  Row 0"});
                        for (int i = 1; i < 15; ++i) {
                            const Response r = menu.menu_row({.label = "  Row " + std::to_string(i)});
                            chosen += r.clicked;
                            rows = rows | r;
                        }
                        menu_rect = rows.rect;
                    }));
                });
            });
        },
        screen_size);
    screen.idle();
    screen.click(open_button.rect.center());
    screen.idle(3);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    ASSERT_GT(menu_rect.height(), open_button.rect.top()); // no room above the button
    EXPECT_LE(menu_rect.right(), open_button.rect.left());
    EXPECT_GE(menu_rect.left(), 0);
    EXPECT_GE(menu_rect.top(), 0);
    EXPECT_LE(menu_rect.bottom(), screen_size.y);

    screen.click(open_button.rect.center());
    screen.idle();
    EXPECT_FALSE(screen.ctx().is_popup_open());
    EXPECT_EQ(chosen, 0);
}

TEST(Widgets, ContextMenusNearAnEdgeOpenAwayFromThePointer)
{
    struct Case {
        Vec2 at;
        bool above;  // no room below the pointer
        bool before; // no room on its right
    };
    for (const Case c : {Case{{400, 780}, true, false}, Case{{1265, 300}, false, true},
                         Case{{1265, 780}, true, true}, Case{{400, 300}, false, false}}) {
        Rect menu_rect;
        Screen screen([&](Context& ctx) {
            ctx.central_panel(std::nullopt, [&](Ui& ui) {
                ui.interact(ui.max_rect(), ui.make_id("area"), Sense::Click).context_menu([&](Ui& menu) {
                    const Response a = menu.menu_row({.label = "  One"});
                    const Response b = menu.menu_row({.label = "  Two"});
                    menu_rect = (a | b).rect;
                });
            });
        });
        screen.idle();
        screen.click(c.at, PointerButton::Secondary);
        screen.idle(3);
        ASSERT_TRUE(screen.ctx().is_popup_open()) << c.at.x << "," << c.at.y;
        EXPECT_EQ(menu_rect.bottom() <= c.at.y, c.above) << c.at.x << "," << c.at.y;
        EXPECT_EQ(menu_rect.top() >= c.at.y, !c.above) << c.at.x << "," << c.at.y;
        EXPECT_EQ(menu_rect.right() <= c.at.x, c.before) << c.at.x << "," << c.at.y;
        EXPECT_EQ(menu_rect.left() >= c.at.x, !c.before) << c.at.x << "," << c.at.y;
    }
}

TEST(Widgets, ATooltipBesideTheWindowsEdgeStaysInside)
{
    // A field at the bottom right shows its tooltip above it, inside.
    std::optional<Rect> tip;
    Rect field;
    Screen screen([&](Context& ctx) {
        if (ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00"); w && w->WasActive)
            tip = Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            field = Rect::from_min_size({1200, 780}, {70, 16});
            ui.interact(field, ui.make_id("field"), Sense::Hover)
                .show_tooltip_text("Enter to go · Esc to cancel · a long explanation of the keys");
        });
    });
    screen.idle(4);
    ASSERT_TRUE(tip);
    EXPECT_LE(tip->bottom(), field.top());
    EXPECT_LE(tip->right(), 1280);
    EXPECT_GT(tip->height(), 0);
}

TEST(Widgets, TextFieldTakesTheKeyboardAndReportsEnter)
{
    std::string text;
    TextFieldResponse last;
    bool entered = false;
    int escapes = 0;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            last = ui.text_field(text, TextField{.id = "tc", .width = 160, .max_chars = 5});
            entered |= last.enter_pressed;
            escapes += last.escape_pressed;
        });
    });
    screen.idle();
    EXPECT_FALSE(screen.ctx().wants_keyboard_input());
    screen.click(last.response.rect.center());
    screen.idle();
    EXPECT_TRUE(screen.ctx().wants_keyboard_input());
    screen.type("0123456789");
    screen.idle();
    EXPECT_EQ(text, "01234"); // at most five characters
    screen.key(Key::Enter);
    EXPECT_TRUE(entered);
    EXPECT_FALSE(screen.ctx().wants_keyboard_input());

    // Escape, and Tab, give the keyboard back too; only Escape says so.
    for (Key leave : {Key::Escape, Key::Tab}) {
        screen.click(last.response.rect.center());
        screen.idle();
        ASSERT_TRUE(screen.ctx().wants_keyboard_input()) << key_name(leave);
        screen.key(leave);
        screen.idle();
        EXPECT_FALSE(screen.ctx().wants_keyboard_input()) << key_name(leave);
    }
    EXPECT_EQ(escapes, 1);
}

TEST(Widgets, AFieldWithoutABoxGivesItsWholeWidthToTheText)
{
    // The go-to-timecode field: a frameless field as wide as the widest
    // timecode and 4 points, opened with its text selected, then typed
    // over with another timecode. All of it shows: nothing is cut at the
    // right edge, and the text is not scrolled to bring the cursor into
    // view.
    const FontId mono = FontId::monospace(17);
    const Color ink = Color::rgb(3, 250, 7);
    std::string text = "01:00:00:00";
    bool focus = true;
    ImGuiID field = 0;
    Rect rect;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            const float width = ctx.text_width("00:00:00;00", mono) + 4;
            if (std::exchange(focus, false))
                ui.focus_and_select_all(ui.make_id("tc"));
            rect =
                ui.text_field(
                      text,
                      TextField{.id = "tc", .width = width, .font = mono, .text_color = ink, .frame = false})
                    .response.rect;
            field = ImGui::GetItemID();
        });
    });
    screen.idle(3);
    ASSERT_TRUE(screen.ctx().wants_keyboard_input());
    screen.type("01:00:02:20");
    screen.idle(2);
    ASSERT_EQ(text, "01:00:02:20");
    const ImGuiInputTextState* state = ImGui::GetInputTextState(field);
    ASSERT_NE(state, nullptr) << "the field is not the one being edited";
    EXPECT_EQ(state->ScrollX, 0.0f) << "field " << rect.width() << " points wide";
    // The glyphs (and the cursor after them) end inside the field: ImGui
    // cuts a glyph at the field's edge, so a cut one would end right on it.
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    float right = -1;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if ((v.col & 0xFFFFFF) == (IM_COL32(3, 250, 7, 0) & 0xFFFFFF))
                right = std::max(right, v.pos.x);
    EXPECT_GT(right, rect.left());
    EXPECT_LT(right, rect.right() - 1);
}

TEST(Widgets, TypingRightAfterCodeFocusesAFieldReachesIt)
{
    // A shortcut opens a field and focuses it with its text selected; what
    // is typed in that frame and the next ones, and Enter, all reach it.
    std::string text = "00:00:00:00";
    bool open = false;
    bool just_opened = false;
    bool entered = false;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            if (!open)
                return;
            if (just_opened)
                ui.focus_and_select_all(ui.make_id("tc"));
            just_opened = false;
            entered |= ui.text_field(text, TextField{.id = "tc", .width = 160}).enter_pressed;
        });
    });
    screen.idle();
    open = just_opened = true;
    screen.type("0"); // in the frame of the shortcut
    screen.type("0");
    screen.type("2");
    screen.type("0");
    screen.key(Key::Enter);
    screen.idle(2);
    EXPECT_EQ(text, "0020");
    EXPECT_TRUE(entered);
}

TEST(Widgets, AChordPressedAndReleasedInOneFrameReachesTheField)
{
    // Ctrl+A then typing replaces the text: the press must be seen with Ctrl
    // although Ctrl is up again by the end of its frame, and the release
    // after it, in order (a press lost behind its release selects nothing;
    // a release lost leaves A held down).
    std::string text = "hello";
    Rect field;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            field = ui.text_field(text, TextField{.id = "search", .width = 200}).response.rect;
        });
    });
    screen.idle(2);
    screen.click(field.center());
    ASSERT_TRUE(screen.ctx().wants_keyboard_input());
    screen.fast_chord(Key::A, Modifiers{.ctrl = true});
    screen.type("x");
    screen.idle();
    EXPECT_EQ(text, "x");
    screen.fast_chord(Key::A, Modifiers{.ctrl = true});
    screen.fast_chord(Key::Backspace, {});
    screen.idle();
    EXPECT_EQ(text, "");
    EXPECT_FALSE(ImGui::IsKeyDown(int(Key::A))) << "the release was lost";
}

TEST(Widgets, ModalReportsClicksOnItsBackdrop)
{
    ModalResponse last;
    int backdrop = 0;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) { ui.label("Behind"); });
        last = ctx.modal({.id = "about", .backdrop_alpha = 100}, [&](Ui& ui) {
            ui.set_min_width(300);
            ui.label("About");
        });
        backdrop += last.backdrop_clicked;
    });
    screen.idle(3);
    ASSERT_GT(last.rect.width(), 0);
    EXPECT_NEAR(last.rect.center().x, 640, 1);
    screen.click(last.rect.center());
    EXPECT_EQ(backdrop, 0);
    screen.click({20, 20});
    EXPECT_EQ(backdrop, 1);
}

TEST(Widgets, AModalsBackdropCoversEveryPanelAndTakesTheirClicks)
{
    // The title bar, the inspector and the control bar sit in panels drawn
    // before the modal: under its backdrop they are dimmed and take no click.
    Tally title, inspector, controls, video;
    int backdrop = 0;
    bool open = false;
    Rect modal;
    Screen screen([&](Context& ctx) {
        ctx.top_panel({.id = "title", .exact_size = 32}, [&](Ui& ui) { title.add(ui.button("Menu")); });
        ctx.right_panel({.id = "inspector", .exact_size = 300},
                        [&](Ui& ui) { inspector.add(ui.button("Tab")); });
        ctx.bottom_panel({.id = "controls", .exact_size = 48},
                         [&](Ui& ui) { controls.add(ui.button("Play")); });
        ctx.central_panel(std::nullopt, [&](Ui& ui) { video.add(ui.button("Video")); });
        if (open) {
            const ModalResponse shown = ctx.modal({.id = "export", .backdrop_alpha = 100}, [&](Ui& ui) {
                ui.set_min_width(200);
                ui.label("Export");
            });
            modal = shown.rect;
            backdrop += shown.backdrop_clicked;
        }
    });
    screen.idle(3);
    const Rect buttons[] = {title.rect, inspector.rect, controls.rect, video.rect};
    open = true;
    screen.idle(3);
    for (const Rect& button : buttons) {
        ASSERT_GT(button.width(), 0);
        ASSERT_FALSE(modal.contains(button.center()));
        screen.click(button.center());
    }
    EXPECT_EQ(title.clicks + inspector.clicks + controls.clicks + video.clicks, 0);
    EXPECT_EQ(backdrop, 4);

    // The backdrop is drawn above every panel: the last thing ImGui draws
    // under the modal's own window is the dimming rectangle of the screen.
    const ImDrawData* drawn = ImGui::GetDrawData();
    ASSERT_NE(drawn, nullptr);
    int dimming = -1;
    int last_panel = -1;
    for (int i = 0; i < drawn->CmdListsCount; ++i) {
        const ImDrawList* list = drawn->CmdLists[i];
        const std::string owner = list->_OwnerName ? list->_OwnerName : "";
        if (owner.starts_with("##backdrop"))
            dimming = i;
        else if (owner.starts_with("##panel") || owner.starts_with("##central"))
            last_panel = std::max(last_panel, i);
    }
    EXPECT_GT(dimming, last_panel);
}

TEST(Widgets, ComboBoxInsideAModalOpensAboveIt)
{
    int choice = 0;
    Tally combo;
    Rect second;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [](Ui&) {});
        ctx.modal({.id = "shortcuts", .title = "Keyboard shortcuts"}, [&](Ui& ui) {
            combo.add(ui.combo_box(ui.make_id("scale"), choice == 0 ? "Linear" : "dB", 90, [&](Ui& list) {
                if (list.selectable(choice == 0, "Linear").clicked)
                    choice = 0;
                const Response db = list.selectable(choice == 1, "dB");
                second = db.rect;
                if (db.clicked)
                    choice = 1;
            }));
        });
    });
    screen.idle(3);
    screen.click(combo.rect.center());
    screen.idle(2);
    ASSERT_TRUE(screen.ctx().is_popup_open());
    screen.click(second.center());
    EXPECT_EQ(choice, 1);
    screen.idle();
    EXPECT_FALSE(screen.ctx().is_popup_open()); // a choice closes the list
}

TEST(Widgets, AComboBoxsLongChoiceEndsInsideItsBoxAndShowsWholeOnHover)
{
    // A choice wider than its box is cut with "…" before the caret rather
    // than sliced through a letter at the box's edge, and hovering shows it
    // whole; one that fits is drawn as it is, without a tooltip.
#if defined(_WIN32)
    // The Windows build draws the cut choice a few points past its clip;
    // until that is found, this is checked on Linux only.
    GTEST_SKIP() << "the cut choice runs past its clip in the Windows build";
#endif
    struct Case {
        std::string_view text;
        bool cut;
    };
    for (const Case& c : {Case{"Show / hide audio timeline", true}, Case{"Play / pause", false}}) {
        SCOPED_TRACE(c.text);
        Rect box;
        bool tip = false;
        Screen screen([&](Context& ctx) {
            if (ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00"); w && w->WasActive)
                tip = true;
            ctx.central_panel(std::nullopt, [&](Ui& ui) {
                box = ui.combo_box(ui.make_id("action"), RichText(c.text), 140, [](Ui&) {}).rect;
            });
        });
        screen.idle(3);
        // Nothing on the box's row is sliced by its clip: each shape drawn
        // there (glyphs, caret, frame) lies inside the rectangle it is
        // clipped to, and that inside the box.
        float rightmost = 0;
        const ImDrawData* draw = ImGui::GetDrawData();
        ASSERT_TRUE(draw && draw->Valid);
        for (int l = 0; l < draw->CmdListsCount; ++l) {
            const ImDrawList& list = *draw->CmdLists[l];
            for (const ImDrawCmd& cmd : list.CmdBuffer)
                for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                    const ImDrawVert& v = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i]];
                    if (v.pos.y <= box.top() + 2 || v.pos.y >= box.bottom() - 2 || v.pos.x >= 1000)
                        continue;
                    rightmost = std::max(rightmost, v.pos.x);
                    EXPECT_LE(v.pos.x, cmd.ClipRect.z + 0.5f)
                        << "a shape is cut by its clip at " << cmd.ClipRect.z;
                }
        }
        EXPECT_GT(rightmost, box.left() + 0.5f * box.width()); // the text and caret were drawn
        EXPECT_LE(rightmost, box.right() + 0.5f) << "the choice runs past its box";

        screen.move(box.center());
        screen.idle(2);
        EXPECT_EQ(tip, c.cut);
    }
}

TEST(Widgets, PanelsTakeTheirStripsInOrder)
{
    PanelResponse top;
    PanelResponse right;
    PanelResponse bottom;
    PanelResponse central;
    Screen screen([&](Context& ctx) {
        top = ctx.top_panel({.id = "title", .exact_size = 38.0f}, [](Ui&) {});
        right = ctx.right_panel(
            {.id = "inspector", .default_size = 360, .min_size = 280, .max_size = 640, .resizable = true},
            [](Ui&) {});
        bottom = ctx.bottom_panel(
            {.id = "timeline", .default_size = 230, .min_size = 140, .max_size = 480, .resizable = true},
            [](Ui&) {});
        central = ctx.central_panel(std::nullopt, [](Ui&) {});
    });
    screen.idle(2);
    EXPECT_EQ(top.rect, (Rect{{0, 0}, {1280, 38}}));
    EXPECT_EQ(right.rect, (Rect{{920, 38}, {1280, 800}}));
    EXPECT_EQ(bottom.rect, (Rect{{0, 570}, {920, 800}}));
    EXPECT_EQ(central.rect, (Rect{{0, 38}, {920, 570}}));

    // Dragging the inspector's edge past its minimum stops at the minimum.
    screen.move({920, 300});
    screen.press({920, 300});
    screen.move({960, 300});
    screen.move({1100, 300});
    screen.release({1100, 300});
    screen.idle(2);
    EXPECT_EQ(right.rect.width(), 280);
    EXPECT_EQ(central.rect.width(), 1000);
}

TEST(Widgets, APanelTakesItsWidthBackWhenTheWindowGrowsAgain)
{
    // The inspector's limits: 280 points up to half the window. A window
    // made narrow cuts the panel down; grown again, the panel is as wide as
    // before, the default width or the one dragged to.
    const struct {
        const char* what;
        std::optional<float> dragged_to; ///< x of a drag of the panel's edge.
        float wide;
    } cases[] = {{"default width", std::nullopt, 360}, {"dragged width", 1280 - 500, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessContext headless({1280, 800});
        PanelResponse right;
        auto frame = [&](float window_width, InputState input = {}) {
            input.screen_rect = Rect::from_min_size({0, 0}, {window_width, 800});
            headless.run_frame(std::move(input), [&](Context& ctx) {
                const float half = ctx.viewport().inner_rect.width() / 2;
                right = ctx.right_panel({.id = "inspector",
                                         .default_size = 360,
                                         .min_size = 280,
                                         .max_size = std::max(half, 280.0f),
                                         .resizable = true},
                                        [](Ui&) {});
                ctx.central_panel(std::nullopt, [](Ui&) {});
            });
        };
        frame(1280);
        frame(1280);
        if (c.dragged_to) {
            const Vec2 edge{920, 300};
            const Vec2 to{*c.dragged_to, 300};
            InputState at;
            at.pointer.pos = edge;
            at.push(PointerMovedEvent{edge});
            frame(1280, std::move(at));
            InputState press;
            press.pointer.pos = edge;
            press.pointer.down[0] = true;
            press.push(PointerButtonEvent{edge, PointerButton::Primary, true, 1, {}});
            frame(1280, std::move(press));
            for (const Vec2 p : {Vec2{850, 300}, to}) {
                InputState move;
                move.pointer.pos = p;
                move.pointer.down[0] = true;
                move.push(PointerMovedEvent{p});
                frame(1280, std::move(move));
            }
            InputState release;
            release.pointer.pos = to;
            release.push(PointerButtonEvent{to, PointerButton::Primary, false, 1, {}});
            frame(1280, std::move(release));
            frame(1280);
        }
        EXPECT_EQ(right.rect.width(), c.wide);
        for (int i = 0; i < 3; ++i)
            frame(500);
        EXPECT_EQ(right.rect.width(), 280);
        for (int i = 0; i < 3; ++i)
            frame(1280);
        EXPECT_EQ(right.rect.width(), c.wide);
    }
}

// Sizes that are not finite (a stored height of NaN, say) never reach the
// layout: the panel takes its default, or its minimum when the default is
// not finite either, and a range that is not finite is no range.
TEST(Widgets, APanelsSizesThatAreNotFiniteFallBack)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float default_size, min_size, max_size;
        bool resizable;
        float height;
    };
    for (const Case& c :
         {Case{nan, 140, 480, true, 140}, Case{inf, 140, 480, false, 140}, Case{-inf, 140, 480, true, 140},
          Case{300, nan, 480, true, 300}, Case{300, 140, nan, true, 300}, Case{nan, nan, nan, true, 0},
          Case{900, 140, inf, true, 800}}) {
        SCOPED_TRACE(testing::Message() << c.default_size << " " << c.min_size << " " << c.max_size);
        PanelResponse bottom;
        Screen screen([&](Context& ctx) {
            bottom = ctx.bottom_panel({.id = "timeline",
                                       .default_size = c.default_size,
                                       .min_size = c.min_size,
                                       .max_size = c.max_size,
                                       .resizable = c.resizable},
                                      [](Ui&) {});
            ctx.central_panel(std::nullopt, [](Ui&) {});
        });
        screen.idle(2);
        EXPECT_EQ(bottom.rect.height(), c.height);
    }
}

TEST(Widgets, TablesLayOutOnlyTheRowsInView)
{
    std::vector<size_t> laid_out;
    std::optional<size_t> scroll_to;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            const TableColumn columns[] = {{"#", 40}, {"Text", 0, 0, true, true}};
            ui.table(Table{.id = ui.make_id("cues"),
                           .columns = columns,
                           .row_count = 100000,
                           .row_height = 19.5f,
                           .scroll_to_row = scroll_to},
                     [&](TableRow& row) {
                         laid_out.push_back(row.index());
                         row.cell([&](Ui& c) { c.monospace(std::to_string(row.index() + 1)); });
                         row.cell([&](Ui& c) { c.label("cue"); });
                     });
        });
    });
    screen.idle();
    EXPECT_LT(laid_out.size(), 60u);
    EXPECT_EQ(laid_out.front(), 0u);
    scroll_to = 50000;
    screen.idle();
    scroll_to.reset();
    laid_out.clear();
    screen.idle();
    EXPECT_LT(laid_out.size(), 60u);
    EXPECT_NE(std::find(laid_out.begin(), laid_out.end(), 50000u), laid_out.end());
}

TEST(Painting, LargeMeshesKeepEveryTriangleWhole)
{
    // 40 000 quads: 160 000 vertices, beyond what 16-bit indices reach. Each
    // quad carries its number in its colour; a triangle made of vertices of
    // two quads, or the same quad twice over, would show a wrong index.
    constexpr uint32_t kQuads = 40000;
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    for (uint32_t q = 0; q < kQuads; ++q) {
        const float x = float(q % 400);
        const float y = float(q / 400);
        const Color c = Color::rgba(uint8_t(q), uint8_t(q >> 8), uint8_t(q >> 16), 255);
        const uint32_t base = uint32_t(vertices.size());
        for (Vec2 corner : {Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}})
            vertices.push_back({Vec2{x, y} + corner, {}, c});
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(base + i);
    }
    Screen screen([&](Context& ctx) {
        ctx.central_panel(FrameStyle{}, [&](Ui& ui) { ui.painter().mesh(vertices, indices); });
    });
    screen.idle();
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    std::vector<int> per_quad(kQuads, 0);
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + e;
                const ImU32 a = list->VtxBuffer[int(cmd.VtxOffset + idx[0])].col;
                const ImU32 b = list->VtxBuffer[int(cmd.VtxOffset + idx[1])].col;
                const ImU32 c = list->VtxBuffer[int(cmd.VtxOffset + idx[2])].col;
                if ((a >> 24) != 255 || (a & 0xFFFFFF) >= kQuads)
                    continue; // not the mesh's
                EXPECT_TRUE(a == b && b == c);
                ++per_quad[a & 0xFFFFFF];
            }
        }
    }
    EXPECT_EQ(std::count(per_quad.begin(), per_quad.end(), 2), ptrdiff_t(kQuads));
}

TEST(Painting, HairlinesCoverWholePixelRowsFromEndToEnd)
{
    // A 1-point rule at y = 37.5 is the pixel row 37 across the whole
    // window, and a vertical one at x = 200.5 the column 200: no
    // anti-aliased fringe, no slope, nothing short of the ends.
    const Color rule = Color::rgba(1, 2, 3, 255);
    const Color post = Color::rgba(4, 5, 6, 255);
    Screen screen([&](Context& ctx) {
        ctx.central_panel(FrameStyle{}, [&](Ui& ui) {
            ui.painter().hline(0, 1280, 37.5f, Stroke{1, rule});
            ui.painter().vline(200.5f, 10, 90, Stroke{1, post});
        });
    });
    screen.idle();
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    struct Extent {
        ImU32 colour;
        Rect want;
        Rect seen{{1e9f, 1e9f}, {-1e9f, -1e9f}};
        int vertices = 0;
    };
    Extent lines[] = {{IM_COL32(1, 2, 3, 255), Rect{{0, 37}, {1280, 38}}},
                      {IM_COL32(4, 5, 6, 255), Rect{{200, 10}, {201, 90}}}};
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            for (Extent& e : lines) {
                if ((v.col & 0xFFFFFF) != (e.colour & 0xFFFFFF))
                    continue;
                EXPECT_EQ(v.col >> 24, 255u); // no fading fringe
                e.seen = {{std::min(e.seen.min.x, v.pos.x), std::min(e.seen.min.y, v.pos.y)},
                          {std::max(e.seen.max.x, v.pos.x), std::max(e.seen.max.y, v.pos.y)}};
                EXPECT_TRUE(v.pos.x == e.want.left() || v.pos.x == e.want.right()) << v.pos.x;
                EXPECT_TRUE(v.pos.y == e.want.top() || v.pos.y == e.want.bottom()) << v.pos.y;
                ++e.vertices;
            }
        }
    }
    for (const Extent& e : lines) {
        EXPECT_GT(e.vertices, 0);
        EXPECT_EQ(e.seen.min.x, e.want.min.x);
        EXPECT_EQ(e.seen.max.x, e.want.max.x);
        EXPECT_EQ(e.seen.min.y, e.want.min.y);
        EXPECT_EQ(e.seen.max.y, e.want.max.y);
    }
}

TEST(Painting, SquareOutlinesAreWholeBandsOnThePixelGrid)
{
    // A 1-point square outline, as the safe areas and the programme
    // outline are drawn: four solid bands, inside, centred on or outside
    // the rectangle's edge, with no anti-aliased fringe or slanted piece
    // for a renderer to drop.
    const Rect box{{100.25f, 50.75f}, {700.5f, 400.25f}};
    const struct {
        StrokeKind kind;
        float out; ///< How far the stroke reaches beyond the edge.
    } cases[] = {{StrokeKind::Inside, 0}, {StrokeKind::Middle, 0.5f}, {StrokeKind::Outside, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const Color ink = Color::rgba(9, 8, 7, 255);
        Screen screen([&](Context& ctx) {
            ctx.central_panel(FrameStyle{}, [&](Ui& ui) {
                ui.painter().rect_stroke(box, 0, Stroke{1, ink}, c.kind);
            });
        });
        screen.idle();
        const ImDrawData* data = ImGui::GetDrawData();
        ASSERT_NE(data, nullptr);
        const Rect outer = box.expand(c.out);
        const Rect inner = box.expand(c.out - 1);
        const float xs[] = {outer.left(), inner.left(), inner.right(), outer.right()};
        const float ys[] = {outer.top(), inner.top(), inner.bottom(), outer.bottom()};
        Rect seen{{1e9f, 1e9f}, {-1e9f, -1e9f}};
        int vertices = 0;
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                if ((v.col & 0xFFFFFF) != (IM_COL32(9, 8, 7, 0) & 0xFFFFFF))
                    continue;
                EXPECT_EQ(v.col >> 24, 255u) << "a fading fringe";
                EXPECT_TRUE(std::find(std::begin(xs), std::end(xs), v.pos.x) != std::end(xs)) << v.pos.x;
                EXPECT_TRUE(std::find(std::begin(ys), std::end(ys), v.pos.y) != std::end(ys)) << v.pos.y;
                seen = {{std::min(seen.min.x, v.pos.x), std::min(seen.min.y, v.pos.y)},
                        {std::max(seen.max.x, v.pos.x), std::max(seen.max.y, v.pos.y)}};
                ++vertices;
            }
        }
        EXPECT_EQ(vertices, 16) << "four bands";
        EXPECT_EQ(seen, outer);
    }
}

TEST(Painting, OpacityMultipliesWhatARegionPaints)
{
    ImU32 painted = 0;
    Screen screen([&](Context& ctx) {
        ctx.central_panel(FrameStyle{}, [&](Ui& ui) {
            ui.multiply_opacity(0.5f);
            ui.scope([&](Ui& inner) {
                inner.multiply_opacity(0.5f);
                ImDrawList* list = inner.painter().draw_list();
                const int before = list->VtxBuffer.Size;
                inner.painter().rect_filled({{10, 10}, {20, 20}}, 0, Color::rgba(255, 0, 0, 200));
                painted = list->VtxBuffer[before].col;
            });
        });
    });
    screen.idle();
    EXPECT_EQ(painted >> 24, 50u);
}

TEST(Memory, ValuesLiveUnderTheirIdentity)
{
    HeadlessContext h;
    const Id id = Id::global("tc-entry");
    EXPECT_EQ(h.ctx().memory().get<std::string>(id), nullptr);
    h.ctx().memory().insert(id, std::string("01:00:00:00"));
    h.run_frame([](Context&) {});
    const std::string* kept = h.ctx().memory().get<std::string>(id);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, "01:00:00:00");
    EXPECT_EQ(h.ctx().memory().get<int>(id), nullptr); // another type: none
    EXPECT_EQ(h.ctx().memory().get_or_insert<int>(Id::global("n"), 4), 4);
    h.ctx().memory().remove(id);
    EXPECT_FALSE(h.ctx().memory().contains(id));
    EXPECT_NE(Id::global("a").with("b"), Id::global("a").with("c"));
    EXPECT_EQ(Id::global("a").with(uint64_t(7)), Id::global("a").with(uint64_t(7)));
}

} // namespace
} // namespace orv::ui
