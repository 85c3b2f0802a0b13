#include "orv-app/session/device_retry.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "orv-captions/jobs.h"

namespace orv::app::session {

namespace {

/// The thread of one try at the device.
constexpr const char* kRetryThread = "orv-audio-device";

lum::Result<audio::AudioPlayer, audio::DeviceFailure> try_device(audio::AudioSource source,
                                                                  audio::OutputBackend* output)
{
    if (output)
        return audio::AudioPlayer::play(std::move(source), *output);
    const auto system = audio::sdl_output();
    return audio::AudioPlayer::play(std::move(source), *system);
}

} // namespace

DeviceRetry::DeviceRetry(audio::DeviceFailure refused)
    : source_(std::move(refused.source)), error_(std::move(refused.text))
{
}

std::optional<audio::AudioPlayer> DeviceRetry::try_now(audio::OutputBackend* output, RetryClock::time_point now)
{
    if (!source_)
        return std::nullopt;
    auto opened = try_device(std::move(*source_), output);
    source_.reset();
    // A refusal here says nothing of how long the device stays away (the
    // file before may just have let go of it): the interval stays.
    return settle(std::move(opened), now, false);
}

void DeviceRetry::start_if_due(audio::OutputBackend* output, RetryClock::time_point now)
{
    if (!source_ || (next_ && now < *next_))
        return;
    auto done = std::make_shared<std::promise<Attempt>>();
    attempt_ = done->get_future();
    captions::jobs::spawn(kRetryThread, "spawn audio device retry",
                          [done, source = std::make_shared<audio::AudioSource>(std::move(*source_)),
                           output]() mutable {
                              done->set_value(try_device(std::move(*source), output));
                              // A player nobody waits for any more closes here.
                              done.reset();
                              // SDL keeps an error text for each thread that used it.
                              audio::release_thread_audio_state();
                          });
    source_.reset();
}

std::optional<audio::AudioPlayer> DeviceRetry::poll(RetryClock::time_point now)
{
    if (!attempt_.valid() || attempt_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    return settle(attempt_.get(), now, true);
}

std::optional<audio::AudioPlayer> DeviceRetry::settle(Attempt attempt, RetryClock::time_point now, bool grow)
{
    if (attempt)
        return std::move(*attempt);
    source_ = std::move(attempt.error().source);
    error_ = std::move(attempt.error().text);
    next_ = now + interval_;
    if (grow)
        interval_ = std::min(interval_ * 2, kLastDeviceRetry);
    return std::nullopt;
}

} // namespace orv::app::session
