// The stand-in conversion program of the converter and export tests. A test
// copies it into a folder of its own and writes its script there beside it,
// `steps.json`; each run appends its argument list as one JSON line to
// `calls.jsonl` in that folder, then does the steps in order:
//
//   {"do": "print", "text": T, "times": N}     T, N times, on standard output
//   {"do": "complain", "text": T, "times": N}  the same on standard error
//   {"do": "write", "to": P, "text": T}        a file at P holding T
//   {"do": "copy", "from": P, "to": P}         a copy of one file
//   {"do": "note_access", "folders_of": [P...], "to": P}
//                                              a JSON array: for the folder of
//                                              each P, "owner-only" when only
//                                              this user may enter it, else
//                                              what its access is
//   {"do": "sleep", "ms": N}
//   {"do": "exit", "code": N}                  ends the run (else it exits 0)
//   {"do": "crash"}                            ends it as a crash would
//
// A place P is "arg:N" (the Nth argument, from 1), "job:KEY" (a member of the
// job in a "-C JOB" call) or "beside:NAME" (a file in the program's folder).
// A step that cannot be done ends the run with exit code 99 and a line on
// standard error beginning "stand-in:".

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-platform/console.h"
#include "lum-platform/files.h"
#include "lum-platform/library.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <aclapi.h>
#include <sddl.h>

#include "lum-platform/windows/win32.h"
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kStepFailed = 99;

[[noreturn]] void give_up(std::string_view why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "stand-in: %.*s\n", int(why.size()), why.data());
    std::fflush(stderr);
    std::exit(kStepFailed);
}

struct Run {
    fs::path folder;
    std::vector<std::string> args;
    std::optional<json> job;
};

fs::path place(const Run& run, const json& spec)
{
    const std::string text = spec.get<std::string>();
    if (text.starts_with("arg:")) {
        const size_t n = std::stoul(text.substr(4));
        if (n == 0 || n > run.args.size())
            give_up(fmt::format("no argument {}", n));
        return lum::platform::path_from_utf8(run.args[n - 1]);
    }
    if (text.starts_with("job:")) {
        const std::string key = text.substr(4);
        if (!run.job || !run.job->contains(key) || !(*run.job)[key].is_string())
            give_up(fmt::format("no job member {}", key));
        return lum::platform::path_from_utf8((*run.job)[key].get<std::string>());
    }
    if (text.starts_with("beside:"))
        return run.folder / lum::platform::path_from_utf8(text.substr(7));
    give_up(fmt::format("no such place: {}", text));
}

void write_file(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (!out)
        give_up(fmt::format("cannot write {}", lum::platform::utf8_path(path)));
}

void put(std::FILE* stream, const json& step)
{
    const std::string text = step.at("text").get<std::string>();
    const size_t times = step.value("times", size_t(1));
    std::string all;
    all.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i)
        all += text;
    std::fwrite(all.data(), 1, all.size(), stream);
}

#ifdef _WIN32
struct LocalDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

/// The current user's security identifier, in a buffer of its own.
std::vector<uint8_t> current_user()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        give_up("no process token");
    const lum::platform::win32::UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size ? size : 1);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        give_up("no user identifier");
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<uint8_t> copy(::GetLengthSid(sid));
    if (!::CopySid(DWORD(copy.size()), copy.data(), sid))
        give_up("no user identifier");
    return copy;
}

/// "owner-only" when the folder's access list lets in this user and
/// nobody else but the system itself (LocalSystem, which Windows lets in
/// everywhere, and which Wine lists); else the list in the system's
/// descriptor language.
std::string access_of(const fs::path& folder)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &raw) != ERROR_SUCCESS)
        give_up(fmt::format("cannot read the access of {}", lum::platform::utf8_path(folder)));
    const std::unique_ptr<void, LocalDeleter> descriptor(raw);
    std::vector<uint8_t> user = current_user();
    bool user_allowed = false;
    bool others_allowed = dacl == nullptr; // no list: everyone may enter
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            give_up("cannot read an access entry");
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (::EqualSid(sid, user.data()))
            user_allowed = true;
        else if (!::IsWellKnownSid(sid, WinLocalSystemSid))
            others_allowed = true;
    }
    if (user_allowed && !others_allowed)
        return "owner-only";
    wchar_t* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &text, nullptr))
        give_up("cannot show an access list");
    const std::unique_ptr<void, LocalDeleter> owner(text);
    return lum::platform::win32::narrow(text);
}
#else
/// "owner-only" for mode 0700; else the mode in octal.
std::string access_of(const fs::path& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        give_up(fmt::format("cannot read the mode of {}", folder.native()));
    const unsigned mode = unsigned(status.st_mode) & 0777u;
    return mode == 0700u ? "owner-only" : fmt::format("{:o}", mode);
}
#endif

[[noreturn]] void crash()
{
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    // The status that an unhandled access violation ends a process with,
    // without the system's crash reporting in between.
    ::TerminateProcess(::GetCurrentProcess(), DWORD(EXCEPTION_ACCESS_VIOLATION));
#else
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
#endif
    std::abort();
}

/// Runs one step; the exit code when the step ends the run.
std::optional<int> perform(const Run& run, const json& step)
{
    const std::string action = step.at("do").get<std::string>();
    if (action == "print") {
        put(stdout, step);
    } else if (action == "complain") {
        put(stderr, step);
    } else if (action == "write") {
        write_file(place(run, step.at("to")), step.at("text").get<std::string>());
    } else if (action == "copy") {
        std::error_code error;
        fs::copy_file(place(run, step.at("from")), place(run, step.at("to")),
                      fs::copy_options::overwrite_existing, error);
        if (error)
            give_up("cannot copy: " + error.message());
    } else if (action == "note_access") {
        json notes = json::array();
        for (const json& of : step.at("folders_of"))
            notes.push_back(access_of(place(run, of).parent_path()));
        write_file(place(run, step.at("to")), notes.dump());
    } else if (action == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.at("ms").get<int>()));
    } else if (action == "exit") {
        return step.at("code").get<int>();
    } else if (action == "crash") {
        crash();
    } else {
        give_up("no such step: " + action);
    }
    return std::nullopt;
}

std::string read_or_give_up(const fs::path& path)
{
    auto text = lum::platform::read_text_file(path);
    if (!text)
        give_up(fmt::format("cannot read {}", lum::platform::utf8_path(path)));
    return std::move(*text);
}

void append_call(const Run& run)
{
    std::ofstream log(run.folder / "calls.jsonl", std::ios::binary | std::ios::app);
    log << json(run.args).dump() << '\n';
    if (!log.flush())
        give_up("cannot log the call");
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The bytes the steps give, with no carriage return added.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    Run run;
    run.args = lum::platform::command_line_arguments(argc, argv);
    const auto self = lum::platform::executable_path();
    if (!self)
        give_up("cannot find myself");
    run.folder = self->parent_path();
    append_call(run);
    try {
        if (run.args.size() == 2 && run.args[0] == "-C")
            run.job = json::parse(run.args[1]);
        const json steps = json::parse(read_or_give_up(run.folder / "steps.json"));
        for (const json& step : steps) {
            if (const auto code = perform(run, step)) {
                std::fflush(stdout);
                std::fflush(stderr);
                return *code;
            }
        }
    } catch (const std::exception& error) {
        give_up(error.what());
    }
    return 0;
}
