/*
 * Makes the media files the window tests play, with FFmpeg doing the coding and muxing. make_clip
 * has numbered pictures drawn and coded as a bare MPEG-2 stream, cuts that stream at its picture
 * start codes, adds a caption byte pair for each field to each picture, and muxes the result
 * without coding the video again. This relies on the stream holding exactly one coded picture per
 * frame, in display order. make_bad_files writes the files meant to be refused. When a step fails,
 * a test failure is recorded and the caller gets no result.
 */
#include "window/clips.h"

#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lum-core/triplet.h"
#include "lum-platform/files.h"
#include "support/coded_video.h"
#include "support/oracle.h"
#include "window/picture.h"

namespace orv::test::window {

namespace {

namespace fs = std::filesystem;
using G = ClipGeometry;
using Pair = std::array<uint8_t, 2>;

// CEA-608 codes of data channel 1: miscellaneous control codes follow 0x14
// on field 1 (CC1) and 0x15 on field 2 (CC3); the preamble address code of
// row 15, white, column 0; the null pair of idle frames.
constexpr uint8_t kMiscField1 = 0x14;
constexpr uint8_t kMiscField2 = 0x15;
constexpr uint8_t kResumeCaptionLoading = 0x20;
constexpr uint8_t kEraseDisplayed = 0x2C;
constexpr uint8_t kEndOfCaption = 0x2F;
constexpr Pair kPacRow15{0x14, 0x70};
// These are zero bytes with the parity bit already set, so frames left at this value need no pass
// through odd_parity.
constexpr Pair kNullPair{0x80, 0x80};

uint8_t odd_parity(uint8_t b)
{
    b &= 0x7F;
    // Bit 7 is set when the low seven bits hold an even number of ones: 0x14 has two and becomes
    // 0x94, while 0x20 has one and stays as it is.
    return __builtin_popcount(b) % 2 == 0 ? uint8_t(b | 0x80) : b;
}

/// One byte pair per frame for one caption channel; null pairs elsewhere.
std::vector<Pair> channel_pairs(const std::vector<PopOn>& cues, size_t frames, uint8_t misc)
{
    std::vector<Pair> out(frames, kNullPair);
    // The first frame not yet taken by an earlier cue. Cues must therefore come in ascending frame
    // order.
    size_t free_from = 0;
    for (const PopOn& cue : cues) {
        std::vector<Pair> pairs;
        if (cue.text.empty()) {
            pairs.push_back({misc, kEraseDisplayed});
        } else {
            pairs.push_back({misc, kResumeCaptionLoading});
            pairs.push_back(kPacRow15);
            // Two characters go into each pair. A text of odd length is filled up with 0, which
            // odd_parity turns into 0x80.
            for (size_t i = 0; i < cue.text.size(); i += 2)
                pairs.push_back(
                    {uint8_t(cue.text[i]), uint8_t(i + 1 < cue.text.size() ? cue.text[i + 1] : 0)});
            pairs.push_back({misc, kEndOfCaption});
        }
        // The last pair (End Of Caption, or the erase) lands on the cue's frame.
        if (cue.frame + 1 < pairs.size() || cue.frame + 1 - pairs.size() < free_from || cue.frame >= frames) {
            // Reached when the pairs would begin before frame 0, overlap the previous cue or end
            // past the clip. The test against frame 0 comes first because the subtraction after it
            // would wrap around in size_t. Cues placed earlier stay in the result.
            ADD_FAILURE() << "caption \"" << cue.text << "\" at frame " << cue.frame << " does not fit";
            return out;
        }
        // Loading starts early enough for the last pair to arrive on time. "FIRST CAPTION" has 13
        // characters, so 7 text pairs and 3 control pairs; for frame 50 they fill frames 41 to 50.
        size_t at = cue.frame + 1 - pairs.size();
        for (const Pair& pair : pairs)
            out[at++] = {odd_parity(pair[0]), odd_parity(pair[1])};
        free_from = cue.frame + 1;
    }
    return out;
}

/// The byte offsets of the picture start codes (00 00 01 00) of an MPEG-2
/// video stream.
std::vector<size_t> picture_starts(const lum::Bytes& stream)
{
    std::vector<size_t> out;
    // The fourth byte tells a picture from other start codes, such as the sequence header's 00 00
    // 01 B3. Writing the bound as i + 3 avoids an underflow on streams shorter than four bytes.
    for (size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0)
            out.push_back(i);
    return out;
}

/// The lavfi graph that draws the clip's pictures: grey, the strip's black
/// ground and coloured ends, and one white box per set bit of n + offset.
std::string picture_graph(const ClipSpec& spec)
{
    std::string graph = fmt::format("color=c=0x{0:02x}{0:02x}{0:02x}:s={1}x{2}:r={3}", G::kGrey, G::kWidth,
                                    G::kHeight, spec.fps);
    auto box = [&](int cell, const char* colour) {
        return fmt::format(",drawbox=x={}:y={}:w={}:h={}:color={}:t=fill", G::kStripLeft + cell * G::kCell,
                           G::kStripTop, cell < 0 ? G::kCells * G::kCell : G::kCell, G::kStripHeight, colour);
    };
    // Filters apply in order, so the black ground has to come before the boxes painted over it.
    graph += fmt::format(",drawbox=x={}:y={}:w={}:h={}:color=black:t=fill", G::kStripLeft, G::kStripTop,
                         G::kCells * G::kCell, G::kStripHeight);
    graph += box(0, "red");
    graph += box(G::kCells - 1, "blue");
    for (int bit = 0; bit < G::kBits; ++bit) {
        const int cell = G::kBits - bit; // most significant bit in cell 1
        graph += box(cell, "white");
        // This option attaches to the white box just appended and shows it on frames where the bit
        // is set. With hold 10 and offset 3, frame 12 carries max(12 - 10, 0) + 3 = 5, so bits 0
        // and 2 are drawn and bit 1 is not. The quotes keep the commas from being read as filter
        // separators.
        graph += fmt::format(":enable='mod(floor((max(n-{},0)+{})/{}),2)'", spec.hold, spec.code_offset,
                             1u << bit);
    }
    return graph;
}

bool ffmpeg(const std::vector<std::string>& args)
{
    // "-y" overwrites an existing output without asking, and "-v error" limits the log to errors,
    // which then serve as the failure text.
    std::vector<std::string> all{"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const auto run = run_tool("ffmpeg", all);
    if (run.exit_code != 0)
        ADD_FAILURE() << "ffmpeg failed: " << run.err;
    return run.exit_code == 0;
}

} // namespace

ClipSpec captioned_clip()
{
    ClipSpec spec;
    spec.cc1 = {{50, "FIRST CAPTION"}, {100, "SECOND LINE HERE"}, {150, ""}};
    spec.cc3 = {{50, "FIELD TWO TEXT"}, {150, ""}};
    return spec;
}

std::optional<fs::path> make_clip(const ClipSpec& spec, const fs::path& dir, const std::string& name)
{
    const fs::path plain = dir / (name + ".plain.m2v");
    // The output is a bare elementary stream, so no container data lies between the start codes
    // searched for below. "-bf 0" turns B-pictures off, which the frame numbering of the captions
    // depends on.
    if (!ffmpeg({"-f", "lavfi", "-i", picture_graph(spec), "-frames:v", std::to_string(spec.frames), "-c:v",
                 "mpeg2video", "-q:v", "2", "-g", "12", "-bf", "0", "-timecode", "00:00:00:00", "-f",
                 "mpeg2video", plain.string()}))
        return std::nullopt;
    const auto stream = lum::platform::read_file(plain);
    if (!stream) {
        ADD_FAILURE() << "cannot read " << plain;
        return std::nullopt;
    }
    const std::vector<size_t> starts = picture_starts(*stream);
    // Besides catching a wrong frame count, this makes starts[i] valid for each frame in the loop
    // below.
    if (starts.size() != spec.frames) {
        ADD_FAILURE() << "FFmpeg coded " << starts.size() << " pictures, not " << spec.frames;
        return std::nullopt;
    }

    // Without B-pictures, coded order is display order: picture i is frame i.
    const std::vector<Pair> field1 = channel_pairs(spec.cc1, spec.frames, kMiscField1);
    const std::vector<Pair> field2 = channel_pairs(spec.cc3, spec.frames, kMiscField2);
    // Whatever precedes the first picture, such as the sequence header, is copied unchanged.
    lum::Bytes captioned(stream->begin(), stream->begin() + ptrdiff_t(starts[0]));
    for (size_t i = 0; i < spec.frames; ++i) {
        // A slice runs up to the next picture start code, so headers standing before picture i + 1
        // travel at the end of slice i. The last slice runs to the end of the stream.
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : stream->size();
        const lum::Bytes picture(stream->begin() + ptrdiff_t(starts[i]), stream->begin() + ptrdiff_t(end));
        // Both fields get a triplet on each frame, with null pairs where a channel is idle.
        const std::array<lum::CcTriplet, 2> triplets{
            lum::make_triplet(lum::CcType::Cea608Field1, field1[i][0], field1[i][1]),
            lum::make_triplet(lum::CcType::Cea608Field2, field2[i][0], field2[i][1])};
        const lum::Bytes with = video::with_captions(video::Codec::Mpeg2, picture, triplets);
        captioned.insert(captioned.end(), with.begin(), with.end());
    }
    const fs::path video = dir / (name + ".m2v");
    if (!lum::platform::write_file_atomic(video, captioned)) {
        ADD_FAILURE() << "cannot write " << video;
        return std::nullopt;
    }

    const fs::path out = dir / (name + (spec.sound.empty() ? ".ts" : ".mov"));
    const double seconds = double(spec.frames) / spec.fps;
    // A bare video stream has no container timestamps, so the frame rate is given explicitly and
    // "+genpts" has FFmpeg generate the missing ones.
    std::vector<std::string> args{"-fflags",   "+genpts",     "-f",
                                  "mpegvideo", "-framerate",  std::to_string(spec.fps),
                                  "-i",        video.string()};
    // A custom sound decides the container and returns from here, so `audio` has no effect when
    // `sound` is set. Copying the video keeps the inserted captions as written.
    if (!spec.sound.empty()) {
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", fmt::format("aevalsrc='{}':s=48000:d={}", spec.sound, seconds),
                     "-map", "0:v", "-map", "1:a", "-c:a", "pcm_s16le", "-c:v", "copy", "-f", "mov",
                     out.string()});
        return ffmpeg(args) ? std::optional(out) : std::nullopt;
    }
    if (spec.audio)
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 fmt::format("sine=frequency=1000:sample_rate=48000:duration={}", seconds),
                                 "-map", "0:v", "-map", "1:a", "-c:a", "mp2", "-b:a", "192k"});
    args.insert(args.end(), {"-c:v", "copy", "-f", "mpegts", out.string()});
    if (!ffmpeg(args))
        return std::nullopt;
    return out;
}

std::optional<BadFiles> make_bad_files(const fs::path& dir)
{
    // The paths follow the member order of BadFiles. The first is just a name: nothing is written
    // there.
    BadFiles files{dir / "missing.ts", dir / "empty.ts", dir / "garbage.mxf", dir / "truncated.mp4",
                   dir / "tone.m4a"};
    lum::Bytes noise(64 * 1024);
    // The fixed seed gives the same bytes on each run. The top byte of the state is used because
    // the low bits of a generator modulo 2^32 repeat after short periods.
    uint32_t state = 0x2545F491u;
    for (uint8_t& byte : noise) {
        state = state * 1664525u + 1013904223u; // Numerical Recipes LCG
        byte = uint8_t(state >> 24);
    }
    if (!lum::platform::write_file_atomic(files.empty, std::string_view()) ||
        !lum::platform::write_file_atomic(files.garbage, noise)) {
        ADD_FAILURE() << "cannot write into " << dir;
        return std::nullopt;
    }
    // MP4 keeps its movie box at the end unless told otherwise: cutting the
    // file in half leaves media data that nothing describes.
    const fs::path whole = dir / "whole.mp4";
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "50", "-c:v", "mpeg4",
                 whole.string()}) ||
        !ffmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", files.audio_only.string()}))
        return std::nullopt;
    const auto bytes = lum::platform::read_file(whole);
    // The view covers the first half of `bytes` without copying, so `bytes` has to live until the
    // write is done.
    if (!bytes ||
        !lum::platform::write_file_atomic(files.truncated, lum::ByteView(bytes->data(), bytes->size() / 2))) {
        ADD_FAILURE() << "cannot cut " << whole;
        return std::nullopt;
    }
    return files;
}

} // namespace orv::test::window
