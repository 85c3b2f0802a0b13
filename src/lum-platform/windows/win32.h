#pragma once
/// What the Windows side of the platform layer shares: an owner for kernel
/// handles, UTF-8 ⇄ UTF-16 conversion and the system's error texts.
///
/// Windows only; included by the platform's and the toolkit's Windows
/// sources, never by portable code.

#ifndef _WIN32
#error "win32.h is for Windows builds only"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "lum-base/io_error.h"

namespace lum::platform::win32 {

/// Owns a kernel handle and closes it when dropped. Both null and
/// INVALID_HANDLE_VALUE mean "no handle", since Windows functions return
/// either on failure. Move-only.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr)
    {
        if (valid())
            ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

/// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

/// The system's description of `code` (FormatMessageW) as UTF-8, without
/// the trailing line break; "error N" when the system has none.
std::string system_message(DWORD code);

/// An `IoError` for a Windows error code, its kind told from the code and
/// its text "context: description" (the description alone when the context
/// is empty).
IoError io_error(DWORD code, std::string_view context = {});
/// `io_error` for GetLastError().
IoError last_io_error(std::string_view context = {});

/// A handle's value as the platform headers keep it (an integer wide
/// enough for any platform's kind), and back.
inline intptr_t to_integer(HANDLE handle)
{
    return reinterpret_cast<intptr_t>(handle);
}
inline HANDLE to_handle(intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

} // namespace lum::platform::win32
