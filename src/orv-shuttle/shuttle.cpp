/*
 * Turns the entries of a HID bus into known jog controllers, and their raw input reports into
 * ring, jog and button events. One fixed table answers the model look-ups in both directions. The
 * caller parses each report into a state and passes it to the decoder together with the state
 * before it, which the caller has to keep. The only state shared between threads is the stop flag,
 * whose condition variable cuts a reader's sleep short.
 */
#include "orv-shuttle/shuttle.h"

#include <algorithm>
#include <array>

namespace orv::shuttle {

namespace {

struct ModelRow {
    ShuttleModel model;
    std::string_view name;
    uint16_t product_id;
};

// The rows stand in the order of the enum's values, because `row_of` uses the value as the index.
constexpr std::array<ModelRow, 3> kModels{{
    {ShuttleModel::Pro, "ShuttlePRO", 0x0010},
    {ShuttleModel::ProV2, "ShuttlePRO V2", 0x0030},
    {ShuttleModel::Xpress, "ShuttleXpress", 0x0020},
}};

const ModelRow& row_of(ShuttleModel model)
{
    return kModels[static_cast<size_t>(model)];
}

// Two HID entries are one controller when they share the product and the
// serial number, or share the product and neither has a serial number.
bool same_controller(const HidDeviceInfo& a, const HidDeviceInfo& b)
{
    return a.product_id == b.product_id && a.serial == b.serial;
}

constexpr std::chrono::milliseconds kSleepSlice{100};

} // namespace

std::string_view model_name(ShuttleModel model)
{
    return row_of(model).name;
}

uint16_t product_id(ShuttleModel model)
{
    return row_of(model).product_id;
}

std::optional<ShuttleModel> model_of_product(uint16_t product_id)
{
    for (const ModelRow& row : kModels) {
        if (row.product_id == product_id)
            return row.model;
    }
    return std::nullopt;
}

std::vector<ShuttleDevice> find_devices(HidContext& hid)
{
    std::vector<ShuttleDevice> devices;
    auto listed = hid.enumerate(kContourVendorId);
    if (!listed)
        return devices;
    for (HidDeviceInfo& info : *listed) {
        const std::optional<ShuttleModel> model = model_of_product(info.product_id);
        if (!model)
            continue;
        // The first entry of a controller wins, so its path is the one kept; the check has to come
        // before `info` is moved from.
        const bool known = std::ranges::any_of(
            devices, [&](const ShuttleDevice& kept) { return same_controller(kept.hid, info); });
        if (known)
            continue;
        devices.push_back({std::move(info), *model, std::string(model_name(*model))});
    }
    return devices;
}

std::vector<ListedDevice> list_devices()
{
    std::vector<ListedDevice> listed;
    auto hid = open_system_hid();
    if (!hid)
        return listed;
    for (ShuttleDevice& device : find_devices(**hid))
        listed.push_back({std::move(device.name), device.model});
    return listed;
}

std::optional<ReportState> parse_report(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kReportBytes)
        return std::nullopt;
    const auto ring = static_cast<int8_t>(bytes[0]);
    ReportState state;
    state.ring = std::clamp<int8_t>(ring, -kRingLimit, kRingLimit);
    state.jog = bytes[1];
    // The low byte comes first: 0x01 and 0x80 give 0x8001, which is buttons 1 and 16.
    state.buttons = static_cast<uint16_t>(bytes[3] | (bytes[4] << 8));
    return state;
}

void decode_report(const std::optional<ReportState>& previous, const ReportState& current,
                   std::vector<ShuttleEvent>& events)
{
    if (!previous)
        return;
    if (current.ring != previous->ring)
        events.push_back(event::Ring{current.ring});
    // From 250 to 3 the difference is -247, or 9 modulo 256: nine steps up. From 2 to 254 it is
    // 252, read as -4.
    if (current.jog != previous->jog) {
        // The counter wraps at 256: the difference modulo 256, read as a
        // signed byte, is the shortest way round the wheel.
        const auto steps = static_cast<int8_t>(static_cast<uint8_t>(current.jog - previous->jog));
        events.push_back(event::Jog{steps});
    }
    const uint16_t changed = current.buttons ^ previous->buttons;
    for (uint8_t bit = 0; bit < 16; ++bit) {
        if (changed & (1u << bit))
            events.push_back(
                event::Button{static_cast<uint8_t>(bit + 1), (current.buttons & (1u << bit)) != 0});
    }
}

void StopFlag::set()
{
    {
        // Without the lock, the flag could change between a sleeper's check and its wait, and the
        // notification would be missed.
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void sleep_unless_stopped(StopFlag& stop, std::chrono::milliseconds duration)
{
    // The end is fixed once on the steady clock, so early wake-ups do not lengthen the sleep: 250
    // ms runs as slices of 100, 100 and 50.
    const auto end = std::chrono::steady_clock::now() + duration;
    std::unique_lock lock(stop.mutex_);
    while (!stop.set_.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return;
        const auto slice = std::min<std::chrono::steady_clock::duration>(end - now, kSleepSlice);
        stop.changed_.wait_for(lock, slice, [&] { return stop.set_.load(); });
    }
}

} // namespace orv::shuttle
