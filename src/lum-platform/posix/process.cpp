/*
 * Runs a child process with its three standard streams on pipes. run_process spawns it and closes
 * the child's pipe ends, pump() then moves input and output in one poll loop, and wait_child()
 * collects the exit status. Draining comes before waiting, because a child blocked on a full
 * output pipe would never end. The cancel flag is watched in both phases, since closed outputs do
 * not mean that the child is gone.
 */
#include "lum-platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <utility>

#include "lum-base/text.h"

extern char** environ;

namespace lum::platform {

namespace {

// Both ends of a pipe, with -1 for a closed one; pump() takes -1 as the sign that a stream is
// done.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        close_read();
        close_write();
    }
    bool open()
    {
        int fds[2];
        // Close-on-exec keeps these ends out of other programs the process starts; the dup2
        // actions give this child copies without the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_read()
    {
        if (read >= 0)
            ::close(std::exchange(read, -1));
    }
    void close_write()
    {
        if (write >= 0)
            ::close(std::exchange(write, -1));
    }
};

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

/// Feeds the child's input and drains its two outputs without deadlocking.
/// False when `cancel` was set before the child closed them.
bool pump(Pipe& in, Pipe& out, Pipe& err, std::string_view input, const std::atomic<bool>* cancel,
          ProcessOutput& result)
{
    size_t written = 0;
    // Closing at once lets a child that reads its input see the end instead of waiting for it.
    if (input.empty())
        in.close_write();
    std::array<char, 65536> buffer;
    // Without a flag, poll waits as long as it takes; with one, it wakes after 20 ms at the latest
    // to look at it.
    const int timeout = cancel ? kCancelPollMilliseconds : -1;
    while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
        if (cancelled(cancel))
            return false;
        // Rebuilt in each round, because streams that have been closed drop out and the slots of
        // the others move up.
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        if (out.read >= 0)
            fds[count++] = {out.read, POLLIN, 0};
        if (err.read >= 0)
            fds[count++] = {err.read, POLLIN, 0};
        if (in.write >= 0)
            fds[count++] = {in.write, POLLOUT, 0};
        if (::poll(fds.data(), count, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in.write) {
                // poll promises room for PIPE_BUF bytes: a larger write to
                // this blocking pipe would wait for the child to read, while
                // the child waits for its full output pipe to be drained.
                const size_t chunk = std::min<size_t>(input.size() - written, PIPE_BUF);
                // With a PIPE_BUF of 4096, an input of 10000 bytes goes out in at least three
                // rounds: 4096, 4096 and 1808 bytes.
                const ssize_t n = ::write(in.write, input.data() + written, chunk);
                if (n < 0 && errno == EINTR)
                    continue;
                // A write error ends the feeding, not the run: the outputs are still drained.
                if (n <= 0) {
                    in.close_write();
                    continue;
                }
                written += size_t(n);
                if (written == input.size())
                    in.close_write();
                continue;
            }
            Pipe& source = fds[i].fd == out.read ? out : err;
            std::string& sink = fds[i].fd == out.read ? result.out : result.err;
            const ssize_t n = ::read(source.read, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            // 0 bytes means that no process holds the write end any more. A read error ends the
            // stream the same way and keeps what was collected.
            if (n <= 0)
                source.close_read();
            else
                sink.append(buffer.data(), size_t(n));
        }
    }
    return true;
}

/// Waits for the child to end; kills it once `cancel` is set (a child may
/// close its outputs and go on running).
Result<int, IoError> wait_child(pid_t pid, bool killed, const std::atomic<bool>* cancel)
{
    int status = 0;
    for (;;) {
        if (!killed && cancelled(cancel)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // Blocks when there is nothing left to watch: no flag was given, or the child is already
        // killed. Otherwise it returns 0 at once while the child runs, and the loop sleeps 20 ms
        // before looking again.
        const pid_t waited = ::waitpid(pid, &status, killed || !cancel ? 0 : WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0 && errno != EINTR)
            return fail(IoError::from_errno(errno, "waitpid"));
        if (waited == 0)
            ::poll(nullptr, 0, kCancelPollMilliseconds);
    }
    // A child that exits with 3 gives 3. One ended by a signal gives -1, and so does a cancelled
    // one, even if it exited by itself just before the kill.
    return WIFEXITED(status) && !killed ? WEXITSTATUS(status) : -1;
}

} // namespace

// A name with a slash is tested as it stands, without PATH. run_process does not call this:
// posix_spawnp does its own lookup.
std::optional<std::filesystem::path> find_program(const std::string& program)
{
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) == 0)
            return std::filesystem::path(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    for (std::string_view dir : split(path, ':')) {
        // An empty entry, as in `/bin::/usr/bin`, is skipped and does not stand for the current
        // folder.
        if (dir.empty())
            continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

uint32_t current_process_id()
{
    return uint32_t(::getpid());
}

Result<ProcessOutput, IoError> run_process(const std::string& program, const std::vector<std::string>& args,
                                           const RunOptions& options)
{
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open())
        return fail(IoError::from_errno(errno, "pipe"));

    FileActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), in.read, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write, 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.write, 2);
    if (options.working_directory)
        ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory->c_str());

    // The pointers lead into `program` and `args`, which outlive the spawn call; the closing null
    // ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    // posix_spawnp returns its error number, so errno is not consulted.
    if (rc != 0)
        return fail(IoError::from_errno(rc, program));
    // The child has its own copies by now. If out.write or err.write stayed open here, pump()
    // would never see the end of the outputs.
    in.close_read();
    out.close_write();
    err.close_write();

    ProcessOutput result;
    const bool drained = pump(in, out, err, options.input, options.cancel, result);
    if (!drained)
        ::kill(pid, SIGKILL);
    // Reached after a kill as well, so that a cancelled child is reaped too.
    result.exit_code = TRY(wait_child(pid, !drained, options.cancel));
    return result;
}

} // namespace lum::platform
