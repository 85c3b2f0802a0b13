// The child that the process tests start: writes each argument it received
// to standard output, each followed by a NUL byte, copies its standard
// input to standard error, and exits with the number of arguments (the
// tests pass fewer than 256).

#include <cstdio>
#include <string>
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
