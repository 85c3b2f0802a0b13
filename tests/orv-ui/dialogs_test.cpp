// The file dialog's command line, and zenity run for real: a stand-in on
// PATH records what it was given and answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "lum-platform/files.h"
#include "orv-ui/dialogs.h"

namespace orv::ui {
namespace {

// Leaves `multiple` and `directory` at their defaults; a test that wants several files sets the
// flag on its own copy.
OpenFileDialog media_dialog()
{
    return OpenFileDialog{
        .title = "Open media",
        .filters = {{"Media",
                     {"mxf", "mov", "mp4", "m4v", "ts", "m2ts", "mts", "mpg", "mpeg", "m2v", "m3u8"}},
                    {"All files", {"*"}}},
    };
}

TEST(ZenityArguments, SingleFileWithMediaFilters)
{
    const std::vector<std::string> args = zenity_open_arguments(media_dialog());
    // Each extension appears as written and in capitals, "mxf" as "*.mxf *.MXF", so that files
    // named either way are shown. The "*" filter stays a bare "*" instead of becoming "*.*". With
    // no folder given there is no --filename argument.
    const std::vector<std::string> expected{
        "--file-selection",
        "--title=Open media",
        "--file-filter=Media | *.mxf *.MXF *.mov *.MOV *.mp4 *.MP4 *.m4v *.M4V *.ts *.TS *.m2ts *.M2TS *.mts "
        "*.MTS "
        "*.mpg *.MPG *.mpeg *.MPEG *.m2v *.M2V *.m3u8 *.M3U8",
        "--file-filter=All files | *",
    };
    EXPECT_EQ(args, expected);
}

TEST(ZenityArguments, SeveralFilesFromAFolder)
{
    OpenFileDialog dialog{.title = "Add caption files",
                          .filters = {{"Captions", {"scc", "mcc"}}},
                          .multiple = true,
                          .directory = std::filesystem::path("/media/clips")};
    const std::vector<std::string> args = zenity_open_arguments(dialog);
    // The line feed replaces zenity's default separator, "|", which may well occur in a file name.
    // The folder gains a trailing slash: without it zenity would take "clips" for a file to select
    // inside /media.
    const std::vector<std::string> expected{
        "--file-selection", "--title=Add caption files", "--multiple",
        "--separator=\n",   "--filename=/media/clips/",  "--file-filter=Captions | *.scc *.SCC *.mcc *.MCC",
    };
    EXPECT_EQ(args, expected);
}

TEST(ZenityArguments, AnswerLinesBecomePaths)
{
    // Only line ends divide the answer, so the space in "b c.mxf" stays, and the last line feed
    // does not add an empty path.
    EXPECT_EQ(parse_zenity_answer("/a/b c.mxf\n/d/é.scc\n"),
              (std::vector<std::filesystem::path>{"/a/b c.mxf", std::filesystem::path(u8"/d/é.scc")}));
    EXPECT_TRUE(parse_zenity_answer("").empty());
    EXPECT_EQ(parse_zenity_answer("/x.ts\r\n"), (std::vector<std::filesystem::path>{"/x.ts"}));
}

// Puts a folder of its own at the front of PATH, so that "zenity" resolves to the script written
// by install(). The folder's name holds the process id and the test's name, which keeps tests
// running in parallel apart.
class FakeZenity : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-ui-zenity-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        const char* path = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer from getenv. An unset PATH
        // becomes empty text, as a string cannot be built from null.
        saved_path_ = path ? path : "";
        ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", saved_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }

    /// A zenity that writes its arguments, one per line, and answers with
    /// `answer` and `exit_code`.
    void install(const std::string& answer, int exit_code)
    {
        const std::filesystem::path script = dir_ / "zenity";
        // The answer stands between single quotes in the script, so it must not contain one
        // itself. printf '%s' adds no line feed, so a test writes its own. Each run overwrites
        // "args", which therefore describes the latest run. The temporary stream closes the file
        // at the end of the statement, before anything runs it.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                              << (dir_ / "args").string() << "'\nprintf '%s' '" << answer << "'\nexit "
                              << exit_code << "\n";
        // Without the execute permission the script could not be started.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // Gives empty text when the script has not run, so a comparison then fails instead of
    // crashing.
    std::string recorded() const
    {
        auto text = lum::platform::read_text_file(dir_ / "args");
        return text ? *text : "";
    }

    std::filesystem::path dir_;
    std::string saved_path_;
};

TEST_F(FakeZenity, ChosenFilesComeBackInOrder)
{
    install("/clips/one.mxf\n/clips/two.mov\n", 0);
    OpenFileDialog dialog = media_dialog();
    dialog.multiple = true;
    EXPECT_EQ(pick_files(dialog), (std::vector<std::filesystem::path>{"/clips/one.mxf", "/clips/two.mov"}));
    EXPECT_EQ(recorded().substr(0, 17), "--file-selection\n");
    // The filter is found whole on one line, so it arrived as a single argument, with its spaces
    // and without the "*" being expanded.
    EXPECT_NE(recorded().find("--file-filter=All files | *\n"), std::string::npos);
    // The script still answers with two lines; the single-file form takes the first.
    EXPECT_EQ(pick_file(media_dialog()), std::filesystem::path("/clips/one.mxf"));
}

TEST_F(FakeZenity, CancelAndFailureGiveNothing)
{
    install("", 1);
    EXPECT_TRUE(pick_files(media_dialog()).empty());
    EXPECT_FALSE(pick_folder("Export to"));
    // The exit code decides: a path printed by a zenity that then fails is not used.
    install("/ignored\n", 5);
    EXPECT_TRUE(pick_files(media_dialog()).empty());
}

TEST_F(FakeZenity, FolderDialog)
{
    install("/exports\n", 0);
    EXPECT_EQ(pick_folder("Export to", std::filesystem::path("/home")), std::filesystem::path("/exports"));
    EXPECT_EQ(recorded(), "--file-selection\n--directory\n--title=Export to\n--filename=/home/\n");
}

TEST_F(FakeZenity, SaveDialogProposesANameAndConfirmsReplacing)
{
    install("/exports/show-CC1.srt\n", 0);
    const SaveFileDialog dialog{.title = "Export captions",
                                .filters = {{"SubRip", {"srt"}}},
                                .directory = std::filesystem::path("/media"),
                                .file_name = "show-CC1.srt"};
    EXPECT_EQ(save_file(dialog), std::filesystem::path("/exports/show-CC1.srt"));
    // Folder and proposed name are joined into one --filename. It has no trailing slash here,
    // unlike in the folder dialog, because it names a file.
    EXPECT_EQ(recorded(), "--file-selection\n--save\n--confirm-overwrite\n--title=Export captions\n"
                          "--filename=/media/show-CC1.srt\n--file-filter=SubRip | *.srt *.SRT\n");
    install("", 1);
    EXPECT_FALSE(save_file(dialog));
}

TEST_F(FakeZenity, MissingZenityGivesNothing)
{
    ::setenv("PATH", dir_.c_str(), 1); // an empty folder: no zenity at all
    // A program that cannot be started looks to the caller just like a cancelled dialog.
    EXPECT_TRUE(pick_files(media_dialog()).empty());
    EXPECT_FALSE(pick_file(media_dialog()));
}

} // namespace
} // namespace orv::ui
