// The menus and the control bar drawn frame by frame in a window-less
// context: what the pointer's clicks on them append to the action queue,
// and which popups they open and close.

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "app_support.h"
#include "orv-app/ui/menu/control_bar.h"
#include "orv-app/ui/menu/menu.h"
#include "orv-app/ui/volume.h"
#include "orv-app/ui/widgets.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"

namespace orv::app {
namespace {

constexpr ui::Vec2 kScreen{1280, 800};

/// Frames of a headless window with the pointer following the events.
class Frames {
public:
    /// One frame of `draw` in the central panel; the actions it appended.
    std::vector<Action> frame(const std::function<void(ui::Ui&, std::vector<Action>&)>& draw,
                              std::vector<ui::InputEvent> events = {})
    {
        ui::InputState input;
        for (const ui::InputEvent& event : events) {
            if (const auto* moved = std::get_if<ui::PointerMovedEvent>(&event))
                pointer_.pos = moved->pos;
            if (const auto* button = std::get_if<ui::PointerButtonEvent>(&event)) {
                pointer_.pos = button->pos;
                pointer_.down[size_t(button->button)] = button->pressed;
            }
        }
        input.events = std::move(events);
        input.pointer.pos = pointer_.pos;
        input.pointer.down = pointer_.down;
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

    ui::HeadlessContext headless{kScreen};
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
    std::map<std::string, ui::Rect> rects;

    void draw(ui::Ui& ui, std::vector<Action>& actions)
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

class ControlBarFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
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
            const auto items =
                control_bar::bar_items(control_bar::bar_state(*app, *app->session, std::nullopt, 0), grants);
            rects = control_bar::draw_items(row, *app, actions, items);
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
    // More, full screen, inspector, timeline, picture, captions, readout,
    // slider, mute: right to left without gaps wider than the bar's.
    ASSERT_EQ(rects.size(), 9u);
    for (size_t i = 1; i < rects.size(); ++i)
        EXPECT_LE(rects[i].right(), rects[i - 1].left()) << i;
    EXPECT_NEAR(rects[1].right(), rects[0].left() - control_bar::kGap, 0.5f);
    EXPECT_NEAR(rects[7].width(), control_bar::kVolumeSliderWidth, 0.5f);

    EXPECT_EQ(f.click(draw, centre(rects[1])), (std::vector<Action>{action::ToggleFullscreen{}}));
    EXPECT_EQ(f.click(draw, centre(rects[2])), (std::vector<Action>{action::ToggleInspector{}}));
    EXPECT_EQ(f.click(draw, centre(rects[3])), (std::vector<Action>{action::ToggleTimeline{}}));

    // "More" opens the main menu and a second click closes it; neither
    // appends anything.
    EXPECT_TRUE(f.click(draw, centre(rects[0])).empty());
    EXPECT_TRUE(f.popup_open);
    EXPECT_TRUE(f.click(draw, centre(rects[0])).empty());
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
    const ui::Rect slider = rects[7];
    const float x0 = slider.left() + widgets::kVolumeTrackInset;
    const float x1 = slider.right() - widgets::kVolumeTrackInset;

    const std::vector<Action> set = f.click(draw, {x0 + (x1 - x0) * 0.75f, slider.center().y});
    ASSERT_FALSE(set.empty());
    const auto* volume = std::get_if<action::SetVolume>(&set.back());
    ASSERT_NE(volume, nullptr);
    EXPECT_NEAR(volume->volume, 0.75f, 0.01f);

    // The player changes only through the dispatcher; a double-click on the
    // slider asks for exactly full volume.
    EXPECT_FLOAT_EQ(app->session->audio->volume(), 0.2f);
    const std::vector<Action> full =
        f.click(draw, {x0 + 5, slider.center().y}, ui::PointerButton::Primary, 2);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.back(), Action{action::SetVolume{1.0f}});
}

} // namespace
} // namespace orv::app
