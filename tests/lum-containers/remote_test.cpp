/*
 * Drives RemoteReader over an in-memory source that logs each fetch, so the tests can count the
 * requests as well as compare the bytes. Every test but the last sets workers to 0: fetches then
 * happen inside read(), and the read-ahead queue stays unserved, which makes both the log and the
 * queue exact. The last test runs three workers and therefore checks only the bytes, the set of
 * offsets and an upper bound on fetches. Tests that look into the reader's shared state take its
 * mutex first.
 */
#include "lum-containers/remote.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

namespace lum::remote {
namespace {

Bytes resource_bytes(size_t n)
{
    // The step of 13 is odd, so the pattern repeats only after 256 bytes; neighbouring chunks of 4
    // or 1000 bytes differ, and data from a wrong chunk shows up in a comparison.
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(i * 13 + 1);
    return out;
}

/// A resource in memory that records every fetch and can fail or short-change
/// chosen offsets.
class FakeSource final : public ChunkSource {
public:
    explicit FakeSource(Bytes data) : data_(std::move(data)) {}

    Result<Bytes, IoError> fetch(uint64_t offset, uint64_t length) override
    {
        // Worker threads may fetch while the reader does, so the log and the fault tables share
        // one lock.
        std::lock_guard lock(mutex_);
        // Logged before any fault is applied: a failed fetch counts as a call, and a shortened one
        // appears with the length that was asked for.
        calls_.emplace_back(offset, length);
        // The count runs down to zero, so the next fetch at the same offset succeeds.
        if (auto it = failures_.find(offset); it != failures_.end() && it->second > 0) {
            --it->second;
            return fail(IoError{IoErrorKind::Other, "connection reset"});
        }
        if (short_offsets_.contains(offset))
            length -= 1;
        // The range must lie inside data_; the reader has to clip its request for the last chunk.
        return Bytes(data_.begin() + ptrdiff_t(offset), data_.begin() + ptrdiff_t(offset + length));
    }

    std::vector<std::pair<uint64_t, uint64_t>> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void fail_once_at(uint64_t offset)
    {
        std::lock_guard lock(mutex_);
        failures_[offset] = 1;
    }
    void short_at(uint64_t offset)
    {
        std::lock_guard lock(mutex_);
        short_offsets_.insert(offset);
    }

private:
    mutable std::mutex mutex_;
    Bytes data_;
    std::vector<std::pair<uint64_t, uint64_t>> calls_;
    std::map<uint64_t, int> failures_;
    std::set<uint64_t> short_offsets_;
};

Bytes read_all(RemoteReader& reader, size_t piece)
{
    // A read of 0 bytes marks the end. An error also ends the loop, after recording a test
    // failure, and the bytes gathered so far are returned.
    Bytes out;
    Bytes buffer(piece);
    for (;;) {
        auto n = reader.read(buffer);
        EXPECT_TRUE(n) << n.error().text;
        if (!n || *n == 0)
            return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + ptrdiff_t(*n));
    }
}

std::vector<uint64_t> requests_of(const RemoteReader& reader)
{
    // The queue holds chunk indexes, not byte offsets, and is copied while the lock is held.
    std::lock_guard lock(reader.shared()->mutex);
    const auto& requests = reader.shared()->state.requests;
    return {requests.begin(), requests.end()};
}

TEST(RemoteReaderTest, FetchesWholeChunksAndNeverCrossesOne)
{
    const Bytes data = resource_bytes(10);
    auto source = std::make_shared<FakeSource>(data);
    // Ten bytes make chunks of 4, 4 and 2. The 100-byte buffer could take them all, yet each read
    // stops at a chunk's end.
    RemoteReader reader(source, 10, {.chunk_size = 4, .read_ahead = 0, .max_cached = 8, .workers = 0});
    Bytes buffer(100);
    EXPECT_EQ(*reader.read(buffer), 4u);
    EXPECT_EQ(*reader.read(buffer), 4u);
    EXPECT_EQ(*reader.read(buffer), 2u);
    EXPECT_EQ(*reader.read(buffer), 0u);
    // The fourth read, at the end of the resource, adds no fetch.
    EXPECT_EQ(source->calls(), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 4}, {4, 4}, {8, 2}}));
    ASSERT_TRUE(reader.seek(3));
    EXPECT_EQ(*reader.read(buffer), 1u);
    EXPECT_EQ(buffer[0], data[3]);
    // Past the end reads nothing.
    ASSERT_TRUE(reader.seek(50));
    EXPECT_EQ(*reader.read(buffer), 0u);
}

TEST(RemoteReaderTest, SequentialReadsRequestAheadAndJumpsDoNot)
{
    auto source = std::make_shared<FakeSource>(resource_bytes(40));
    // Forty bytes are chunks 0 to 9. Without workers nothing drains the queue, so it shows what
    // was asked for.
    RemoteReader reader(source, 40, {.chunk_size = 4, .read_ahead = 2, .max_cached = 16, .workers = 0});
    Bytes one(1);
    ASSERT_TRUE(reader.read(one));
    EXPECT_EQ(requests_of(reader), (std::vector<uint64_t>{1, 2}));
    // Reading chunk 1 takes it out of the queue and fetches it here.
    ASSERT_TRUE(reader.seek(4));
    ASSERT_TRUE(reader.read(one));
    EXPECT_EQ(requests_of(reader), (std::vector<uint64_t>{2, 3}));
    // Byte 28 is in chunk 7, which does not follow chunk 1: nothing is queued, and the older
    // requests stay.
    ASSERT_TRUE(reader.seek(28));
    ASSERT_TRUE(reader.read(one));
    EXPECT_EQ(requests_of(reader), (std::vector<uint64_t>{2, 3}));
    // Chunk 8 follows 7, so reading ahead by two would ask for 9 and 10, but 10 does not exist.
    ASSERT_TRUE(reader.seek(32));
    ASSERT_TRUE(reader.read(one));
    // The last chunk index bounds the read-ahead.
    EXPECT_EQ(requests_of(reader), (std::vector<uint64_t>{2, 3, 9}));
}

TEST(RemoteReaderTest, FailureIsReportedOnceThenRetried)
{
    auto source = std::make_shared<FakeSource>(resource_bytes(20));
    // Faults are keyed by the chunk's first byte: the read at 13 fetches chunk 3 from offset 12.
    source->fail_once_at(12);
    RemoteReader reader(source, 20, {.chunk_size = 4, .read_ahead = 0, .max_cached = 8, .workers = 0});
    Bytes buffer(4);
    ASSERT_TRUE(reader.seek(13));
    const auto failed = reader.read(buffer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "connection reset");
    // The failed read left the position at 13, so the retry yields bytes 13 to 15.
    EXPECT_EQ(*reader.read(buffer), 3u);
    EXPECT_EQ(source->calls().size(), 2u);
}

TEST(RemoteReaderTest, WrongLengthFromTheSourceIsAnError)
{
    auto source = std::make_shared<FakeSource>(resource_bytes(20));
    source->short_at(8);
    RemoteReader reader(source, 20, {.chunk_size = 4, .read_ahead = 0, .max_cached = 8, .workers = 0});
    Bytes buffer(4);
    ASSERT_TRUE(reader.seek(9));
    const auto failed = reader.read(buffer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(failed.error().text, "the source returned 3 bytes for block 2, expected 4");
}

TEST(RemoteReaderTest, CacheEvictsFirstStoredFirst)
{
    auto source = std::make_shared<FakeSource>(resource_bytes(40));
    RemoteReader reader(source, 40, {.chunk_size = 4, .read_ahead = 0, .max_cached = 2, .workers = 0});
    Bytes one(1);
    // The second visit to chunk 0 is served from the cache, hence three fetches for four reads. It
    // does not renew the chunk's place: eviction by last use would have dropped chunk 1 instead.
    for (uint64_t offset : {0, 4, 0, 8}) {
        ASSERT_TRUE(reader.seek(offset));
        ASSERT_TRUE(reader.read(one));
    }
    // Chunk 0 was read last before chunk 2 arrived, yet it went first.
    std::lock_guard lock(reader.shared()->mutex);
    const auto& state = reader.shared()->state;
    EXPECT_EQ(std::vector<uint64_t>(state.order.begin(), state.order.end()), (std::vector<uint64_t>{1, 2}));
    EXPECT_FALSE(state.chunks.contains(0));
    EXPECT_EQ(source->calls().size(), 3u);
}

TEST(RemoteReaderTest, SeekFromEndOrCurrent)
{
    RemoteReader reader(std::make_shared<FakeSource>(resource_bytes(10)), 10, {.workers = 0});
    const auto before = reader.seek(SeekFrom::from_current(-1));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(before.error().text, "seek before the start");
    EXPECT_EQ(reader.position(), 0u);
    EXPECT_EQ(*reader.seek(SeekFrom::from_end(-3)), 7u);
    // From 7, five forward is 12, past the 10-byte end; that is allowed.
    EXPECT_EQ(*reader.seek(SeekFrom::from_current(5)), 12u);
    EXPECT_EQ(*reader.seek(SeekFrom::from_start(UINT64_MAX)), UINT64_MAX);
    // The position is now UINT64_MAX, so one more step would overflow and must be refused.
    EXPECT_FALSE(reader.seek(SeekFrom::from_current(1)));
    // INT64_MIN has no positive counterpart in 64 bits, so a plain negation would overflow; the
    // target is before the start in any case.
    EXPECT_FALSE(reader.seek(SeekFrom::from_end(INT64_MIN)));
}

TEST(RemoteReaderTest, WorkersPrefetchWhileTheReaderConsumes)
{
    // One hundred chunks of 1000 bytes and a last one of 3, so 101 in all.
    const Bytes data = resource_bytes(100'003);
    auto source = std::make_shared<FakeSource>(data);
    {
        // The block ends the reader's life before the log is examined; the test's own pointer
        // keeps the source.
        RemoteReader reader(source, data.size(),
                            {.chunk_size = 1000, .read_ahead = 8, .max_cached = 16, .workers = 3});
        EXPECT_EQ(read_all(reader, 333), data);
        // Random access after the sequential pass.
        ASSERT_TRUE(reader.seek(54'321));
        Bytes piece(10);
        // All ten bytes lie in chunk 54, so one read can return them.
        ASSERT_EQ(*reader.read(piece), 10u);
        EXPECT_EQ(piece, Bytes(data.begin() + 54'321, data.begin() + 54'331));
    }
    // Each chunk was fetched once in the sequential pass (the seek may refetch one).
    std::set<uint64_t> offsets;
    for (const auto& [offset, length] : source->calls()) {
        EXPECT_EQ(offset % 1000, 0u);
        EXPECT_EQ(length, offset == 100'000 ? 3u : 1000u);
        offsets.insert(offset);
    }
    EXPECT_EQ(offsets.size(), 101u);
    EXPECT_LE(source->calls().size(), 101u + 1u);
}

} // namespace
} // namespace lum::remote
