#pragma once
/// Plays the audio of the opened media file on the system's default output
/// device, in step with the picture and under the operator's transport,
/// volume, mute and solo controls.
///
/// A player is three parties around one `AudioState`: the decoder thread
/// "orv-audio-decode", which keeps half a second of audio decoded ahead;
/// the output callback on the platform's audio thread, which plays it; and
/// the methods below, called from the user-interface thread. Each method
/// holds the state mutex for its whole body (`find_channels` takes none);
/// `seek` and `scrub` send their command to the decoder thread after
/// releasing it. The player monitors the first 16 channels of the file.
///
/// Dropping the player stops the decoder thread and waits for it, then
/// closes the output stream.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lum-base/result.h"
#include "orv-audio/lib/decode_thread.h"
#include "orv-audio/lib/output_device.h"
#include "orv-audio/lib/state.h"
#include "orv-media/audio/channels.h"

namespace orv::audio {

/// One channel as the inspector and the audio timeline show it.
struct ChannelInfo {
    std::string label;
    bool muted = false;
    bool soloed = false;
    bool audible = false;
    ChannelRole role = ChannelRole::NotMonitored;
    bool operator==(const ChannelInfo&) const = default;
};

/// The samples played since the last take, interleaved by the player's
/// channel count, and the seek count that tells the live meter whether a
/// seek came between.
struct PlayedSamples {
    std::vector<float> samples;
    uint64_t seek_count = 0;
};

/// A file's sound opened for playback but not yet on a device: the decoder,
/// the channels it delivers at its rate, and the channels to monitor. When
/// the output device cannot be opened it is handed back whole, so that only
/// the device is tried again and the file is not read a second time.
struct AudioSource {
    std::unique_ptr<BlockSource> blocks;
    AudioChoice channels; ///< At most 16 entries; entry i is sample i of every frame.
    uint32_t sample_rate = 0;
    AudioChoice monitored;
};

/// The output device refused: the platform's text (or "no audio output
/// device"), and the source, untouched.
struct DeviceFailure {
    std::string text;
    AudioSource source;
};

class AudioPlayer {
public:
    /// Opens `path` for playback, monitoring `choice` (the file's first
    /// offered choice when absent), on the default output device. Nothing
    /// when the file has no audio channel; otherwise a player paused at 0,
    /// or the error's text.
    static lum::Result<std::optional<AudioPlayer>, std::string>
    open(const std::filesystem::path& path, const std::optional<AudioChoice>& choice);
    /// The same on another output.
    static lum::Result<std::optional<AudioPlayer>, std::string>
    open(const std::filesystem::path& path, const std::optional<AudioChoice>& choice, OutputBackend& output);

    /// The first half of `open`: the file's sound, ready to play, without
    /// touching a device. Nothing when the file has no audio channel; the
    /// media layer's text when its audio cannot be read.
    static lum::Result<std::optional<AudioSource>, std::string>
    open_source(const std::filesystem::path& path, const std::optional<AudioChoice>& choice);
    /// The second half: plays `source` on `output`'s default device, paused
    /// at 0. A device that cannot be opened or started gives the source back.
    static lum::Result<AudioPlayer, DeviceFailure> play(AudioSource source, OutputBackend& output);

    /// Starts a player over an opened source that delivers `channels` (at
    /// most 16 entries) at `sample_rate` Hz.
    static lum::Result<AudioPlayer, std::string> start(std::unique_ptr<BlockSource> source,
                                                       AudioChoice channels, uint32_t sample_rate,
                                                       const AudioChoice& monitored, OutputBackend& output);

    AudioPlayer(AudioPlayer&&) noexcept = default;
    AudioPlayer& operator=(AudioPlayer&&) noexcept;
    ~AudioPlayer();

    /// Moves the read head to `seconds` (media time); the decoder refills
    /// from there.
    void seek(double seconds);
    /// Seeks, and while paused arms a snippet of `duration` seconds that
    /// plays once at rate 1 with 2 ms fades.
    void scrub(double seconds, double duration);
    void set_playing(bool playing);
    /// Limited to 0.1 to 4.0; the pitch follows.
    void set_rate(double rate);
    /// Linear, limited to 0 to 1.
    void set_volume(float volume);
    float volume() const;
    void set_muted(bool muted);
    bool is_muted() const;
    /// Silences the local output while SDI output carries the sound.
    void set_local_output(bool enabled);
    /// Monitors `choice`: its channels get their roles, the rest are not
    /// monitored. Mute and solo stay.
    void set_monitor_channels(const AudioChoice& choice);
    /// Ignored for an index at or beyond the channel count.
    void set_channel_mute(size_t index, bool muted);
    void set_channel_solo(size_t index, bool soloed);
    void clear_mute_solo();
    std::vector<ChannelInfo> channel_info() const;
    uint64_t channel_count() const;
    /// For each entry of `choice`, its index in the player's channel list;
    /// absent when one is not there.
    std::optional<std::vector<size_t>> find_channels(const AudioChoice& choice) const;
    /// The largest absolute sample of each channel since the last take.
    std::vector<float> take_peaks();
    PlayedSamples take_played();
    /// Media time being heard, seconds; absent while paused and until the
    /// first buffer after a seek, a rate change or a start.
    std::optional<double> clock() const;
    /// The audio has ended and everything decoded has been played.
    bool is_finished() const;

    /// The channels the player decodes; entry i is sample i of every frame.
    const AudioChoice& channels() const { return channels_; }
    uint32_t sample_rate() const { return sample_rate_; }
    /// The output device's rate and channel count the stream was opened with.
    const OutputConfig& output_config() const { return output_config_; }
    /// The output device's name; empty when the platform does not name it.
    const std::string& output_device_name() const { return output_device_name_; }

private:
    AudioPlayer() = default;
    void stop();

    /// Absent once the player has stopped (or been moved from).
    std::optional<CommandSender> commands_;
    std::unique_ptr<OutputStream> stream_;
    AudioChoice channels_;
    uint32_t sample_rate_ = 0;
    OutputConfig output_config_;
    std::string output_device_name_;
    std::shared_ptr<SharedAudio> shared_;
    /// Ready once the decoder thread has released everything it held.
    std::future<void> decoder_done_;
};

} // namespace orv::audio
