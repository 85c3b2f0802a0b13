#pragma once
// POSIX's setenv and unsetenv over the C run-time library's _putenv_s, for
// the tests that set a variable around a call, on Windows, where the C
// library lacks them. Included in every test source there by the build.
// The run-time library keeps the process environment, which child
// processes inherit, in step.

#ifdef _WIN32

#include <cstdlib>
#include <string>

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (overwrite == 0 && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

/// For a path's native (wide) string.
inline int setenv(const char* name, const wchar_t* value, int overwrite)
{
    if (overwrite == 0 && std::getenv(name) != nullptr)
        return 0;
    const std::string narrow_name(name);
    const std::wstring wide_name(narrow_name.begin(), narrow_name.end()); // names are ASCII
    return _wputenv_s(wide_name.c_str(), value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name)
{
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

#endif
