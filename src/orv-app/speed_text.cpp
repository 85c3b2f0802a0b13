#include "orv-app/speed_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace orv::app {
namespace {

/// How close a magnitude must be to a half or a quarter to be shown as the
/// fraction sign: speeds are products of halvings, not typed numbers.
constexpr double kFractionTolerance = 1e-9;

} // namespace

std::string speed_text(double speed)
{
    std::string text = speed < 0 ? "\u25c0 " : "\u25b6 ";
    const double magnitude = std::fabs(speed);
    if (std::fabs(magnitude - 0.5) <= kFractionTolerance) {
        text += "\u00bd";
    } else if (std::fabs(magnitude - 0.25) <= kFractionTolerance) {
        text += "\u00bc";
    } else {
        std::array<char, 400> digits{}; // room for DBL_MAX written out in full
        const auto written =
            std::to_chars(digits.data(), digits.data() + digits.size(), magnitude, std::chars_format::fixed);
        text.append(digits.data(), written.ptr);
    }
    return text + "\u00d7";
}

} // namespace orv::app
