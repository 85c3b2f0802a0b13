/*
 * Simulates a HID bus in memory: the test changes a table of devices, and the code under test sees
 * it through the context and device interfaces. One mutex guards the table, and one condition
 * variable wakes blocked reads when a device comes, goes or gets a report. Each plug gets a new
 * generation number, by which an open device notices that its own connection has ended even if the
 * same path is back.
 */
#pragma once
// A HID bus that tests script: plug and unplug devices, queue their input
// reports, make opening fail. It stands behind the same interface as the
// real bus, so the controller reader runs unchanged on top of it.
// Every method may be called from any thread.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "orv-shuttle/hid.h"

namespace orv::test {

// Must be owned by a shared_ptr before context() is called, because shared_from_this throws
// otherwise. Contexts and open devices share that ownership, so the bus outlives them.
class ScriptedHidBus : public std::enable_shared_from_this<ScriptedHidBus> {
public:
    using Report = std::vector<uint8_t>;

    void plug(shuttle::HidDeviceInfo info)
    {
        std::lock_guard lock(mutex_);
        // Plugging a path that is already present replaces its entry: queued reports are dropped,
        // and devices opened earlier report a disconnect on their next read.
        devices_[info.path] = Device{info, {}, generation_++};
        changed_.notify_all();
    }
    void unplug(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        devices_.erase(path);
        changed_.notify_all();
    }
    void queue_report(const std::string& path, Report report)
    {
        std::lock_guard lock(mutex_);
        // A report for a path that is not plugged in is dropped, not kept for a later plug.
        if (auto it = devices_.find(path); it != devices_.end())
            it->second.reports.push_back(std::move(report));
        changed_.notify_all();
    }
    /// Opening `path` fails with `text` until cleared with an empty text.
    void fail_open(const std::string& path, std::string text)
    {
        std::lock_guard lock(mutex_);
        if (text.empty())
            open_errors_.erase(path);
        else
            open_errors_[path] = std::move(text);
    }
    /// Reports queued for `path` and not read yet.
    size_t pending(const std::string& path) const
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(path);
        return it == devices_.end() ? 0 : it->second.reports.size();
    }
    /// Every report of `path` was read and the reader is back in a read:
    /// what it decoded from them has been sent.
    bool idle(const std::string& path) const
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(path);
        // An empty queue alone is not enough, as the reader may still be working on the last
        // report. Taking a report clears the flag and the next read sets it, so with one report
        // queued this turns true only when the second read begins.
        return it != devices_.end() && it->second.reports.empty() && it->second.read_since_report;
    }
    size_t opens() const
    {
        std::lock_guard lock(mutex_);
        return opens_;
    }

    std::unique_ptr<shuttle::HidContext> context() { return std::make_unique<Context>(shared_from_this()); }

private:
    struct Device {
        shuttle::HidDeviceInfo info;
        std::deque<Report> reports;
        uint64_t generation = 0;
        bool read_since_report = false;
    };

    class OpenDevice final : public shuttle::HidDevice {
    public:
        OpenDevice(std::shared_ptr<ScriptedHidBus> bus, std::string path, uint64_t generation)
            : bus_(std::move(bus)), path_(std::move(path)), generation_(generation)
        {
        }
        lum::Result<size_t, std::string> read(std::span<uint8_t> buffer,
                                              std::chrono::milliseconds timeout) override
        {
            std::unique_lock lock(bus_->mutex_);
            // Set before the wait, so that idle() can be true while the reader is blocked below.
            if (auto it = bus_->devices_.find(path_); it != bus_->devices_.end())
                it->second.read_since_report = true;
            // Looks the device up afresh on each use, because the wait releases the mutex and the
            // entry may be erased or replaced meanwhile.
            auto live = [&] {
                auto it = bus_->devices_.find(path_);
                return it != bus_->devices_.end() && it->second.generation == generation_ ? &it->second
                                                                                          : nullptr;
            };
            // Every change on the bus wakes every waiting read; the predicate sends it back to
            // sleep for the rest of the timeout unless its own device is gone or has a report.
            bus_->changed_.wait_for(lock, timeout, [&] { return !live() || !live()->reports.empty(); });
            Device* device = live();
            // Checked before the queue, so that a disconnect gives an error while a plain timeout
            // gives 0 bytes.
            if (!device)
                return lum::fail(std::string("device disconnected"));
            if (device->reports.empty())
                return size_t{0};
            Report report = std::move(device->reports.front());
            device->reports.pop_front();
            device->read_since_report = false;
            // A report longer than the buffer is cut and its rest is lost: 8 bytes read into a
            // buffer of 5 return 5.
            const size_t n = std::min(report.size(), buffer.size());
            std::copy_n(report.begin(), n, buffer.begin());
            return n;
        }

    private:
        std::shared_ptr<ScriptedHidBus> bus_;
        std::string path_;
        uint64_t generation_;
    };

    class Context final : public shuttle::HidContext {
    public:
        explicit Context(std::shared_ptr<ScriptedHidBus> bus) : bus_(std::move(bus)) {}
        lum::Result<std::vector<shuttle::HidDeviceInfo>, std::string> enumerate(uint16_t vendor_id) override
        {
            std::lock_guard lock(bus_->mutex_);
            std::vector<shuttle::HidDeviceInfo> out;
            // Another vendor's id gets an empty list, not an error.
            if (vendor_id != kVendor)
                return out;
            for (const auto& [path, device] : bus_->devices_)
                out.push_back(device.info);
            return out;
        }
        lum::Result<std::unique_ptr<shuttle::HidDevice>, std::string> open(const std::string& path) override
        {
            std::lock_guard lock(bus_->mutex_);
            // Counts attempts, including those that fail below.
            ++bus_->opens_;
            // The scripted error comes first, so it applies whether or not the path is plugged in.
            if (auto it = bus_->open_errors_.find(path); it != bus_->open_errors_.end())
                return lum::fail(it->second);
            auto it = bus_->devices_.find(path);
            if (it == bus_->devices_.end())
                return lum::fail(std::string("no such device"));
            return std::make_unique<OpenDevice>(bus_, path, it->second.generation);
        }

    private:
        std::shared_ptr<ScriptedHidBus> bus_;
    };

    static constexpr uint16_t kVendor = 0x0B33;

    // Guards all the members below; mutable so that the const queries can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Device> devices_; // enumerated in path order
    std::map<std::string, std::string> open_errors_;
    uint64_t generation_ = 0;
    size_t opens_ = 0;
};

} // namespace orv::test
