#pragma once
/// DVB TTML subtitle streams (ETSI EN 303 560) turned into cues on the media
/// timeline. Each document of a stream is read as TTML; its cues move from
/// document time onto the media's clock through the PTS and time base of
/// the PES packet that carried it, are clipped to the span in which that
/// document is current, and repeats (the same subtitle sent again in later
/// documents) are joined into one cue.
///
/// Times are seconds from the origin: the first video PTS, or without video
/// the earliest first document of the streams. PTS differences are taken
/// modulo 2^33, so a wrap of the 90 kHz clock is absorbed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lum-containers/mpeg/dvb_ttml.h"
#include "orv-captions/cue.h"

namespace orv::captions::dvb_ttml {

/// How long a document stays current when no later document replaces it.
inline constexpr double kDocumentWindowSeconds = 5.0;
/// Units of the time base in a PES data field's header.
inline constexpr double kTimeBaseUnitsPerSecond = 10'000.0;
/// Cues shorter than this after clipping are dropped.
inline constexpr double kMinCueSeconds = 0.000001;
/// Two equal cues this close in time are one.
inline constexpr double kJoinGapSeconds = 0.001;
/// How many of the last kept cues a repeat is compared with.
inline constexpr size_t kJoinLookBack = 8;

/// One subtitle stream after conversion.
struct DvbTtmlStream {
    uint16_t pid = 0;
    std::string language;          ///< The descriptor's ISO 639 code.
    std::vector<uint8_t> profiles; ///< dvb_ttml_profile values.
    uint8_t purpose = 0;           ///< subtitle_purpose
    uint8_t tts_suitability = 0;
    std::vector<Cue> cues;                       ///< Media seconds, sorted by start, repeats joined.
    std::vector<std::string> document_languages; ///< Distinct `xml:lang`, first seen first.
    std::optional<std::string> first_error;      ///< Of the first document that failed.
    uint64_t documents = 0;
    uint64_t empty_documents = 0; ///< Parsed, but gave no cue.
    uint64_t crc_errors = 0;      ///< PES packets whose CRC_32 failed (still used).
    uint64_t gzip_documents = 0;
    uint64_t failed_documents = 0;
    uint64_t stream_problems = 0; ///< The reader's problem count for the PID.
};

using StreamList = std::shared_ptr<const std::vector<DvbTtmlStream>>;

/// Where the DVB TTML loader stands.
struct TtmlLoading {};
struct TtmlLoaded {
    StreamList streams; ///< One per subtitle stream, possibly none.
};
/// The source is not a plain MPEG-TS file: there is nothing to read, and
/// nothing to report.
struct TtmlNotTransportStream {};
struct TtmlFailed {
    std::string message;
};
using TtmlState = std::variant<TtmlLoading, TtmlLoaded, TtmlNotTransportStream, TtmlFailed>;

/// Reads the file's DVB TTML streams and converts them: `TtmlLoaded`,
/// `TtmlNotTransportStream`, or `TtmlFailed` with the reader's text.
TtmlState load_subtitles(const std::filesystem::path& media);

/// Every stream of a scan, converted with the scan's one origin.
std::vector<DvbTtmlStream> convert_streams(const lum::mpeg::dvb_ttml::TtmlScan& scan);

/// The origin of a scan's times (90 kHz).
uint64_t time_origin(const lum::mpeg::dvb_ttml::TtmlScan& scan);

/// One stream, its times counted from `origin`.
DvbTtmlStream convert_stream(const lum::mpeg::dvb_ttml::TtmlStream& stream, uint64_t origin);

/// Seconds from `origin` to `pts`, the difference read as a signed 33-bit
/// number: a PTS shortly before the origin is a small negative time.
double media_time(uint64_t pts, uint64_t origin);

/// Sorts by start and joins each cue into an earlier equal one (same lines,
/// placement, direction and alignment) that ends no more than 1 ms before
/// it starts, looking back over the last eight kept cues.
std::vector<Cue> merge_repeated_cues(std::vector<Cue> cues);

} // namespace orv::captions::dvb_ttml
