#pragma once
/// When the next frame is due: at once, at a requested time, or only on
/// input. Requests come from the main thread (the frame itself) and, through
/// a `Waker`, from any thread; the event loop asks for the earliest pending
/// time, sleeps until then or until an event arrives, and takes what is due.
/// Internal to the toolkit.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace orv::ui {

class RepaintSignal {
public:
    using Clock = std::chrono::steady_clock;

    /// `wake` interrupts the event loop's wait (it posts an event); it is
    /// called from the requesting thread, outside the signal's lock.
    explicit RepaintSignal(std::function<void()> wake) : wake_(std::move(wake)) {}

    /// A frame as soon as possible. Any thread; `wake_loop` false for the
    /// main thread, whose loop looks at the deadline anyway.
    void request_now(bool wake_loop = true);
    /// A frame at `when` at the latest. Only the earliest pending request is
    /// kept: a frame re-issues the requests it still needs. Any thread.
    void request_at(Clock::time_point when, bool wake_loop = true);
    /// Stops waking the loop (the window has closed). Any thread.
    void close();

    /// The earliest pending frame time, none when only input should wake the
    /// loop.
    std::optional<Clock::time_point> deadline() const;
    /// Whether a frame is due at `now`; if so, the request is consumed.
    bool take_due(Clock::time_point now);

private:
    void wake() const;

    mutable std::mutex mutex_;
    std::optional<Clock::time_point> deadline_;
    bool closed_ = false;
    std::function<void()> wake_;
};

} // namespace orv::ui
