#pragma once
/// Named worker threads that run detached, with a chosen stack size.
///
/// The name is what debuggers and system monitors show; systems that limit
/// its length (15 bytes on Linux) get its first bytes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "lum-base/io_error.h"
#include "lum-base/result.h"

namespace lum::platform {

/// Starts `body` on a new thread called `name` with a stack of
/// `stack_bytes`, and lets it run on its own (nobody joins it). Fails when
/// the system refuses to create the thread; `body` is then not run.
Result<void, IoError> spawn_detached(const std::string& name, size_t stack_bytes, std::function<void()> body);

/// Waits until every thread started by `spawn_detached` has finished (its
/// body returned and what it captured was released), or until `timeout` has
/// passed. True when none is left. The program calls it before it returns
/// from `main`, after dropping the handles that tell its jobs to stop, so
/// that no job is still inside a library while the process tears down.
bool wait_for_detached_threads(std::chrono::milliseconds timeout);

namespace detail {
/// Counted by each platform's `spawn_detached`: before the thread is
/// created (undone when creation fails) and after its body has gone.
void detached_thread_started();
void detached_thread_finished();
} // namespace detail

} // namespace lum::platform
