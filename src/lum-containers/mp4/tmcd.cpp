/*
 * Places the frame counters of a timecode track on the video's frames and turns them into labels.
 * read() takes the rate from the sample entry, maps each sample's time to a video frame and sorts
 * the entries; timecode_at() searches them, counts on from the one it finds and splits the count
 * into time fields. The search needs a sorted list with at least one entry, which read() ensures
 * before it returns a track.
 */
#include "lum-containers/mp4/tmcd.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "lum-base/checked.h"
#include "lum-containers/extract/timing.h"
#include "lum-containers/mp4/edit_list.h"
#include "lum-containers/mp4/sample_table.h"

namespace lum::mp4::tmcd {

namespace {

/// How far timescale / frame_duration may lie from a rate and still be it.
constexpr double kRateTolerance = 0.05;

/// A timecode sample holds one big-endian 32-bit frame counter.
constexpr uint32_t kCounterSize = 4;

} // namespace

std::optional<FrameRate> timecode_rate(uint32_t timescale, uint32_t frame_duration)
{
    if (frame_duration == 0)
        return std::nullopt;
    const double rate = double(timescale) / double(frame_duration);
    // Where two rates both lie within the tolerance, as 29.97 and 30 do for a quotient of 30, the
    // order of all() decides.
    for (FrameRate candidate : FrameRate::all())
        if (std::abs(candidate.fps() - rate) < kRateTolerance)
            return candidate;
    return std::nullopt;
}

ContainerResult<std::optional<TimecodeTrack>> TimecodeTrack::read(io::Reader& input,
                                                                  const boxes::Track& track,
                                                                  uint32_t movie_timescale, FrameRate video,
                                                                  uint64_t file_size)
{
    if (!track.timecode_entry)
        return std::nullopt;
    const auto rate = timecode_rate(track.timecode_entry->timescale, track.timecode_entry->frame_duration);
    if (!rate)
        return std::nullopt;

    const sample_table::SampleTable samples = TRY(sample_table::build(track.stbl, file_size));
    const int64_t edit_offset = TRY(edit_list_offset(track, movie_timescale));

    TimecodeTrack result;
    result.frame_rate = *rate;
    result.drop_frame = rate->supports_drop_frame() && track.timecode_entry->drop_frame;
    const size_t visited = std::min(samples.size(), kMaxTimecodeSamples);
    for (size_t i = 0; i < visited; ++i) {
        const sample_table::Sample& sample = samples[i];
        if (sample.size < kCounterSize)
            continue;
        std::array<uint8_t, kCounterSize> counter;
        TRY(io::read_exact_at(input, sample.offset, counter));
        // Added as unsigned values, so that negative offsets wrap to the right result without
        // signed overflow: a dts of 1000 with an edit offset of -200 gives 800.
        const int64_t t = int64_t(sample.dts + uint64_t(edit_offset) + uint64_t(sample.cts_offset));
        result.entries.push_back(
            {extract::time_to_frame(t, track.timescale, video), load_u32be(counter.data())});
    }
    if (result.entries.empty())
        return std::nullopt;
    // The sort is stable so that samples on the same frame stay in table order; timecode_at() then
    // uses the last of them.
    std::stable_sort(result.entries.begin(), result.entries.end(),
                     [](const TimecodeEntry& a, const TimecodeEntry& b) { return a.frame < b.frame; });
    return result;
}

Timecode TimecodeTrack::timecode_at(int64_t frame) const
{
    // The last entry at or before the frame, else the first.
    auto after = std::upper_bound(entries.begin(), entries.end(), frame,
                                  [](int64_t f, const TimecodeEntry& e) { return f < e.frame; });
    const TimecodeEntry& entry = after == entries.begin() ? entries.front() : *(after - 1);

    // Before the first entry the count runs backwards: with number 5 at frame 10, frame 3 gives
    // -2, which becomes 0.
    const int128 counted = int128(frame) + int128(entry.number) - int128(entry.frame);
    uint64_t c = counted <= 0 ? 0 : uint64_t(counted);
    const uint64_t fps = frame_rate.nominal_fps();
    const uint64_t d = frame_rate.drop_frame_labels();
    const bool drop = drop_frame && d != 0;
    if (drop) {
        // With 30 labels a second and 2 dropped, ten minutes hold 18000 - 18 = 17982 frames, since
        // one minute in ten drops nothing.
        const uint64_t ten_minutes = fps * 600 - 9 * d;
        const uint64_t q = c / ten_minutes;
        const uint64_t r = c % ten_minutes;
        c += 9 * d * q;
        // Count 1800 gives (1800 - 2) / 1798 = 1 minute crossed, so it becomes 1802 and reads
        // 00:01:00;02, while 1799 stays 00:00:59;29. The test on `r` keeps the unsigned
        // subtraction from wrapping.
        if (r > d)
            c += ((r - d) / (fps * 60 - d)) * d;
    }
    Timecode tc;
    tc.drop_frame = drop;
    tc.frames = uint8_t(c % fps);
    tc.seconds = uint8_t((c / fps) % 60);
    tc.minutes = uint8_t((c / fps / 60) % 60);
    // Hours start again at 0 after 23, so a long count runs past midnight.
    tc.hours = uint8_t((c / fps / 3600) % 24);
    return tc;
}

} // namespace lum::mp4::tmcd
