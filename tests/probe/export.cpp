// orv-probe export FILE -o OUT --profile KEY [--channel CC1…CC4|S1…S6]: runs
// the export job as the Export window starts it and waits for it. FILE is a
// caption file (handed to the conversion program as it is) or a media file
// or HLS playlist, whose own 608/708 captions are exported. Times count as
// the Export window counts them by default: from 00:00:00:00 for text and
// web formats, from the media's start timecode for the broadcast formats.
// Prints "OUT BYTES" on success.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "orv-captions/export/job.h"
#include "orv-captions/hls/playlists.h"
#include "orv-captions/loader.h"
#include "orv-captions/sidecar/kinds.h"
#include "probe/probe.h"

namespace orv::probe {

namespace {

namespace exporting = captions::exporting;

int fail(const std::string& message)
{
    fmt::print(stderr, "export: {}\n", message);
    return 1;
}

/// The conversion program's channel name of "CC1" to "CC4" or "S1" to "S6".
std::optional<std::string> channel_name(std::string_view text)
{
    const std::string lower = lum::to_lower_ascii(text);
    if (lower.size() == 3 && lower.starts_with("cc") && lower[2] >= '1' && lower[2] <= '4')
        return exporting::cc_channel_name(unsigned(lower[2] - '0'));
    if (lower.size() == 2 && lower[0] == 's' && lower[1] >= '1' && lower[1] <= '6')
        return exporting::service_channel_name(unsigned(lower[1] - '0'));
    return std::nullopt;
}

/// The media the session would open: an HLS playlist's first variant whose
/// segments were found, else the file itself.
lum::Result<captions::timeline::MediaSource, std::string> media_source(const std::filesystem::path& path)
{
    auto playlist = captions::hls::parse_master_playlist(path);
    if (!playlist)
        return captions::timeline::MediaSource(path);
    if (!*playlist)
        return lum::fail(playlist->error());
    for (captions::hls::HlsVariant& variant : (*playlist)->variants)
        if (variant.segments)
            return captions::timeline::MediaSource(std::move(variant));
    if (!(*playlist)->variants.empty())
        return lum::fail((*playlist)->variants.front().segments.error());
    return lum::fail(std::string("the playlist has no variant"));
}

/// Frames from 00:00:00:00 to `timecode` at `rate`.
int64_t frame_count(const lum::Timecode& timecode, lum::FrameRate rate)
{
    const int64_t minutes = int64_t(timecode.hours) * 60 + timecode.minutes;
    int64_t frames = (minutes * 60 + timecode.seconds) * rate.nominal_fps() + timecode.frames;
    if (timecode.drop_frame && rate.supports_drop_frame())
        frames -= int64_t(rate.drop_frame_labels()) * (minutes - minutes / 10);
    return frames;
}

/// The request for the media's own captions: the rate and start timecode
/// that the caption loader finds.
lum::Result<exporting::ExportRequest, std::string>
media_request(const std::filesystem::path& path, std::optional<std::string> channel, bool zero)
{
    captions::timeline::MediaSource source = TRY(media_source(path));
    auto opened = captions::timeline::open_source(source, {});
    if (const auto* status = std::get_if<captions::JobStatus>(&opened))
        return lum::fail(status->message);
    const captions::CaptionSourceInfo info =
        captions::source_info(std::get<lum::extract::CaptionExtraction>(opened));
    exporting::ExportRequest request;
    request.source = exporting::MediaCaptions{std::move(source), std::move(channel)};
    request.rate = info.rate;
    request.drop_frame = info.drop_frame && info.rate.supports_drop_frame();
    request.offset_frames = zero ? -frame_count(info.start, info.rate) : 0;
    return request;
}

} // namespace

int export_captions(const Args& args)
{
    std::optional<std::filesystem::path> file, output;
    std::optional<std::string> profile, channel;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "-o" && has_value) {
            output = lum::platform::path_from_utf8(args[++i]);
        } else if (args[i] == "--profile" && has_value) {
            profile = args[++i];
        } else if (args[i] == "--channel" && has_value) {
            channel = channel_name(args[++i]);
            if (!channel)
                return fail(fmt::format("unknown channel {}: CC1 to CC4 or S1 to S6", args[i]));
        } else if (!file && !args[i].starts_with("-")) {
            file = lum::platform::path_from_utf8(args[i]);
        } else {
            return fail(fmt::format("unexpected argument {}", args[i]));
        }
    }
    if (!file || !output || !profile)
        return fail("usage: orv-probe export FILE -o OUT --profile KEY [--channel CC1…CC4|S1…S6]");

    exporting::ExportRequest request;
    if (captions::sidecar::is_caption_file(*file)) {
        // No media to take a rate from: SCC's own convention.
        request.source = exporting::CaptionFile{*file, channel};
        request.rate = lum::FrameRate::Fps29_97;
        request.drop_frame = true;
    } else {
        auto media =
            media_request(*file, channel.value_or("ch01"),
                          captions::sidecar::zero_timing_default(captions::sidecar::extension_of(*output)));
        if (!media)
            return fail(media.error());
        request = std::move(*media);
    }
    request.output_path = *output;
    request.profile = *profile;

    const exporting::ExportJob job = exporting::spawn_export(std::move(request));
    for (;;) {
        const exporting::ExportState state = exporting::poll_export(job);
        if (const auto* done = std::get_if<exporting::ExportState::Done>(&state.value)) {
            fmt::print("{} {}\n", lum::platform::utf8_path(done->output), done->bytes);
            return 0;
        }
        if (const auto* failed = std::get_if<exporting::ExportState::Failed>(&state.value))
            return fail(failed->message);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace orv::probe
