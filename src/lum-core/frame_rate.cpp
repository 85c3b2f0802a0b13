/*
 * Matches a ratio to the table of known rates by distance in frames per second, with no result for
 * a zero denominator.
 */
#include "lum-core/frame_rate.h"

#include <cmath>

namespace lum {

std::optional<FrameRate> FrameRate::from_ratio(uint64_t num, uint64_t den)
{
    if (den == 0)
        return std::nullopt;
    const double x = double(num) / double(den);
    constexpr double kTolerance = 0.05;
    std::optional<FrameRate> best;
    double best_distance = 0;
    for (FrameRate rate : all()) {
        const double distance = std::fabs(rate.fps() - x);
        // Two rates can both qualify: 2398/100 is about 0.004 from 23.976 and 0.02 from 24.
        if (distance < kTolerance && (!best || distance < best_distance)) {
            best = rate;
            best_distance = distance;
        }
    }
    return best;
}

} // namespace lum
