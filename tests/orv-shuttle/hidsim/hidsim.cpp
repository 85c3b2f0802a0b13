// A scripted stand-in for the HID library, built only for tests under the
// library's own soname, so that the real program finds it first on its
// library path and reads a jog controller that a test plays.
//
// The script is the text file named by ORV_HIDSIM_SCRIPT. The test appends
// lines to it while the program runs; each call of the library takes the
// complete lines added since the last call, in order:
//
//   plug PRODUCT [SERIAL]     a controller of vendor 0x0B33 (PRODUCT in hex)
//                             appears; it replaces the one plugged before
//   unplug                    the controller goes away: reads of an open
//                             handle fail, enumeration lists nothing
//   report RING JOG BUTTONS   one input report (ring -7..7, jog counter
//                             0..255, the 16-bit button word), queued for
//                             the controller plugged last
//
// Reports queued before the controller is opened are delivered after it,
// in order; an unplug drops the reports not read yet. Unknown lines are
// ignored. Without the variable the bus is empty.

#include <hidapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr unsigned short kContourVendor = 0x0B33;
constexpr size_t kReportBytes = 5;
constexpr auto kPollInterval = std::chrono::milliseconds(5);

using Report = std::array<unsigned char, kReportBytes>;

struct Controller {
    unsigned short product = 0;
    std::optional<std::string> serial;
    uint64_t generation = 0;
    std::deque<Report> reports;
};

/// The bus as the script has built it so far.
class Bus {
public:
    /// Takes the script's new complete lines.
    void poll()
    {
        const char* path = std::getenv("ORV_HIDSIM_SCRIPT");
        if (!path)
            return;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
        if (!file || std::fseek(file.get(), long(consumed_), SEEK_SET) != 0)
            return;
        std::string rest;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;)
            rest.append(chunk, n);
        size_t start = 0;
        for (size_t end = rest.find('\n'); end != std::string::npos; end = rest.find('\n', start)) {
            apply(rest.substr(start, end - start));
            start = end + 1;
        }
        consumed_ += start;
    }

    std::optional<Controller>& plugged() { return plugged_; }

private:
    void apply(const std::string& line)
    {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "plug") {
            Controller c;
            std::string product, serial;
            words >> product >> serial;
            c.product = static_cast<unsigned short>(std::strtoul(product.c_str(), nullptr, 16));
            if (!serial.empty())
                c.serial = serial;
            c.generation = ++generations_;
            plugged_ = std::move(c);
        } else if (verb == "unplug") {
            plugged_.reset();
        } else if (verb == "report" && plugged_) {
            int ring = 0, jog = 0, buttons = 0;
            words >> ring >> jog >> buttons;
            plugged_->reports.push_back({static_cast<unsigned char>(ring), static_cast<unsigned char>(jog), 0,
                                         static_cast<unsigned char>(buttons & 0xFF),
                                         static_cast<unsigned char>((buttons >> 8) & 0xFF)});
        }
    }

    size_t consumed_ = 0;
    uint64_t generations_ = 0;
    std::optional<Controller> plugged_;
};

/// The library's one state, as the real one keeps it process-wide: the
/// bus and the text of the last failure, under one lock.
struct Library {
    std::mutex mutex;
    Bus bus;
    const wchar_t* error = L"";
};

Library& library()
{
    static Library instance;
    return instance;
}

wchar_t* wide_copy(const std::string& text)
{
    auto* out = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    return out;
}

std::string path_of(uint64_t generation)
{
    return "hidsim-" + std::to_string(generation);
}

} // namespace

struct hid_device_ {
    uint64_t generation = 0;
};

extern "C" {

int HID_API_EXPORT hid_init(void)
{
    return 0;
}

int HID_API_EXPORT hid_exit(void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    lib.bus.poll();
    const std::optional<Controller>& c = lib.bus.plugged();
    if (!c || (vendor_id != 0 && vendor_id != kContourVendor) ||
        (product_id != 0 && product_id != c->product))
        return nullptr;
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(path_of(c->generation).c_str());
    info->vendor_id = kContourVendor;
    info->product_id = c->product;
    info->serial_number = wide_copy(c->serial.value_or(""));
    info->manufacturer_string = wide_copy("Contour Design");
    info->product_string = wide_copy("Scripted controller");
    return info;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device* HID_API_EXPORT hid_open_path(const char* path)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    lib.bus.poll();
    const std::optional<Controller>& c = lib.bus.plugged();
    if (!c || path_of(c->generation) != path) {
        lib.error = L"no such device";
        return nullptr;
    }
    return new hid_device_{c->generation};
}

hid_device* HID_API_EXPORT hid_open(unsigned short, unsigned short, const wchar_t*)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    lib.error = L"open by id is not scripted";
    return nullptr;
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    Library& lib = library();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        {
            std::lock_guard lock(lib.mutex);
            lib.bus.poll();
            std::optional<Controller>& c = lib.bus.plugged();
            if (!c || c->generation != dev->generation) {
                lib.error = L"device disconnected";
                return -1;
            }
            if (!c->reports.empty()) {
                const Report report = c->reports.front();
                c->reports.pop_front();
                const size_t n = std::min(length, report.size());
                std::memcpy(data, report.data(), n);
                return static_cast<int>(n);
            }
        }
        if (milliseconds >= 0 && std::chrono::steady_clock::now() >= deadline)
            return 0;
        std::this_thread::sleep_for(kPollInterval);
    }
}

int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    return hid_read_timeout(dev, data, length, -1);
}

void HID_API_EXPORT hid_close(hid_device* dev)
{
    delete dev;
}

const wchar_t* HID_API_EXPORT hid_error(hid_device*)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    return lib.error;
}

} // extern "C"
