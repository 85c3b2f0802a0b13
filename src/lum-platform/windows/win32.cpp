/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into `IoError` values.
 * `io_error` joins a kind from `kind_of` with the text from `system_message`, which passes through
 * `narrow`. `last_io_error` feeds it the calling thread's last error, so it must run before
 * another Windows call can replace that code.
 */
#include "lum-platform/windows/win32.h"

#include <algorithm>

#include <fmt/format.h>

namespace lum::platform::win32 {

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = int(std::min<size_t>(utf8.size(), INT32_MAX));
    // A null buffer of size 0 asks only for the length needed. With an explicit input size no
    // terminator is counted: the two bytes of "é" give 1.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring out(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
    return out;
}

std::string narrow(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int size = int(std::min<size_t>(utf16.size(), INT32_MAX));
    // For CP_UTF8 the last two arguments must be null, or the call fails.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string out(size_t(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::string system_message(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer in `text`, hence the cast of its address;
    // LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 as they are, since
    // no arguments are passed.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? narrow(std::wstring_view(text, length)) : fmt::format("error {}", code);
    if (text)
        ::LocalFree(text);
    // Full stops and spaces go too: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message;
}

namespace {

IoErrorKind kind_of(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return IoErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    // A file another process holds open counts as a permission problem.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return IoErrorKind::PermissionDenied;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return IoErrorKind::InvalidInput;
    case ERROR_OPERATION_ABORTED: return IoErrorKind::Interrupted;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return IoErrorKind::BrokenPipe;
    case ERROR_HANDLE_EOF: return IoErrorKind::UnexpectedEof;
    default: return IoErrorKind::Other;
    }
}

} // namespace

IoError io_error(DWORD code, std::string_view context)
{
    std::string text = system_message(code);
    if (!context.empty())
        text = fmt::format("{}: {}", context, text);
    return IoError{kind_of(code), std::move(text)};
}

IoError last_io_error(std::string_view context)
{
    return io_error(::GetLastError(), context);
}

} // namespace lum::platform::win32
