#pragma once
/// The texts and numbers the inspector's tabs show, computed apart from the
/// drawing: durations, caption offsets and the range a shifted caption file
/// covers, cc_data and XDS lines, DVB TTML stream facts, the Overview's rate
/// and deinterlace texts. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lum-containers/io.h"
#include "lum-core/triplet.h"
#include "orv-captions/dvb_ttml/streams.h"
#include "orv-captions/sidecar/captions.h"
#include "orv-captions/xds.h"
#include "orv-media/display.h"
#include "orv-media/video.h"

namespace orv::app::inspector {

/// Milliseconds as "HH:MM:SS.mmm" (hours at least two digits).
std::string duration_text(uint64_t milliseconds);
/// Seconds, negative ones as 0, rounded to the millisecond.
std::string duration_of_seconds(double seconds);
/// `frames` frames at `rate` (a denominator below 2 counting as 1).
std::string duration_of_frames(int64_t frames, media::Rational rate);

/// The container kind as "Mp4 { major_brand: \"isom\" }", "MpegTs {
/// packet_size: 188 }" or the kind's bare name.
std::string container_debug(const lum::ContainerKind& kind);

/// The nominal (integer) rate of a frame-rate code; 30 when unknown.
uint32_t nominal_rate(uint8_t rate_code);

/// A user offset as a timecode at the media's rate: hours modulo 24, ";"
/// before the frames for drop frame at 29.97 and 59.94, a leading "-" when
/// negative ("-01:00:00:00", "00:00:10:00").
std::string offset_timecode(int64_t frames, uint8_t rate_code, bool drop);

/// First and last media frame of a caption file after its offset.
struct ShiftedRange {
    int64_t first = 0;
    int64_t last = 0;
    friend bool operator==(const ShiftedRange&, const ShiftedRange&) = default;
};

/// Where the file lands in the media: cues from their start and end times
/// at `fps`; cc_data from its first and last frames converted from the
/// file's nominal rate to `media_rate_code`'s (rounded up). An absent
/// `offset` counts as 0. None when the file gives no range.
std::optional<ShiftedRange> shifted_range(const captions::sidecar::SidecarCaptions& file,
                                          std::optional<int64_t> offset, double fps, uint8_t media_rate_code);

/// The warning under a shifted range: everything before frame 0, after the
/// media's last frame, or starting before frame 0; none otherwise.
std::optional<std::string_view> range_note(const ShiftedRange& range, std::optional<uint64_t> media_last);

/// One cc_data triplet as "FC 94 2C  608 F1      (control)".
std::string cc_data_line(const lum::CcTriplet& triplet);

/// The name of an XDS packet by class start code and type.
std::string_view xds_packet_name(uint8_t start_code, uint8_t type);
/// "01/03 Program name: 41 42".
std::string xds_packet_line(const captions::xds::XdsPacket& packet);

/// EN 303 560 subtitle_purpose names; "reserved" for other codes.
std::string_view subtitle_purpose_name(uint8_t purpose);
/// The dvb_ttml_profile values' names joined by ", ".
std::string profile_names(std::span<const uint8_t> profiles);
/// "0x01f4".
std::string pid_text(uint16_t pid);
/// The xml:lang warning of the DVB TTML block, none when every stream's
/// documents agree with its PMT language.
std::optional<std::string> xml_lang_warning(std::span<const captions::dvb_ttml::DvbTtmlStream> streams);

/// "29.97 (30000/1001)" for one of the eight caption rates, else "12/1".
std::string rate_text(media::Rational rate);

/// The Overview's deinterlace text: the remembered mode when field view
/// holds one, else the decoder's, with " (off in field view)" appended
/// while the display is not the whole frame.
std::string deinterlace_text(media::DeinterlaceMode current, std::optional<media::DeinterlaceMode> remembered,
                             bool whole_frame);

} // namespace orv::app::inspector
