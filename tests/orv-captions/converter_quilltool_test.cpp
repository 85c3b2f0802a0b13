// quilltool, the stand-in conversion program beside the application: its
// SCC and MCC output read back by FFmpeg and ttconv (same text, each
// caption on the frame its start time falls on), the job members it
// honours, and its refusal of formats it does not know.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "orv-captions/cea708.h"
#include "orv-captions/cues.h"
#include "orv-captions/scc.h"
#include "orv-captions/sidecar/loader.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::captions {
namespace {

namespace fs = std::filesystem;

// NTSC rate in frames a second, about 29.97. Kept as the exact fraction because the expected frame
// numbers and shifts below are computed from it.
constexpr double kNtsc = 30000.0 / 1001;

// Each caption covers a different case: plain ASCII, two characters outside ASCII, italic markup
// on a caption that starts exactly when the one before ends, and a start of 12.345 s with text too
// long for one 608 row of 32 columns. kTexts and kStarts repeat these values by index, so the
// three change together.
constexpr std::string_view kSource =
    "1\n00:00:02,000 --> 00:00:04,000\nFirst caption here\n\n"
    "2\n00:00:05,500 --> 00:00:07,000\nSecond one \xE2\x99\xAA caf\xC3\xA9\n\n"
    "3\n00:00:07,000 --> 00:00:09,250\n<i>Third</i> follows at once\n\n"
    "4\n00:00:12,345 --> 00:00:15,000\nA last caption that is long enough to wrap "
    "onto two rows\n";

// A caption as read back from a tool's SRT output. The end time is not kept, so tests built on
// this compare start and text only.
struct Shown {
    // In seconds.
    double start = 0;
    std::string text; ///< Rows joined by one space, markup removed.
};

// Brings the text from different readers to one form, so that only the words are compared: markup
// goes first, then each run of white space becomes one space, then the ends are trimmed.
// "<i>Third</i> follows  at once" becomes "Third follows at once".
std::string squeeze(std::string_view text)
{
    // Three alternatives, each replaced by nothing: angle-bracket tags, brace overrides such as
    // {\an7}, and the two characters \h. As \h leaves no space behind, words parted by it alone
    // would join.
    std::string plain = std::regex_replace(std::string(text), std::regex(R"(<[^>]*>|\{[^}]*\}|\\h)"), "");
    plain = std::regex_replace(plain, std::regex(R"(\s+)"), " ");
    return std::string(lum::trim(plain));
}

// Looks for the lines with an arrow and takes the lines after each as its text, so the numbers
// above the cues are neither needed nor checked. The returned cues own their text, so callers may
// pass the contents of a temporary.
std::vector<Shown> srt_cues(std::string_view srt)
{
    std::vector<Shown> cues;
    const std::vector<std::string_view> lines = lum::split_lines(srt);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t arrow = lines[i].find(" --> ");
        if (arrow == std::string_view::npos)
            continue;
        const std::string_view t = lines[i];
        // Reads digits at fixed columns of HH:MM:SS,mmm, so the line must begin with the time and
        // have two-digit hours. The result is dereferenced unchecked: other input breaks the test,
        // not just a comparison. "00:00:12,345" gives 0 + 0 + 12 + 345 / 1000 = 12.345.
        const auto number = [&](size_t pos, size_t n) { return double(*lum::parse_u64(t.substr(pos, n))); };
        Shown shown{number(0, 2) * 3600 + number(3, 2) * 60 + number(6, 2) + number(9, 3) / 1000, {}};
        std::string text;
        // Advances the outer loop's index: the text ends at a blank line or at the end of the
        // input, and the outer loop goes on after it. A text line that contains an arrow is
        // therefore not taken for a new cue.
        while (++i < lines.size() && !lines[i].empty())
            text += std::string(lines[i]) + " ";
        shown.text = squeeze(text);
        cues.push_back(std::move(shown));
    }
    return cues;
}

// The texts of kSource as squeeze leaves them: no italic tags, and the last caption on one line
// however a format wraps it.
const std::vector<std::string> kTexts = {"First caption here", "Second one \xE2\x99\xAA caf\xC3\xA9",
                                         "Third follows at once",
                                         "A last caption that is long enough to wrap onto two rows"};
// Start times of kSource in seconds, in the order of kTexts.
const std::vector<double> kStarts = {2.0, 5.5, 7.0, 12.345};

/// The frame a start time falls on (the nearest) at `fps`.
int64_t frame_at(double seconds, double fps)
{
    // At 29.97 frames/s, 2.0 s is 59.94 and gives frame 60; 12.345 s is 369.98 and gives 370.
    // Halves round up here: 5.5 s at 25 frames/s is 137.5 and gives 138.
    return std::llround(seconds * fps);
}

// Runs the program from the test's own binary folder, not one found on the path. A failing exit is
// not reported here; callers check exit_code.
lum::platform::ProcessOutput quilltool(const std::vector<std::string>& args)
{
    return test::run_tool((test::bin_dir() / "quilltool").string(), args);
}

// Uses EXPECT because googletest's ASSERT macros need a function that returns void; after a failed
// write the test goes on with the returned path.
fs::path source_srt(const fs::path& dir)
{
    const fs::path path = dir / "source.srt";
    EXPECT_TRUE(lum::platform::write_file_atomic(path, kSource));
    return path;
}

// Builds the JSON text that follows -C. Unlike -S and -T, a job names the target format itself
// through `profile`.
std::string job(const fs::path& source, const fs::path& target, std::string_view profile,
                nlohmann::json extra = {})
{
    nlohmann::json j = {{"job_type", "convert"},
                        {"source", source.string()},
                        {"target", target.string()},
                        {"target_profile", profile}};
    // Without `extra` the argument is null, which update would reject with an exception. A key in
    // `extra` replaces one of the same name set above.
    if (extra.is_object())
        j.update(extra);
    return j.dump();
}

// The two readers time a caption by different rules, so each gets its own expected start, both
// worked out from the same frame.
TEST(Quilltool, SccReadsBackInFfmpegAndTtconvOnTheStartFrames)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PYTHON_MODULE("ttconv");
    const fs::path dir = test::temp_dir();
    const fs::path scc = dir / "out.scc";
    const auto run = quilltool({"-S", source_srt(dir).string(), "-T", scc.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto ffmpeg = test::run_tool("ffmpeg", {"-v", "error", "-i", scc.string(), "-f", "srt", "-"});
    ASSERT_EQ(ffmpeg.exit_code, 0) << ffmpeg.err;
    const fs::path ttconv_srt = dir / "ttconv.srt";
    const auto ttconv = test::run_tool(
        test::python(), {"-m", "ttconv.tt", "convert", "-i", scc.string(), "-o", ttconv_srt.string()});
    ASSERT_EQ(ttconv.exit_code, 0) << ttconv.err;

    const std::vector<Shown> by_ffmpeg = srt_cues(ffmpeg.out);
    const std::vector<Shown> by_ttconv = srt_cues(*lum::platform::read_text_file(ttconv_srt));
    // The sizes must stop the test when they differ, since the loop below indexes all three lists
    // alike.
    ASSERT_EQ(by_ffmpeg.size(), kTexts.size()) << ffmpeg.out;
    ASSERT_EQ(by_ttconv.size(), kTexts.size());
    for (size_t i = 0; i < kTexts.size(); ++i) {
        EXPECT_EQ(by_ffmpeg[i].text, kTexts[i]);
        EXPECT_EQ(by_ttconv[i].text, kTexts[i]);
        // FFmpeg reads the drop-frame label of the line that carries End Of
        // Caption as HH:MM:SS plus 33 ms a frame; ttconv reports a code at the
        // end of the frame that carries it.
        const int64_t frame = frame_at(kStarts[i], kNtsc);
        // Caption 2 starts at 5.5 s, frame 165, labelled 00:00:05;15, which FFmpeg reads as 5 + 15
        // * 0.033 = 5.495. Adding only seconds and frames is enough because each caption starts
        // within the first minute.
        const auto label = orv::captions::sidecar::scc_timecode(uint64_t(frame), true);
        const double label_time = label.seconds + label.frames * 0.033;
        // SRT holds whole milliseconds, so the tolerance is one millisecond and a little for
        // floating point.
        EXPECT_NEAR(by_ffmpeg[i].start, label_time, 0.0011) << kTexts[i];
        // For the first caption, frame 60, the end of the frame is 61 / 29.97 = 2.035 s.
        EXPECT_NEAR(by_ttconv[i].start, double(frame + 1) / kNtsc, 0.0011) << kTexts[i];
    }
}

// The MCC file carries each caption twice, as 608 and as 708 data. FFmpeg checks it from outside,
// then the project's own decoder checks both kinds on their own.
TEST(Quilltool, MccCarries608And708OnTheStartFrames)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = test::temp_dir();
    const fs::path mcc = dir / "out.mcc";
    // FFmpeg 5.1 reads MCC data lines only with ":" before the frames, so the
    // oracle gets a non-drop file.
    const auto run = quilltool({"-C", job(source_srt(dir), mcc, "macCaption",
                                          {{"target_frameRate", "29.97"}, {"target_dropFrame", false}})});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto ffmpeg = test::run_tool("ffmpeg", {"-v", "error", "-i", mcc.string(), "-f", "srt", "-"});
    ASSERT_EQ(ffmpeg.exit_code, 0) << ffmpeg.err;
    const std::vector<Shown> by_ffmpeg = srt_cues(ffmpeg.out);
    ASSERT_EQ(by_ffmpeg.size(), kTexts.size()) << ffmpeg.out;
    for (size_t i = 0; i < kTexts.size(); ++i) {
        EXPECT_EQ(by_ffmpeg[i].text, kTexts[i]);
        // Time Code Rate "30": FFmpeg counts the labels at 30 frames a second.
        EXPECT_NEAR(by_ffmpeg[i].start, double(frame_at(kStarts[i], kNtsc)) / 30, 0.0011) << kTexts[i];
    }

    // Service 1 through the system's own 708 decoder: same text, same frames.
    const auto loaded = sidecar::load_sidecar(mcc);
    ASSERT_TRUE(loaded) << loaded.error();
    // A reference into `loaded`, which must outlive it. std::get throws if the file was loaded as
    // another kind of content.
    const auto& track = std::get<sidecar::CcDataContent>(loaded->content).track;
    // The numbers count differently: 708 services from 1, 608 channels from 0, where 0 is CC1.
    for (const auto& [source, number] :
         {std::pair{CueSource::Service708, 1u}, std::pair{CueSource::Channel608, 0u}}) {
        const auto cues = decode_track(track, source, number);
        ASSERT_EQ(cues.size(), kTexts.size());
        for (size_t i = 0; i < kTexts.size(); ++i) {
            EXPECT_EQ(squeeze(cues[i].text), kTexts[i]);
            // Decoded starts are frame numbers, not seconds, so they are compared exactly.
            EXPECT_EQ(cues[i].start, frame_at(kStarts[i], kNtsc)) << kTexts[i];
        }
    }
}

// Checks a rate below and a rate above 30 frames/s. The last caption, at 12.345 s, belongs on
// frame 309 at 25 and on frame 740 at 59.94.
TEST(Quilltool, HigherRatesKeepTheStartFrames)
{
    const fs::path dir = test::temp_dir();
    for (const auto& [rate, fps] : {std::pair{"25", 25.0}, std::pair{"59.94", 60000.0 / 1001}}) {
        const fs::path mcc = dir / fmt::format("out-{}.mcc", rate);
        const auto run = quilltool({"-C", job(source_srt(dir), mcc, "macCaption",
                                              {{"target_frameRate", rate}, {"target_dropFrame", true}})});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto loaded = sidecar::load_sidecar(mcc);
        ASSERT_TRUE(loaded) << loaded.error();
        const auto& track = std::get<sidecar::CcDataContent>(loaded->content).track;
        // The 708 captions must hit the exact frame at both rates; only the 608 check further down
        // has leeway.
        const auto cues = decode_track(track, CueSource::Service708, 1);
        ASSERT_EQ(cues.size(), kTexts.size()) << rate;
        for (size_t i = 0; i < kTexts.size(); ++i)
            EXPECT_EQ(cues[i].start, frame_at(kStarts[i], fps)) << rate << " " << kTexts[i];
        // 608 data goes into every second frame above 30 frames/s: a caption
        // may appear one frame late there, never early.
        const auto cc1 = decode_track(track, CueSource::Channel608, 0);
        ASSERT_EQ(cc1.size(), kTexts.size()) << rate;
        // The same leeway of one frame applies to the run at 25. At 59.94 the first caption may
        // start on frame 120 or 121.
        for (size_t i = 0; i < kTexts.size(); ++i) {
            EXPECT_GE(cc1[i].start, frame_at(kStarts[i], fps));
            EXPECT_LE(cc1[i].start, frame_at(kStarts[i], fps) + 1);
        }
    }
}

// Checked in two ways: FFmpeg's ASS output for the 608 data in the SCC file, and the pen of each
// decoded 708 cell for the MCC file.
TEST(Quilltool, SccKeepsItalicAndUnderlineWithinALine)
{
    // Style changes between words become mid-row codes; an italic row that
    // does not start in column 0 starts with one. FFmpeg's 608 decoder marks
    // what it reads as italic or underlined.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = test::temp_dir();
    const fs::path source = dir / "styled.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(
        source,
        std::string_view("1\n00:00:02,000 --> 00:00:04,000\nPlain <i>slanted words</i> and <u>under</u>\n\n"
                         "2\n00:00:05,000 --> 00:00:07,000\n<i>All of it slanted</i>\n")));
    const fs::path scc = dir / "styled.scc";
    const auto run = quilltool({"-C", job(source, scc, "scenerist")});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto ffmpeg = test::run_tool("ffmpeg", {"-v", "error", "-i", scc.string(), "-f", "ass", "-"});
    ASSERT_EQ(ffmpeg.exit_code, 0) << ffmpeg.err;
    // Position overrides are taken out of the dialogue lines, so that the braces left over belong
    // to style changes and the searches below can rely on them.
    std::vector<std::string> dialogue;
    for (const std::string_view line : lum::split_lines(ffmpeg.out))
        if (line.starts_with("Dialogue:"))
            dialogue.push_back(
                std::regex_replace(std::string(line), std::regex(R"(\{\\(an|pos)[^}]*\})"), ""));
    ASSERT_EQ(dialogue.size(), 2u) << ffmpeg.out;
    // Returns the text from the first tag that turns the style on up to the next brace, trimmed.
    // Doubled braces are fmt's escape: for "i" the pattern becomes \{\\i1\}([^{]*). A missing tag
    // gives "(none)", which matches no expected text.
    const auto styled = [](const std::string& line, std::string_view tag) {
        std::smatch match;
        const std::string pattern = fmt::format(R"(\{{\\{}1\}}([^{{]*))", tag);
        return std::regex_search(line, match, std::regex(pattern)) ? std::string(lum::trim(match[1].str()))
                                                                   : std::string("(none)");
    };
    EXPECT_EQ(styled(dialogue[0], "i"), "slanted words") << dialogue[0];
    EXPECT_EQ(styled(dialogue[0], "u"), "under") << dialogue[0];
    // The style tag must follow "Plain" directly: the gap between the words belongs after the
    // style change.
    EXPECT_NE(dialogue[0].find("Plain{"), std::string::npos) << dialogue[0];
    EXPECT_EQ(styled(dialogue[1], "i"), "All of it slanted") << dialogue[1];

    // 708 service 1 of the MCC output: the pen changes at the word itself.
    const fs::path mcc = dir / "styled.mcc";
    ASSERT_EQ(quilltool({"-C", job(source, mcc, "macCaption")}).exit_code, 0);
    const auto loaded = sidecar::load_sidecar(mcc);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& track = std::get<sidecar::CcDataContent>(loaded->content).track;
    cea708::Cea708Decoder decoder;
    // 3.0 s is frame 90, in the middle of the first caption, which runs from 2 to 4 s.
    const uint64_t shown_frame = uint64_t(frame_at(3.0, kNtsc));
    // Feeding starts at frame 0 because the decoder builds its windows up from the packets before;
    // the data of frame 90 alone would not give the screen shown then.
    for (uint64_t frame = 0; frame <= shown_frame; ++frame)
        for (const lum::CcTriplet& t : track.triplets_at(frame))
            if (lum::cc_valid(t) && !lum::is_608(t))
                decoder.feed(uint8_t(lum::cc_type(t)), uint16_t(t[2] << 8 | t[1]));
    // Index 0 is service 1.
    const auto windows = decoder.services[0].visible_windows();
    ASSERT_EQ(windows.size(), 1u);
    // One letter for each visible character: i for italic, u for underlined, a dot for plain.
    // Italic wins where a cell has both.
    std::string marked;
    for (const cea708::Cea708Row& row : windows.front()->rows)
        for (const cea708::Cea708Cell& cell : row)
            if (!cell.empty() && cell.character != ' ')
                marked += cell.pen.italic ? 'i' : cell.pen.underline ? 'u' : '.';
    // "Plain slanted words and under", spaces left out.
    EXPECT_EQ(marked, "....."
                      "iiiiiii"
                      "iiiii"
                      "..."
                      "uuuuu");
}

// Offsets are checked with SRT on both sides, so the times show the shift alone, without a frame
// grid in the target format.
TEST(Quilltool, JobOffsetsAndChannel)
{
    const fs::path dir = test::temp_dir();
    const fs::path srt = source_srt(dir);
    const auto starts = [&](const fs::path& target) {
        std::vector<double> found;
        for (const Shown& shown : srt_cues(*lum::platform::read_text_file(target)))
            found.push_back(shown.start);
        return found;
    };
    const fs::path later = dir / "later.srt";
    ASSERT_EQ(quilltool({"-C", job(srt, later, "subRip",
                                   {{"offset", "00:00:10:00"},
                                    {"offset_type", "add"},
                                    {"source_frameRate", "25"},
                                    {"target_frameRate", "25"}})})
                  .exit_code,
              0);
    // Ten seconds are added and the milliseconds survive: 12.345 becomes 22.345, which lies on no
    // whole frame at 25.
    EXPECT_EQ(starts(later), (std::vector<double>{12.0, 15.5, 17.0, 22.345}));

    // One second and 20 frames earlier at 29.97 drop frame (50 frames): the
    // first caption moves before zero and is dropped.
    const fs::path earlier = dir / "earlier.srt";
    ASSERT_EQ(quilltool({"-C", job(srt, earlier, "subRip",
                                   {{"offset", "00:00:01;20"},
                                    {"offset_type", "subtract"},
                                    {"source_frameRate", "29.97"},
                                    {"target_frameRate", "29.97"},
                                    {"target_dropFrame", true}})})
                  .exit_code,
              0);
    // 30 + 20 = 50 frames at 29.97 are 1.668 s.
    const double shift = 50 / kNtsc;
    const std::vector<double> moved = starts(earlier);
    // The first caption moves from 2.0 to 0.332 s, still above zero, so all four remain. The
    // second lands at 3.832 s and the last at 10.677 s.
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_NEAR(moved[1], 5.5 - shift, 0.0011);
    EXPECT_NEAR(moved[3], 12.345 - shift, 0.0011);

    // A whole minute is taken off captions that end by 15 s, so none is left. That still counts as
    // success: exit code 0, but no target file.
    const fs::path gone = dir / "gone.srt";
    const auto nothing =
        quilltool({"-C", job(srt, gone, "subRip", {{"offset", "00:01:00:00"}, {"offset_type", "subtract"}})});
    EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
    EXPECT_FALSE(fs::exists(gone)) << "nothing in range writes no file";

    // The channel of an SCC source: CC1 holds the captions, CC2 nothing.
    const fs::path scc = dir / "cc1.scc";
    ASSERT_EQ(quilltool({"-S", srt.string(), "-T", scc.string()}).exit_code, 0);
    // Reads the SCC file made above with one channel selected. The extra pair of braces makes
    // decoding_options a list that holds one object.
    const auto with_channel = [&](const char* channel, const fs::path& target) {
        return quilltool({"-C", job(scc, target, "subRip",
                                    {{"source_profile", "scenerist"},
                                     {"decoding_options", {{{"name", "Channel"}, {"selected", channel}}}}})});
    };
    ASSERT_EQ(with_channel("ch01", dir / "cc1.srt").exit_code, 0);
    EXPECT_EQ(srt_cues(*lum::platform::read_text_file(dir / "cc1.srt")).size(), kTexts.size());
    // An empty channel behaves like the offset that leaves nothing: success without a file.
    ASSERT_EQ(with_channel("ch02", dir / "cc2.srt").exit_code, 0);
    EXPECT_FALSE(fs::exists(dir / "cc2.srt"));
}

// These targets store times, not frames, so the starts must come back as they were in the source.
TEST(Quilltool, TextFormatsReadBackInFfmpeg)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const fs::path dir = test::temp_dir();
    const fs::path srt = source_srt(dir);
    for (const char* target : {"out.vtt", "out.srt", "out.brdproj"}) {
        const fs::path out = dir / target;
        ASSERT_EQ(quilltool({"-S", srt.string(), "-T", out.string()}).exit_code, 0) << target;
        // A caption project goes round through quilltool once more.
        fs::path readable = out;
        // FFmpeg has no reader for this project format, so quilltool turns it back into SRT first;
        // this covers its reading of the format as well as its writing.
        if (out.extension() == ".brdproj") {
            readable = dir / "again.srt";
            ASSERT_EQ(quilltool({"-S", out.string(), "-T", readable.string()}).exit_code, 0);
        }
        const auto ffmpeg =
            test::run_tool("ffmpeg", {"-v", "error", "-i", readable.string(), "-f", "srt", "-"});
        ASSERT_EQ(ffmpeg.exit_code, 0) << ffmpeg.err;
        const std::vector<Shown> cues = srt_cues(ffmpeg.out);
        ASSERT_EQ(cues.size(), kTexts.size()) << target;
        for (size_t i = 0; i < kTexts.size(); ++i) {
            EXPECT_EQ(cues[i].text, kTexts[i]) << target;
            // Half a millisecond: a start that is off by even one millisecond fails, which is
            // stricter than in the frame-based tests.
            EXPECT_NEAR(cues[i].start, kStarts[i], 0.0005) << target;
        }
    }
}

TEST(Quilltool, TtmlFileIsReadWhole)
{
    // A day's channel recording runs to tens of thousands of paragraphs:
    // loaded as the operator loads it, every one is a cue.
    constexpr int kParagraphs = 12'345;
    const fs::path dir = test::temp_dir();
    std::string ttml = "<?xml version='1.0' encoding='UTF-8'?>\n"
                       "<tt xmlns='http://www.w3.org/ns/ttml' xml:lang='en'><body><div>\n";
    // Paragraph 2 runs from 3000 to 4200 ms. The gap of 300 ms keeps neighbours apart, and the
    // number in the text shows a lost, repeated or swapped paragraph.
    for (int i = 0; i < kParagraphs; ++i)
        ttml += fmt::format("<p begin='{}ms' end='{}ms'>Caption {}</p>\n", i * 1500, i * 1500 + 1200, i);
    ttml += "</div></body></tt>\n";
    const fs::path file = dir / "day.ttml";
    ASSERT_TRUE(lum::platform::write_file_atomic(file, ttml));

    const auto probe = test::run_probe({"cues", file.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    // The probe prints one JSON object a line; blank lines are skipped because parsing them would
    // throw.
    std::vector<nlohmann::json> cues;
    for (std::string_view line : lum::split_lines(probe.out))
        if (!lum::trim(line).empty())
            cues.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(cues.size(), size_t(kParagraphs));
    // ASSERT inside the loop stops at the first wrong cue instead of reporting thousands that
    // follow from it.
    for (size_t i = 0; i < cues.size(); ++i) {
        ASSERT_EQ(cues[i]["text"].get<std::string>(), fmt::format("Caption {}", i));
        ASSERT_NEAR(cues[i]["start"].get<double>(), double(i) * 1.5, 1e-6) << i;
        ASSERT_NEAR(cues[i]["end"].get<double>(), double(i) * 1.5 + 1.2, 1e-6) << i;
    }
}

TEST(Quilltool, TtmlFileWithSpansTooDeepToReadSaysSo)
{
    // ttconv reads the text of spans nested at any depth; ours reads 32, and
    // a caption file nested deeper fails with a reason instead of loading
    // without that text.
    ORV_REQUIRE_PYTHON_MODULE("ttconv");
    const fs::path dir = test::temp_dir();
    // The last depth that is read, the first that is refused, and one well past the limit.
    for (const int depth : {32, 33, 40}) {
        std::string ttml = "<?xml version='1.0' encoding='UTF-8'?>\n"
                           "<tt xmlns='http://www.w3.org/ns/ttml' xml:lang='en'><body><div>\n"
                           "<p begin='1s' end='2s'>Top ";
        for (int i = 0; i < depth; ++i)
            ttml += "<span>";
        ttml += "deep words";
        for (int i = 0; i < depth; ++i)
            ttml += "</span>";
        ttml += "</p>\n</div></body></tt>\n";
        const fs::path file = dir / fmt::format("deep{}.ttml", depth);
        ASSERT_TRUE(lum::platform::write_file_atomic(file, ttml));

        // ttconv has to read each file, so a refusal by the probe comes from the depth limit and
        // not from malformed TTML.
        const fs::path ttconv_srt = dir / fmt::format("deep{}.srt", depth);
        const auto ttconv = test::run_tool(
            test::python(), {"-m", "ttconv.tt", "convert", "-i", file.string(), "-o", ttconv_srt.string()});
        ASSERT_EQ(ttconv.exit_code, 0) << ttconv.err;
        const std::vector<Shown> by_ttconv = srt_cues(*lum::platform::read_text_file(ttconv_srt));
        ASSERT_EQ(by_ttconv.size(), 1u) << depth;
        EXPECT_EQ(by_ttconv[0].text, "Top deep words") << depth;

        const auto probe = test::run_probe({"cues", file.string()});
        if (depth <= 32) {
            ASSERT_EQ(probe.exit_code, 0) << depth << ": " << probe.err;
            const auto cue = nlohmann::json::parse(lum::split_lines(probe.out).at(0));
            // Within the limit the text must equal ttconv's, with the words inside the innermost
            // span included.
            EXPECT_EQ(cue["text"].get<std::string>(), by_ttconv[0].text) << depth;
        } else {
            EXPECT_EQ(probe.exit_code, 1) << depth << ": " << probe.out;
            EXPECT_NE(probe.err.find("nests spans more than 32 deep"), std::string::npos) << depth << ": " << probe.err;
        }
    }
}

TEST(Quilltool, OtherFormatsGetOneLineAndNoFile)
{
    const fs::path dir = test::temp_dir();
    const fs::path srt = source_srt(dir);
    // A refusal has four marks: a failing exit code, a single line on the error stream, the fixed
    // phrase in it, and no file at `target`.
    const auto refused = [&](const std::vector<std::string>& args, const fs::path& target) {
        const auto run = quilltool(args);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_EQ(lum::split_lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("needs the maker's quilltool"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(target));
    };
    refused({"-S", srt.string(), "-T", (dir / "a.cap").string()}, dir / "a.cap");
    refused({"-S", srt.string(), "-T", (dir / "a.ttml").string()}, dir / "a.ttml");
    // The job's profile decides, not the file name: the target ends in .scc, which quilltool can
    // write, and is refused all the same.
    refused({"-C", job(srt, dir / "b.scc", "cheetahBin")}, dir / "b.scc");
    // Listing has no target, so a path that nothing writes to stands in for it.
    refused({"--list", "cheetahBin"}, dir / "none");

    // A known format is listed without error even though it has no encoding options to offer.
    const auto listed = quilltool({"--list", "scenerist"});
    ASSERT_EQ(listed.exit_code, 0);
    EXPECT_EQ(nlohmann::json::parse(listed.out), nlohmann::json::parse(R"({"encode":[]})"));
}

} // namespace
} // namespace orv::captions
