/*
 * Checks the reading of TTML subtitles from MPEG transport streams that are built in memory.
 * with_tables starts a stream with its program tables and one video packet, subtitle_pes adds
 * documents, and scan hands the bytes to the reader. The tables must come first, because they tell
 * the reader which PID carries TTML. Trouble inside a subtitle packet ends up as a note and a
 * problem count, while absent tables or another container make the whole scan fail.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lum-containers/io.h"
#include "lum-containers/mpeg/dvb_ttml.h"
#include "support/mutate.h"
#include "support/samples.h"
#include "support/ts_builder.h"

namespace {

using namespace lum;
using namespace lum::mpeg::dvb_ttml;
namespace tsb = orv::test::ts;

constexpr uint16_t kVideoPid = 0x101;
constexpr uint16_t kTtmlPid = 0x105;
constexpr std::string_view kDoc =
    "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div><p>Hallo</p></div></body></tt>";

tsb::Muxer with_tables(uint16_t packet_size = 188)
{
    tsb::Muxer mux(packet_size);
    // Two streams share type 0x06, so only the descriptor tells TTML from DVB subtitles. A reader
    // that went by type alone would report two streams.
    mux.tables({{0x1B, kVideoPid, {}},
                {0x06, 0x104, {0x59, 0x08, 'd', 'e', 'u', 0x10, 0, 1, 0, 1}}, // DVB subtitles, not TTML
                {0x06, kTtmlPid, tsb::ttml_descriptor("deu")}});
    // The one video timestamp, expected back as video_start_pts.
    mux.pes(kVideoPid, tsb::pes(0xE0, 126000, {0, 0, 1, 0x09, 0xF0}, true));
    return mux;
}

// Puts all segments into one PES packet, so their documents share its PTS. With good_crc false the
// checksum does not match the data.
Bytes subtitle_pes(uint64_t pts, const std::vector<tsb::Segment>& segments, bool good_crc = true)
{
    return tsb::pes(0xBD, pts, tsb::ttml_data_field(segments, good_crc));
}

ContainerResult<TtmlScan> scan(Bytes stream)
{
    return read_ttml_subtitles(std::make_unique<io::MemoryReader>(std::move(stream)));
}

TEST(DvbTtml, ReadsPlainAndGzipDocumentsOfTheTtmlStream)
{
    // Both packet sizes must give the same result; the 192-byte form has four extra bytes per
    // packet.
    for (uint16_t packet_size : {uint16_t(188), uint16_t(192)}) {
        tsb::Muxer mux = with_tables(packet_size);
        // The three-byte UTF-8 byte order mark must be gone from the text, which is compared with
        // plain kDoc below.
        const std::string bom_doc = "\xEF\xBB\xBF" + std::string(kDoc);
        // A PES over many packets, finished by its length alone.
        const std::string long_doc = std::string(kDoc) + std::string(3000, ' ');
        mux.pes(kTtmlPid, subtitle_pes(180000, {{1, tsb::text_bytes(bom_doc)}, {2, tsb::gzip(long_doc)}}));
        const auto result = scan(mux.take());
        ASSERT_TRUE(result) << result.error().display();
        ASSERT_EQ(result->streams.size(), 1u);
        const TtmlStream& stream = result->streams[0];
        EXPECT_EQ(stream.pid, kTtmlPid);
        EXPECT_EQ(stream.descriptor.language, "deu");
        EXPECT_EQ(stream.descriptor.service_name, "");
        ASSERT_EQ(stream.documents.size(), 2u);
        EXPECT_EQ(stream.documents[0].text, kDoc);
        EXPECT_FALSE(stream.documents[0].compressed);
        EXPECT_EQ(stream.documents[1].text, long_doc);
        EXPECT_TRUE(stream.documents[1].compressed);
        EXPECT_EQ(stream.documents[1].pts, 180000u);
        EXPECT_TRUE(stream.documents[1].crc_ok);
        EXPECT_EQ(stream.documents[1].header, 1u);
        EXPECT_EQ(result->video_start_pts, 126000u);
        EXPECT_EQ(result->video_pid, kVideoPid);
        EXPECT_TRUE(result->notes.empty());
    }
}

TEST(DvbTtml, NotesProblemsAndGoesOn)
{
    tsb::Muxer mux = with_tables();
    // Segment type 3 is noted; its neighbour still comes out.
    mux.pes(kTtmlPid, subtitle_pes(1000, {{3, {1, 2}}, {1, tsb::text_bytes(kDoc)}}));
    // A bad CRC keeps the documents and notes the mismatch.
    mux.pes(kTtmlPid, subtitle_pes(2000, {{1, tsb::text_bytes(kDoc)}}, false));
    // Six bytes of data field: truncated.
    mux.pes(kTtmlPid, tsb::pes(0xBD, 3000, {0, 0, 0, 0, 0, 1}));
    const auto result = scan(mux.take());
    ASSERT_TRUE(result);
    // The first two packets give one document each and the third none, yet each of the three adds
    // one problem.
    const TtmlStream& stream = result->streams.at(0);
    EXPECT_EQ(stream.documents.size(), 2u);
    EXPECT_FALSE(stream.documents[1].crc_ok);
    EXPECT_EQ(stream.problems, 3u);
    EXPECT_EQ(result->notes, (std::vector<std::string>{
                                 "PID 0x0105, PTS 1000: unsupported: DVB TTML segment_type 0x03",
                                 "PID 0x0105, PTS 2000: CRC_32 mismatch",
                                 "PID 0x0105, PTS 3000: invalid DVB TTML PES payload: truncated",
                             }));
}

TEST(DvbTtml, CapsTheInflatedTotalOfOnePesPacket)
{
    // Each segment inflates to 3 MiB, under the 8 MiB a document may have;
    // four of them would hold 12 MiB of one packet in memory.
    const std::string big(size_t(3) << 20, 'x');
    const Bytes member = tsb::gzip(big);
    tsb::Muxer mux = with_tables();
    mux.pes(kTtmlPid, subtitle_pes(5000, {{2, member}, {2, member}, {2, member}, {2, member}}));
    const auto result = scan(mux.take());
    ASSERT_TRUE(result);
    const TtmlStream& stream = result->streams.at(0);
    size_t total = 0;
    for (const TtmlDocument& d : stream.documents)
        total += d.text.size();
    // Two documents make 6 MiB. A third would make 9, over the limit of 8, so it and the fourth
    // are left out with a note each.
    EXPECT_EQ(stream.documents.size(), 2u);
    EXPECT_LE(total, kMaxDocumentBytes);
    EXPECT_EQ(stream.problems, 2u);
    ASSERT_EQ(result->notes.size(), 2u);
    EXPECT_EQ(result->notes[0],
              "PID 0x0105, PTS 5000: unsupported: DVB TTML documents over 8 MB in one PES packet");

    // One member over 8 MiB by itself keeps its own message.
    const Bytes too_long = tsb::gzip(std::string(kMaxDocumentBytes + 1, 'y'));
    const DvbTtmlSegment lone{2, too_long};
    EXPECT_EQ(decode_segment(lone).error().display(), "unsupported: a DVB TTML document over 8 MB");
    // A gzip header cut after five bytes. This is damaged data and must be reported as invalid,
    // not as unsupported.
    const Bytes cut_member = {0x1F, 0x8B, 0x08, 0x00, 0x01};
    const DvbTtmlSegment broken{2, cut_member};
    EXPECT_TRUE(decode_segment(broken).error().is<ContainerError::Invalid>());
}

TEST(DvbTtml, ContinuityAndNoteLimits)
{
    {
        tsb::Muxer mux = with_tables();
        const Bytes pes =
            subtitle_pes(7000, {{1, tsb::text_bytes(std::string(kDoc) + std::string(400, ' '))}});
        // A second muxer builds the subtitle packets without tables, so that single 188-byte
        // packets can be repeated or left out before they are added behind the tables.
        tsb::Muxer part;
        part.pes(kTtmlPid, pes);
        Bytes packets = part.take();
        // A repeated packet adds nothing; a lost one drops the PES with one note.
        Bytes repeated = packets;
        // Inserts a copy of packet 1 right behind it, giving the order 0, 1, 1, 2. The copy has
        // the same continuity counter, which marks it as a repeat.
        repeated.insert(repeated.begin() + 188 * 2, packets.begin() + 188, packets.begin() + 376);
        for (size_t p = 0; p < repeated.size() / 188; ++p)
            mux.raw(
                Bytes(repeated.begin() + ptrdiff_t(188 * p), repeated.begin() + ptrdiff_t(188 * p + 188)));
        auto result = scan(mux.take());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->streams.at(0).documents.size(), 1u);

        tsb::Muxer lossy = with_tables();
        // Without packet 1 the counter jumps. The bytes after the gap can't be joined to those
        // before it, so the whole PES goes.
        for (size_t p = 0; p < packets.size() / 188; ++p)
            if (p != 1)
                lossy.raw(
                    Bytes(packets.begin() + ptrdiff_t(188 * p), packets.begin() + ptrdiff_t(188 * p + 188)));
        result = scan(lossy.take());
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->streams.at(0).documents.empty());
        EXPECT_EQ(result->notes, std::vector<std::string>{"continuity break on PID 0x0105; PES dropped"});
    }
    {
        tsb::Muxer mux = with_tables();
        for (int i = 0; i < 40; ++i)
            mux.pes(kTtmlPid, tsb::pes(0xBD, std::nullopt, {1, 2, 3}));
        const auto result = scan(mux.take());
        ASSERT_TRUE(result);
        // 32 notes are listed and one line sums up the other 8 of 40. The problem count below goes
        // on past that limit.
        ASSERT_EQ(result->notes.size(), 33u);
        EXPECT_EQ(result->notes.back(), "8 more errors not listed");
        EXPECT_EQ(result->streams.at(0).problems, 40u);
    }
}

TEST(DvbTtml, Refusals)
{
    tsb::Muxer no_pmt;
    // A PAT on its own is not enough: without a PMT no stream is known.
    no_pmt.section(0, tsb::pat_section(0x100));
    no_pmt.pes(kVideoPid, tsb::pes(0xE0, 1, {0}, true));
    no_pmt.pes(kVideoPid, tsb::pes(0xE0, 2, {0}, true));
    const auto result = scan(no_pmt.take());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "invalid MPEG-TS: no PAT/PMT found");

    // The start of an MP4 file. It must be refused as another container, not as a transport stream
    // without tables.
    const Bytes mp4 = {0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0, 'i', 's', 'o', 'm'};
    EXPECT_EQ(scan(mp4).error().display(),
              "unsupported container: DVB TTML subtitles are read from MPEG-TS files only");
}

TEST(DvbTtml, DescriptorFields)
{
    // The leading 0x15 selects UTF-8 for DVB text and is not part of the name.
    const Bytes named = tsb::ttml_descriptor("eng", {0x01, 0x02}, std::string("\x15Untertitel"));
    const auto d = parse_ttml_descriptor(named);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->profiles, (Bytes{1, 2}));
    EXPECT_EQ(d->service_name, "Untertitel");
    // With no selector byte in front, 0xE9 is read as U+00E9, which takes two bytes in UTF-8.
    EXPECT_EQ(decode_dvb_text(Bytes{'c', 0xE9}), "c\xC3\xA9");
    Bytes cut = named;
    // Byte 1 is the descriptor's length field.
    cut[1] = 5; // shorter than the minimum
    EXPECT_FALSE(parse_ttml_descriptor(cut));
}

TEST(DvbTtml, MutatedAndTruncatedStreamsNeitherCrashNorHang)
{
    tsb::Muxer mux = with_tables();
    mux.pes(kTtmlPid, subtitle_pes(1000, {{1, tsb::text_bytes(kDoc)}, {2, tsb::gzip(kDoc)}}));
    mux.pes(kTtmlPid, subtitle_pes(2000, {{2, tsb::gzip(std::string(kDoc) + "<!-- -->")}}));
    const Bytes stream = mux.take();
    orv::test::for_each_mutation(stream, 0x3303, 2000, [](const orv::test::MutationBytes& damaged) {
        const auto result = scan(Bytes(damaged.begin(), damaged.end()));
        if (result) {
            // One more than the limit, for the line that sums up the notes not listed.
            EXPECT_LE(result->notes.size(), kMaxNotes + 1);
        }
    });
    // 61 shares no factor with 188, so the cuts fall at changing places within a packet. The
    // results are ignored; each call only has to return.
    for (size_t cut = 0; cut < stream.size(); cut += 61)
        (void)scan(Bytes(stream.begin(), stream.begin() + ptrdiff_t(cut)));
}

} // namespace
