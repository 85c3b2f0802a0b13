/*
 * Starts a detached thread and reports its start and finish through the detail functions, which
 * are paired even when creation fails. A heap-allocated Start carries the name and body across and
 * changes owner once the thread exists.
 */
#include "lum-platform/thread.h"

#include <pthread.h>

#include <memory>

namespace lum::platform {

namespace {

/// Linux keeps 15 bytes of a thread's name.
constexpr size_t kMaxThreadName = 15;

struct Start {
    std::string name;
    std::function<void()> body;
};

void* run(void* arg)
{
    {
        // The inner block destroys the body and what it captured before the thread is reported
        // finished.
        std::unique_ptr<Start> start(static_cast<Start*>(arg));
        // A longer name would be refused whole, so it is cut.
        pthread_setname_np(pthread_self(), start->name.substr(0, kMaxThreadName).c_str());
        start->body();
    }
    detail::detached_thread_finished();
    return nullptr;
}

} // namespace

Result<void, IoError> spawn_detached(const std::string& name, size_t stack_bytes, std::function<void()> body)
{
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr); e != 0)
        return fail(IoError::from_errno(e));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // A size below the minimum, such as 0, leaves the default stack.
    if (stack_bytes >= size_t(PTHREAD_STACK_MIN))
        pthread_attr_setstacksize(&attr, stack_bytes);
    auto start = std::make_unique<Start>(Start{name, std::move(body)});
    pthread_t thread;
    // Reported before creation, since a quick thread could otherwise finish before its start was
    // counted.
    detail::detached_thread_started();
    const int e = pthread_create(&thread, &attr, run, start.get());
    pthread_attr_destroy(&attr);
    if (e != 0) {
        detail::detached_thread_finished();
        return fail(IoError::from_errno(e));
    }
    start.release(); // the thread owns it now
    return {};
}

} // namespace lum::platform
