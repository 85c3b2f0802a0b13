#pragma once
// Helpers for the tests of the output libraries on their simulated cards.

#include "orv-output/orv_output.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

/// Every completion report with the thread it arrived on.
class Completions {
public:
    struct Report {
        uint64_t token;
        uint32_t status;
        std::thread::id thread;
    };

    static void on_frame(void* user, uint64_t token, uint32_t status)
    {
        auto* self = static_cast<Completions*>(user);
        std::lock_guard guard(self->lock_);
        self->reports_.push_back(Report{token, status, std::this_thread::get_id()});
    }

    std::vector<Report> reports()
    {
        std::lock_guard guard(lock_);
        return reports_;
    }

    std::vector<std::pair<uint64_t, uint32_t>> tokens()
    {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (const Report& r : reports()) {
            out.emplace_back(r.token, r.status);
        }
        return out;
    }

    /// Waits (up to two seconds) until at least n reports arrived.
    bool wait_for(size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            if (reports().size() >= n) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    std::mutex lock_;
    std::vector<Report> reports_;
};

/// Sets an environment variable for the lifetime of the value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
#if defined(_WIN32)
        _putenv_s(name_, value ? value->c_str() : "");
#else
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace orv::test
