/*
 * Folds a track's edit list into one signed start offset by summing the leading empty edits,
 * rescaling the sum and subtracting the normal edit's media time.
 */
#include "lum-containers/mp4/edit_list.h"

#include <fmt/format.h>

#include "lum-base/checked.h"

namespace lum::mp4 {

namespace {

constexpr int64_t kEmptyEdit = -1;

} // namespace

ContainerResult<int64_t> edit_list_offset(const boxes::Track& track, uint32_t movie_timescale)
{
    auto refuse = [&] {
        return ContainerError::unsupported(
            fmt::format("edit list of track {} ({} entries)", track.track_id, track.edits.size()));
    };
    uint64_t empty = 0;
    const boxes::EditEntry* normal = nullptr;
    for (const boxes::EditEntry& edit : track.edits) {
        if (normal || edit.media_time < kEmptyEdit)
            return fail(refuse());
        if (edit.media_time == kEmptyEdit) {
            empty += edit.segment_duration; // wraps only in a damaged file
            continue;
        }
        if (edit.media_rate != 1)
            return fail(refuse());
        normal = &edit;
    }
    // Empty edits count in movie units: 500 at movie timescale 1000 become 12000 at track
    // timescale 24000, and a media_time of 1001 then gives 10999. The 128-bit product cannot wrap
    // before the division.
    const uint64_t lead =
        movie_timescale == 0 ? 0 : uint64_t((uint128)empty * track.timescale / movie_timescale);
    return int64_t(lead - uint64_t(normal ? normal->media_time : 0));
}

} // namespace lum::mp4
