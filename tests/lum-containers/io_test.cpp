/*
 * Tests the lum::io layer from the bottom up: error and container texts, format detection from the
 * first bytes of a file, positioned reads, the reader wrappers, and the helpers that parse
 * big-endian fields and shift offsets. Inputs are mainly small byte patterns built in memory,
 * whose values reveal the offset they came from. Readers and cursors keep their position between
 * calls, so the order of the checks within a test matters. Failures are compared by exact text or
 * kind, which makes the wording of the messages part of what is pinned here.
 */
#include "lum-containers/io.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "lum-platform/files.h"
#include "support/samples.h"

namespace lum::io {
namespace {

// Takes ints so that literals need no casts; each value is cut to its low 8 bits.
Bytes bytes_of(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

std::string message_of(const ContainerError& error)
{
    return error.display();
}

TEST(ContainerErrorTest, DisplayDebugAndCategoryOfEveryVariant)
{
    // The category depends on the variant and, for plain I/O errors, also on the kind: NotFound is
    // 0, while UnexpectedEof and InvalidData share 1 with Invalid. An IoError wrapped by `output`
    // is 5 whatever it holds here, and its display gains a "writing output" lead.
    struct Case {
        ContainerError error;
        std::string display;
        std::string debug;
        uint8_t category;
    };
    const Case cases[] = {
        {IoError{IoErrorKind::NotFound, "no such file"}, "no such file",
         R"(Io(IoError { kind: NotFound, text: "no such file" }))", 0},
        {IoError{IoErrorKind::UnexpectedEof, "short"}, "short",
         R"(Io(IoError { kind: UnexpectedEof, text: "short" }))", 1},
        {IoError{IoErrorKind::InvalidData, "bad"}, "bad", R"(Io(IoError { kind: InvalidData, text: "bad" }))",
         1},
        {ContainerError::invalid("mxf", "cannot determine the video frame rate"),
         "invalid mxf: cannot determine the video frame rate",
         R"(Invalid { what: "mxf", msg: "cannot determine the video frame rate" })", 1},
        {ContainerError::unsupported_container("unrecognised container format"),
         "unsupported container: unrecognised container format",
         R"(UnsupportedContainer("unrecognised container format"))", 2},
        {ContainerError::unsupported("say \"x\""), "unsupported: say \"x\"", R"(Unsupported("say \"x\""))",
         3},
        {ContainerError::no_captions("nothing"), "no captions: nothing", R"(NoCaptions("nothing"))", 4},
        {ContainerError::output(IoError{IoErrorKind::Other, "disk full"}), "writing output: disk full",
         R"(Output(IoError { kind: Other, text: "disk full" }))", 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        // The fmt formatter has to agree with display(), so either can be used in a message.
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.category(), c.category) << c.display;
    }
}

TEST(ContainerKindTest, DescribeAndDebug)
{
    EXPECT_EQ(ContainerKind(ContainerKind::Mp4{"isom"}).describe(), "MP4 (brand 'isom')");
    EXPECT_EQ(ContainerKind(ContainerKind::MpegTs{192}).describe(), "MPEG-TS (192-byte packets)");
    EXPECT_EQ(ContainerKind(ContainerKind::Quicktime{}).describe(), "QuickTime MOV");
    EXPECT_EQ(ContainerKind(ContainerKind::Hls{}).describe(), "HLS playlist");
    // A default-constructed kind is Unknown.
    EXPECT_EQ(ContainerKind().describe(), "unknown");

    EXPECT_EQ(ContainerKind(ContainerKind::Mp4{"isom"}).debug(), R"(Mp4 { major_brand: "isom" })");
    // The QuickTime brand is optional, and the debug text keeps an absent brand apart from a
    // present one, unlike the MP4 brand, which is printed bare.
    EXPECT_EQ(ContainerKind(ContainerKind::Quicktime{}).debug(), "Quicktime { major_brand: None }");
    EXPECT_EQ(ContainerKind(ContainerKind::Quicktime{"qt  "}).debug(),
              R"(Quicktime { major_brand: Some("qt  ") })");
    EXPECT_EQ(ContainerKind(ContainerKind::MpegTs{188}).debug(), "MpegTs { packet_size: 188 }");
    EXPECT_EQ(ContainerKind(ContainerKind::MpegPs{}).debug(), "MpegPs");
}

// Zero-filled except for a sync byte at each given index. Indexes must be below `size`, since the
// writes are not bounds-checked.
Bytes with_sync(size_t size, std::initializer_list<size_t> at)
{
    Bytes head(size, 0);
    for (size_t i : at)
        head[i] = 0x47;
    return head;
}

Bytes text_bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

TEST(ContainerKindTest, DetectFromHead)
{
    const Bytes mxf =
        bytes_of({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02});
    Bytes body_partition = mxf;
    // One changed byte, the last of the 14, is enough to turn a recognised head into an unknown
    // one.
    body_partition[13] = 0x03;
    // The box claims 0x14, or 20, bytes but the head ends after 12, so detection must work without
    // the whole box. The brand occupies bytes 8 to 11.
    Bytes ftyp = bytes_of({0, 0, 0, 0x14});
    for (char c : std::string_view("ftypqt  "))
        ftyp.push_back(uint8_t(c));
    Bytes isom = ftyp;
    std::copy_n("isom", 4, isom.begin() + 8);
    Bytes odd_brand = ftyp;
    // The zero byte inside the brand must come out as a dot: "is.m".
    odd_brand[8] = 'i', odd_brand[9] = 's', odd_brand[10] = 0, odd_brand[11] = 'm';
    // Stops one byte before the end of the brand, so there is no complete brand to judge by.
    const Bytes short_ftyp(ftyp.begin(), ftyp.begin() + 11);
    Bytes moov = bytes_of({0, 0, 0, 8});
    for (char c : std::string_view("moov"))
        moov.push_back(uint8_t(c));
    Bytes bom_playlist = bytes_of({0xEF, 0xBB, 0xBF});
    for (char c : std::string_view("#EXTM3U\n"))
        bom_playlist.push_back(uint8_t(c));

    struct Case {
        const char* name;
        Bytes head;
        ContainerKind expected;
    };
    // Three sync bytes at one spacing are needed. At 188 the third is at index 376, so 376 bytes
    // are one too few and 377 suffice; with the 4-byte prefix the third is at 4 + 2 * 192 = 388,
    // hence 389 bytes. When both spacings fit, 188 wins.
    const Case cases[] = {
        {"header partition", mxf, ContainerKind::Mxf{}},
        {"body partition", body_partition, ContainerKind::Unknown{}},
        {"qt brand", ftyp, ContainerKind::Quicktime{"qt  "}},
        {"isom brand", isom, ContainerKind::Mp4{"isom"}},
        {"unprintable brand byte", odd_brand, ContainerKind::Mp4{"is.m"}},
        {"ftyp in 11 bytes", short_ftyp, ContainerKind::Unknown{}},
        {"moov first", moov, ContainerKind::Quicktime{}},
        {"two TS syncs in 376 bytes", with_sync(376, {0, 188}), ContainerKind::Unknown{}},
        {"three TS syncs", with_sync(377, {0, 188, 376}), ContainerKind::MpegTs{188}},
        {"192-byte packets", with_sync(389, {4, 196, 388}), ContainerKind::MpegTs{192}},
        {"both packet sizes", with_sync(400, {0, 188, 376, 4, 196, 388}), ContainerKind::MpegTs{188}},
        {"pack header", bytes_of({0, 0, 1, 0xBA}), ContainerKind::MpegPs{}},
        {"playlist after BOM", bom_playlist, ContainerKind::Hls{}},
        {"six bytes of magic", text_bytes("#EXTM3"), ContainerKind::Unknown{}},
        {"blank line first", text_bytes("\n#EXTM3U\n"), ContainerKind::Unknown{}},
        {"MPEG-2 elementary stream", bytes_of({0, 0, 1, 0xB3, 0, 0, 0, 0}), ContainerKind::Unknown{}},
        {"empty", {}, ContainerKind::Unknown{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContainerKind::detect(c.head), c.expected) << c.name;
}

TEST(ContainerKindTest, DetectsTheSampleFiles)
{
    ORV_REQUIRE_SAMPLE(ts, "hls/made/index0.ts");
    ORV_REQUIRE_SAMPLE(playlist, "hls/made/index.m3u8");
    const auto read_head = [](const std::filesystem::path& path) {
        Bytes head = *platform::read_file(path);
        // Taking the minimum keeps a file shorter than 1,024 bytes at its own length; a plain
        // resize would pad it with zeros.
        head.resize(std::min<size_t>(head.size(), 1024));
        return head;
    };
    EXPECT_EQ(ContainerKind::detect(read_head(ts)), ContainerKind(ContainerKind::MpegTs{188}));
    EXPECT_EQ(ContainerKind::detect(read_head(playlist)), ContainerKind(ContainerKind::Hls{}));
}

/// A reader whose reads are cut into small pieces, with an interrupted read
/// before each piece, and an optional failure at a position.
class ChoppyReader final : public Reader {
public:
    ChoppyReader(Bytes data, size_t piece) : data_(std::move(data)), piece_(piece) {}

    Result<size_t, IoError> read(std::span<uint8_t> buffer) override
    {
        // Flipped before the test, so the first call is interrupted and the calls then alternate.
        // An interrupted call leaves `pos_` alone, so a retry loses no data. Seeking does not
        // reset the flag.
        interrupt_ = !interrupt_;
        if (interrupt_)
            return fail(IoError{IoErrorKind::Interrupted, "interrupted"});
        // Checked only where a read starts, so a piece may run across the limit. With 16-byte
        // pieces and a limit of 40, reads starting at 0, 16 and 32 succeed and the one at 48
        // fails.
        if (fail_at_ && pos_ >= *fail_at_)
            return fail(IoError{IoErrorKind::Other, "device error"});
        // Must come before the subtraction below: a seek may put `pos_` beyond the data, and the
        // unsigned difference would wrap to a huge count.
        if (pos_ >= data_.size())
            return size_t(0);
        const size_t n = std::min({buffer.size(), piece_, size_t(data_.size() - pos_)});
        std::copy_n(data_.begin() + ptrdiff_t(pos_), n, buffer.begin());
        pos_ += n;
        return n;
    }
    Result<uint64_t, IoError> seek(uint64_t offset) override
    {
        if (refuse_seek_)
            return fail(IoError{IoErrorKind::InvalidInput, "cannot seek"});
        // Positions past the end are accepted, and the next data read then reports the end with 0
        // bytes.
        pos_ = offset;
        return pos_;
    }

    std::optional<uint64_t> fail_at_;
    bool refuse_seek_ = false;

private:
    Bytes data_;
    size_t piece_;
    uint64_t pos_ = 0;
    bool interrupt_ = false;
};

// Neighbouring bytes differ by 7 modulo 256, so any 256 in a row are all different, and a read
// from a slightly wrong offset shows up. Byte 0 is 3, byte 36 is 255 and byte 37 wraps to 6.
Bytes counting_bytes(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(i * 7 + 3);
    return out;
}

TEST(ReadAtTest, CollectsShortAndInterruptedReads)
{
    const Bytes data = counting_bytes(1000);
    ChoppyReader reader(data, 7);
    // Pieces of 7 need at least 36 successful reads for 250 bytes, with an interruption before
    // each, so read_at has to both retry and join.
    const Bytes got = *read_at(reader, 100, 250);
    EXPECT_EQ(got, Bytes(data.begin() + 100, data.begin() + 350));
    // Past the end: what there is, then nothing.
    EXPECT_EQ(read_at(reader, 990, 50)->size(), 10u);
    EXPECT_TRUE(read_at(reader, 1000, 50)->empty());
    EXPECT_TRUE(read_at(reader, 5000, 50)->empty());
}

TEST(ReadAtTest, Failures)
{
    ChoppyReader reader(counting_bytes(100), 16);
    // A zero-length read still positions the reader and reports its failure.
    reader.refuse_seek_ = true;
    EXPECT_EQ(read_at(reader, 0, 0).error().display(), "cannot seek");
    reader.refuse_seek_ = false;
    EXPECT_TRUE(read_at(reader, 0, 0)->empty());

    // A read failure drops what was read and is `Io`.
    reader.fail_at_ = 40;
    const auto failed = read_at(reader, 0, 80);
    ASSERT_FALSE(failed);
    // The failure is classed as `Io`, not `Output`, because it came from the input side.
    EXPECT_TRUE(failed.error().is<ContainerError::Io>());
    EXPECT_EQ(message_of(failed.error()), "device error");
}

TEST(ReadAtTest, ShortExactReads)
{
    MemoryReader reader(bytes_of({1, 2, 3, 4}));
    // The last number counts the bytes available from the offset, not the length of the input:
    // offset 9 in 4 bytes reports 0.
    const auto cases = {
        std::tuple{uint64_t(0), uint64_t(10), "wanted 10 bytes at offset 0, the input ends after 4"},
        std::tuple{uint64_t(4), uint64_t(1), "wanted 1 bytes at offset 4, the input ends after 0"},
        std::tuple{uint64_t(9), uint64_t(2), "wanted 2 bytes at offset 9, the input ends after 0"}};
    for (const auto& [offset, len, message] : cases) {
        const auto got = read_exact_at(reader, offset, len);
        ASSERT_FALSE(got);
        const auto* io = got.error().get_if<ContainerError::Io>();
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->error.kind, IoErrorKind::UnexpectedEof);
        EXPECT_EQ(io->error.text, message);
    }
    // This overload fills a buffer of the caller's, and the buffer's size is the length wanted.
    std::array<uint8_t, 2> pair{};
    ASSERT_TRUE(read_exact_at(reader, 2, pair));
    EXPECT_EQ(pair, (std::array<uint8_t, 2>{3, 4}));
    EXPECT_EQ(read_exact_at(reader, 3, pair).error().display(),
              "wanted 2 bytes at offset 3, the input ends after 1");
}

TEST(ReadAtTest, HugeLengthFromADamagedFieldCostsOnlyTheBytesThere)
{
    // Under the sanitizer build a 1 TiB reservation would abort the test.
    MemoryReader reader(counting_bytes(3 << 20));
    const auto got = read_at(reader, 1, uint64_t(1) << 40);
    ASSERT_TRUE(got);
    // Starting at offset 1 leaves 3,145,728 - 1 bytes. The result is sized by what the input
    // holds, not by the length asked for.
    EXPECT_EQ(got->size(), (3u << 20) - 1);
    EXPECT_EQ(
        read_exact_at(reader, 0, uint64_t(1) << 40).error().display(),
        fmt::format("wanted {} bytes at offset 0, the input ends after {}", uint64_t(1) << 40, 3 << 20));
}

TEST(FileReaderTest, ReadsARealFileAtOffsets)
{
    const auto path = orv::test::temp_dir() / "data.bin";
    const Bytes data = counting_bytes(5000);
    ASSERT_TRUE(platform::write_file_atomic(path, data));
    auto file = FileReader::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file->size(), 5000u);
    // Only 10 of the 100 bytes asked for exist after offset 4,990.
    EXPECT_EQ(*read_file_at(*file, 4990, 100), Bytes(data.begin() + 4990, data.end()));
    EXPECT_EQ(*read_exact_at(*file, 17, 3), Bytes(data.begin() + 17, data.begin() + 20));

    const auto missing = FileReader::open(orv::test::temp_dir() / "absent.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    // A directory exists but can't be read as a file, so opening it fails with InvalidInput rather
    // than NotFound.
    EXPECT_EQ(FileReader::open(orv::test::temp_dir()).error().kind, IoErrorKind::InvalidInput);
}

TEST(BufferedReaderTest, ServesFromTheBufferAndDropsItOnSeek)
{
    const Bytes data = counting_bytes(1000);
    // Pieces as large as the data leave the interruptions as the one disturbance from the inner
    // reader.
    auto inner = std::make_unique<ChoppyReader>(data, 1000);
    BufferedReader reader(std::move(inner), 64);
    // Interrupted reads of the inner reader come through as such.
    std::array<uint8_t, 10> piece{};
    Bytes all;
    while (all.size() < 300) {
        // The request is trimmed so that the loop stops at exactly 300 bytes, which the position
        // check below relies on.
        auto n = reader.read(std::span(piece).first(std::min<size_t>(piece.size(), 300 - all.size())));
        if (!n) {
            ASSERT_EQ(n.error().kind, IoErrorKind::Interrupted);
            // Has to skip the append, since `n` holds no count after an error.
            continue;
        }
        all.insert(all.end(), piece.begin(), piece.begin() + ptrdiff_t(*n));
    }
    EXPECT_EQ(all, Bytes(data.begin(), data.begin() + 300));
    // The position counts bytes handed out. 300 is no multiple of the 64-byte buffer, so bytes
    // read ahead must not be included.
    EXPECT_EQ(reader.position(), 300u);

    MemoryReader memory(data);
    BufferedReader buffered(std::make_unique<MemoryReader>(data), 64);
    std::array<uint8_t, 4> four{};
    ASSERT_TRUE(read_exact(buffered, four));
    // The skip goes beyond the 64 bytes that the buffer can hold, and the next read must start at
    // 4 + 100 = 104.
    ASSERT_TRUE(buffered.skip(100));
    ASSERT_TRUE(read_exact(buffered, four));
    EXPECT_EQ(four[0], data[104]);
    // Goes back to before the current position; bytes still buffered from around 104 would be
    // wrong here.
    ASSERT_TRUE(buffered.seek(2));
    ASSERT_TRUE(read_exact(buffered, four));
    EXPECT_EQ(four[0], data[2]);
    // A large request bypasses the buffer; the end is "failed to fill whole buffer".
    Bytes rest(2000);
    // Leaves 100 bytes for a request of 2,000, so the read must fail rather than return a short
    // result.
    ASSERT_TRUE(buffered.seek(900));
    const auto short_read = read_exact(buffered, rest);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().text, "failed to fill whole buffer");
    EXPECT_EQ(short_read.error().kind, IoErrorKind::UnexpectedEof);
}

TEST(CountingReaderTest, CounterFollowsSeeksAndReads)
{
    // The counter is shared with the reader and holds its position, not a total of bytes read.
    // Reading 25 bytes at 40 gives 65, the 10 bytes left at 90 give 100, and a seek to 7 lowers it
    // again.
    auto counter = std::make_shared<std::atomic<uint64_t>>(0);
    CountingReader reader(std::make_unique<MemoryReader>(counting_bytes(100)), counter);
    ASSERT_TRUE(read_exact_at(reader, 40, 25));
    EXPECT_EQ(counter->load(), 65u);
    ASSERT_TRUE(read_at(reader, 90, 50));
    EXPECT_EQ(counter->load(), 100u);
    ASSERT_TRUE(reader.seek(7));
    EXPECT_EQ(counter->load(), 7u);
}

TEST(ByteCursorTest, BigEndianReadsAndTruncation)
{
    // The first cursor uses up all ten bytes in steps of 1, 2, 3, 2 and 2. The last two, 0xFFFE,
    // are -2 when read as signed.
    const Bytes data = bytes_of({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFE});
    ByteCursor cursor(data, "stsz");
    EXPECT_EQ(*cursor.read_u8(), 0x01);
    EXPECT_EQ(*cursor.read_u16_be(), 0x0203);
    EXPECT_EQ(*cursor.read_u24_be(), 0x040506u);
    EXPECT_EQ(*cursor.read_u16_be(), 0x0708);
    EXPECT_EQ(*cursor.read_i16_be(), int16_t(-2));
    EXPECT_TRUE(cursor.at_end());
    ByteCursor wide(data, "co64");
    EXPECT_EQ(*wide.read_u64_be(), 0x0102030405060708u);
    ByteCursor words(data, "x");
    EXPECT_EQ(*words.read_u32_be(), 0x01020304u);
    EXPECT_EQ(*words.read_i32_be(), 0x05060708);
    // Two bytes are left for an eight-byte read. The error names where the failed read began, 8,
    // not the end of the data, 10.
    EXPECT_EQ(words.read_i64_be().error().display(), "invalid x: truncated at byte 8");
}

TEST(ByteCursorTest, FailedReadLeavesThePosition)
{
    const Bytes data = bytes_of({1, 2, 3});
    ByteCursor cursor(data, "elst");
    EXPECT_EQ(*cursor.read_u16_be(), 0x0102);
    // One byte is left where two are needed. The cursor stays at 2, so the following single-byte
    // read still gets that byte.
    const auto failed = cursor.read_u16_be();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ContainerError::invalid("elst", "truncated at byte 2"));
    EXPECT_EQ(cursor.pos(), 2u);
    EXPECT_EQ(*cursor.read_u8(), 3);

    ByteCursor skipping(data, "chunk offsets");
    ASSERT_TRUE(skipping.skip(1));
    ASSERT_TRUE(skipping.skip(0));
    // At position 1, adding UINT64_MAX would wrap to 0 and look in range, so the length has to be
    // checked against what remains.
    EXPECT_EQ(skipping.skip(UINT64_MAX).error().display(), "invalid chunk offsets: truncated at byte 1");
    EXPECT_EQ(skipping.read_bytes(UINT64_MAX - 1).error().display(),
              "invalid chunk offsets: truncated at byte 1");
    EXPECT_EQ(skipping.pos(), 1u);
    ASSERT_TRUE(skipping.skip(2));
    // At the end, skipping nothing still succeeds while reading a byte fails.
    EXPECT_TRUE(skipping.skip(0));
    EXPECT_FALSE(skipping.read_u8());
}

TEST(KeyBatchTest, StopsAtTheFirstShortKey)
{
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    ByteCursor cursor(data, "batch");
    // Starts with an old error to show that neither creating the batch nor a successful key clears
    // it; it is overwritten only when a key falls short.
    std::optional<ContainerError> error = ContainerError::no_captions("stale");
    KeyBatch batch(cursor, 3, error);
    const auto first = batch.next();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[15], 15);
    const auto second = batch.next();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0], 16);
    EXPECT_EQ(error, ContainerError::no_captions("stale"));
    // Keys are 16 bytes, so 40 bytes hold two and 8 are left over. The third fails at byte 32, and
    // the batch stays ended afterwards.
    EXPECT_FALSE(batch.next());
    EXPECT_EQ(error, ContainerError::invalid("batch", "truncated at byte 32"));
    EXPECT_FALSE(batch.next());

    ByteCursor empty_cursor(data, "batch");
    std::optional<ContainerError> none;
    // A batch of zero keys ends without setting an error, though the cursor has data. An empty
    // result alone doesn't tell a normal end from a failure; the error does.
    KeyBatch empty(empty_cursor, 0, none);
    EXPECT_FALSE(empty.next());
    EXPECT_FALSE(none);
}

TEST(OffsetHelpersTest, ShiftOffsetClampsAndPicksTheRange)
{
    // A shift applies from its start up to the next one, and offsets before the first start take
    // the first shift too, so 50 becomes 60. At 500 the shift of -600 would go below zero and is
    // clamped to 0, while 1,000 becomes 400.
    const std::vector<uint64_t> starts = {100, 500};
    const std::vector<int64_t> shifts = {10, -600};
    const std::pair<uint64_t, uint64_t> cases[] = {{50, 60}, {100, 110}, {499, 509}, {500, 0}, {1000, 400}};
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(shift_offset(starts, shifts, x), expected) << x;
    // The extreme shifts check that the sum is clamped at both ends instead of wrapping, including
    // INT64_MIN, which has no positive counterpart in 64 bits.
    const std::vector<int64_t> up = {INT64_MAX};
    EXPECT_EQ(shift_offset(std::vector<uint64_t>{0}, up, UINT64_MAX - 5), UINT64_MAX);
    const std::vector<int64_t> down = {INT64_MIN};
    EXPECT_EQ(shift_offset(std::vector<uint64_t>{0}, down, 5), 0u);
    EXPECT_EQ(shift_offset({}, {}, 42), 42u);
    // Starts without shifts leave the offset as it is.
    EXPECT_EQ(shift_offset(starts, {}, 42), 42u);
}

// The spacing of a pair is its second value minus its first, and a change is counted where it
// differs from the pair before. Spacings 10, 11, 11, 10 give 2. In the last check, 0 - 10 and
// UINT64_MAX - 4 - 5 both come to 2^64 - 10, so nothing changes.
TEST(OffsetHelpersTest, CountSpacingChanges)
{
    using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(count_spacing_changes(Pairs{}), 0u);
    EXPECT_EQ(count_spacing_changes(Pairs{{5, 9}}), 0u);
    EXPECT_EQ(count_spacing_changes(Pairs{{0, 10}, {4, 14}, {8, 18}}), 0u);
    EXPECT_EQ(count_spacing_changes(Pairs{{0, 10}, {4, 15}, {8, 19}, {9, 19}}), 2u);
    // Differences are taken modulo 2^64.
    EXPECT_EQ(count_spacing_changes(Pairs{{10, 0}, {5, UINT64_MAX - 4}}), 0u);
}

} // namespace
} // namespace lum::io
