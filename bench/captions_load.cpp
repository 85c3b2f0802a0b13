// Loading every caption of a large file (orv-probe scan: the loader's road,
// the extraction front end and every frame read), against FFmpeg copying
// the same file's packets to nowhere (`ffmpeg -i FILE -c copy -f null -`).
// Both run as programs on a file already in the page cache. Beside the
// speed, the peak resident memory of orv-probe scan on the file and on one
// a quarter of its size: it must stay small and must not grow with the
// essence.
//
// The files are made here with the test builders: MPEG-2 pictures with A/53
// caption data in a transport stream, an MXF with CDPs in ST 436 ANC
// elements, the same MXF whose first three quarters of elements carry only
// AFD (a programme that opens with bars and slate, read ahead to its first
// caption), and a QuickTime movie with a c608 caption track; the pictures
// are stand-in data of a broadcast bit rate.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.h"
#include "bench/synth.h"
#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/caption_sequence.h"
#include "support/es_builder.h"
#include "support/mp4_builder.h"
#include "support/mxf_builder.h"
#include "support/ts_builder.h"

namespace orv::bench {

namespace {

namespace fs = std::filesystem;

/// The large file is at least this big; the small one a quarter of it.
constexpr uint64_t kLargeBytes = 520ull << 20;
/// A picture of 14 Mbit/s MPEG-2 at 29.97, and of a 60 Mbit/s intra codec.
constexpr size_t kMpeg2PictureBytes = 60000;
constexpr size_t kIntraPictureBytes = 250000;
constexpr size_t kGop = 15;
constexpr uint16_t kVideoPid = 0x101;
constexpr double kPeakLimitMiB = 64;
/// Peak memory on the large file over that on the small one.
constexpr double kGrowthLimit = 1.25;

/// Stand-in picture data without a start code.
lum::Bytes filler(size_t size)
{
    lum::Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(0x10 | (i * 7 & 0xEF));
    return out;
}

std::vector<test::es::Triplet> frame_triplets(uint64_t frame)
{
    std::vector<test::es::Triplet> out;
    for (const lum::CcTriplet& t : synthetic_608_frame(frame))
        out.push_back(t);
    out.push_back({0xFA, 0x00, 0x00});
    return out;
}

lum::Bytes mpeg2_ts(uint64_t frames)
{
    namespace es = test::es;
    namespace tsb = test::ts;
    const lum::Bytes slice_data = filler(kMpeg2PictureBytes);
    tsb::Muxer mux;
    mux.tables({{0x02, kVideoPid, {}}});
    for (uint64_t i = 0; i < frames; ++i) {
        lum::Bytes picture;
        if (i % kGop == 0) {
            es::append(picture, es::mpeg2_sequence_header(4));
            es::append(picture, es::mpeg2_gop(uint8_t(1 + i / 107892), 0, 0, 0));
        }
        es::append(picture, es::mpeg2_picture(uint16_t(i % kGop), i % kGop == 0 ? 1 : 2));
        es::append(picture, es::mpeg2_user_data(frame_triplets(i)));
        es::append(picture, es::mpeg2_slice(1));
        picture.insert(picture.end(), slice_data.begin(), slice_data.end());
        mux.pes(kVideoPid, tsb::pes(0xE0, 900000 + 3003 * i, picture, true));
    }
    return mux.take();
}

lum::Bytes mxf_anc(uint64_t frames)
{
    test::MxfLayout layout;
    layout.timecode = test::MxfTimecodeComponent{107892, 30, true};
    const lum::Bytes picture = filler(kIntraPictureBytes);
    for (uint64_t i = 0; i < frames; ++i)
        layout.frames.push_back(
            {picture, test::mxf_anc_element({test::mxf_cdp_packet(test::captions::frame_cdp(
                          synthetic_608_frame(i), lum::FrameRate::Fps29_97, uint16_t(i)))})});
    return test::build_mxf(layout);
}

/// The ANC MXF whose first three quarters of packages carry an AFD packet
/// (SMPTE ST 2016-3) and no captions.
lum::Bytes mxf_late_anc(uint64_t frames)
{
    test::MxfLayout layout;
    layout.timecode = test::MxfTimecodeComponent{107892, 30, true};
    const lum::Bytes picture = filler(kIntraPictureBytes);
    const test::MxfAncPacket afd{.line = 11, .did = 0x41, .sdid = 0x05, .words = {0x48, 0, 0, 0, 0, 0, 0, 0}};
    for (uint64_t i = 0; i < frames; ++i) {
        const bool lead = i < frames / 4 * 3;
        layout.frames.push_back(
            {picture, test::mxf_anc_element({lead ? afd
                                                  : test::mxf_cdp_packet(test::captions::frame_cdp(
                                                        synthetic_608_frame(i), lum::FrameRate::Fps29_97,
                                                        uint16_t(i)))})});
    }
    return test::build_mxf(layout);
}

lum::Bytes mov_c608(uint64_t frames)
{
    namespace mp4 = test::mp4;
    mp4::TrackDesc video;
    video.id = 1;
    lum::Bytes sample = mp4::h264_sample(std::nullopt);
    const lum::Bytes rest = filler(kIntraPictureBytes);
    sample.insert(sample.end(), rest.begin(), rest.end());
    video.samples.assign(frames, sample);
    mp4::TrackDesc captions;
    captions.id = 2;
    captions.handler = "clcp";
    captions.entry = "c608";
    captions.nal_length_size = std::nullopt;
    for (uint64_t i = 0; i < frames; ++i) {
        lum::Bytes pairs;
        for (const lum::CcTriplet& t : synthetic_608_frame(i))
            pairs.insert(pairs.end(), {t[1], t[2]});
        if (pairs.empty())
            pairs = {0x80, 0x80};
        captions.samples.push_back(mp4::cdat_sample(pairs));
    }
    mp4::MovieDesc movie;
    movie.brand = "qt  ";
    movie.tracks = {std::move(video), std::move(captions)};
    return mp4::build_movie(movie);
}

struct Made {
    fs::path large;
    fs::path small;
};

/// The file of `frames_large` frames and the one of a quarter as many.
std::optional<Made> make(const fs::path& dir, const std::string& name, uint64_t frames_large,
                         lum::Bytes (*build)(uint64_t))
{
    Made made{dir / ("large-" + name), dir / ("small-" + name)};
    if (!lum::platform::write_file_atomic(made.large, build(frames_large)) ||
        !lum::platform::write_file_atomic(made.small, build(frames_large / 4)))
        return std::nullopt;
    return made;
}

/// Whether `probe scan FILE` reports the last of `frames` frames, so that a
/// scan that stops early does not pass for a fast one.
bool scans_every_frame(const std::string& probe, const fs::path& file, uint64_t frames)
{
    auto result = lum::platform::run_process(probe, {"scan", file.string()});
    if (!result || result->exit_code != 0)
        return false;
    const std::string wanted = fmt::format("\"last_frame\":{},", frames - 1);
    if (result->out.find(wanted) != std::string::npos)
        return true;
    fmt::print(stderr, "orv-probe scan {}: wanted {} in {}\n", file.string(), wanted, result->out);
    return false;
}

void measure(Report& report, const std::string& label, const std::string& probe, const Made& made,
             uint64_t frames, double speed_limit)
{
    const uint64_t size = fs::file_size(made.large);
    const std::string title = fmt::format("{} ({} MB)", label, size / 1000000);
    if (!scans_every_frame(probe, made.large, frames)) {
        report.skipped(title, "orv-probe scan did not reach the last frame");
        return;
    }
    // The first runs put the file in the page cache.
    const auto peer = best_time(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", made.large.string(), "-c", "copy", "-f", "null", "-"}, 3);
    const auto ours = best_time(probe, {"scan", made.large.string()}, 3);
    if (!ours || !peer) {
        report.skipped(title, "a program failed");
        return;
    }
    report.figure(title + ": orv-probe scan", *ours * 1000, "ms", title + ": ffmpeg -c copy", *peer * 1000,
                  speed_limit);

    const std::vector<std::string> quarter = {"scan", made.small.string()};
    peak_memory(report, label, probe, {"scan", made.large.string()}, &quarter, kPeakLimitMiB, kGrowthLimit);
}

} // namespace

void bench_captions_load(Report& report, const std::string& probe, const std::string& workdir)
{
    if (!lum::platform::find_program("ffmpeg")) {
        report.skipped("caption loading", "ffmpeg is not installed");
        return;
    }
    const fs::path dir = workdir;
    struct File {
        const char* label;
        const char* name;
        size_t picture_bytes;
        lum::Bytes (*build)(uint64_t);
        double limit;
    };
    const File files[] = {{"MPEG-TS, MPEG-2 A/53", "mpeg2.ts", kMpeg2PictureBytes + 4000, mpeg2_ts, 0.5},
                          {"MXF, ST 436 ANC", "anc.mxf", kIntraPictureBytes, mxf_anc, 0.25},
                          {"MXF, ST 436 ANC from the last quarter", "late-anc.mxf", kIntraPictureBytes,
                           mxf_late_anc, 0.25},
                          {"MOV, c608 track", "c608.mov", kIntraPictureBytes, mov_c608, 0.25}};
    for (const File& f : files) {
        const uint64_t frames = kLargeBytes / f.picture_bytes + 1;
        const auto made = make(dir, f.name, frames, f.build);
        if (!made) {
            report.skipped(f.label, "could not write the file");
            continue;
        }
        measure(report, f.label, probe, *made, frames, f.limit);
        std::error_code ec;
        fs::remove(made->large, ec);
        fs::remove(made->small, ec);
    }
}

} // namespace orv::bench
