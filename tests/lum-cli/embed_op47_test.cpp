// OP-47 teletext from EBU STL into MXF: FFmpeg's demuxer hands back the ST
// 436 ANC packets, the test takes the teletext packets out of the subtitling
// data packets itself, libzvbi decodes them, and the page on screen during
// each subtitle holds the text that ttconv reads from the STL file.

#include <gtest/gtest.h>
#include <libzvbi.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "embed_mxf_support.h"
#include "lum-base/text.h"
#include "lum-cli/embed_op47.h"
#include "lum-platform/files.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace orv::test;
using namespace orv::test::mxf_embed;
namespace fs = std::filesystem;

// A subtitle as ttconv writes it to SRT. Times are milliseconds from zero, and the lines are
// stripped of tags and squeezed so that they compare directly with what Zvbi::rows returns.
struct Cue {
    int64_t start_ms = 0, end_ms = 0;
    std::vector<std::string> lines;
};

// Drops everything from a '<' to the next '>', so "<i>Hi</i>" gives "Hi". The tag state starts
// afresh on each call, so a tag has to open and close within the one line passed in.
std::string without_tags(std::string_view line)
{
    std::string out;
    bool tag = false;
    for (char c : line) {
        if (c == '<')
            tag = true;
        else if (c == '>')
            tag = false;
        else if (!tag)
            out += c;
    }
    return out;
}

// Puts both sides of a comparison in one form, because teletext pads rows with spaces and SRT does
// not. A space is kept only after a non-space, which also drops leading ones: "  a  b " becomes "a
// b".
std::string squeezed(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' || (!out.empty() && out.back() != ' '))
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Gets the expected text from a separate implementation: ttconv converts the STL to SRT and the
// timing lines are parsed back. A file that cannot be read gives no cues, so callers assert on the
// cues before relying on a loop over them.
std::vector<Cue> ttconv_cues(const fs::path& stl)
{
    const fs::path srt = temp_dir() / "cues.srt";
    const auto r = run_tool(
        python(), {"-m", "ttconv.tt", "convert", "-i", stl.string(), "-o", srt.string(), "--otype", "SRT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto text = lum::platform::read_text_file(srt);
    std::vector<Cue> cues;
    if (!text)
        return cues;
    // Reads "HH:MM:SS,mmm" at fixed offsets: "00:00:01,400" is ((0 * 60 + 0) * 60 + 1) * 1000 +
    // 400 = 1400.
    auto ms = [](std::string_view t) {
        return ((std::stoll(std::string(t.substr(0, 2))) * 60 + std::stoll(std::string(t.substr(3, 2)))) *
                    60 +
                std::stoll(std::string(t.substr(6, 2)))) *
                   1000 +
               std::stoll(std::string(t.substr(9, 3)));
    };
    const auto lines = lum::split_lines(*text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        // A timing line is two 12-character times around " --> ", 29 characters in all, with the
        // arrow at 13 and the end time at 17. Cue numbers and blank lines fail this check and are
        // skipped.
        if (l.size() < 29 || l.substr(13, 3) != "-->")
            continue;
        Cue cue{ms(l.substr(0, 12)), ms(l.substr(17, 12)), {}};
        // Moves the outer index over the cue's text and stops on the blank line that ends it,
        // which the outer loop then steps past.
        for (++i; i < lines.size() && !lum::trim(lines[i]).empty(); ++i)
            cue.lines.push_back(squeezed(without_tags(lines[i])));
        cues.push_back(cue);
    }
    return cues;
}

// Encodes up to three bytes, which covers the 16-bit characters of a libzvbi page. U+00E9 takes
// the middle branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

/// libzvbi's teletext decoder, fed two packets per frame.
struct Zvbi {
    Zvbi() : handle(vbi_decoder_new(), vbi_decoder_delete)
    {
        // The region decides the character set where the stream leaves it open, so the text that
        // rows() returns depends on it.
        vbi_teletext_set_default_region(handle.get(), 0);
        vbi_teletext_set_level(handle.get(), VBI_WST_LEVEL_1p5);
        // The handler does nothing, but registering it is what makes libzvbi decode teletext
        // pages. Without it the pages would not be there for rows() to fetch.
        vbi_event_handler_register(
            handle.get(), VBI_EVENT_TTX_PAGE, [](vbi_event*, void*) {}, nullptr);
    }
    // Call this once per frame, in order, even when nothing is on screen. libzvbi takes a jump in
    // the timestamps for dropped frames and resynchronises, which can lose a page in progress.
    void feed(const std::vector<lum::Bytes>& packets, int64_t frame)
    {
        vbi_sliced sliced[2];
        std::memset(sliced, 0, sizeof sliced);
        const size_t n = std::min<size_t>(2, packets.size());
        // A packet shorter than 42 bytes, including the empty one teletext_packet returns on a
        // mismatch, leaves the rest of its line as the zeros set above.
        for (size_t i = 0; i < n; ++i) {
            sliced[i].id = VBI_SLICED_TELETEXT_B;
            sliced[i].line = unsigned(7 + i);
            std::memcpy(sliced[i].data, packets[i].data(), std::min<size_t>(42, packets[i].size()));
        }
        vbi_decode(handle.get(), sliced, int(n), double(frame) / 25.0);
    }
    /// The non-blank rows of the page, a double-height row's lower half left out.
    std::vector<std::string> rows(int pgno)
    {
        vbi_page pg;
        std::vector<std::string> out;
        // The fetch fails while the page has not been received. The caller then gets an empty
        // list, the same as for a page with nothing on it.
        if (!vbi_fetch_vt_page(handle.get(), &pg, pgno, VBI_ANY_SUBNO, VBI_WST_LEVEL_1p5, 25, false))
            return out;
        // Row 0 is the page header and row 24 lies below the subtitle area, so neither is
        // compared.
        for (int r = 1; r <= 23; ++r) {
            std::string text;
            bool lower_half = false;
            for (int c = 0; c < 40; ++c) {
                // Step by pg.columns and not by 40: libzvbi may store a row wider than the 40
                // columns that teletext shows.
                const vbi_char& ch = pg.text[r * pg.columns + c];
                // libzvbi repeats a double-height character in the row beneath, marked as the
                // lower half. Without this flag each such subtitle line would be listed twice.
                lower_half = lower_half || ch.size == VBI_DOUBLE_HEIGHT2;
                text += utf8(char32_t(ch.unicode));
            }
            text = squeezed(lum::trim(text));
            if (!text.empty() && !lower_half)
                out.push_back(text);
        }
        // Pairs with the successful fetch above; the early return has no page to release.
        vbi_unref_page(&pg);
        return out;
    }
    std::unique_ptr<vbi_decoder, void (*)(vbi_decoder*)> handle;
};

/// The 42-byte teletext packet of a subtitling data packet (SMPTE RDD 8:
/// 9 header bytes, then run-in 55 55 and framing code 27).
lum::Bytes teletext_packet(const lum::Bytes& sdp)
{
    // 45 is the 3 bytes of run-in and framing plus the 42 of the packet, so the size check covers
    // the copy, which ends at 12 + 42 = 54. Anything that does not match gives an empty packet.
    if (sdp.size() < 9 + 45 || sdp[0] != 0x51 || sdp[1] != 0x15 || sdp[9] != 0x55 || sdp[11] != 0x27)
        return {};
    return lum::Bytes(sdp.begin() + 12, sdp.begin() + 12 + 42);
}

TEST(Op47Embed, LibzvbiShowsTheTextThatTtconvReadsOnTheFramesOfEachSubtitle)
{
    REQUIRE_FFMPEG();
    ORV_REQUIRE_PYTHON_MODULE("ttconv.tt");
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, Media::Mpeg2At25);
    const int64_t frames = int64_t(count_video_frames(media));
    for (const char* name : {"stl/colours.stl", "stl/extension-blocks.stl"}) {
        SCOPED_TRACE(name);
        ORV_REQUIRE_SAMPLE(stl, name);
        const fs::path out = dir / "out.mxf";
        auto outcome = embed(media, stl, out, /*verify=*/true);
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(outcome->summary().frames_written, uint64_t(frames));
        EXPECT_TRUE(outcome->summary().verified);
        EXPECT_EQ(framemd5(media, "0:v", ""), framemd5(out, "0:v", ""));
        EXPECT_EQ(framemd5(media, "0:a", "1"), framemd5(out, "0:a", "1"));

        const auto anc = ffprobe_data_packets(out);
        // There has to be one data packet for each video frame, with or without a subtitle,
        // because the decoder is fed a frame at a time and pts is used as the frame number.
        ASSERT_EQ(int64_t(anc.size()), frames);
        const std::vector<Cue> cues = ttconv_cues(stl);
        ASSERT_FALSE(cues.empty());
        // A new decoder for each sample, so that a page cached from the previous file cannot
        // satisfy a check on this one.
        Zvbi zvbi;
        size_t checked = 0;
        for (const auto& [pts, element] : anc) {
            const auto sdps = op47_of_element(element);
            ASSERT_EQ(sdps.size(), 2u) << "frame " << pts;
            EXPECT_EQ(sdps[0].first, 2); // VANC field 1
            EXPECT_EQ(sdps[1].first, 3); // VANC field 2
            zvbi.feed({teletext_packet(sdps[0].second), teletext_packet(sdps[1].second)}, pts);
            // At 25 fps a frame lasts 40 ms, so pts 35 is 1400 ms.
            const int64_t at_ms = pts * 40;
            for (const Cue& cue : cues) {
                // A few frames into the subtitle, once its page has been sent.
                if (at_ms == cue.start_ms + 400 && at_ms < cue.end_ms) {
                    // libzvbi writes page numbers as hexadecimal digits, so 0x801 is page 801.
                    // This frame was fed above, so the page already includes it.
                    EXPECT_EQ(zvbi.rows(0x801), cue.lines) << "frame " << pts;
                    ++checked;
                }
            }
        }
        // The comparison needs a cue that starts on a 40 ms step, lasts more than 400 ms and
        // reaches that point within the video. Without this count the loop could pass with no page
        // compared.
        EXPECT_GT(checked, 0u);
    }
}

TEST(Op47Embed, RefusesOtherRatesAndThirtyFrameStl)
{
    REQUIRE_FFMPEG();
    ORV_REQUIRE_SAMPLE(stl, "stl/colours.stl");
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, Media::Mpeg2LongGop);
    auto refused = embed(media, stl, dir / "out.mxf", false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("OP-47 needs 25 fps video, not 29.97"), std::string::npos)
        << refused.error().text();

    auto bytes = lum::platform::read_file(stl).value();
    // The eight-character format code follows the three-character code page number, so overwriting
    // from offset 3 changes the declared frame rate and leaves the rest of the file as it was.
    std::copy_n("STL30.01", 8, bytes.begin() + 3);
    const fs::path thirty = dir / "thirty.stl";
    ASSERT_TRUE(lum::platform::write_file_atomic(thirty, lum::ByteView(bytes)));
    auto wrong = embed(make_media(dir, Media::Mpeg2At25), thirty, dir / "out.mxf", false);
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().text().find("the STL must be STL25.01, not STL30.01"), std::string::npos);
    // Both refused runs were given this path, so neither may have left an output there.
    EXPECT_FALSE(fs::exists(dir / "out.mxf"));
}

TEST(Op47Schedule, SubtitlesAreCutToTheVideoAndCrossMidnight)
{
    lum::stl::StlFile stl;
    stl.lc = "09";
    auto subtitle = [](lum::stl::StlTime in, lum::stl::StlTime out) {
        lum::stl::StlSubtitle s;
        s.text = {'H', 'i'};
        s.time_in = in;
        s.time_out = out;
        return s;
    };
    // Against a 100-frame video from 10:00:00:00: the first fits as 0 to 50, the second starts a
    // second early and is cut to 0 to 25, the third ends exactly where the video starts and so
    // counts as outside, and the fourth is cut from 75 to the end at 100.
    stl.subtitles = {subtitle({10, 0, 0, 0}, {10, 0, 2, 0}), subtitle({9, 59, 59, 0}, {10, 0, 1, 0}),
                     subtitle({9, 0, 0, 0}, {10, 0, 0, 0}), subtitle({10, 0, 3, 0}, {11, 0, 0, 0})};
    const uint64_t ten = 10 * 3600 * 25;
    const auto schedule = lum::cli::embed::subtitle_schedule(stl, ten, 100);
    // Pages keep the order of the file, and the two that overlap stay separate entries.
    ASSERT_EQ(schedule.pages.size(), 3u);
    EXPECT_EQ(schedule.outside_video, 1u);
    EXPECT_EQ(schedule.pages[0].start, 0u);
    EXPECT_EQ(schedule.pages[0].end, 50u);
    EXPECT_EQ(schedule.pages[1].start, 0u);
    EXPECT_EQ(schedule.pages[1].end, 25u);
    EXPECT_EQ(schedule.pages[2].start, 75u);
    EXPECT_EQ(schedule.pages[2].end, 100u);

    // A video from 23:59:58:00: a subtitle at 00:00:01:00 is 75 frames in.
    lum::stl::StlFile late;
    late.subtitles = {subtitle({0, 0, 1, 0}, {0, 0, 2, 0})};
    // The video starts at frame 2,159,950 of a day of 2,160,000. The subtitle's frame 25 belongs
    // to the next day, so it lies 25 + 2,160,000 - 2,159,950 = 75 frames in, and its end at frame
    // 50 gives 100.
    const auto crossing = lum::cli::embed::subtitle_schedule(late, (24 * 3600 - 2) * 25, 200);
    ASSERT_EQ(crossing.pages.size(), 1u);
    EXPECT_EQ(crossing.pages[0].start, 75u);
    EXPECT_EQ(crossing.pages[0].end, 100u);
}

// The schedule is empty, yet each of the two edit units still yields an element with two packets;
// the third call yields none.
TEST(Op47Plan, CountersRunTwoPerEditUnit)
{
    lum::cli::embed::SubtitleSchedule schedule;
    lum::cli::embed::Op47Plan plan(8, 0x01, schedule, 2);
    const auto first = plan.next_element();
    const auto second = plan.next_element();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(plan.next_element());
    // The counter is the two bytes before the packet's last byte, high byte first.
    auto counter = [](const lum::Bytes& sdp) { return (sdp[sdp.size() - 3] << 8) | sdp[sdp.size() - 2]; };
    // op47_of_element reads an element that opens with a two-byte packet count, which next_element
    // leaves out, so a count of 2 is put in front.
    lum::Bytes with_count = {0, 2};
    with_count.insert(with_count.end(), first->begin(), first->end());
    const auto sdps = op47_of_element(with_count);
    ASSERT_EQ(sdps.size(), 2u);
    EXPECT_EQ(counter(sdps[0].second), 1);
    EXPECT_EQ(counter(sdps[1].second), 2);
    with_count = {0, 2};
    with_count.insert(with_count.end(), second->begin(), second->end());
    // The counter runs on across edit units: 1 and 2 in the first, so the second opens with 3.
    EXPECT_EQ(counter(op47_of_element(with_count)[0].second), 3);
}

} // namespace

namespace overlap {

struct Sub {
    int in_frames, out_frames; ///< At 25 per second.
    uint8_t vp;
    // Bytes already in the file's code table. At most 112 fit, since the text starts at byte 16 of
    // a 128-byte block and the copy in stl_file does not check.
    lum::Bytes text;
};

/// An EBU STL file as a subtitling program writes one: GSI, then one TTI
/// block per subtitle, centred, in code table `cct`.
lum::Bytes stl_file(const std::vector<Sub>& subs, std::string_view cct = "00")
{
    // The header is 1024 bytes of spaces, so fields that are not set below read as blank.
    lum::Bytes file(1024, ' ');
    const auto put = [&](size_t at, std::string_view s) { std::copy(s.begin(), s.end(), file.begin() + at); };
    // These twelve characters fill offsets 0 to 11, right up to the code table number at 12.
    put(0, "850STL25.011");
    put(12, cct);
    put(14, "09");
    put(251, "40232");
    int sn = 0;
    for (const Sub& s : subs) {
        // 0x8F is the STL code for unused text space, so whatever follows the copied text reads as
        // padding.
        lum::Bytes b(128, 0x8F);
        // Fills only the seconds and frames, so a time must stay under 60 s (1500 frames). Frame
        // 35 becomes 0, 0, 1, 10.
        const auto tc = [](int f) { return std::array<uint8_t, 4>{0, 0, uint8_t(f / 25), uint8_t(f % 25)}; };
        // The number takes the low byte alone, which allows 255 subtitles. The 0xFF marks the
        // block as the last of its subtitle, so each subtitle is complete in one block.
        b[0] = 0, b[1] = uint8_t(++sn), b[2] = 0, b[3] = 0xFF, b[4] = 0;
        const auto tin = tc(s.in_frames), tout = tc(s.out_frames);
        std::copy(tin.begin(), tin.end(), b.begin() + 5);
        std::copy(tout.begin(), tout.end(), b.begin() + 9);
        b[13] = s.vp, b[14] = 2, b[15] = 0;
        std::copy(s.text.begin(), s.text.end(), b.begin() + 16);
        file.insert(file.end(), b.begin(), b.end());
    }
    return file;
}

lum::Bytes text(std::string_view s)
{
    return lum::Bytes(s.begin(), s.end());
}

} // namespace overlap

TEST(Op47Embed, OverlappingSubtitlesShowTogetherAsTtconvReadsThem)
{
    REQUIRE_FFMPEG();
    ORV_REQUIRE_PYTHON_MODULE("ttconv.tt");
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, Media::Mpeg2At25);
    using overlap::Sub;
    using overlap::text;
    const std::vector<std::vector<Sub>> files = {
        // 0.4-2.4 s and 1.4-3.4 s: both rows from 1.4 to 2.4 s.
        {{10, 60, 20, text("First")}, {35, 85, 22, text("Second")}},
        // A short subtitle inside a long one: the long one stays to its end.
        {{10, 85, 22, text("Long")}, {30, 55, 20, text("Short")}},
    };
    for (const auto& subs : files) {
        // The length of the first text tells the two files apart in a failure message: 5 for
        // "First", 4 for "Long".
        SCOPED_TRACE(subs.front().text.size());
        const fs::path stl = dir / "overlap.stl";
        ASSERT_TRUE(lum::platform::write_file_atomic(stl, lum::ByteView(overlap::stl_file(subs))));
        const fs::path out = dir / "out.mxf";
        auto outcome = embed(media, stl, out, /*verify=*/true);
        ASSERT_TRUE(outcome) << outcome.error().text();
        const auto& report = std::get<lum::cli::embed::Op47StlReport>(outcome->value);
        // The two subtitles overlap in time but sit on rows 20 and 22, so neither may push the
        // other out.
        EXPECT_EQ(report.rows_overlapped, 0u);

        const std::vector<Cue> cues = ttconv_cues(stl);
        // ttconv starts a new cue wherever the set of visible subtitles changes. The second file
        // gives "Long" from 0.4 s, both from 1.2 s and "Long" again from 2.2 to 3.4 s.
        ASSERT_EQ(cues.size(), 3u);
        Zvbi zvbi;
        size_t checked = 0;
        for (const auto& [pts, element] : ffprobe_data_packets(out)) {
            const auto sdps = op47_of_element(element);
            ASSERT_EQ(sdps.size(), 2u);
            zvbi.feed({teletext_packet(sdps[0].second), teletext_packet(sdps[1].second)}, pts);
            const int64_t at_ms = pts * 40;
            // Each cue is checked on two frames: one from 1400 to 2400 ms at 1520 ms (frame 38)
            // and at 2360 ms (frame 59).
            for (const Cue& cue : cues) {
                // Once the page is sent, and at the cue's last frame.
                if (at_ms == cue.start_ms + 120 || at_ms == cue.end_ms - 40) {
                    // ttconv lists overlapping subtitles in file order, the
                    // page shows them by row.
                    auto shown = zvbi.rows(0x801);
                    auto lines = cue.lines;
                    std::sort(shown.begin(), shown.end());
                    std::sort(lines.begin(), lines.end());
                    EXPECT_EQ(shown, lines) << "frame " << pts;
                    ++checked;
                }
            }
            // Two frames after the last subtitle ends, the page must have been cleared and not
            // left on screen.
            if (at_ms == cues.back().end_ms + 80) {
                EXPECT_TRUE(zvbi.rows(0x801).empty()) << "frame " << pts;
            }
        }
        // Two checks per cue, counted exactly, so a cue whose frames were missed fails the test.
        EXPECT_EQ(checked, 2 * cues.size());
    }
}

TEST(Op47Embed, WhatTheEmbedChangedIsSaidInTheDoneEvent)
{
    REQUIRE_FFMPEG();
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, Media::Mpeg2At25);
    using overlap::Sub;
    using overlap::text;
    // Cyrillic in code table 01, which no Latin subset carries, on a row a
    // later subtitle takes over; a subtitle of spaces only; one past the end
    // of the 4 s video.
    const lum::Bytes cyrillic = {0xBF, 0xE0, 0xD8, 0xD2, 0xD5, 0xE2};
    // Each subtitle triggers one note. The six Cyrillic bytes give six replaced characters, "Over"
    // takes row 22 from frame 20 while the first still runs to 60, and "Late" starts at frame 150
    // of a 100-frame video.
    const fs::path stl = dir / "notes.stl";
    ASSERT_TRUE(
        lum::platform::write_file_atomic(stl, lum::ByteView(overlap::stl_file({{10, 60, 22, cyrillic},
                                                                               {20, 50, 22, text("Over")},
                                                                               {60, 70, 20, text("   ")},
                                                                               {150, 175, 20, text("Late")}},
                                                                              "01"))));
    const fs::path out = dir / "out.mxf";
    const auto r = run_probe({"embed", media.string(), stl.string(), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The command reports on stderr with one JSON object per line, and the done event is the last
    // of them.
    const auto lines = lum::split_lines(r.err);
    ASSERT_FALSE(lines.empty());
    const auto done = nlohmann::json::parse(lines.back());
    ASSERT_EQ(done.value("event", ""), "done") << lines.back();
    // Arrays compare in order, so this fixes the sequence of the notes as well as their wording.
    EXPECT_EQ(done["notes"], nlohmann::json::array({
                                 "6 character(s) that teletext cannot show were written as \"?\".",
                                 "1 subtitle(s) outside the video were left out.",
                                 "1 subtitle(s) had no row to show and were left out.",
                                 "1 row(s) gave way to a later subtitle's row in the same place.",
                             }))
        << lines.back();

    // A file that embeds as written says nothing more.
    ASSERT_TRUE(lum::platform::write_file_atomic(
        stl, lum::ByteView(overlap::stl_file({{10, 60, 22, text("Plain")}}))));
    const auto plain = run_probe({"embed", media.string(), stl.string(), "-o", out.string()});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const auto quiet = nlohmann::json::parse(lum::split_lines(plain.err).back());
    EXPECT_EQ(quiet.value("event", ""), "done");
    // With nothing to report the key is absent, not an empty array.
    EXPECT_FALSE(quiet.contains("notes")) << quiet.dump();

    // A code table the standard does not have is read as Latin, and the
    // embed says so as the cues do.
    ASSERT_TRUE(lum::platform::write_file_atomic(
        stl, lum::ByteView(overlap::stl_file({{10, 60, 22, text("Plain")}}, "07"))));
    // Text, row and times are the same as in the quiet run, so the note can come only from the
    // code table.
    const auto unknown = run_probe({"embed", media.string(), stl.string(), "-o", out.string()});
    ASSERT_EQ(unknown.exit_code, 0) << unknown.err;
    const auto noted = nlohmann::json::parse(lum::split_lines(unknown.err).back());
    EXPECT_EQ(noted["notes"],
              nlohmann::json::array(
                  {"character code table \"07\" is not known: text is read as Latin (ISO/IEC 6937)."}))
        << noted.dump();
}
