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
    // The loader is documented for backslashes only; a path given with
    // forward slashes (an environment variable's) is turned round first.
    const std::filesystem::path native = std::filesystem::path(path).make_preferred();
    HMODULE handle = LoadLibraryExW(native.c_str(), nullptr, 0);
    // Taken at once: building the text below may run code that sets it.
    const DWORD code = handle ? ERROR_SUCCESS : ::GetLastError();
    // The loader's texts do not name the file, as dlopen's do.
    const std::string error = handle ? std::string() : utf8_path(path) + ": " + win32::system_message(code);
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
    if (!address) {
        const std::string description = last_error();
        return fail(std::string(name) + ": " + description);
    }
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

/// The file that `path` finally leads to, symbolic links and junctions
/// followed, in the DOS form ("C:\..." or "\\server\..."); nothing when
/// the system cannot tell.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path)
{
    const win32::UniqueHandle file(
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(file.get(), buffer.data(), DWORD(buffer.size()), VOLUME_NAME_DOS);
        if (length == 0)
            return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length); // too small: `length` counts the terminating NUL
    }
    // The answer carries the long-path prefix, which other programs and
    // the user do not expect to see.
    constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kLocal = L"\\\\?\\";
    if (buffer.starts_with(kUnc))
        return std::filesystem::path(L"\\\\" + buffer.substr(kUnc.size()));
    if (buffer.starts_with(kLocal))
        return std::filesystem::path(buffer.substr(kLocal.size()));
    return std::filesystem::path(buffer);
}

} // namespace

std::optional<std::filesystem::path> Library::loaded_from() const
{
    if (!handle_)
        return std::nullopt;
    // The loader names the module by the path it was opened with, which
    // may be a link.
    const std::optional<std::filesystem::path> opened = module_file(static_cast<HMODULE>(handle_));
    if (!opened)
        return std::nullopt;
    if (std::optional<std::filesystem::path> target = final_path(*opened))
        return target;
    return opened;
}

std::optional<std::filesystem::path> executable_path()
{
    return module_file(nullptr);
}

} // namespace lum::platform
