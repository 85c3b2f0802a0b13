// The speed label of the status line.

#include <gtest/gtest.h>

#include "orv-app/speed_text.h"

namespace orv::app {
namespace {

// Runs a table of speeds through speed_text and compares whole labels: an arrow for the direction,
// the size without its sign, and a multiplication sign.
TEST(SpeedText, Labels)
{
    // A speed within the tolerance of a half or a quarter gets the fraction glyph: 0.2500000009 is
    // 9e-10 away and does, 0.500000002 is 2e-9 away and is printed in full.
    const struct {
        double speed;
        const char* text;
    } cases[] = {
        {1.0, "\u25b6 1\u00d7"},
        {-1.0, "\u25c0 1\u00d7"},
        {16.0, "\u25b6 16\u00d7"},
        {2.0, "\u25b6 2\u00d7"},
        {0.75, "\u25b6 0.75\u00d7"},
        {0.1, "\u25b6 0.1\u00d7"},
        {-0.5, "\u25c0 \u00bd\u00d7"},
        {0.25, "\u25b6 \u00bc\u00d7"},
        {-0.25, "\u25c0 \u00bc\u00d7"},
        {-0.5000000001, "\u25c0 \u00bd\u00d7"}, // within 1e-9 of a half
        {0.2500000009, "\u25b6 \u00bc\u00d7"},
        {0.500000002, "\u25b6 0.500000002\u00d7"},
        {0.0, "\u25b6 0\u00d7"},
        {1e20, "\u25b6 100000000000000000000\u00d7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(speed_text(c.speed), c.text) << c.speed;
}

} // namespace
} // namespace orv::app
