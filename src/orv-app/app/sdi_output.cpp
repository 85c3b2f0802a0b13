// SDI output control: the cached list of devices that can play out, and
// starting, restarting, stopping and restoring the playout engine. At most
// one engine exists: a restart drops the old one before spawning the next.

#include <fmt/format.h>

#include "orv-app/app.h"
#include "orv-app/ui/menu/sdi_menu.h"
#include "orv-sdi/devices.h"
#include "orv-sdi/error.h"

namespace orv::app {

std::vector<SdiPlayoutDevice> App::sdi_devices() const
{
    // Exactly 2 s still counts as fresh; an instant ahead of now as 0 s.
    const Instant t = now();
    if (!sdi_device_cache.taken || t - *sdi_device_cache.taken > kSdiDeviceCacheAge) {
        sdi_device_cache.devices = menu::sdi_playout_devices(sdi::list_devices());
        sdi_device_cache.taken = t;
    }
    return sdi_device_cache.devices;
}

void App::start_sdi_output(std::optional<uint64_t> device)
{
    // The session lets go of its handle first, so that the App's is the
    // last one and dropping it ends the engine.
    if (session)
        session->attach_sdi(std::nullopt, now());
    std::optional<SdiEngineHandle> previous = std::exchange(sdi_engine, std::nullopt);
    prefs.sdi_on = false;
    if (previous) {
        previous.reset();
        if (!device)
            return set_status("SDI output off");
    } else if (!device) {
        return;
    }

    lum::Result<sdi::SdiEngine, sdi::SdiError> spawned = sdi::SdiEngine::spawn(*device, sdi_options);
    if (!spawned)
        return set_status(fmt::format("SDI output: {}", sdi::to_string(spawned.error())));
    set_status(fmt::format("SDI output: {}", spawned->status().device_label));
    prefs.sdi_on = true;
    prefs.sdi_device = int64_t(*device);
    if (session)
        session->attach_sdi(*spawned, now());
    sdi_engine = std::move(*spawned);
}

void App::restore_sdi_output()
{
    if (!prefs.sdi_on)
        return;
    if (prefs.sdi_device) {
        const uint64_t id = uint64_t(*prefs.sdi_device);
        if (sdi::find_device(id))
            return start_sdi_output(id);
    }
    set_status("SDI output is off: its device isn't connected");
    prefs.sdi_on = false;
}

void App::send_sdi_options()
{
    if (sdi_engine)
        sdi_engine->set_options(sdi_options);
}

} // namespace orv::app
