/*
 * Checks caption extraction from opening a container to the frame number of each caption item.
 * Small transport and program streams are built in memory, and open_bytes() hands them to the
 * driver through a memory reader. Opening already yields the report or the refusal, while
 * frame_indexes() then drains the source to show where the pictures were placed. The timing tests
 * at the end call the conversions between time, frame count and timecode label directly.
 */
#include <gtest/gtest.h>

#include <memory>

#include "lum-containers/extract/driver.h"
#include "lum-containers/extract/timing.h"
#include "lum-containers/io.h"
#include "support/es_builder.h"
#include "support/samples.h"
#include "support/ts_builder.h"

namespace {

using namespace lum;
using namespace lum::extract;
namespace tsb = orv::test::ts;
namespace es = orv::test::es;

// The program table and the PES packets must use the same PID, or the video would not be found
// under the stream the table announces.
constexpr uint16_t kVideoPid = 0x101;

ContainerResult<CaptionExtraction> open_bytes(Bytes bytes, ExtractOptions options = {})
{
    // The length is taken before the move, since the buffer belongs to the reader afterwards.
    const uint64_t len = bytes.size();
    return open_captions(std::make_unique<io::MemoryReader>(std::move(bytes)), len, options);
}

// Builds one access unit. The parameter sets go into the first picture alone, and the SEI stands
// before the slice it belongs to. The byte given to the triplets runs from 0x41 to 0x54 and then
// repeats.
Bytes h264_picture(size_t index, bool first)
{
    Bytes au;
    es::append(au, es::h264_aud());
    if (first) {
        es::append(au, es::h264_sps(1001, 60000));
        es::append(au, es::h264_pps());
    }
    es::append(au, es::h264_sei_a53(es::triplets_608(2, uint8_t(0x41 + index % 20))));
    es::append(au, es::h264_slice(first));
    return au;
}

/// H.264 pictures in one PES each; the pictures in `unstamped` have no PTS.
Bytes h264_ts(size_t pictures, uint64_t first_pts, std::vector<size_t> unstamped = {})
{
    tsb::Muxer mux;
    // Stream type 1B announces H.264 video.
    mux.tables({{0x1B, kVideoPid, {}}});
    for (size_t i = 0; i < pictures; ++i) {
        const bool stamped = std::find(unstamped.begin(), unstamped.end(), i) == unstamped.end();
        // At 90 kHz, 3003 ticks are one frame at 29.97 fps. The mask keeps the sum within the 33
        // bits of a PTS. The step counts unstamped pictures too, so the stamped ones keep their
        // true place.
        mux.pes(kVideoPid, tsb::pes(0xE0,
                                    stamped ? std::optional<uint64_t>((first_pts + 3003 * i) & 0x1FFFFFFFFull)
                                            : std::nullopt,
                                    h264_picture(i, i == 0), true));
    }
    return mux.take();
}

// Draining uses up the source, so a test can take the list once. The loop stops on a false result
// as well as on an empty item, so a failure midway shows up as a short list.
std::vector<uint64_t> frame_indexes(CaptionExtraction& extraction)
{
    std::vector<uint64_t> frames;
    while (auto item = extraction.source->next()) {
        if (!*item)
            break;
        frames.push_back((*item)->frame_index);
    }
    return frames;
}

TEST(ExtractDriver, RefusesWhatItCannotRead)
{
    Bytes ts = h264_ts(3, 90000);
    ExtractOptions track;
    track.carriage = Carriage::Track;
    // The full text is compared because it must tell the user what was recognised and why the
    // request can't be met. The same bytes open with Sei below, so the option is the cause, not
    // the stream.
    EXPECT_EQ(open_bytes(ts, track).error().display(),
              "unsupported: MPEG-TS (188-byte packets) carries captions only in the video (--carriage sei), "
              "not track");
    ExtractOptions sei;
    sei.carriage = Carriage::Sei;
    EXPECT_TRUE(open_bytes(ts, sei));

    // A lone ftyp box of 14 hex, or 20, bytes. It is enough for the format and brand to be named
    // in the refusal, with no media behind it.
    const Bytes mp4 = {0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0, 'i', 's', 'o', 'm'};
    ExtractOptions teletext;
    teletext.teletext_page = std::pair<uint8_t, uint8_t>{8, 0x88};
    EXPECT_EQ(open_bytes(mp4, teletext).error().display(),
              "unsupported: OP-47 teletext is only extracted from MXF, not MP4 (brand 'isom')");

    const std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n";
    EXPECT_EQ(open_bytes(Bytes(playlist.begin(), playlist.end())).error(), hls_playlist_refusal());
    EXPECT_EQ(open_bytes({}).error().display(), "unsupported container: unrecognised container format");

    tsb::Muxer audio;
    // Stream type 0F is AAC audio, so the program table is valid but offers no video.
    audio.tables({{0x0F, 0x102, {}}});
    audio.pes(0x102, tsb::pes(0xC0, 1, Bytes(400, 0)));
    EXPECT_EQ(open_bytes(audio.take()).error().display(),
              "unsupported: no supported video stream in the MPEG-TS PMT");

    const auto missing = extract_from_path(orv::test::temp_dir() / "nowhere.ts", {});
    ASSERT_FALSE(missing);
    // A file that can't be opened is told apart by its error type, so callers can separate it from
    // a container that is not supported.
    EXPECT_TRUE(missing.error().is<ContainerError::Io>());
}

TEST(ExtractDriver, ShortMpegStreamWithoutCaptionsIsNoCaptions)
{
    std::vector<Bytes> packets;
    for (uint16_t i = 0; i < 5; ++i) {
        Bytes au;
        // The sequence header and GOP header precede the first picture alone. No picture carries
        // user data, so the stream can be read but holds nothing to extract.
        if (i == 0) {
            es::append(au, es::mpeg2_sequence_header(4));
            es::append(au, es::mpeg2_gop(0, 0, 0, 0));
        }
        es::append(au, es::mpeg2_picture(i));
        es::append(au, es::mpeg2_slice(1));
        packets.push_back(tsb::pes(0xE0, 3003 * i, au));
    }
    const auto result = open_bytes(tsb::program_stream(packets));
    // The lack of captions is reported by opening itself, before any item is asked for.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "no captions: no A/53 caption data in the video elementary stream");
}

TEST(ExtractDriver, ReportsAnH264TransportStream)
{
    auto extraction = open_bytes(h264_ts(12, 900000));
    ASSERT_TRUE(extraction) << extraction.error().display();
    const ExtractionReport& r = extraction->report;
    EXPECT_EQ(r.source, "video");
    EXPECT_EQ(r.carriage, CarriageKind::H264SeiA53);
    EXPECT_EQ(r.carriages, std::vector<CarriageKind>{CarriageKind::H264SeiA53});
    EXPECT_EQ(r.payload, PayloadForm::A53CcData);
    EXPECT_EQ(r.rate, FrameRate::Fps29_97);
    EXPECT_EQ(r.timecode_source, "default");
    // The stream has no timecode, so the start is zero. The semicolon marks drop frame, which is
    // in force at 29.97.
    EXPECT_EQ(to_string(r.start), "00:00:00;00");
    EXPECT_TRUE(r.drop_frame);
    EXPECT_EQ(r.notes, (std::vector<std::string>{"frame rate 29.97 fps from the SPS VUI timing",
                                                 "pictures placed by PES PTS (decode → presentation order)",
                                                 "no timecode in the stream; starting at 00:00:00:00"}));
    const auto* progress = std::get_if<ExtractionProgress::Bytes>(&extraction->progress.value);
    ASSERT_TRUE(progress);
    const auto frames = frame_indexes(*extraction);
    // The PTS values begin at 900000, ten seconds in, yet the first picture is frame 0: places are
    // counted from the start of the stream.
    EXPECT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames.front(), 0u);
    // Holds only after the source has been drained, so this check must stay behind
    // frame_indexes().
    EXPECT_EQ(progress->read->load(), progress->total);
}

TEST(ExtractDriver, DatesPicturesBeforeTheFirstPtsBackFromIt)
{
    // A stream cut inside a PES packet: its first three pictures have no PTS.
    // They are the first three frames, not pictures at time 0 ten seconds
    // before the rest.
    auto extraction = open_bytes(h264_ts(10, 900000, {0, 1, 2}));
    ASSERT_TRUE(extraction) << extraction.error().display();
    const auto& notes = extraction->report.notes;
    ASSERT_GE(notes.size(), 2u);
    // The note takes the place of the plain PTS one, and the loop below makes sure that the two
    // are not both given.
    EXPECT_EQ(notes[1], "3 of the first 10 pictures have no PTS; placed by picture order count from the "
                        "nearest picture with one");
    for (const std::string& note : notes)
        EXPECT_NE(note, "pictures placed by PES PTS (decode → presentation order)");
    const auto frames = frame_indexes(*extraction);
    // The first PTS belongs to picture 3, at 900000 + 9009. The three before it are dated back one
    // frame each and so fill places 0 to 2.
    EXPECT_EQ(frames, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ExtractDriver, FollowsThePtsAcrossItsWrap)
{
    // PTS 592 ticks below 2^33, then past the wrap.
    const uint64_t first = (uint64_t(1) << 33) - 592 - 3003 * 4;
    auto extraction = open_bytes(h264_ts(10, first));
    ASSERT_TRUE(extraction) << extraction.error().display();
    const auto frames = frame_indexes(*extraction);
    EXPECT_EQ(frames, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ExtractTiming, TimeToFrame)
{
    EXPECT_EQ(time_to_frame(1001, 30000, FrameRate::Fps29_97), 1);
    EXPECT_EQ(time_to_frame(500, 1000, FrameRate::Fps24), 12);
    // Rounds to the nearest frame: 0.521 s at 24 fps is 12.504, which gives 13.
    EXPECT_EQ(time_to_frame(521, 1000, FrameRate::Fps24), 13);
    EXPECT_EQ(time_to_frame(-1, 24, FrameRate::Fps24), -1);
    EXPECT_EQ(time_to_frame(-2, 1, FrameRate::Fps24), -48);
    // A time scale of 0 counts as 1, so 3 means three seconds, or 75 frames, and nothing is
    // divided by zero.
    EXPECT_EQ(time_to_frame(3, 0, FrameRate::Fps25), 75);
    // Exact where the products overflow 64 bits.
    EXPECT_EQ(time_to_frame(1'000'000'000'000'000, 90000, FrameRate::Fps59_94), 666'000'666'001);
}

TEST(ExtractTiming, LabelsAndCounts)
{
    // Drop frame skips labels, not pictures. The first minute ends with count 1799 at 00:00:59;29,
    // and labels ;00 and ;01 are left out, so 1800 becomes ;02. Each tenth minute skips none,
    // hence 10 * 1800 - 9 * 2 = 17982 for ten minutes.
    const Timecode minute = count_to_label(1800, true, FrameRate::Fps29_97);
    EXPECT_EQ(to_string(minute), "00:01:00;02");
    EXPECT_EQ(label_to_count(minute, FrameRate::Fps29_97), 1800u);
    EXPECT_EQ(to_string(count_to_label(17982, true, FrameRate::Fps29_97)), "00:10:00;00");
    // The drop flag has no effect at 25 fps, where 1800 frames are simply 72 seconds.
    EXPECT_EQ(to_string(count_to_label(1800, true, FrameRate::Fps25)), "00:01:12:00");
    // Every count round-trips at both drop-frame rates.
    for (FrameRate rate : {FrameRate::Fps29_97, FrameRate::Fps59_94})
        for (uint64_t c = 0; c < 200'000; c += 7)
            ASSERT_EQ(label_to_count(count_to_label(c, true, rate), rate), c) << c;

    EXPECT_EQ(to_string(rewind_timecode(FrameRate::Fps25, 5, {false, 10, 0, 0, 5})), "10:00:00:00");
    // Going back ten frames from frame 3 stops at zero and does not wrap round to the end of the
    // day.
    EXPECT_EQ(to_string(rewind_timecode(FrameRate::Fps25, 10, {false, 0, 0, 0, 3})), "00:00:00:00");
}

TEST(ExtractTiming, TimecodeComponentRates)
{
    struct Case {
        FrameRate rate;
        TimecodeComponent component;
        std::optional<std::string> label;
        std::vector<std::string> notes;
    };
    // The first number is a frame count, read in the base that follows it. The drop flag is
    // ignored at an exact 30 fps. When base 30 meets a 25 fps picture, the label still follows
    // base 30 with drop frame, and a note reports the difference. Base 48 gives neither label nor
    // note.
    const std::vector<Case> cases = {
        {FrameRate::Fps25, {25, 25, false}, "00:00:01:00", {}},
        {FrameRate::Fps30, {30, 30, true}, "00:00:01:00", {}},
        {FrameRate::Fps25,
         {1800, 30, true},
         "00:01:00;02",
         {"timecode base 30 differs from the 25 fps picture rate"}},
        {FrameRate::Fps25, {10, 48, false}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // match_timecode_rate adds to this list, so each case starts with an empty one.
        std::vector<std::string> notes;
        const auto tc = match_timecode_rate(c.rate, notes, c.component);
        EXPECT_EQ(tc ? std::optional<std::string>(to_string(*tc)) : std::nullopt, c.label);
        EXPECT_EQ(notes, c.notes);
    }
    const uint8_t number[4] = {0x15, 0x01, 0x05, 0x0a};
    // Bytes are printed in order as two lower-case digits, with leading zeros kept.
    EXPECT_EQ(element_label(number), "element 1501050a");
    EXPECT_EQ(unknown_frame_rate().display(), "invalid mxf: cannot determine the video frame rate");

    std::vector<std::string> notes;
    ExtractOptions user;
    user.start = Timecode{false, 1, 0, 0, 0};
    EXPECT_EQ(choose_mpeg_start(user, std::nullopt, FrameRate::Fps25, notes).source, "user option");
    // The GOP header asks for drop frame, but the flag is cleared because the picture rate is 25.
    const StartChoice gop = choose_mpeg_start({}, Timecode{true, 1, 2, 3, 4}, FrameRate::Fps25, notes);
    EXPECT_EQ(gop.source, "MPEG-2 GOP header");
    EXPECT_FALSE(gop.start.drop_frame); // no drop frame at 25
    // Both calls above share this list, so neither of them may add a note.
    EXPECT_TRUE(notes.empty());
}

} // namespace
