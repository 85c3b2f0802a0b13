#include "lum-platform/process.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/windows/win32.h"

namespace lum::platform {

namespace {

using win32::UniqueHandle;

constexpr DWORD kReadChunk = 64 * 1024;

/// Appends `arg` to a command line so that a program whose C run-time
/// splits its command line the usual way (the Microsoft C run-time's rules,
/// which MinGW's follows) receives it unchanged: backslashes are literal
/// except before a quote, where they are doubled and the quote escaped; an
/// argument that is empty or holds a space, tab or quote is wrapped in
/// quotes, and backslashes before the closing quote are doubled.
void append_quoted(std::wstring& line, std::wstring_view arg)
{
    if (!line.empty())
        line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += c;
        }
        backslashes = 0;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

/// The first argument is the program's name, which the run-time splits
/// without escapes: quotes alone delimit it, and a file name holds none.
void append_program_name(std::wstring& line, const std::filesystem::path& program)
{
    line += L'"';
    line += program.native();
    line += L'"';
}

bool is_file(const std::filesystem::path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool has_directory_part(std::string_view program)
{
    return program.find_first_of("/\\:") != std::string_view::npos;
}

/// `candidate` as a program the system starts directly: given with its
/// extension, or with ".exe" or ".com" added. Batch files are never taken,
/// since the system would run them through the command interpreter.
std::optional<std::filesystem::path> as_program(const std::filesystem::path& candidate)
{
    if (candidate.has_extension()) {
        std::wstring extension = candidate.extension().native();
        for (wchar_t& c : extension)
            c = wchar_t(std::towlower(c));
        if (extension == L".bat" || extension == L".cmd")
            return std::nullopt;
        if (is_file(candidate))
            return candidate;
    }
    for (const wchar_t* extension : {L".exe", L".com"}) {
        std::filesystem::path with = candidate;
        with += extension;
        if (is_file(with))
            return with;
    }
    return std::nullopt;
}

/// The value of an environment variable, read as UTF-16.
std::optional<std::wstring> environment(const wchar_t* name)
{
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size)
        return std::nullopt;
    value.resize(length);
    return value;
}

/// A pipe whose one end the child inherits and whose other end this
/// process keeps (never inheritable).
struct Pipe {
    UniqueHandle read;
    UniqueHandle write;

    /// `child_reads`: the child gets the read end (its standard input).
    bool open(bool child_reads)
    {
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!::CreatePipe(&r, &w, nullptr, 0))
            return false;
        read.reset(r);
        write.reset(w);
        return ::SetHandleInformation(child_reads ? r : w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
    }
};

/// The attribute list that limits what the child inherits to the three
/// pipe ends, whatever other inheritable handles other threads hold.
class InheritList {
public:
    bool init(HANDLE* handles, size_t count)
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<uint8_t[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
            return false;
        list_ = list;
        return ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                           count * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    InheritList() = default;
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    ~InheritList()
    {
        if (list_)
            ::DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<uint8_t[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

void drain(HANDLE source, std::string& sink)
{
    std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    DWORD got = 0;
    // Ends when the child (and anything that inherited its end) has closed
    // the pipe: ERROR_BROKEN_PIPE. A read of no bytes is not the end: it is
    // what a zero-length write on the other end gives.
    while (::ReadFile(source, buffer.get(), kReadChunk, &got, nullptr))
        sink.append(buffer.get(), got);
}

void feed(UniqueHandle pipe, std::string_view input)
{
    while (!input.empty()) {
        DWORD written = 0;
        const DWORD want = DWORD(std::min<size_t>(input.size(), kReadChunk));
        // A child that exits without reading breaks the pipe; the rest of
        // the input is dropped.
        if (!::WriteFile(pipe.get(), input.data(), want, &written, nullptr) || written == 0)
            return;
        input.remove_prefix(written);
    }
}

/// Ends the child once `cancel` is set; returns when the child has ended.
/// With `job`, the child's own children end with it: one of them that held
/// on to the output pipes would keep the run waiting after the cancel.
void watch(HANDLE process, HANDLE job, const std::atomic<bool>* cancel, std::atomic<bool>& killed)
{
    while (::WaitForSingleObject(process, DWORD(kCancelPollMilliseconds)) == WAIT_TIMEOUT) {
        if (cancel->load(std::memory_order_relaxed) && !killed.exchange(true)) {
            if (job == nullptr || !::TerminateJobObject(job, 1))
                ::TerminateProcess(process, 1);
        }
    }
}

} // namespace

std::optional<std::filesystem::path> find_program(const std::string& program)
{
    if (program.empty())
        return std::nullopt;
    const std::filesystem::path named(std::u8string(program.begin(), program.end()));
    if (has_directory_part(program))
        return as_program(named);
    const std::optional<std::wstring> path = environment(L"PATH");
    if (!path)
        return std::nullopt;
    const std::string directories = win32::narrow(*path);
    for (std::string_view dir : split(directories, ';')) {
        dir = trim(dir);
        // Entries may be quoted when they hold a semicolon.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
            dir = dir.substr(1, dir.size() - 2);
        if (dir.empty())
            continue;
        if (auto found = as_program(std::filesystem::path(win32::widen(dir)) / named))
            return found;
    }
    return std::nullopt;
}

uint32_t current_process_id()
{
    return uint32_t(::GetCurrentProcessId());
}

Result<ProcessOutput, IoError> run_process(const std::string& program, const std::vector<std::string>& args,
                                           const RunOptions& options)
{
    // Resolved here rather than by CreateProcessW, whose own search starts
    // in the current folder.
    const std::optional<std::filesystem::path> executable = find_program(program);
    if (!executable)
        return fail(win32::io_error(ERROR_FILE_NOT_FOUND, program));

    std::wstring command_line;
    append_program_name(command_line, *executable);
    for (const std::string& arg : args)
        append_quoted(command_line, win32::widen(arg));

    Pipe in, out, err;
    if (!in.open(true) || !out.open(false) || !err.open(false))
        return fail(win32::last_io_error("pipe"));
    HANDLE inherited[] = {in.read.get(), out.write.get(), err.write.get()};
    InheritList inherit;
    // Without the list (a system that lacks it) the child also inherits
    // what other threads have marked inheritable at this moment: only the
    // pipe ends of other children being started.
    const bool limited = inherit.init(inherited, std::size(inherited));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = limited ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.read.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    startup.lpAttributeList = limited ? inherit.get() : nullptr;

    std::wstring directory;
    if (options.working_directory)
        directory = options.working_directory->native();

    // A run that may be cancelled puts the child in a job of its own, before
    // it runs, so that a cancel ends whatever it has started too.
    UniqueHandle job;
    if (options.cancel)
        job.reset(::CreateJobObjectW(nullptr, nullptr));

    PROCESS_INFORMATION info{};
    // CREATE_NO_WINDOW: a console program gets no window of its own.
    if (!::CreateProcessW(
            executable->c_str(), command_line.data(), nullptr, nullptr, TRUE,
            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                (limited ? EXTENDED_STARTUPINFO_PRESENT : DWORD(0)) | (job ? CREATE_SUSPENDED : DWORD(0)),
            nullptr, directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info))
        return fail(win32::last_io_error(program));
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    if (job) {
        // A system that refuses (a job inside a job it may not nest in)
        // leaves the child alone: a cancel then ends the child only.
        if (!::AssignProcessToJobObject(job.get(), process.get()))
            job.reset();
        ::ResumeThread(thread.get());
    }
    // The child holds its ends now; ours must go, or the reads below would
    // never see the end of the output.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    ProcessOutput result;
    std::atomic<bool> killed{false};
    {
        // Joined last, once the child has ended (by itself or killed).
        std::jthread watcher;
        if (options.cancel)
            watcher = std::jthread(watch, process.get(), job.get(), options.cancel, std::ref(killed));
        // Each pipe has its own reader (or writer), so that a child filling
        // one pipe while this process waits on another cannot deadlock.
        std::jthread writer(feed, std::move(in.write), std::string_view(options.input));
        std::jthread errors(drain, err.read.get(), std::ref(result.err));
        drain(out.read.get(), result.out);
    }

    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code))
        return fail(win32::last_io_error("exit code"));
    // A crash (an unhandled access violation, a stack overflow) ends a
    // process with the exception's status, which has the error severity
    // bits set: the counterpart of a signal.
    constexpr DWORD kErrorSeverity = 0xC0000000;
    result.exit_code = killed || (code & kErrorSeverity) == kErrorSeverity ? -1 : int(code);
    return result;
}

} // namespace lum::platform
