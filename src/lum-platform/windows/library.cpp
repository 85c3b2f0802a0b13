#include "lum-platform/library.h"

#include <utility>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lum::platform {
namespace {

std::string last_error()
{
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

Result<Library, std::string> Library::load(const std::filesystem::path& path)
{
    // No "cannot find the disk" dialogs while probing candidate paths.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
    HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, 0);
    const std::string error = handle ? std::string() : last_error();
    SetThreadErrorMode(previous, nullptr);
    if (!handle)
        return fail(error);
    return Library(handle);
}

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        if (handle_)
            FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Library::~Library()
{
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

Result<void*, std::string> Library::symbol(const char* name) const
{
    if (!handle_)
        return fail(std::string("no library loaded"));
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (!address)
        return fail(last_error());
    return reinterpret_cast<void*>(address);
}

namespace {

/// The file of a loaded module (the program itself for null).
std::optional<std::filesystem::path> module_file(HMODULE module)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return std::nullopt;
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<std::filesystem::path> Library::loaded_from() const
{
    if (!handle_)
        return std::nullopt;
    return module_file(static_cast<HMODULE>(handle_));
}

std::optional<std::filesystem::path> executable_path()
{
    return module_file(nullptr);
}

}  // namespace lum::platform
