// The caption input: MCC lines re-timed into one CDP per video frame.
//
// The real 29.97 drop-frame MCC sample is checked against FFmpeg: the CDPs
// produced for a video are written as a new MCC file at the video's rate
// and FFmpeg's MCC reader and 608 decoder read both files; the captions
// must say the same at the same times. Small hand-made files cover the
// timeline rules and the error slot.

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-cli/caption_input.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-platform/file_sink.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using namespace lum;
using namespace lum::cli;
using namespace lum::cli::embed;

constexpr std::string_view kHeader30df = "File Format=MacCaption_MCC V2.0\n\nTime Code Rate=30DF\n\n";

// Dereferences the parse result unchecked, so it is for well-formed literals only. A ';' before
// the frames makes a drop-frame timecode, a ':' one that is not.
Timecode tc(std::string_view text)
{
    return *Timecode::parse(text);
}

/// One MCC data line carrying a CDP with these triplets at `rate`.
std::string cdp_line(std::string_view timecode, std::vector<CcTriplet> triplets,
                     FrameRate rate = FrameRate::Fps29_97)
{
    cdp::Cdp packet;
    packet.frame_rate = rate;
    packet.caption_service_active = true;
    // Fills the list up to the number of triplets the rate carries per frame. A list longer than
    // that would be cut without notice, so callers pass only a few.
    triplets.resize(rate.cc_count(), kPaddingTriplet);
    packet.cc_data = triplets;
    const Bytes bytes = *cdp::write_cdp(packet);
    std::string payload;
    mcc::encode_payload(mcc::cdp_anc_packet(bytes), payload);
    return fmt::format("{}\t{}\n", timecode, payload);
}

/// A data line carrying any other ANC packet.
std::string anc_line(std::string_view timecode, uint8_t did, uint8_t sdid, Bytes data)
{
    // The size goes into a single byte, so the data may be at most 255 bytes long.
    Bytes packet = {did, sdid, uint8_t(data.size())};
    packet.insert(packet.end(), data.begin(), data.end());
    uint8_t sum = 0;
    // The checksum is the sum of header and data modulo 256. For 61 02 with the data 01 02 that is
    // 0x61 + 2 + 2 + 1 + 2 = 0x68.
    for (uint8_t b : packet)
        sum = uint8_t(sum + b);
    packet.push_back(sum);
    std::string payload;
    mcc::encode_payload(packet, payload);
    return fmt::format("{}\t{}\n", timecode, payload);
}

/// A CDP line whose CDP checksum is wrong (its ANC checksum is right).
std::string corrupt_cdp_line(std::string_view timecode)
{
    cdp::Cdp packet;
    packet.cc_data = std::vector<CcTriplet>(20, kPaddingTriplet);
    Bytes bytes = *cdp::write_cdp(packet);
    // The CDP's last byte is its checksum. It is flipped before the ANC packet is built around it,
    // so the outer checksum covers the damaged byte and only the CDP check can fail.
    bytes.back() ^= 0x01;
    std::string payload;
    mcc::encode_payload(mcc::cdp_anc_packet(bytes), payload);
    return fmt::format("{}\t{}\n", timecode, payload);
}

fs::path write_file(const std::string& name, const std::string& text)
{
    const fs::path path = orv::test::temp_dir() / name;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is handed back. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

EmbedArgs args_for(const fs::path& captions)
{
    EmbedArgs args;
    args.captions = captions;
    return args;
}

/// Runs a whole pass and returns its CDPs.
std::vector<Bytes> drain(CaptionInput& input)
{
    std::vector<Bytes> frames;
    // An empty result ends the loop both after the last frame and after a failure. Callers tell
    // the two apart by looking at input.error or at the number of frames.
    while (auto frame = input.frames.next())
        frames.push_back(std::move(*frame));
    return frames;
}

std::vector<CcTriplet> triplets_of(const Bytes& bytes)
{
    auto packet = cdp::parse_cdp(bytes);
    EXPECT_TRUE(packet.has_value());
    // A CDP that does not parse has already failed the expectation above. It then counts as having
    // no triplets, as does one without a cc_data section, so callers can go on.
    return packet && packet->cc_data ? *packet->cc_data : std::vector<CcTriplet>{};
}

/// The valid, non-null 608 pairs of one field in one frame.
std::vector<CcTriplet> pairs(const Bytes& bytes, CcType field)
{
    std::vector<CcTriplet> out;
    // The top bit of each byte is parity and is masked off before the test for null: 80 80 becomes
    // 00 00 and is dropped, while C8 E5 becomes 48 65 and is kept.
    for (const CcTriplet& t : triplets_of(bytes))
        if (cc_valid(t) && cc_type(t) == field && ((t[1] & 0x7F) != 0 || (t[2] & 0x7F) != 0))
            out.push_back(t);
    return out;
}

// Both pairs are non-zero without their parity bits, so pairs() counts them and never takes them
// for padding.
const CcTriplet kHello = make_triplet(CcType::Cea608Field1, 0xC8, 0xE5);
const CcTriplet kField2 = make_triplet(CcType::Cea608Field2, 0x94, 0x2C);

/// Writes the produced CDPs as an MCC file at the video's rate.
fs::path write_output_mcc(const std::vector<Bytes>& frames, FrameRate rate, bool drop, Timecode start,
                          const std::string& name)
{
    const fs::path path = orv::test::temp_dir() / name;
    auto sink = platform::FileSink::create(path);
    EXPECT_TRUE(sink.has_value());
    auto writer = mcc::MccWriter::create(*sink, rate, drop, mcc::header_now("test"));
    EXPECT_TRUE(writer.has_value());
    // Frame n is labelled n frames after the start, counted at the video's rate, so the file read
    // back has the timing of the video and not that of the source.
    for (size_t n = 0; n < frames.size(); ++n)
        EXPECT_TRUE(writer->write_frame(frames[n], n, Timecode::add_frames(start, n, rate)).has_value());
    EXPECT_TRUE(writer->finish().has_value());
    EXPECT_TRUE(sink->close().has_value());
    // FFmpeg's MCC reader takes only ':' before the frames; it counts drop
    // frame from the header's "30DF"/"60DF", as the sample files expect.
    std::string text = platform::read_text_file(path).value();
    // Each newline is followed by HH:MM:SS;FF, which puts the separator nine characters after it.
    // The size check covers the last newline, which has too little behind it, and header lines
    // have no ';' at that place.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
        if (at + 9 < text.size() && text[at + 9] == ';')
            text[at + 9] = ':';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

// One cue of FFmpeg's SRT output, with its start in seconds and its text lines each closed by a
// newline. The end time is not kept.
struct SrtCue {
    double start = 0;
    std::string text;
};

/// FFmpeg's 608 decoding of an MCC file (CC1), up to `limit` seconds.
std::vector<SrtCue> ffmpeg_cues(const fs::path& mcc, double limit)
{
    const auto out = orv::test::run_tool(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", mcc.string(), "-f", "srt", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<SrtCue> cues;
    // Matches up to the arrow, so only the start time is captured: 00:01:02,500 gives 62.5
    // seconds.
    const std::regex timing(R"((\d\d):(\d\d):(\d\d),(\d\d\d) --> )");
    std::istringstream lines(out.out);
    std::string line;
    SrtCue* current = nullptr;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, timing)) {
            const double start = std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stoi(m[3]) +
                                 std::stoi(m[4]) / 1000.0;
            // Stops at the first cue past the limit, which relies on the cues coming in order of
            // their start.
            if (start >= limit)
                break;
            cues.push_back({start, {}});
            // push_back may move the vector's elements, so the pointer is taken afresh after every
            // new cue.
            current = &cues.back();
        } else if (current && !line.empty()) {
            current->text += line + "\n";
        } else {
            // The blank line closes the cue. The counter line ahead of the next timing line then
            // finds no open cue and is not mistaken for caption text.
            current = nullptr;
        }
    }
    return cues;
}

// --- The real sample against FFmpeg ---------------------------------------

struct OracleCase {
    FrameRate video;
    bool drop;
    double tolerance; ///< Seconds a cue may start later than in the source.
};

class SampleAgainstFfmpeg : public ::testing::TestWithParam<OracleCase> {};

TEST_P(SampleAgainstFfmpeg, CaptionsSayTheSameAtTheSameTimes)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_SAMPLE(source, "mcc/v2-30df-608-708.mcc");
    const OracleCase c = GetParam();
    constexpr double kSeconds = 300.0;
    // Rounded down to whole frames: 300 seconds are 7500 frames at 25 fps and 7192 at 23.976.
    const auto frames = uint64_t(kSeconds * c.video.fps());
    const Timecode start{c.drop, 0, 0, 0, 0};

    auto input = open_caption_input(args_for(source), c.video, start, frames);
    ASSERT_TRUE(input.has_value()) << input.error().text();
    EXPECT_EQ(input->mcc_rate, FrameRate::Fps29_97);
    const std::vector<Bytes> out = drain(*input);
    // Checked before the count, because a pass that failed also just ends early and its stored
    // error says why.
    ASSERT_FALSE(input->error->has_value()) << (*input->error)->text();
    ASSERT_EQ(out.size(), frames);
    EXPECT_EQ(input->stats->frames, frames);
    EXPECT_GT(input->stats->first_field_pairs, 100u);
    EXPECT_GT(input->stats->dtvcc_triplets, 100u);
    EXPECT_GT(input->stats->after_end, 0u); // the sample runs 20 minutes
    // Every frame must be filled to the triplet count of the video's rate, whether or not captions
    // fall on it.
    for (const Bytes& cdp : out)
        ASSERT_EQ(triplets_of(cdp).size(), c.video.cc_count());

    // The source is read five seconds short of the output, so a cue near the cut that comes out a
    // little later still has its partner in the other list.
    const auto expected = ffmpeg_cues(source, kSeconds - 5);
    const auto got = ffmpeg_cues(write_output_mcc(out, c.video, c.drop, start, "out.mcc"), kSeconds);
    ASSERT_GE(expected.size(), 20u);
    // The loop below indexes got with the positions of expected, so got must not be the shorter
    // one.
    ASSERT_GE(got.size(), expected.size());
    // MCC has no 23.976 rate: the file says "24" and FFmpeg times it so.
    const double scale = c.video == FrameRate::Fps23_976 ? 1.001 : 1.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i].text) << "cue " << i;
        // At 23.976 the written file is timed as 24 fps, so frame 2400 reads as 100 s. Multiplied
        // by 1.001 that is 100.1 s, its real time in the video.
        EXPECT_GE(got[i].start * scale, expected[i].start - 0.04) << "cue " << i;
        EXPECT_LE(got[i].start * scale, expected[i].start + c.tolerance) << "cue " << i;
    }
}

// Rates with at least as many frames as the 29.97 source may be late by little more than one
// source frame. The two slower rates have fewer frames to carry the same pairs, and are allowed
// half a second.
INSTANTIATE_TEST_SUITE_P(Rates, SampleAgainstFfmpeg,
                         ::testing::Values(OracleCase{FrameRate::Fps29_97, true, 0.04},
                                           OracleCase{FrameRate::Fps25, false, 0.5},
                                           OracleCase{FrameRate::Fps59_94, true, 0.04},
                                           OracleCase{FrameRate::Fps23_976, false, 0.5}));

TEST(CaptionInput, SameRateCarriesEveryPairOnTheFrameOfItsLine)
{
    ORV_REQUIRE_SAMPLE(source, "mcc/v2-30df-608-708.mcc");
    // 36000 frames at 29.97 are about 1201 seconds, enough for the sample's 20 minutes.
    auto input = open_caption_input(args_for(source), FrameRate::Fps29_97, tc("00:00:00;00"), 36000);
    ASSERT_TRUE(input.has_value());
    const std::vector<Bytes> out = drain(*input);
    auto file = mcc::read_mcc(*platform::read_file(source));
    ASSERT_TRUE(file.has_value());
    size_t compared = 0;
    for (const mcc::MccLine& line : file->lines) {
        // The file declares 30DF and counts drop frame, though it writes ':'.
        const int64_t n = label_frame_number(line.timecode, FrameRate::Fps29_97, true);
        // Labels past the last produced frame have nothing to be compared with. Leaving the loop
        // here takes the lines to be in time order.
        if (n >= int64_t(out.size()))
            break;
        const Bytes original = line.data;
        ASSERT_EQ(pairs(out[size_t(n)], CcType::Cea608Field1), pairs(original, CcType::Cea608Field1))
            << "line " << line.line;
        ++compared;
    }
    // Without this the test would also pass if the loop had stopped after a handful of lines.
    EXPECT_GT(compared, 30000u);
    EXPECT_EQ(input->stats->late, 0u);
    EXPECT_EQ(input->stats->before_start, 0u);
}

TEST(CaptionInput, TwoPassesGiveIdenticalCdps)
{
    ORV_REQUIRE_SAMPLE(source, "mcc/v1-30df-708.mcc");
    // 25 fps differs from the file's own rate, so the pairs have to be scheduled anew instead of
    // staying on their lines' frames. Each pass opens the file for itself and shares no state with
    // the other.
    auto first = open_caption_input(args_for(source), FrameRate::Fps25, tc("00:00:00:00"), 2000);
    auto second = open_caption_input(args_for(source), FrameRate::Fps25, tc("00:00:00:00"), 2000);
    ASSERT_TRUE(first && second);
    const auto a = drain(*first);
    EXPECT_EQ(a, drain(*second));
    // Compared only after both passes are drained, since the statistics are filled in with the
    // last frame.
    EXPECT_EQ(*first->stats, *second->stats);
    // Sequence counters run 0, 1, 2, ...
    for (size_t n = 0; n < 3; ++n)
        EXPECT_EQ(cdp::parse_cdp(a[n])->sequence_counter, n);
}

// --- Timelines -------------------------------------------------------------

TEST(CaptionInput, StartOnTheMccTimeline)
{
    struct Case {
        Timecode start;
        FrameRate video;
        FrameRate mcc;
        bool drop;
        Timecode expected;
    };
    // Drop frame has no labels ;00 and ;01 at minute one, or ;00 to ;03 at 59.94, so the start
    // moves to the next one that exists; minute ten skips none. Between rates the frame part is
    // scaled and rounded: 12 × 30/25 = 14.4 gives 14, and 24 × 30/25 = 28.8 gives 29. In the last
    // case 59 × 25/60 = 24.58 stays at 24, because 25 fps has no frame 25.
    const Case cases[] = {
        {tc("01:00:00;00"), FrameRate::Fps29_97, FrameRate::Fps29_97, true, tc("01:00:00;00")},
        {tc("00:01:00:00"), FrameRate::Fps29_97, FrameRate::Fps29_97, true, tc("00:01:00;02")},
        {tc("00:01:00:00"), FrameRate::Fps59_94, FrameRate::Fps59_94, true, tc("00:01:00;04")},
        {tc("00:10:00:00"), FrameRate::Fps29_97, FrameRate::Fps29_97, true, tc("00:10:00;00")},
        {tc("00:00:01:12"), FrameRate::Fps25, FrameRate::Fps29_97, false, tc("00:00:01:14")},
        {tc("00:00:01:24"), FrameRate::Fps25, FrameRate::Fps29_97, false, tc("00:00:01:29")},
        {tc("00:00:01:59"), FrameRate::Fps59_94, FrameRate::Fps25, false, tc("00:00:01:24")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(start_on_timeline(c.start, c.video, c.mcc, c.drop), c.expected) << to_string(c.start);
}

TEST(CaptionInput, DropFrameStartAndFirstLineAgree)
{
    const fs::path path = write_file("df.mcc", std::string(kHeader30df) + cdp_line("01:00:00;00", {kHello}) +
                                                   cdp_line("01:00:01;00", {kHello}));
    auto input = open_caption_input(args_for(path), FrameRate::Fps29_97, tc("01:00:00;00"), 40);
    ASSERT_TRUE(input.has_value()) << input.error().text();
    EXPECT_EQ(input->captions_start, tc("01:00:00;00"));
    const auto out = drain(*input);
    ASSERT_EQ(out.size(), 40u);
    // The first line's label equals the start, so it is frame 0. The second is one second of
    // labels later, with none skipped in between, so it is frame 30.
    EXPECT_EQ(pairs(out[0], CcType::Cea608Field1).size(), 1u);
    EXPECT_EQ(pairs(out[30], CcType::Cea608Field1).size(), 1u);
    EXPECT_EQ(input->stats->first_field_pairs, 2u);
}

TEST(CaptionInput, MediaThatCrossesMidnightKeepsTheCaptionsAfterIt)
{
    // 23:59:59:00 + 60 frames runs to 00:00:01:00 of the next day.
    const fs::path path =
        write_file("midnight.mcc", std::string("File Format=MacCaption_MCC V2.0\nTime Code Rate=30\n") +
                                       cdp_line("23:59:59:10", {kHello}, FrameRate::Fps30) +
                                       cdp_line("00:00:00:05", {kHello}, FrameRate::Fps30) +
                                       cdp_line("12:00:00:00", {kHello}, FrameRate::Fps30));
    auto input = open_caption_input(args_for(path), FrameRate::Fps30, tc("23:59:59:00"), 60);
    ASSERT_TRUE(input.has_value()) << input.error().text();
    const auto out = drain(*input);
    ASSERT_EQ(out.size(), 60u);
    // 23:59:59:10 is ten frames after the start. 00:00:00:05 follows one whole second of 30
    // frames, so it is frame 30 + 5 = 35 and not a label from almost a day earlier.
    EXPECT_EQ(pairs(out[10], CcType::Cea608Field1).size(), 1u);
    EXPECT_EQ(pairs(out[35], CcType::Cea608Field1).size(), 1u); // after midnight
    EXPECT_EQ(input->stats->first_field_pairs, 2u);
    // Noon lies outside the media's span: before the start, as before.
    EXPECT_EQ(input->stats->before_start, 1u);
}

// --- The cadence's edges -----------------------------------------------------

TEST(CaptionInput, FieldTwoAppearsOnlyOnceTheFileCarriesIt)
{
    const fs::path path = write_file("f2.mcc", std::string(kHeader30df) + cdp_line("00:00:00;00", {kHello}) +
                                                   cdp_line("00:00:00;05", {kHello, kField2}));
    auto input = open_caption_input(args_for(path), FrameRate::Fps29_97, tc("00:00:00;00"), 10);
    ASSERT_TRUE(input.has_value());
    const auto out = drain(*input);
    // Looks at the type alone, so idle padding in a field 2 slot counts as well, which pairs()
    // would leave out.
    auto has_field2 = [](const Bytes& cdp) {
        for (const CcTriplet& t : triplets_of(cdp))
            if (cc_type(t) == CcType::Cea608Field2)
                return true;
        return false;
    };
    // The first field 2 pair is on the line for frame 5, so frame 4 must not yet have a slot for
    // it.
    EXPECT_FALSE(has_field2(out[4]));
    EXPECT_EQ(pairs(out[5], CcType::Cea608Field2).size(), 1u);
    // After that every frame has a field-2 slot, padded FD 80 80 when idle.
    const auto idle = triplets_of(out[8]);
    EXPECT_NE(std::find(idle.begin(), idle.end(), CcTriplet{0xFD, 0x80, 0x80}), idle.end());
}

TEST(CaptionInput, CountsLinesBeforeTheStartSkippedPacketsAndWhatComesAfterTheEnd)
{
    std::string text(kHeader30df);
    text += cdp_line("00:00:00;00", {kHello});                 // before the start
    text += anc_line("00:00:00;10", 0x61, 0x02, {0x01, 0x02}); // not a CDP (61 02)
    text += cdp_line("00:00:01;00", {kHello, kHello});         // frame 0
    text += cdp_line("00:00:01;05", {kHello});                 // read ahead, never carried
    text += cdp_line("00:00:02;00", {kHello, kHello, make_triplet(CcType::DtvccStart, 1, 2)}); // never read
    const fs::path path = write_file("counts.mcc", text);
    // The three frames are 00:00:01;00 to 00:00:01;02, so the line at ;05 is never due.
    auto input = open_caption_input(args_for(path), FrameRate::Fps29_97, tc("00:00:01;00"), 3);
    ASSERT_TRUE(input.has_value()) << input.error().text();
    // A writer takes exactly the frames it planned: the statistics are
    // there with the last one, and asking once more changes nothing.
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(input->frames.next().has_value()) << n;
    ASSERT_FALSE(input->error->has_value());
    EXPECT_EQ(input->stats->frames, 3u);
    const CaptionTimingStats at_last_frame = *input->stats;
    EXPECT_FALSE(input->frames.next().has_value());
    EXPECT_EQ(*input->stats, at_last_frame);
    EXPECT_EQ(input->stats->before_start, 1u);
    // Both pairs come from the one line at frame 0. They are out within the three frames, so the
    // queue adds nothing to after_end.
    EXPECT_EQ(input->stats->first_field_pairs, 2u);
    // Pairs still queued at the end, the one read ahead, and the three
    // items of the line never read.
    EXPECT_EQ(input->stats->after_end, 1u + 3u);
    // The 61 02 line also lies ahead of the start, but it is counted here alone, which is why
    // before_start stays at 1.
    EXPECT_EQ(*input->skipped_lines, 1u);
}

// --- Errors ------------------------------------------------------------------

TEST(CaptionInput, ACorruptCdpLaterInTheFileEndsThePassInTheErrorSlot)
{
    const fs::path path =
        write_file("corrupt.mcc", std::string(kHeader30df) + cdp_line("00:00:00;00", {kHello}) +
                                      cdp_line("00:00:00;01", {kHello}) + corrupt_cdp_line("00:00:00;03"));
    auto input = open_caption_input(args_for(path), FrameRate::Fps29_97, tc("00:00:00;00"), 100);
    ASSERT_TRUE(input.has_value());
    const auto out = drain(*input);
    EXPECT_LT(out.size(), 100u);
    ASSERT_TRUE(input->error->has_value());
    // The slot is reached through a handle and holds an optional, hence the two dereferences.
    const cli::Error& error = **input->error;
    EXPECT_EQ(error.code(), ErrorCode::CorruptInput);
    EXPECT_TRUE(error.text().starts_with("invalid CDP on MCC line 7: line 7: ")) << error.text();
    EXPECT_EQ(*input->stats, CaptionTimingStats{}); // not published
}

TEST(CaptionInput, FailuresAtOpening)
{
    struct Case {
        std::string name;
        std::string text;
        std::string message; ///< The full text after the file's path.
        std::optional<ErrorCode> code;
    };
    const Case cases[] = {
        {"empty.mcc", "", "reading {}: not an MCC file: empty file", std::nullopt},
        {"srt.mcc", "1\n00:00:01,000 --> 00:00:02,000\n", "reading {}: not an MCC file: first line is \"1\"",
         std::nullopt},
        {"rate.mcc", "File Format=MacCaption_MCC V2.0\nTime Code Rate=29\n",
         "reading {}: not an MCC file: unknown Time Code Rate \"29\"", std::nullopt},
        {"nocdp.mcc", std::string(kHeader30df) + anc_line("00:00:00;10", 0x61, 0x02, {0x01}),
         "{} has no CDP lines", ErrorCode::NoCaptions},
        {"badline.mcc", std::string(kHeader30df) + "00:00:00;10\n",
         "reading MCC: line 5: no tab between timecode and data", std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path path = write_file(c.name, c.text);
        auto input = open_caption_input(args_for(path), FrameRate::Fps29_97, tc("00:00:00;00"), 10);
        ASSERT_FALSE(input.has_value()) << c.name;
        // The texts are run-time strings, so fmt needs the runtime wrapper. One of them has no {},
        // and the path passed along is then simply not used.
        EXPECT_EQ(input.error().text(), fmt::format(fmt::runtime(c.message), path.string())) << c.name;
        EXPECT_EQ(input.error().code(), c.code) << c.name;
    }
}

TEST(CaptionInput, SourceRateOverridesTheFile)
{
    const fs::path path =
        write_file("rate25.mcc", std::string(kHeader30df) + cdp_line("00:00:01;00", {kHello}));
    EmbedArgs args = args_for(path);
    args.source_rate = FrameRate::Fps25;
    auto input = open_caption_input(args, FrameRate::Fps25, tc("00:00:00:00"), 40);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->mcc_rate, FrameRate::Fps25);
    const auto out = drain(*input);
    // At 25 fps the label 00:00:01;00 is 25 frames in, whatever rate the header declares.
    EXPECT_EQ(pairs(out[25], CcType::Cea608Field1).size(), 1u);
}

TEST(CaptionInput, DamagedFilesEndInAnErrorOrAFullPass)
{
    ORV_REQUIRE_SAMPLE(source, "mcc/v1-30df-708.mcc");
    const std::string original = platform::read_text_file(source).value();
    const fs::path path = orv::test::temp_dir() / "damaged.mcc";
    constexpr uint64_t kFrames = 300;
    // Counts the damaged copies that still ran to the end. If it stayed at zero, the checks for a
    // full pass would never have been reached.
    int passes = 0;
    orv::test::for_each_mutation(original, 0x6d6363, 300, [&](const std::string& damaged) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        auto input = open_caption_input(args_for(path), FrameRate::Fps25, tc("00:00:00:00"), kFrames);
        // Being refused at opening is a fair outcome for a damaged file. This leaves the lambda
        // for one copy only.
        if (!input)
            return;
        const auto out = drain(*input);
        // Either every frame came out, or the pass ended on a stored error.
        if (input->error->has_value()) {
            EXPECT_LE(out.size(), kFrames);
        } else {
            EXPECT_EQ(out.size(), kFrames);
            EXPECT_EQ(input->stats->frames, kFrames);
            ++passes;
        }
        // Also holds for a pass that failed: the frames handed out before the error must be whole
        // CDPs. ASSERT_TRUE returns from this lambda call, not from the test.
        for (const Bytes& cdp : out)
            ASSERT_TRUE(cdp::parse_cdp(cdp).has_value());
    });
    EXPECT_GT(passes, 0);
}

} // namespace
