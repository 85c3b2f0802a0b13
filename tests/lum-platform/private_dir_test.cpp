#include "lum-platform/private_dir.h"

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "support/samples.h"

namespace lum::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateDirectory, FreshClosedAndRemovedWithItsContents)
{
    const fs::path parent = orv::test::temp_dir();
    const fs::path outside = parent / "outside";
    ASSERT_TRUE(write_file_atomic(outside, std::string_view("keep")));
    fs::path first_path;
    {
        auto first = PrivateDirectory::create(parent, "job-");
        auto second = PrivateDirectory::create(parent, "job-");
        ASSERT_TRUE(first && second);
        first_path = first->path();
        EXPECT_EQ(first_path.parent_path(), parent);
        EXPECT_TRUE(first_path.filename().string().starts_with("job-"));
        EXPECT_NE(first_path, second->path());
#ifndef _WIN32
        // (Windows keeps the owner-only access in an access list, which
        // the permission bits do not show; nor may a plain user make links.)
        EXPECT_EQ(fs::status(first_path).permissions(), fs::perms::owner_all);

        // A link inside goes with the folder; what it points to stays.
        fs::create_symlink(outside, first_path / "link");
#endif
        fs::create_directories(first_path / "a" / "b");
        ASSERT_TRUE(write_file_atomic(first_path / "a" / "b" / "file", std::string_view("x")));
        PrivateDirectory moved = std::move(*first);
        EXPECT_EQ(moved.path(), first_path);
    }
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_EQ(read_text_file(outside).value(), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);

    const auto missing = PrivateDirectory::create(parent / "no-such-folder", "job-");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

} // namespace
} // namespace lum::platform
