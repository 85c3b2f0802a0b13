// Level bytes and sample positions of the waveform.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orv-audio/waveform/levels.h"

namespace {

using namespace orv::audio::waveform;

// Pins the decibel scale that packs an amplitude into one byte, its inverse, the RMS merge built
// on both, and the mapping between sample positions and media seconds. Expected bytes are
// literals, so a changed scale fails here.
TEST(WaveformLevels, AmplitudeToByte)
{
    // The cases fit 255 steps over 96 dB: 0.1 is -20 dB, so 255 - 53.1 rounds to 202. 1.6e-5 lies
    // just above -96 dB and still gets 1, keeping 0 for silence, negatives and NaN.
    const struct {
        float amplitude;
        int byte;
    } cases[] = {
        {1.0f, 255},
        {2.0f, 255},
        {0.5f, 239},
        {0.1f, 202},
        {0.01f, 149},
        {0.001f, 96},
        {1.6e-5f, 1},
        {1.5e-5f, 0},
        {0.0f, 0},
        {-0.5f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 255},
        {std::numeric_limits<float>::denorm_min(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(amplitude_to_byte(c.amplitude), c.byte) << c.amplitude;
}

TEST(WaveformLevels, ByteToAmplitudeInvertsTheScale)
{
    EXPECT_EQ(byte_to_amplitude(0), 0.0f);
    EXPECT_FLOAT_EQ(byte_to_amplitude(255), 1.0f);
    EXPECT_NEAR(byte_to_amplitude(1), 1.655e-5f, 0.001e-5f);
    // Every byte survives the round trip, so merged levels do not drift.
    for (int b = 1; b <= 255; ++b)
        EXPECT_EQ(amplitude_to_byte(byte_to_amplitude(uint8_t(b))), b);
}

TEST(WaveformLevels, MergedRmsIsThePowerMean)
{
    // Half the power is -3.01 dB, about 8 steps below 255.
    EXPECT_EQ(merge_rms(255, 0), 247);
    EXPECT_EQ(merge_rms(0, 255), 247);
    EXPECT_EQ(merge_rms(200, 200), 200);
    // Byte 1 divided by sqrt(2) is about 1.17e-5, below the scale's floor.
    EXPECT_EQ(merge_rms(1, 0), 0);
    EXPECT_EQ(merge_rms(0, 0), 0);
}

TEST(WaveformLevels, PositionsAndMediaTime)
{
    EXPECT_DOUBLE_EQ(position_to_seconds(48000, 48000, 10.0), 11.0);
    EXPECT_DOUBLE_EQ(position_to_seconds(24000, 48000, std::nullopt), 0.5);
    EXPECT_DOUBLE_EQ(position_to_seconds(3, 0, std::nullopt), 3.0); // a rate of 0 counts as 1
    EXPECT_DOUBLE_EQ(seconds_to_position(11.0, 48000, 10.0), 48000.0);
    // Times before the start give negative positions: (9.5 - 10.0) * 48000.
    EXPECT_DOUBLE_EQ(seconds_to_position(9.5, 48000, 10.0), -24000.0);
    EXPECT_DOUBLE_EQ(seconds_to_position(position_to_seconds(123457, 44100, -0.021), 44100, -0.021),
                     123457.0);
}

} // namespace
