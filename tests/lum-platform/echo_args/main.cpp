// The child that the process tests start: writes each argument it received
// to standard output, each followed by a NUL byte, copies its standard
// input to standard error, and exits with the number of arguments (the
// tests pass fewer than 256). On Windows, "--hold-outputs" instead starts a
// copy of itself that keeps the outputs open for half a minute, and waits as
// long: a child with a child of its own.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "lum-platform/windows/win32.h"
#endif

namespace {

int echo(const std::vector<std::string>& args)
{
#ifdef _WIN32
    // Bytes as they are: no CR added before LF, no end at Ctrl-Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    for (const std::string& arg : args) {
        std::fwrite(arg.data(), 1, arg.size(), stdout);
        std::fputc('\0', stdout);
    }
    std::fflush(stdout);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        std::fwrite(buffer, 1, n, stderr);
    std::fflush(stderr);
    return int(args.size());
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && std::wstring_view(argv[1]) == L"--sleep") {
        ::Sleep(30000);
        return 0;
    }
    if (argc == 2 && std::wstring_view(argv[1]) == L"--hold-outputs") {
        // The standard handles were inherited, and so can be again.
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep";
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &info))
            return 255;
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        ::Sleep(30000);
        return 0;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(lum::platform::win32::narrow(argv[i]));
    return echo(args);
}
#else
int main(int argc, char** argv)
{
    return echo(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
