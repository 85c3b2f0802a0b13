#pragma once
// A program that runs beside a window test: an X server, a window manager,
// the player itself. Unlike `lum::platform::run_process` it is not waited
// for: it starts with an environment of its own, writes its output to a log
// file, and is stopped (terminated, then killed) when its owner goes.
//
// The window tests run on X11 only, so this is POSIX code.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lum-base/result.h"

namespace orv::test::window {

struct ChildOptions {
    /// Variables set (or replaced) in the child's copy of our environment.
    std::vector<std::pair<std::string, std::string>> set_env;
    /// Variables removed from it.
    std::vector<std::string> unset_env;
    /// Standard output and error go here (appended); /dev/null when empty.
    std::filesystem::path log;
    /// Gives the child a pipe as its descriptor 3, whose first line
    /// `Child::read_report` returns (Xvfb's -displayfd).
    bool report_pipe = false;
};

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child() { stop(); }

    /// Starts `program` (looked up in PATH) with `args`.
    static lum::Result<Child, std::string>
    spawn(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {});

    int pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    /// The first line the child writes to its report pipe, without the line
    /// feed; none when it ends or says nothing within `timeout`.
    std::optional<std::string> read_report(std::chrono::milliseconds timeout);

    /// The exit code once the child has ended (-1 after a signal), without
    /// waiting.
    std::optional<int> exit_code();
    /// Waits up to `timeout` for the child to end.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    /// The processor time the child has used so far (user plus system), in
    /// seconds; none once it has ended.
    std::optional<double> cpu_seconds() const;

    /// Ends the child: SIGTERM, up to 3 s of grace, then SIGKILL; reaps it.
    void stop();

private:
    int pid_ = -1;
    int report_fd_ = -1;
    std::optional<int> exit_code_;
};

} // namespace orv::test::window
