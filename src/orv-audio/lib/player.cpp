/*
 * Opens a file's sound, joins it to an output device and a decoder thread, and turns the
 * operator's controls into changes of one mutex-guarded state. Opening first reads the file and
 * then claims the device, so that a device failure can hand the opened source back. Controls write
 * the state, which the output callback picks up at its next buffer; seeks also go to the decoder
 * as commands stamped with a generation. Teardown ends the decoder before the stream.
 */
#include "orv-audio/lib/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "orv-audio/lib/output.h"
#include "orv-captions/jobs.h"
#include "orv-media/audio/decoder.h"

namespace orv::audio {

namespace {

/// What the decoder thread owns; released before it reports its end.
struct DecoderTask {
    std::unique_ptr<BlockSource> source;
    CommandReceiver commands;
    // Shared ownership keeps the state alive for as long as the thread runs.
    std::shared_ptr<SharedAudio> shared;
    DecodeConfig config;
};

void report_output_error(const std::string& text)
{
    fmt::print(stderr, "audio output: {}\n", text);
}

/// The file's "All tracks" choice cut to the channels the player monitors.
AudioChoice first_channels(AudioChoice all)
{
    // A list of 20 channels keeps its first 16; a shorter one passes unchanged.
    if (all.channels.size() > kMaxChannels)
        all.channels.resize(kMaxChannels);
    return all;
}

// The first offered choice, or all the channels given when the file offers none.
lum::Result<AudioChoice, std::string> default_monitored(const std::filesystem::path& path,
                                                        const AudioChoice& all_tracks)
{
    auto offered = media::audio::list_tracks(path);
    if (!offered)
        return lum::fail(media::to_string(offered.error()));
    return offered->empty() ? all_tracks : offered->front();
}

} // namespace

lum::Result<std::optional<AudioPlayer>, std::string>
AudioPlayer::open(const std::filesystem::path& path, const std::optional<AudioChoice>& choice)
{
    // The backend lives only for this call; the player keeps the stream, not the backend.
    const auto output = sdl_output();
    return open(path, choice, *output);
}

lum::Result<std::optional<AudioPlayer>, std::string>
AudioPlayer::open(const std::filesystem::path& path, const std::optional<AudioChoice>& choice,
                  OutputBackend& output)
{
    auto source = TRY(open_source(path, choice));
    if (!source)
        return std::optional<AudioPlayer>();
    auto player = play(std::move(*source), output);
    // Only the text goes on and the opened source is dropped here. To try a device again without
    // reading the file twice, call `open_source` and `play` instead.
    if (!player)
        return lum::fail(std::move(player.error().text));
    return std::optional<AudioPlayer>(std::move(*player));
}

lum::Result<std::optional<AudioSource>, std::string>
AudioPlayer::open_source(const std::filesystem::path& path, const std::optional<AudioChoice>& choice)
{
    auto all_tracks = media::audio::open_track(path);
    if (!all_tracks)
        return lum::fail(media::to_string(all_tracks.error()));
    if (!*all_tracks)
        return std::optional<AudioSource>();
    const AudioChoice channels = first_channels(std::move(**all_tracks));
    AudioChoice monitored = choice ? *choice : TRY(default_monitored(path, channels));

    auto decoder = media::audio::open_audio(path, channels);
    if (!decoder)
        return lum::fail(media::to_string(decoder.error()));
    // Taken from the decoder rather than from the request, because entry i must name sample i of
    // each frame. Both values are read before the decoder is moved into the block source below.
    AudioChoice delivered = decoder->choice();
    const uint32_t sample_rate = decoder->sample_rate();
    return std::optional<AudioSource>(AudioSource{
        .blocks = decoder_source(std::move(*decoder)),
        .channels = std::move(delivered),
        .sample_rate = sample_rate,
        .monitored = std::move(monitored),
    });
}

lum::Result<AudioPlayer, std::string> AudioPlayer::start(std::unique_ptr<BlockSource> source,
                                                         AudioChoice channels, uint32_t sample_rate,
                                                         const AudioChoice& monitored, OutputBackend& output)
{
    auto player = play(AudioSource{std::move(source), std::move(channels), sample_rate, monitored}, output);
    if (!player)
        return lum::fail(std::move(player.error().text));
    return std::move(*player);
}

lum::Result<AudioPlayer, DeviceFailure> AudioPlayer::play(AudioSource source, OutputBackend& output)
{
    // Moves the whole source into the failure, so each use must return at once and must come
    // before `source.blocks` goes to the decoder task.
    const auto refused = [&source](std::string text) {
        return lum::fail(DeviceFailure{std::move(text), std::move(source)});
    };
    auto device = output.default_config();
    if (!device)
        return refused(std::move(device.error()));

    AudioPlayer player;
    player.channels_ = first_channels(std::move(source.channels));
    player.sample_rate_ = source.sample_rate;
    player.output_config_ = *device;
    player.output_device_name_ = output.default_device_name();
    player.shared_ = std::make_shared<SharedAudio>();
    player.shared_->state = make_state(player.channels_, source.monitored);
    // What the source gives back on failure: the channels, as they came.
    source.channels = player.channels_;

    const OutputContext context =
        make_output_context(player.shared_, source.sample_rate, device->sample_rate, device->channels);
    // The callback holds its own copy of the context, and with it a share of the state, so it does
    // not depend on the player object, which may be moved while the stream runs.
    auto stream = output.open_stream(
        *device, [context](std::span<float> buffer) { output_callback(context, buffer, SteadyClock::now()); },
        report_output_error);
    if (!stream)
        return refused(std::move(stream.error()));
    player.stream_ = std::move(*stream);
    // The device starts before there is a decoder: until blocks arrive the callback finds the ring
    // empty and writes silence. In this order a refusal leaves no thread to stop and the source
    // still whole.
    if (auto started = player.stream_->start(); !started) {
        player.stream_.reset();
        return refused(std::move(started.error()));
    }

    auto [sender, receiver] = lum::make_channel<DecodeCommand>();
    player.commands_.emplace(std::move(sender));
    // Held by a shared pointer because the task is move-only, while the lambda that carries it
    // stays copyable.
    auto task = std::make_shared<DecoderTask>(DecoderTask{
        .source = std::move(source.blocks),
        .commands = std::move(receiver),
        .shared = player.shared_,
        .config = {.sample_rate = player.sample_rate_,
                   .width = std::clamp<size_t>(player.channels_.channels.size(), 1, kMaxChannels)},
    });
    auto done = std::make_shared<std::promise<void>>();
    player.decoder_done_ = done->get_future();
    captions::jobs::spawn(
        "orv-audio-decode", "spawn audio decoder", [task = std::move(task), done]() mutable {
            try {
                run_decode_thread(*task->source, task->commands, *task->shared, task->config);
            } catch (...) {
                // The player only needs to know that the thread has ended.
            }
            // Release comes before the report, so whoever waits on the future finds the source,
            // the receiver and this share of the state already let go.
            task.reset();
            done->set_value();
        });
    return player;
}

// Stops the old playback before replacing its members; a plain memberwise move would not wait for
// the old decoder thread. Self-assignment is skipped, as it would stop the very player being kept.
// The other player's `shared_` is null afterwards, so its controls must not be called.
AudioPlayer& AudioPlayer::operator=(AudioPlayer&& other) noexcept
{
    if (this != &other) {
        stop();
        commands_ = std::move(other.commands_);
        stream_ = std::move(other.stream_);
        channels_ = std::move(other.channels_);
        sample_rate_ = other.sample_rate_;
        output_config_ = other.output_config_;
        output_device_name_ = std::move(other.output_device_name_);
        shared_ = std::move(other.shared_);
        decoder_done_ = std::move(other.decoder_done_);
    }
    return *this;
}

AudioPlayer::~AudioPlayer()
{
    stop();
}

// Also serves a player that `play` gave up half built: with no sender and no future yet, only the
// stream is closed. A second call finds the sender gone and the future already ready, so it does
// not block.
void AudioPlayer::stop()
{
    if (commands_) {
        (void)commands_->send(StopCommand{});
        // Closing the channel as well ends a thread that is waiting on it, even without the stop
        // command.
        commands_.reset();
    }
    // Waiting on a future without shared state is undefined, hence the check.
    if (decoder_done_.valid())
        decoder_done_.wait();
    stream_.reset();
}

// A send fails only once the decoder thread has ended; there is nobody left
// to tell.
void AudioPlayer::seek(double seconds)
{
    uint64_t generation = 0;
    {
        std::lock_guard lock(shared_->mutex);
        // The state moves to the new generation before the command is sent, so blocks still being
        // decoded for the old position are dropped when they arrive.
        generation = apply_seek(shared_->state, seconds);
    }
    (void)commands_->send(SeekCommand{seconds, generation});
}

void AudioPlayer::scrub(double seconds, double duration)
{
    uint64_t generation = 0;
    {
        // One lock covers both steps, so the output cannot run between the seek and the arming of
        // its snippet.
        std::lock_guard lock(shared_->mutex);
        generation = apply_seek(shared_->state, seconds);
        arm_snippet(shared_->state, duration, sample_rate_);
    }
    (void)commands_->send(SeekCommand{seconds, generation});
}

void AudioPlayer::set_playing(bool playing)
{
    std::lock_guard lock(shared_->mutex);
    apply_playing(shared_->state, playing);
}

void AudioPlayer::set_rate(double rate)
{
    std::lock_guard lock(shared_->mutex);
    apply_rate(shared_->state, rate);
}

void AudioPlayer::set_volume(float volume)
{
    std::lock_guard lock(shared_->mutex);
    // NaN needs its own case because `std::clamp` would return it unchanged. So 1.7 becomes 1,
    // -0.2 becomes 0 and NaN becomes 0.
    shared_->state.volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
}

float AudioPlayer::volume() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->state.volume;
}

void AudioPlayer::set_muted(bool muted)
{
    std::lock_guard lock(shared_->mutex);
    // Volume is left alone, so unmuting restores it. Peaks and played samples are gathered before
    // this gain, so the meters keep moving while muted.
    shared_->state.muted = muted;
}

bool AudioPlayer::is_muted() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->state.muted;
}

void AudioPlayer::set_local_output(bool enabled)
{
    std::lock_guard lock(shared_->mutex);
    // A flag apart from `muted`, so switching the local output back on does not undo the
    // operator's mute.
    shared_->state.local_silenced = !enabled;
}

void AudioPlayer::set_monitor_channels(const AudioChoice& choice)
{
    std::lock_guard lock(shared_->mutex);
    assign_roles(shared_->state, channels_, choice);
    // The callback uses the mix, not the roles, so every change of role, mute or solo must be
    // followed by this call to be heard.
    update_mix(shared_->state);
}

void AudioPlayer::set_channel_mute(size_t index, bool muted)
{
    std::lock_guard lock(shared_->mutex);
    // With 2 channels, indexes 0 and 1 are accepted and 2 is ignored.
    if (index >= shared_->state.channel_count)
        return;
    shared_->state.channel_mute[index] = muted;
    update_mix(shared_->state);
}

void AudioPlayer::set_channel_solo(size_t index, bool soloed)
{
    std::lock_guard lock(shared_->mutex);
    if (index >= shared_->state.channel_count)
        return;
    shared_->state.channel_solo[index] = soloed;
    update_mix(shared_->state);
}

void AudioPlayer::clear_mute_solo()
{
    std::lock_guard lock(shared_->mutex);
    shared_->state.channel_mute.fill(false);
    shared_->state.channel_solo.fill(false);
    // One update after both fills, under the same lock, so no buffer is mixed with only half of
    // the change.
    update_mix(shared_->state);
}

std::vector<ChannelInfo> AudioPlayer::channel_info() const
{
    std::lock_guard lock(shared_->mutex);
    const AudioState& state = shared_->state;
    std::vector<ChannelInfo> info(state.channel_count);
    for (size_t i = 0; i < info.size(); ++i) {
        info[i] = ChannelInfo{
            .label = i < channels_.channels.size() ? channels_.channels[i].label : std::string(),
            .muted = state.channel_mute[i],
            .soloed = state.channel_solo[i],
            .audible = audible(state, i),
            .role = state.channel_role[i],
        };
    }
    return info;
}

uint64_t AudioPlayer::channel_count() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->state.channel_count;
}

// Indexes follow the order of `choice`: with channels A, B, C, asking for C then A gives 2, 0. An
// empty choice gives an empty list, not an absent one. No lock is needed because `channels_`
// changes only when a player is built or assigned.
std::optional<std::vector<size_t>> AudioPlayer::find_channels(const AudioChoice& choice) const
{
    std::vector<size_t> indexes;
    indexes.reserve(choice.channels.size());
    for (const auto& wanted : choice.channels) {
        const auto match = std::ranges::find_if(
            channels_.channels, [&](const auto& entry) { return entry.same_channel(wanted); });
        if (match == channels_.channels.end())
            return std::nullopt;
        indexes.push_back(size_t(match - channels_.channels.begin()));
    }
    return indexes;
}

std::vector<float> AudioPlayer::take_peaks()
{
    std::lock_guard lock(shared_->mutex);
    AudioState& state = shared_->state;
    std::vector<float> peaks(state.peaks.begin(), state.peaks.begin() + ptrdiff_t(state.channel_count));
    // Reading and clearing under one lock loses no peak between them. Two callers would split the
    // peaks, each seeing only those since the other's take. Peaks rise only during playback, so a
    // take while paused soon gives zeros.
    state.peaks.fill(0.0f);
    return peaks;
}

PlayedSamples AudioPlayer::take_played()
{
    std::lock_guard lock(shared_->mutex);
    AudioState& state = shared_->state;
    // Copied rather than moved out, so that the reserved storage stays with
    // the state and the output never has to allocate.
    PlayedSamples taken{std::vector<float>(state.played.begin(), state.played.end()), state.seek_count};
    // Clearing makes room again: once the store is full the callback drops further frames, so a
    // caller that takes too rarely gets a gap.
    state.played.clear();
    return taken;
}

std::optional<double> AudioPlayer::clock() const
{
    std::lock_guard lock(shared_->mutex);
    // The time is read after the lock is taken, so it is not earlier than the anchor the callback
    // stamped; read before a wait for the lock, it could be.
    return audio_clock(shared_->state, SteadyClock::now());
}

bool AudioPlayer::is_finished() const
{
    std::lock_guard lock(shared_->mutex);
    // Both parts are needed: after the decoder reaches the end the ring may still hold audio, and
    // an empty ring alone may be just an underrun or a fresh seek.
    return shared_->state.finished && shared_->state.ring.empty();
}

} // namespace orv::audio
