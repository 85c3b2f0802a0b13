// The toolkit on a real X server: a window with panels and widgets is drawn,
// a screenshot of the screen is taken with ImageMagick's `import`, and the
// colours of the look are looked for in it. Runs under `xvfb-run`, which
// the test starts around a second copy of itself; skipped without them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "orv-ui/app.h"
#include "orv-ui/context.h"
#include "orv-ui/png_image.h"
#include "orv-ui/store.h"
#include "orv-ui/ui.h"

namespace orv::ui {
namespace {

/// Set in the copy of the test that runs inside the X server: where to
/// write the screenshot, and which theme to draw.
constexpr const char* kShotEnv = "ORV_UI_SMOKE_SHOT";
constexpr const char* kThemeEnv = "ORV_UI_SMOKE_THEME";
// Compared with a counter that is raised before the test, so the screenshot is taken inside the
// twelfth call of `update`, after eleven earlier ones have run.
constexpr int kShotFrame = 12;

// Draws panels, a grid, a table and a floating window so that each colour the test looks for has
// something to appear on. It also ends the run: on frame `kShotFrame` it takes the screenshot and
// closes the window, which lets `run` return in the inner copy.
class Gallery final : public Application {
public:
    Gallery(Context& ctx, std::filesystem::path shot, ThemePreference theme) : shot_(std::move(shot))
    {
        ctx.set_theme_preference(theme);
    }

    void update(Context& ctx) override
    {
        const Style& s = ctx.style();
        ctx.top_panel({.id = "title",
                       .exact_size = 38.0f,
                       .frame = FrameStyle{s.visuals.extreme_bg_color, Margin::symmetric(8, 0)}},
                      [&](Ui& ui) {
                          ui.horizontal([&](Ui& row) {
                              row.label(RichText("Toolkit gallery").heading());
                              row.weak("a weak label");
                          });
                      });
        ctx.right_panel(
            {.id = "side", .default_size = 300, .min_size = 200, .max_size = 500, .resizable = true},
            [&](Ui& ui) {
                ui.heading("Side panel");
                ui.checkbox(checked_, "A check box");
                ui.slider(volume_, Slider{.width = 200});
                ui.progress_bar(0.4f, 200, "40 %");
                ui.grid(Grid{.id = ui.make_id("grid"), .striped = true}, [&](Ui& g) {
                    for (int row = 0; row < 4; ++row) {
                        g.strong("Key " + std::to_string(row));
                        g.label("value " + std::to_string(row * 7));
                        g.end_row();
                    }
                });
                ui.text_field(text_, TextField{.id = "field", .hint = "Search text", .width = 200});
            });
        ctx.central_panel(std::nullopt, [&](Ui& ui) {
            ui.label("Labels, buttons and a table in the central panel.");
            ui.horizontal([&](Ui& row) {
                row.button(Button{.label = {RichText("Open…")},
                                  .fill = s.visuals.accent,
                                  .text_color = Color::rgb(255, 255, 255)});
                row.button("Plain button");
                row.selectable(true, "Selected");
            });
            const TableColumn columns[] = {{"#", 30}, {"Start", 90}, {"Text", 0, 0, true, true}};
            // 200 rows of 22 make 4400 in height against a limit of 300, so only about 13 rows fit
            // at once. `row.index()` counts from zero, hence the added one in the first cell.
            ui.table(Table{.id = ui.make_id("table"),
                           .columns = columns,
                           .row_count = 200,
                           .row_height = 22,
                           .max_height = 300.0f},
                     [&](TableRow& row) {
                         row.cell([&](Ui& c) { c.monospace(std::to_string(row.index() + 1)); });
                         row.cell([&](Ui& c) { c.monospace("00:00:01:00"); });
                         row.cell([&](Ui& c) {
                             c.label_truncated("A caption line that is long enough to be cut");
                         });
                     });
        });
        ctx.window(
            {.id = "floating", .title = "Floating window", .default_size = {320, 180}, .open = &window_open_},
            [&](Ui& ui) { ui.label_wrapped("A closable window with the look's window fill and shadow."); });

        // Equality after the increment makes this block run once, however many further updates
        // come before the window is gone.
        if (++frames_ == kShotFrame) {
            if (!shot_.empty()) {
                // The window must still be open here, because `import` captures the root window,
                // that is the whole screen. The result is dropped on purpose: if the capture
                // fails, the outer copy finds no file to read and fails there.
                auto taken = lum::platform::run_process("import",
                                                        {"-window", "root", lum::platform::utf8_path(shot_)});
                (void)taken;
            }
            ctx.close_window();
        }
        // Asks for another frame at every update. No input arrives under the virtual X server, so
        // without this the count might never reach `kShotFrame` and the window would stay open.
        ctx.request_repaint();
    }

private:
    // Empty means no screenshot; the window still closes at the same frame.
    std::filesystem::path shot_;
    int frames_ = 0;
    bool checked_ = true;
    float volume_ = 0.6f;
    std::string text_;
    bool window_open_ = true;
};

// Looks for one pixel with exactly these red, green and blue values; alpha is not compared. The
// bound `i + 3 < size` keeps the read inside the buffer: 8 bytes give the pixels at 0 and 4, and
// an empty image gives false.
bool contains_colour(const RgbaImage& image, Color c)
{
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        if (image.pixels[i] == c.r && image.pixels[i + 1] == c.g && image.pixels[i + 2] == c.b)
            return true;
    return false;
}

struct ThemeCase {
    const char* name;
    ThemePreference preference;
    Style style;
};

// The parameter is an index into the cases of `theme_case`. It also ends the test's name, which
// the outer copy relies on to select the same case in the inner one.
class WindowSmoke : public ::testing::TestWithParam<int> {};

// The index is not checked and must be 0 or 1. The array is built at the first call and lives
// until exit, so the returned reference stays valid.
const ThemeCase& theme_case(int index)
{
    static const ThemeCase cases[] = {
        {"dark", ThemePreference::Dark, dark_style()},
        {"light", ThemePreference::Light, light_style()},
    };
    return cases[index];
}

TEST_P(WindowSmoke, DrawsTheLookOnScreen)
{
    const ThemeCase& theme = theme_case(GetParam());
    // The presence of this variable decides the role: set, the process draws the gallery and
    // returns; unset, it starts the X server with a second copy and then examines what that copy
    // left behind.
    if (const char* shot = std::getenv(kShotEnv)) {
        // The copy inside the X server.
        const std::string wanted = std::getenv(kThemeEnv) ? std::getenv(kThemeEnv) : "";
        if (wanted != theme.name)
            GTEST_SKIP() << "another theme's run";
        WindowOptions options;
        options.title = "Toolkit gallery";
        // Fits inside the 1400x900 screen requested below, and must agree with the " 1280 800 0"
        // looked for in the stored geometry at the end.
        options.inner_size = {1280, 800};
        options.decorated = false;
        options.remember_geometry = true;
        auto ran = run("orv-ui-smoke", options, [&](CreationContext& cc) {
            return std::make_unique<Gallery>(cc.ctx, shot, theme.preference);
        });
        // A failure here gives the inner copy a non-zero exit code, which is how the outer one
        // learns of it.
        ASSERT_TRUE(ran) << ran.error();
        return;
    }
    if (!lum::platform::find_program("xvfb-run") || !lum::platform::find_program("Xvfb") ||
        !lum::platform::find_program("import"))
        GTEST_SKIP() << "xvfb-run, Xvfb or ImageMagick's import is not installed";

    // The process id keeps simultaneous runs apart. Both themes of one process use the same
    // directory, so the screenshot's name carries the theme.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orv-ui-smoke-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path shot = dir / (std::string(theme.name) + ".png");
    ::setenv(kShotEnv, lum::platform::utf8_path(shot).c_str(), 1);
    ::setenv(kThemeEnv, theme.name, 1);
    ::setenv("XDG_DATA_HOME", lum::platform::utf8_path(dir).c_str(), 1);
    // SDL's own renderer: the same pictures without a GL driver. The X and
    // desktop-bus libraries that SDL loads keep allocations to the end, so
    // a leak checker has nothing to say about this copy (the headless tests
    // check the toolkit's own memory).
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    // The link gives the full path of the running binary, whatever name or working directory it
    // was started with.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // `-a` picks a free display number, and 24 bits of depth leave room for exact colour values.
    // The filter starts with `*` because the full name has the instantiation in front, as in
    // `Themes/WindowSmoke.DrawsTheLookOnScreen/0`.
    const auto child = lum::platform::run_process(
        "xvfb-run", {"-a", "-s", "-screen 0 1400x900x24", self,
                     "--gtest_filter=*WindowSmoke.DrawsTheLookOnScreen/" + std::to_string(GetParam())});
    ::unsetenv(kShotEnv);
    ::unsetenv(kThemeEnv);
    // Both variables are unset before the first assertion can return; otherwise the next theme in
    // this process would take itself for the inner copy.
    ASSERT_TRUE(child) << child.error().text;
    ASSERT_EQ(child->exit_code, 0) << child->out << child->err;

    auto bytes = lum::platform::read_file(shot);
    ASSERT_TRUE(bytes) << "no screenshot was taken";
    const std::optional<RgbaImage> image = decode_png(*bytes);
    ASSERT_TRUE(image);
    const Visuals& v = theme.style.visuals;
    struct Expected {
        const char* what;
        Color colour;
    };
    const Expected expected[] = {
        {"panel fill", v.panel_fill},
        {"window fill", v.window_fill},
        {"title bar (extreme background)", v.extreme_bg_color},
        {"accent button", v.accent},
        {"striped rows (faint background)", v.faint_bg_color},
    };
    // `EXPECT` rather than `ASSERT`, so one run names every missing colour.
    for (const Expected& e : expected)
        EXPECT_TRUE(contains_colour(*image, e.colour)) << theme.name << ": no pixel of the " << e.what;

    // The window's size was kept in the store at exit.
    const Store store = Store::open(dir / "orv-ui-smoke" / "store.txt");
    const std::optional<std::string> geometry = store.get("orv-ui.window");
    ASSERT_TRUE(geometry);
    // The text is x, y, width, height and a 0 or 1, so "60 50 1280 800 0" passes: the position is
    // free, while the size and final flag are fixed.
    EXPECT_NE(geometry->find(" 1280 800 0"), std::string::npos) << *geometry;
    std::error_code ignored;
    // After a failure the screenshot and store stay on disk for inspection.
    if (!::testing::Test::HasFailure())
        std::filesystem::remove_all(dir, ignored);
}

// These are the indices of `theme_case`; a theme added there is tested only once its index is
// listed here too.
INSTANTIATE_TEST_SUITE_P(Themes, WindowSmoke, ::testing::Values(0, 1));

} // namespace
} // namespace orv::ui
