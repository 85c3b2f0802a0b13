/*
 * Checks two ways of finding ancillary packets in a VC-3 frame header. find_caption_anc scans the
 * header for the first caption packet, chained or loose, and hands back a view into the frame;
 * read_header_anc parses the chain that ends at byte 356 and answers with packets, Unparsed or
 * NotVc3. Frames come from the test builder, from bytes patched by hand, or from FFmpeg, whose
 * decoder must see the same picture with and without the chain. A final run over mutated frames
 * checks that a reported packet stays inside the header.
 */
#include "lum-containers/essence/vc3.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "lum-core/cdp.h"
#include "lum-platform/files.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"
#include "support/vc3_builder.h"

namespace {

using lum::Bytes;
using lum::essence::vc3::CaptionAncKind;
using lum::essence::vc3::find_caption_anc;
using lum::essence::vc3::read_header_anc;
using orv::test::Vc3FrameLayout;
using orv::test::Vc3HeaderPacket;

Bytes a_cdp()
{
    lum::cdp::CdpSequencer sequencer;
    const std::vector<lum::CcTriplet> triplets = {{0xFC, 0x94, 0x2C}, {0xFD, 0x80, 0x80}};
    return lum::cdp::write_cdp(sequencer.next_cdp(triplets).value()).value();
}

TEST(Vc3HeaderAnc, FindsCaptionPacketsInEitherLayout)
{
    const Bytes cdp = a_cdp();
    const Bytes pair = {0x09, 0x94, 0x2C}; // SMPTE 334-1: line, two bytes
    // The offset is that of the DID byte, not of the flag bytes that precede it in a chain; the
    // payload leaves out DID, SDID, count and checksum.
    struct Case {
        std::string name;
        Vc3FrameLayout layout;
        size_t offset;
        uint8_t did;
        CaptionAncKind kind;
        Bytes payload;
    };
    // A chained packet takes 7 bytes besides its payload: three before the DID, then DID, SDID,
    // count and a trailing checksum. With a 75-byte CDP it would fill 82 bytes, start at 274 and
    // have its DID at 277.
    const size_t chain_did = 356 - (cdp.size() + 7) + 3;
    // The chain ends at byte 356 in both header sizes, so its last packet has the same offset in
    // each, and a timecode packet in front only moves the chain's start back. A loose packet has
    // no leading flag bytes: its DID sits exactly at loose_at.
    const std::vector<Case> cases = {
        {"CDP chain, 640-byte header",
         {.packets = {orv::test::vc3_cdp_packet(cdp)}},
         chain_did,
         0x61,
         CaptionAncKind::CdpPacket,
         cdp},
        {"CDP chain, 896-byte header",
         {.header_896 = true, .version = 3, .packets = {orv::test::vc3_cdp_packet(cdp)}},
         chain_did,
         0x61,
         CaptionAncKind::CdpPacket,
         cdp},
        {"loose CDP at 100",
         {.packets = {orv::test::vc3_cdp_packet(cdp)}, .loose_at = 100},
         100,
         0x61,
         CaptionAncKind::CdpPacket,
         cdp},
        {"loose 608 packet",
         {.packets = {{.did = 0x61, .sdid = 0x02, .words = pair}}, .loose_at = 200},
         200,
         0x61,
         CaptionAncKind::Sdid2Packet,
         pair},
        {"loose OP-47 packet",
         {.packets = {{.did = 0x43, .sdid = 0x02, .words = {1, 2, 3, 4}}}, .loose_at = 5},
         5,
         0x43,
         CaptionAncKind::Sdid2Packet,
         {1, 2, 3, 4}},
        // Another packet first in the chain is passed over.
        {"timecode, then CDP",
         {.packets = {{.did = 0x60, .sdid = 0x60, .words = Bytes(16, 0x10)}, orv::test::vc3_cdp_packet(cdp)}},
         chain_did,
         0x61,
         CaptionAncKind::CdpPacket,
         cdp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = orv::test::vc3_frame(c.layout);
        const auto anc = find_caption_anc(frame);
        ASSERT_TRUE(anc);
        EXPECT_EQ(anc->offset, c.offset);
        EXPECT_EQ(anc->did, c.did);
        EXPECT_EQ(anc->kind, c.kind);
        EXPECT_EQ(anc->data_count, c.payload.size());
        EXPECT_EQ(Bytes(anc->payload.begin(), anc->payload.end()), c.payload);
        // DID, SDID and count are the three bytes between the offset and the payload. As a view,
        // the result is valid only while the frame lives.
        EXPECT_EQ(anc->payload.data(), frame.data() + c.offset + 3); // a view into the frame
        EXPECT_FALSE(anc->checksum_ok);
    }
}

TEST(Vc3HeaderAnc, PacketsMustLieInsideTheScannedHeader)
{
    Bytes frame = orv::test::vc3_frame({.picture_bytes = 1024});
    // Only the start of a packet is written: DID, SDID, a count of 75 and the CDP identifier 0x96
    // 0x69. The rest of the payload is whatever the frame holds, so the packet spans bytes 100 to
    // 177.
    const Bytes cdp_start = {0x61, 0x01, 0x4B, 0x96, 0x69};
    std::copy(cdp_start.begin(), cdp_start.end(), frame.begin() + 100);
    // 103 + 0x4B bytes fit the 640-byte header ...
    ASSERT_TRUE(find_caption_anc(frame));
    EXPECT_EQ(find_caption_anc(frame)->offset, 100u);
    // ... and a frame of 178 bytes, but not one of 177.
    EXPECT_TRUE(find_caption_anc(lum::ByteView(frame).first(178)));
    EXPECT_FALSE(find_caption_anc(lum::ByteView(frame).first(177)));

    // A packet running past byte 640 is not taken; the scan goes on.
    Bytes late = orv::test::vc3_frame({.picture_bytes = 1024});
    // The payload would run from 603 to 678. The frame has picture bytes there, so it is the
    // header size, not the frame size, that rules the packet out.
    std::copy(cdp_start.begin(), cdp_start.end(), late.begin() + 600);
    EXPECT_FALSE(find_caption_anc(late));
    // This packet ends at 635 and lies within the span the rejected one claimed, so the scan must
    // not skip ahead by a rejected packet's count.
    const Bytes op47 = {0x43, 0x02, 0x02, 0xAA, 0xBB};
    std::copy(op47.begin(), op47.end(), late.begin() + 630);
    ASSERT_TRUE(find_caption_anc(late));
    EXPECT_EQ(find_caption_anc(late)->offset, 630u);
    EXPECT_EQ(find_caption_anc(late)->kind, CaptionAncKind::Sdid2Packet);
}

TEST(Vc3HeaderAnc, IgnoresWhatIsNotACaptionPacket)
{
    // Each call patches a fresh frame, so one case cannot leave bytes behind for the next.
    auto with = [](const Bytes& bytes, size_t at = 100) {
        Bytes frame = orv::test::vc3_frame({});
        std::copy(bytes.begin(), bytes.end(), frame.begin() + long(at));
        return frame;
    };
    EXPECT_FALSE(find_caption_anc(with({0x61, 0x01, 0x01, 0x96})));       // DC below 2
    EXPECT_FALSE(find_caption_anc(with({0x61, 0x01, 0x02, 0x96, 0x68}))); // not a CDP
    EXPECT_FALSE(find_caption_anc(with({0x62, 0x02, 0x01, 0x00})));
    // Nothing before byte 5 counts.
    Bytes prefix_only = orv::test::vc3_frame({});
    EXPECT_FALSE(find_caption_anc(prefix_only));

    // A count of 0 is accepted for 0x61/0x02; the minimum of 2 applies to CDP packets, which need
    // room for their identifier.
    const Bytes frame_608 = with({0x61, 0x02, 0x00});
    // Overwrites the first five bytes, the prefix a frame must have before it is scanned. Bytes 2
    // and 3 are the header size, big-endian: 0x0280 is 640, while 0x0281 (641) and 0x0480 (1152)
    // are refused. Byte 4 may be 1 or 3, as the frames above show, but not 0 or 4.
    auto with_prefix = [&](std::initializer_list<uint8_t> prefix) {
        Bytes frame = frame_608;
        std::copy(prefix.begin(), prefix.end(), frame.begin());
        return frame;
    };
    EXPECT_TRUE(find_caption_anc(frame_608));
    EXPECT_FALSE(find_caption_anc(with_prefix({0x00, 0x00, 0x01, 0xB3, 0x01}))); // MPEG start code
    EXPECT_FALSE(find_caption_anc(with_prefix({0x00, 0x00, 0x02, 0x81, 0x01})));
    EXPECT_FALSE(find_caption_anc(with_prefix({0x00, 0x00, 0x04, 0x80, 0x01})));
    EXPECT_FALSE(find_caption_anc(with_prefix({0x00, 0x00, 0x02, 0x80, 0x00})));
    EXPECT_FALSE(find_caption_anc(with_prefix({0x00, 0x00, 0x02, 0x80, 0x04})));
    EXPECT_FALSE(find_caption_anc(lum::ByteView(frame_608).first(4)));
    // Eight bytes are too few to scan, even with a packet in them.
    const Bytes tiny = {0x00, 0x00, 0x02, 0x80, 0x01, 0x61, 0x02, 0x00, 0x00};
    EXPECT_TRUE(find_caption_anc(tiny));
    EXPECT_FALSE(find_caption_anc(lum::ByteView(tiny).first(8)));
}

TEST(Vc3HeaderAnc, BuilderWritesOnlyWhereDecodersDoNotLook)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    // A real DNxHR frame from FFmpeg, with a CDP chain written into its
    // header: FFmpeg decodes the same picture from both.
    const auto dir = orv::test::temp_dir();
    const auto plain = dir / "plain.dnxhd", filled = dir / "filled.dnxhd";
    const auto made = orv::test::run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                     "testsrc=size=1920x1080:rate=30000/1001", "-frames:v",
                                                     "1", "-c:v", "dnxhd", "-profile:v", "dnxhr_lb",
                                                     "-pix_fmt", "yuv422p", "-f", "dnxhd", plain.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto coded = lum::platform::read_file(plain);
    ASSERT_TRUE(coded);
    const Bytes cdp = a_cdp();
    // The builder is given the coded frame, so the picture data is real and only the header gains
    // the chain.
    const Bytes frame = orv::test::vc3_frame({.packets = {orv::test::vc3_cdp_packet(cdp)}, .coded = *coded});
    ASSERT_TRUE(lum::platform::write_file_atomic(filled, frame));
    const auto anc = find_caption_anc(frame);
    ASSERT_TRUE(anc);
    EXPECT_EQ(Bytes(anc->payload.begin(), anc->payload.end()), cdp);

    // The digest is taken over FFmpeg's decoded output, not over the file, so the two can agree
    // although the files differ in their headers.
    auto md5 = [](const std::filesystem::path& path) {
        const auto out = orv::test::run_tool(
            "ffmpeg", {"-v", "error", "-f", "dnxhd", "-i", path.string(), "-f", "md5", "-"});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out;
    };
    EXPECT_EQ(md5(plain), md5(filled));
    // Two empty outputs would also compare equal; this makes sure that a digest was printed.
    EXPECT_FALSE(md5(plain).empty());
}

/// A VC-3 header whose ancillary area ends exactly at byte 356.
TEST(Vc3HeaderAnc, CleanChainAndBrokenChain)
{
    // Built by hand rather than with the builder, so that the length byte, the flags and the
    // checksum can be changed one at a time.
    Bytes header(640, 0);
    header[2] = 0x02;
    header[3] = 0x80;
    header[4] = 0x01;
    // Without this byte set the header is reported as NotVc3, as the last check shows.
    header[95] = 0x10;
    const Bytes words = {0x80, 0x94, 0x20};
    const size_t packet = 7 + words.size();
    // Byte 96 gives the length of the whole chain. Three words make a packet of 10 bytes, so the
    // chain starts at 346 and the DID is at 349.
    header[96] = uint8_t(packet);
    size_t b = 356 - packet;
    // The two bytes after this one stay zero from the initial fill; the three together introduce
    // the packet.
    header[b] = 0xFF;
    header[b + 3] = 0x61;
    header[b + 4] = 0x02;
    header[b + 5] = uint8_t(words.size());
    std::copy(words.begin(), words.end(), header.begin() + long(b + 6));
    // The checksum is the low byte of the sum over DID, SDID, count and words: 410 is 0x19A, so
    // 0x9A is stored at byte 355, the last of the chain.
    header[b + 6 + words.size()] = uint8_t(0x61 + 0x02 + 3 + 0x80 + 0x94 + 0x20);
    const auto anc = read_header_anc(header);
    const auto* chain = std::get_if<lum::essence::vc3::Packets>(&anc);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->packets.size(), 1u);
    EXPECT_TRUE(chain->packets[0].checksum_ok);
    EXPECT_EQ(chain->packets[0].user_data, words);
    EXPECT_EQ(chain->packets[0].position, b + 3);
    EXPECT_EQ(chain->packets[0].did, 0x61);

    // 0x80 becomes 0x81, which raises the sum by one, to 0x9B, against the stored 0x9A.
    header[b + 6] ^= 1; // the chain still holds; only its checksum fails
    const auto damaged = read_header_anc(header);
    ASSERT_TRUE(std::holds_alternative<lum::essence::vc3::Packets>(damaged));
    EXPECT_FALSE(std::get<lum::essence::vc3::Packets>(damaged).packets[0].checksum_ok);
    // Flipping the same bit again restores the packet, so the next checks fail only for the reason
    // each one sets up.
    header[b + 6] ^= 1;

    // The chain would now start at 345, where a zero stands instead of the 0xFF that opens a
    // packet.
    header[96] = uint8_t(packet + 1); // one stray byte before the chain
    EXPECT_TRUE(std::holds_alternative<lum::essence::vc3::Unparsed>(read_header_anc(header)));
    // A length of zero is Unparsed too, not an empty list of packets.
    header[96] = 0;
    EXPECT_TRUE(std::holds_alternative<lum::essence::vc3::Unparsed>(read_header_anc(header)));
    // One byte short of 356, the header cannot hold the whole area. The length byte is still 0
    // here, yet the answer is NotVc3, so this test ranks above the length.
    EXPECT_TRUE(
        std::holds_alternative<lum::essence::vc3::NotVc3>(read_header_anc(lum::ByteView(header).first(355))));
    header[95] = 0;
    EXPECT_TRUE(std::holds_alternative<lum::essence::vc3::NotVc3>(read_header_anc(header)));
}

TEST(Vc3HeaderAnc, SurvivesMutatedHeaders)
{
    const Bytes frame =
        orv::test::vc3_frame({.packets = {{.did = 0x60, .sdid = 0x60, .words = Bytes(16, 0x10)},
                                          orv::test::vc3_cdp_packet(a_cdp())},
                              .picture_bytes = 64});
    // Counts the mutations in which a packet was still found. Without the final check on it, the
    // assertions in the callback might never run and the test would pass all the same.
    size_t found = 0;
    orv::test::for_each_mutation(frame, 0x7C3, 4000, [&](const orv::test::MutationBytes& bytes) {
        (void)read_header_anc(bytes);
        const auto anc = find_caption_anc(bytes);
        if (!anc)
            return;
        ++found;
        // The limit is the declared header size or the frame's real length, whichever is smaller.
        // Bytes 2 and 3 can be read because a packet is not found in a frame too short to hold the
        // prefix.
        const size_t header = std::min(bytes.size(), size_t(bytes[2]) << 8 | bytes[3]);
        // A failed ASSERT leaves only this callback, not the run over the remaining mutations.
        ASSERT_GE(anc->offset, 5u);
        ASSERT_LE(anc->offset + 3 + anc->data_count, header);
        ASSERT_EQ(anc->payload.data(), bytes.data() + anc->offset + 3);
    });
    EXPECT_GT(found, 0u);
}

} // namespace
