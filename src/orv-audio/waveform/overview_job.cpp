/*
 * Scans the audio of a media file on a detached thread and publishes the growing result through a
 * read-write guarded state. start_overview picks the channels, opens a decoder, builds the initial
 * state and hands both to the thread, while the caller gets an OverviewJob sharing the state and
 * the cancel flag. run_overview then alternates between decoding without the lock and adding a
 * block under it, and each way out of its loop passes through finish.
 */
#include "orv-audio/waveform/overview_job.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lum-base/checked.h"
#include "lum-platform/thread.h"

namespace orv::audio::waveform {

namespace {

constexpr const char* kThreadName = "orv-waveform";

/// Adds one decoded block under the write lock: its time when it is the
/// first, its samples, and the progress.
void add_block(WaveOverview& overview, const media::audio::AudioChunk& chunk, size_t channel_count,
               std::optional<double> duration)
{
    if (!overview.start_time)
        overview.start_time = chunk.start;
    analyse_block(overview, chunk.samples, channel_count);
    // Position is read after analyse_block, so progress includes this block: 480000 samples at
    // 48000 Hz are 10 s, which of a 40 s duration gives 0.25. The cap covers audio that runs
    // longer than the stated duration.
    if (duration && *duration > 0.0) {
        const double read = double(overview.position) / double(overview.rate);
        overview.status = OverviewStatus::running(std::min(read / *duration, 1.0));
    }
}

void finish(lum::RwGuarded<WaveOverview>& state, OverviewStatus status)
{
    auto overview = state.write();
    // Bins are closed under the same lock that sets the final status, so no reader sees a finished
    // job with open bins.
    for (ChannelOverview& channel : overview->channels)
        finish_bin(channel);
    overview->status = std::move(status);
}

} // namespace

OverviewJob::OverviewJob(std::filesystem::path path, media::audio::AudioChoice choice, SharedOverview state,
                         captions::jobs::CancelFlag cancel)
    : path_(std::move(path)), choice_(std::move(choice)), state_(std::move(state)), cancel_(std::move(cancel))
{
}

OverviewJob& OverviewJob::operator=(OverviewJob&& other) noexcept
{
    // Without this test, a self-assignment would cancel the handle's own job.
    if (this != &other) {
        // The old job must be cancelled before cancel_ is overwritten, as this handle cannot reach
        // its flag afterwards.
        cancel();
        path_ = std::move(other.path_);
        choice_ = std::move(other.choice_);
        state_ = std::move(other.state_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

OverviewJob::~OverviewJob()
{
    cancel();
}

void OverviewJob::cancel()
{
    if (cancel_)
        cancel_->store(true);
}

lum::Result<std::optional<media::audio::AudioChoice>, std::string>
overview_choice(const std::filesystem::path& path)
{
    auto all = media::audio::open_track(path);
    if (!all)
        return lum::fail(to_string(all.error()));
    if (!*all)
        return std::nullopt;
    media::audio::AudioChoice choice = std::move(**all);
    if (choice.channels.size() > kMaxChannels)
        choice.channels.resize(kMaxChannels);
    return choice;
}

uint64_t min_run_samples(uint32_t rate, double min_quiet_seconds)
{
    const double samples = std::round(double(std::max<uint32_t>(rate, 1)) * min_quiet_seconds);
    // A NaN or negative product also fails this comparison and gives 1.
    return samples >= 1.0 ? lum::saturating_cast<uint64_t>(samples) : 1;
}

WaveOverview new_overview(const media::audio::AudioChoice& choice, uint32_t rate, uint64_t min_run,
                          std::optional<double> duration)
{
    WaveOverview overview;
    for (const media::audio::ChoiceChannel& entry : choice.channels)
        overview.channels.push_back(new_channel(entry.label, uint64_t(entry.stream_index)));
    overview.status = OverviewStatus::running(duration ? std::optional(0.0) : std::nullopt);
    overview.min_run = std::max<uint64_t>(min_run, 1);
    // At least 1 because add_block divides by it.
    overview.rate = std::max<uint32_t>(rate, 1);
    return overview;
}

void run_overview(media::audio::AudioDecoder& decoder, std::optional<double> duration,
                  lum::RwGuarded<WaveOverview>& state, const std::atomic<bool>& cancel)
{
    const size_t channel_count = std::max<size_t>(decoder.channel_count(), 1);
    if (cancel.load())
        return finish(state, OverviewStatus::cancelled());
    for (;;) {
        auto chunk = media::audio::decode_packets(decoder);
        if (!chunk)
            return finish(state, OverviewStatus::failed(to_string(chunk.error())));
        // A successful result without a block means the end of the audio.
        if (!*chunk)
            return finish(state, OverviewStatus::done());
        // The temporary write guard lives until the end of this statement, so decoding the next
        // block does not keep readers waiting.
        add_block(*state.write(), **chunk, channel_count, duration);
        chunk = {};
        if (cancel.load())
            return finish(state, OverviewStatus::cancelled());
    }
}

lum::Result<std::optional<OverviewJob>, std::string>
start_overview(const std::filesystem::path& path, std::optional<double> duration, double min_quiet_seconds)
{
    auto choice = TRY(overview_choice(path));
    if (!choice)
        return std::nullopt;
    auto opened = media::audio::open_audio(path, *choice);
    if (!opened)
        return lum::fail(to_string(opened.error()));
    auto decoder = std::make_shared<media::audio::AudioDecoder>(std::move(*opened));

    const uint32_t rate = std::max<uint32_t>(decoder->sample_rate(), 1);
    auto state = std::make_shared<lum::RwGuarded<WaveOverview>>(
        new_overview(*choice, rate, min_run_samples(rate, min_quiet_seconds), duration));
    auto cancel = captions::jobs::make_cancel_flag();

    // The closure captures shared pointers by value, since the detached thread can outlive both
    // this call and the returned handle.
    auto started = lum::platform::spawn_detached(
        kThreadName, captions::jobs::kJobStackBytes,
        [decoder, duration, state, cancel] { run_overview(*decoder, duration, *state, *cancel); });
    if (!started)
        return lum::fail(started.error().text);
    return OverviewJob(path, std::move(*choice), std::move(state), std::move(cancel));
}

} // namespace orv::audio::waveform
