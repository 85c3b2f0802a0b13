#pragma once
// Shared by the MXF embed tests: media made by FFmpeg, an MCC file of the
// caption programme, the embed command run in process, FFmpeg's framemd5 and
// its reading of ST 436 ANC packets, and a KLV walker written here, apart
// from the code under test, that checks a file's partitions, index tables
// and random index pack.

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
#include "lum-platform/process.h"

namespace orv::test::mxf_embed {

using embed_ffmpeg::framemd5;

enum class Media {
    Mpeg2LongGop,   ///< 29.97, MPEG-2 with B-pictures, PCM sound: a VBR index.
    DnxhdCbr,       ///< 25, DNxHD, PCM sound: a constant-bytes-per-edit-unit index.
    Mpeg2VideoOnly, ///< 29.97, no sound: FFmpeg writes no MultipleDescriptor.
    Mpeg2At25,      ///< 25, MPEG-2 with B-pictures and sound, for OP-47.
    /// 29.97, 3,200 frames of low-resolution MPEG-2 with sound: a programme
    /// long enough to open with minutes of bars and slate.
    Mpeg2Programme,
};

std::filesystem::path make_media(const std::filesystem::path& dir, Media media);
size_t count_video_frames(const std::filesystem::path& media);

/// An MCC file of `frames` CDPs from 00:00:00;00 holding a pop-on caption
/// "CAP n" (n from 0) shown at each frame `first` + n × `every`, loaded in
/// the eight frames before it and cleared `every` / 2 frames later.
void write_popon_mcc(const std::filesystem::path& path, lum::FrameRate rate, size_t frames, size_t first,
                     size_t every);

/// An MCC file of the caption programme: `frames` CDPs from `start`.
void write_programme_mcc(const std::filesystem::path& path, lum::FrameRate rate, size_t frames,
                         std::optional<lum::Timecode> start = std::nullopt);

lum::Result<lum::cli::embed::EmbedOutcome, lum::cli::Error>
embed(const std::filesystem::path& media, const std::filesystem::path& captions,
      const std::filesystem::path& out, bool verify, bool replace = false,
      std::optional<lum::Timecode> start = std::nullopt);

/// The data packets of the first data stream as FFmpeg reads them, by pts.
std::map<int64_t, lum::Bytes> ffprobe_data_packets(const std::filesystem::path& media);

/// The CDP of the first packet DID 0x61 SDID 0x01 of an ST 436 element.
std::optional<lum::Bytes> cdp_of_element(const lum::Bytes& element);
/// The payloads of the packets DID 0x43 SDID 0x02, with their wrapping types.
std::vector<std::pair<uint8_t, lum::Bytes>> op47_of_element(const lum::Bytes& element);
/// The cc_data triplets of a CDP.
std::vector<lum::CcTriplet> cdp_triplets(const lum::Bytes& cdp);

/// One KLV of a file: the offsets of its key, its value and its end.
struct Klv {
    size_t key, value, end;
};
/// The KLV at `at`, nothing when it does not fit in the file.
std::optional<Klv> read_klv(const lum::Bytes& file, size_t at);
/// The ST 436 ANC elements of an MXF file, in file order.
std::vector<Klv> anc_elements(const lum::Bytes& file);

struct WalkReport {
    size_t partitions = 0;
    size_t packages = 0;
    bool has_rip = false;
    size_t index_entries = 0; ///< VBR index entries checked.
    size_t cbr_segments = 0;  ///< Segments with an EditUnitByteCount checked.
    std::vector<std::string> problems;
};
WalkReport walk_mxf(const std::filesystem::path& file);

} // namespace orv::test::mxf_embed
