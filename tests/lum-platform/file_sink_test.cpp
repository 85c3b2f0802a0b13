/*
 * Follows bytes through a `FileSink` by reopening the file by path after a step and comparing what
 * has arrived with what the buffer should still hold. Small capacities (4, 8 and 16 bytes) put
 * each write on a known side of the limit, so the expected contents can be counted by hand. The
 * steps within a test build on one another, since each write adds to the same file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lum-platform/file_sink.h"
#include "lum-platform/files.h"
#include "support/samples.h"

namespace lum::platform {
namespace {

std::string contents(const std::filesystem::path& path)
{
    return read_text_file(path).value_or("(unreadable)");
}

// Turns success into a text of its own, so that an operation which should have failed shows up as
// a mismatch and `error()` is not called on a success.
std::string error_text(const Result<void, IoError>& result)
{
    return result ? "(no error)" : result.error().text;
}

TEST(FileSink, BuffersSmallWritesAndPassesLargeOnes)
{
    const auto path = orv::test::temp_dir() / "file-sink-buffer.bin";
    ASSERT_TRUE(write_file_atomic(path, std::string_view("old content, longer than the new")));
    auto sink = FileSink::create(path, 8).value();
    EXPECT_EQ(contents(path), "") << "an existing file is truncated";

    ASSERT_TRUE(sink.write(std::string_view("abc")));
    ASSERT_TRUE(sink.write(std::string_view("defgh")));
    EXPECT_EQ(contents(path), "") << "eight bytes fit the buffer";
    // Three and five bytes have filled the buffer exactly, 8 of 8. The ninth does not fit, so the
    // eight go out and "i" stays behind, which is why it is absent from the next check.
    ASSERT_TRUE(sink.write(std::string_view("i")));
    EXPECT_EQ(contents(path), "abcdefgh") << "the full buffer goes out first";
    // The waiting "i" has to leave before these ten bytes, or the file would hold them in the
    // wrong order.
    ASSERT_TRUE(sink.write(std::string_view("0123456789")));
    EXPECT_EQ(contents(path), "abcdefghi0123456789") << "a write past the buffer's size goes through";
    ASSERT_TRUE(sink.write(std::string_view("xy")));
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(contents(path), "abcdefghi0123456789xy");

    // A moved sink writes to the same file; the one moved from is closed.
    FileSink moved = std::move(sink);
    EXPECT_FALSE(sink.is_open());
    ASSERT_TRUE(moved.write(std::string_view("z")));
    ASSERT_TRUE(moved.close());
    EXPECT_FALSE(moved.is_open());
    EXPECT_EQ(contents(path), "abcdefghi0123456789xyz");
    EXPECT_TRUE(moved.close()) << "closing twice does nothing";
    EXPECT_EQ(error_text(moved.write(std::string_view("late"))), "the file is already closed");
}

TEST(FileSink, DestructorFlushes)
{
    const auto path = orv::test::temp_dir() / "file-sink-drop.bin";
    {
        // The inner block ends the sink's life before the file is read; neither `flush` nor
        // `close` is called.
        auto sink = FileSink::create(path).value();
        ASSERT_TRUE(sink.write(std::string_view("kept")));
    }
    EXPECT_EQ(contents(path), "kept");
}

TEST(FileSink, ReportsTheSystemsErrors)
{
    const auto missing = orv::test::temp_dir() / "no-such-folder" / "out.bin";
    const auto created = FileSink::create(missing);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, IoErrorKind::NotFound);
#ifdef _WIN32
    EXPECT_FALSE(created.error().text.empty());
#else
    // The exact wording is compared only here, because Windows words its messages in the system's
    // language.
    EXPECT_EQ(created.error().text, "No such file or directory");
#endif

    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full to fill";
    // Buffered bytes meet the full device only when they are flushed, and
    // `close` still reports it.
    auto full = FileSink::create("/dev/full", 16).value();
    EXPECT_TRUE(full.write(std::string_view("fits")));
    EXPECT_EQ(error_text(full.close()), "No space left on device");
    EXPECT_FALSE(full.is_open());
    // Eight bytes exceed the capacity of four, so the device is reached during `write` itself and
    // the error comes from there.
    auto direct = FileSink::create("/dev/full", 4).value();
    EXPECT_EQ(error_text(direct.write(std::string_view("too long"))), "No space left on device");
}

// While the sink holds the file, others may read it back, open it for
// writing too and rename it (on Windows, only as far as the sharing
// the sink opened it with allows).
TEST(FileSink, OthersMayOpenAndRenameTheFileWhileItIsWritten)
{
    const auto dir = orv::test::temp_dir();
    const auto path = dir / "shared.bin";
    auto sink = FileSink::create(path).value();
    ASSERT_TRUE(sink.write(std::string_view("abc")));
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(contents(path), "abc");
    {
        // `in | out` without `trunc` opens the existing file and keeps its "abc". The block closes
        // this stream before the rename, so that only the sink still holds the file then.
        std::fstream other(path, std::ios::in | std::ios::out | std::ios::binary);
        EXPECT_TRUE(other.is_open()) << "a second writer was refused";
    }
    const auto moved = dir / "moved.bin";
    std::error_code error;
    std::filesystem::rename(path, moved, error);
    EXPECT_FALSE(error) << error.message();
    // The open sink follows the file and not its name, so "def" lands after "abc" in moved.bin.
    EXPECT_TRUE(sink.write(std::string_view("def")));
    EXPECT_TRUE(sink.close());
    EXPECT_EQ(contents(moved), "abcdef");
    EXPECT_TRUE(std::filesystem::remove(moved, error)) << error.message();
}

} // namespace
} // namespace lum::platform
