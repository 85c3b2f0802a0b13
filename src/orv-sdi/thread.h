#pragma once
/// A named thread whose result is collected by joining it: the engine's and
/// the playout thread's. Built on the platform's detached threads, with the
/// result handed back through a promise set only after the body and
/// everything it captured have gone, so that a join also waits for what
/// the thread owns to be released (the playout thread's decoders, the
/// engine's output).

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-platform/thread.h"

namespace orv::sdi {

template <typename T>
class JoinableThread {
public:
    JoinableThread() = default;
    JoinableThread(JoinableThread&&) noexcept = default;
    JoinableThread& operator=(JoinableThread&&) noexcept = default;
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;
    /// An unjoined thread is joined and its result dropped.
    ~JoinableThread()
    {
        if (result_.valid())
            result_.wait();
    }

    /// Starts `body` on a thread called `name`; fails when the system
    /// refuses to create a thread.
    static lum::Result<JoinableThread, lum::IoError> spawn(const std::string& name, std::function<T()> body)
    {
        auto promise = std::make_shared<std::promise<T>>();
        JoinableThread thread;
        thread.result_ = promise->get_future();
        auto run = [promise, body = std::move(body)]() mutable {
            std::function<T()> local = std::move(body);
            try {
                T value = local();
                local = nullptr;
                promise->set_value(std::move(value));
            } catch (...) {
                local = nullptr;
                promise->set_exception(std::current_exception());
            }
        };
        TRY(lum::platform::spawn_detached(name, 0, std::move(run)));
        return thread;
    }

    bool joinable() const { return result_.valid(); }

    /// Waits for the thread; none when it ended by an exception instead of
    /// returning. Joins once: afterwards the thread is not joinable.
    std::optional<T> join()
    {
        try {
            return result_.get();
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    std::future<T> result_;
};

} // namespace orv::sdi
