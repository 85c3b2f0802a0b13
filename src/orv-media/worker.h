#pragma once
/// The decoder worker: a thread "orv-decode" per opened file that decodes
/// ahead of the player, deinterlaces, converts to RGBA and keeps up to
/// `kQueueDepth` display-ready pictures in a shared `FrameQueue`.
///
/// The user-interface thread owns the `Player`, takes pictures from the
/// queue at the pace of its clock and moves the decoder with `seek`. Every
/// seek starts a new generation: pictures, and the end marks, decoded for
/// an older generation never pass as the current one's.
///
/// Shared between the two threads: the `FrameQueue` (one mutex, held only
/// for bookkeeping, never while decoding) and the one-byte deinterlace
/// setting, which the worker reads at each seek.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "lum-base/channel.h"
#include "lum-base/result.h"
#include "orv-media/display.h"
#include "orv-media/error.h"
#include "orv-media/video.h"

namespace orv::media::worker {

using media::DecodedFrame;
using media::DeinterlaceMode;

/// Pictures the worker keeps ready ahead of the player.
inline constexpr size_t kQueueDepth = 8;

struct QueuedFrame {
    std::shared_ptr<const DecodedFrame> frame;
    uint64_t index = 0;      ///< Frame index (`orv::media::frame_index`).
    uint64_t generation = 0; ///< The seek generation it was decoded for.
};

/// The worker's output, reached only under its lock (`SharedFrameQueue`).
struct FrameQueue {
    /// In production order: within one generation, ascending frame index.
    std::deque<QueuedFrame> entries;
    /// The display text of the last error; kept across seeks.
    std::optional<std::string> error;
    /// The generation the worker's output must carry to be accepted.
    uint64_t generation = 0;
    /// No further picture will come for `generation`: the file ended, or
    /// the worker stopped on an error (then `failed` is set too).
    bool eof = false;
    /// `eof` was raised by an error for `generation`, not by the end of the
    /// file: the last picture queued is not the file's last frame.
    bool failed = false;
};

/// A `FrameQueue` and its lock. `lock()` returns a guard that holds the
/// lock for as long as it lives.
class SharedFrameQueue {
public:
    class Guard {
    public:
        FrameQueue& operator*() const { return *queue_; }
        FrameQueue* operator->() const { return queue_; }

    private:
        friend class SharedFrameQueue;
        Guard(std::mutex& mutex, FrameQueue& queue) : lock_(mutex), queue_(&queue) {}
        std::unique_lock<std::mutex> lock_;
        FrameQueue* queue_;
    };

    Guard lock() { return Guard(mutex_, queue_); }

private:
    std::mutex mutex_;
    FrameQueue queue_;
};

struct SeekCommand {
    uint64_t frame = 0;
    uint64_t generation = 0;
};
struct StopCommand {};
using PlayerCommand = std::variant<SeekCommand, StopCommand>;

/// The handle of one decoder worker. Dropping it stops the worker and
/// waits for its thread to end.
class Player {
public:
    Player(Player&&) noexcept;
    Player& operator=(Player&&) noexcept;
    ~Player();

    /// The stream's description, the `Player`'s own copy.
    const VideoInfo& info() const { return info_; }
    /// The worker's output; lock it to take pictures.
    SharedFrameQueue& queue() const { return *queue_; }
    /// The generation of the last seek (0 before the first).
    uint64_t generation() const { return generation_; }

    /// Starts a new generation at `frame`: empties the queue, clears its end
    /// marks and asks the worker to decode from there. Never fails; a seek
    /// sent to a worker that has ended is dropped.
    void seek(uint64_t frame);

    DeinterlaceMode deinterlace_mode() const;
    /// Stores the mode and seeks to `frame`, so that the mode applies from
    /// that frame on.
    void set_deinterlace(DeinterlaceMode mode, uint64_t frame);

    struct Shared;

private:
    Player(VideoInfo info, lum::Sender<PlayerCommand> commands, std::shared_ptr<Shared> shared);
    void stop();

    VideoInfo info_;
    lum::Sender<PlayerCommand> commands_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<SharedFrameQueue> queue_;
    uint64_t generation_ = 0;

    friend lum::Result<Player, MediaError> spawn_decoder(const std::filesystem::path& path);
};

/// Opens the video and starts its worker thread "orv-decode", which fills
/// the queue from the first frame with the deinterlace mode `Auto`. Fails
/// with the opening error (nothing is started), or with a system error
/// number when the thread cannot be created.
lum::Result<Player, MediaError> spawn_decoder(const std::filesystem::path& path);

} // namespace orv::media::worker
