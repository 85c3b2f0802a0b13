#include <gtest/gtest.h>

#include <cmath>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "orv-captions/cues.h"
#include "orv-captions/scc.h"
#include "support/caption_texts.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::captions::sidecar {
namespace {

using lum::CcTriplet;
using lum::Timecode;

struct Word {
    uint64_t frame;
    Timecode timecode;
    CcTriplet triplet;
    friend bool operator==(const Word&, const Word&) = default;
};

struct Read {
    lum::Result<SccStats> stats;
    std::vector<Word> words;
};

Read read_words(std::string_view text)
{
    Read read{SccStats{}, {}};
    read.stats = parse_scc(text, [&read](uint64_t frame, const Timecode& tc, const CcTriplet& t) {
        read.words.push_back({frame, tc, t});
    });
    return read;
}

std::string error_of(const lum::Result<SccStats>& r)
{
    return r ? "(no error)" : r.error().text();
}

TEST(SccRead, PlacesOneTripletPerWordOnConsecutiveFrames)
{
    const auto read = read_words("Scenarist_SCC V1.0\n\n00:00:01:00\t9420 9420 9452 97a1\n");
    ASSERT_TRUE(read.stats) << error_of(read.stats);
    EXPECT_EQ(read.stats->byte_pairs, 4u);
    EXPECT_EQ(read.stats->overlaps, 0u);
    EXPECT_FALSE(read.stats->drop_frame);
    const std::vector<Word> expected = {
        {30, {false, 0, 0, 1, 0}, {0xFC, 0x94, 0x20}},
        {31, {false, 0, 0, 1, 1}, {0xFC, 0x94, 0x20}},
        {32, {false, 0, 0, 1, 2}, {0xFC, 0x94, 0x52}},
        {33, {false, 0, 0, 1, 3}, {0xFC, 0x97, 0xA1}},
    };
    EXPECT_EQ(read.words, expected);

    const auto captions = read_scc("Scenarist_SCC V1.0\n00:00:01:00\t9420 9420 9452 97a1\n");
    ASSERT_TRUE(captions);
    EXPECT_EQ(captions->byte_pairs, 4u);
    EXPECT_EQ(captions->track.captioned_frames(), 4u);
    EXPECT_EQ(captions->track.first_captioned_frame(), 30u);
    ASSERT_EQ(captions->track.triplets_at(33).size(), 1u);
    EXPECT_EQ(captions->track.triplets_at(33)[0], (CcTriplet{0xFC, 0x97, 0xA1}));
}

TEST(SccRead, DropFrameCounting)
{
    // 00:01:00;00 is no drop-frame label: it counts as the frame that
    // 00:00:59;28 names, and is written back that way.
    const std::tuple<const char*, uint64_t, const char*> starts[] = {
        {"00:01:00;00", 1798, "00:00:59;28"}, {"00:10:00;00", 17982, "00:10:00;00"},
        {"00:00:59;29", 1799, "00:00:59;29"}, {"01:00:00;00", 107892, "01:00:00;00"},
        {"00:01:00:00", 1800, "00:01:00:00"}, {"00:01:00;02", 1800, "00:01:00;02"},
    };
    for (const auto& [timecode, frame, written] : starts) {
        const auto read = read_words(std::string("Scenarist_SCC V1.0\n") + timecode + " 8080\n");
        ASSERT_TRUE(read.stats) << timecode;
        ASSERT_EQ(read.words.size(), 1u);
        EXPECT_EQ(read.words[0].frame, frame) << timecode;
        EXPECT_EQ(lum::to_string(read.words[0].timecode), written) << timecode;
    }
    // Words run across the dropped labels: 00:00:59;29 is followed by 00:01:00;02.
    const auto read = read_words("Scenarist_SCC V1.0\n00:00:59;29 8080 8080\n");
    ASSERT_TRUE(read.stats);
    EXPECT_TRUE(read.stats->drop_frame);
    EXPECT_EQ(lum::to_string(read.words[1].timecode), "00:01:00;02");
    // The frame index and timecode conversions are inverse over two hours.
    for (uint64_t n = 0; n < 2 * 107892; n += 7)
        ASSERT_EQ(scc_frame_index(scc_timecode(n, true)), n) << n;
}

TEST(SccRead, OverlappingLinesQueueBehindThePreviousOne)
{
    // 40 words from frame 30 run to frame 69; the lines timed at frame 60
    // follow on frames 70 and 71, one word per frame, in file order.
    std::string text = "Scenarist_SCC V1.0\n00:00:01:00";
    for (int i = 0; i < 40; ++i)
        text += " 8080";
    text += "\n00:00:02:00 9420\n00:00:02:00 942f\n";
    const auto read = read_words(text);
    ASSERT_TRUE(read.stats);
    EXPECT_EQ(read.stats->overlaps, 2u);
    EXPECT_EQ(read.stats->byte_pairs, 42u);
    const auto captions = read_scc(text);
    ASSERT_TRUE(captions);
    const auto& track = captions->track;
    ASSERT_EQ(track.triplets_at(60).size(), 1u);
    EXPECT_EQ(track.triplets_at(60)[0], (CcTriplet{0xFC, 0x80, 0x80}));
    ASSERT_EQ(track.triplets_at(70).size(), 1u);
    EXPECT_EQ(track.triplets_at(70)[0], (CcTriplet{0xFC, 0x94, 0x20}));
    ASSERT_EQ(track.triplets_at(71).size(), 1u);
    EXPECT_EQ(track.triplets_at(71)[0], (CcTriplet{0xFC, 0x94, 0x2F}));
    EXPECT_EQ(lum::to_string(read.words[41].timecode), "00:00:02:11");
    EXPECT_EQ(track.last_frame(), 71u);
}

TEST(SccRead, LineEndingsMarksAndBlanks)
{
    const auto crlf = read_words("\xEF\xBB\xBFScenarist_SCC V1.0\r\n\r\n00:00:00:01\t9420\u00A0 942c \r\n");
    const auto lf = read_words("Scenarist_SCC V1.0\n\n00:00:00:01 9420 942c\n");
    ASSERT_TRUE(crlf.stats) << error_of(crlf.stats);
    ASSERT_TRUE(lf.stats);
    EXPECT_EQ(crlf.words, lf.words);
    EXPECT_EQ(crlf.words.size(), 2u);

    const auto only_timecode = read_words("\n  \nScenarist_SCC\n00:00:05:00\n");
    ASSERT_TRUE(only_timecode.stats) << error_of(only_timecode.stats);
    EXPECT_TRUE(only_timecode.words.empty());
}

TEST(SccRead, Failures)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "not an SCC file (header \"\")"},
        {"\n \n", "not an SCC file (header \"\")"},
        {"Scenarist SCC V1.0\n00:00:00:00 9420\n", "not an SCC file (header \"Scenarist SCC V1.0\")"},
        {"scenarist_SCC V1.0\n", "not an SCC file (header \"scenarist_SCC V1.0\")"},
        {"Scenarist_SCC V1.0\n\n\n", "SCC file has no caption lines"},
        // Lines count from the header as line 1; blank lines count too.
        {"\nScenarist_SCC V1.0\n\n00:00:00:00 942\n", "line 3: bad word \"942\""},
        {"Scenarist_SCC V1.0\n00:00:00:00 94200\n", "line 2: bad word \"94200\""},
        {"Scenarist_SCC V1.0\n00:00:00:00 94g0\n", "line 2: bad word \"94g0\""},
        {"Scenarist_SCC V1.0\n00:00:00:00 9420\n0:00:00:00 9420\n",
         "line 3: bad timecode \"0:00:00:00\": TimecodeParseError(\"0:00:00:00\")"},
        {"Scenarist_SCC V1.0\n00:00:00\"00 9420\n",
         "line 2: bad timecode \"00:00:00\\\"00\": TimecodeParseError(\"00:00:00\\\"00\")"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(error_of(read_words(text).stats), message) << lum::quoted(text);
        const auto captions = read_scc(text);
        EXPECT_FALSE(captions);
    }
}

// Against ttconv, an independent SCC reader and 608 decoder.

struct SrtCue {
    double start = 0, end = 0;
    std::string text;
};

double srt_time(std::string_view t)
{
    // HH:MM:SS,mmm
    const auto n = [&](size_t at, size_t len) {
        return double(lum::parse_u64(t.substr(at, len)).value_or(0));
    };
    return n(0, 2) * 3600 + n(3, 2) * 60 + n(6, 2) + n(9, 3) / 1000;
}

std::vector<SrtCue> ttconv_cues(const std::filesystem::path& scc)
{
    const auto out = orv::test::temp_dir() / (scc.stem().string() + ".srt");
    const auto r = orv::test::run_tool(orv::test::python(), {"-m", "ttconv.tt", "convert", "-i", scc.string(),
                                                             "-o", out.string(), "--otype", "SRT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string text = lum::platform::read_text_file(out).value_or("");
    std::vector<SrtCue> cues;
    const auto lines = lum::split_lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t arrow = lines[i].find(" --> ");
        if (arrow == std::string_view::npos)
            continue;
        SrtCue cue{srt_time(lines[i]), srt_time(lines[i].substr(arrow + 5)), {}};
        for (++i; i < lines.size() && !lum::trim(lines[i]).empty(); ++i) {
            if (!cue.text.empty())
                cue.text += "\n";
            cue.text += orv::test::without_tags(lum::trim(lines[i]));
        }
        cues.push_back(std::move(cue));
    }
    return cues;
}

/// Cue text compared without the differences of presentation between the
/// two decoders: blanks at row ends and runs of blanks, and ttconv's
/// choices for three 608 characters (`` for the double quote, a box-drawing
/// bar for the em dash, a plain apostrophe for the right single quote).
std::string normalised(std::string_view text)
{
    std::string out;
    for (std::string_view row : lum::split(text, '\n')) {
        if (!out.empty())
            out += "\n";
        bool blank = false;
        for (char c : lum::trim(row)) {
            if (c == ' ' && blank)
                continue;
            blank = c == ' ';
            out.push_back(c);
        }
    }
    const std::pair<std::string_view, std::string_view> same[] = {{"``", "\""}, {"━", "—"}, {"’", "'"}};
    for (const auto& [from, to] : same) {
        for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at))
            out.replace(at, from.size(), to);
    }
    return out;
}

/// The text with a piece of one or two characters that repeats at once cut
/// to one: ttconv takes a repeated pair of letters for a retransmission, as
/// 608 does only for control codes ("2020" comes out as "20").
std::string without_repeats(std::string_view text)
{
    std::string out(text);
    for (size_t unit : {2, 1}) {
        for (size_t i = 0; i + 2 * unit <= out.size();) {
            if (out.compare(i, unit, out, i + unit, unit) == 0)
                out.erase(i + unit, unit);
            else
                ++i;
        }
    }
    return out;
}

/// Whether `ours` is `theirs` as a receiver shows it: row by row equal, or
/// clipped at the right edge, where every character past column 32 lands
/// in the last cell (so the row keeps a prefix and the final character).
bool same_or_clipped(std::string_view ours, std::string_view theirs)
{
    const auto a = lum::split(ours, '\n');
    const auto b = lum::split(theirs, '\n');
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (a[i].empty() || a[i].size() >= b[i].size() || a[i].back() != b[i].back() ||
            !b[i].starts_with(a[i].substr(0, a[i].size() - 1)))
            return false;
    }
    return true;
}

// ttconv decodes pop-on captions like a 608 decoder but lets text run past
// column 32 (where a receiver overwrites the last cell), ignores parity and
// times a caption from where the Erase/End of Caption pair falls by its own
// rule (a few frames off, at worst about a second). Cue by cue, the start
// times must agree within that and the texts exactly or as clipped; the files from which ttconv makes no cues
// (roll-up, mid-row codes, text written without parity) only have to read.
TEST(SccSamples, ReadAndAgreeWithTtconv)
{
    ORV_REQUIRE_SAMPLE(dir, "scc/news-hour.scc");
    // Every sample is read; the comparison needs ttconv.
    const bool have_ttconv = orv::test::python_has("ttconv.tt");
    size_t compared_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.parent_path())) {
        if (entry.path().extension() != ".scc")
            continue;
        const std::string name = entry.path().filename().string();
        const std::string text = lum::platform::read_text_file(entry.path()).value();
        const auto captions = read_scc(text);
        ASSERT_TRUE(captions) << name << ": " << captions.error().text();
        EXPECT_GT(captions->byte_pairs, 0u) << name;
        if (!have_ttconv || name == "paint-on.scc")
            continue;

        const auto theirs = ttconv_cues(entry.path());
        if (theirs.empty())
            continue;
        ++compared_files;
        const auto ours = decode_track(captions->track, CueSource::Channel608, 0);
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        size_t near = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // The label's own seconds: ttconv counts time by the timecode.
            const Timecode tc = scc_timecode(uint64_t(ours[i].start), captions->drop_frame);
            const double start = tc.hours * 3600.0 + tc.minutes * 60.0 + tc.seconds + tc.frames / 30.0;
            EXPECT_NEAR(start, theirs[i].start, 1.1) << name << " cue " << i << " " << theirs[i].text;
            const std::string a = normalised(ours[i].text), b = normalised(theirs[i].text);
            EXPECT_TRUE(same_or_clipped(a, b) || without_repeats(a) == without_repeats(b))
                << name << " cue " << i << ": " << lum::quoted(ours[i].text) << " vs "
                << lum::quoted(theirs[i].text);
            near += std::abs(start - theirs[i].start) < 0.4;
        }
        // Most captions are within a few frames of ttconv's time.
        EXPECT_GE(near * 10, ours.size() * 9) << name << ": " << near << " of " << ours.size();
    }
    if (have_ttconv) {
        EXPECT_EQ(compared_files, 4u);
    }
}

TEST(SccMutation, ReaderNeverCrashes)
{
    std::string seed =
        "Scenarist_SCC V1.0\n\n00:00:01:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 4c6f 7265\n\n"
        "00:00:03;00\t942c 942c\n\n00:00:04:00\t942f 942f\n";
    if (const auto sample = orv::test::sample("scc/short-film.scc"))
        seed = lum::platform::read_text_file(*sample).value();
    uint64_t words = 0;
    orv::test::for_each_mutation(seed, 0x5cc, 3000, [&words](const std::string& text) {
        const auto captions = read_scc(text);
        if (captions)
            words += captions->byte_pairs;
        else
            EXPECT_FALSE(captions.error().text().empty());
    });
    EXPECT_GT(words, 0u);
}

} // namespace
} // namespace orv::captions::sidecar
