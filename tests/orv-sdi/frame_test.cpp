// Per-frame preparation: timecodes, CDPs, the source frame shown for each
// output frame (checked against FFmpeg's own v210), stills, holds,
// continuation and the mailbox.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "frame_fixtures.h"
#include "lum-core/cdp.h"
#include "orv-sdi/frame.h"
#include "support/caption_sequence.h"

namespace {

using namespace orv::sdi;
using lum::FrameRate;
namespace programme = orv::test::captions;

// Hours, minutes, seconds and frames each take two digits. The last separator carries the
// drop-frame flag, so comparing strings checks the flag along with the numbers: 01:00:00;00 and
// 01:00:00:00 differ.
std::string text(const Rp188& tc)
{
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", tc.hours, tc.minutes, tc.seconds,
                       tc.drop_frame ? ';' : ':', tc.frames);
}

TEST(FrameTimecode, CountsDropFrameOnlyWhereTheRateHasIt)
{
    struct Case {
        uint64_t count;
        uint8_t rate;
        bool drop;
        const char* label;
    };
    // Drop frame skips labels, not pictures: at 29.97 every minute but each tenth omits 00 and 01,
    // so count 1800 reads 00:01:00;02 and ten minutes take 18000 - 9 × 2 = 17982 frames. At 59.94
    // four labels go, which gives ;04. Asking for drop frame at 25 has no effect: 1800 / 25 = 72
    // seconds, with a colon. The last two rows pass 24 hours and wrap to zero.
    for (const Case& c : {
             Case{1800, FrameRate::Fps29_97, true, "00:01:00;02"},
             Case{17982, FrameRate::Fps29_97, true, "00:10:00;00"},
             Case{1799, FrameRate::Fps29_97, true, "00:00:59;29"},
             Case{3600, FrameRate::Fps59_94, true, "00:01:00;04"},
             Case{3599, FrameRate::Fps59_94, true, "00:00:59;59"},
             Case{1800, FrameRate::Fps25, true, "00:01:12:00"},
             Case{1800, FrameRate::Fps29_97, false, "00:01:00:00"},
             Case{24 * 3600 * 25 + 3, FrameRate::Fps25, false, "00:00:00:03"},
             Case{24 * 3600 * 50 + 59, FrameRate::Fps50, false, "00:00:01:09"},
         }) {
        EXPECT_EQ(text(engine::timecode_of_count(c.count, c.rate, c.drop)), c.label) << c.count;
    }
}

TEST(FrameTimecode, SegmentStartFromTheMediaTimecode)
{
    // Input is the media's timecode text, its rate code, the output's rate code, the first source
    // frame and the source's frames per second. Expected are the start position counted in output
    // frames and whether it is labelled drop frame.
    struct Case {
        std::optional<std::string_view> text;
        uint8_t source;
        uint8_t output;
        uint64_t frame;
        double rate;
        uint64_t count;
        bool drop;
    };
    // One hour of drop frame at 29.97 is 108000 - 54 × 2 = 107892 frames, and at 59.94 twice that,
    // 215784. Thirty source frames at 29.97 last as long as 60 output frames at 59.94. Without a
    // text, 25 source frames at 25 are one second, which rounds to 30 frames at 29.97. The first
    // row also shows that white space around the text is accepted.
    for (const Case& c : {
             // 01:00:00;00 drop frame is 107892 frames at 29.97.
             Case{" 01:00:00;00\n", FrameRate::Fps29_97, FrameRate::Fps29_97, 0, 29.97, 107892, true},
             // The first source frame adds itself in output frames.
             Case{"01:00:00;00", FrameRate::Fps29_97, FrameRate::Fps29_97, 30, 30000.0 / 1001, 107922, true},
             Case{"01:00:00;00", FrameRate::Fps29_97, FrameRate::Fps59_94, 30, 30000.0 / 1001, 215784 + 60,
                  true},
             // 25 → 50: frames scale with rounding; 12 becomes 24.
             Case{"10:00:00:12", FrameRate::Fps25, FrameRate::Fps50, 0, 25, 36000 * 50 + 24, false},
             // A non-drop label at 29.97 keeps counting non-drop.
             Case{"00:01:00:00", FrameRate::Fps29_97, FrameRate::Fps29_97, 0, 29.97, 1800, false},
             // 00:01:00:00 at 25 → 59.94 drop frame: frame 0 of minute 1 is no label; it becomes 04.
             Case{"00:01:00;00", FrameRate::Fps25, FrameRate::Fps59_94, 0, 25, 3600, true},
             // No or an unreadable text counts from zero, drop frame where the output has it.
             Case{std::nullopt, FrameRate::Fps25, FrameRate::Fps29_97, 25, 25, 30, true},
             Case{"garbage", 255, FrameRate::Fps25, 0, 25, 0, false},
         }) {
        SCOPED_TRACE(c.text.value_or("none"));
        const auto start = engine::segment_start_timecode(c.text, c.source, c.output, c.frame, c.rate);
        EXPECT_EQ(start.count, c.count);
        EXPECT_EQ(start.drop_frame, c.drop);
        // The start is expressed in the output's rate even when the text was read at another one,
        // so its count must be turned into a label with the output's code.
        EXPECT_EQ(start.rate_code, c.output);
    }
}

TEST(FrameCdp, EmptyCdpMatchesAByteByByteWriter)
{
    // The low two bits of the first byte are the caption type, here 1 for 608 field 2, and both
    // data bytes are nulls with their parity bit set. An empty CDP is thus compared with one whose
    // only given triplet is this one.
    const lum::CcTriplet field2_null = {0xFD, 0x80, 0x80};
    // The drop-frame flag comes first in this type but after the frames in Rp188, so the two
    // initialisers for 01:02:03;04 below list the same values in a different order.
    const lum::Timecode tc{true, 1, 2, 3, 4};
    for (FrameRate rate : {FrameRate::Fps23_976, FrameRate::Fps25, FrameRate::Fps29_97, FrameRate::Fps30}) {
        SCOPED_TRACE(rate.label());
        EXPECT_EQ(engine::empty_cdp(rate.code(), 7, std::nullopt),
                  programme::frame_cdp(std::span(&field2_null, 1), rate, 7));
        // 65535 is the largest value the two-byte sequence counter can hold, so both of its bytes
        // are checked at their limit, together with the optional time code.
        EXPECT_EQ(engine::empty_cdp(rate.code(), 65535, Rp188{1, 2, 3, 4, true, false}),
                  programme::frame_cdp(std::span(&field2_null, 1), rate, 65535, &tc));
    }
    // Above 30 frames per second the time code counts frame pairs and the
    // field flag (top bit of the seconds byte) carries the odd frame.
    const lum::Bytes high = engine::empty_cdp(FrameRate::Fps59_94, 0, Rp188{1, 2, 3, 59, true, false});
    // Frame 59 is the second of pair 29, so the frames byte holds 29 as decimal digits (0x29) and
    // the seconds byte gets the field flag on top of 3. The top bit of the frames byte is the
    // drop-frame flag. Byte 11 is the last one read, hence the minimum size of 12.
    ASSERT_GE(high.size(), 12u);
    EXPECT_EQ(high[7], 0x71);
    EXPECT_EQ(high[10], 0x80 | 0x03);
    EXPECT_EQ(high[11], 0x80 | 0x29);
    // A rate code that names no frame rate gives no bytes at all instead of a CDP with a wrong
    // rate.
    EXPECT_TRUE(engine::empty_cdp(255, 0, std::nullopt).empty());
}

/// The programme as the opened file's caption track.
std::shared_ptr<orv::captions::timeline::SharedTrack> programme_track(size_t frames)
{
    auto track = std::make_shared<orv::captions::timeline::SharedTrack>();
    // Frame k of the programme is pushed under index k, in rising order, so the track can later be
    // compared with the same programme made again from the same length.
    const auto frames_data = programme::caption_programme(frames);
    for (size_t k = 0; k < frames_data.size(); ++k)
        track->write()->push_cc_data(k, {}, frames_data[k]);
    return track;
}

/// The significant triplets of a stream of frames, by kind (608 field 1,
/// 608 field 2, DTVCC): equal streams decode to the same captions.
std::array<programme::Triplets, 3> streams(const std::vector<programme::Triplets>& frames)
{
    // Types 2 and 3 both land in the last stream, because DTVCC packet starts and their
    // continuation only make sense in their common order. Frame boundaries are dropped, so a track
    // spread over twice as many output frames still compares equal as long as the order within
    // each kind holds.
    std::array<programme::Triplets, 3> out;
    for (const auto& f : frames)
        for (const auto& t : programme::significant(f))
            out[std::min<size_t>(t[0] & 3, 2)].push_back(t);
    return out;
}

TEST(FrameCdp, CadenceCarriesTheTrackInGoodCdps)
{
    const auto track = programme_track(300);
    for (FrameRate out_rate : {FrameRate::Fps29_97, FrameRate::Fps59_94}) {
        SCOPED_TRACE(out_rate.label());
        FrameCaptionConfig config;
        config.cadence.emplace(track, FrameRate::Fps29_97, out_rate, 0);
        config.rate_code = out_rate.code();
        config.drop_mode = DropMode::DropFrame;
        // Both counts are the same label, one hour in drop frame: 107892 frames at 29.97 and
        // double that at 59.94. The label is checked on the first CDP below.
        config.start_count = out_rate == FrameRate::Fps29_97 ? 107892 : 215784; // 01:00:00;00
        config.anc_line = 9;
        // The 300 track frames fill 300 output frames at 29.97 and 600 at 59.94. The 40 or 80
        // frames beyond that leave room for triplets that come out later than their own frame,
        // which the final comparison would otherwise miss.
        const uint64_t frames = out_rate == FrameRate::Fps29_97 ? 340 : 680;
        std::vector<programme::Triplets> carried;
        for (uint64_t r = 0; r < frames; ++r) {
            // Frames are asked for in rising order without gaps, since the cadence inside the
            // config moves on with each call. That is also why the config is not const.
            const auto packets = engine::caption_packets(config, r);
            ASSERT_EQ(packets.size(), 1u);
            const VancPacket& p = packets[0];
            // DID 0x61 with SDID 0x01 is the identifier pair that marks an ancillary packet as a
            // caption distribution packet.
            EXPECT_EQ(p.did, 0x61);
            EXPECT_EQ(p.sdid, 0x01);
            EXPECT_EQ(p.line, 9u);
            // Checksum: the packet's bytes add up to 0; counters run on.
            uint8_t sum = 0;
            // The sum is cut to eight bits at each step, so it is the total modulo 256, checksum
            // byte included.
            for (uint8_t b : p.payload)
                sum = uint8_t(sum + b);
            ASSERT_EQ(sum, 0) << "frame " << r;
            // Byte 2 holds the length of the whole CDP, and bytes 5 and 6 the sequence counter
            // with the high byte first. The counter starts at 0 and rises by one per frame, so it
            // equals r here.
            ASSERT_EQ(p.payload[2], p.payload.size());
            ASSERT_EQ(uint16_t(p.payload[5] << 8 | p.payload[6]), uint16_t(r));
            auto cdp = lum::cdp::parse_cdp(p.payload);
            ASSERT_TRUE(cdp) << "frame " << r;
            ASSERT_TRUE(cdp->time_code);
            if (r == 0) {
                EXPECT_EQ(lum::to_string(cdp->time_code->timecode), "01:00:00;00");
            }
            // The number of triplets per CDP is fixed by the output rate, 20 at 29.97 and 10 at
            // 59.94, whatever the track has for that frame. Padding makes up the rest, and is left
            // out of the comparison of the streams.
            EXPECT_EQ(cdp->cc_data->size(), out_rate.cc_count());
            carried.push_back(*cdp->cc_data);
        }
        // Taken together, the CDPs must hold each significant triplet of the programme once and in
        // order: a lost, repeated or swapped one makes a stream differ.
        EXPECT_EQ(streams(carried), streams(programme::caption_programme(300)));
    }
}

TEST(FrameCdp, CadenceSkipsForwardAndAnswersThePastWithEmptyCdps)
{
    const auto track = programme_track(300);
    FrameCaptionConfig config;
    config.cadence.emplace(track, FrameRate::Fps29_97, FrameRate::Fps29_97, 0);
    // Without a time code the expected packet for the past frame can be built from rate and
    // counter alone.
    config.drop_mode = DropMode::NoTimecode;
    ASSERT_EQ(engine::caption_packets(config, 0).size(), 1u);
    // Frame 10 after frame 0: frames 1–9 are made and dropped, counters too.
    const auto ahead = engine::caption_packets(config, 10);
    ASSERT_EQ(ahead.size(), 1u);
    // Byte 6 is the low byte of the counter. Frames 0 to 10 used up the values 0 to 10, so the
    // packet for the repeated frame 5 below takes 11, not 5: the counter follows the packets made,
    // not the frame number asked for.
    EXPECT_EQ(ahead[0].payload[6], 10);
    // Frame 5 again: an empty CDP with the running counter.
    const auto past = engine::caption_packets(config, 5);
    ASSERT_EQ(past.size(), 1u);
    EXPECT_EQ(past[0].payload, engine::empty_cdp(FrameRate::Fps29_97, 11, std::nullopt));
    // With no cadence there is no caption source, and the result is no packet instead of an empty
    // CDP.
    FrameCaptionConfig none;
    EXPECT_TRUE(engine::caption_packets(none, 0).empty());
}

/// FFmpeg's own v210 of every picture of `path`.
std::vector<lum::Bytes> ffmpeg_v210(const std::filesystem::path& path, size_t frame_bytes)
{
    const auto raw = orv::test::temp_dir() / "ffmpeg.v210";
    const auto run = orv::test::run_tool("ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", path.string(),
                                                    "-c:v", "v210", "-f", "rawvideo", raw.string()});
    // This does not stop the caller when ffmpeg fails. The list then comes back short or empty, so
    // callers check its size or index it with at().
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::ifstream in(raw, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const lum::Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<lum::Bytes> frames;
    // Cuts the raw stream into frames of equal size; a remainder shorter than one frame is
    // ignored.
    for (size_t at = 0; at + frame_bytes <= all.size(); at += frame_bytes)
        frames.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + frame_bytes));
    return frames;
}

/// Whether our v210 is FFmpeg's, whose encoder holds every component to
/// 4 … 1019 (8-bit samples to 1 … 254 before they become 10-bit, so 4 …
/// 1016); the converter packs the decoded codes as they are.
bool same_as_ffmpeg(const lum::Bytes& ours, const lum::Bytes& theirs, uint32_t highest = 1019)
{
    if (ours.size() != theirs.size())
        return false;
    for (size_t i = 0; i + 4 <= ours.size(); i += 4) {
        // A v210 word is 32 bits, low byte first, with three 10-bit components at bits 0, 10 and
        // 20. Building it from bytes makes the result independent of the host's byte order.
        const uint32_t a = uint32_t(ours[i]) | uint32_t(ours[i + 1]) << 8 | uint32_t(ours[i + 2]) << 16 |
                           uint32_t(ours[i + 3]) << 24;
        const uint32_t b = uint32_t(theirs[i]) | uint32_t(theirs[i + 1]) << 8 |
                           uint32_t(theirs[i + 2]) << 16 | uint32_t(theirs[i + 3]) << 24;
        // Only our side is clamped, so the arguments cannot be swapped: our 1023 matches their
        // 1019, but their 1023 would match nothing. The two unused top bits of each word are not
        // compared.
        for (unsigned slot = 0; slot < 3; ++slot)
            if (std::clamp<uint32_t>(a >> (10 * slot) & 0x3FF, 4, highest) != (b >> (10 * slot) & 0x3FF))
                return false;
    }
    return true;
}

// The source numbers repeat what the frames hold, so that a whole run can be compared with one
// list.
struct Played {
    std::vector<uint64_t> sources;
    std::vector<PreparedFrame> frames;
};

// Prepares output frames `from` to `from + count - 1`, one call each. State and control keep what
// happened, so a later call has to go on with the next output frame to continue the same playout.
Played play(FrameState& state, PlayoutControl& control, uint64_t from, uint64_t count)
{
    Played out;
    for (uint64_t b = from; b < from + count; ++b) {
        out.frames.push_back(engine::prepare_frame(state, control, b));
        out.sources.push_back(out.frames.back().source_frame);
    }
    return out;
}

TEST(PlayingSegment, MapsSourcePicturesOntoTheOutputRate)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // A v210 row is made of 128-byte groups of 48 pixels. 768 pixels are exactly 16 groups, or
    // 2048 bytes, so no row ends in a partly filled group whose padding could differ from
    // FFmpeg's.
    const size_t frame_bytes = orv::media::v210::row_bytes(768) * 432;
    // 8-bit pictures are checked once, with the output rate equal to the source's.
    const auto clip8 = orv::test::sdi::make_clip(768, 432, "25", 4, "yuv422p");
    ASSERT_FALSE(clip8.empty());
    {
        const auto reference = ffmpeg_v210(clip8, frame_bytes);
        FrameState state(768, 432);
        PlayoutControl control;
        control.post_command(PlayCommand{1, orv::test::sdi::open_segment(clip8, 1, 25), 255, false});
        // Binding the loop to the member of the returned object keeps that whole object alive
        // until the loop ends. The limit 1016 is 254 × 4, the highest code FFmpeg writes for 8-bit
        // samples.
        for (const PreparedFrame& f : play(state, control, 0, 4).frames)
            EXPECT_TRUE(same_as_ffmpeg(f.picture->bytes, reference.at(f.source_frame), 1016))
                << "8-bit " << f.source_frame;
    }
    const auto clip = orv::test::sdi::make_clip(768, 432, "25", 12);
    ASSERT_FALSE(clip.empty());
    const auto reference = ffmpeg_v210(clip, frame_bytes);
    // Must hold before the cases run, as they index the reference directly by source frame, up to
    // 11.
    ASSERT_EQ(reference.size(), 12u);

    // Output frame n shows source picture n × 25 × duration / scale, rounded down, counted from
    // `first`. At 50 frames per second that gives 0, 0, 1, 1; at 12.5 it gives 0, 2, 4 up to 10,
    // and the next, 12, is past the end of the 12 pictures, so 10 stays.
    struct Case {
        int64_t duration;
        int64_t scale;
        uint64_t first;
        std::vector<uint64_t> sources;
        bool ends;
    };
    // A segment that runs out stays on the last picture it showed.
    for (const Case& c :
         {Case{1, 25, 0, {0, 1, 2, 3, 4, 5}, false}, Case{1, 50, 0, {0, 0, 1, 1, 2, 2, 3}, false},
          Case{2, 25, 0, {0, 2, 4, 6, 8, 10, 10, 10}, true},
          Case{1, 25, 7, {7, 8, 9, 10, 11, 11, 11}, true}}) {
        SCOPED_TRACE(fmt::format("{}/{} from {}", c.scale, c.duration, c.first));
        FrameState state(768, 432);
        PlayoutControl control;
        control.post_command(
            PlayCommand{3, orv::test::sdi::open_segment(clip, c.duration, c.scale, c.first), 255, false});
        // Starting at output frame 100 shows that a segment counts from the frame at which it
        // begins to play and not from output frame 0.
        const Played p = play(state, control, 100, c.sources.size());
        EXPECT_EQ(p.sources, c.sources);
        for (const PreparedFrame& f : p.frames) {
            ASSERT_TRUE(f.picture);
            ASSERT_EQ(f.picture->bytes.size(), frame_bytes);
            EXPECT_TRUE(same_as_ffmpeg(f.picture->bytes, reference[f.source_frame]))
                << "source " << f.source_frame;
        }
        // The same picture object serves every output frame that repeats it.
        if (c.sources[0] == c.sources[1]) {
            EXPECT_EQ(p.frames[0].picture, p.frames[1].picture);
        }
        // The id from the play command is reported once the segment has run out. The first two
        // cases stop while pictures are left and must report nothing.
        EXPECT_EQ(control.take_ended(), c.ends ? std::optional<uint64_t>(3) : std::nullopt);
    }
}

TEST(PlayingSegment, StillsHoldsAndContinuation)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto clip = orv::test::sdi::make_clip(64, 48, "25", 40);
    ASSERT_FALSE(clip.empty());
    FrameState state(64, 48);
    PlayoutControl control;

    // Playout starts on black with no CDP, no timecode.
    PreparedFrame black = engine::prepare_frame(state, control, 0);
    // Nothing has been posted yet, so this frame comes from the state's initial still.
    EXPECT_TRUE(black.anc.empty());
    EXPECT_EQ(black.source_frame, 0u);
    EXPECT_FALSE(black.timecode);

    auto segment = orv::test::sdi::open_segment(clip, 1, 25);
    segment->captions.drop_mode = DropMode::NonDrop;
    segment->captions.rate_code = FrameRate::Fps25;
    segment->captions.rp188 = true;
    segment->captions.start_count = 90000; // 01:00:00:00
    control.post_command(PlayCommand{9, std::move(segment), FrameRate::Fps25, false});
    // The command posted before this call takes effect on the very next frame, so output frame 1
    // shows source 0. The sixth frame has count 90000 + 5, hence 01:00:00:05.
    const Played first = play(state, control, 1, 6);
    EXPECT_EQ(first.sources, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(first.frames[5].timecode);
    EXPECT_EQ(text(*first.frames[5].timecode), "01:00:00:05");

    // Hold: the last picture and its timecode stay, with an empty CDP on line 0.
    control.post_command(HoldCommand{});
    // Set by hand so that the wrap falls between the first and the second held frame.
    state.still_counter = 65535;
    const Played held = play(state, control, 7, 3);
    for (const PreparedFrame& f : held.frames) {
        // Compares pointers: holding keeps the same picture object and does not copy or convert it
        // again.
        EXPECT_EQ(f.picture, first.frames[5].picture);
        EXPECT_EQ(f.source_frame, 5u);
        ASSERT_TRUE(f.timecode);
        EXPECT_EQ(text(*f.timecode), "01:00:00:05");
        // The still CDP exists because the play command for this segment gave a rate code for it,
        // Fps25.
        ASSERT_EQ(f.anc.size(), 1u);
        EXPECT_EQ(f.anc[0].line, 0u);
    }
    // The still counter wraps from 65535 to 0.
    EXPECT_EQ(held.frames[0].anc[0].payload,
              engine::empty_cdp(FrameRate::Fps25, 65535, held.frames[0].timecode));
    EXPECT_EQ(held.frames[1].anc[0].payload, engine::empty_cdp(FrameRate::Fps25, 0, held.frames[0].timecode));
    // A hold while already still changes nothing.
    control.post_command(HoldCommand{});
    EXPECT_EQ(engine::prepare_frame(state, control, 10).source_frame, 5u);

    // Continuing segment 9 from source frame 3 after pictures up to 5 were
    // shown would repeat 3–5: those are skipped and the start moves back.
    // (Stills do not continue: play 9 again first.)
    control.post_command(PlayCommand{9, orv::test::sdi::open_segment(clip, 1, 25), kNoStillCdp, false});
    EXPECT_EQ(play(state, control, 11, 6).sources, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    control.post_command(PlayCommand{9, orv::test::sdi::open_segment(clip, 1, 25, 3), kNoStillCdp, true});
    // The segment was opened at 3, but 5 is the last picture shown, so playing goes on at 6
    // without a repeat or a gap.
    EXPECT_EQ(play(state, control, 17, 3).sources, (std::vector<uint64_t>{6, 7, 8}));
    // Another id does not continue.
    control.post_command(PlayCommand{10, orv::test::sdi::open_segment(clip, 1, 25, 3), kNoStillCdp, true});
    // The continue flag is set here too, but segment 9 is the one playing, so the start at 3 is
    // kept as given.
    EXPECT_EQ(play(state, control, 20, 2).sources, (std::vector<uint64_t>{3, 4}));

    // A still command shows its picture.
    const Picture red =
        std::make_shared<const orv::media::v210::V210Frame>(orv::media::v210::black_frame(64, 48));
    // The picture named red is a black frame. The check below compares pointers, so the initial
    // black still could not pass for it even with equal bytes.
    control.post_command(StillCommand{{red, 17, Rp188{1, 0, 0, 0, false, false}, std::nullopt}, kNoStillCdp});
    const PreparedFrame still = engine::prepare_frame(state, control, 22);
    EXPECT_EQ(still.picture, red);
    EXPECT_EQ(still.source_frame, 17u);
    EXPECT_TRUE(still.anc.empty());

    // The log holds the last 64 frames, newest last.
    const auto log = control.prepare_log();
    // Output frames 0 to 22 were each prepared once, so entry n belongs to output frame n. An
    // entry gives whether a segment was playing, its id, the output frame and the source frame; a
    // still has id 0.
    ASSERT_EQ(log.size(), 23u);
    EXPECT_EQ(log.back(), (PrepareLogEntry{false, 0, 22, 17}));
    EXPECT_EQ(log[20], (PrepareLogEntry{true, 10, 20, 3}));
    // Adds output frames 23 to 82, 83 in all. The oldest 19 drop out, which leaves frame 19 at the
    // front.
    play(state, control, 23, 60);
    EXPECT_EQ(control.prepare_log().size(), kPrepareLogSize);
    EXPECT_EQ(control.prepare_log().front().output_frame, 83u - 64u);
}

TEST(PlayingSegment, VideoWithoutPicturesEndsOnBlack)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto clip = orv::test::sdi::make_clip(64, 48, "25", 4);
    ASSERT_FALSE(clip.empty());
    FrameState state(64, 48);
    PlayoutControl control;
    auto video = orv::test::sdi::open_segment(clip, 1, 25);
    video->end_of_stream = true; // nothing was ever decoded
    video->captions.drop_mode = DropMode::NonDrop;
    video->captions.rp188 = true;
    control.post_command(PlayCommand{4, std::move(video), kNoStillCdp, false});
    const PreparedFrame f = engine::prepare_frame(state, control, 5);
    EXPECT_EQ(f.source_frame, 0u);
    EXPECT_FALSE(f.timecode);
    ASSERT_TRUE(f.picture);
    EXPECT_EQ(f.picture->bytes, orv::media::v210::black_frame(64, 48).bytes);
    // Taking the ended id also clears it, so the second call has nothing to return.
    EXPECT_EQ(control.take_ended(), std::optional<uint64_t>(4));
    EXPECT_FALSE(control.take_ended());
}

TEST(PlayingSegment, AfdPacketLineAndOption)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto clip = orv::test::sdi::make_clip(64, 48, "25", 2);
    ASSERT_FALSE(clip.empty());
    // In 0x4C, binary 0100 1100, bits 6 to 3 are 1001, the code 9, and bit 2 is the aspect flag.
    const orv::media::AfdPayload afd = {0x4C, 0, 0, 0, 0, 0, 0, 0}; // AFD 9, 16:9
    struct Case {
        uint32_t height;
        bool send;
        std::optional<uint32_t> line;
    };
    for (const Case c :
         {Case{486, true, 12}, Case{1080, true, 11}, Case{576, true, 11}, Case{1080, false, {}}}) {
        SCOPED_TRACE(c.height);
        auto video = orv::test::sdi::open_segment(clip, 1, 25);
        // This first call decodes a picture, so that `current` exists and can be given an AFD.
        // Asking for frame 0 again below stays on that picture, and the value set by hand
        // survives.
        ASSERT_TRUE(engine::next_playing_frame(*video, 0));
        video->current->afd = afd;
        // Only the height is changed, as the packet's line follows from it: 12 for 486 lines and
        // 11 for the other two heights. The picture itself stays at 64 × 48.
        video->output_height = c.height;
        video->send_afd = c.send;
        const auto f = engine::next_playing_frame(*video, 0);
        ASSERT_TRUE(f);
        if (!c.line) {
            EXPECT_TRUE(f->anc.empty());
            continue;
        }
        ASSERT_EQ(f->anc.size(), 1u);
        // DID 0x41 with SDID 0x05 identifies an AFD packet. The eight payload bytes go out
        // unchanged.
        EXPECT_EQ(f->anc[0], (VancPacket{lum::Bytes(afd.begin(), afd.end()), *c.line, 0x41, 0x05}));
    }
}

TEST(PlayingSegment, FrameLimitEndsTheSegment)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto clip = orv::test::sdi::make_clip(64, 48, "25", 10);
    ASSERT_FALSE(clip.empty());
    auto video = orv::test::sdi::open_segment(clip, 1, 25);
    video->frame_limit = 3;
    // The limit is a count, so frames 0 to 2 are allowed and 3 is the first refused. The refused
    // request leaves the last delivered frame at 2.
    EXPECT_TRUE(engine::next_playing_frame(*video, 2));
    EXPECT_FALSE(engine::next_playing_frame(*video, 3));
    EXPECT_EQ(video->last_delivered, std::optional<uint64_t>(2));
}

} // namespace
