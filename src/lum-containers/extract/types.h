#pragma once
/// The vocabulary that the container readers and the caption extraction share:
/// what an extraction is asked for, where captions were found, the iterator of
/// caption frames, and the extraction record with its report, progress and
/// shared note list.
///
/// An extraction is used by one thread at a time (it is moved to the loader or
/// a job thread). Its note and page lists and its byte counter are shared with
/// the source and may be read from another thread: the lists through their
/// mutex, the counter as one atomic value.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lum-base/format.h"
#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-core/caption_frame.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::mxf::captions {
/// The OP-47 teletext subtitle source of an MXF file (see mxf/captions.h).
class SubtitlePages;
} // namespace lum::mxf::captions

namespace lum::extract {

/// The carriage an extraction is asked for; the texts are the values of the
/// "--carriage" option.
enum class Carriage : uint8_t {
    Auto = 0,   ///< "auto": the carriage found first
    Track = 1,  ///< "track": MOV/MP4 caption track
    Sei = 2,    ///< "sei": A/53 caption data inside the video
    Anc = 3,    ///< "anc": MXF ST 436 ANC element
    Vc3 = 4,    ///< "vc3": ancillary data in VC-3 frame headers
    Line21 = 5, ///< "line21": line 21 in MPEG-2 (D-10) pictures
};

std::string_view to_string(Carriage carriage);
/// The carriage named by an option value, or nothing.
std::optional<Carriage> parse_carriage(std::string_view text);

/// What the caller of an extraction asks for.
struct ExtractOptions {
    /// (magazine, page) of an OP-47 teletext page to extract instead of
    /// CEA-608/708 captions (MXF only).
    std::optional<std::pair<uint8_t, uint8_t>> teletext_page;
    /// The start timecode given by the user; wins over every timecode in the file.
    std::optional<Timecode> start;
    Carriage carriage = Carriage::Auto;
};

/// Where captions were found.
enum class CarriageKind : uint8_t {
    QuicktimeCaptionTrack = 0,
    H264SeiA53 = 1,
    HevcSeiA53 = 2,
    Mpeg2UserDataA53 = 3,
    Mxf436mAnc = 4,
    Mxf436mVbi = 5,
    Vc3HeaderAnc = 6,
    Line21Vbi = 7,
};

/// The report name: "QuickTime caption track", "H.264 SEI (A/53)", ...
std::string_view to_string(CarriageKind kind);
/// The identifier: "QuicktimeCaptionTrack", "H264SeiA53", ...
std::string_view debug_name(CarriageKind kind);
/// The report name of each kind, in the given order (joined with ", " where a
/// message lists the carriages found).
std::vector<std::string> carriage_names(std::span<const CarriageKind> kinds);

/// The form in which the chosen carriage holds its caption data. Whatever the
/// form, the frames of a caption source always carry a CDP.
enum class PayloadForm : uint8_t {
    Cdp = 0,             ///< c708 samples, CDPs in ST 436 ANC or VC-3 headers
    A53CcData = 1,       ///< SEI or MPEG-2 user data
    Cea608BytePairs = 2, ///< c608 samples, ST 334-1 608 packets, decoded line 21
    Op47Sdp = 3,         ///< no CEA-608/708 payload (OP-47 teletext)
};

/// The identifier: "Cdp", "A53CcData", "Cea608BytePairs", "Op47Sdp".
std::string_view to_string(PayloadForm form);

/// One item of a caption source: the end (nothing), a frame, or an error. An
/// error need not end the source; the consumer decides whether to go on.
using CaptionItem = std::optional<ContainerResult<CaptionFrame>>;

/// The per-container iterator of caption frames, in ascending frame order as
/// far as the source can place them; one index may repeat when two samples
/// fall on one frame.
class CaptionSource {
public:
    virtual ~CaptionSource() = default;
    virtual CaptionItem next() = 0;
    /// The video frame of the item that failed last, when the source can
    /// place it: the first frame whose captions an error left unknown.
    virtual std::optional<uint64_t> failed_frame() const { return std::nullopt; }
};

/// A source that ends at once.
class EmptySource final : public CaptionSource {
public:
    CaptionItem next() override { return std::nullopt; }
};

/// A list of text lines shared between an extraction and its sources. A
/// holder that fails (throws) while holding the lock marks the list failed;
/// from then on pushed lines are dropped.
class SharedNotes {
public:
    /// Appends one line unless the list is marked failed.
    void push(std::string note);
    /// A copy of the lines so far.
    std::vector<std::string> snapshot() const;
    bool failed() const;

    /// Runs `fn(lines)` under the lock; an exception escaping it marks the list
    /// failed and is rethrown.
    template <typename Fn>
    void update(Fn&& fn)
    {
        std::lock_guard lock(mutex_);
        try {
            fn(lines_);
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    bool failed_ = false;
};

using NoteList = std::shared_ptr<SharedNotes>;

inline NoteList make_note_list()
{
    return std::make_shared<SharedNotes>();
}

/// Appends a note to a shared list; never fails, never reports.
void push_note(const NoteList& list, std::string note);

/// What the driver found, fixed when the extraction is returned.
struct ExtractionReport {
    /// "track {id}", "element {8 hex digits}" (empty when unknown) or "video".
    std::string source;
    /// "user option", "tmcd track", "MXF material package timecode component",
    /// "MXF file package timecode component", "ST 12-2 ancillary timecode",
    /// "MPEG-2 GOP header" or "default".
    std::string timecode_source;
    /// Every carriage in which caption data was seen.
    std::vector<CarriageKind> carriages;
    /// The driver's warnings and statistics, in the order they arose.
    std::vector<std::string> notes;
    ContainerKind kind;
    /// Frames the source is expected to cover when the container tells (MP4:
    /// samples handed to the source; MXF: the picture duration); else 0.
    uint64_t frames = 0;
    bool drop_frame = false;
    Timecode start;
    PayloadForm payload = PayloadForm::Cdp;
    CarriageKind carriage = CarriageKind::QuicktimeCaptionTrack;
    FrameRate rate = FrameRate::Fps29_97;
};

/// How far the source has read.
struct ExtractionProgress {
    /// Input bytes consumed, raised by the source's reader (MXF, MPEG-TS/PS).
    struct Bytes {
        io::ByteCounter read;
        uint64_t total = 0; ///< The input length.
    };
    /// The number of frames the source will deliver (MP4 samples).
    struct Frames {
        uint64_t count = 0;
        uint64_t total = 0; ///< The input length.
    };
    std::variant<Bytes, Frames> value = Frames{};
};

/// The result of a successful extraction, owned by its consumer.
struct CaptionExtraction {
    ExtractionProgress progress;
    ExtractionReport report;
    std::unique_ptr<CaptionSource> source = std::make_unique<EmptySource>();
    /// Shared with the source, which adds its end-of-stream notes here: read
    /// it after the last `next`.
    NoteList notes = make_note_list();
    /// Teletext pages found, filled only by the OP-47 source.
    NoteList pages = make_note_list();
    /// Present when the captions are OP-47 teletext; `source` is then empty and
    /// the application shows the pages through its teletext decoder.
    std::shared_ptr<mxf::captions::SubtitlePages> teletext;

    /// The record with that report and source and fresh empty lists.
    static CaptionExtraction with_source(ExtractionReport report, std::unique_ptr<CaptionSource> source);
    /// The same with an empty caption source and the teletext source in its slot.
    static CaptionExtraction with_teletext(ExtractionReport report,
                                           std::shared_ptr<mxf::captions::SubtitlePages> teletext);
};

} // namespace lum::extract

// Errors with fixed texts that several readers raise. HLS line numbers are
// given as 0-based line indexes and shown counting from 1.
namespace lum::hls {
/// Invalid HLS playlist: "bad EXT-X-MEDIA-SEQUENCE on line {}".
ContainerError bad_media_sequence(uint64_t line_index);
/// Invalid HLS playlist: "bad EXTINF on line {}".
ContainerError bad_extinf(uint64_t line_index);
/// Invalid HLS playlist: "segment on line {} has no EXTINF".
ContainerError segment_without_extinf(uint64_t line_index);
} // namespace lum::hls

namespace lum::mp4 {
/// Invalid stbl: "missing stts".
ContainerError error_missing_stts();
/// Invalid stbl: "sample offset overflows".
ContainerError error_sample_offset_overflow();
} // namespace lum::mp4

LUM_FORMAT_AS_STRING(lum::extract::Carriage);
LUM_FORMAT_AS_STRING(lum::extract::CarriageKind);
LUM_FORMAT_AS_STRING(lum::extract::PayloadForm);
