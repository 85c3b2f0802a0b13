/*
 * Runs whole-file reads, atomic replacement and positioned reads on real files, mostly under a
 * folder name that a narrow code page could not carry. What one call writes is read back through
 * another, so the tests check that the calls agree on names and bytes. Failures are either turned
 * into text that cannot match the expected contents, or checked by their `IoErrorKind`, which is
 * meant to be the same on each system.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "lum-platform/file_sink.h"
#include "lum-platform/files.h"
#include "lum-platform/positioned_file.h"
#include "support/samples.h"

namespace lum::platform {
namespace {

// Goes through `char8_t` because a path built from plain `char` is read in the system's narrow
// encoding, which on Windows need not be UTF-8.
std::filesystem::path from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/// A folder and file name with spaces and letters outside any one legacy
/// code page, as operators' media folders have them.
std::filesystem::path awkward_folder()
{
    // May be called repeatedly: `create_directories` accepts a folder that already exists.
    const auto folder = orv::test::temp_dir() / from_utf8("Épisodes à vérifier — 日本語");
    std::filesystem::create_directories(folder);
    return folder;
}

std::string read_at(const PositionedFile& file, uint64_t offset, size_t size)
{
    std::string out(size, '\0');
    const auto got = file.read_at(offset, std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
    if (!got)
        return "(error: " + got.error().text + ")";
    // Cut to the count actually read, so a read that crosses the end gives a shorter string and
    // one that starts at the end gives "".
    out.resize(*got);
    return out;
}

TEST(Files, NonAsciiPathsWithSpacesRoundTrip)
{
    const auto path = awkward_folder() / from_utf8("Ça va 1.mcc");
    // Binary: CR LF, a lone LF and Ctrl-Z come back as they were written.
    using namespace std::string_literals;
    // The `s` suffix keeps the embedded NUL; converted from a plain literal, the string would stop
    // there and lose "tail". The content is 25 bytes: "line two" starts at 10, after eight letters
    // and CR LF, and "tail" at 21.
    const std::string content = "line one\r\nline two\n\x1a\0tail"s;
    ASSERT_TRUE(write_file_atomic(path, content));
    EXPECT_EQ(read_text_file(path).value_or("(unreadable)"), content);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the name reached the file system as UTF-16 or UTF-8";

    auto file = PositionedFile::open(path);
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->size().value_or(0), content.size());
    EXPECT_EQ(read_at(*file, 10, 8), "line two");
    EXPECT_EQ(read_at(*file, 0, 4), "line") << "a read does not depend on where the last one ended";
    EXPECT_EQ(read_at(*file, content.size() - 4, 100), "tail");
    EXPECT_EQ(read_at(*file, content.size(), 4), "");
    // An offset cut to 32 bits would become 0 here and return "line", so this also shows that the
    // full 64 bits are used.
    EXPECT_EQ(read_at(*file, uint64_t(1) << 40, 4), "") << "far past the end";

    const auto sunk = awkward_folder() / from_utf8("Sortie — finale.bin");
    auto sink = FileSink::create(sunk);
    ASSERT_TRUE(sink) << sink.error().text;
    ASSERT_TRUE(sink->write(std::string_view(content)));
    ASSERT_TRUE(sink->close());
    EXPECT_EQ(read_text_file(sunk).value_or("(unreadable)"), content);
}

bool temporary_file_left(const std::filesystem::path& folder)
{
    // Looks only at the folder's own entries, not below them. Names are compared as UTF-8, since
    // converting them to a narrow string could fail on Windows for letters outside its code page.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().u8string().find(u8".part-") != std::u8string::npos)
            return true;
    return false;
}

TEST(Files, AtomicWriteReplacesAnExistingFileOrLeavesItWhole)
{
    const auto folder = awkward_folder();
    const auto path = folder / "replace me.txt";
    // The greater length matters: writing "new" over this in place, without truncating, would
    // leave "new old content, longer than the new".
    const std::string_view old_content = "the old content, longer than the new";
    ASSERT_TRUE(write_file_atomic(path, old_content));
    ASSERT_TRUE(write_file_atomic(path, std::string_view("new")));
    EXPECT_EQ(read_text_file(path).value_or("(unreadable)"), "new");
    EXPECT_FALSE(temporary_file_left(folder));

    ASSERT_TRUE(write_file_atomic(path, old_content));
    {
        // A reader holds the file open, as a player does. POSIX systems
        // replace it all the same; Windows may refuse while it is open.
        // Either way the file is whole, old or new, and nothing is left
        // beside it.
        auto reader = PositionedFile::open(path);
        ASSERT_TRUE(reader) << reader.error().text;
        const auto replaced = write_file_atomic(path, std::string_view("newer"));
        if (replaced) {
            EXPECT_EQ(read_text_file(path).value_or("(unreadable)"), "newer");
        } else {
            EXPECT_EQ(replaced.error().kind, IoErrorKind::PermissionDenied) << replaced.error().text;
            EXPECT_EQ(read_text_file(path).value_or("(unreadable)"), old_content);
        }
        // Holds in both branches: after a successful replacement the name leads to the new file,
        // while the open reader stays with the old one.
        EXPECT_EQ(read_at(*reader, 0, 7), "the old") << "the reader still reads what it opened";
    }
    // Checked again because a refused replacement must also clear away its temporary file.
    EXPECT_FALSE(temporary_file_left(folder));
#ifndef _WIN32
    EXPECT_EQ(read_text_file(path).value_or("(unreadable)"), "newer");
#endif
}

TEST(Files, AFileBeingWrittenCanBeRead)
{
    const auto path = awkward_folder() / "growing.bin";
    auto sink = FileSink::create(path, 4).value();
    ASSERT_TRUE(sink.write(std::string_view("first")));
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(read_text_file(path).value_or("(unreadable)"), "first");
    // Opened while the file has five bytes. The later size of 12 (5 + 7) shows that the reader
    // sees growth after its opening; offset 6 skips the space before "second".
    auto reader = PositionedFile::open(path);
    ASSERT_TRUE(reader) << reader.error().text;
    ASSERT_TRUE(sink.write(std::string_view(" second")));
    ASSERT_TRUE(sink.sync());
    EXPECT_EQ(reader->size().value_or(0), 12u);
    EXPECT_EQ(read_at(*reader, 6, 6), "second");
}

TEST(Files, RefusalsCarryTheirKind)
{
    const auto folder = awkward_folder();
    const auto missing = folder / "not here.txt";

    const auto read_missing = read_file(missing);
    ASSERT_FALSE(read_missing);
    EXPECT_EQ(read_missing.error().kind, IoErrorKind::NotFound) << read_missing.error().text;
    const auto open_missing = PositionedFile::open(missing);
    ASSERT_FALSE(open_missing);
    EXPECT_EQ(open_missing.error().kind, IoErrorKind::NotFound) << open_missing.error().text;

    // Systems refuse a folder at different points: POSIX lets it be opened for reading and fails
    // the read, while Windows refuses the plain open. Both calls must report `InvalidInput` all
    // the same.
    const auto read_folder = read_file(folder);
    ASSERT_FALSE(read_folder);
    EXPECT_EQ(read_folder.error().kind, IoErrorKind::InvalidInput) << read_folder.error().text;
    const auto open_folder = PositionedFile::open(folder);
    ASSERT_FALSE(open_folder);
    EXPECT_EQ(open_folder.error().kind, IoErrorKind::InvalidInput) << open_folder.error().text;

    const auto path = folder / "big.bin";
    ASSERT_TRUE(write_file_atomic(path, std::string_view("0123456789")));
    // Ten bytes against a limit of nine, the smallest excess: the read must fail and not return
    // the first nine.
    const auto too_big = read_file(path, 9);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().kind, IoErrorKind::InvalidData);

    // The parent folder is not created on the way; its absence is reported as `NotFound`.
    const auto into_missing_folder = write_file_atomic(folder / "no folder" / "x.txt", std::string_view("x"));
    ASSERT_FALSE(into_missing_folder);
    EXPECT_EQ(into_missing_folder.error().kind, IoErrorKind::NotFound) << into_missing_folder.error().text;
}

} // namespace
} // namespace lum::platform
