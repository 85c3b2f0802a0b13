#pragma once
/// Track timing on the movie timeline: where a track's media starts, from its
/// edit list (ISO/IEC 14496-12, 8.6.6). Leading empty edits followed by one
/// rate-1 edit are one offset; any other edit list is refused. The frame a
/// media time falls on is `extract::time_to_frame`.

#include <cstdint>

#include "lum-base/result.h"
#include "lum-containers/io.h"
#include "lum-containers/mp4/boxes.h"

namespace lum::mp4 {

/// The offset in the track's media timescale: positive when the media is
/// presented that many units after the movie start, negative when its first
/// units are cut off. An empty list gives 0. Refused (Unsupported): an entry
/// after the normal edit, a media_time below −1, or a rate other than 1.
ContainerResult<int64_t> edit_list_offset(const boxes::Track& track, uint32_t movie_timescale);

} // namespace lum::mp4
