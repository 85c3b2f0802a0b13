#pragma once
/// The audio channels of a media file and the monitoring choices offered to
/// the operator: stereo pairs and 5.1 groups of multi-channel streams, pairs
/// and 5.1 groups of mono tracks, a lone mono track, and "All tracks". A
/// choice tells the audio decoder which channels to deliver, in which order,
/// and where each one is heard.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"
#include "orv-media/error.h"

extern "C" {
struct AVFormatContext;
}

namespace orv::media {

/// Where a monitored channel is heard. Codes 0 to 5 follow the 5.1 channel
/// order; the value is stored and crosses thread boundaries as one byte.
enum class ChannelRole : uint8_t {
    Left = 0,
    Right = 1,
    Centre = 2,
    Lfe = 3,
    LeftSurround = 4,
    RightSurround = 5,
    Mono = 6, ///< A full-range channel heard in both ears.
    NotMonitored = 255,
};

/// "L", "R", "C", "LFE", "Ls", "Rs", "M"; "" for `NotMonitored`.
std::string_view short_name(ChannelRole role);

} // namespace orv::media

namespace orv::media::audio {

/// One channel of one audio stream.
struct AudioChannel {
    std::string label;    ///< "Track 2", or "Track 1 ch 3" in a stream of several channels.
    int64_t stream_index; ///< The container's index of the stream.
    uint64_t channel;     ///< 0-based within the stream.
    uint16_t channels;    ///< The stream's channel count.
    bool operator==(const AudioChannel&) const = default;
};

/// One channel monitored by a choice. A channel is identified by stream
/// index, channel index and label together; the label is never rewritten.
struct ChoiceChannel {
    std::string label;
    int64_t stream_index;
    uint64_t channel;
    ChannelRole role;
    bool operator==(const ChoiceChannel&) const = default;

    bool same_channel(const ChoiceChannel& other) const
    {
        return stream_index == other.stream_index && channel == other.channel && label == other.label;
    }
};

/// One way of monitoring a file's audio. The order of `channels` is the
/// channel order of every block decoded for this choice.
struct AudioChoice {
    std::string label;
    std::vector<ChoiceChannel> channels;
    bool operator==(const AudioChoice&) const = default;
};

/// Every channel of every audio stream whose decoder opens, in stream and
/// channel order.
std::vector<AudioChannel> list_channels(AVFormatContext& input);

/// The choices offered for a file, in the order offered; empty when it has
/// no audio.
lum::Result<std::vector<AudioChoice>, MediaError> list_tracks(const std::filesystem::path& path);

/// The "All tracks" choice: every channel, each heard as `Mono`; nothing
/// when the file has no audio channel. Keeps no decoder open; the file is
/// closed before it returns.
lum::Result<std::optional<AudioChoice>, MediaError> open_track(const std::filesystem::path& path);

} // namespace orv::media::audio
