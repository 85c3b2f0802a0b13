// Segment paths of a media playlist, the continuity counters of one PID in a
// transport stream segment, and the streaming hash the caption fingerprints
// are made with.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-containers/hls/segments.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using lum::hls::CcScan;

/// One transport packet of `pid` with the adaptation_field_control bits
/// `afc` (1 payload, 2 adaptation only, 3 both) and counter `cc`.
std::vector<uint8_t> packet(uint16_t pid, uint8_t afc, uint8_t cc, size_t prefix = 0)
{
    // The prefix goes in front of the sync byte, and its 0xAB filler can't be mistaken for 0x47.
    std::vector<uint8_t> p(prefix, 0xAB);
    const size_t at = p.size();
    // The 188 bytes count from `at`, so a prefix of 4 gives a 192-byte unit. Resizing keeps the
    // prefix and fills the rest with 0xFF.
    p.resize(at + 188, 0xFF);
    p[at] = 0x47;
    p[at + 1] = uint8_t(pid >> 8);
    p[at + 2] = uint8_t(pid);
    // `afc` 3 with `cc` 4 gives 0x34. The counter must stay below 16, or it would run into the
    // adaptation bits.
    p[at + 3] = uint8_t(afc << 4 | cc);
    return p;
}

// Replaces a file that is already there, which lets a loop reuse one name. The stream closes on
// return, so the bytes are on file before the caller opens the path.
fs::path write(const fs::path& path, const std::vector<std::vector<uint8_t>>& packets, size_t extra = 0)
{
    std::ofstream out(path, std::ios::binary);
    for (const auto& p : packets)
        out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    // The tail is made of sync bytes, so it looks like the start of a packet and only its length
    // can rule it out.
    const std::string tail(extra, '\x47');
    out << tail;
    return path;
}

TEST(HlsSegments, ContinuityCounters)
{
    const fs::path dir = orv::test::temp_dir();
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> packets;
        uint16_t packet_size;
        size_t extra;
        CcScan expected;
    };
    // Carries counter 9 and is followed by a packet with 11. Either number in the result would
    // show that the scan ran past the bad sync byte.
    std::vector<uint8_t> lost_sync = packet(0x100, 1, 9);
    lost_sync[0] = 0x00;
    // The expected values are whether a counter was found, then the first and the last one in file
    // order. They are not a minimum and maximum: 14, 15, 0 gives 14 and 0.
    const std::vector<Case> cases = {
        {"payload packets only, other PIDs ignored",
         {packet(0x100, 1, 3), packet(0x101, 1, 7), packet(0x100, 3, 4), packet(0x100, 1, 5)},
         188,
         0,
         {true, 3, 5}},
        {"adaptation-only packets do not count",
         {packet(0x100, 2, 3), packet(0x100, 2, 4)},
         188,
         0,
         {false, 0, 0}},
        {"192-byte units hold the packet after a prefix",
         {packet(0x100, 1, 14, 4), packet(0x100, 1, 15, 4), packet(0x100, 2, 0, 4), packet(0x100, 1, 0, 4)},
         192,
         0,
         {true, 14, 0}},
        {"a lost sync byte ends the scan",
         {packet(0x100, 1, 1), lost_sync, packet(0x100, 1, 11)},
         188,
         0,
         {true, 1, 1}},
        // 1,000 bytes: five packets and 60 bytes that are no packet.
        {"a partial last packet is ignored",
         {packet(0x100, 1, 0), packet(0x100, 1, 1), packet(0x100, 1, 2), packet(0x100, 1, 3),
          packet(0x100, 1, 4)},
         188,
         60,
         {true, 0, 4}},
    };
    for (const Case& c : cases) {
        const fs::path file = write(dir / "segment.ts", c.packets, c.extra);
        auto reader = lum::io::FileReader::open(file);
        ASSERT_TRUE(reader);
        // The reader is moved into the scan, so each case opens its own.
        auto scan = lum::hls::scan_continuity_counters(std::move(*reader), c.packet_size, 0x100);
        ASSERT_TRUE(scan) << c.name;
        EXPECT_EQ(*scan, c.expected) << c.name;
    }
}

TEST(HlsSegments, ResolvePaths)
{
    const fs::path dir = orv::test::temp_dir();
    fs::create_directories(dir / "in" / "sub");
    write(dir / "in" / "sub" / "a.ts", {packet(0x100, 1, 0)});
    const std::vector<lum::hls::MediaSegment> segments = {{"sub/a.ts", 2.5, 0}, {"b.ts", 2.0, 1}};

    // The first segment exists and b.ts does not yet; one missing input fails the whole call, and
    // the context names that input.
    auto missing = lum::hls::resolve_segment_paths(segments, dir / "in", dir / "out");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().context, "segment " + (dir / "in" / "b.ts").string());
    EXPECT_TRUE(std::holds_alternative<lum::IoError>(missing.error().cause));

    write(dir / "in" / "b.ts", {packet(0x100, 1, 0), packet(0x100, 1, 1)});
    auto plans = lum::hls::resolve_segment_paths(segments, dir / "in", dir / "out");
    ASSERT_TRUE(plans);
    ASSERT_EQ(plans->size(), 2u);
    EXPECT_EQ((*plans)[0].input, dir / "in" / "sub" / "a.ts");
    EXPECT_EQ((*plans)[0].output, dir / "out" / "sub" / "a.ts");
    EXPECT_EQ((*plans)[0].size, 188u);
    EXPECT_EQ((*plans)[0].duration, 2.5);
    EXPECT_EQ((*plans)[1].size, 376u);

    // No x.ts exists above "in", so a file lookup would end in an IoError. The ContainerError
    // shows that the path itself was refused.
    const std::vector<lum::hls::MediaSegment> escaping = {{"../x.ts", 1.0, 0}};
    auto refused = lum::hls::resolve_segment_paths(escaping, dir / "in", dir / "out");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().context.empty());
    EXPECT_TRUE(std::holds_alternative<lum::ContainerError>(refused.error().cause));
}

TEST(HlsSegments, SipHashVectors)
{
    // SipHash-1-3 with both keys 0 over 00 01 .. (n-1), as CPython 3.11
    // hashes bytes with PYTHONHASHSEED=0; fed whole and in 3-byte pieces.
    const std::vector<std::pair<size_t, uint64_t>> vectors = {
        {7, 0x2f098ab0c751325aull}, {8, 0xead411e67ebe2eeaull}, {63, 0x385d3e39e5f37359ull}};
    std::vector<uint8_t> message(64);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i);
    // The lengths sit around SipHash's 8-byte word: 7 leaves just a tail, 8 is one full word with
    // an empty tail, and 63 is seven words plus 7 bytes.
    for (const auto& [length, expected] : vectors) {
        lum::hls::SipHasher13 whole;
        whole.write(lum::ByteView(message.data(), length));
        EXPECT_EQ(whole.finish(), expected) << length;
        lum::hls::SipHasher13 pieces;
        // Pieces of 3 don't line up with the words: the third covers bytes 6 to 8 and straddles a
        // boundary. The minimum trims the last piece, so 8 bytes go in as 3, 3 and 2.
        for (size_t i = 0; i < length; i += 3)
            pieces.write(lum::ByteView(message.data() + i, std::min<size_t>(3, length - i)));
        EXPECT_EQ(pieces.finish(), expected) << length;
    }
}

} // namespace
