#include "orv-media/audio/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "lum-base/checked.h"
#include "orv-media/audio/codec.h"
#include "orv-media/av_handles.h"
#include "orv-media/input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

namespace orv::media::audio {
namespace {

/// Consecutive failed reads of damaged input, without the read position
/// moving on, after which the input is taken as ended. Damage that a demuxer
/// skips moves the position; a packet it offers again and again never
/// would, and retrying it would spin for ever. (Inputs read through nested
/// contexts, such as HLS, never move the outer position, so the bound is
/// generous.)
constexpr int kMaxStalledReads = 1000;

/// How much earlier than the target a seek is repeated when the demuxer
/// lands too late, in microseconds: some demuxers round the target to the
/// nearest edit unit, others land on the very packet that holds it.
constexpr int64_t kSeekBackoffs[] = {500'000, 1'000'000, 2'000'000, 4'000'000, 8'000'000, 16'000'000};

/// Frames a decoder without a known frame size needs before its output is
/// exact again after a flush.
constexpr int kDefaultWarmUpFrames = 4096;

/// A first-in first-out queue of samples over one buffer that grows to the
/// longest backlog seen and is then reused: appending a decoded frame and
/// taking a chunk cost no allocation in the steady state.
class SampleQueue {
public:
    size_t size() const { return tail_ - head_; }
    const float* data() const { return buffer_.data() + head_; }

    /// Room for `n` more samples at the back, to be written by the caller.
    float* append(size_t n)
    {
        if (tail_ + n > buffer_.size()) {
            const size_t live = size();
            if (live > 0)
                std::memmove(buffer_.data(), buffer_.data() + head_, live * sizeof(float));
            head_ = 0;
            tail_ = live;
            if (live + n > buffer_.size())
                buffer_.resize(std::max(buffer_.size() * 2, live + n));
        }
        float* out = buffer_.data() + tail_;
        tail_ += n;
        return out;
    }

    void pad_to(size_t n)
    {
        if (size() < n) {
            const size_t missing = n - size();
            std::fill_n(append(missing), missing, 0.0f);
        }
    }

    void drop(size_t n)
    {
        head_ += std::min(n, size());
        if (head_ == tail_)
            head_ = tail_ = 0;
    }

    void clear() { head_ = tail_ = 0; }

private:
    std::vector<float> buffer_;
    size_t head_ = 0;
    size_t tail_ = 0;
};

struct StreamDecoder {
    int64_t stream_index;
    av::CodecContext codec;
    double time_base;          ///< Seconds per tick of the stream's timestamps.
    double warm_up;            ///< Seconds decoded after a flush before the output is exact.
    std::vector<size_t> slots; ///< The slots fed by this stream, in slot order.
};

/// A seek whose landing point has not been checked yet.
struct Landing {
    int64_t origin;     ///< The time first handed to the demuxer, microseconds.
    int64_t sought;     ///< The time last handed to it.
    size_t backoff = 0; ///< The next entry of `kSeekBackoffs` to try.
};

/// One monitored channel: which stream decoder feeds it, and which of that
/// stream's channels.
struct Slot {
    size_t decoder;
    uint64_t channel;
};

} // namespace

struct AudioDecoder::State {
    Input input;
    std::vector<StreamDecoder> decoders;
    std::vector<Slot> slots;
    AudioChoice choice;
    std::vector<StreamLayout> streams;
    uint32_t sample_rate = 0;
    std::vector<SampleQueue> queues; ///< One per slot.

    std::optional<double> position; ///< Media time of the next frame to be taken.
    std::optional<double> skip_to;  ///< Pending seek target.
    std::optional<Landing> landing; ///< Set from a seek until its landing point is known.
    double warm_up = 0.0;           ///< The longest warm-up of the stream decoders.
    bool at_end = false;

    av::Packet packet = av::make_packet();
    av::Frame frame = av::make_frame();
    int stalled_reads = 0;
    int64_t stalled_at = -1; ///< Read position of the last invalid-data read.
};

namespace {

using State = AudioDecoder::State;

// ---- Sample conversion ---------------------------------------------------

template <typename T>
float to_float(T x);
template <>
float to_float(uint8_t x)
{
    return float(int(x) - 128) * 0.0078125f;
}
template <>
float to_float(int16_t x)
{
    return float(x) * 0x1p-15f;
}
template <>
float to_float(int32_t x)
{
    return float(x) * 0x1p-31f;
}
template <>
float to_float(float x)
{
    return x;
}
template <>
float to_float(double x)
{
    return float(x);
}
template <>
float to_float(int64_t x)
{
    return float(double(x) * 0x1p-63);
}

/// Appends up to `count` samples of one channel, reading element `first`,
/// then every `stride`-th, of a plane of `limit` elements.
template <typename T>
void append_channel(SampleQueue& queue, const uint8_t* plane, size_t first, size_t stride, size_t count,
                    size_t limit)
{
    const size_t available = first < limit ? (limit - first + stride - 1) / stride : 0;
    const size_t n = std::min(count, available);
    const T* in = reinterpret_cast<const T*>(plane) + first;
    float* out = queue.append(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = to_float(in[i * stride]);
}

template <typename T>
void append_channel(SampleQueue& queue, const AVFrame& frame, int channel, bool planar)
{
    const int channels = frame.ch_layout.nb_channels;
    const size_t limit = size_t(std::max(frame.linesize[0], 0)) / sizeof(T);
    const size_t count = size_t(std::max(frame.nb_samples, 0));
    if (planar)
        append_channel<T>(queue, frame.extended_data[channel], 0, 1, count, limit);
    else
        append_channel<T>(queue, frame.extended_data[0], size_t(channel), size_t(channels), count, limit);
}

/// One channel of a decoded frame onto the slot's queue as f32.
void append_samples(SampleQueue& queue, const AVFrame& frame, uint64_t wanted)
{
    const int channels = frame.ch_layout.nb_channels;
    const auto format = AVSampleFormat(frame.format);
    const size_t count = size_t(std::max(frame.nb_samples, 0));
    if (channels < 1) {
        queue.pad_to(queue.size() + count);
        return;
    }
    // A stream that changed its layout to fewer channels gives its last one.
    const int channel = int(std::min<uint64_t>(wanted, uint64_t(channels - 1)));
    const bool planar = av_sample_fmt_is_planar(format);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: append_channel<uint8_t>(queue, frame, channel, planar); break;
    case AV_SAMPLE_FMT_S16: append_channel<int16_t>(queue, frame, channel, planar); break;
    case AV_SAMPLE_FMT_S32: append_channel<int32_t>(queue, frame, channel, planar); break;
    case AV_SAMPLE_FMT_FLT: append_channel<float>(queue, frame, channel, planar); break;
    case AV_SAMPLE_FMT_DBL: append_channel<double>(queue, frame, channel, planar); break;
    case AV_SAMPLE_FMT_S64: append_channel<int64_t>(queue, frame, channel, planar); break;
    default: queue.pad_to(queue.size() + count); break;
    }
}

// ---- Decoding --------------------------------------------------------------

std::optional<double> frame_time(const AVFrame& frame, double time_base)
{
    int64_t ts = frame.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = frame.pts;
    if (ts == AV_NOPTS_VALUE)
        return std::nullopt;
    return double(ts) * time_base;
}

void queue_frame(State& state, const StreamDecoder& decoder, const AVFrame& frame)
{
    for (size_t slot : decoder.slots) {
        SampleQueue& queue = state.queues[slot];
        // Only the first channel of the choice sets the time; the others are
        // paired with it by order of arrival.
        if (slot == 0 && queue.size() == 0)
            if (auto time = frame_time(frame, decoder.time_base))
                state.position = *time;
        append_samples(queue, frame, state.slots[slot].channel);
    }
}

/// Takes every frame the stream decoder has ready. EAGAIN (nothing more for
/// now) and EOF (fully drained) both end the call successfully.
lum::Result<void, MediaError> receive_frames(State& state, size_t index)
{
    StreamDecoder& decoder = state.decoders[index];
    AVFrame* frame = state.frame.get();
    for (;;) {
        const int code = avcodec_receive_frame(decoder.codec.get(), frame);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return {};
        if (code < 0)
            return lum::fail(MediaError::ffmpeg(code));
        queue_frame(state, decoder, *frame);
        av_frame_unref(frame);
    }
}

/// Drains every stream decoder once the input has ended. A decoder that was
/// drained already answers EOF, so a retry after a failure goes on with the
/// next decoder instead of failing again.
lum::Result<void, MediaError> drain_decoders(State& state)
{
    for (size_t i = 0; i < state.decoders.size(); ++i) {
        const int code = avcodec_send_packet(state.decoders[i].codec.get(), nullptr);
        if (code < 0 && code != AVERROR_EOF)
            return lum::fail(MediaError::ffmpeg(code));
        TRY(receive_frames(state, i));
    }
    state.at_end = true;
    return {};
}

/// The next packet of the input, or false when the input has ended: at its
/// end, on a read failure, or when reads of damaged input stop making
/// progress. Invalid data is skipped, and so is EAGAIN, which the MPEG-TS
/// demuxer answers after a stretch of bytes without a sync byte.
bool read_packet(State& state)
{
    for (;;) {
        const int code = av_read_frame(state.input.get(), state.packet.get());
        if (code >= 0) {
            state.stalled_reads = 0;
            return true;
        }
        if (code != AVERROR_INVALIDDATA && code != AVERROR(EAGAIN))
            return false;
        const int64_t at = state.input->pb ? avio_tell(state.input->pb) : -1;
        if (at != state.stalled_at) {
            state.stalled_at = at;
            state.stalled_reads = 0;
        } else if (++state.stalled_reads >= kMaxStalledReads) {
            return false;
        }
    }
}

StreamDecoder* decoder_of(State& state, int64_t stream_index)
{
    for (StreamDecoder& decoder : state.decoders)
        if (decoder.stream_index == stream_index)
            return &decoder;
    return nullptr;
}

/// Reads one packet and decodes it when it belongs to the choice.
lum::Result<void, MediaError> feed_packet(State& state)
{
    if (!read_packet(state))
        return drain_decoders(state);
    AVPacket* packet = state.packet.get();
    StreamDecoder* decoder = decoder_of(state, packet->stream_index);
    if (!decoder) {
        av_packet_unref(packet);
        return {};
    }
    const int code = avcodec_send_packet(decoder->codec.get(), packet);
    av_packet_unref(packet);
    if (code < 0)
        return lum::fail(MediaError::ffmpeg(code));
    return receive_frames(state, size_t(decoder - state.decoders.data()));
}

size_t shortest_queue(const State& state)
{
    size_t n = std::numeric_limits<size_t>::max();
    for (const SampleQueue& queue : state.queues)
        n = std::min(n, queue.size());
    return state.queues.empty() ? 0 : n;
}

size_t longest_queue(const State& state)
{
    size_t n = 0;
    for (const SampleQueue& queue : state.queues)
        n = std::max(n, queue.size());
    return n;
}

/// Frames still to drop before the pending seek target, counted from
/// `position`; clears the target once it lies within these `n` frames.
size_t frames_to_skip(State& state, double position, double rate, size_t n)
{
    if (!state.skip_to)
        return 0;
    const double frames = std::max((*state.skip_to - position) * rate, 0.0);
    const uint64_t s = lum::saturating_round<uint64_t>(frames);
    if (s < n)
        state.skip_to.reset();
    return size_t(std::min<uint64_t>(s, n));
}

/// Cuts `n` frames off the queues, dropping those before a pending seek
/// target, and interleaves the rest in slot order.
std::optional<AudioChunk> take_frames(State& state, size_t n)
{
    const double p = state.position.value_or(0.0);
    const double rate = state.sample_rate == 0 ? 1.0 : double(state.sample_rate);
    const size_t skip = frames_to_skip(state, p, rate, n);
    state.position = p + double(n) / rate;

    const size_t kept = n - skip;
    const size_t channels = state.queues.size();
    AudioChunk chunk;
    chunk.start = p + double(skip) / rate;
    chunk.samples.resize(kept * channels);
    for (size_t c = 0; c < channels; ++c) {
        SampleQueue& queue = state.queues[c];
        const float* in = queue.data();
        const size_t available = queue.size() > skip ? std::min(queue.size() - skip, kept) : 0;
        for (size_t i = 0; i < available; ++i)
            chunk.samples[i * channels + c] = in[skip + i];
        // A queue shorter than `n` gives silence for what it lacks (the
        // resize above left zeros there).
        queue.drop(n);
    }
    if (kept == 0)
        return std::nullopt;
    return chunk;
}

std::optional<AudioChunk> take_chunk(State& state, size_t n)
{
    if (auto chunk = take_frames(state, n))
        return chunk;
    // Everything was before the seek target: try what is left queued.
    const size_t left = shortest_queue(state);
    return left > 0 ? take_frames(state, left) : std::nullopt;
}

/// What remains after the end of the input, the shorter channels completed
/// with silence.
std::optional<AudioChunk> take_remainder(State& state)
{
    const size_t longest = longest_queue(state);
    if (longest == 0)
        return std::nullopt;
    for (SampleQueue& queue : state.queues)
        queue.pad_to(longest);
    return take_chunk(state, longest);
}

std::vector<StreamLayout> stream_layouts(const std::vector<AudioChannel>& channels)
{
    std::vector<StreamLayout> layouts;
    for (const AudioChannel& channel : channels) {
        const StreamLayout layout{channel.stream_index, channel.channels};
        if (layouts.empty() || layouts.back() != layout)
            layouts.push_back(layout);
    }
    return layouts;
}

/// Seconds of input a decoder needs after a flush before its output equals
/// that of an uninterrupted decode: none for PCM, whose samples stand alone;
/// two frames (or the codec's declared pre-roll) for the others, whose
/// output overlaps the previous frame.
double warm_up_seconds(const AVCodecContext& codec)
{
    const bool pcm = codec.codec_id >= AV_CODEC_ID_FIRST_AUDIO && codec.codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (pcm || codec.sample_rate <= 0)
        return 0.0;
    const int frames = codec.frame_size > 0 ? 2 * codec.frame_size : kDefaultWarmUpFrames;
    return double(std::max(frames, codec.seek_preroll)) / double(codec.sample_rate);
}

lum::Result<size_t, MediaError> decoder_for(State& state, int64_t stream_index)
{
    if (StreamDecoder* existing = decoder_of(state, stream_index))
        return size_t(existing - state.decoders.data());
    if (stream_index < 0 || uint64_t(stream_index) >= state.input->nb_streams)
        return lum::fail(MediaError::ffmpeg(AVERROR_STREAM_NOT_FOUND));
    const AVStream& stream = *state.input->streams[stream_index];
    auto codec = open_audio_codec(stream);
    if (!codec)
        return lum::fail(MediaError::ffmpeg(codec.error()));
    state.sample_rate = uint32_t(std::max((*codec)->sample_rate, 0));
    const double time_base = av_q2d(stream.time_base);
    const double warm_up = warm_up_seconds(**codec);
    state.warm_up = std::max(state.warm_up, warm_up);
    state.decoders.push_back({stream_index, std::move(*codec), time_base, warm_up, {}});
    return state.decoders.size() - 1;
}

/// Seeks the demuxer to a point at or before `target` microseconds.
int reposition(State& state, int64_t target)
{
    const int64_t upper = target == std::numeric_limits<int64_t>::max() ? target : target + 1;
    // A read interrupted by the exit callback leaves the I/O context failed;
    // clear it so that the seek can read again, and put it back if it fails.
    AVIOContext* io = state.input->pb;
    const bool interrupted = io && io->error == AVERROR_EXIT;
    if (interrupted) {
        io->eof_reached = 0;
        io->error = 0;
    }
    const int code =
        avformat_seek_file(state.input.get(), -1, std::numeric_limits<int64_t>::min(), target, upper, 0);
    if (code < 0 && interrupted) {
        io->eof_reached = 1;
        io->error = AVERROR_EXIT;
    }
    return code;
}

/// Forgets everything decoded before a successful reposition.
void restart(State& state)
{
    for (StreamDecoder& stream : state.decoders)
        avcodec_flush_buffers(stream.codec.get());
    for (SampleQueue& queue : state.queues)
        queue.clear();
    state.position.reset();
    state.at_end = false;
    state.stalled_reads = 0;
    state.stalled_at = -1;
}

/// Once the first frame after a seek has set the position: when it lies
/// past the target (less the warm-up), seeks again further back, up to the
/// start of the file and at most once per back-off step.
void check_landing(State& state)
{
    if (!state.landing || !state.position || !state.skip_to)
        return;
    const double rate = state.sample_rate == 0 ? 1.0 : double(state.sample_rate);
    const double latest = *state.skip_to - state.warm_up + 0.5 / rate;
    Landing& landing = *state.landing;
    if (*state.position <= latest || landing.sought <= 0 || landing.backoff >= std::size(kSeekBackoffs)) {
        state.landing.reset();
        return;
    }
    const int64_t target = std::max<int64_t>(landing.origin - kSeekBackoffs[landing.backoff], 0);
    ++landing.backoff;
    if (reposition(state, target) < 0) {
        state.landing.reset(); // Keep the late landing rather than fail.
        return;
    }
    landing.sought = target;
    restart(state);
}

} // namespace

AudioDecoder::AudioDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

uint32_t AudioDecoder::sample_rate() const
{
    return state_->sample_rate;
}

size_t AudioDecoder::channel_count() const
{
    return state_->slots.size();
}

const AudioChoice& AudioDecoder::choice() const
{
    return state_->choice;
}

const std::vector<StreamLayout>& AudioDecoder::streams() const
{
    return state_->streams;
}

lum::Result<AudioDecoder, MediaError> open_audio(const std::filesystem::path& path, const AudioChoice& choice)
{
    auto input = open_input(path);
    if (!input)
        return lum::fail(MediaError::ffmpeg(input.error()));
    auto state = std::make_unique<State>();
    state->input = std::move(*input);
    if (!state->packet || !state->frame)
        return lum::fail(MediaError::ffmpeg(AVERROR(ENOMEM)));
    state->streams = stream_layouts(list_channels(*state->input));
    for (const ChoiceChannel& channel : choice.channels) {
        const size_t decoder = TRY(decoder_for(*state, channel.stream_index));
        state->decoders[decoder].slots.push_back(state->slots.size());
        state->slots.push_back({decoder, channel.channel});
    }
    state->choice = choice;
    state->queues.resize(state->slots.size());
    return AudioDecoder(std::move(state));
}

lum::Result<std::optional<AudioChunk>, MediaError> decode_packets(AudioDecoder& decoder)
{
    State& state = *decoder.state_;
    for (;;) {
        // Checked before anything is taken, also when the call before
        // ended in an error right after the first frame of a seek.
        check_landing(state);
        if (const size_t n = shortest_queue(state); n > 0)
            if (auto chunk = take_chunk(state, n))
                return chunk;
        if (state.at_end)
            return take_remainder(state);
        TRY(feed_packet(state));
    }
}

lum::Result<void, MediaError> seek_audio(AudioDecoder& decoder, double seconds)
{
    State& state = *decoder.state_;
    // Decoders that need a warm-up are sought that much earlier, so that
    // the samples at the target are exact; the rest is dropped.
    const double from = std::max(seconds, 0.0) - state.warm_up;
    const int64_t sought = lum::saturating_cast<int64_t>(std::max(from, 0.0) * AV_TIME_BASE);
    if (int code = reposition(state, sought); code < 0)
        return lum::fail(MediaError::ffmpeg(code));
    restart(state);
    state.landing = Landing{sought, sought};
    state.skip_to = seconds;
    return {};
}

} // namespace orv::media::audio
