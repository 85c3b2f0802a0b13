#pragma once
/// Child processes: a program run with an argument list (never through a
/// shell), its output collected.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lum-base/io_error.h"
#include "lum-base/result.h"

namespace lum::platform {

struct ProcessOutput {
    /// -1 when the child ended by a signal (on Windows: by a crash, whose
    /// status has the error severity, 0xC0000000 and above).
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::optional<std::filesystem::path> working_directory;
    std::string input; ///< Written to the child's standard input, which is then closed.
    /// When given and set while the child runs, the child is killed within
    /// about `kCancelPollMilliseconds` and the run returns what it had collected,
    /// with `exit_code` -1; the flag must outlive the call.
    const std::atomic<bool>* cancel = nullptr;
};

/// How often a cancellable run looks at its flag.
inline constexpr int kCancelPollMilliseconds = 20;

/// Runs `program` (looked up in PATH when it has no directory part) with
/// `args` and waits for it. Fails only when the child cannot be started.
Result<ProcessOutput, IoError> run_process(const std::string& program, const std::vector<std::string>& args,
                                           const RunOptions& options = {});

/// Whether `program` is found in PATH (or exists, when given with a directory).
std::optional<std::filesystem::path> find_program(const std::string& program);

/// The identifier of the running process, as temporary file names carry it.
uint32_t current_process_id();

} // namespace lum::platform
