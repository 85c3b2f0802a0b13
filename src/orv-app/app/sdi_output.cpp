// SDI output control as far as the program has it: the device list, and
// starting, stopping and restoring the output. No playout engine is built
// into this version, so the list is empty and starting reports the device
// as missing.

#include <fmt/format.h>

#include "orv-app/app.h"

namespace orv::app {

std::vector<SdiPlayoutDevice> App::sdi_devices()
{
    const Instant t = now();
    if (!sdi_device_cache.taken || t - *sdi_device_cache.taken > kSdiDeviceCacheAge) {
        sdi_device_cache.devices.clear();
        sdi_device_cache.taken = t;
    }
    return sdi_device_cache.devices;
}

void App::start_sdi_output(std::optional<uint64_t> device)
{
    const bool was_running = sdi_engine.has_value();
    sdi_engine.reset();
    prefs.sdi_on = false;
    if (!device) {
        if (was_running)
            set_status("SDI output off");
        return;
    }
    for (const SdiPlayoutDevice& listed : sdi_devices()) {
        if (listed.id == *device) {
            set_status(fmt::format("SDI output: {} can't play out", listed.name));
            return;
        }
    }
    set_status(fmt::format("SDI output: no SDI device {}", *device));
}

void App::restore_sdi_output()
{
    if (!prefs.sdi_on)
        return;
    if (prefs.sdi_device) {
        const uint64_t id = uint64_t(*prefs.sdi_device);
        for (const SdiPlayoutDevice& listed : sdi_devices()) {
            if (listed.id == id)
                return start_sdi_output(id);
        }
    }
    set_status("SDI output is off: its device isn't connected");
    prefs.sdi_on = false;
}

} // namespace orv::app
