// The system's HID bus through hidapi.

#include <hidapi.h>

#include <cwchar>
#include <mutex>

#include "lum-base/text.h"
#include "orv-shuttle/hid.h"

namespace orv::shuttle {

namespace {

std::string to_utf8(const wchar_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text) {
        char32_t cp = static_cast<char32_t>(*text);
        // Where wchar_t is 16 bits wide (Windows), text comes as UTF-16.
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0xD800 && cp < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
                ++text;
            }
        }
        lum::append_utf8(out, cp);
    }
    return out;
}

/// hidapi keeps the error of its calls without a device (initialising,
/// enumerating, opening) in one variable of the process, which each such
/// call frees and replaces: they are made under this lock, and their error
/// is read before it is let go. A device's reads and its own error belong to
/// the thread that uses the device.
std::mutex& library_lock()
{
    static std::mutex lock;
    return lock;
}

std::string library_error(hid_device* device)
{
    std::string text = to_utf8(hid_error(device));
    return text.empty() ? std::string("unknown HID error") : text;
}

class HidapiDevice final : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override { hid_close(device_); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    lum::Result<size_t, std::string> read(std::span<uint8_t> buffer,
                                          std::chrono::milliseconds timeout) override
    {
        const int n =
            hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(timeout.count()));
        if (n < 0)
            return lum::fail(library_error(device_));
        return static_cast<size_t>(n);
    }

private:
    hid_device* device_;
};

class HidapiContext final : public HidContext {
public:
    // hid_init is process-wide and not counted, so a context never calls
    // hid_exit: the self-check's listing would otherwise pull the library
    // out from under the reader thread.

    lum::Result<std::vector<HidDeviceInfo>, std::string> enumerate(uint16_t vendor_id) override
    {
        std::vector<HidDeviceInfo> found;
        const std::lock_guard lock(library_lock());
        hid_device_info* list = hid_enumerate(vendor_id, 0);
        for (const hid_device_info* d = list; d; d = d->next) {
            HidDeviceInfo info;
            info.path = d->path ? d->path : "";
            if (d->serial_number && *d->serial_number)
                info.serial = to_utf8(d->serial_number);
            info.product_id = d->product_id;
            found.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return found;
    }

    lum::Result<std::unique_ptr<HidDevice>, std::string> open(const std::string& path) override
    {
        const std::lock_guard lock(library_lock());
        hid_device* device = hid_open_path(path.c_str());
        if (!device)
            return lum::fail(library_error(nullptr));
        return std::make_unique<HidapiDevice>(device);
    }
};

} // namespace

lum::Result<std::unique_ptr<HidContext>, std::string> open_system_hid()
{
    const std::lock_guard lock(library_lock());
    if (hid_init() != 0)
        return lum::fail(library_error(nullptr));
    return std::make_unique<HidapiContext>();
}

} // namespace orv::shuttle
