#pragma once
/// The HLS run: a new folder that mirrors an HLS playlist folder, with the
/// captions of an MCC file carried as A/53 caption data in the video of
/// every MPEG-TS segment of every variant.
///
/// Media playlists are written back unchanged (segments keep their names),
/// the master playlist gains a closed-caption rendition (INSTREAM-ID "CC1")
/// that every variant points to, with BANDWIDTH raised by what the captions
/// add, and the files of the other renditions (audio, subtitles) are copied
/// unchanged. All variants share one caption timeline that starts at the
/// first PTS of the first segment, so a caption lands on the same picture in
/// every variant; variants must present the same frames in the same
/// segments.
///
/// Nothing is written before every segment has been scanned and the
/// captions checked against the timeline. Each file appears under its final
/// name only when complete; when the run fails, every file it wrote is
/// removed again (the folders it made stay). Runs on the caller's thread,
/// one segment file at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lum-base/bytes.h"
#include "lum-cli/args.h"
#include "lum-cli/caption_input.h"
#include "lum-cli/error.h"
#include "lum-cli/output.h"
#include "lum-containers/hls/playlist.h"
#include "lum-containers/hls/segments.h"
#include "lum-containers/mpeg/embed/plan.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::cli::embed {

/// What the run did to one captioned rendition.
struct HlsRenditionReport {
    /// (old, new) BANDWIDTH / AVERAGE-BANDWIDTH of the variant, when the
    /// master rewrite raised them.
    std::optional<std::pair<uint64_t, uint64_t>> bandwidth_change;
    std::optional<std::pair<uint64_t, uint64_t>> average_bandwidth_change;
    /// The variant's URI as the master writes it, or the media playlist's
    /// file name.
    std::string name;
    std::string codec; ///< "mpeg2", "h264" or "hevc".
    uint64_t segments = 0;
    uint64_t pictures = 0;
    uint64_t frames_written = 0;
    uint64_t input_bytes = 0;
    uint64_t output_bytes = 0;
    /// Existing A/53 units taken out (with `replace`).
    uint64_t a53_units_removed = 0;
    /// Bits per second the captions add: the largest over one segment, and
    /// over the whole rendition.
    uint64_t peak_added_bit_rate = 0;
    uint64_t average_added_bit_rate = 0;
    /// Segments whose video continuity counters carry on from the segment
    /// before.
    uint64_t continuous_segments = 0;
};

struct HlsReport {
    /// Frames written and output bytes are sums over all renditions.
    RunSummary summary;
    std::string input;
    std::string captions;
    std::string output;
    std::vector<HlsRenditionReport> renditions;
    /// Absent for a media-playlist input.
    std::optional<std::string> master_playlist;
    std::optional<std::string> group_id;
    std::string kind = "hls";
    /// Length of the caption timeline, and its frames that no segment of the
    /// first rendition covers.
    uint64_t frames = 0;
    uint64_t gap_frames = 0;
    uint64_t skipped_lines = 0;
    FrameRate mcc_rate = FrameRate::Fps29_97;
    Timecode captions_start;
    uint64_t copied_files = 0;
    uint64_t elapsed_ms = 0;
    Timecode end_timecode;
    FrameRate frame_rate = FrameRate::Fps29_97;
};

/// Runs the embed of the playlist `args.input` (a master or a media
/// playlist in a local folder) into the folder `args.output`, which must be
/// absent or empty. Emits the command's one "start" event, with the bytes of
/// all captioned segments as its total.
Result<HlsReport> run_hls(const EmbedArgs& args, output::Progress& progress,
                          output::Clock::time_point started);

namespace embed_hls {

/// One segment of a rendition; its start frame, frame count and packet size
/// are filled by the scan.
using HlsSegment = hls::SegmentPlan;

/// One captioned rendition.
struct HlsRendition {
    std::string name;
    std::filesystem::path input_playlist;
    std::filesystem::path output_playlist;
    /// The media playlist exactly as read; written back unchanged.
    Bytes playlist_text;
    std::vector<HlsSegment> segments;
    std::string codec;
    uint64_t pictures = 0;
};

/// One file of another rendition, copied unchanged.
struct HlsCopy {
    std::filesystem::path input;
    std::filesystem::path output;
};

/// The files a run has put in place, in order. Unless `keep` was called,
/// dropping the list removes them, newest first, ignoring failures.
class WrittenFiles {
public:
    WrittenFiles() = default;
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    ~WrittenFiles();

    void add(std::filesystem::path path);
    /// Whether `path` (compared in lexically normal form) was written.
    bool contains(const std::filesystem::path& path) const;
    void keep() { kept_ = true; }
    const std::vector<std::filesystem::path>& paths() const { return paths_; }

private:
    std::vector<std::filesystem::path> paths_;
    bool kept_ = false;
};

/// A playlist as read (at most 64 MiB) and parsed; failures carry
/// "reading {path}".
struct ReadPlaylist {
    Bytes text;
    hls::Playlist playlist;
};
Result<ReadPlaylist> read_playlist(const std::filesystem::path& path);

/// The segments of a media playlist, checked, with their input paths beside
/// `input_playlist` and output paths beside `output_playlist`.
Result<std::vector<HlsSegment>> resolve_rendition(const hls::Playlist& playlist,
                                                  const std::filesystem::path& input_playlist,
                                                  const std::filesystem::path& output_playlist);

/// Points every variant of `master` at the closed-caption rendition (adding
/// one unless a CC1 rendition exists) and raises the bandwidths by the
/// reports' added bit rates, recording the changes there. Returns the group
/// id.
Result<std::string> rewrite_master(hls::Playlist& master, const EmbedArgs& args,
                                   std::vector<HlsRenditionReport>& reports);

/// Writes a whole file through its temporary file and lists it.
Result<void> write_file(const std::filesystem::path& path, ByteView bytes, WrittenFiles& written,
                        const output::Progress& progress);

/// The error value of a failed segment operation, its context in front.
Error from_segment_error(hls::SegmentError error);

/// Creates the folder holding `path` and its ancestors.
Result<void> ensure_parent(const std::filesystem::path& path);

/// The scan of one segment: a transport stream only; with `anchor` its
/// pictures are placed on the timeline that starts at that PTS.
Result<mpeg::embed::VideoScan> scan_segment(const HlsSegment& segment, std::optional<uint64_t> anchor);

/// The index of the first fingerprint that differs from the first one.
std::optional<size_t> check_renditions_agree(std::span<const hls::Fingerprint> prints);

/// The run-wide caption timeline, settled by the scan pass.
struct Timeline {
    /// The scan of the very first segment: rate, codec and GOP time code.
    mpeg::embed::VideoScan reference;
    /// Its first PTS, the origin of the timeline.
    uint64_t anchor = 0;
    uint64_t a53_pictures = 0;
    uint64_t length = 0;
    uint64_t gap_frames = 0;
    StartTimecode start;
    /// Progress weights of the scan and the write phases.
    double scan_weight = 0.3;
    double write_weight = 0.7;
};

/// The A/53 units of one segment's pictures, taken from the run's caption
/// frames, which the write pass shares: at most `frame_count` units, the
/// k-th built for timeline frame `base + k`. A unit that cannot be built
/// ends the supply; its error waits in `error`.
class SegmentCaptions {
public:
    SegmentCaptions(CaptionFrames& frames, uint64_t frame_count, uint64_t base,
                    mpeg::embed::VideoCodec codec);
    std::optional<Bytes> next();
    uint64_t frames_taken() const { return taken_; }
    std::optional<Error>& error() { return error_; }

private:
    CaptionFrames& frames_;
    uint64_t taken_ = 0;
    uint64_t frame_count_;
    uint64_t base_;
    mpeg::embed::VideoCodec codec_;
    std::optional<Error> error_;
};

// The steps of the segment side, in the order the run takes them.

/// Scans every segment of every rendition onto one timeline (completing
/// their start frames, frame counts, packet sizes, codecs and pictures),
/// checks that the renditions present the same frames and settles the start
/// timecode. Emits "scan" progress over `total` bytes.
Result<Timeline> scan_renditions(std::vector<HlsRendition>& renditions, const EmbedArgs& args,
                                 output::Progress& progress, uint64_t total);

/// What the checking pass over the captions found.
struct CaptionCheck {
    CaptionTimingStats stats;
    uint64_t skipped_lines = 0;
    FrameRate mcc_rate = FrameRate::Fps29_97;
    Timecode captions_start;
};

/// Builds the A/53 unit of every timeline frame once, before anything is
/// written, and refuses captions that put nothing on the timeline.
Result<CaptionCheck> check_captions(const EmbedArgs& args, const Timeline& timeline);

/// Where the write pass of all renditions stands, for its progress.
struct WriteProgress {
    output::Progress& sink;
    uint64_t done = 0; ///< Input bytes of the segments written so far.
    uint64_t total = 0;
};

/// Rewrites, verifies (with `args.verify`) and commits the segments of one
/// rendition, listing each in `written`.
Result<HlsRenditionReport> write_rendition(const HlsRendition& rendition, const EmbedArgs& args,
                                           const Timeline& timeline, WrittenFiles& written,
                                           WriteProgress& progress);

/// Reads the written segments of every rendition back and fails unless they
/// all carry the same caption frames.
Result<void> compare_renditions(std::span<const HlsRendition> renditions, output::Progress& progress);

} // namespace embed_hls

} // namespace lum::cli::embed
