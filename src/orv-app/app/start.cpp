// The normal start of the program: the main window's options and the
// creator that builds the App in it, and the App's fonts and looks.

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "embedded/app_icon.h"
#include "lum-platform/thread.h"
#include "orv-app/app.h"
#include "orv-captions/hls/playlists.h"
#include "orv-ui/context.h"
#include "orv-ui/theme.h"

#include "orv-app/overlay/app_fonts.h"

namespace orv::app {

namespace {

inline constexpr std::string_view kAppName = "Orvane";

/// How long the program waits at exit for its stopped jobs to return.
constexpr std::chrono::milliseconds kJobsStopGrace{3000};

ui::WindowOptions main_window_options()
{
    ui::WindowOptions options;
    options.title = std::string(kAppName);
    options.inner_size = kWindowSize;
    options.min_inner_size = kMinWindowSize;
    // The App draws its own title bar, window buttons and resize edges.
    options.decorated = false;
    const std::span<const uint8_t> icon = icon_png();
    options.icon_png.assign(icon.begin(), icon.end());
    return options;
}

} // namespace

std::span<const uint8_t> icon_png()
{
    return embedded::app_icon::orvane();
}

void App::install_look(ui::Context& ctx)
{
    ctx.set_fonts(overlay::app_fonts());
    ctx.set_styles(ui::dark_style(), ui::light_style());
}

int run_window(StartWindow start)
{
    // Opening the file's decoder takes about as long as making the window
    // and its renderer: it runs meanwhile. (A playlist is opened by its
    // variants, later.)
    auto early = std::make_shared<std::optional<EarlyDecoder>>();
    if (start.media && !captions::hls::parse_master_playlist(*start.media))
        early->emplace(EarlyDecoder{*start.media, std::async(std::launch::async | std::launch::deferred,
                                                             media::worker::spawn_decoder, *start.media)});
    auto creator = [start = std::move(start),
                    early](ui::CreationContext& creation) mutable -> std::unique_ptr<ui::Application> {
        return std::make_unique<App>(creation, std::move(start.media), std::move(start.captions),
                                     std::exchange(*early, std::nullopt));
    };
    auto ran = ui::run(kAppName, main_window_options(), std::move(creator));
    // A window that failed to open never made the App that takes the early
    // decoder: it stops here, with the rest (this waits for its opening to
    // finish).
    early->reset();
    // The App is gone and with it every job's handle, which told the jobs to
    // stop; let them leave the libraries they are in before the process ends.
    (void)lum::platform::wait_for_detached_threads(kJobsStopGrace);
    if (!ran) {
        fmt::print(stderr, "Error: {}\n", ran.error());
        return 1;
    }
    return 0;
}

} // namespace orv::app
