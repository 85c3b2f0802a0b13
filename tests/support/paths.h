#pragma once
// File names that are not valid text, on each system: POSIX names are bytes
// and may hold a byte that is not UTF-8; Windows names are UTF-16 and may
// hold an unpaired surrogate. Either way the name shows as U+FFFD.
// Symbolic links, which Windows lets only privileged users make. The system's
// temporary folder as a folder's path compares.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "lum-platform/files.h"

namespace orv::test {

/// `before`, one unit that is not text, then `after` (both UTF-8).
inline std::filesystem::path path_with_invalid_text(std::string_view before, std::string_view after)
{
#ifdef _WIN32
    std::wstring name = lum::platform::path_from_utf8(before).native();
    name += wchar_t(0xD800);
    name += lum::platform::path_from_utf8(after).native();
    return std::filesystem::path(name);
#else
    return std::filesystem::path(std::string(before) + '\xFF' + std::string(after));
#endif
}

/// The system's temporary folder without the trailing separator that
/// Windows gives it ("C:\Users\x\Temp\"), so that it equals the parent of a
/// path made inside it.
inline std::filesystem::path system_temp_folder()
{
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    return temp.has_filename() ? temp : temp.parent_path();
}

/// Makes `link` a symbolic link to `target` (a folder when `folder`).
/// Returns whether it exists: on POSIX a failure fails the test; on Windows,
/// where only privileged users may make links, the caller leaves out what
/// needs one.
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                         bool folder = false)
{
    std::error_code error;
    if (folder)
        std::filesystem::create_directory_symlink(target, link, error);
    else
        std::filesystem::create_symlink(target, link, error);
#ifndef _WIN32
    EXPECT_FALSE(error) << link << ": " << error.message();
#endif
    return !error;
}

} // namespace orv::test
