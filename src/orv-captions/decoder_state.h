#pragma once
/// The decoders of one caption track (CEA-708, XDS, CEA-608) brought to any
/// frame the operator jumps to. 608/708 captions are a stream of commands
/// whose meaning depends on everything before them, so the state keeps
/// checkpoints, copies of the decoders after every frame up to keys 899,
/// 1799, 2699, … (900 × k − 1): a backward seek restarts from the nearest
/// checkpoint and decodes fewer than 900 frames; a forward seek also starts
/// from the last checkpoint before its target when that lies ahead of the
/// current frame, and otherwise decodes only the frames in between.
///
/// Each caption track has its own state; its owner creates the two
/// together. A state is used by one thread at a time, and that thread holds
/// the track's read lock for the whole of `decode_until`, so that the loader
/// cannot add a batch in the middle. While the loader is still filling the
/// track, frames beyond its last frame are clamped to it and a later call
/// with a larger frame goes on from there.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "lum-core/triplet.h"
#include "orv-captions/cea608.h"
#include "orv-captions/cea708.h"
#include "orv-captions/track.h"
#include "orv-captions/xds.h"

namespace orv::captions {

/// The decoders proper: a plain value, copied whole.
struct DecoderSnapshot {
    cea708::Cea708Decoder cea708;
    xds::XdsDecoder xds;
    cea608::Cea608Decoder cea608;

    friend bool operator==(const DecoderSnapshot&, const DecoderSnapshot&) = default;
};

/// Frames between checkpoints.
inline constexpr uint64_t kCheckpointInterval = 900;
/// Keys stored one by one across a stretch without captions: 100 days at
/// 60 frames per second. A longer stretch keeps its first and last key.
inline constexpr uint64_t kMaxCheckpointsPerGap = 576000;

/// The smallest checkpoint key at or after `first`: 899 for 0 to 899, 1799
/// for 900 to 1799, …; nothing past the last key that 64 bits hold.
constexpr std::optional<uint64_t> first_checkpoint_key(uint64_t first)
{
    const uint64_t k = first / kCheckpointInterval + 1;
    if (k > UINT64_MAX / kCheckpointInterval)
        return std::nullopt;
    return k * kCheckpointInterval - 1;
}

class DecoderState {
public:
    /// A blank state: every 608 channel initial (pop-on, both memories empty,
    /// cursor on row 15), no 708 windows, an empty XDS decoder, no frame fed,
    /// no checkpoints.
    DecoderState() = default;

    /// Feeds one frame's triplets in order: cc_type 0 to the 608 decoder as
    /// field 1, cc_type 1 to the 608 decoder as field 2 and then to the XDS
    /// decoder, cc_type 2 and 3 to the 708 decoder. Every path that feeds
    /// triplets uses this dispatch.
    static void feed_cc_data(DecoderSnapshot& decoders, std::span<const lum::CcTriplet> triplets);
    void feed_cc_data(std::span<const lum::CcTriplet> triplets);

    /// Brings the decoders to the state after `frame`, clamped to the
    /// track's last frame; nothing happens on a track that never had a frame.
    void decode_until(const CaptionTrack& track, uint64_t frame);

    /// A deep copy of the decoders.
    DecoderSnapshot snapshot() const { return decoders_; }
    const DecoderSnapshot& decoders() const { return decoders_; }

    /// The last frame fed; nothing for a blank state.
    std::optional<uint64_t> last_frame() const { return last_frame_; }

    /// CC1 to CC4 for 0 to 3; above 3 gives CC4.
    const cea608::Cea608Channel& channel_608(uint64_t n) const;
    /// Services 1 to 6; 0 gives service 1, above 6 gives service 6.
    const cea708::Cea708Service& service_708(uint64_t n) const;
    const xds::XdsDecoder& xds() const { return decoders_.xds; }

    /// The stored checkpoints by key. Checkpoints are never removed; a key
    /// stored again is replaced.
    const std::map<uint64_t, std::shared_ptr<const DecoderSnapshot>>& checkpoints() const
    {
        return checkpoints_;
    }

private:
    void go_back_to(uint64_t target);
    void skip_ahead_to(uint64_t target);
    /// Stores the checkpoints from key `next` up to `limit` and moves `next`
    /// past them.
    void store_checkpoints_through(uint64_t limit, std::optional<uint64_t>& next);
    void store_checkpoint(uint64_t key);

    DecoderSnapshot decoders_;
    std::optional<uint64_t> last_frame_;
    // Consecutive keys between which nothing was fed share one copy.
    std::map<uint64_t, std::shared_ptr<const DecoderSnapshot>> checkpoints_;
    std::shared_ptr<const DecoderSnapshot> unchanged_since_;
};

} // namespace orv::captions
