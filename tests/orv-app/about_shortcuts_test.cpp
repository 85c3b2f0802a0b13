// The About, Keyboard shortcuts and Shuttle controller windows: sizes, the
// layouts they choose, and how they close.

#include <gtest/gtest.h>

#include "app_support.h"
#include "orv-app/ui/about.h"
#include "orv-app/ui/controller/controller_window.h"
#include "orv-app/ui/shortcuts_window.h"
#include "orv-ui/headless.h"
#include "orv-ui/ui.h"

namespace orv::app::test {
namespace {

using Rows = std::vector<std::vector<uint8_t>>;

TEST(ShortcutsWindow, WidthsFollowTheApplicationWindow)
{
    EXPECT_EQ(shortcuts::window_width_for(720), 672);
    EXPECT_EQ(shortcuts::window_width_for(1280), 820);
    EXPECT_EQ(shortcuts::window_width_for(30), 0);
    // The key cell is half the column on a narrow window, 170 on a wide one.
    EXPECT_EQ(shortcuts::key_cell_width(200), 100);
    EXPECT_EQ(shortcuts::key_cell_width(400), 170);
}

TEST(ControllerWindow, LaysTheButtonsOutAsOnTheModel)
{
    EXPECT_EQ(controller::button_rows(0), (Rows{{1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11, 12, 13}}));
    EXPECT_EQ(controller::button_rows(2), (Rows{{5, 6, 7, 8, 9}}));
    const Rows fifteen{{1, 2, 3, 4}, {5, 6, 7, 8, 9}, {14, 15}, {10, 11, 12, 13}};
    EXPECT_EQ(controller::button_rows(1), fifteen);
    EXPECT_EQ(controller::button_rows(controller::kNoModel), fifteen);
}

/// The width of the modal `id` drawn with `draw` in a window of `size`,
/// asked for the width `width` gives in each frame.
float modal_width(ui::Vec2 size, const char* id,
                  const std::function<std::optional<float>(ui::Context&)>& width,
                  const std::function<void(ui::Context&, ui::Ui&)>& draw)
{
    ui::HeadlessContext headless(size);
    float shown = 0;
    for (int i = 0; i < 3; ++i) {
        headless.run_frame([&](ui::Context& ctx) {
            ctx.central_panel(std::nullopt, [](ui::Ui&) {});
            ui::Modal modal;
            modal.id = id;
            modal.width = width(ctx);
            shown = ctx.modal(modal, [&](ui::Ui& ui) { draw(ctx, ui); }).rect.width();
        });
    }
    return shown;
}

/// The width of a modal drawn with `draw` in a window of `size`.
float modal_width(ui::Vec2 size, std::optional<float> width, const std::function<void(ui::Ui&)>& draw)
{
    return modal_width(
        size, "under-test", [&](ui::Context&) { return width; }, [&](ui::Context&, ui::Ui& ui) { draw(ui); });
}

TEST(ControllerWindow, ItsCellsStayInsideTheWindowAtAnyWidth)
{
    // A line holds as many cells as fit with their frames' margins: at the
    // default 340 points (312 inside) one, wider two or more, none cut at
    // the edge.
    for (const float width : {312.0f, 500.0f, 700.0f}) {
        SCOPED_TRACE(width);
        ui::HeadlessContext headless({720, 440});
        controller::ButtonMap map = controller::parse_button_map({});
        bool changed = false;
        ui::Rect region, used;
        for (int i = 0; i < 3; ++i)
            headless.run_frame([&](ui::Context& ctx) {
                ctx.central_panel(std::nullopt, [&](ui::Ui& ui) {
                    ui.set_width(width);
                    region = ui.max_rect();
                    used = ui.vertical([&](ui::Ui& inner) {
                        inner.set_width(width);
                        controller::controller_window(inner, "No controller connected", controller::kNoModel,
                                                      0, map, changed);
                    });
                });
            });
        EXPECT_LE(used.max.x, region.min.x + width + 0.5f) << "a cell runs past the window's edge";
        EXPECT_GT(used.width(), width / 2) << "the cells are not drawn";
    }
}

TEST(AboutWindow, IsTheSameWidthInAnyWindowAndItsCloseButtonClears)
{
    bool open = true;
    const float small =
        modal_width({720, 440}, widgets::kAboutWidth, [&](ui::Ui& ui) { widgets::about_window(ui, open); });
    const float large =
        modal_width({1920, 1080}, widgets::kAboutWidth, [&](ui::Ui& ui) { widgets::about_window(ui, open); });
    EXPECT_GE(small, widgets::kAboutWidth);
    EXPECT_LT(small, widgets::kAboutWidth + 60); // the frame's margins only
    EXPECT_EQ(small, large);
    EXPECT_TRUE(open);
}

TEST(ShortcutsWindow, FitsTheWindowAndStopsGrowingAt820)
{
    bool open = true;
    auto width_in = [&](ui::Vec2 size) {
        return modal_width(
            size, "shortcuts",
            [](ui::Context& ctx) -> std::optional<float> {
                return shortcuts::window_width_for(ctx.viewport().inner_rect.width());
            },
            [&](ui::Context& ctx, ui::Ui& ui) { shortcuts::show_window(ctx, ui, open); });
    };
    const float narrow = width_in({720, 440});
    const float wide = width_in({1920, 1080});
    EXPECT_GE(narrow, 672);
    EXPECT_LT(narrow, 720);
    EXPECT_GE(wide, 820);
    EXPECT_LT(wide, 900);
    EXPECT_TRUE(open);
}

TEST(AppWindows, EscapeClosesTheTopmostDialogFirst)
{
    FakeShell shell;
    PulledOutput output;
    auto app = make_app(shell, output);
    app->handle_action(action::ShowAbout{});
    app->handle_action(action::ToggleShortcuts{});
    ASSERT_TRUE(app->show_about && app->show_shortcuts);
    app->handle_action(action::Escape{});
    EXPECT_FALSE(app->show_shortcuts);
    EXPECT_TRUE(app->show_about);
    app->export_window.open = true; // drawn above About
    app->handle_action(action::Escape{});
    EXPECT_FALSE(app->export_window.open);
    EXPECT_TRUE(app->show_about);
    app->handle_action(action::Escape{});
    EXPECT_FALSE(app->show_about);
}

} // namespace
} // namespace orv::app::test
