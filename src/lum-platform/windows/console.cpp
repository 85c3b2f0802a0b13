#include "lum-platform/console.h"

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <memory>

#include "lum-platform/windows/win32.h"

#include <shellapi.h>

namespace lum::platform {

namespace {

struct LocalDeleter {
    void operator()(wchar_t** memory) const { ::LocalFree(memory); }
};

/// Whether a standard handle leads somewhere: a program started with its
/// output redirected to a pipe or file has it even in the graphical
/// subsystem, and it must be kept.
bool leads_somewhere(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    return ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

/// Points `stream` and the standard handle `which` at the attached console.
void bind_to_console(std::FILE* stream, DWORD which)
{
    std::FILE* reopened = std::freopen("CONOUT$", "w", stream);
    if (!reopened)
        return;
    std::setvbuf(reopened, nullptr, _IONBF, 0);
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    // Kept open for the life of the process, as any standard handle is.
    if (console != INVALID_HANDLE_VALUE)
        ::SetStdHandle(which, console);
}

} // namespace

std::vector<std::string> command_line_arguments(int argc, char** argv)
{
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalDeleter> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!wide) {
        if (argc <= 1)
            return {};
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(win32::narrow(wide.get()[i]));
    return args;
}

void attach_standard_streams()
{
    const bool out_ok = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool err_ok = leads_somewhere(STD_ERROR_HANDLE);
    if (out_ok && err_ok)
        return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return; // started from Explorer: nowhere to print
    // The console's code page is left as the user has it: it is the
    // parent's too, and would stay changed after this program exits.
    if (!out_ok)
        bind_to_console(stdout, STD_OUTPUT_HANDLE);
    if (!err_ok)
        bind_to_console(stderr, STD_ERROR_HANDLE);
}

void write_text(std::FILE* stream, std::string_view text)
{
    const intptr_t os_handle = ::_get_osfhandle(::_fileno(stream));
    const HANDLE handle = os_handle == -1 ? INVALID_HANDLE_VALUE : win32::to_handle(os_handle);
    if (handle == INVALID_HANDLE_VALUE) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream buffered goes first, so the order holds.
    std::fflush(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) {
        // Straight to the pipe or file: the stream's text mode would put a
        // carriage return before every line feed.
        for (std::string_view rest = text; !rest.empty();) {
            DWORD written = 0;
            const DWORD want = DWORD(std::min<size_t>(rest.size(), 1 << 20));
            if (!::WriteFile(handle, rest.data(), want, &written, nullptr) || written == 0)
                return;
            rest.remove_prefix(written);
        }
        return;
    }
    const std::wstring wide = win32::widen(text);
    for (std::wstring_view rest = wide; !rest.empty();) {
        DWORD written = 0;
        const DWORD want = DWORD(std::min<size_t>(rest.size(), 16 * 1024));
        if (!::WriteConsoleW(handle, rest.data(), want, &written, nullptr) || written == 0)
            return;
        rest.remove_prefix(written);
    }
}

} // namespace lum::platform
