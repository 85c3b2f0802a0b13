#pragma once
/// The playout thread "orv-sdi-playout": keeps the card supplied with
/// frames. It reads the card's stream time, keeps the frames handed over 6
/// frames ahead of it, skips ahead when it has fallen behind, and for each
/// output frame pushes the prepared picture with its packets and timecode
/// and then the frame's 48 kHz audio slice.
///
/// Threads: the thread owns its `PlayoutState`. The engine thread sets the
/// stop flag and reads `PlayoutShared` and `StreamPosition`. The stop flag,
/// next frame and skipped count are atomics; the last error, the pushed
/// frame log and the stream position each have their own lock, taken only
/// to copy a value in or out and never two at a time. The playout thread
/// never takes the engine's status lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lum-base/result.h"
#include "orv-sdi/error.h"
#include "orv-sdi/frame.h"
#include "orv-sdi/output.h"
#include "orv-sdi/thread.h"

namespace orv::sdi {

/// The lead the thread keeps over the card's stream time, in frames.
inline constexpr uint64_t kPlayoutLead = 6;
/// Frames ahead of the stream time at which a late thread resumes.
inline constexpr uint64_t kUnderrunResume = 2;
/// Entries kept in the pushed-frame log.
inline constexpr size_t kPushedLogSize = 64;

/// One picture handed to the card.
struct PushedFrame {
    uint64_t output_frame = 0;
    uint64_t source_frame = 0;
    friend bool operator==(const PushedFrame&, const PushedFrame&) = default;
};

/// What the playout thread publishes besides the prepare log.
class PlayoutShared {
public:
    std::optional<std::string> last_error() const;
    void set_error(std::string text);
    /// The last (up to 64) pictures handed over, oldest first.
    std::vector<PushedFrame> pushed_log() const;
    void log_pushed(const PushedFrame& entry);

    /// The output frame after the last one pushed completely (picture and audio).
    std::atomic<uint64_t> next_frame{0};
    std::atomic<uint64_t> skipped_frames{0};
    std::atomic<bool> stop{false};

private:
    mutable std::mutex error_lock_;
    std::optional<std::string> error_;
    mutable std::mutex log_lock_;
    std::array<PushedFrame, kPushedLogSize> log_{};
    size_t log_next_ = 0;
    size_t log_size_ = 0;
};

/// The card's stream time as the playout thread last read it.
class StreamPosition {
public:
    struct Reading {
        bool valid = false;
        double frames = 0; ///< Stream time in frames.
    };
    Reading get() const;
    void set(Reading reading);

private:
    mutable std::mutex lock_;
    Reading reading_;
};

/// Everything the playout thread owns.
struct PlayoutState {
    PlayoutState(SdiOutput output, uint32_t channels, std::shared_ptr<PlayoutControl> control);

    SdiOutput output;
    FrameState frame;
    /// The next output frame to push.
    uint64_t next_index = 0;
    /// Output audio channels: 0 (no audio), 2, 8 or 16.
    uint32_t channels = 0;
    /// Reused from frame to frame.
    std::vector<int32_t> audio;
    std::shared_ptr<PlayoutControl> control;
    std::shared_ptr<PlayoutShared> shared = std::make_shared<PlayoutShared>();
    std::shared_ptr<StreamPosition> position = std::make_shared<StreamPosition>();
};

/// The running playout thread, kept by the engine.
class PlayoutHandle {
public:
    PlayoutHandle(PlayoutHandle&&) noexcept = default;
    PlayoutHandle& operator=(PlayoutHandle&&) noexcept;
    /// Stops and joins a thread not yet joined; its output is closed.
    ~PlayoutHandle();

    /// Starts the thread "orv-sdi-playout" over `state`.
    static lum::Result<PlayoutHandle, lum::IoError> spawn(PlayoutState state);

    /// Sets the stop flag and joins; the output comes back stopped. Fails
    /// with "playout thread panicked" when the thread did not return.
    lum::Result<SdiOutput, std::string> stop();
    StreamPosition::Reading position() const { return position_->get(); }
    std::optional<std::string> last_error() const { return shared_->last_error(); }
    const std::shared_ptr<PlayoutShared>& shared() const { return shared_; }

private:
    PlayoutHandle() = default;
    JoinableThread<SdiOutput> thread_;
    std::shared_ptr<PlayoutShared> shared_;
    std::shared_ptr<StreamPosition> position_;
};

namespace playout {

/// What the loop does next, from the next index i, the shared next frame
/// `nxt` and the stream time e (whole frames).
struct Step {
    uint64_t skipped = 0; ///< Frames given up to catch up.
    uint64_t index = 0;   ///< The next index to push (after skipping).
    bool sleep = false;   ///< The lead is full: wait before looking again.
};
Step next_step(uint64_t i, uint64_t nxt, uint64_t e);

/// A stream time in frames as a frame number: negative or failed readings
/// are 0, values beyond the range the largest frame number.
uint64_t whole_frames(std::optional<double> stream_time);

/// Prepares output frame `b` and hands it to the card: the picture, then
/// (with `channels` > 0) its audio slice, padded or cut to the slice's length.
lum::Result<void, SdiError> push_frame(SdiOutput& output, FrameState& frame, PlayoutControl& control,
                                       PlayoutShared& shared, uint64_t b, uint32_t channels,
                                       std::vector<int32_t>& buffer);

/// The thread body; returns the output, stopped.
SdiOutput run(PlayoutState& state);

} // namespace playout
} // namespace orv::sdi
