#pragma once
/// The application interface and the entry into the toolkit: `run` opens
/// the main window, creates the application object through the creator and
/// calls it for every frame until the window closes.
///
///     int main()
///     {
///         auto started = orv::ui::run("Orvane", options, [&](orv::ui::CreationContext& cc) {
///             return std::make_unique<App>(cc, ...);
///         });
///         if (!started) { fmt::print(stderr, "Error: {}\n", started.error()); return 1; }
///     }

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"
#include "orv-ui/geometry.h"

namespace orv::ui {

class Context;
class Store;

/// The hooks through which the toolkit drives the application. Every hook
/// runs on the main thread.
class Application {
public:
    virtual ~Application() = default;

    /// Called once for every frame drawn: read input, lay out and paint the
    /// panels and windows, queue viewport commands.
    virtual void update(Context& ctx) = 0;
    /// Writes what the application keeps between runs into `store`. Called
    /// every `auto_save_interval` and once when the window closes.
    virtual void save(Store& store) { (void)store; }
    /// Called after the last frame, after the last `save`.
    virtual void on_exit() {}
    virtual std::chrono::milliseconds auto_save_interval() const { return std::chrono::seconds(30); }
    /// The colour the window is cleared to before each frame (straight RGBA,
    /// each 0 to 1).
    virtual std::array<float, 4> clear_color() const { return {0.0f, 0.0f, 0.0f, 1.0f}; }
    /// Whether the toolkit keeps its own memory (window position and size,
    /// panel sizes) in the store.
    virtual bool persist_toolkit_memory() const { return true; }
};

/// What the application is created with.
struct CreationContext {
    Context& ctx; ///< Lives as long as the application; keep it for repaint requests.
    Store* store; ///< The persistent store; null when there is none.
};

/// Options of the main window. Sizes are in points.
struct WindowOptions {
    std::string title;
    Vec2 inner_size{1280, 800};
    std::optional<Vec2> min_inner_size;
    /// False: no system title bar or border; the application draws its own
    /// and uses `Context::start_window_drag` and `start_window_resize`.
    bool decorated = true;
    bool resizable = true;
    /// PNG image of the window icon. Bytes that do not decode give no icon,
    /// silently.
    std::vector<uint8_t> icon_png;
    /// Restore the window's position and size from the last run.
    bool remember_geometry = true;
};

using AppCreator = std::function<std::unique_ptr<Application>(CreationContext&)>;

/// Opens the main window and runs its event loop until it closes. The
/// persistent store is located by `app_name` (see `Store::default_path`).
/// Returns when the window has closed and the application has been saved
/// and destroyed; fails, with a description for the user, when the window
/// cannot be opened.
lum::Result<void, std::string> run(std::string_view app_name, WindowOptions options, AppCreator creator);

} // namespace orv::ui
