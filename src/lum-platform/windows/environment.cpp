#include "lum-platform/environment.h"

#include <string>

#include "lum-platform/windows/win32.h"

namespace lum::platform {

namespace {

/// The variable as the process environment holds it. Not `_wgetenv`: in a
/// program entered through `main`, the C run-time builds its wide copy
/// from the narrow one, which has already lost what the ANSI code page
/// cannot show.
std::optional<std::wstring> wide_value(const char* name)
{
    const std::wstring wide_name = win32::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), DWORD(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::wstring(); // set to the empty text
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length); // too small: `length` counts the terminating NUL
    }
}

} // namespace

std::optional<std::string> environment_variable(const char* name)
{
    if (const std::optional<std::wstring> value = wide_value(name))
        return win32::narrow(*value);
    return std::nullopt;
}

std::optional<std::filesystem::path> environment_path(const char* name)
{
    const std::optional<std::wstring> value = wide_value(name);
    if (!value || value->empty())
        return std::nullopt;
    return std::filesystem::path(*value);
}

} // namespace lum::platform
