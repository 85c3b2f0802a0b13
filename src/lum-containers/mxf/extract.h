#pragma once
/// The MXF branch of caption extraction: checks the header partition, reads
/// the header metadata (from the footer partition when the header's is not
/// final), probes 50 content packages to learn which carriages hold
/// captions, chooses one, settles the frame rate and start timecode, and
/// hands the reader with the probed packages to the caption source of that
/// carriage (CEA-608/708 frames, or OP-47 teletext pages). When those
/// packages hold no captions but carry ST 436 ANC elements, D-10 pictures
/// or VC-3 frames, the probe reads on to the first caption (or to the end
/// of the essence, when the file has none): programmes often open with
/// minutes of bars, slate and black. The input's byte counter shows how far
/// it has got meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lum-containers/extract/types.h"
#include "lum-containers/io.h"
#include "lum-containers/mxf/d10_line21.h"

namespace lum::mxf {

/// Content packages probed before the carriage is chosen, unless they hold
/// no captions and the essence may carry some later.
inline constexpr size_t kProbePackages = 50;

/// Runs the branch over `input` (`input_len` bytes), which the returned
/// source keeps reading; `progress` is the counter that `input` raises.
ContainerResult<extract::CaptionExtraction>
extract_mxf(std::shared_ptr<io::Reader> input, uint64_t input_len, const extract::ExtractOptions& options,
            io::ByteCounter progress,
            captions::PictureRowDecoder row_decoder = captions::mpeg2_row_decoder());

} // namespace lum::mxf

namespace lum::mxf::captions {

/// The picture edit rate, or, when the header metadata gave none (or none of
/// the eight rates), the rate of the first CDP with a note saying so.
std::optional<FrameRate> no_edit_rate_note(std::optional<FrameRate> edit_rate,
                                           std::vector<std::string>& notes,
                                           std::optional<FrameRate> cdp_rate);

} // namespace lum::mxf::captions
