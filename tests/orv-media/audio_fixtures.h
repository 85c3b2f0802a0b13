#pragma once
// Test media for the audio tests, made with ffmpeg at test time, and
// ffmpeg's own decoding of them as the oracle.

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv-media/audio/decoder.h"
#include "support/ffmpeg_media.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::test::audio {

/// Writes `name` in a fresh temporary folder with ffmpeg, the arguments
/// coming between the input options and the output name. Empty path (and a
/// test failure) when ffmpeg fails.
inline std::filesystem::path make_media(const std::string& name, const std::vector<std::string>& args)
{
    return make_ffmpeg_media(name, args);
}

/// A lavfi tone source input: "-f lavfi -i sine=...".
inline std::vector<std::string> tone(int frequency, double seconds, int rate = 48000)
{
    return {"-f", "lavfi", "-i",
            "sine=f=" + std::to_string(frequency) + ":d=" + std::to_string(seconds) +
                ":r=" + std::to_string(rate)};
}

/// ffmpeg's decoding of the file's `n`-th audio stream as interleaved f32.
inline std::vector<float> ffmpeg_samples(const std::filesystem::path& path, int n)
{
    const auto out = run_tool("ffmpeg", {"-v", "error", "-nostdin", "-i", path.string(), "-map",
                                         "0:a:" + std::to_string(n), "-f", "f32le", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<float> samples(out.out.size() / sizeof(float));
    std::memcpy(samples.data(), out.out.data(), samples.size() * sizeof(float));
    return samples;
}

struct ChunkInfo {
    double start;
    size_t samples;
};

struct Decoded {
    std::vector<float> samples; ///< Every chunk's samples, one after the other.
    std::vector<ChunkInfo> chunks;
};

/// Every chunk until the end of the audio.
inline Decoded decode_all(media::audio::AudioDecoder& decoder)
{
    Decoded decoded;
    for (;;) {
        auto chunk = media::audio::decode_packets(decoder);
        if (!chunk) {
            ADD_FAILURE() << "decode_packets failed: " << to_string(chunk.error());
            break;
        }
        if (!*chunk)
            break;
        decoded.samples.insert(decoded.samples.end(), (*chunk)->samples.begin(), (*chunk)->samples.end());
        decoded.chunks.push_back({(*chunk)->start, (*chunk)->samples.size()});
    }
    return decoded;
}

} // namespace orv::test::audio
