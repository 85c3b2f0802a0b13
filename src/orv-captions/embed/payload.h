#pragma once
/// The functions around the application's embed job: what the open media
/// allows and the default name of the new file (for the Embed window), the
/// same-file test, the MCC payload made from the chosen caption track, and
/// the summary of a finished embed.
///
/// The payload is an MCC file in a private folder of the system's
/// temporary folder: a 608/708 caption track is written as MCC directly,
/// one CDP per frame; any other caption file is converted to MCC by the
/// conversion program. It is removed when the job's `TempFiles` goes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lum-base/io_error.h"
#include "lum-base/result.h"
#include "lum-cli/embed.h"
#include "lum-containers/io.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"
#include "lum-platform/private_dir.h"
#include "orv-captions/sidecar/captions.h"

namespace orv::captions::embedding {

/// What an open media file allows.
struct EmbedChoices {
    bool caption_track = false; ///< A caption track can be added (MOV, MP4).
    bool a53_sei = false;       ///< A/53 SEI in H.264/HEVC video of MOV/MP4.
    bool hls_folder = false;    ///< An HLS playlist: the output is a folder.

    friend bool operator==(const EmbedChoices&, const EmbedChoices&) = default;
};

/// The caption track to embed.
struct PayloadSource {
    /// A 608/708 track loaded from a caption file beside the media; its rate
    /// and drop-frame flag are the file's own.
    struct Track {
        std::shared_ptr<const sidecar::SidecarCaptions> captions;
    };
    /// A caption file of another kind, converted by the conversion program.
    struct File {
        std::filesystem::path path;
    };
    std::variant<Track, File> value;
};

/// What the Embed window hands over; the job owns it for its whole run.
struct EmbedRequest {
    std::filesystem::path media;
    /// The new file (a folder for HLS media).
    std::filesystem::path output;
    PayloadSource captions;
    /// Language code of the track (2 or 3 lower-case ASCII letters).
    std::optional<std::string> language;
    /// The media's start timecode as a frame count at the media's rate.
    uint64_t start_frame = 0;
    /// The track's offset in frames at the media's rate: the alignment the
    /// player applies to it; 0 when it has none.
    int64_t offset = 0;
    /// The media's drop-frame flag.
    bool drop_frame = false;
    bool replace = false;
    /// A/53 SEI instead of a caption track (only when the media allows it).
    bool sei = false;
    /// The media's `FrameRate` code 0..7.
    uint8_t rate = lum::FrameRate::Fps29_97;
};

/// The summary of a finished embed.
struct EmbedReport {
    std::filesystem::path output;
    /// "MOV/MP4 caption track", "MXF ANC (ST 436)", "MOV/MP4 A/53 SEI",
    /// "MPEG A/53", "MXF OP-47" or "HLS, {} renditions".
    std::string carriage;
    /// The start timecode the run used, as timecode text.
    std::string start_timecode;
    uint64_t frames = 0;
    uint64_t first_field_pairs = 0;
    uint64_t second_field_pairs = 0;
    uint64_t dtvcc_triplets = 0;
    uint64_t before_start = 0;
    uint64_t after_end = 0;
    bool verified = false;
    /// What the run changed or left out beyond the counts above (OP-47
    /// teletext: characters replaced, rows lost, subtitles left out), one
    /// sentence each.
    std::vector<std::string> notes;

    friend bool operator==(const EmbedReport&, const EmbedReport&) = default;
};

/// Temporary files of one job, removed (errors ignored) when it is dropped.
class TempFiles {
public:
    TempFiles() = default;
    TempFiles(TempFiles&&) = default;
    TempFiles& operator=(TempFiles&&) = default;

    /// A new path "orv-export-{pid}-{n}.{extension}" inside a private folder
    /// of the system's temporary folder, noted for removal before anything
    /// is written to it.
    lum::Result<std::filesystem::path, std::string> make_path(std::string_view extension);

private:
    std::vector<lum::platform::PrivateDirectory> folders_;
};

/// The container of a file from its first 1024 bytes; open and read errors
/// come back unchanged.
lum::Result<lum::ContainerKind, lum::IoError> probe_container(const std::filesystem::path& path);

/// What a media of this kind with this video codec allows, or the refusal
/// "Captions can be embedded into MOV, MP4, MXF, MPEG-TS/PS and HLS only".
lum::Result<EmbedChoices, std::string> check_embeddable(const lum::ContainerKind& kind,
                                                        std::string_view video_codec);

/// "{stem}_cc.{ext}" beside the media, or "{stem}_cc" for a folder output or
/// a name without extension; "captioned_cc" when the path has no file name.
std::filesystem::path default_output_path(const std::filesystem::path& media, bool folder);

/// The two paths name the same file: equal as written, or equal once both
/// are made canonical (false when either cannot be).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

/// Writes the MCC payload of the request's captions and returns its path.
lum::Result<std::filesystem::path, std::string> build_payload(const EmbedRequest& request, TempFiles& temp);

/// The track frame k is written at output frame k + shift, counted from
/// 00:00:00:00 on the track's own timeline. The media's start label is
/// counted on that timeline the way the caption input reads it back, so the
/// captions land on the media frames the player shows them on, also when
/// the track and the media count drop frame differently.
int64_t payload_shift(const EmbedRequest& request, lum::FrameRate track_rate, bool track_drop);

/// The timecode of frame `n` counted from 00:00:00:00 at `rate` (drop-frame
/// numbering when `drop_frame` and the rate has it); hours wrap at 24.
lum::Timecode timecode_of_frame(uint64_t n, lum::FrameRate rate, bool drop_frame);

/// The summary of a finished embed into `output`.
EmbedReport make_report(const lum::cli::embed::EmbedOutcome& outcome, const std::filesystem::path& output);

} // namespace orv::captions::embedding
