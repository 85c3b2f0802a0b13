// The jog controller reader over a scripted HID bus, and what the App makes
// of its messages: status, held buttons and the frame's actions.

#include <gtest/gtest.h>

#include "app_support.h"
#include "menu_support.h"
#include "orv-app/actions.h"
#include "orv-app/ui/controller/reader.h"
#include "support/scripted_hid.h"

namespace orv::app::test {
namespace {

using controller::ControllerMsg;
using Report = orv::test::ScriptedHidBus::Report;

constexpr controller::ReaderTiming kFast{std::chrono::milliseconds(20), std::chrono::milliseconds(10),
                                         std::chrono::milliseconds(10)};
const shuttle::HidDeviceInfo kXpress{"/dev/hidraw-xpress", "X1", 0x0020};

controller::HidOpener opener_of(const std::shared_ptr<orv::test::ScriptedHidBus>& bus)
{
    return
        [bus]() -> lum::Result<std::unique_ptr<shuttle::HidContext>, std::string> { return bus->context(); };
}

Report report(int8_t ring, uint8_t jog, uint16_t buttons)
{
    return {uint8_t(ring), jog, 0, uint8_t(buttons & 0xFF), uint8_t(buttons >> 8)};
}

/// Messages until `count` have come (or 5 s passed).
std::vector<ControllerMsg> take(controller::Reader& reader, size_t count)
{
    std::vector<ControllerMsg> got;
    wait_until([&] {
        while (auto m = reader.try_recv())
            got.push_back(std::move(*m));
        return got.size() >= count;
    });
    return got;
}

template <typename T>
const T& as(const ControllerMsg& m)
{
    EXPECT_TRUE(std::holds_alternative<T>(m)) << "message kind " << m.index();
    static const T empty{};
    return std::holds_alternative<T>(m) ? std::get<T>(m) : empty;
}

shuttle::ShuttleEvent input_event(const ControllerMsg& m)
{
    return as<controller::msg::Input>(m).event;
}

TEST(ControllerReader, ConnectsReadsAndReconnectsAfterUnplugging)
{
    auto bus = std::make_shared<orv::test::ScriptedHidBus>();
    bus->plug(kXpress);
    // Held while the controller opens: the baseline, not a press.
    bus->queue_report(kXpress.path, report(0, 100, 0x0010));
    auto reader = controller::Reader::spawn(opener_of(bus), {}, kFast);
    ASSERT_TRUE(reader.has_value()) << reader.error();

    std::vector<ControllerMsg> got = take(*reader, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(as<controller::msg::Connected>(got[0]).name, "ShuttleXpress");
    EXPECT_EQ(as<controller::msg::Connected>(got[0]).model, shuttle::ShuttleModel::Xpress);

    bus->queue_report(kXpress.path, report(2, 99, 0x0010));
    bus->queue_report(kXpress.path, report(2, 99, 0x0000));
    got = take(*reader, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(input_event(got[0]), shuttle::ShuttleEvent(shuttle::event::Ring{2}));
    EXPECT_EQ(input_event(got[1]), shuttle::ShuttleEvent(shuttle::event::Jog{-1}));
    EXPECT_EQ(input_event(got[2]), shuttle::ShuttleEvent(shuttle::event::Button{5, false}));

    bus->unplug(kXpress.path);
    got = take(*reader, 1);
    ASSERT_EQ(got.size(), 1u);
    as<controller::msg::Disconnected>(got[0]);

    bus->plug(kXpress);
    got = take(*reader, 1);
    ASSERT_EQ(got.size(), 1u);
    as<controller::msg::Connected>(got[0]);
    reader->stop();
    reader->stop(); // idempotent
    EXPECT_FALSE(reader->try_recv().has_value());
}

TEST(ControllerReader, ReportsEachDistinctOpenFailureOnce)
{
    auto bus = std::make_shared<orv::test::ScriptedHidBus>();
    bus->plug(kXpress);
    bus->fail_open(kXpress.path, "permission denied");
    auto reader = controller::Reader::spawn(opener_of(bus), {}, kFast);
    ASSERT_TRUE(reader.has_value());
    std::vector<ControllerMsg> got = take(*reader, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(as<controller::msg::Failed>(got[0]).text, "Can't open the controller: permission denied");

    // Several more scans with the same failure send nothing more.
    const size_t opens = bus->opens();
    ASSERT_TRUE(wait_until([&] { return bus->opens() >= opens + 3; }));
    EXPECT_FALSE(reader->try_recv().has_value());

    bus->fail_open(kXpress.path, "busy");
    got = take(*reader, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(as<controller::msg::Failed>(got[0]).text, "Can't open the controller: busy");

    // The controller goes away after an error was shown: "no device" again.
    bus->unplug(kXpress.path);
    got = take(*reader, 1);
    ASSERT_EQ(got.size(), 1u);
    as<controller::msg::Disconnected>(got[0]);
}

TEST(ControllerReader, WithoutHidTheThreadReportsAndEnds)
{
    controller::HidOpener broken = []() -> lum::Result<std::unique_ptr<shuttle::HidContext>, std::string> {
        return lum::fail(std::string("no hidraw"));
    };
    auto reader = controller::Reader::spawn(broken, {}, kFast);
    ASSERT_TRUE(reader.has_value());
    std::vector<ControllerMsg> got = take(*reader, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(as<controller::msg::Failed>(got[0]).text, "USB HID unavailable: no hidraw");
    reader->stop(); // the thread has ended by itself: returns at once
}

class ControllerApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = make_app(shell, output);
        // Start-up ran the reader on the system's bus (enabled by default);
        // switch it off and on again over the scripted one.
        app->handle_action(action::ToggleController{});
        ASSERT_FALSE(app->controller.has_value());
        EXPECT_EQ(controller_status_text(app->controller_status), "Off");
        app->hid_opener = opener_of(bus);
        app->handle_action(action::ToggleController{});
        ASSERT_TRUE(app->controller.has_value());
        EXPECT_TRUE(app->prefs.controller_enabled);
        EXPECT_EQ(status_text(*app), "Shuttle controller on");
        EXPECT_EQ(controller_status_text(app->controller_status), "No controller connected");
    }

    /// Drains until the status reads `status` (or 5 s passed).
    ActionQueue drain_until_status(std::string_view status)
    {
        ActionQueue actions;
        wait_until([&] {
            app->drain_controller(actions);
            return controller_status_text(app->controller_status) == status;
        });
        return actions;
    }

    /// Queues `reports`, waits until the reader has sent what they carry,
    /// then drains it all in one frame.
    ActionQueue one_frame(std::vector<Report> reports)
    {
        for (Report& r : reports)
            bus->queue_report(kXpress.path, std::move(r));
        EXPECT_TRUE(wait_until([&] { return bus->idle(kXpress.path); }));
        ActionQueue actions;
        app->drain_controller(actions);
        return actions;
    }

    std::shared_ptr<orv::test::ScriptedHidBus> bus = std::make_shared<orv::test::ScriptedHidBus>();
    FakeShell shell;
    PulledOutput output;
    std::unique_ptr<App> app;
};

TEST_F(ControllerApp, AFrameQueuesButtonsThenOneStepThenOneShuttle)
{
    bus->plug(kXpress);
    bus->queue_report(kXpress.path, report(0, 10, 0));
    drain_until_status("ShuttleXpress connected");
    EXPECT_EQ(status_text(*app), "ShuttleXpress connected");

    // Button 7 is play/pause by default; jog +1 +1 −1; the ring to 3 and back to 1.
    const int repaints = shell.repaints;
    const ActionQueue actions =
        one_frame({report(3, 11, 0x0040), report(3, 12, 0x0040), report(1, 11, 0x0040)});
    // They are applied after this frame has decided whether to sleep, and no
    // further event may come: the drain asks for the next frame itself.
    EXPECT_GT(shell.repaints, repaints);
    const size_t play_pause = *actions::find_id("play_pause");
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0], *ACTIONS[play_pause].action);
    EXPECT_EQ(actions[1], Action(action::Step{1}));
    EXPECT_EQ(actions[2], Action(action::Shuttle{1}));
    EXPECT_EQ(app->buttons_down, 0x0040);

    // Jog that sums to nothing queues no step; a button mapped to nothing
    // queues nothing but is still held; button 16 holds bit 15.
    app->button_map[0] = 0;
    EXPECT_TRUE(one_frame({report(1, 12, 0x0041), report(1, 11, 0x8041)}).empty());
    EXPECT_EQ(app->buttons_down, 0x8041);
    EXPECT_TRUE(one_frame({report(1, 11, 0x0000)}).empty());
    EXPECT_EQ(app->buttons_down, 0);
}

TEST_F(ControllerApp, UnpluggingStopsTheRingAndSaysSo)
{
    bus->plug(kXpress);
    bus->queue_report(kXpress.path, report(0, 0, 0));
    drain_until_status("ShuttleXpress connected");
    one_frame({report(5, 0, 0x0002)});
    bus->unplug(kXpress.path);
    const ActionQueue actions = drain_until_status("No controller connected");
    EXPECT_EQ(status_text(*app), "Shuttle controller disconnected");
    EXPECT_EQ(app->buttons_down, 0);
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), Action(action::Shuttle{0}));

    app->handle_action(action::ToggleController{});
    EXPECT_FALSE(app->controller.has_value());
    EXPECT_FALSE(app->prefs.controller_enabled);
    EXPECT_EQ(status_text(*app), "Shuttle controller off");
}

TEST_F(ControllerApp, TheControllerMenuFollowsTheReader)
{
    auto controller_menu = [&] { return menu::controller_menu(menu::controller_state(*app)); };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(controller_menu().min_width, 240);
    EXPECT_EQ(describe(controller_menu()),
              (Lines{"# No controller connected", "[x] Use a Contour ShuttlePRO / ShuttleXpress", "---",
                     "Button mapping\u2026"}));

    // The mapping row shows the buttons window, then hides it again.
    const std::optional<Action> mapping = action_of(controller_menu(), "Button mapping\u2026");
    ASSERT_TRUE(mapping);
    app->handle_action(*mapping);
    EXPECT_TRUE(app->show_controller_window);
    app->handle_action(*mapping);
    EXPECT_FALSE(app->show_controller_window);

    const shuttle::HidDeviceInfo pro_v2{"/dev/hidraw-pro2", std::nullopt, 0x0030};
    bus->plug(pro_v2);
    bus->queue_report(pro_v2.path, report(0, 0, 0));
    drain_until_status("ShuttlePRO V2 connected");
    EXPECT_EQ(describe(controller_menu()).front(), "# ShuttlePRO V2 connected");

    const std::optional<Action> toggle =
        action_of(controller_menu(), "Use a Contour ShuttlePRO / ShuttleXpress");
    ASSERT_TRUE(toggle);
    app->handle_action(*toggle);
    const Lines off = describe(controller_menu());
    ASSERT_GE(off.size(), 2u);
    EXPECT_EQ(off[0], "# Off");
    EXPECT_EQ(off[1], "[ ] Use a Contour ShuttlePRO / ShuttleXpress");
}

TEST(ControllerStatusText, NamesEachState)
{
    EXPECT_EQ(controller_status_text(controller_status::Connected{1}), "ShuttlePRO V2 connected");
    EXPECT_EQ(controller_status_text(controller_status::Error{"Can't open the controller: busy"}),
              "Can't open the controller: busy");
}

} // namespace
} // namespace orv::app::test
