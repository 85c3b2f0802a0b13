#include "lum-platform/library.h"

#include <utility>
#include <vector>

#include "lum-platform/files.h"
#include "lum-platform/windows/win32.h"

namespace lum::platform {
namespace {

/// The loader's description of its last failure, as UTF-8.
std::string last_error()
{
    return win32::system_message(::GetLastError());
}

} // namespace

Result<Library, std::string> Library::load(const std::filesystem::path& path)
{
    // No "cannot find the disk" dialogs while probing candidate paths.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
    HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, 0);
    // The loader's texts do not name the file, as dlopen's do.
    const std::string error = handle ? std::string() : utf8_path(path) + ": " + last_error();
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
        return fail(std::string(name) + ": " + last_error());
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

} // namespace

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

} // namespace lum::platform
