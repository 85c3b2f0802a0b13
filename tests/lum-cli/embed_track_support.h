#pragma once
// Shared by the MOV/MP4 embed tests: H.264/HEVC media with B-frames made by
// FFmpeg, the embed command run in process, and what independent readers
// find in the result: FFmpeg's caption-track packets (read back from the
// file at the positions FFmpeg gives) and the A/53 cc_data that FFmpeg's
// decoder hands out per presentation frame (lavfi `movie=...[out0+subcc]`).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "embed_ffmpeg_support.h"
#include "lum-base/bytes.h"
#include "lum-cli/embed.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-core/triplet.h"

namespace orv::test::mp4_embed {

using embed_ffmpeg::framemd5;

struct MediaSpec {
    std::string codec = "libx264"; ///< or "libx265"
    std::string extension = "mov"; ///< or "mp4"
    bool faststart = false;        ///< moov in front of the media
    int seconds = 3;
};

/// 29.97 fps video with B-frames (GOP 12) and AAC sound.
std::filesystem::path make_media(const std::filesystem::path& dir, const MediaSpec& spec);

lum::Result<lum::cli::embed::EmbedOutcome, lum::cli::Error> embed(const std::filesystem::path& media,
                                                                  const std::filesystem::path& captions,
                                                                  const std::filesystem::path& out, bool sei,
                                                                  bool verify, bool replace = false);

/// An MCC file of the caption programme (caption_sequence.h): `frames` CDPs
/// at `rate` from `start`, counting drop frame as `start` does.
void write_mcc(const std::filesystem::path& path, lum::FrameRate rate, size_t frames, lum::Timecode start);

/// Presentation times (seconds, as FFmpeg prints them) of the video frames.
std::vector<std::string> video_times(const std::filesystem::path& media);

/// The samples of the first c708 stream as FFmpeg demuxes them: pts_time ->
/// the sample bytes read back from the file at the packet's position.
std::map<std::string, lum::Bytes> caption_track_samples(const std::filesystem::path& media);

/// The A/53 cc_data FFmpeg's decoder reports, by pts_time of the picture.
std::map<std::string, std::vector<lum::CcTriplet>> decoded_cc(const std::filesystem::path& media);

/// The significant triplets (see caption_sequence.h) of a list.
std::vector<lum::CcTriplet> significant(const std::vector<lum::CcTriplet>& triplets);

/// FFmpeg decodes the same pictures (and, with `sound`, the same sound) from
/// `a` and `b`, from the start and after a seek to 1.5 s.
void expect_same_pictures_and_sound(const std::filesystem::path& a, const std::filesystem::path& b,
                                    bool sound = true);

} // namespace orv::test::mp4_embed
