#pragma once
/// Contour jog controllers (ShuttlePRO, ShuttlePRO V2, ShuttleXpress): which
/// HID devices they are, and the events their input reports carry. No
/// threads and no scheduling here: a reader thread opens a device, reads its
/// reports and decodes them with these functions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv-shuttle/hid.h"

namespace orv::shuttle {

inline constexpr uint16_t kContourVendorId = 0x0B33;

/// The models, as the small number the preferences and status use.
enum class ShuttleModel : uint8_t { Pro = 0, ProV2 = 1, Xpress = 2 };

/// "ShuttlePRO", "ShuttlePRO V2" or "ShuttleXpress".
std::string_view model_name(ShuttleModel model);
uint16_t product_id(ShuttleModel model);
/// None for a product of the vendor that is not one of the three.
std::optional<ShuttleModel> model_of_product(uint16_t product_id);

/// One controller found on the bus.
struct ShuttleDevice {
    HidDeviceInfo hid;
    ShuttleModel model = ShuttleModel::Pro;
    std::string name; ///< The model name.
};

/// The state one input report carries.
struct ReportState {
    int8_t ring = 0;      ///< Shuttle ring, −7 (full left) to 7, 0 centred.
    uint8_t jog = 0;      ///< Jog wheel's free-running counter, wrapping.
    uint16_t buttons = 0; ///< Bit 0 button 1 … bit 15 button 16.
    friend bool operator==(const ReportState&, const ReportState&) = default;
};

namespace event {
struct Ring {
    int8_t position = 0;
    friend bool operator==(const Ring&, const Ring&) = default;
};
struct Jog {
    int32_t steps = 0; ///< Positive when the counter went up.
    friend bool operator==(const Jog&, const Jog&) = default;
};
struct Button {
    uint8_t number = 0; ///< 1 to 16.
    bool pressed = false;
    friend bool operator==(const Button&, const Button&) = default;
};
} // namespace event

using ShuttleEvent = std::variant<event::Ring, event::Jog, event::Button>;

/// Size of the buffer an input report is read into; only its first
/// `kReportBytes` bytes mean anything.
inline constexpr size_t kReadBufferBytes = 64;
inline constexpr size_t kReportBytes = 5;
inline constexpr int8_t kRingLimit = 7;

/// The controllers of the bus, one per model and serial number, in the
/// library's order. A failed enumeration gives an empty list.
std::vector<ShuttleDevice> find_devices(HidContext& hid);

/// What is connected, through a context of its own (empty when the HID
/// library cannot be used).
struct ListedDevice {
    std::string name;
    ShuttleModel model = ShuttleModel::Pro;
};
std::vector<ListedDevice> list_devices();

/// None for a report shorter than `kReportBytes`; the ring is clamped to
/// ±`kRingLimit`.
std::optional<ReportState> parse_report(std::span<const uint8_t> bytes);

/// Appends the events of the change from `previous` to `current`: the ring,
/// then the jog steps, then each changed button by ascending number.
/// Without a previous state nothing is appended (the first report after
/// opening is the baseline).
void decode_report(const std::optional<ReportState>& previous, const ReportState& current,
                   std::vector<ShuttleEvent>& events);

/// The flag that tells a reader to stop: set once from any thread, read by
/// the reader before each read and each slice of sleep. Setting it also
/// wakes a reader that sleeps.
class StopFlag {
public:
    void set();
    bool is_set() const { return set_.load(); }

private:
    friend void sleep_unless_stopped(StopFlag& stop, std::chrono::milliseconds duration);
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

/// Waits `duration`, in slices of at most 100 ms, returning as soon as
/// `stop` is set (checked before each slice).
void sleep_unless_stopped(StopFlag& stop, std::chrono::milliseconds duration);

} // namespace orv::shuttle
