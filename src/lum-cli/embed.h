#pragma once
/// The embed command: a media file and a caption file in, a new media file
/// with the captions carried as chosen out.
///
/// `run_embed` checks the arguments, opens the media, recognises its
/// container and the kind of caption file, and hands the work to one
/// container run, which writes through `output::OutputFile`, verifies and
/// commits. It starts no thread and takes no lock: everything, progress
/// callbacks included, runs on the caller's thread.

#include <variant>

#include "lum-cli/args.h"
#include "lum-cli/embed_hls.h"
#include "lum-cli/embed_mpeg.h"
#include "lum-cli/embed_mxf.h"
#include "lum-cli/embed_op47.h"
#include "lum-cli/embed_sei.h"
#include "lum-cli/embed_track.h"
#include "lum-cli/error.h"
#include "lum-cli/output.h"

namespace lum::cli::embed {

/// The report of the run that was taken.
struct EmbedOutcome {
    using Value = std::variant<Mp4TrackReport, SeiEmbedReport, MxfEmbedReport, MpegEmbedReport, HlsReport,
                               Op47StlReport>;
    Value value;

    /// The summary every report holds.
    const RunSummary& summary() const;
};

/// Runs one embed command. `progress` is used for the whole run; "start"
/// is its first event once the arguments pass their checks.
Result<EmbedOutcome> run_embed(EmbedArgs args, output::Progress& progress);

/// The head of a caption file names EBU STL: at least 11 bytes, three ASCII
/// digits and then "STL".
bool is_ebu_stl_head(ByteView head);

} // namespace lum::cli::embed
