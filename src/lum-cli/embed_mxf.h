#pragma once
/// The MXF run: an MCC caption file embedded into an OP1a MXF file as one
/// SMPTE 334-2 CDP per edit unit in an ST 436 ANC element. The run analyses
/// the media, measures every edit unit's CDP in a first pass over the
/// captions, rewraps the file with the CDPs of a second pass, optionally
/// reads it back to prove that nothing else changed, and commits it.
///
/// The analysis, rewrap and verification are the MXF container's
/// (lum-containers/mxf/embed); this run decides the order, the refusals, the
/// start timecode, the progress weights and the error wording.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum-cli/args.h"
#include "lum-cli/error.h"
#include "lum-cli/input.h"
#include "lum-cli/output.h"
#include "lum-containers/mxf/embed/analysis.h"
#include "lum-containers/mxf/embed/rewrap.h"

namespace lum::cli::embed {

/// What the analysis said about the input, as the MXF reports show it.
struct MxfFacts {
    std::optional<uint64_t> edit_unit_byte_count;
    uint64_t content_packages = 0;
    uint64_t partitions = 0;
    uint32_t kag_size = 0;
    bool had_anc_track = false;
    bool system_items = false; ///< Some content package carries a system item.
    std::optional<Timecode> mxf_timecode;
    FrameRate frame_rate = FrameRate::Fps25;
};

/// The summary of a verification that passed.
struct MxfVerification {
    uint64_t content_packages = 0; ///< Content packages compared.
};

struct MxfEmbedReport {
    RunSummary summary;
    MxfFacts facts;
    std::string input;    ///< Display path of the media.
    std::string captions; ///< Display path of the caption file.
    std::string output;   ///< As the caller wrote it.
    std::optional<MxfVerification> verification;
    mxf::embed::RewrapReport rewrap;
    uint64_t skipped_lines = 0;
    CaptionTimingStats timing; ///< Of the first pass.
    uint64_t elapsed_ms = 0;
    Timecode captions_start; ///< The start on the MCC timeline.
    Timecode end_timecode;   ///< The label of the last edit unit written.
    FrameRate mcc_rate = FrameRate::Fps29_97;
};

/// Runs the embed into `media` and commits the output.
Result<MxfEmbedReport> run_mxf(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                               output::Clock::time_point started);

/// Shared by the MXF runs (CDP and OP-47).
namespace mxf_run {

/// The ANC line of a new CDP packet, or of the ANC element's line when no
/// packet gives one (SMPTE 334-1 places captions in VANC; line 9 is the
/// customary line for 525- and 625-line and HD systems).
inline constexpr uint16_t kCdpLine = 9;

MxfFacts facts_of(const mxf::embed::Analysis& analysis);

/// What the analysis reads through: the file under the media's buffer. The
/// analysis reads KLV headers through a small window of its own, so the
/// 1 MiB buffer would only multiply the bytes read; the rewrap and the
/// verification, which read on sequentially, use the buffer.
io::Reader& analysis_input(io::BufferedReader& media);

/// The analysis of the media for `kind`, its failure under "embedding
/// into"; a file that already has an ST 436 ANC track is refused with
/// `Usage` unless --replace is given. `kept` names the ANC packets that a
/// rebuild keeps, for that message.
Result<mxf::embed::Analysis> analyse_for_embed(const EmbedArgs& args, io::BufferedReader& media,
                                               uint64_t size, mxf::embed::PayloadKind kind,
                                               std::string_view kept);

/// The start timecode and its source: the user's, else the timecode
/// component's, else 00:00:00:00 (drop frame at 29.97 and 59.94 when
/// `drop_by_default`).
StartTimecode start_timecode(const EmbedArgs& args, const mxf::embed::Analysis& analysis,
                             bool drop_by_default);

/// What the write-and-verify step needs besides the payloads.
struct WriteJob {
    const EmbedArgs& args;
    io::BufferedReader& media;
    const mxf::embed::Analysis& analysis;
    output::OutputFile& output;
    const std::vector<uint32_t>& sizes;
    /// Each edit unit's caption fingerprint (see mxf/embed/verify.h), for
    /// the verification.
    const std::vector<uint32_t>& fingerprints;
    mxf::embed::RewrapOptions options;
    output::Progress& progress;
};

struct Written {
    mxf::embed::RewrapReport rewrap;
    std::optional<MxfVerification> verification;
};

/// Rewraps through `payloads`, finishes the output and, when asked,
/// verifies it. `payload_error` is read first after the rewrap: an error it
/// holds is reported under "conforming {}" (the caption file).
Result<Written> write_and_verify(const WriteJob& job, const mxf::embed::PayloadSource& payloads,
                                 const std::function<std::optional<Error>()>& payload_error);

/// The summary of a written run; `stats` is left for the run to fill.
RunSummary summary_of(const Written& written, StartTimecode start);

} // namespace mxf_run

} // namespace lum::cli::embed
