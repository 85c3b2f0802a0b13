#pragma once
/// A positioned reader over a remote resource of known length: the resource is
/// fetched in fixed-size chunks through a fetch interface, the chunks are kept
/// in a cache shared with worker threads, and a sequential reader has the
/// chunks ahead of it requested so that workers fetch while it consumes.
///
/// Threads: the reader belongs to one thread. It shares `RemoteShared` with
/// its workers; every access to the cache state happens under its one mutex,
/// and `changed` wakes every waiter whenever chunks are requested or stored.
/// Fetching always happens outside the lock, and each chunk is fetched by
/// exactly one party. Chunk bytes are immutable once stored, so the reader
/// copies out of the chunk in hand without the lock.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"

namespace lum::remote {

/// Where chunk data comes from. Called from the reader's thread and from
/// worker threads at once.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    virtual Result<Bytes, IoError> fetch(uint64_t offset, uint64_t length) = 0;
};

/// The cache entry of one chunk.
struct Pending {};
struct Ready {
    std::shared_ptr<const Bytes> bytes; ///< Exactly the chunk's length.
};
struct Failed {
    IoErrorKind kind;
    std::string text;
};
using ChunkState = std::variant<Pending, Ready, Failed>;

/// The cache and the source, shared between the reader and its workers.
struct RemoteShared {
    struct State {
        std::deque<uint64_t> order;    ///< Stored chunks, oldest first.
        std::deque<uint64_t> requests; ///< Waiting for a worker, front first.
        std::unordered_map<uint64_t, ChunkState> chunks;
        bool shutdown = false;
    };

    RemoteShared(std::shared_ptr<ChunkSource> source_, uint64_t total_, uint64_t chunk_size_)
        : source(std::move(source_)), total(total_), chunk_size(chunk_size_ ? chunk_size_ : 1)
    {
    }

    uint64_t chunk_count() const { return total == 0 ? 0 : (total - 1) / chunk_size + 1; }

    const std::shared_ptr<ChunkSource> source;
    const uint64_t total;      ///< Length of the resource in bytes.
    const uint64_t chunk_size; ///< Chunk i covers i × chunk_size up to the next.
    std::mutex mutex;
    State state;
    std::condition_variable changed;
};

/// Fetches chunk `index` (outside the lock). A source that returns another
/// length than asked is an unexpected-end error.
Result<Bytes, IoError> fetch_chunk(const RemoteShared& shared, uint64_t index);

/// Stores a fetch result; `held` must hold `shared.mutex`. Success evicts the
/// oldest stored chunks beyond `max_cached`; a failure is kept until the
/// reader reports it. Wakes every waiter.
void store_chunk(RemoteShared& shared, const std::unique_lock<std::mutex>& held, uint64_t index,
                 Result<Bytes, IoError> result, uint64_t max_cached);

/// How a reader is set up.
struct RemoteOptions {
    uint64_t chunk_size = uint64_t(1) << 20;
    uint64_t read_ahead = 4;  ///< Chunks requested beyond the one being read.
    uint64_t max_cached = 16; ///< Stored chunks kept at most (at least 1).
    uint32_t workers = 2;     ///< Fetch threads; 0 fetches on the reader's thread only.
};

/// A seek target: from the start, from the end (`total`) or from the position.
struct SeekFrom {
    enum class Base : uint8_t { Start, End, Current };
    Base base = Base::Start;
    uint64_t start = 0; ///< For `Start`.
    int64_t delta = 0;  ///< For `End` and `Current`.

    static SeekFrom from_start(uint64_t offset) { return {Base::Start, offset, 0}; }
    static SeekFrom from_end(int64_t delta) { return {Base::End, 0, delta}; }
    static SeekFrom from_current(int64_t delta) { return {Base::Current, 0, delta}; }
};

class RemoteReader final : public io::Reader {
public:
    RemoteReader(std::shared_ptr<ChunkSource> source, uint64_t total, RemoteOptions options = {});
    RemoteReader(const RemoteReader&) = delete;
    RemoteReader& operator=(const RemoteReader&) = delete;
    ~RemoteReader() override;

    /// Never returns bytes of two chunks in one call.
    Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
    /// Sets the absolute position, unchecked.
    Result<uint64_t, IoError> seek(uint64_t offset) override;
    /// Fails with "seek before the start" (invalid input) below 0 or past 2^64 − 1.
    Result<uint64_t, IoError> seek(SeekFrom from);

    /// Stops and joins the workers; run by the destructor.
    void shutdown();

    uint64_t position() const { return pos_; }
    uint64_t total() const { return shared_->total; }
    const std::shared_ptr<RemoteShared>& shared() const { return shared_; }

private:
    /// Makes chunk `index` the chunk in hand, fetching it if need be.
    Result<void, IoError> acquire(uint64_t index);
    void request_ahead(const std::unique_lock<std::mutex>& held, uint64_t index);

    std::optional<uint64_t> last_requested_;
    std::vector<std::thread> workers_;
    std::shared_ptr<RemoteShared> shared_;
    uint64_t read_ahead_;
    uint64_t max_cached_;
    uint64_t pos_ = 0;
    std::optional<std::pair<uint64_t, std::shared_ptr<const Bytes>>> current_;
};

} // namespace lum::remote
