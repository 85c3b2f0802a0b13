/*
 * Builds small MPEG program streams in memory and checks what the reader under test makes of them.
 * Pictures are put together as elementary-stream bytes, wrapped in PES packets, joined into a
 * program stream, then read back until no more units come. The tests compare the resulting units,
 * codec, stream id and error with what went in. One test goes through the Demux front end instead,
 * and the last one feeds damaged and shortened input.
 */
#include <gtest/gtest.h>

#include <memory>

#include "lum-containers/io.h"
#include "lum-containers/mpeg/demux.h"
#include "lum-containers/mpeg/ps.h"
#include "support/drain.h"
#include "support/es_builder.h"
#include "support/mutate.h"
#include "support/ts_builder.h"

namespace {

using namespace lum;
using namespace lum::mpeg;
namespace tsb = orv::test::ts;
namespace es = orv::test::es;

/// An MPEG-2 picture with captions; the first of a GOP gets the headers.
Bytes mpeg2_picture(uint16_t temporal_reference, bool gop_start)
{
    Bytes au;
    if (gop_start) {
        es::append(au, es::mpeg2_sequence_header(4));
        es::append(au, es::mpeg2_gop(1, 0, 0, 0));
    }
    es::append(au, es::mpeg2_picture(temporal_reference));
    // The second argument changes with the picture, for example 0x43 for temporal_reference 2, so
    // neighbouring pictures get different caption input.
    es::append(au, es::mpeg2_user_data(es::triplets_608(2, uint8_t(0x41 + temporal_reference))));
    es::append(au, es::mpeg2_slice(1));
    return au;
}

struct Drained : orv::test::DrainedUnits {
    std::optional<uint8_t> stream_id;
};

Drained drain(Bytes stream)
{
    ps::PsVideo reader(std::make_unique<io::MemoryReader>(std::move(stream)), {});
    // Braced initialisers are evaluated left to right, so the stream is fully drained before the
    // reader is asked which stream id it chose.
    Drained out{orv::test::drain_units(reader), reader.video_stream_id()};
    return out;
}

TEST(PsVideo, ReadsTheFirstVideoStreamOnly)
{
    std::vector<Bytes> packets;
    for (uint16_t i = 0; i < 6; ++i) {
        packets.push_back(tsb::pes(0xE0, 90000 + 3003 * i, mpeg2_picture(i, i == 0)));
        // Same pictures and timestamps as 0xE0: if this stream leaked in, the count would be 12
        // instead of 6.
        packets.push_back(tsb::pes(0xE1, 90000 + 3003 * i, mpeg2_picture(i, i == 0)));
        packets.push_back(tsb::pes(0xC0, 90000, Bytes(100, 0x55))); // audio
    }
    const Drained d = drain(tsb::program_stream(packets));
    ASSERT_FALSE(d.error);
    EXPECT_EQ(d.stream_id, 0xE0);
    ASSERT_EQ(d.units.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.units[i].pts, 90000 + 3003 * i);
        EXPECT_EQ(d.units[i].temporal_reference, i);
    }
}

TEST(PsVideo, FindsTheCodecAcrossPacketsAndInStreamsCutMidPicture)
{
    // The sequence header split between two PES packets.
    Bytes es_bytes;
    es::append(es_bytes, es::mpeg2_picture(0)); // a picture from before the cut
    // Read as H.264 NAL headers, the low five bits of these slice codes give types 7, 9 and 7,
    // which are SPS, delimiter and SPS.
    for (uint8_t row : {0x07, 0x09, 0x27})
        es::append(es_bytes, es::mpeg2_slice(row));
    const size_t seq_at = es_bytes.size();
    for (uint16_t i = 0; i < 4; ++i)
        es::append(es_bytes, mpeg2_picture(i, i == 0));
    // The cut falls two bytes into the sequence header, inside its start code, so neither packet
    // holds the whole code.
    const Bytes first(es_bytes.begin(), es_bytes.begin() + ptrdiff_t(seq_at + 2));
    const Bytes second(es_bytes.begin() + ptrdiff_t(seq_at + 2), es_bytes.end());
    const Drained d =
        drain(tsb::program_stream({tsb::pes(0xE0, 90000, first), tsb::pes(0xE0, std::nullopt, second)}));
    ASSERT_FALSE(d.error);
    ASSERT_TRUE(d.had_splitter);
    EXPECT_EQ(d.codec, essence::VideoCodec::Mpeg2) << "MPEG-2 slices taken for H.264 NAL units";
    // A lower bound: the four pictures from the sequence header on must appear, while the one
    // before it may or may not count.
    EXPECT_GE(d.units.size(), 4u);
}

TEST(PsVideo, EndsAtTheEndCodeAndReportsMissingVideo)
{
    Bytes stream = tsb::program_stream({tsb::pes(0xE0, 90000, mpeg2_picture(0, true))});
    const Bytes junk(3000, 0x00);
    stream.insert(stream.end(), junk.begin(), junk.end());
    // A video packet header declaring 0xFFFF bytes that do not follow; it must add no second unit.
    stream.insert(stream.end(), {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF});
    EXPECT_EQ(drain(stream).units.size(), 1u);

    const Drained audio = drain(tsb::program_stream({tsb::pes(0xC0, 90000, Bytes(500, 0x12))}));
    EXPECT_FALSE(audio.had_splitter);
    EXPECT_EQ(ps::no_video_error().display(), "invalid MPEG-PS: no MPEG-2 or H.264 video stream found");

    // More than 8 MiB of video without a sequence header, SPS or delimiter.
    std::vector<Bytes> packets;
    Bytes payload(60000, 0x11);
    // 150 packets of 60000 bytes make 9,000,000, past the limit of 8,388,608; 139 would fall
    // short. The 0x11 filler contains no start code.
    for (size_t i = 0; i < 150; ++i)
        packets.push_back(tsb::pes(0xE0, std::nullopt, payload));
    const Drained unknown = drain(tsb::program_stream(packets));
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->display(), "unsupported: MPEG-PS: cannot identify the video codec");
}

TEST(Demux, OpensBothFormsAndRefusesOthers)
{
    // Opening succeeds on empty input, so only the container kind decides here. The last argument
    // switches the elementary-stream copy on.
    auto ts =
        Demux::open(std::make_unique<io::MemoryReader>(Bytes{}), ContainerKind::MpegTs{192}, false, true);
    ASSERT_TRUE(ts);
    EXPECT_TRUE(ts->es_copy());
    auto ps = Demux::open(std::make_unique<io::MemoryReader>(Bytes{}), ContainerKind::MpegPs{}, false, false);
    ASSERT_TRUE(ps);
    EXPECT_FALSE(ps->es_copy());
    auto mp4 =
        Demux::open(std::make_unique<io::MemoryReader>(Bytes{}), ContainerKind::Mp4{"isom"}, false, false);
    ASSERT_FALSE(mp4);
    EXPECT_EQ(mp4.error().display(), "invalid container: Mp4 { major_brand: \"isom\" } is not MPEG-TS/PS");

    // The copy holds exactly the video payload.
    const Bytes picture = mpeg2_picture(0, true);
    auto copy =
        Demux::open(std::make_unique<io::MemoryReader>(tsb::program_stream({tsb::pes(0xE0, 1, picture)})),
                    ContainerKind::MpegPs{}, true, true);
    ASSERT_TRUE(copy);
    // The outer dereference takes the Result's value, and the loop stops at the first empty unit.
    while (*copy->next_unit()) {
    }
    EXPECT_EQ(copy->es_copy(), picture);
    EXPECT_EQ(copy->video_stream_id(), 0xE0);
}

TEST(PsVideo, MutatedAndTruncatedStreamsNeitherCrashNorHang)
{
    std::vector<Bytes> packets;
    for (uint16_t i = 0; i < 8; ++i)
        packets.push_back(tsb::pes(0xE0, 90000 + 3003 * i, mpeg2_picture(i, i % 4 == 0)));
    const Bytes stream = tsb::program_stream(packets);
    // The outcome is discarded because damaged input may rightly give an error or fewer units;
    // returning at all is the check.
    orv::test::for_each_mutation(stream, 0x5151, 2000, [](const orv::test::MutationBytes& damaged) {
        (void)drain(Bytes(damaged.begin(), damaged.end()));
    });
    // Starts with an empty stream. Truncation counts as a normal end, not an error, and must never
    // produce more units than the 8 pictures written.
    for (size_t cut = 0; cut < stream.size(); cut += 23) {
        const Drained d = drain(Bytes(stream.begin(), stream.begin() + ptrdiff_t(cut)));
        EXPECT_FALSE(d.error);
        EXPECT_LE(d.units.size(), 8u);
    }
}

} // namespace
