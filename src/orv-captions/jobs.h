#pragma once
/// The pattern of every background job: the user interface starts a job
/// once, keeps its handle and polls it every frame; it never blocks on a job
/// and never joins its thread.
///
/// A job is a named worker thread that owns its inputs, computes its result
/// without holding any lock, and publishes it once into a shared,
/// mutex-protected state. The handle holds another reference to that state
/// (and, for a cancellable job, to an atomic cancel flag that the worker
/// reads). A job whose handle is dropped is not stopped: it finishes, and its
/// result goes with the last reference. Large results travel as shared
/// references that are never changed after publication, so a poll costs one
/// uncontended lock and the copy of a small value.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lum-base/format.h"

namespace orv::captions {

/// The state of a background job. Written once when the job ends; until
/// then `Running`. The kinds keep their stored order.
struct JobStatus {
    enum class Kind : uint8_t { Running, Done, NoCaptions, Failed, Cancelled };

    Kind kind = Kind::Running;
    std::string message; ///< for `NoCaptions` and `Failed`; empty otherwise

    static JobStatus running() { return {}; }
    static JobStatus done() { return {Kind::Done, {}}; }
    static JobStatus no_captions(std::string message) { return {Kind::NoCaptions, std::move(message)}; }
    static JobStatus failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    static JobStatus cancelled() { return {Kind::Cancelled, {}}; }

    bool finished() const { return kind != Kind::Running; }

    friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

/// "running", "done", "no captions: …", "failed: …", "cancelled".
std::string to_string(const JobStatus& status);
/// The structural form: `Running`, `Done`, `NoCaptions("…")`, `Failed("…")`,
/// `Cancelled` (shown whole where a job's state is quoted to the operator).
std::string debug_text(const JobStatus& status);

namespace jobs {

/// Stack reserve of every job thread.
inline constexpr size_t kJobStackBytes = size_t(2) << 20;

/// Starts `body` on the detached thread `name`. When the system refuses to
/// create it, the program stops with `failure_text` and the system's error:
/// a job that cannot start leaves the user interface waiting forever.
void spawn(const std::string& name, std::string_view failure_text, std::function<void()> body);

/// The state one job publishes and its handle polls.
template <typename T>
class SharedState {
public:
    explicit SharedState(T initial) : value_(std::move(initial)) {}

    /// A copy of the current value, the lock held only for the copy.
    T snapshot() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    /// Replaces the value (the worker, once, when it is done).
    void publish(T value)
    {
        {
            std::lock_guard lock(mutex_);
            std::swap(value_, value);
        }
        // `value` now holds the old state, released outside the lock.
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag()
{
    return std::make_shared<std::atomic<bool>>(false);
}

} // namespace jobs

} // namespace orv::captions

LUM_FORMAT_AS_STRING(orv::captions::JobStatus);
