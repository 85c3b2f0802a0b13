/*
 * Tests reading HLS segments as one continuous byte stream, from memory, from files opened on
 * demand and through a remote reader. SegmentList places its segments by their declared sizes, so
 * seek and read take offsets in the whole stream, and Input offers the same calls over a single
 * file, a segment list or a remote reader. Reading at or past the end gives 0 bytes and no error,
 * but a segment that ends before its declared size is an error. The io helpers run on top to show
 * that their callers needn't know where segments join.
 */
#include "lum-containers/hls/mod.h"

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "support/samples.h"

namespace lum::hls {
namespace {

// Byte i is seed + 3i modulo 256, so pattern(100, 1) starts 1, 4, 7 and has 30 at index 95 (286 -
// 256). The values repeat only after 256 bytes, so a read that is off by a few bytes gives a
// mismatch.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(seed + i * 3);
    return out;
}

// Declares each part with its true size. The segments are pushed one by one because they own their
// reader through a unique_ptr, which can't be copied out of an initializer list.
SegmentList in_memory(const std::vector<Bytes>& parts)
{
    std::vector<SegmentList::Segment> segments;
    for (const Bytes& part : parts)
        segments.push_back({std::make_unique<io::MemoryReader>(part), part.size()});
    return SegmentList(std::move(segments));
}

TEST(SegmentListTest, ReadsAcrossSegmentsOnePieceAtATime)
{
    const Bytes first = pattern(100, 1), third = pattern(50, 200);
    // The empty middle segment shares its start, 100, with the third one, so a lookup of offset
    // 100 has to go past it.
    SegmentList list = in_memory({first, {}, third});
    EXPECT_EQ(list.total(), 150u);
    EXPECT_EQ(std::vector<uint64_t>(list.starts().begin(), list.starts().end()),
              (std::vector<uint64_t>{0, 100, 100}));
    Bytes buffer(20);
    ASSERT_TRUE(list.seek(95));
    // One read doesn't cross a segment's end: from offset 95 the 20-byte buffer gets the 5 bytes
    // left in the first segment. A short count is therefore not the end of the stream; only 0 is.
    EXPECT_EQ(*list.read(buffer), 5u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 5, first.begin() + 95));
    EXPECT_EQ(*list.read(std::span(buffer).first(15)), 15u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 15, third.begin()));
    ASSERT_TRUE(list.seek(150));
    EXPECT_EQ(*list.read(buffer), 0u);
    ASSERT_TRUE(list.seek(1'000'000));
    EXPECT_EQ(*list.read(buffer), 0u);
    // The positioned reads of the container code see one stream.
    EXPECT_EQ(*io::read_exact_at(list, 98, 4), (Bytes{first[98], first[99], third[0], third[1]}));

    SegmentList empty;
    EXPECT_EQ(empty.total(), 0u);
    EXPECT_EQ(*empty.read(buffer), 0u);
    EXPECT_TRUE(io::read_at(empty, 0, 10)->empty());
}

TEST(SegmentListTest, ASegmentShorterThanMeasuredIsAnError)
{
    std::vector<SegmentList::Segment> segments;
    segments.push_back({std::make_unique<io::MemoryReader>(pattern(10, 0)), 10});
    // This segment declares 8 bytes but holds 6. Passing over the gap would shift the bytes after
    // it against their offsets, so the read fails instead of returning a short result. The message
    // counts segments from 1.
    segments.push_back({std::make_unique<io::MemoryReader>(pattern(6, 0)), 8});
    segments.push_back({std::make_unique<io::MemoryReader>(pattern(10, 0)), 10});
    SegmentList list(std::move(segments));
    const auto got = io::read_at(list, 0, 100);
    ASSERT_FALSE(got);
    const auto* io = got.error().get_if<ContainerError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(io->error.text, "segment 2 ended before its size");
}

TEST(SegmentListTest, SmallReadsThroughABufferedSegmentReadEachByteOnce)
{
    // Counts what the segment's file really delivers under its buffer.
    class Counting final : public io::Reader {
    public:
        // Keeps a reference to the caller's counter, so the counter must outlive the list that
        // owns this reader.
        Counting(Bytes data, uint64_t& delivered) : inner_(std::move(data)), delivered_(delivered) {}
        Result<size_t, IoError> read(std::span<uint8_t> buffer) override
        {
            const size_t n = TRY(inner_.read(buffer));
            delivered_ += n;
            return n;
        }
        Result<uint64_t, IoError> seek(uint64_t offset) override { return inner_.seek(offset); }

    private:
        io::MemoryReader inner_;
        uint64_t& delivered_;
    };
    // 10,000 is no multiple of 188: after 53 full packets (9,964 bytes) the next read gives the
    // last 36 bytes, and the one after it starts the second segment.
    const Bytes first = pattern(10'000, 4), second = pattern(3'000, 77);
    uint64_t delivered = 0;
    std::vector<SegmentList::Segment> segments;
    for (const Bytes* part : {&first, &second})
        segments.push_back(
            {std::make_unique<io::BufferedReader>(std::make_unique<Counting>(*part, delivered), 4096),
             part->size()});
    SegmentList list(std::move(segments));
    Bytes all, packet(188);
    for (size_t n; (n = *list.read(packet)) > 0;)
        all.insert(all.end(), packet.begin(), packet.begin() + ptrdiff_t(n));
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(all, expected);
    // A list that threw away the buffer between small reads would fetch the same bytes again, and
    // the count would exceed 13,000.
    EXPECT_EQ(delivered, expected.size());
    // A jump back still lands on the right bytes.
    EXPECT_EQ(*io::read_exact_at(list, 9'999, 2), (Bytes{first[9'999], second[0]}));
    EXPECT_EQ(*io::read_exact_at(list, 50, 3), Bytes(first.begin() + 50, first.begin() + 53));
}

TEST(SegmentListTest, OpensOnDemandOneFileAtATime)
{
    const auto dir = orv::test::temp_dir();
    std::vector<SegmentList::SegmentFile> files;
    Bytes expected;
    for (int i = 0; i < 5; ++i) {
        // The sizes are 1000, 1037, 1074, 1111 and 1148, so no join falls on a multiple of the
        // 300-byte piece read below.
        const Bytes part = pattern(size_t(1000 + i * 37), uint8_t(i));
        const auto path = dir / fmt::format("seg{}.ts", i);
        ASSERT_TRUE(platform::write_file_atomic(path, part));
        files.push_back({path, part.size()});
        expected.insert(expected.end(), part.begin(), part.end());
    }
    for (size_t buffer : {size_t(0), size_t(256)}) {
        SegmentList list = SegmentList::open_on_demand(files, buffer);
        // Building the list opens nothing; files are opened when a read gets to them.
        EXPECT_EQ(list.open_files(), 0u);
        Bytes all;
        Bytes piece(300);
        for (;;) {
            const size_t n = *list.read(piece);
            if (n == 0)
                break;
            all.insert(all.end(), piece.begin(), piece.begin() + ptrdiff_t(n));
            EXPECT_LE(list.open_files(), 1u);
        }
        EXPECT_EQ(all, expected);
        // Going back reopens an earlier segment.
        EXPECT_EQ(*io::read_exact_at(list, 5, 3), Bytes(expected.begin() + 5, expected.begin() + 8));
        EXPECT_EQ(list.open_files(), 1u);
    }

    // The list can still be built after the third file is gone, because the sizes come from the
    // caller. The error appears when the read reaches that file, and it names it.
    std::filesystem::remove(files[2].path);
    SegmentList list = SegmentList::open_on_demand(files);
    const auto missing = io::read_at(list, 0, expected.size());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().category(), 0u);
    EXPECT_NE(missing.error().display().find("seg2.ts"), std::string::npos) << missing.error().display();
}

TEST(InputTest, EveryVariantReadsAndSeeks)
{
    const auto path = orv::test::temp_dir() / "file.bin";
    const Bytes data = pattern(300, 9);
    ASSERT_TRUE(platform::write_file_atomic(path, data));

    Input file = *Input::open_file(path);
    EXPECT_EQ(*file.length(), 300u);
    EXPECT_EQ(*io::read_exact_at(file, 290, 10), Bytes(data.begin() + 290, data.end()));

    // Split at 120, so the read of 100 to 150 below takes 20 bytes from the first part and 30 from
    // the second.
    Input segments(
        in_memory({Bytes(data.begin(), data.begin() + 120), Bytes(data.begin() + 120, data.end())}));
    EXPECT_EQ(*segments.length(), 300u);
    EXPECT_EQ(*io::read_exact_at(segments, 100, 50), Bytes(data.begin() + 100, data.begin() + 150));

    // Serves fetches from memory with no range check: offset + length must not exceed the size,
    // which is why the reader below is given data.size().
    class MemorySource final : public remote::ChunkSource {
    public:
        explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
        Result<Bytes, IoError> fetch(uint64_t offset, uint64_t length) override
        {
            return Bytes(bytes_.begin() + ptrdiff_t(offset), bytes_.begin() + ptrdiff_t(offset + length));
        }

    private:
        Bytes bytes_;
    };
    // With 64-byte chunks the read of 60 to 260 touches five of them, 0 to 4, and the last chunk
    // holds only 44 bytes (300 - 256).
    Input remote_input(
        std::make_unique<remote::RemoteReader>(std::make_shared<MemorySource>(data), data.size(),
                                               remote::RemoteOptions{.chunk_size = 64, .workers = 1}));
    EXPECT_EQ(*remote_input.length(), 300u);
    EXPECT_EQ(*io::read_exact_at(remote_input, 60, 200), Bytes(data.begin() + 60, data.begin() + 260));

    Bytes buffer(8);
    // Seeking past the 300 bytes succeeds and returns the offset asked for; the read after it
    // reports the end.
    for (Input* input : {&segments, &remote_input}) {
        ASSERT_EQ(*input->seek(10'000), 10'000u);
        EXPECT_EQ(*input->read(buffer), 0u);
    }
    EXPECT_FALSE(Input::open_file(orv::test::temp_dir() / "absent"));
}

} // namespace
} // namespace lum::hls
