#pragma once
// Test signals for the loudness tests: sine tones at given levels written
// sample by sample, so that level, phase and duration are exact, and
// 32-bit float WAV files of them for the tests that decode.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "lum-platform/files.h"
#include "orv-media/audio/channels.h"

namespace orv::test::loudness {

/// A level in dBFS that means "this channel is silent".
inline constexpr double kSilent = -HUGE_VAL;

/// `seconds` of a sine of `frequency` Hz, one level per channel (peak dBFS),
/// interleaved; starts at `phase` radians.
inline std::vector<float> tone(uint32_t rate, std::span<const double> levels, double seconds,
                               double frequency = 1000.0, double phase = 0.0)
{
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<float> out;
    out.reserve(frames * levels.size());
    for (size_t i = 0; i < frames; ++i) {
        const double s = std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase);
        for (const double level : levels)
            out.push_back(std::isfinite(level) ? static_cast<float>(std::pow(10.0, level / 20) * s) : 0.0f);
    }
    return out;
}

inline std::vector<float> tone(uint32_t rate, std::initializer_list<double> levels, double seconds,
                               double frequency = 1000.0, double phase = 0.0)
{
    return tone(rate, std::span<const double>(levels.begin(), levels.size()), seconds, frequency, phase);
}

inline void append(std::vector<float>& to, const std::vector<float>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

/// Raises and lowers a tone over 20 ms: a hard edge would splash energy
/// beyond the sine's own frequency and read as a peak of its own.
inline void fade(std::vector<float>& samples, size_t channels, uint32_t rate)
{
    const size_t frames = samples.size() / channels;
    const size_t ramp = std::min<size_t>(rate / 50, frames / 2);
    for (size_t i = 0; i < ramp; ++i) {
        const float gain =
            static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(ramp)));
        for (size_t c = 0; c < channels; ++c) {
            samples[i * channels + c] *= gain;
            samples[(frames - 1 - i) * channels + c] *= gain;
        }
    }
}

/// A 32-bit float WAV (WAVE_FORMAT_EXTENSIBLE, with the speaker mask of
/// stereo or 5.1 so that other tools weigh the channels the same way).
inline bool write_wav(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
                      std::span<const float> samples)
{
    std::string bytes;
    auto u16 = [&](uint16_t v) { bytes.append({char(v & 0xFF), char(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v & 0xFFFF));
        u16(uint16_t(v >> 16));
    };
    const uint32_t data_size = static_cast<uint32_t>(samples.size() * sizeof(float));
    const uint32_t mask = channels == 6 ? 0x3F : channels == 2 ? 0x3 : channels == 1 ? 0x4 : 0;
    bytes += "RIFF";
    u32(4 + 8 + 40 + 8 + data_size);
    bytes += "WAVEfmt ";
    u32(40);
    u16(0xFFFE); // WAVE_FORMAT_EXTENSIBLE
    u16(channels);
    u32(rate);
    u32(rate * channels * 4);
    u16(uint16_t(channels * 4));
    u16(32);
    u16(22);
    u16(32);
    u32(mask);
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
    u32(0x00000003);
    u16(0x0000);
    u16(0x0010);
    bytes.append("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
    bytes += "data";
    u32(data_size);
    const size_t at = bytes.size();
    bytes.resize(at + data_size);
    std::memcpy(bytes.data() + at, samples.data(), data_size);
    return bool(lum::platform::write_file_atomic(path, std::string_view(bytes)));
}

/// A choice of one channel per role, labelled "Track 1 ch N" in one stream.
inline media::audio::AudioChoice choice_of(std::initializer_list<media::ChannelRole> roles,
                                           std::string label = "test")
{
    media::audio::AudioChoice choice{std::move(label), {}};
    uint64_t n = 0;
    for (const auto role : roles) {
        choice.channels.push_back({"Track 1 ch " + std::to_string(n + 1), 0, n, role});
        ++n;
    }
    return choice;
}

/// EBU Tech 3341 true-peak cases 15 to 19: sines whose samples miss their
/// crests, so the true peak is the sine's level (+0.2 / -0.4 dB).
struct TruePeakCase {
    const char* name;
    double frequency; ///< As a fraction of the sample rate.
    double phase_degrees;
    double level; ///< dBFS of the sine's crest.
};
inline constexpr TruePeakCase kTech3341TruePeakCases[] = {
    {"case15", 0.25, 0.0, -6.0},   {"case16", 0.25, 45.0, -6.0}, {"case17", 1.0 / 6, 60.0, -6.0},
    {"case18", 0.125, 67.5, -6.0}, {"case19", 0.25, 45.0, 3.0},
};

} // namespace orv::test::loudness
