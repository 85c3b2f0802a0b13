// The menus and the control bar drawn frame by frame in a window-less
// context: what the pointer's clicks on them append to the action queue,
// and which popups they open and close.

#include <cmath>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_support.h"
#include "lum-platform/process.h"
#include "orv-app/ui/menu/control_bar.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-app/ui/volume.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"
#include "support/samples.h"

namespace orv::app {
namespace {

constexpr ui::Vec2 kScreen{1280, 800};

/// Frames of a headless window with the pointer following the events.
class Frames {
public:
    explicit Frames(ui::Vec2 size = kScreen) : headless(size) {}

    /// One frame of `draw` in the central panel; the actions it appended.
    std::vector<Action> frame(const std::function<void(ui::Ui&, std::vector<Action>&)>& draw,
                              std::vector<ui::InputEvent> events = {}, ui::Vec2 scroll_delta = {})
    {
        ui::InputState input;
        input.scroll_delta = scroll_delta;
        input.events = std::move(events);
        test::follow_pointer(pointer_, input);
        std::vector<Action> actions;
        headless.run_frame(std::move(input), [&](ui::Context& ctx) {
            ctx.central_panel(std::nullopt, [&](ui::Ui& ui) { draw(ui, actions); });
            popup_open = ctx.is_popup_open();
        });
        return actions;
    }

    /// Moves to `at` (in two steps, from where the pointer is), presses and
    /// releases there, and lets one more frame pass.
    std::vector<Action> click(const std::function<void(ui::Ui&, std::vector<Action>&)>& draw, ui::Vec2 at,
                              ui::PointerButton button = ui::PointerButton::Primary, uint8_t clicks = 1)
    {
        std::vector<Action> all;
        auto keep = [&](std::vector<Action> more) { all.insert(all.end(), more.begin(), more.end()); };
        keep(move_to(draw, at));
        keep(frame(draw, {ui::PointerButtonEvent{at, button, true, clicks}}));
        keep(frame(draw, {ui::PointerButtonEvent{at, button, false, clicks}}));
        keep(frame(draw));
        return all;
    }

    std::vector<Action> move_to(const std::function<void(ui::Ui&, std::vector<Action>&)>& draw, ui::Vec2 at)
    {
        const ui::Vec2 from = pointer_.pos.value_or(at);
        std::vector<Action> all = frame(draw, {ui::PointerMovedEvent{from + (at - from) * 0.5f}});
        const std::vector<Action> more = frame(draw, {ui::PointerMovedEvent{at}});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    /// The wheel turned by `dy` over `at` (negative moves the content up).
    std::vector<Action> scroll(const std::function<void(ui::Ui&, std::vector<Action>&)>& draw, ui::Vec2 at,
                               float dy)
    {
        pointer_.pos = at;
        return frame(draw, {ui::ScrollEvent{{0, dy}, {}}}, {0, dy});
    }

    ui::HeadlessContext headless;
    bool popup_open = false;

private:
    ui::PointerState pointer_;
};

ui::Vec2 centre(const ui::Rect& r)
{
    return r.center();
}

/// A popup under a button, holding `menu`, with the rows drawn in the last
/// frame by label.
struct MenuUnderTest {
    menu::Menu menu;
    bool open_now = false;
    /// The button sits at the window's bottom right, as the control bar's do.
    bool at_bottom_right = false;
    std::map<std::string, ui::Rect> rects;

    void draw(ui::Ui& ui, std::vector<Action>& actions)
    {
        if (at_bottom_right) {
            ui.add_space(ui.available_height() - 40);
            ui.allocate_ui({ui.available_width(), 40}, ui::Layout::right_to_left(),
                           [&](ui::Ui& row) { draw_menu(row, actions); });
        } else {
            draw_menu(ui, actions);
        }
    }

    void draw_menu(ui::Ui& ui, std::vector<Action>& actions)
    {
        const ui::Response anchor = ui.button(ui::RichText("Menu"));
        const ui::Id popup = ui.make_id("menu-under-test");
        if (open_now)
            ui.toggle_popup(popup);
        open_now = false;
        std::vector<menu::DrawnRow> drawn;
        ui.popup_below(popup, anchor, 230, [&](ui::Ui& m) { menu::show(m, actions, menu, &drawn); });
        rects.clear();
        for (const menu::DrawnRow& row : drawn)
            rects[row.label] = row.rect;
    }
};

TEST(MenuFrames, ChoosingARowInASubmenuAppendsItOnceAndClosesTheWholeMenu)
{
    Frames f;
    MenuUnderTest m;
    const CaptionChoice cc2{CaptionChoice::Cea608, 1, 0};
    m.menu = {230,
              {
                  menu::ScrollList{"list",
                                   360,
                                   {menu::CheckRow{true, "CC1", action::SelectCaption{std::nullopt}},
                                    menu::CheckRow{false, "CC2", action::SelectCaption{cc2}}}},
                  menu::command(widgets::icon::play, "Play", action::PlayPause{}),
                  menu::command(widgets::icon::x, "Close", action::CloseMedia{}, false),
                  menu::Submenu{0xE18C, "Theme", true, [] { return menu::theme_menu(2); }},
              }};
    auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) { m.draw(ui, actions); };

    m.open_now = true;
    EXPECT_TRUE(f.frame(draw).empty());
    EXPECT_TRUE(f.frame(draw).empty());
    ASSERT_TRUE(f.popup_open);
    ASSERT_TRUE(m.rects.count("Theme"));

    // A disabled row queues nothing and leaves the menu open.
    EXPECT_TRUE(f.click(draw, centre(m.rects.at("Close"))).empty());
    EXPECT_TRUE(f.popup_open);

    // Hovering the entry opens the submenu; its "Dark" row is chosen.
    f.move_to(draw, centre(m.rects.at("Theme")));
    f.frame(draw);
    ASSERT_TRUE(m.rects.count("Dark"));
    const ui::Rect dark = m.rects.at("Dark");
    ASSERT_GT(dark.left(), m.rects.at("Theme").left());
    const std::vector<Action> chosen = f.click(draw, centre(dark));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], Action{action::SetTheme{0}});
    EXPECT_FALSE(f.popup_open);

    // A row of a scroll list closes the menu too.
    m.open_now = true;
    f.frame(draw);
    f.frame(draw);
    ASSERT_TRUE(m.rects.count("CC2"));
    EXPECT_EQ(f.click(draw, centre(m.rects.at("CC2"))), (std::vector<Action>{action::SelectCaption{cc2}}));
    EXPECT_FALSE(f.popup_open);
}

TEST(MenuFrames, ChoosingAnAlreadyCheckedRowAppendsItAgain)
{
    Frames f;
    MenuUnderTest m;
    m.menu = menu::theme_menu(0);
    auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) { m.draw(ui, actions); };
    m.open_now = true;
    f.frame(draw);
    f.frame(draw);
    const std::vector<Action> chosen = f.click(draw, centre(m.rects.at("Dark")));
    EXPECT_EQ(chosen, (std::vector<Action>{action::SetTheme{0}}));
    EXPECT_FALSE(f.popup_open);
}

TEST(MenuFrames, HoveringAnotherEntrySwitchesTheOpenSubmenu)
{
    Frames f;
    MenuUnderTest m;
    const menu::CaptionsState captions{true, {{std::nullopt, "Off", false}}, std::nullopt};
    menu::MainMenuContents contents{
        [] { return menu::playback_menu(false); },
        [captions] { return menu::captions_menu(captions); },
        [] { return menu::quality_menu({}); },
        [] { return menu::picture_menu({.media_open = true}); },
        [] { return menu::audio_menu({.media_open = true}); },
        [] { return menu::theme_menu(2); },
    };
    m.menu = menu::main_menu({.media_open = true}, contents);
    auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) { m.draw(ui, actions); };
    m.open_now = true;
    f.frame(draw);
    f.frame(draw);
    ASSERT_TRUE(m.rects.count("Playback") && m.rects.count("Captions"));
    const ui::Rect playback = m.rects.at("Playback");
    const ui::Rect captions_entry = m.rects.at("Captions");

    auto hover = [&](const ui::Rect& entry) {
        f.move_to(draw, centre(entry));
        f.frame(draw);
        f.frame(draw);
    };
    hover(playback);
    EXPECT_TRUE(m.rects.count("Next frame"));
    EXPECT_FALSE(m.rects.count("Next channel"));

    // Down to the next entry of the main menu: its submenu replaces the
    // first, and back again.
    hover(captions_entry);
    EXPECT_FALSE(m.rects.count("Next frame"));
    ASSERT_TRUE(m.rects.count("Next channel"));
    hover(playback);
    EXPECT_TRUE(m.rects.count("Next frame"));
    EXPECT_FALSE(m.rects.count("Next channel"));

    // A row of the submenu that took over is chosen as any other.
    hover(captions_entry);
    ASSERT_TRUE(m.rects.count("Next channel"));
    const ui::Rect next_channel = m.rects.at("Next channel");
    EXPECT_GT(next_channel.left(), captions_entry.left());
    // Along the entry into the submenu first, as a hand does.
    f.move_to(draw, {next_channel.center().x, captions_entry.center().y});
    EXPECT_EQ(f.click(draw, centre(m.rects.at("Next channel"))),
              (std::vector<Action>{action::CycleCaption{}}));
    EXPECT_FALSE(f.popup_open);
}

class ControlBarFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_PROGRAM("ffmpeg");
        test::ClipOptions options;
        options.frames = 10;
        options.audio = true;
        const auto clip = test::make_counter_clip(::orv::test::temp_dir(), options);
        ASSERT_FALSE(clip.empty());
        app->open_media(clip);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
        ASSERT_TRUE(app->session->audio);
    }

    /// The bar at the right end of a row across the window's bottom, as the
    /// transport row lays it out.
    void draw(ui::Ui& ui, std::vector<Action>& actions)
    {
        ui.add_space(ui.available_height() - 40);
        ui.allocate_ui({ui.available_width(), 40}, ui::Layout::right_to_left(), [&](ui::Ui& row) {
            control_bar::BarState state = control_bar::bar_state(*app, *app->session, std::nullopt, 0);
            // Every button, the panel toggles included.
            state.panels = menu::Panels{};
            rects = control_bar::draw_items(row, *app, actions, control_bar::bar_items(state, grants));
        });
    }

    std::function<void(ui::Ui&, std::vector<Action>&)> drawer()
    {
        return [this](ui::Ui& ui, std::vector<Action>& actions) { draw(ui, actions); };
    }

    test::FakeShell shell;
    test::PulledOutput output;
    std::unique_ptr<App> app = test::make_app(shell, output);
    osd::ControlBarGrants grants{true, true, true, true, true, true, true, true, true};
    std::vector<ui::Rect> rects;
    Frames f;
};

TEST_F(ControlBarFrames, ButtonsAppendTheirCommandsOrOpenTheirPopups)
{
    const auto draw = drawer();
    f.frame(draw);
    // More, full screen, inspector, timeline, picture, SDI output, captions,
    // readout, slider, mute: right to left without gaps wider than the bar's.
    ASSERT_EQ(rects.size(), 10u);
    for (size_t i = 1; i < rects.size(); ++i)
        EXPECT_LE(rects[i].right(), rects[i - 1].left()) << i;
    EXPECT_NEAR(rects[1].right(), rects[0].left() - control_bar::kGap, 0.5f);
    EXPECT_NEAR(rects[8].width(), control_bar::kVolumeSliderWidth, 0.5f);

    EXPECT_EQ(f.click(draw, centre(rects[1])), (std::vector<Action>{action::ToggleFullscreen{}}));
    EXPECT_EQ(f.click(draw, centre(rects[2])), (std::vector<Action>{action::ToggleInspector{}}));
    EXPECT_EQ(f.click(draw, centre(rects[3])), (std::vector<Action>{action::ToggleTimeline{}}));

    // "More" opens the main menu and a second click closes it; neither
    // appends anything.
    EXPECT_TRUE(f.click(draw, centre(rects[0])).empty());
    EXPECT_TRUE(f.popup_open);
    EXPECT_TRUE(f.click(draw, centre(rects[0])).empty());
    EXPECT_FALSE(f.popup_open);

    // So do the SDI output button and its popup.
    EXPECT_TRUE(f.click(draw, centre(rects[5])).empty());
    EXPECT_TRUE(f.popup_open);
    EXPECT_TRUE(f.click(draw, centre(rects[5])).empty());
    EXPECT_FALSE(f.popup_open);
}

TEST_F(ControlBarFrames, RightClickOnMuteOpensTheAudioMenuAndAClickMutesAndClosesIt)
{
    const auto draw = drawer();
    f.frame(draw);
    const ui::Rect mute = rects.back();
    EXPECT_TRUE(f.click(draw, centre(mute), ui::PointerButton::Secondary).empty());
    EXPECT_TRUE(f.popup_open);
    EXPECT_EQ(f.click(draw, centre(mute)), (std::vector<Action>{action::ToggleMute{}}));
    EXPECT_FALSE(f.popup_open);
}

TEST_F(ControlBarFrames, TheSliderAppendsTheNewVolumeAndADoubleClickGivesFull)
{
    const auto draw = drawer();
    app->session->audio->set_volume(0.2f);
    f.frame(draw);
    const ui::Rect slider = rects[8];
    const float x0 = slider.left() + widgets::kVolumeTrackInset;
    const float x1 = slider.right() - widgets::kVolumeTrackInset;

    // Pointer positions arrive in whole pixels: click on the pixel nearest
    // three quarters of the track.
    const float x = std::floor(x0 + (x1 - x0) * 0.75f + 0.5f);
    const std::vector<Action> set = f.click(draw, {x, slider.center().y});
    ASSERT_FALSE(set.empty());
    const auto* volume = std::get_if<action::SetVolume>(&set.back());
    ASSERT_NE(volume, nullptr);
    EXPECT_NEAR(volume->volume, (x - x0) / (x1 - x0), 0.01f);
    EXPECT_NEAR(volume->volume, 0.75f, 0.02f);

    // The player changes only through the dispatcher; a double-click on the
    // slider asks for exactly full volume.
    EXPECT_FLOAT_EQ(app->session->audio->volume(), 0.2f);
    const std::vector<Action> full =
        f.click(draw, {x0 + 5, slider.center().y}, ui::PointerButton::Primary, 2);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.back(), Action{action::SetVolume{1.0f}});
}

/// The smallest window, with a file open: the menus taller than the window
/// scroll, and what pops up at its edges stays inside.
class SmallWindowFrames : public ::testing::Test {
protected:
    static constexpr ui::Vec2 kSmallest{720, 440};

    void SetUp() override
    {
        ORV_REQUIRE_PROGRAM("ffmpeg");
        test::ClipOptions options;
        options.frames = 10;
        options.audio = true;
        const auto clip = test::make_counter_clip(::orv::test::temp_dir(), options);
        ASSERT_FALSE(clip.empty());
        app->open_media(clip);
        ASSERT_TRUE(app->session) << app->media_error.value_or("");
    }

    /// Opens `m` from its button at the window's bottom right.
    void open(MenuUnderTest& m)
    {
        m.at_bottom_right = true;
        m.open_now = true;
        auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) { m.draw(ui, actions); };
        for (int i = 0; i < 3; ++i)
            f.frame(draw);
    }

    /// Turns the wheel over `at` until the row `label` is wholly in the
    /// window; false when it never gets there.
    bool scroll_into_view(MenuUnderTest& m, std::string_view label, ui::Vec2 at)
    {
        auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) { m.draw(ui, actions); };
        for (int i = 0; i < 40; ++i) {
            const ui::Rect row = m.rects.at(std::string(label));
            if (row.top() >= 0 && row.bottom() <= kSmallest.y)
                return true;
            f.scroll(draw, at, row.bottom() > kSmallest.y ? -50.0f : 50.0f);
        }
        return false;
    }

    test::FakeShell shell;
    test::PulledOutput output;
    std::unique_ptr<App> app = test::make_app(shell, output);
    Frames f{kSmallest};
};

TEST_F(SmallWindowFrames, MenusTallerThanTheWindowScrollToTheirLastRow)
{
    struct Case {
        std::string name;
        menu::Menu menu;
        std::string first_row;
        std::string last_row;
        Action last_action;
    };
    const Session* session = &*app->session;
    const std::vector<Case> cases = {
        {"main", menu::main_menu(menu::main_menu_state(*app), menu::main_menu_contents(*app)), "Open\u2026",
         "Quit", action::Quit{}},
        {"captions", menu::captions_menu(menu::captions_state(session)), "Off",
         "Embed captions into video\u2026", action::OpenEmbed{}},
        {"picture", menu::picture_menu(menu::picture_state(*app)), "Auto (flagged frames)", "Program",
         action::ToggleOutline{}},
        {"audio", menu::audio_menu(menu::audio_state(session)), "Mute", "Next dropout", action::Dropout{1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuUnderTest m;
        m.menu = c.menu;
        open(m);
        ASSERT_TRUE(f.popup_open);
        ASSERT_TRUE(m.rects.count(c.last_row));
        // The popup starts inside the window and shows its top rows.
        for (const auto& [label, rect] : m.rects) {
            EXPECT_GE(rect.left(), 0) << label;
            EXPECT_LE(rect.right(), kSmallest.x) << label;
        }
        ASSERT_TRUE(m.rects.count(c.first_row));
        EXPECT_GE(m.rects.at(c.first_row).top(), 0);

        // The wheel over the popup's last rows in view brings the last row
        // in, and a click there chooses it.
        const ui::Vec2 over{m.rects.at(c.last_row).center().x, kSmallest.y - 24};
        ASSERT_TRUE(scroll_into_view(m, c.last_row, over));
        auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) { m.draw(ui, actions); };
        EXPECT_EQ(f.click(draw, centre(m.rects.at(c.last_row))), (std::vector<Action>{c.last_action}));
        EXPECT_FALSE(f.popup_open);
    }
}

TEST_F(SmallWindowFrames, TheCaptionChoicesScrollInsideTheirListWithTheCommandsBelowIt)
{
    MenuUnderTest m;
    m.menu = menu::captions_menu(menu::captions_state(&*app->session));
    open(m);
    ASSERT_TRUE(m.rects.count("A \u00b7 708 service 6"));
    ASSERT_TRUE(m.rects.count("Next channel"));
    const ui::Rect off = m.rects.at("Off");
    const ui::Vec2 over_list{off.center().x, off.bottom() + 40};
    auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) { m.draw(ui, actions); };
    const float commands_top = m.rects.at("Next channel").top();
    for (int i = 0; i < 20; ++i)
        f.scroll(draw, over_list, -50);
    // The list has scrolled to its last choice; the commands under it have
    // not moved.
    const ui::Rect last_choice = m.rects.at("A \u00b7 708 service 6");
    EXPECT_LE(last_choice.bottom(), commands_top);
    EXPECT_GE(last_choice.top(), off.top() - 1);
    EXPECT_EQ(m.rects.at("Next channel").top(), commands_top);
    const CaptionChoice service6{CaptionChoice::Cea708, 6, 0};
    EXPECT_EQ(f.click(draw, centre(last_choice)), (std::vector<Action>{action::SelectCaption{service6}}));
}

/// The tooltip the toolkit shows in this frame, if any.
std::optional<ui::Rect> tooltip_rect()
{
    if (ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00"); w && w->WasActive)
        return ui::Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
    return std::nullopt;
}

TEST_F(SmallWindowFrames, TooltipsOfTheBarAtTheWindowsCornerStayInside)
{
    std::vector<ui::Rect> rects;
    std::optional<ui::Rect> tip;
    auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) {
        tip = tooltip_rect();
        ui.add_space(ui.available_height() - 40);
        ui.allocate_ui({ui.available_width(), 40}, ui::Layout::right_to_left(), [&](ui::Ui& row) {
            osd::ControlBarGrants grants{true, true, true, true, true, true, true, true, true};
            rects = control_bar::draw_items(
                row, *app, actions,
                control_bar::bar_items(control_bar::bar_state(*app, *app->session, std::nullopt, 0), grants));
        });
    };
    f.frame(draw);
    ASSERT_GE(rects.size(), 2u);
    // "More" sits in the corner; the mute button has the longest tooltip.
    for (const ui::Rect& button : {rects.front(), rects.back()}) {
        f.move_to(draw, {button.center().x, button.bottom() - 2});
        for (int i = 0; i < 3; ++i)
            f.frame(draw);
        ASSERT_TRUE(tip);
        EXPECT_GE(tip->left(), 0);
        EXPECT_LE(tip->right(), kSmallest.x);
        EXPECT_GE(tip->top(), 0);
        EXPECT_LE(tip->bottom(), kSmallest.y);
        EXPECT_GT(tip->height(), 0);
    }
}

TEST_F(SmallWindowFrames, TheMainMenuAsAContextMenuInTheCornerStaysInsideAndReachesQuit)
{
    // As the video view opens it on a secondary click.
    std::map<std::string, ui::Rect> rects;
    auto draw = [&](ui::Ui& ui, std::vector<Action>& actions) {
        ui.interact(ui.max_rect(), ui.make_id("picture"), ui::Sense::Click).context_menu([&](ui::Ui& m) {
            std::vector<menu::DrawnRow> drawn;
            menu::show(m, actions,
                       menu::main_menu(menu::main_menu_state(*app), menu::main_menu_contents(*app)), &drawn);
            for (const menu::DrawnRow& row : drawn)
                rects[row.label] = row.rect;
        });
    };
    f.frame(draw);
    // Just inside the picture, which the panel's margin keeps off the edge.
    const ui::Vec2 corner{kSmallest.x - 12, kSmallest.y - 12};
    f.click(draw, corner, ui::PointerButton::Secondary);
    f.frame(draw);
    f.frame(draw);
    ASSERT_TRUE(f.popup_open);
    ASSERT_TRUE(rects.count("Open\u2026") && rects.count("Quit"));
    EXPECT_GE(rects.at("Open\u2026").top(), 0);
    EXPECT_LE(rects.at("Open\u2026").right(), corner.x); // it opens to the left of the pointer
    EXPECT_GE(rects.at("Open\u2026").left(), 0);
    for (int i = 0; i < 40 && rects.at("Quit").bottom() > kSmallest.y; ++i)
        f.scroll(draw, {rects.at("Quit").center().x, kSmallest.y * 0.5f}, -50);
    ASSERT_LE(rects.at("Quit").bottom(), kSmallest.y);
    EXPECT_EQ(f.click(draw, centre(rects.at("Quit"))), (std::vector<Action>{action::Quit{}}));
}

} // namespace
} // namespace orv::app
