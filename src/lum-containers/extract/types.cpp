/*
 * Holds the texts and small shared parts of the extraction vocabulary: names for carriages and
 * payload forms, the locked note list, the builders of an extraction record, and fixed errors for
 * HLS and MP4 readers. Carriage names come from two constant tables, one searched by value or text
 * and the other indexed by enumerator. The note list takes its mutex in each operation, which lets
 * a source append while another thread takes a copy. The returned string views point at literals
 * and so stay valid for the whole program.
 */
#include "lum-containers/extract/types.h"

#include <array>

#include <fmt/format.h>

namespace lum::extract {

namespace {

struct CarriageText {
    Carriage carriage;
    std::string_view text;
};

// Serves both directions, so an option text and its printed form cannot drift apart. A new
// Carriage needs a row here; without one to_string prints it as "auto" and parse_carriage cannot
// return it.
constexpr std::array<CarriageText, 6> kCarriageTexts = {{
    {Carriage::Auto, "auto"},
    {Carriage::Track, "track"},
    {Carriage::Sei, "sei"},
    {Carriage::Anc, "anc"},
    {Carriage::Vc3, "vc3"},
    {Carriage::Line21, "line21"},
}};

struct CarriageKindText {
    std::string_view debug;
    std::string_view report;
};

// Indexed by the numeric value of CarriageKind, so rows must keep the enumerator order:
// Mpeg2UserDataA53 is 3 and has to stay the fourth row.
constexpr std::array<CarriageKindText, 8> kCarriageKindTexts = {{
    {"QuicktimeCaptionTrack", "QuickTime caption track"},
    {"H264SeiA53", "H.264 SEI (A/53)"},
    {"HevcSeiA53", "HEVC SEI (A/53)"},
    {"Mpeg2UserDataA53", "MPEG-2 user data (A/53)"},
    {"Mxf436mAnc", "MXF ST 436 ANC"},
    {"Mxf436mVbi", "MXF ST 436 VBI"},
    {"Vc3HeaderAnc", "VC-3 frame header ANC"},
    {"Line21Vbi", "line 21 VBI in the MPEG-2 picture"},
}};

const CarriageKindText& texts_of(CarriageKind kind)
{
    const size_t index = size_t(kind);
    // A value beyond the table falls back to row 0 instead of reading past the end.
    return kCarriageKindTexts[index < kCarriageKindTexts.size() ? index : 0];
}

} // namespace

std::string_view to_string(Carriage carriage)
{
    for (const auto& entry : kCarriageTexts)
        if (entry.carriage == carriage)
            return entry.text;
    return "auto";
}

std::optional<Carriage> parse_carriage(std::string_view text)
{
    // The match is exact and case-sensitive: "sei" is found, "SEI" gives nothing.
    for (const auto& entry : kCarriageTexts)
        if (entry.text == text)
            return entry.carriage;
    return std::nullopt;
}

std::string_view to_string(CarriageKind kind)
{
    return texts_of(kind).report;
}

std::string_view debug_name(CarriageKind kind)
{
    return texts_of(kind).debug;
}

std::vector<std::string> carriage_names(std::span<const CarriageKind> kinds)
{
    // Order and duplicates are kept, so the result has one name per input kind.
    std::vector<std::string> names;
    names.reserve(kinds.size());
    for (CarriageKind kind : kinds)
        names.emplace_back(to_string(kind));
    return names;
}

std::string_view to_string(PayloadForm form)
{
    switch (form) {
    case PayloadForm::Cdp: return "Cdp";
    case PayloadForm::A53CcData: return "A53CcData";
    case PayloadForm::Cea608BytePairs: return "Cea608BytePairs";
    case PayloadForm::Op47Sdp: return "Op47Sdp";
    }
    return "Cdp";
}

void SharedNotes::push(std::string note)
{
    // The mutex is not recursive, so a function running inside update on the same list must add to
    // the lines it was given and not call push.
    std::lock_guard lock(mutex_);
    if (failed_)
        return;
    lines_.push_back(std::move(note));
}

std::vector<std::string> SharedNotes::snapshot() const
{
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can go through it while others push. Lines
    // stored before a failure are still returned.
    return lines_;
}

bool SharedNotes::failed() const
{
    std::lock_guard lock(mutex_);
    return failed_;
}

void push_note(const NoteList& list, std::string note)
{
    // A null list is accepted and the note dropped, so sources without a list need no check of
    // their own.
    if (list)
        list->push(std::move(note));
}

CaptionExtraction CaptionExtraction::with_source(ExtractionReport report,
                                                 std::unique_ptr<CaptionSource> source)
{
    CaptionExtraction extraction;
    extraction.report = std::move(report);
    // A null source leaves the default EmptySource in place, so a consumer can call next without
    // testing the pointer.
    if (source)
        extraction.source = std::move(source);
    return extraction;
}

CaptionExtraction CaptionExtraction::with_teletext(ExtractionReport report,
                                                   std::shared_ptr<mxf::captions::SubtitlePages> teletext)
{
    // The source member keeps its default EmptySource, whose first next already reports the end;
    // the captions are reached through teletext alone.
    CaptionExtraction extraction;
    extraction.report = std::move(report);
    extraction.teletext = std::move(teletext);
    return extraction;
}

} // namespace lum::extract

namespace lum::hls {

namespace {

constexpr std::string_view kPlaylist = "HLS playlist";

} // namespace

ContainerError bad_media_sequence(uint64_t line_index)
{
    return ContainerError::invalid(kPlaylist,
                                   fmt::format("bad EXT-X-MEDIA-SEQUENCE on line {}", line_index + 1));
}

ContainerError bad_extinf(uint64_t line_index)
{
    return ContainerError::invalid(kPlaylist, fmt::format("bad EXTINF on line {}", line_index + 1));
}

ContainerError segment_without_extinf(uint64_t line_index)
{
    return ContainerError::invalid(kPlaylist,
                                   fmt::format("segment on line {} has no EXTINF", line_index + 1));
}

} // namespace lum::hls

namespace lum::mp4 {

ContainerError error_missing_stts()
{
    return ContainerError::invalid("stbl", "missing stts");
}

ContainerError error_sample_offset_overflow()
{
    return ContainerError::invalid("stbl", "sample offset overflows");
}

} // namespace lum::mp4
