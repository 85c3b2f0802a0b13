// The output file (temporary name, durable finish, reopen, atomic commit,
// discard) and the progress events (key order, percent format, throttle).

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "lum-cli/output.h"
#include "lum-platform/files.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using namespace lum;
using namespace lum::cli;
using namespace lum::cli::output;

// A file that can't be read gives "<missing>", so a failed comparison shows the cause in its
// message and nothing throws.
std::string read_text(const fs::path& path)
{
    return platform::read_text_file(path).value_or("<missing>");
}

// The view owns nothing: the text must outlive its use. Literals do, and longer content is kept in
// a named string.
ByteView bytes_of(std::string_view text)
{
    return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Follows the full order of calls: create, write, finish, reopen, commit. The target keeps its old
// content until the last of them.
TEST(OutputFile, WritesTheTemporaryFileAndMovesItOverTheTargetOnCommit)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path target = dir / "a.mp4";
    // The unnamed streams are destroyed at the end of each statement, so both files are flushed
    // and closed before create() runs.
    std::ofstream(target) << "old master";
    std::ofstream(dir / "a.mp4.tmp") << "stale leftover that is longer than the new content";

    Progress sink = Progress::silent();
    auto file = OutputFile::create(target, sink);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->temp_path(), dir / "a.mp4.tmp");
    ASSERT_TRUE(file->write_all(bytes_of("new ")).has_value());
    // A piece as large as the buffer goes straight through, after what is buffered.
    const std::string big(kBufferSize, 'x');
    ASSERT_TRUE(file->write_all(bytes_of(big)).has_value());
    ASSERT_TRUE(file->write_all(bytes_of("end")).has_value());
    ASSERT_TRUE(file->finish().has_value());
    // finish() completes the temporary file only; moving it to the target is left to commit().
    EXPECT_EQ(read_text(target), "old master");

    // Reopened while the writer still holds it: the durable length.
    auto reopened = file->reopen();
    ASSERT_TRUE(reopened.has_value());
    // The three writes add up to 4 + kBufferSize + 3 bytes. A smaller total would mean that
    // buffered bytes had not reached the file.
    EXPECT_EQ(reopened->length, 4 + kBufferSize + 3);
    std::string head(4, '\0');
    ASSERT_TRUE(reopened->reader->read(std::span(reinterpret_cast<uint8_t*>(head.data()), 4)).has_value());
    EXPECT_EQ(head, "new ");

    ASSERT_TRUE(file->commit().has_value());
    EXPECT_TRUE(file->is_committed());
    EXPECT_FALSE(fs::exists(dir / "a.mp4.tmp"));
    EXPECT_EQ(read_text(target), "new " + big + "end");
    EXPECT_TRUE(file->commit().has_value()); // again: nothing
}

// The inner block ends the file's life without a commit, so the cleanup checked afterwards is the
// destructor's work.
TEST(OutputFile, DroppingAnUncommittedFileDeletesOnlyTheTemporaryFile)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path target = dir / "b.mov";
    std::ofstream(target) << "old master";
    {
        // Declared before the file, so it is destroyed after it and is still alive during the
        // cleanup.
        Progress sink = Progress::silent();
        auto file = OutputFile::create(target, sink);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->write_all(bytes_of("half written")).has_value());
    }
    EXPECT_FALSE(fs::exists(dir / "b.mov.tmp"));
    EXPECT_EQ(read_text(target), "old master");
}

TEST(OutputFile, ACancelledCommandNeverReplacesItsTarget)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path target = dir / "c.mxf";
    std::ofstream(target) << "old master";
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Progress sink = Progress::silent();
    sink.cancel = cancel;
    auto file = OutputFile::create(target, sink);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_all(bytes_of("new")).has_value());
    ASSERT_TRUE(file->finish().has_value());
    // Set only after finish() has succeeded, so commit() itself has to look at the flag; the
    // earlier steps ran uncancelled.
    cancel->store(true);
    auto committed = file->commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().text(), "cancelled");
    EXPECT_EQ(read_text(target), "old master");
    // `file` is still in scope, so the temporary file was removed by the failed commit and not by
    // the destructor.
    EXPECT_FALSE(fs::exists(dir / "c.mxf.tmp"));
}

TEST(OutputFile, FailuresNameThePathAndTheSystemError)
{
    const fs::path dir = orv::test::temp_dir();
    Progress sink = Progress::silent();
    auto missing = OutputFile::create(dir / "no-such-folder" / "x.ts", sink);
    ASSERT_FALSE(missing.has_value());
    // The message names the temporary path, since that is the file that could not be created.
    EXPECT_TRUE(missing.error().text().starts_with("creating " +
                                                   (dir / "no-such-folder" / "x.ts.tmp").string() + ": "))
        << missing.error().text();
    EXPECT_FALSE(missing.error().code().has_value());

    // The move fails when the target is a non-empty folder: the temporary
    // file stays, and the message names the target.
    const fs::path target = dir / "folder";
    // The folder inside makes the target non-empty, so a file can't be renamed over it.
    fs::create_directories(target / "inside");
    auto file = OutputFile::create(target, sink);
    ASSERT_TRUE(file.has_value());
    auto committed = file->commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_TRUE(committed.error().text().starts_with("writing " + target.string() + ": "))
        << committed.error().text();
    // Unlike a cancelled commit, a failed move keeps the finished data on disk.
    EXPECT_TRUE(fs::exists(dir / "folder.tmp"));
}

// "-" selects standard output. There is no temporary file to move, so commit() succeeds, while
// reopen() has nothing to read from.
TEST(OutputFile, StandardOutputCannotBeReadBack)
{
    Progress sink = Progress::silent();
    auto file = OutputFile::create("-", sink);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->is_stdout());
    auto reopened = file->reopen();
    ASSERT_FALSE(reopened.has_value());
    EXPECT_EQ(reopened.error().text(), "stdout can't be read back");
    EXPECT_TRUE(file->commit().has_value());
}

TEST(OutputFile, CountingWriterCountsFromItsStart)
{
    Progress sink = Progress::silent();
    auto file = OutputFile::create(orv::test::temp_dir() / "d.mxf", sink);
    ASSERT_TRUE(file.has_value());
    // Counting begins at the given 100, not zero: 100 + 5 + 0 + 2 = 107.
    CountingWriter counter(*file, 100);
    ASSERT_TRUE(counter.write_all(bytes_of("12345")).has_value());
    ASSERT_TRUE(counter.write_all({}).has_value());
    // Writing through the base class checks that bytes sent by way of the ByteSink interface are
    // counted as well.
    ByteSink& as_sink = counter;
    ASSERT_TRUE(as_sink.write(std::string_view("67")).has_value());
    EXPECT_EQ(counter.position(), 107u);
}

// --- Progress events ---------------------------------------------------------

struct Collected {
    std::vector<std::string> lines;
    // The callback captures `this`, so the Collected must stay in place while the sink is used.
    // Each call makes a new Progress with its own throttle state, but all of them append to the
    // same `lines`.
    Progress sink()
    {
        return Progress([this](const ProgressEvent& event) { lines.push_back(event_text(event)); });
    }
};

// The last two arguments are the phase's share of the whole and its starting percent. The extra
// decimals are cut off, not rounded.
TEST(Progress, EventsHaveSortedKeysAndOneDecimal)
{
    Collected got;
    Progress sink = got.sink();
    emit_start(sink, "in.mov", "out.mov", 1234);
    emit_progress(sink, "write", 0, 3000, 0.5, 0.0);
    emit_progress(sink, "write", 1001, 3000, 1.0, 0.0); // 33.366… → 33.3
    // Half of a phase that has a 0.5 share and starts at 50 gives 50 + 0.5 * 0.5 * 100 = 75.0.
    emit_progress(sink, "verify", 1, 2, 0.5, 50.0);
    // Makes two events: a closing 100.0 percent, then "done". That is why five calls give six
    // lines.
    emit_done(sink, "out.mov", 25, 4096, 12);
    const std::vector<std::string> expected = {
        R"({"event":"start","input":"in.mov","output":"out.mov","total_bytes":1234})",
        R"({"bytes":0,"event":"progress","percent":0.0,"phase":"write","total_bytes":3000})",
        R"({"bytes":1001,"event":"progress","percent":33.3,"phase":"write","total_bytes":3000})",
        R"({"bytes":1,"event":"progress","percent":75.0,"phase":"verify","total_bytes":2})",
        R"({"bytes":4096,"event":"progress","percent":100.0})",
        R"({"elapsed_ms":12,"event":"done","frames_written":25,"output":"out.mov","output_bytes":4096})",
    };
    EXPECT_EQ(got.lines, expected);
}

// An event goes out when it reaches a new whole percent or when a second has passed, and its
// percent is never below the last one sent.
TEST(Progress, PercentNeverFallsAndIsThrottledWithinAWholePercent)
{
    Collected got;
    Progress sink = got.sink();
    emit_progress(sink, "write", 500, 1000, 1.0, 0.0); // 50.0: first call emits
    emit_progress(sink, "write", 501, 1000, 1.0, 0.0); // 50.1 within a second: dropped
    emit_progress(sink, "write", 100, 1000, 1.0, 0.0); // lower: dropped too
    emit_progress(sink, "write", 510, 1000, 1.0, 0.0); // 51.0: a new whole percent
    ASSERT_EQ(got.lines.size(), 2u);
    EXPECT_NE(got.lines[1].find(R"("percent":51.0)"), std::string::npos) << got.lines[1];
    // After a second, a lower fraction repeats the last percent with its own bytes.
    sink.last_emit -= std::chrono::seconds(2);
    // The fraction alone would give 7 / 1000 * 0.5 * 100 = 0.35, so 51.0 is sent again. Setting
    // last_emit back saves the test from sleeping.
    emit_progress(sink, "verify", 7, 1000, 0.5, 0.0);
    ASSERT_EQ(got.lines.size(), 3u);
    EXPECT_EQ(got.lines[2],
              R"({"bytes":7,"event":"progress","percent":51.0,"phase":"verify","total_bytes":1000})");
}

TEST(Progress, TotalZeroGivesThePhasesEndAndDoneSkipsARepeatedHundred)
{
    Collected got;
    Progress sink = got.sink();
    // With a total of zero there is nothing to divide by; the phase counts as complete, so 50 +
    // 0.5 * 100 = 100.0.
    emit_progress(sink, "verify", 0, 0, 0.5, 50.0);
    // 100.0 has already gone out, so only the "done" event follows, with track_id sorted in as the
    // last key.
    emit_done_with_track(sink, "o.mp4", 3, 10, 5, 2);
    const std::vector<std::string> expected = {
        R"({"bytes":0,"event":"progress","percent":100.0,"phase":"verify","total_bytes":0})",
        R"({"elapsed_ms":5,"event":"done","frames_written":3,"output":"o.mp4","output_bytes":10,"track_id":2})",
    };
    EXPECT_EQ(got.lines, expected);
}

TEST(Progress, ASilentSinkEmitsNothingAndCallablesCarryTheirPhase)
{
    Collected got;
    Progress sink = got.sink();
    // Turning json off silences the sink even though its callback is still set.
    sink.json = false;
    emit_start(sink, "a", "b", std::nullopt);
    emit_done(sink, "b", 1, 1, 1);
    EXPECT_TRUE(got.lines.empty());

    Progress live = got.sink();
    verify_late(live)(1, 1);
    // with_total fixes the total at 10, so the resulting callable takes only the byte count.
    with_total(write_after_scan(live, 0.5), 10)(10);
    ASSERT_EQ(got.lines.size(), 1u); // 100.0 first; the later 55.0 is below it
    EXPECT_EQ(got.lines[0],
              R"({"bytes":1,"event":"progress","percent":100.0,"phase":"verify","total_bytes":1})");

    Progress start_only = got.sink();
    // The query part of the URL is left out of the event, and an unknown total is written as null
    // so that the key is still there.
    emit_start(start_only, "https://host/x.m3u8?token=1", "-", std::nullopt);
    EXPECT_EQ(got.lines.back(),
              R"({"event":"start","input":"https://host/x.m3u8","output":"-","total_bytes":null})");
}

} // namespace
