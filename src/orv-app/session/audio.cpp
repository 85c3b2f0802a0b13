// The monitored audio choice, dropouts as media positions, and the
// MediaInfo report job.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "lum-base/checked.h"
#include "lum-platform/thread.h"
#include "orv-app/session/session.h"
#include "orv-audio/waveform/overview.h"

namespace orv::app {

namespace {

/// The thread that builds one MediaInfo report.
constexpr std::string_view kMediaInfoThread = "orv-mediainfo";

} // namespace

// Turns a sample position into a media frame, rounded down: (sample + offset in samples) * num /
// (rate * den). Sample 96000 at 48000 Hz, half a second late, at 30000/1001: 120000 * 30000 /
// 48048000 = 74.9, so frame 74.
uint64_t session::dropout_frame(uint64_t sample, uint32_t rate, double start_offset,
                                media::Rational frame_rate)
{
    if (frame_rate.num <= 0)
        return 0;
    const uint32_t r = std::max<uint32_t>(rate, 1);
    // The product of a 64-bit sample count and the rate's numerator can pass 64 bits, so the sum
    // is done in 128. Both factors of the divisor are raised to at least 1, which rules out a
    // division by zero.
    const lum::int128 den = lum::int128(r) * std::max(frame_rate.den, 1);
    const lum::int128 shift = lum::saturating_round<int64_t>(start_offset * r);
    const lum::int128 samples = lum::int128(sample) + shift;
    // Sound that lies before the first picture is put on frame 0.
    if (samples <= 0)
        return 0;
    const lum::int128 frame = samples * frame_rate.num / den;
    return frame > lum::int128(UINT64_MAX) ? UINT64_MAX : uint64_t(frame);
}

// Ignores an index outside the list. Without an open player the index is only stored, and
// adopt_audio() applies it once a device opens.
void Session::select_audio_choice(size_t index)
{
    if (index >= audio_choices.size())
        return;
    if (audio && index == audio_choice)
        return;
    if (audio) {
        const media::audio::AudioChoice& choice = audio_choices[index];
        audio->set_monitor_channels(choice);
        // The meter is built for a set of channels, so it is made anew with each change of choice.
        live_meter.emplace(choice.channels, audio->sample_rate());
    }
    audio_choice = index;
}

// Returns true only in the call that takes over a new player. The result of an earlier attempt is
// collected first, and a new attempt is started after that.
bool Session::retry_audio(Instant now)
{
    if (audio || !device_retry_)
        return false;
    if (std::optional<audio::AudioPlayer> opened = device_retry_->poll(now)) {
        adopt_audio(std::move(*opened), now);
        return true;
    }
    if (audio_error != device_retry_->last_error())
        audio_error = device_retry_->last_error();
    // New attempts start only during playback, but a result that is already there is collected in
    // pause too.
    if (playing())
        device_retry_->start_if_due(audio_output_, now);
    return false;
}

// Tries at once and has the outcome in the same call, whether or not the transport is running.
bool Session::retry_audio_now(Instant now)
{
    if (audio || !device_retry_)
        return false;
    if (std::optional<audio::AudioPlayer> opened = device_retry_->try_now(audio_output_, now)) {
        adopt_audio(std::move(*opened), now);
        return true;
    }
    audio_error = device_retry_->last_error();
    return false;
}

void Session::adopt_audio(audio::AudioPlayer opened, Instant now)
{
    // Dropping the retry state makes both retry functions return early from now on. The new player
    // is a parameter held by value, so it does not depend on that state.
    device_retry_.reset();
    audio_error.reset();
    audio.emplace(std::move(opened));
    // The choice may have changed while there was no sound.
    if (audio_choice < audio_choices.size()) {
        const media::audio::AudioChoice& choice = audio_choices[audio_choice];
        audio->set_monitor_channels(choice);
        live_meter.emplace(choice.channels, audio->sample_rate());
    }
    audio->set_local_output(!sdi);
    // A running transport starts again from a fresh anchor, so that the
    // picture follows the sound's clock from where it stands.
    if (playing()) {
        // The speed is read before pause(), so set_speed() gets the value the transport ran at.
        const double resumed = speed;
        pause();
        set_speed(resumed, now);
    }
}

std::vector<DropoutMark> Session::dropout_list() const
{
    std::vector<DropoutMark> marks;
    if (!waveform)
        return marks;
    const media::Rational tb = video().time_base;
    // Start of the video stream in seconds: a start_pts of 180000 at a time base of 1/90000 gives
    // 2.0.
    const double stream_start = double(video().start_pts) * tb.num / std::max(tb.den, 1);
    auto overview = waveform->state()->read();
    const uint32_t rate = std::max<uint32_t>(overview->rate, 1);
    // Dropout positions count from the first audio sample, frames from the first picture. Audio
    // starting at 1.5 s and video at 1.0 s moves the marks 0.5 s later. A missing audio start
    // counts as 0.
    const double start_offset = overview->start_time.value_or(0.0) - stream_start;
    for (const audio::waveform::DropoutRun& run : audio::waveform::all_dropouts(*overview)) {
        DropoutMark mark;
        mark.frame = session::dropout_frame(run.start, rate, start_offset, video().frame_rate);
        mark.seconds = double(run.end - run.start) / rate;
        // A run whose channel has no entry keeps the default label.
        if (run.channel < overview->channels.size())
            mark.label = overview->channels[run.channel].name;
        marks.push_back(std::move(mark));
    }
    return marks;
}

// Looks for the nearest dropout strictly after `from`, or strictly before it when `direction` is 0
// or negative. It relies on the marks being in frame order. With marks at 10, 50 and 90 and `from`
// 50, forward finds 90 as number 3 of 3 and backward finds 10 as number 1.
std::optional<FoundDropout> Session::find_dropout(uint64_t from, int8_t direction) const
{
    const std::vector<DropoutMark> marks = dropout_list();
    std::optional<size_t> found;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (direction > 0 && marks[i].frame > from) {
            found = i;
            break;
        }
        // No break here: later matches replace earlier ones, which leaves the last mark before
        // `from`.
        if (direction <= 0 && marks[i].frame < from)
            found = i;
    }
    if (!found)
        return std::nullopt;
    return FoundDropout{*found + 1, marks.size(), marks[*found].frame, marks[*found].label};
}

// The first segment of the variant being played, for a report when the media path itself yields
// nothing.
std::optional<std::filesystem::path> Session::variant_alternate() const
{
    if (!hls || hls->played >= hls->master.variants.size())
        return std::nullopt;
    const auto& segments = hls->master.variants[hls->played].segments;
    if (!segments || segments->empty())
        return std::nullopt;
    return segments->front().path;
}

void Session::restart_mediainfo(bool complete)
{
    if (complete == mediainfo_complete)
        return;
    mediainfo_complete = complete;
    // An earlier job that is still running keeps its own shared state and publishes there, so it
    // cannot overwrite the new report.
    mediainfo = session::spawn_mediainfo(media_path, variant_alternate(), complete);
}

namespace session {

MediaInfoJob spawn_mediainfo(const std::filesystem::path& path,
                             std::optional<std::filesystem::path> alternate, bool complete)
{
    auto job = std::make_shared<captions::jobs::SharedState<MediaInfoState>>(MediaInfoRunning{});
    // The detached thread can outlive the session, so it captures copies of the paths and a share
    // of the job state, no references.
    auto started =
        lum::platform::spawn_detached(std::string(kMediaInfoThread), captions::jobs::kJobStackBytes,
                                      [path, alternate = std::move(alternate), complete, job] {
                                          mediainfo_thread(path, alternate, complete, *job);
                                      });
    // A report that cannot start says so in the tab instead of waiting forever.
    if (!started)
        job->publish(MediaInfoFailed{"spawn mediainfo: " + lum::to_string(started.error())});
    return job;
}

lum::Result<info::MediaReport, std::string>
mediainfo_report(const info::MediaInfoLibrary& library, const std::filesystem::path& path,
                 const std::optional<std::filesystem::path>& alternate, bool complete)
{
    auto report = info::media_report(library, path, complete);
    // An error and a report without sections both lead to the alternate. Its result then stands,
    // even when it is an error too.
    if (alternate && (!report || report->sections.empty()))
        return info::media_report(library, *alternate, complete);
    return report;
}

void mediainfo_thread(const std::filesystem::path& path,
                      const std::optional<std::filesystem::path>& alternate, bool complete,
                      captions::jobs::SharedState<MediaInfoState>& job)
{
    // Declared outside the block so that the report outlives the library.
    lum::Result<info::MediaReport, std::string> report;
    {
        // libmediainfo keeps process-wide state that survives an unload (its
        // static objects are made on first load), so two reports running at
        // once would meet in it; one report at a time.
        static std::mutex one_report_at_a_time;
        // Taken before the library is loaded and released after it is unloaded, because locals are
        // destroyed in reverse order.
        const std::lock_guard lock(one_report_at_a_time);
        auto library = info::load_mediainfo();
        if (!library) {
            job.publish(MediaInfoFailed{library.error()});
            return;
        }
        report = mediainfo_report(*library, path, alternate, complete);
    } // the library is unloaded here, before the result is published
    if (report)
        job.publish(MediaInfoDone{std::move(*report)});
    else
        job.publish(MediaInfoFailed{std::move(report.error())});
}

} // namespace session

} // namespace orv::app
