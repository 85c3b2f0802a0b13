/*
 * Starts a program with posix_spawnp and follows it through its process id, the read end of an
 * optional pipe and a remembered exit code. spawn prepares the descriptors, arguments and
 * environment before the start, then passes what it opened to the returned Child. A process can be
 * reaped just once, so wait_exit and stop both learn of its end through exit_code, which stores
 * the result. stop also runs from the destructor and from move assignment, so a Child that goes
 * away takes its process with it.
 */
#include "window/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "lum-base/text.h"
#include "lum-platform/files.h"

extern char** environ;

namespace orv::test::window {

namespace {

using namespace std::chrono_literals;

/// The descriptor number the child finds its report pipe on.
constexpr int kReportFd = 3;

// Ties the file actions to a scope, so the early returns in spawn release them too. Copying is
// disabled because two destructors would then destroy the same actions.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

/// Our environment with the options' changes, as "NAME=value" texts.
std::vector<std::string> child_environment(const ChildOptions& options)
{
    auto overridden = [&](std::string_view entry) {
        // An entry without '=' makes find return npos, and the whole entry then counts as the
        // name.
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& [key, value] : options.set_env)
            if (key == name)
                return true;
        for (const std::string& key : options.unset_env)
            if (key == name)
                return true;
        return false;
    };
    std::vector<std::string> env;
    // Inherited entries that are about to be replaced are dropped first; otherwise the child could
    // see two values under one name.
    for (char** entry = environ; *entry; ++entry)
        if (!overridden(*entry))
            env.emplace_back(*entry);
    for (const auto& [key, value] : options.set_env)
        env.push_back(key + "=" + value);
    return env;
}

// The result points into the strings of `texts`, so `texts` must outlive it and stay unchanged.
// The closing null pointer marks the end of the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

// The source is left with -1 for both process and descriptor, so its destructor neither signals
// the child nor closes the pipe.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), report_fd_(std::exchange(other.report_fd_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        // The child held so far must be ended before its id and descriptor are overwritten, or
        // nothing could reap it or close its pipe.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        report_fd_ = std::exchange(other.report_fd_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    }
    return *this;
}

lum::Result<Child, std::string> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                                             const ChildOptions& options)
{
    // The child performs these actions in the order they are added. Descriptor 1 must be open on
    // the log before it is copied to 2, so that output and errors share one open file.
    SpawnActions actions;
    const std::string log = options.log.empty() ? std::string("/dev/null") : options.log.string();
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);

    int report[2] = {-1, -1};
    if (options.report_pipe) {
        if (::pipe2(report, O_CLOEXEC) != 0)
            return lum::fail(std::string("pipe: ") + std::strerror(errno));
        // dup2 clears close-on-exec on the copy the child keeps.
        ::posix_spawn_file_actions_adddup2(actions.get(), report[1], kReportFd);
    }

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = child_environment(options);
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);

    // posix_spawnp searches the PATH of the caller, which is what the tests
    // mean by a program name; a fake program first on the child's PATH is
    // found by the child's own look-ups.
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    // The parent gives up its copy of the write end. If it stayed open, read_report would see no
    // end of file when the child exits and would wait out its timeout.
    if (options.report_pipe)
        ::close(report[1]);
    // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        if (options.report_pipe)
            ::close(report[0]);
        return lum::fail(program + ": " + std::strerror(rc));
    }
    Child child;
    child.pid_ = pid;
    child.report_fd_ = options.report_pipe ? report[0] : -1;
    return child;
}

std::optional<std::string> Child::read_report(std::chrono::milliseconds timeout)
{
    if (report_fd_ < 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{report_fd_, POLLIN, 0};
        // At least 1 ms is passed on: the remaining time may round down to 0, which ends the wait
        // at once, or be negative, which makes poll wait without limit.
        const int ready = ::poll(&fd, 1, int(std::max<int64_t>(left.count(), 1)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char c = 0;
        // Reading one byte at a time leaves anything after the line feed in the pipe.
        const ssize_t n = ::read(report_fd_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before a line feed discards the partial line and gives none.
        if (n <= 0)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

std::optional<int> Child::exit_code()
{
    if (exit_code_ || pid_ <= 0)
        return exit_code_;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // waitpid returns 0 while the child is still running.
    if (done != pid_)
        return std::nullopt;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The status is checked before the deadline, so a timeout of zero still polls once.
        if (auto code = exit_code())
            return code;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

std::optional<double> Child::cpu_seconds() const
{
    // Once the exit code is known the process has been reaped, and its id may belong to another
    // process.
    if (pid_ <= 0 || exit_code_)
        return std::nullopt;
    const auto text = lum::platform::read_text_file("/proc/" + std::to_string(pid_) + "/stat");
    if (!text)
        return std::nullopt;
    // The command name in parentheses may hold blanks; count fields after it.
    const size_t close = text->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string_view> fields;
    for (std::string_view field : lum::split(std::string_view(*text).substr(close + 2), ' '))
        fields.push_back(field);
    // Fields 14 and 15 of the record (utime, stime) are 12 and 13 after it.
    if (fields.size() < 13)
        return std::nullopt;
    // The split starts at field 3 of the record, so field 14 has index 11 and field 15 index 12.
    // At 100 ticks a second, 150 + 50 ticks make 2.0 seconds.
    const double ticks = double(std::stoull(std::string(fields[11])) + std::stoull(std::string(fields[12])));
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

void Child::stop()
{
    if (report_fd_ >= 0)
        ::close(std::exchange(report_fd_, -1));
    if (pid_ <= 0)
        return;
    // exit_code comes first so that no signal goes to an id already reaped. Each wait_exit also
    // does the reaping.
    if (!exit_code()) {
        ::kill(pid_, SIGTERM);
        if (!wait_exit(3s)) {
            ::kill(pid_, SIGKILL);
            wait_exit(3s);
        }
    }
    // A second stop now returns early, while the stored exit code can still be read.
    pid_ = -1;
}

} // namespace orv::test::window
