// The persistent store: its text form, the file in the user's data folder,
// and damaged files giving an empty store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "lum-platform/files.h"
#include "orv-ui/store.h"

namespace orv::ui {
namespace {

/// The variable that names the user's data folder.
#ifdef _WIN32
constexpr const char* kDataFolderVariable = "APPDATA";
#else
constexpr const char* kDataFolderVariable = "XDG_DATA_HOME";
#endif

// Points the data folder's variable at a folder of the test's own, so that default_path() leads
// there and not to the user's real store. SetUp sets the variable again for each test, so a test
// may change it freely.
class StoreFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-ui-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left; the tests count on
        // starting without a store file.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv(kDataFolderVariable, dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST(StoreText, KeepsEveryByteOfKeysAndValues)
{
    // Tab and line feed are the format's own separators and backslash begins its escapes, so these
    // entries come back whole only if all three are escaped, in keys as well as in values. An
    // empty value is allowed, while an empty key is refused.
    const std::map<std::string, std::string, std::less<>> entries{
        {"orv-prefs", "theme = \"dark\"\nvolume = 0.5\n"},
        {"tab\tkey", "back\\slash\r\nend"},
        {"empty", ""},
        {"utf-8 ♪", "日本語 — שלום"},
    };
    const std::string text = Store::serialize(entries);
    auto parsed = Store::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, entries);
    // Every entry is on one line, whatever it holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST(StoreText, RefusesDamagedText)
{
    // Each text breaks a rule of the format. The final line feed is what tells a whole file from a
    // shortened one: in "c\td" the value might have been longer. The binary case gives its length,
    // 10, because a string built from the bare literal would end at the first zero byte.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"other format", "[window]\nx=1\n"},
        {"cut before the last line feed", "orv-store 1\na\tb\nc\td"},
        {"entry without a tab", "orv-store 1\nabc\n"},
        {"empty key", "orv-store 1\n\tvalue\n"},
        {"unknown escape", "orv-store 1\na\tb\\q\n"},
        {"backslash at the end", "orv-store 1\na\tb\\\n"},
        {"repeated key", "orv-store 1\na\t1\na\t2\n"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Store::parse(c.text)) << c.what;
}

TEST_F(StoreFiles, RoundTripsThroughTheDataFolder)
{
    const auto path = Store::default_path("Orvane");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir_ / "Orvane" / "store.txt");

    // No file exists yet, which gives an empty store and no error.
    Store store = Store::open(*path);
    EXPECT_TRUE(store.entries().empty());
    store.set("orv-prefs", "volume = 0.25\n");
    store.set("orv-ui.window", "10 20 1280 800 0");
    ASSERT_TRUE(store.flush());
    // The fixture made only `dir_`, so the "Orvane" folder inside it was created by the store's
    // own code.
    ASSERT_TRUE(std::filesystem::exists(*path));

    const Store again = Store::open(*path);
    EXPECT_EQ(again.get("orv-prefs"), "volume = 0.25\n");
    EXPECT_EQ(again.get("orv-ui.window"), "10 20 1280 800 0");
    EXPECT_FALSE(again.get("missing"));
}

TEST_F(StoreFiles, DamagedFileGivesAnEmptyStoreThatIsReplaced)
{
    const std::filesystem::path path = dir_ / "Orvane" / "store.txt";
    std::filesystem::create_directories(path.parent_path());
    // Header and key are sound, but the line feed at the end is absent. The file is refused as a
    // whole, so "vol" is not taken for the value.
    ASSERT_TRUE(lum::platform::write_file_atomic(path, std::string_view("orv-store 1\norv-prefs\tvol")));

    Store store = Store::open(path);
    EXPECT_TRUE(store.entries().empty());
    store.set("orv-prefs", "theme = \"light\"\n");
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(Store::open(path).get("orv-prefs"), "theme = \"light\"\n");
}

TEST_F(StoreFiles, UnchangedStoreIsNotRewritten)
{
    const std::filesystem::path path = dir_ / "Orvane" / "store.txt";
    Store store = Store::open(path);
    store.set("k", "v");
    ASSERT_TRUE(store.flush());
    // With the file gone, a later flush shows whether it wrote: the file is back only if it did.
    std::filesystem::remove(path);
    store.set("k", "v"); // same value: nothing changed
    ASSERT_TRUE(store.flush());
    EXPECT_FALSE(std::filesystem::exists(path));
    store.remove("k");
    ASSERT_TRUE(store.flush());
    // Removing the key is a change, so the file is written even though the store now holds no
    // entries.
    EXPECT_TRUE(std::filesystem::exists(path));
}

#ifdef _WIN32
TEST_F(StoreFiles, RelativeDataFolderIsNotUsed)
{
    // The shell's folder takes the place of a relative %APPDATA%, which
    // would move with the working folder.
    ::setenv("APPDATA", "relative\\path", 1);
    const auto path = Store::default_path("Orvane");
    // Having no path at all is accepted too; what must not come back is a path built from the
    // relative folder.
    if (path) {
        EXPECT_TRUE(path->is_absolute()) << path->string();
        EXPECT_EQ(path->string().find("relative"), std::string::npos) << path->string();
        EXPECT_EQ(path->filename(), "store.txt");
    }
}
#else
TEST_F(StoreFiles, NoDataFolderMeansNoPath)
{
    ::unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // Copied before HOME is changed, as setenv may invalidate the pointer from getenv.
    const std::string saved = home ? home : "";
    ::setenv("HOME", dir_.c_str(), 1);
    EXPECT_EQ(Store::default_path("Orvane"), dir_ / ".local" / "share" / "Orvane" / "store.txt");
    ::unsetenv("HOME");
    EXPECT_FALSE(Store::default_path("Orvane"));
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    // A relative folder counts as none, and HOME is still unset, so there is nothing to fall back
    // on.
    EXPECT_FALSE(Store::default_path("Orvane"));
    // HOME belongs to the whole process and the fixture does not restore it, so later tests depend
    // on this.
    if (!saved.empty())
        ::setenv("HOME", saved.c_str(), 1);
}
#endif

} // namespace
} // namespace orv::ui
