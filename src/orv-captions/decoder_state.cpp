#include "orv-captions/decoder_state.h"

#include <algorithm>

namespace orv::captions {

namespace {

std::optional<uint64_t> next_key(uint64_t key)
{
    if (key > UINT64_MAX - kCheckpointInterval)
        return std::nullopt;
    return key + kCheckpointInterval;
}

} // namespace

void DecoderState::feed_cc_data(DecoderSnapshot& decoders, std::span<const lum::CcTriplet> triplets)
{
    for (const lum::CcTriplet& t : triplets) {
        const uint16_t pair = uint16_t(t[1] | t[2] << 8);
        switch (lum::cc_type(t)) {
        case lum::CcType::Cea608Field1: decoders.cea608.feed(0, pair); break;
        case lum::CcType::Cea608Field2:
            decoders.cea608.feed(1, pair);
            decoders.xds.feed(pair);
            break;
        case lum::CcType::DtvccData:
        case lum::CcType::DtvccStart: decoders.cea708.feed(uint8_t(lum::cc_type(t)), pair); break;
        }
    }
}

void DecoderState::feed_cc_data(std::span<const lum::CcTriplet> triplets)
{
    unchanged_since_.reset();
    feed_cc_data(decoders_, triplets);
}

void DecoderState::decode_until(const CaptionTrack& track, uint64_t frame)
{
    const std::optional<uint64_t> track_last = track.last_frame();
    if (!track_last)
        return;
    const uint64_t target = std::min(frame, *track_last);
    if (last_frame_ && *last_frame_ > target)
        go_back_to(target);
    else
        skip_ahead_to(target);
    if (last_frame_ && *last_frame_ >= target)
        return;

    const uint64_t first = last_frame_ ? *last_frame_ + 1 : 0;
    std::optional<uint64_t> next = first_checkpoint_key(first);
    for (const TrackEntry& entry : track.range(first, target)) {
        // A checkpoint holds every frame up to its key and none after it.
        if (entry.frame > 0)
            store_checkpoints_through(entry.frame - 1, next);
        feed_cc_data(entry.triplets);
    }
    store_checkpoints_through(target, next);
    last_frame_ = target;
}

void DecoderState::store_checkpoints_through(uint64_t limit, std::optional<uint64_t>& next)
{
    if (!next || *next > limit)
        return;
    // Nothing is fed between these keys, so they all hold the same state.
    // A gap wider than any programme (a damaged frame index) keeps only its
    // first and last key: a seek into it restores the same state and has
    // nothing to feed either way.
    const uint64_t last_key = *next + (limit - *next) / kCheckpointInterval * kCheckpointInterval;
    if ((last_key - *next) / kCheckpointInterval >= kMaxCheckpointsPerGap) {
        store_checkpoint(*next);
        next = last_key;
    }
    while (next && *next <= limit) {
        store_checkpoint(*next);
        next = next_key(*next);
    }
}

void DecoderState::go_back_to(uint64_t target)
{
    auto after = checkpoints_.upper_bound(target);
    if (after == checkpoints_.begin()) {
        decoders_ = DecoderSnapshot{};
        last_frame_.reset();
        unchanged_since_.reset();
        return;
    }
    const auto& [key, checkpoint] = *std::prev(after);
    decoders_ = *checkpoint;
    last_frame_ = key;
    unchanged_since_ = checkpoint;
}

void DecoderState::skip_ahead_to(uint64_t target)
{
    // A checkpoint between the current frame and the target already holds
    // every frame up to its key, so a long jump forward decodes no more than
    // a jump back does.
    auto after = checkpoints_.upper_bound(target);
    if (after == checkpoints_.begin())
        return;
    const auto& [key, checkpoint] = *std::prev(after);
    if (last_frame_ && *last_frame_ >= key)
        return;
    decoders_ = *checkpoint;
    last_frame_ = key;
    unchanged_since_ = checkpoint;
}

void DecoderState::store_checkpoint(uint64_t key)
{
    if (!unchanged_since_)
        unchanged_since_ = std::make_shared<const DecoderSnapshot>(decoders_);
    checkpoints_[key] = unchanged_since_;
}

const cea608::Cea608Channel& DecoderState::channel_608(uint64_t n) const
{
    return decoders_.cea608.channels[std::min<uint64_t>(n, 3)];
}

const cea708::Cea708Service& DecoderState::service_708(uint64_t n) const
{
    const uint64_t index = n == 0 ? 0 : std::min<uint64_t>(n, cea708::kServiceCount) - 1;
    return decoders_.cea708.services[index];
}

} // namespace orv::captions
