#pragma once
/// The MOV/MP4 A/53 SEI run: captions carried inside the H.264/HEVC video.
/// Every access unit receives one SEI NAL unit (ATSC A/53, ITU-T T.35 "GA94")
/// with its presentation frame's cc_data in front of its first coded slice;
/// nothing else of the file changes but the sample sizes and chunk offsets.
/// The file is analysed, the captions read twice (payload sizes, then
/// payloads), the edit plan applied while the input is copied, the output
/// made durable, optionally read back and verified, and committed.

#include <cstdint>
#include <optional>
#include <string>

#include "lum-base/bytes.h"
#include "lum-cli/args.h"
#include "lum-cli/error.h"
#include "lum-cli/input.h"
#include "lum-cli/output.h"
#include "lum-containers/mp4/embed/sei_verify.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::cli::embed {

/// The counts of the SEI plan and the bytes written.
struct SeiLayout {
    uint64_t inserted_bytes = 0;
    uint64_t removed_seis = 0;
    uint64_t rebuilt_seis = 0;
    uint64_t old_moov_size = 0;
    uint64_t new_moov_size = 0;
    uint64_t header_edits = 0;
    uint64_t promoted_headers = 0;
    uint64_t promoted_tables = 0;
    uint64_t output_bytes = 0;
};

struct SeiEmbedReport {
    RunSummary summary;
    std::string input;
    std::string captions;
    std::string output;
    /// Absent without verification.
    std::optional<mp4::sei_embed::SeiVerifyReport> verification;
    /// "h264" or "hevc".
    std::string codec;
    uint64_t samples = 0;
    /// Access units that carried A/53 captions before the embed.
    uint64_t captioned_units = 0;
    uint32_t track_id = 0;
    uint8_t nal_length_size = 4;
    FrameRate frame_rate = FrameRate::Fps25;
    std::optional<Timecode> tmcd_timecode;
    bool quicktime = false;
    bool moov_after_mdat = false;
    /// Presentation order differs from decode order.
    bool reordered = false;
    uint64_t frames_written = 0;
    SeiLayout layout;
    std::string container = "sei";
    std::string timecode_source;
    uint64_t skipped_lines = 0;
    CaptionTimingStats timing;
    uint64_t elapsed_ms = 0;
    Timecode start_timecode;
    Timecode captions_start;
    Timecode first_frame_timecode;
    Timecode end_timecode;
    FrameRate mcc_rate = FrameRate::Fps29_97;
};

/// The A/53 SEI payload (the body after the NAL header) of one frame's CDP.
/// Errors: "frame {}: {}" for a CDP that does not parse, "frame {}: {}
/// triplets" for 32 or more.
Result<Bytes> sei_payload(ByteView cdp, uint64_t frame);

/// Runs the embed into `media` (addressed by absolute position) and commits
/// the output.
Result<SeiEmbedReport> run_mp4_sei(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                                   output::Clock::time_point started);

} // namespace lum::cli::embed
