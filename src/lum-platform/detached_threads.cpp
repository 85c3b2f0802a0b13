#include "lum-platform/thread.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lum::platform {

namespace {

/// The number of detached threads still running. Deliberately never
/// destroyed: a thread may finish while the process runs its exit handlers.
struct Running {
    std::mutex mutex;
    std::condition_variable none_left;
    size_t count = 0;
};

Running& running()
{
    static Running* const instance = new Running;
    return *instance;
}

} // namespace

namespace detail {

void detached_thread_started()
{
    Running& r = running();
    const std::lock_guard lock(r.mutex);
    ++r.count;
}

void detached_thread_finished()
{
    Running& r = running();
    const std::lock_guard lock(r.mutex);
    if (--r.count == 0)
        r.none_left.notify_all();
}

} // namespace detail

bool wait_for_detached_threads(std::chrono::milliseconds timeout)
{
    Running& r = running();
    std::unique_lock lock(r.mutex);
    return r.none_left.wait_for(lock, timeout, [&] { return r.count == 0; });
}

} // namespace lum::platform
