// Small conversions the session and its panels share: time-based cues as
// frame rows, frames between nominal rates, one field of a picture, and the
// cue before or after a frame.

#include <algorithm>
#include <cstring>
#include <limits>

#include "lum-base/checked.h"
#include "lum-base/unicode_space.h"
#include "orv-app/session/session.h"

namespace orv::app {

namespace session {

// Gives one row per cue in the same order, so a row's index is also its cue's. A time of 2 s at 25
// fps with offset 10 becomes 50 - 10 = 40; a cue earlier than the offset keeps a negative frame.
std::vector<captions::DecodedCue> cues_in_frames(std::span<const captions::Cue> cues, double fps,
                                                 int64_t offset)
{
    auto frame = [&](double seconds) {
        // Subtracted in 128 bits, since a saturated value less a negative offset would overflow
        // int64_t.
        const lum::int128 f = lum::int128(lum::saturating_round<int64_t>(seconds * fps)) - offset;
        return int64_t(std::clamp<lum::int128>(f, INT64_MIN, INT64_MAX));
    };
    std::vector<captions::DecodedCue> rows;
    rows.reserve(cues.size());
    for (const captions::Cue& cue : cues) {
        captions::DecodedCue row;
        row.start = frame(cue.start);
        row.end = frame(cue.end);
        for (size_t i = 0; i < cue.lines.size(); ++i) {
            std::string line;
            for (const captions::CueRun& run : cue.lines[i])
                line += run.text;
            if (i > 0)
                row.text += '\n';
            row.text += lum::trim_unicode(line);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Rounds n * m / d up, for a non-negative product and positive d, then takes off o: 10 * 25 / 24
// with o = 1 is (250 + 23) / 24 = 11, then 10.
int64_t frame_ceil(int64_t n, int64_t m, int64_t d, int64_t o)
{
    if (d == 0)
        return 0;
    const lum::int128 scaled = (lum::int128(n) * m + d - 1) / d - o;
    return int64_t(std::clamp<lum::int128>(scaled, INT64_MIN, INT64_MAX));
}

FieldImage field_image(const media::DecodedFrame& frame, uint8_t field)
{
    FieldImage image;
    image.width = frame.width;
    const uint32_t f = field & 1;
    // The odd row goes to field 0: a height of 5 splits into 3 and 2.
    image.height = frame.height > f ? (frame.height - f + 1) / 2 : 0;
    const size_t row_bytes = size_t(frame.width) * 4;
    // The copy below would read past the end of a shorter buffer.
    if (frame.rgba.size() < row_bytes * frame.height)
        return {};
    image.rgba.resize(row_bytes * image.height);
    for (uint32_t row = 0; row < image.height; ++row)
        std::memcpy(image.rgba.data() + row * row_bytes,
                    frame.rgba.data() + (size_t(f) + 2 * size_t(row)) * row_bytes, row_bytes);
    return image;
}

} // namespace session

namespace caption_ui {

// Scans the whole list, so the cues may be unsorted. A cue starting exactly at `frame` is passed
// over, and direction 0 searches backwards. With starts 10, 20, 20, 30, forward from 15 finds the
// first 20, backward from 25 the second.
std::optional<AdjacentCue> adjacent_cue(std::span<const captions::DecodedCue> cues, uint64_t frame,
                                        int8_t direction)
{
    const lum::int128 at = frame;
    std::optional<size_t> best;
    for (size_t i = 0; i < cues.size(); ++i) {
        const lum::int128 start = cues[i].start;
        if (direction > 0) {
            if (start > at && (!best || start < cues[*best].start))
                best = i;
        } else if (start < at && (!best || start >= cues[*best].start)) {
            best = i;
        }
    }
    if (!best)
        return std::nullopt;
    // The number counts from 1, and a negative start is reported as frame 0.
    return AdjacentCue{*best + 1, uint64_t(std::max<int64_t>(cues[*best].start, 0))};
}

} // namespace caption_ui

} // namespace orv::app
