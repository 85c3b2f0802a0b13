// The cue lists of `orv-probe cues` against independent decoders: ttconv and
// FFmpeg over the sample caption files, and the reference listings of the
// 608 and 708 decode that come with the MCC sample.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::captions {
namespace {

struct TimedCue {
    double start = 0;
    std::optional<double> end;
    std::string text;
};

std::vector<TimedCue> probe_cues(const std::filesystem::path& file, const std::string& channel)
{
    const auto run = test::run_probe({"cues", file.string(), "--channel", channel});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<TimedCue> cues;
    for (std::string_view line : lum::split_lines(run.out)) {
        const auto json = nlohmann::json::parse(line);
        TimedCue cue{json.at("start").get<double>(), std::nullopt, json.at("text").get<std::string>()};
        if (!json.at("end").is_null())
            cue.end = json.at("end").get<double>();
        cues.push_back(std::move(cue));
    }
    return cues;
}

/// "HH:MM:SS,mmm" in seconds.
std::optional<double> srt_time(std::string_view text)
{
    const auto fields = lum::split(text, ':');
    if (fields.size() != 3)
        return std::nullopt;
    const auto seconds = lum::split(fields[2], ',');
    if (seconds.size() != 2)
        return std::nullopt;
    const auto h = lum::parse_u64(fields[0]), m = lum::parse_u64(fields[1]);
    const auto s = lum::parse_u64(seconds[0]), ms = lum::parse_u64(seconds[1]);
    if (!h || !m || !s || !ms)
        return std::nullopt;
    return double(*h * 3600 + *m * 60 + *s) + double(*ms) / 1000.0;
}

/// The start and end of an SRT timing line "start --> end".
std::optional<std::pair<double, double>> srt_times(std::string_view line)
{
    const size_t arrow = line.find(" --> ");
    if (arrow == std::string_view::npos)
        return std::nullopt;
    const auto start = srt_time(lum::trim(line.substr(0, arrow)));
    const auto end = srt_time(lum::trim(line.substr(arrow + 5)));
    if (!start || !end)
        return std::nullopt;
    return std::pair(*start, *end);
}

std::vector<TimedCue> read_srt(const std::filesystem::path& path)
{
    const std::string text = lum::platform::read_text_file(path).value();
    std::vector<TimedCue> cues;
    std::optional<TimedCue> cue;
    for (std::string_view line : lum::split_lines(text)) {
        if (const auto times = srt_times(line)) {
            cue = TimedCue{times->first, times->second, {}};
        } else if (cue && lum::trim(line).empty()) {
            cues.push_back(std::move(*cue));
            cue.reset();
        } else if (cue) {
            cue->text += (cue->text.empty() ? "" : "\n") + std::string(line);
        }
    }
    if (cue)
        cues.push_back(std::move(*cue));
    return cues;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ttconv differs from us in three documented ways, all its own:
// - characters: it writes the 608 quotation mark as ``, the em dash as ━ and
//   the right single quotation mark as ';
// - it takes the second of two identical consecutive character pairs for
//   the repeat of a doubled control code and drops it ("2020" reads "20");
// - times: it does not count the repeated copies of doubled control codes
//   as frames, so its times run up to a few frames early within each caption.
std::string ttconv_normalised(std::string text)
{
    return replace_all(replace_all(replace_all(std::move(text), "``", "\""), "━", "—"), "’", "'");
}

bool same_but_for_a_dropped_repeat(const std::string& ours, const std::string& theirs)
{
    for (size_t i = 0; i + 4 <= ours.size(); ++i) {
        if (ours.compare(i, 2, ours, i + 2, 2) == 0 && ours.substr(0, i + 2) + ours.substr(i + 4) == theirs)
            return true;
    }
    return false;
}

TEST(CuesEndToEnd, SccMatchesTtconv)
{
    ORV_REQUIRE_SAMPLE(scc, "scc/news-hour.scc");
    ORV_REQUIRE_PYTHON_MODULE("ttconv.tt");
    const auto srt = test::temp_dir() / "news-hour.srt";
    const auto run = test::run_tool(test::python(),
                                    {"-m", "ttconv.tt", "convert", "-i", scc.string(), "-o", srt.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto theirs = read_srt(srt);
    const auto ours = probe_cues(scc, "CC1");
    ASSERT_GT(ours.size(), 1000u);
    ASSERT_EQ(ours.size(), theirs.size());
    size_t dropped_repeats = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::string ours_text = ttconv_normalised(ours[i].text);
        const std::string theirs_text = ttconv_normalised(theirs[i].text);
        if (ours_text != theirs_text) {
            EXPECT_TRUE(same_but_for_a_dropped_repeat(ours_text, theirs_text))
                << "cue " << i << ": " << lum::quoted(ours_text) << " vs " << lum::quoted(theirs_text);
            ++dropped_repeats;
        }
        EXPECT_NEAR(ours[i].start, theirs[i].start, 0.5) << "cue " << i;
        ASSERT_TRUE(ours[i].end);
        EXPECT_NEAR(*ours[i].end, *theirs[i].end, 0.5) << "cue " << i;
    }
    EXPECT_LT(dropped_repeats, 10u);
}

/// An FFmpeg SRT cue without the tags that FFmpeg wraps it in: "<font …>",
/// "</font>" and SSA override blocks "{\\…}". Only those: the captions
/// themselves hold "<i>" as text.
std::string without_ffmpeg_wrapping(std::string_view text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        size_t skip = 0;
        if (rest.starts_with("<font"))
            skip = rest.find('>');
        else if (rest.starts_with("</font>"))
            skip = 6;
        else if (rest.starts_with("{\\"))
            skip = rest.find('}');
        if (skip != 0 && skip != std::string_view::npos) {
            pos += skip + 1;
            continue;
        }
        out += text[pos++];
    }
    return out;
}

// FFmpeg decodes the 608 data of MCC files. Its cue times come from packet
// timestamps and land up to a frame either side of ours; it writes the
// apostrophe as ’, keeps leading spaces (as \h, or a no-break space for the
// space of a mid-row code), and wraps each cue in SSA-style tags.
TEST(CuesEndToEnd, MccCc1MatchesFfmpeg)
{
    ORV_REQUIRE_SAMPLE(mcc, "mcc/v2-30df-608-708.mcc");
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto srt = test::temp_dir() / "v2.srt";
    const auto run = test::run_tool("ffmpeg", {"-v", "error", "-y", "-i", mcc.string(), srt.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto normalised = [](std::string text) {
        text = without_ffmpeg_wrapping(text);
        text = replace_all(replace_all(replace_all(std::move(text), "\\h", " "), "\u00A0", " "), "’", "'");
        std::string out;
        for (std::string_view line : lum::split_lines(text))
            out += (out.empty() ? "" : "\n") + std::string(lum::trim(line));
        return out;
    };
    const auto theirs = read_srt(srt);
    const auto ours = probe_cues(mcc, "CC1");
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_GT(ours.size(), 50u);
    const double frame = 1001.0 / 30000.0;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].text, normalised(theirs[i].text)) << "cue " << i;
        EXPECT_NEAR(ours[i].start, theirs[i].start, 1.5 * frame) << "cue " << i;
        ASSERT_TRUE(ours[i].end);
        EXPECT_NEAR(*ours[i].end, *theirs[i].end, 1.5 * frame) << "cue " << i;
    }
}

/// The frame that a 29.97 drop-frame timecode names, from 00:00:00;00.
/// FFmpeg's SRT text as plain rows: no markup, ordinary spaces, and the
/// typewriter apostrophe that CEA-608 code 0x27 is (FFmpeg prints it curly).
std::string ffmpeg_rows(const std::string& srt_text)
{
    std::string text = without_ffmpeg_wrapping(srt_text);
    // Styles come as <i>, <u> and <font> tags; cue texts carry none.
    std::string plain;
    bool in_tag = false;
    for (char ch : text) {
        if (ch == '<')
            in_tag = true;
        else if (ch == '>')
            in_tag = false;
        else if (!in_tag)
            plain.push_back(ch);
    }
    text = replace_all(replace_all(replace_all(std::move(plain), "\\h", " "), "\u00A0", " "), "’", "'");
    std::string out;
    for (std::string_view line : lum::split_lines(text))
        out += (out.empty() ? "" : "\n") + std::string(lum::trim(line));
    return out;
}

/// Characters for which FFmpeg's 608 tables chose other glyphs than ours
/// (ours follow the CEA-608 character tables): ours → FFmpeg's.
std::string in_ffmpeg_glyphs(std::string text)
{
    static const std::pair<const char*, const char*> kGlyphs[] = {
        {"■", "█"}, // 0x7F solid block
        {"‘", "´"}, // 0x12 0x26 opening single quote
        {"’", "‘"}, // 0x12 0x29 closing single quote (after the apostrophe rule)
        {"—", "-"}, // 0x12 0x2A em dash
        {"•", "·"}, // 0x12 0x2D bullet
        {"¦", "\x01"}, {"|", "¦"}, {"\x01", "|"}, // 0x13 0x2E and 0x13 0x37 swapped
    };
    for (const auto& [ours, theirs] : kGlyphs)
        text = replace_all(std::move(text), ours, theirs);
    return text;
}

std::u32string code_points(std::string_view text)
{
    std::u32string out;
    for (size_t pos = 0; pos < text.size();)
        out.push_back(lum::next_code_point(text, pos));
    return out;
}

/// Rows equal up to column 31. Characters sent while the cursor stands in
/// column 32 replace the one there (CEA-608), so our last cell holds the last
/// of them where FFmpeg keeps the first and lets the row run on.
bool same_rows_up_to_the_margin(const std::string& ours, const std::string& theirs)
{
    const auto a = lum::split_lines(ours);
    const auto b = lum::split_lines(theirs);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        std::u32string x = code_points(a[i]), y = code_points(b[i]);
        if (x.size() >= 32 || y.size() >= 32) {
            x.resize(std::min<size_t>(x.size(), 31));
            y.resize(std::min<size_t>(y.size(), 31));
        }
        // A row placed further right reaches column 32 sooner (its leading
        // spaces are trimmed in the cue), so its last cell may differ too,
        // or hold a character where FFmpeg kept the space sent first.
        if (!x.empty() && x.size() == y.size() && x.substr(0, x.size() - 1) == y.substr(0, y.size() - 1))
            continue;
        if (!x.empty() && x.size() == y.size() + 1 && x.substr(0, y.size()) == y)
            continue;
        // FFmpeg takes a repeated transparent space for the redundant copy
        // of one command; CEA-608 repeats only control codes, so two pairs
        // of them are two spaces.
        const auto squeezed = [](std::u32string t) {
            t.erase(std::unique(t.begin(), t.end(),
                                [](char32_t p, char32_t q) { return p == U' ' && q == U' '; }),
                    t.end());
            return t;
        };
        x = squeezed(x);
        y = squeezed(y);
        if (x != y)
            return false;
    }
    return true;
}

/// The last row of a roll-up screen: FFmpeg reports the whole window each
/// time a line comes in, we report each new line once.
std::string last_row(const std::string& text)
{
    const auto rows = lum::split_lines(text);
    return rows.empty() ? std::string() : std::string(rows.back());
}

TEST(CuesEndToEnd, SccMatchesFfmpeg)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        const char* file;
        bool roll_up;
    };
    // paint-on.scc is left out: its bytes carry no parity bits, so a 608
    // decoder drops most of its characters and FFmpeg shows nothing at all.
    const Case cases[] = {{"scc/all-chars.scc", false},     {"scc/pop-on.scc", false},
                          {"scc/mid-row-flash.scc", false}, {"scc/roll-up.scc", true},
                          {"scc/short-film.scc", false},    {"scc/timecodes.scc", false}};
    int compared = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto scc = test::sample(c.file);
        if (!scc)
            continue;
        const auto srt = test::temp_dir() / "ffmpeg.srt";
        const auto run = test::run_tool("ffmpeg", {"-v", "error", "-y", "-i", scc->string(), srt.string()});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto theirs = read_srt(srt);
        const auto ours = probe_cues(*scc, "CC1");
        ASSERT_EQ(ours.size(), theirs.size());
        ASSERT_FALSE(ours.empty());
        for (size_t i = 0; i < ours.size(); ++i) {
            const std::string expected =
                c.roll_up ? last_row(ffmpeg_rows(theirs[i].text)) : ffmpeg_rows(theirs[i].text);
            EXPECT_TRUE(same_rows_up_to_the_margin(in_ffmpeg_glyphs(ours[i].text), expected))
                << "cue " << i << "\nours:   " << lum::quoted(ours[i].text)
                << "\nffmpeg: " << lum::quoted(expected);
        }
        ++compared;
    }
    if (compared == 0)
        GTEST_SKIP() << "no SCC samples";
}

uint64_t drop_frame_index(uint64_t minutes, uint64_t seconds, uint64_t frames)
{
    return (minutes * 60 + seconds) * 30 + frames - 2 * (minutes - minutes / 10);
}

/// One line of a reference listing: "HH:MM:SS:FF - {CMD:ARG} … "text" …".
struct ListingLine {
    uint64_t frame; ///< counted at 29.97 drop frame from 00:00:00;00
    std::vector<std::string> commands;
    std::vector<std::string> strings;
};

/// The commands and texts after the " - " of a listing line. Texts are
/// quoted without escapes ("\"We still remember.\"" reads
/// ""We still remember.""): a text ends at the quote before the next
/// command or the end of the line.
void read_listing_tokens(std::string_view rest, ListingLine& line)
{
    const auto ends_text = [&](size_t quote) {
        const std::string_view after = lum::trim(rest.substr(quote + 1));
        return after.empty() || after.front() == '{';
    };
    size_t pos = 0;
    while (pos < rest.size()) {
        if (rest[pos] == '{') {
            const size_t close = rest.find('}', pos);
            if (close == std::string_view::npos)
                return;
            line.commands.emplace_back(rest.substr(pos + 1, close - pos - 1));
            pos = close + 1;
        } else if (rest[pos] == '"') {
            size_t close = pos + 1;
            while (close < rest.size() && !(rest[close] == '"' && ends_text(close)))
                ++close;
            if (close >= rest.size())
                return;
            line.strings.emplace_back(rest.substr(pos + 1, close - pos - 1));
            pos = close + 1;
        } else {
            ++pos;
        }
    }
}

/// "HH:MM:SS:FF - …" as the frame it names and the rest of the line.
std::optional<std::pair<uint64_t, std::string_view>> listing_line(std::string_view text)
{
    constexpr std::string_view kSeparator = " - ";
    if (text.size() < 11 || text.substr(11, kSeparator.size()) != kSeparator)
        return std::nullopt;
    const auto fields = lum::split(text.substr(0, 11), ':');
    if (fields.size() != 4 || std::any_of(fields.begin(), fields.end(), [](auto f) { return f.size() != 2; }))
        return std::nullopt;
    std::optional<uint64_t> v[4];
    for (size_t i = 0; i < 4; ++i) {
        v[i] = lum::parse_u64(fields[i]);
        if (!v[i])
            return std::nullopt;
    }
    return std::pair(drop_frame_index(*v[0] * 60 + *v[1], *v[2], *v[3]), text.substr(11 + kSeparator.size()));
}

std::vector<ListingLine> read_listing(const std::filesystem::path& path)
{
    std::vector<ListingLine> out;
    const std::string listing = lum::platform::read_text_file(path).value();
    for (std::string_view text : lum::split_lines(listing)) {
        const auto parsed = listing_line(text);
        if (!parsed)
            continue;
        ListingLine line{parsed->first, {}, {}};
        read_listing_tokens(parsed->second, line);
        out.push_back(std::move(line));
    }
    return out;
}

struct FrameCue {
    uint64_t start;
    std::optional<uint64_t> end;
    std::string text;
};

std::vector<FrameCue> probe_frame_cues(const std::filesystem::path& file, const std::string& channel)
{
    std::vector<FrameCue> out;
    for (const TimedCue& cue : probe_cues(file, channel)) {
        const auto frame = [](double seconds) { return uint64_t(std::llround(seconds * 30000.0 / 1001.0)); };
        out.push_back({frame(cue.start), cue.end ? std::optional(frame(*cue.end)) : std::nullopt, cue.text});
    }
    return out;
}

std::string joined(const std::vector<std::string>& strings)
{
    std::string out;
    for (const std::string& s : strings)
        out += (out.empty() ? "" : "\n") + s;
    return out;
}

void expect_same_cues(const std::vector<FrameCue>& ours, const std::vector<FrameCue>& expected)
{
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].text, expected[i].text) << "cue " << i;
        EXPECT_EQ(ours[i].start, expected[i].start) << "cue " << i << " " << expected[i].text;
        EXPECT_EQ(ours[i].end, expected[i].end) << "cue " << i << " " << expected[i].text;
    }
}

/// The frames of an MCC file (29.97 drop frame) that start a DTVCC packet.
std::vector<uint64_t> dtvcc_packet_starts(const std::filesystem::path& mcc)
{
    const auto bytes = lum::platform::read_file(mcc).value();
    const auto file = lum::mcc::read_mcc(lum::ByteView(bytes)).value();
    std::vector<uint64_t> starts;
    for (const lum::mcc::MccLine& line : file.lines) {
        const auto cdp = lum::cdp::parse_cdp(line.data);
        if (!cdp || !cdp->cc_data)
            continue;
        const bool starts_packet = std::any_of(cdp->cc_data->begin(), cdp->cc_data->end(), [](const auto& t) {
            return lum::cc_valid(t) && lum::cc_type(t) == lum::CcType::DtvccStart;
        });
        if (starts_packet)
            starts.push_back(drop_frame_index(line.timecode.hours * 60u + line.timecode.minutes,
                                              line.timecode.seconds, line.timecode.frames));
    }
    return starts;
}

// The listing names each window's text where the window is defined and
// shows it with DSW; HDW or CLW takes it off. It dates each DTVCC packet by
// the frame of the next packet start (it takes a packet as complete only
// then), so a listed frame is mapped back to the last packet start before it.
TEST(CuesEndToEnd, MccServiceOneMatchesTheReferenceListing)
{
    ORV_REQUIRE_SAMPLE(mcc, "mcc/v2-30df-608-708.mcc");
    ORV_REQUIRE_SAMPLE(listing, "mcc/v2-30df-608-708.s1.txt");
    const std::vector<uint64_t> starts = dtvcc_packet_starts(mcc);
    const auto carried_at = [&](uint64_t listed) {
        const auto after = std::lower_bound(starts.begin(), starts.end(), listed);
        EXPECT_NE(after, starts.begin());
        return after == starts.begin() ? listed : *std::prev(after);
    };
    std::vector<FrameCue> expected;
    std::string window_text[8];
    std::optional<size_t> shown[8];
    for (const ListingLine& line : read_listing(listing)) {
        const uint64_t frame = carried_at(line.frame);
        for (const std::string& command : line.commands) {
            const auto bitmap = [&](size_t w) { return command.size() == 12 && command[11 - w] == '1'; };
            if (command.starts_with("DF"))
                window_text[command[2] - '0'] = joined(line.strings);
            for (size_t w = 0; w < 8; ++w) {
                if (command.starts_with("DSW") && bitmap(w) && !shown[w] && !window_text[w].empty()) {
                    shown[w] = expected.size();
                    expected.push_back({frame, std::nullopt, window_text[w]});
                } else if ((command.starts_with("HDW") || command.starts_with("CLW")) && bitmap(w) &&
                           shown[w]) {
                    expected[*shown[w]].end = frame;
                    shown[w].reset();
                }
            }
        }
    }
    ASSERT_GT(expected.size(), 50u);
    // The file's last packet (which hides the last caption) has no packet
    // after it and so is missing from the listing.
    ASSERT_FALSE(expected.back().end);
    expected.back().end = starts.back();
    expect_same_cues(probe_frame_cues(mcc, "S1"), expected);
}

// The 608 listing shows the caption built off screen after RCL and ENM; EOC
// puts it on screen (the listing lists both copies of the doubled code, the
// second of which a decoder drops) and EDM takes it off.
TEST(CuesEndToEnd, MccCc1MatchesTheReferenceListing)
{
    ORV_REQUIRE_SAMPLE(mcc, "mcc/v2-30df-608-708.mcc");
    ORV_REQUIRE_SAMPLE(listing, "mcc/v2-30df-608-708.cc1.txt");
    std::vector<FrameCue> expected;
    std::string pending;
    bool on_screen = false;
    for (const ListingLine& line : read_listing(listing)) {
        if (!line.strings.empty())
            pending = joined(line.strings);
        for (const std::string& command : line.commands) {
            if (command == "EOC" && !pending.empty()) {
                if (on_screen)
                    expected.back().end = line.frame;
                expected.push_back({line.frame, std::nullopt, pending});
                pending.clear();
                on_screen = true;
            } else if (command == "EDM" && on_screen) {
                expected.back().end = line.frame;
                on_screen = false;
            }
        }
    }
    ASSERT_GT(expected.size(), 50u);
    expect_same_cues(probe_frame_cues(mcc, "CC1"), expected);
}

TEST(CuesEndToEnd, Mcc708OnlyFile)
{
    ORV_REQUIRE_SAMPLE(mcc, "mcc/v1-30df-708.mcc");
    const auto cues = probe_cues(mcc, "S1");
    ASSERT_FALSE(cues.empty());
    EXPECT_TRUE(cues.front().text.starts_with("These are 708 captions")) << cues.front().text;
    EXPECT_TRUE(probe_cues(mcc, "CC1").empty());
}

TEST(CuesEndToEnd, ProbeFailuresGoToStandardErrorWithExitCode1)
{
    const auto dir = test::temp_dir();
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / "clip.mp4", std::string_view("not captions")));
    ASSERT_TRUE(lum::platform::write_file_atomic(
        dir / "broken.scc", std::string_view("Scenarist_SCC V1.0\n\n00:00:00:00\t94zz\n")));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"cues", (dir / "clip.mp4").string()}, "not an SCC or MCC caption file"},
        {{"cues", (dir / "missing.scc").string()}, "missing.scc"},
        {{"cues", (dir / "broken.scc").string()}, "line 3"},
        {{"cues", (dir / "broken.scc").string(), "--channel", "CC5"}, "unknown channel"},
        {{"cues"}, "usage"},
        {{"captions", (dir / "broken.scc").string()}, "usage"},
        {{}, "usage"},
    };
    for (const Case& c : cases) {
        const auto run = test::run_probe(c.args);
        EXPECT_EQ(run.exit_code, 1) << c.message;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace orv::captions
