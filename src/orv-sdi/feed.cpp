/*
 * Supplies the sound that belongs to each output frame. fill_audio finds the playing segment's
 * feed, fill_from moves that feed up to the requested 48 kHz sample, and refill decodes and
 * resamples one block at a time into the queue whenever it runs short. The feed's position counts
 * from the segment's start and only grows. Once the feed has ended, zeros take the place of
 * samples, so a request still gets its full length.
 */
#include "orv-sdi/feed.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lum-base/checked.h"
#include "orv-sdi/frame.h"

namespace orv::sdi {

void SampleQueue::append(std::span<const float> samples)
{
    // Reclaim the consumed front before the storage would have to grow.
    if (head_ > 0 && data_.size() + samples.size() > data_.capacity()) {
        data_.erase(data_.begin(), data_.begin() + ptrdiff_t(head_));
        head_ = 0;
    }
    data_.insert(data_.end(), samples.begin(), samples.end());
}

size_t SampleQueue::drop(size_t count)
{
    const size_t n = std::min(count, size());
    head_ += n;
    // Clearing keeps the capacity, so a queue that has run dry fills from the front again without
    // the erase in append.
    if (head_ == data_.size())
        clear();
    return n;
}

void SampleQueue::clear()
{
    data_.clear();
    head_ = 0;
}

AudioFeed::AudioFeed(media::audio::AudioDecoder decoder_in)
    : decoder(std::move(decoder_in)),
      resampler(decoder.sample_rate(), kSdiAudioRate, decoder.channel_count()),
      channels(std::max<size_t>(decoder.channel_count(), 1))
{
}

namespace feed {

uint64_t first_sample(uint64_t frame, int64_t frame_duration, int64_t time_scale)
{
    if (time_scale <= 0 || frame_duration <= 0)
        return 0;
    using u128 = lum::uint128;
    // At 1001/30000 s per frame, frame 1 starts at sample 1601 (from 1601.6) and frame 2 at 3203
    // (from 3203.2): slices differ by a sample, but the rounding never adds up.
    const u128 samples =
        u128(frame) * u128(uint64_t(frame_duration)) * kSdiAudioRate / u128(uint64_t(time_scale));
    return samples > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                          : uint64_t(samples);
}

void refill(AudioFeed& feed, std::vector<float>& scratch)
{
    scratch.clear();
    auto block = media::audio::decode_packets(feed.decoder);
    if (!block && ++feed.failures < kMaxDecodeFailures)
        return; // a damaged block: its hole is filled when the next one comes
    // Reached at the regular end of the audio and on the 32nd refusal in a row; `ended` then stops
    // the loops in fill_from from asking again.
    if (!block || !*block) {
        feed.resampler.flush(scratch);
        feed.ended = true;
        feed.queue.append(scratch);
        return;
    }
    feed.failures = 0;
    const media::audio::AudioChunk& chunk = **block;
    const double rate = std::max<uint32_t>(feed.decoder.sample_rate(), 1);
    if (!feed.origin)
        feed.origin = chunk.start;
    // The expected start comes from the frames given to the resampler, so samples it still holds
    // back don't look like a hole. At 48 kHz a lost block of 1024 frames gives a gap of 1024,
    // above the minimum of 240, and is filled.
    const double expected = *feed.origin + double(feed.input_frames) / rate;
    const double gap = std::round((chunk.start - expected) * rate);
    if (gap >= kMinGapSeconds * rate && gap <= kMaxGapSeconds * rate) {
        const std::vector<float> silence(size_t(gap) * feed.channels, 0.0f);
        feed.resampler.process(silence, scratch);
        feed.input_frames += uint64_t(gap);
    }
    feed.resampler.process(chunk.samples, scratch);
    feed.input_frames += chunk.samples.size() / feed.channels;
    feed.queue.append(scratch);
}

int32_t to_s32(float value)
{
    if (std::isnan(value))
        return 0;
    // Worked out in double, because a float would round 2147483647 up to 2^31, which int32_t can't
    // hold.
    const double scaled = double(std::clamp(value, -1.0f, 1.0f)) * 2147483647.0;
    const double rounded = std::round(scaled); // half away from zero
    return int32_t(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

void fill_from(AudioFeed& feed, uint64_t segment_start, uint64_t s0, size_t n, size_t channels,
               std::vector<int32_t>& buffer)
{
    const size_t c = feed.channels;
    const uint64_t wanted = s0 > segment_start ? s0 - segment_start : 0;
    while (feed.position < wanted) {
        if (!feed.queue.empty()) {
            const uint64_t behind = wanted - feed.position;
            // Compared by division so that `behind` × c is formed only when it fits within the
            // queue's size.
            const size_t limit = behind > feed.queue.size() / c ? feed.queue.size() : size_t(behind) * c;
            feed.position += feed.queue.drop(limit) / c;
        } else if (feed.ended) {
            feed.position = wanted;
        } else {
            refill(feed, feed.scratch);
        }
    }
    while (feed.queue.size() < c * n && !feed.ended)
        refill(feed, feed.scratch);
    buffer.reserve(buffer.size() + n * channels);
    for (size_t f = 0; f < n; ++f) {
        for (size_t j = 0; j < channels; ++j)
            buffer.push_back(j < c && j < feed.queue.size() ? to_s32(feed.queue[j]) : 0);
        feed.queue.drop(c);
        ++feed.position;
    }
}

void fill_audio(FrameState& state, uint64_t s0, size_t n, size_t channels, std::vector<int32_t>& buffer)
{
    auto* playing = std::get_if<PlayingSegment>(&state.segment);
    if (playing && playing->last && playing->video && playing->video->audio) {
        const SegmentVideo& video = *playing->video;
        const uint64_t start = first_sample(playing->start, video.frame_duration, video.time_scale);
        fill_from(*playing->video->audio, start, s0, n, channels, buffer);
        return;
    }
    buffer.insert(buffer.end(), n * channels, 0);
}

} // namespace feed
} // namespace orv::sdi
