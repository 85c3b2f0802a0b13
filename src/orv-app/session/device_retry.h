#pragma once
/// A sound whose file opened but whose output device did not (none yet, or
/// one that another program holds): the opened source is kept, and only the
/// device is tried again, so the file is not read once more for each try.
/// A try runs on a thread of its own, since opening a device can take a
/// while and the picture must not wait for it; the waits between tries
/// grow from 1 s, doubling, to 30 s.
///
/// Used on the user-interface thread only. A try owns the source while it
/// runs and hands it back when the device refuses again; a try still
/// running when its `DeviceRetry` is dropped finishes on its own and
/// releases what it made.

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "lum-base/result.h"
#include "orv-audio/lib/output_device.h"
#include "orv-audio/lib/player.h"

namespace orv::app::session {

using RetryClock = std::chrono::steady_clock;

/// The wait after the first refusal, and the longest wait.
inline constexpr std::chrono::seconds kFirstDeviceRetry{1};
inline constexpr std::chrono::seconds kLastDeviceRetry{30};

class DeviceRetry {
public:
    /// `refused` is the device's refusal of the source's first try.
    explicit DeviceRetry(audio::DeviceFailure refused);

    /// Tries the device at once on the calling thread, unless a try is
    /// running; the next try then waits the current interval from `now`.
    /// `output` is the system's output when null.
    std::optional<audio::AudioPlayer> try_now(audio::OutputBackend* output, RetryClock::time_point now);
    /// Starts a try on its own thread when one is due and none is running.
    /// `output`, when given, must outlive the try and allow use from it.
    void start_if_due(audio::OutputBackend* output, RetryClock::time_point now);
    /// The player once a try has opened the device. A try refused again
    /// keeps its text, doubles the interval and waits that long from `now`.
    std::optional<audio::AudioPlayer> poll(RetryClock::time_point now);

    bool running() const { return attempt_.valid(); }
    /// The wait after the next refusal.
    std::chrono::seconds interval() const { return interval_; }
    /// When the next try is due; absent until one has been refused here.
    std::optional<RetryClock::time_point> next_due() const { return next_; }
    /// The device's text of the last refusal.
    const std::string& last_error() const { return error_; }

private:
    using Attempt = lum::Result<audio::AudioPlayer, audio::DeviceFailure>;

    /// A player, or the source back and the next try due one interval
    /// from `now`, the interval then doubled when `grow`.
    std::optional<audio::AudioPlayer> settle(Attempt attempt, RetryClock::time_point now, bool grow);

    /// Absent while a try owns it.
    std::optional<audio::AudioSource> source_;
    std::future<Attempt> attempt_;
    std::optional<RetryClock::time_point> next_;
    std::chrono::seconds interval_ = kFirstDeviceRetry;
    std::string error_;
};

} // namespace orv::app::session
