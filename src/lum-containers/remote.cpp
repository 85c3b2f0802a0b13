/*
 * Serves reads by splitting the position into a chunk index and an offset, then copying from the
 * chunk in hand or getting another through `acquire`. A chunk's entry in the shared map goes from
 * absent to `Pending`, then to `Ready` or `Failed`. A queued chunk is fetched by whoever takes it
 * off the queue, worker or reader; one that is absent when the reader arrives is fetched by the
 * reader. Eviction drops stored chunks only, and an evicted chunk is fetched again when it is next
 * needed.
 */
#include "lum-containers/remote.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace lum::remote {

namespace {

// With 2500 bytes in chunks of 1000, chunk 2 has 500 bytes and chunk 3 has 0. Testing the offset
// first keeps the unsigned subtraction from wrapping.
uint64_t chunk_length(const RemoteShared& shared, uint64_t index)
{
    const uint64_t offset = index * shared.chunk_size;
    return offset >= shared.total ? 0 : std::min(shared.chunk_size, shared.total - offset);
}

/// Takes `index` out of the request queue; false when a worker already took it.
bool take_request(RemoteShared::State& state, uint64_t index)
{
    // Finding the index means that no worker has started on it, so the caller takes over the duty
    // to fetch; left in the queue, the chunk would be fetched twice.
    const auto it = std::find(state.requests.begin(), state.requests.end(), index);
    if (it == state.requests.end())
        return false;
    state.requests.erase(it);
    return true;
}

/// The loop of a fetch worker: take requests from the front under the lock,
/// fetch outside it, store under it, until shut down.
void worker_loop(const std::shared_ptr<RemoteShared>& shared, uint64_t max_cached)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->state.shutdown || !shared->state.requests.empty(); });
        if (shared->state.shutdown)
            return;
        const uint64_t index = shared->state.requests.front();
        shared->state.requests.pop_front();
        // The entry stays `Pending` during the fetch, which tells the reader that the chunk is
        // taken.
        lock.unlock();
        auto result = fetch_chunk(*shared, index);
        lock.lock();
        store_chunk(*shared, lock, index, std::move(result), max_cached);
    }
}

} // namespace

Result<Bytes, IoError> fetch_chunk(const RemoteShared& shared, uint64_t index)
{
    const uint64_t offset = index * shared.chunk_size;
    const uint64_t length = chunk_length(shared, index);
    Bytes bytes = TRY(shared.source->fetch(offset, length));
    // A short chunk must not reach the cache: `read` subtracts its offset within the chunk from
    // the chunk's size, which would wrap if the chunk ended earlier.
    if (bytes.size() != length)
        return fail(IoError{IoErrorKind::UnexpectedEof,
                            fmt::format("the source returned {} bytes for block {}, expected {}",
                                        bytes.size(), index, length)});
    return bytes;
}

void store_chunk(RemoteShared& shared, const std::unique_lock<std::mutex>& held, uint64_t index,
                 Result<Bytes, IoError> result, uint64_t max_cached)
{
    (void)held; // The caller's lock on shared.mutex is what makes this safe.
    RemoteShared::State& state = shared.state;
    if (result) {
        state.chunks[index] = Ready{std::make_shared<const Bytes>(std::move(*result))};
        // Only successes enter `order`, so a failure neither counts towards the limit nor gets
        // evicted.
        state.order.push_back(index);
        // The new chunk is at the back and the limit is at least 1, so it survives its own
        // eviction pass. With a limit of 2 and chunks 3 and 4 stored, storing 5 drops 3.
        while (state.order.size() > std::max<uint64_t>(max_cached, 1)) {
            state.chunks.erase(state.order.front());
            state.order.pop_front();
        }
    } else {
        state.chunks[index] = Failed{result.error().kind, result.error().text};
    }
    shared.changed.notify_all();
}

RemoteReader::RemoteReader(std::shared_ptr<ChunkSource> source, uint64_t total, RemoteOptions options)
    : shared_(std::make_shared<RemoteShared>(std::move(source), total, options.chunk_size)),
      read_ahead_(options.read_ahead), max_cached_(std::max<uint64_t>(options.max_cached, 1))
{
    workers_.reserve(options.workers);
    // Each thread gets its own copy of the shared pointer and the limit, so a worker does not
    // touch the reader object.
    for (uint32_t i = 0; i < options.workers; ++i)
        workers_.emplace_back(worker_loop, shared_, max_cached_);
}

RemoteReader::~RemoteReader()
{
    shutdown();
}

void RemoteReader::shutdown()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.shutdown = true;
        shared_->state.requests.clear();
    }
    shared_->changed.notify_all();
    // The lock is released before the joins because a worker needs the mutex to see the flag and
    // leave. A fetch in progress is waited for, not cut off.
    for (std::thread& worker : workers_)
        if (worker.joinable())
            worker.join();
    workers_.clear();
    current_.reset();
}

void RemoteReader::request_ahead(const std::unique_lock<std::mutex>& held, uint64_t index)
{
    (void)held;
    const uint64_t last = shared_->chunk_count() - 1;
    // Comparing the distance first avoids overflow with a huge `read_ahead_`. With 4 ahead and a
    // last chunk of 12, index 3 requests 4 to 7 and index 10 requests 11 and 12.
    const uint64_t end = last - index < read_ahead_ ? last : index + read_ahead_;
    RemoteShared::State& state = shared_->state;
    for (uint64_t j = index + 1; j <= end; ++j) {
        // An entry in any state counts, even a `Failed` one, which stays until the reader gets
        // there and reports it.
        if (state.chunks.contains(j))
            continue;
        state.chunks.emplace(j, Pending{});
        state.requests.push_back(j);
    }
    shared_->changed.notify_all();
}

Result<void, IoError> RemoteReader::acquire(uint64_t index)
{
    // A first read counts as sequential only at chunk 0. After chunk 4, chunk 5 triggers
    // read-ahead; a jump to 9 or another try at 4 does not.
    const bool sequential = last_requested_ ? *last_requested_ + 1 == index : index == 0;
    last_requested_ = index;
    std::unique_lock lock(shared_->mutex);
    if (sequential && read_ahead_ > 0)
        request_ahead(lock, index);
    RemoteShared::State& state = shared_->state;
    for (;;) {
        const auto it = state.chunks.find(index);
        bool fetch_here = false;
        if (it == state.chunks.end()) {
            state.chunks.emplace(index, Pending{});
            fetch_here = true;
        } else if (const auto* ready = std::get_if<Ready>(&it->second)) {
            // Sharing the pointer keeps these bytes alive after the cache evicts the chunk.
            current_ = std::pair{index, ready->bytes};
            return {};
        } else if (const auto* failed = std::get_if<Failed>(&it->second)) {
            IoError error{failed->kind, failed->text};
            // Forget the failure: the next read of this chunk tries again.
            state.chunks.erase(it);
            return fail(std::move(error));
        } else {
            // Still queued: fetch it here rather than wait for a worker, which also lets
            // read-ahead work with no workers at all. Already taken: wait for the result.
            fetch_here = take_request(state, index);
        }
        if (fetch_here) {
            lock.unlock();
            auto result = fetch_chunk(*shared_, index);
            lock.lock();
            store_chunk(*shared_, lock, index, std::move(result), max_cached_);
        } else {
            // A wake-up may concern another chunk, and this one may be stored and evicted before
            // the lock is regained, so the loop looks the entry up afresh each time.
            shared_->changed.wait(lock);
        }
    }
}

Result<size_t, IoError> RemoteReader::read(std::span<uint8_t> buffer)
{
    if (buffer.empty() || pos_ >= shared_->total)
        return size_t(0);
    const uint64_t index = pos_ / shared_->chunk_size;
    // A failed `acquire` leaves the position and the chunk in hand as they were, so the same read
    // can be repeated.
    if (!current_ || current_->first != index)
        TRY(acquire(index));
    const Bytes& chunk = *current_->second;
    const uint64_t within = pos_ - index * shared_->chunk_size;
    // With chunks of 1000, asking for 300 bytes at position 900 gives 100; the caller has to call
    // again for the rest.
    const size_t n = size_t(std::min<uint64_t>(buffer.size(), chunk.size() - within));
    std::memcpy(buffer.data(), chunk.data() + within, n);
    pos_ += n;
    return n;
}

Result<uint64_t, IoError> RemoteReader::seek(uint64_t offset)
{
    pos_ = offset;
    return pos_;
}

Result<uint64_t, IoError> RemoteReader::seek(SeekFrom from)
{
    uint64_t base = 0;
    switch (from.base) {
    case SeekFrom::Base::Start: pos_ = from.start; return pos_;
    case SeekFrom::Base::End: base = shared_->total; break;
    case SeekFrom::Base::Current: base = pos_; break;
    }
    // Adding 1 before negating keeps the smallest int64 from overflowing: -5 becomes 4, then 5.
    // Both tests precede the assignment, so a refused seek leaves the position alone. A target
    // past `total` is accepted, and `read` returns 0 there.
    const bool below = from.delta < 0 && uint64_t(-(from.delta + 1)) + 1 > base;
    const bool above = from.delta > 0 && uint64_t(from.delta) > std::numeric_limits<uint64_t>::max() - base;
    if (below || above)
        return fail(IoError{IoErrorKind::InvalidInput, "seek before the start"});
    pos_ = from.delta < 0 ? base - (uint64_t(-(from.delta + 1)) + 1) : base + uint64_t(from.delta);
    return pos_;
}

} // namespace lum::remote
