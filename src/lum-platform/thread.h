#pragma once
/// Named worker threads that run detached, with a chosen stack size.
///
/// The name is what debuggers and system monitors show; systems that limit
/// its length (15 bytes on Linux) get its first bytes.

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

} // namespace lum::platform
