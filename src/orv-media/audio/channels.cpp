/*
 * Lists the audio channels FFmpeg can decode in a file and builds the monitoring choices from
 * them. Both entry points that take a path open the file, flatten its streams into one list of
 * channels and close it again; `list_tracks` then adds choices for multi-channel streams and for
 * mono tracks, while `open_track` puts every channel into a single choice. The list keeps the
 * channels of a stream next to each other, and the grouping relies on that. The mono step looks at
 * what the multi-channel step found, so their order matters.
 */
#include "orv-media/audio/channels.h"

#include <algorithm>

#include <fmt/format.h>

#include "orv-media/audio/codec.h"
#include "orv-media/input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace orv::media {

std::string_view short_name(ChannelRole role)
{
    switch (role) {
    case ChannelRole::Left: return "L";
    case ChannelRole::Right: return "R";
    case ChannelRole::Centre: return "C";
    case ChannelRole::Lfe: return "LFE";
    case ChannelRole::LeftSurround: return "Ls";
    case ChannelRole::RightSurround: return "Rs";
    case ChannelRole::Mono: return "M";
    case ChannelRole::NotMonitored: break;
    }
    // Reached by `NotMonitored` and by a byte that matches no enumerator.
    return "";
}

} // namespace orv::media

namespace orv::media::audio {
namespace {

/// The 5.1 roles in the broadcast channel order L, R, C, LFE, Ls, Rs.
constexpr ChannelRole kSurroundRoles[] = {
    ChannelRole::Left, ChannelRole::Right,        ChannelRole::Centre,
    ChannelRole::Lfe,  ChannelRole::LeftSurround, ChannelRole::RightSurround,
};

ChoiceChannel monitor(const AudioChannel& channel, ChannelRole role)
{
    return {channel.label, channel.stream_index, channel.channel, role};
}

AudioChoice stereo(std::string label, const AudioChannel& left, const AudioChannel& right)
{
    return {std::move(label), {monitor(left, ChannelRole::Left), monitor(right, ChannelRole::Right)}};
}

/// Six channels starting at `first`, as L, R, C, LFE, Ls, Rs.
AudioChoice surround(std::string label, const std::vector<const AudioChannel*>& channels, size_t first)
{
    // The caller makes sure that `first + 6` does not exceed the channel count; it is not checked
    // here.
    AudioChoice choice{std::move(label), {}};
    for (size_t i = 0; i < std::size(kSurroundRoles); ++i)
        choice.channels.push_back(monitor(*channels[first + i], kSurroundRoles[i]));
    return choice;
}

/// "Track 3 ch 1" → "Track 3": the stream's own name.
std::string_view track_name(std::string_view channel_label)
{
    const size_t cut = channel_label.find(" ch ");
    return cut == std::string_view::npos ? channel_label : channel_label.substr(0, cut);
}

/// "Track 3" → "3"; every leading "Track " goes.
std::string_view track_number(std::string_view label)
{
    constexpr std::string_view prefix = "Track ";
    while (label.starts_with(prefix))
        label.remove_prefix(prefix.size());
    return label;
}

/// Stereo pairs and 5.1 groups of the streams that carry several channels.
void add_multichannel_choices(const std::vector<AudioChannel>& channels, std::vector<AudioChoice>& choices)
{
    // One round per stream: `end` stops at the first channel of another stream, so for a stereo
    // stream followed by a six-channel one the rounds cover entries 0–1 and 2–7.
    for (size_t first = 0; first < channels.size();) {
        const AudioChannel& head = channels[first];
        size_t end = first;
        while (end < channels.size() && channels[end].stream_index == head.stream_index)
            ++end;
        std::vector<const AudioChannel*> stream;
        for (size_t i = first; i < end; ++i)
            stream.push_back(&channels[i]);
        // Moved on before the `continue` below, which would otherwise repeat the same stream for
        // ever.
        first = end;
        if (stream.size() < 2)
            continue;
        const std::string_view name = track_name(head.label);
        // Only the first two channels make a pair; an eight-channel stream gives this pair and a
        // 5.1 group of its first six.
        choices.push_back(stereo(fmt::format("Stereo – {} ch 1+2", name), *stream[0], *stream[1]));
        if (stream.size() >= 6)
            choices.push_back(surround(fmt::format("5.1 – {} ch 1–6", name), stream, 0));
    }
}

/// Pairs and 5.1 groups made of separate one-channel streams, the layout of
/// broadcast files that carry every channel as its own track.
void add_mono_track_choices(const std::vector<AudioChannel>& channels, std::vector<AudioChoice>& choices)
{
    std::vector<const AudioChannel*> mono;
    for (const AudioChannel& channel : channels)
        if (channel.channels == 1)
            mono.push_back(&channel);
    // Pairs do not overlap: five mono tracks give 1+2 and 3+4, and the fifth stays unpaired.
    // Written as `i + 1 < size()`, the test also ends at once for an empty list, where `size() -
    // 1` would wrap around.
    for (size_t i = 0; i + 1 < mono.size(); i += 2)
        choices.push_back(stereo(fmt::format("Stereo – tracks {}+{}", track_number(mono[i]->label),
                                             track_number(mono[i + 1]->label)),
                                 *mono[i], *mono[i + 1]));
    // Fixed positions among the mono tracks, not track numbers: the usual
    // 5.1 of an 8-track master sits on tracks 1–6 or, after a stereo mix,
    // on tracks 3–8.
    if (mono.size() >= 6)
        choices.push_back(surround(fmt::format("5.1 – tracks {}–{}", 1, 6), mono, 0));
    if (mono.size() >= 8)
        choices.push_back(surround(fmt::format("5.1 – tracks {}–{}", 3, 8), mono, 2));
    // Only when nothing else is on offer: beside a stereo stream, a lone mono track gets no choice
    // of its own.
    if (mono.size() == 1 && choices.empty())
        choices.push_back({fmt::format("Mono – {}", mono[0]->label), {monitor(*mono[0], ChannelRole::Mono)}});
}

/// The first stereo choice is the default, so it goes first.
void move_first_pair_to_front(std::vector<AudioChoice>& choices)
{
    // The other choices keep their order. Without a pair, nothing moves.
    for (auto it = choices.begin(); it != choices.end(); ++it) {
        if (it->channels.size() == 2) {
            std::rotate(choices.begin(), it, it + 1);
            return;
        }
    }
}

// The input closes on return; the channels hold copies and no pointers into it.
lum::Result<std::vector<AudioChannel>, MediaError> channels_of(const std::filesystem::path& path)
{
    auto input = open_input(path);
    if (!input)
        return lum::fail(MediaError::ffmpeg(input.error()));
    return list_channels(**input);
}

} // namespace

std::vector<AudioChannel> list_channels(AVFormatContext& input)
{
    std::vector<AudioChannel> channels;
    uint32_t track = 0;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream& stream = *input.streams[i];
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        auto codec = open_audio_codec(stream);
        if (!codec)
            continue; // A stream that cannot be decoded is not offered.
        const auto count = uint16_t((*codec)->ch_layout.nb_channels);
        // Counts only streams whose decoder opened, so track numbers differ from container
        // indexes: with video at index 0, the audio stream at index 1 is "Track 1".
        ++track;
        for (uint16_t c = 0; c < count; ++c) {
            // `track_name` and `track_number` take these two forms apart again, so all three must
            // change together.
            std::string label =
                count == 1 ? fmt::format("Track {}", track) : fmt::format("Track {} ch {}", track, c + 1);
            channels.push_back({std::move(label), int64_t(stream.index), c, count});
        }
    }
    return channels;
}

lum::Result<std::vector<AudioChoice>, MediaError> list_tracks(const std::filesystem::path& path)
{
    const std::vector<AudioChannel> channels = TRY(channels_of(path));
    std::vector<AudioChoice> choices;
    add_multichannel_choices(channels, choices);
    add_mono_track_choices(channels, choices);
    move_first_pair_to_front(choices);
    return choices;
}

lum::Result<std::optional<AudioChoice>, MediaError> open_track(const std::filesystem::path& path)
{
    const std::vector<AudioChannel> channels = TRY(channels_of(path));
    // No audio is a success without a value, kept apart from a file that fails to open.
    if (channels.empty())
        return std::optional<AudioChoice>{};
    AudioChoice all{"All tracks", {}};
    for (const AudioChannel& channel : channels)
        all.channels.push_back(monitor(channel, ChannelRole::Mono));
    return std::optional<AudioChoice>{std::move(all)};
}

} // namespace orv::media::audio
