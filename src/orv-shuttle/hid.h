#pragma once
/// The few operations of a USB HID library that the jog controller needs:
/// enumerate the devices of one vendor, open one by its path, and read one
/// input report with a time-out. `open_system_hid` gives the real bus
/// (hidapi); tests put a scripted bus behind the same interface.
///
/// A context and the devices it opened are used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lum-base/result.h"

namespace orv::shuttle {

/// One HID entry as enumeration lists it.
struct HidDeviceInfo {
    std::string path;                  ///< What `HidContext::open` takes.
    std::optional<std::string> serial; ///< The serial-number text, when the device has one.
    uint16_t product_id = 0;
};

/// An opened device.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    /// Reads one input report into `buffer`, waiting at most `timeout`.
    /// The number of bytes read, 0 when nothing came in time; the library's
    /// text on a failure (the device is then taken as lost).
    virtual lum::Result<size_t, std::string> read(std::span<uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) = 0;
};

/// The HID library's handle, created once and reused across enumerations.
class HidContext {
public:
    virtual ~HidContext() = default;
    /// Every device of `vendor_id`, any product, in the library's order.
    virtual lum::Result<std::vector<HidDeviceInfo>, std::string> enumerate(uint16_t vendor_id) = 0;
    virtual lum::Result<std::unique_ptr<HidDevice>, std::string> open(const std::string& path) = 0;
};

/// The system's HID bus; the library's text when it cannot be used.
lum::Result<std::unique_ptr<HidContext>, std::string> open_system_hid();

} // namespace orv::shuttle
