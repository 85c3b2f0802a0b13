/*
 * Moves a finished file over a target with `replace_file` and checks the contents, the vanished
 * source and the error when there is no source. On Windows it also compares access lists as text,
 * because a file moved within a volume normally keeps the list it had, while a newly created one
 * inherits from its folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lum-platform/files.h"
#include "lum-platform/private_dir.h"
#include "support/samples.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

namespace lum::platform {
namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const char* name)
{
    const fs::path folder = orv::test::temp_dir() / name;
    // Clears what an earlier run may have left; `remove_all` does not fail when the folder is
    // absent.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string contents(const fs::path& path)
{
    auto text = read_text_file(path);
    return text ? *text : "(unreadable: " + text.error().text + ")";
}

TEST(ReplacingFiles, TakesThePlaceOfTheTargetOrLeavesItAlone)
{
    const fs::path folder = fresh_folder("replace-file");
    const fs::path target = folder / "out.srt";
    ASSERT_TRUE(write_file_atomic(target, std::string_view("old")));
    ASSERT_TRUE(write_file_atomic(folder / "new.part", std::string_view("new")));

    ASSERT_TRUE(replace_file(folder / "new.part", target));
    EXPECT_EQ(contents(target), "new");
    EXPECT_FALSE(fs::exists(folder / "new.part"));

    // A source that is not there: an error without the file's name (the
    // caller names it), and the target as it was.
    const auto missing = replace_file(folder / "gone.part", target);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound) << missing.error().text;
    EXPECT_EQ(missing.error().text.find("gone.part"), std::string::npos) << missing.error().text;
    EXPECT_EQ(contents(target), "new");
}

#ifdef _WIN32
/// The file's access list in SDDL ("D:" and its entries).
std::string access_list(const fs::path& path)
{
    // `dacl` will point into the block that `descriptor` owns, so only `descriptor` is freed, and
    // only after its last use.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return "(unreadable)";
    LPWSTR text = nullptr;
    std::wstring out = L"(not convertible)";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                               DACL_SECURITY_INFORMATION, &text, nullptr)) {
        out = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    // The detour through a path is for its conversion from UTF-16 to UTF-8; the text is no file
    // name.
    return utf8_path(fs::path(out));
}

/// Gives `path` an access list of its own, closed to inheritance, as a file
/// written in a private folder has: its owner alone may use it.
bool restrict_to_owner(const fs::path& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `P` closes the list to inheritance, and its single entry allows (`A`) full file access
    // (`FA`) to the owner (`OW`).
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // The call takes the bare list without the descriptor's flags, so protection from inheritance
    // has to be asked for again by `PROTECTED_DACL_SECURITY_INFORMATION`. The descriptor is freed
    // only afterwards, since `dacl` lies inside it.
    bool done = ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present &&
                ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return done;
}

TEST(ReplacingFiles, AFileWrittenInAPrivateFolderTakesOnTheRightsOfItsNewFolder)
{
    const fs::path folder = fresh_folder("replace-file-rights");
    // Must stay alive until the file has been moved out: its destructor removes the folder with
    // everything in it.
    auto hidden = PrivateDirectory::create(folder, ".private-");
    ASSERT_TRUE(hidden) << hidden.error().text;
    const fs::path written = hidden->path() / "out.srt";
    ASSERT_TRUE(write_file_atomic(written, std::string_view("1\n")));
    ASSERT_TRUE(restrict_to_owner(written));
    const std::string owner_only = access_list(written);
    // The yardstick: a file created directly in the folder shows which rights it hands down.
    ASSERT_TRUE(write_file_atomic(folder / "made-here.srt", std::string_view("1\n")));
    const std::string made_here = access_list(folder / "made-here.srt");
    // Were the two lists equal already, the last comparison would pass even if the replacement
    // left the rights untouched.
    ASSERT_NE(owner_only, made_here);

    ASSERT_TRUE(replace_file(written, folder / "out.srt"));
    EXPECT_EQ(access_list(folder / "out.srt"), made_here);
}
#endif

} // namespace
} // namespace lum::platform
