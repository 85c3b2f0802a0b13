#pragma once
/// The OP-47 run: EBU STL subtitles written into a new copy of an OP1a MXF
/// file as World System Teletext (ETS 300 706) on one subtitle page, two
/// OP-47 subtitling data packets (SMPTE RDD 8) per edit unit in the ST 436
/// ANC element: line 12 of field 1 and line 575 of field 2, each carrying one
/// teletext packet. Analysis, rewrap and verification are the same as the
/// MXF caption run's.

#include <optional>
#include <string>
#include <vector>

#include "lum-cli/args.h"
#include "lum-cli/embed_mxf.h"
#include "lum-cli/error.h"
#include "lum-cli/input.h"
#include "lum-cli/output.h"
#include "lum-core/teletext/compose.h"
#include "lum-core/teletext/encoder.h"
#include "lum-formats/stl.h"

namespace lum::cli::embed {

/// The subtitles placed on edit units.
struct SubtitleSchedule {
    std::vector<teletext::encoder::TeletextSubtitle> pages; ///< In file order.
    stl::TeletextLayoutStats layout;
    uint8_t national_subset = 0;
    uint64_t outside_video = 0; ///< Subtitles left out: not within the video's edit units.
    uint64_t without_rows = 0;  ///< Scheduled subtitles whose layout gave no row.
    /// Set when the GSI names a code table that EBU Tech 3264 does not have
    /// and the text was read as Latin.
    std::optional<std::string> code_table_note;
    /// What the page shows, frame range after frame range: the rows of every
    /// subtitle due at once.
    teletext::ComposedPages on_page;
};

/// Places the subtitles of `stl` on the edit units of a video of
/// `edit_units` frames whose first frame is `start` (frames at 25 per
/// second since midnight). On a video that runs past midnight, labels after
/// it count from the next day.
SubtitleSchedule subtitle_schedule(const stl::StlFile& stl, uint64_t start, uint64_t edit_units);

/// The ANC payloads of one embedding, edit unit after edit unit.
class Op47Plan {
public:
    Op47Plan(uint8_t magazine, uint8_t page, const SubtitleSchedule& schedule, uint64_t edit_units);

    /// The next edit unit's two ST 436 packets (no leading count), or none
    /// after the last edit unit.
    std::optional<Bytes> next_element();

    const teletext::encoder::EncoderCounters& counters() const { return encoder_.counters(); }

private:
    teletext::encoder::TeletextEncoder encoder_;
    uint64_t index_ = 0;
    uint64_t edit_units_;
    uint16_t counter_ = 0;
};

struct Op47StlReport {
    RunSummary summary;
    MxfFacts facts;
    std::string input;
    std::string captions;
    std::string output;
    uint8_t magazine = 8;
    uint8_t page = 0x01;
    uint8_t national_subset = 0;
    uint64_t subtitles_scheduled = 0;
    uint64_t outside_video = 0;
    uint64_t without_rows = 0;
    uint64_t rows_overlapped = 0;               ///< Rows that gave way to a later subtitle's row.
    std::optional<std::string> code_table_note; ///< As in `SubtitleSchedule`.
    stl::TeletextLayoutStats layout;
    teletext::encoder::EncoderCounters encoder;
    uint64_t teletext_packets = 0; ///< Two per edit unit.
    mxf::embed::RewrapReport rewrap;
    std::optional<MxfVerification> verification;
    uint64_t elapsed_ms = 0;
};

/// What the embed changed or left out, in words for the operator, one
/// sentence each, after the note on an unknown code table; empty when it
/// read and showed every subtitle as written.
std::vector<std::string> op47_notes(const Op47StlReport& report);

/// Runs the embed into `media` and commits the output.
Result<Op47StlReport> run_op47_stl(const EmbedArgs& args, input::MediaInput media, output::Progress& progress,
                                   output::Clock::time_point started);

} // namespace lum::cli::embed
