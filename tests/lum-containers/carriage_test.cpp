// One caption programme carried in every container this system reads: a
// QuickTime caption track, A/53 in MP4 SEI, MPEG-TS (MPEG-2 and H.264),
// MPEG-PS, MXF ST 436 ANC and VC-3 frame headers. Each file goes through
// the extraction front end the caption loader uses and must give back the
// same triplets on the same frames, with the container's frame rate and
// start timecode. Streams with B-pictures are sent in decode order, so a
// reader that places captions in decode order fails. Where FFmpeg can read
// the file (real coded pictures, or a c608 track), its own 608 decoder must
// give the texts orv-probe gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lum-containers/extract/driver.h"
#include "lum-core/cdp.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/caption_sequence.h"
#include "support/caption_texts.h"
#include "support/coded_video.h"
#include "support/es_builder.h"
#include "support/mp4_builder.h"
#include "support/mxf_builder.h"
#include "support/samples.h"
#include "support/ts_builder.h"
#include "support/vc3_builder.h"

namespace {

namespace fs = std::filesystem;
namespace cs = orv::test::captions;
namespace es = orv::test::es;
namespace mp4b = orv::test::mp4;
namespace tsb = orv::test::ts;
namespace video = orv::test::video;
using lum::Bytes;
using lum::FrameRate;
using lum::Timecode;
using lum::extract::CarriageKind;

constexpr size_t kFrames = 300;
constexpr size_t kGop = 15;
constexpr uint16_t kVideoPid = 0x101;
constexpr uint8_t kVideoStreamId = 0xE0;
constexpr uint8_t kMpeg2StreamType = 0x02;
constexpr uint8_t kH264StreamType = 0x1B;
/// PTS of the first picture shown, 10 s at 90 kHz.
constexpr uint64_t kFirstPts = 900000;

const std::vector<cs::Triplets>& programme()
{
    static const std::vector<cs::Triplets> frames = cs::caption_programme(kFrames);
    return frames;
}

/// The start of a timecode as frames counted from 00:00:00:00 (the one-hour
/// drop-frame count at 29.97 is 107,892).
struct Start {
    Timecode label;
    uint64_t count = 0;
};

const Start kOneHourDrop{{true, 1, 0, 0, 0}, 107892};
const Start kTenHours25{{false, 10, 0, 0, 0}, 900000};

/// 90 kHz ticks of frame `index` at `rate`.
uint64_t ticks(size_t index, FrameRate rate)
{
    return uint64_t(index) * 90000 * rate.den() / rate.num();
}

uint8_t mpeg2_rate_code(FrameRate rate)
{
    switch (rate.code()) {
    case FrameRate::Fps23_976: return 1;
    case FrameRate::Fps24: return 2;
    case FrameRate::Fps25: return 3;
    case FrameRate::Fps29_97: return 4;
    case FrameRate::Fps30: return 5;
    case FrameRate::Fps50: return 6;
    case FrameRate::Fps59_94: return 7;
    case FrameRate::Fps60: return 8;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Pictures in decode order, with the presentation index of each.

struct Pictures {
    std::vector<Bytes> units; ///< byte-stream form
    std::vector<size_t> presentation;
};

/// Stand-in MPEG-2 pictures with closed GOPs whose headers count from
/// `start`, A/53 user data of the frame each picture shows.
Pictures mpeg2_pictures(FrameRate rate, const Start& start)
{
    Pictures out;
    out.presentation = cs::decode_order(kFrames, kGop);
    for (size_t shown : out.presentation) {
        Bytes unit;
        const size_t in_gop = shown % kGop;
        if (in_gop == 0) {
            const Timecode tc = Timecode::add_frames(start.label, shown, rate);
            es::append(unit, es::mpeg2_sequence_header(mpeg2_rate_code(rate)));
            es::append(unit, es::mpeg2_gop(tc.hours, tc.minutes, tc.seconds, tc.frames, tc.drop_frame));
        }
        const bool anchor = in_gop % 3 == 0 || shown % kGop == kGop - 1 || shown == kFrames - 1;
        es::append(unit, es::mpeg2_picture(uint16_t(in_gop), in_gop == 0 ? 1 : anchor ? 2 : 3));
        const cs::Triplets cc = cs::padded(programme()[shown], rate);
        es::append(unit, es::mpeg2_user_data(std::vector<es::Triplet>(cc.begin(), cc.end())));
        es::append(unit, es::mpeg2_slice(1));
        out.units.push_back(std::move(unit));
    }
    return out;
}

/// Stand-in H.264 pictures (the SPS gives the rate), SEI of the frame shown.
Pictures h264_pictures(FrameRate rate)
{
    Pictures out;
    out.presentation = cs::decode_order(kFrames, kGop);
    for (size_t shown : out.presentation) {
        Bytes unit;
        es::append(unit, es::h264_aud());
        if (shown % kGop == 0) {
            es::append(unit, es::h264_sps(rate.den(), 2 * rate.num()));
            es::append(unit, es::h264_pps());
        }
        const cs::Triplets cc = cs::padded(programme()[shown], rate);
        es::append(unit, es::h264_sei_a53(std::vector<es::Triplet>(cc.begin(), cc.end())));
        es::append(unit, es::h264_slice(shown % kGop == 0));
        out.units.push_back(std::move(unit));
    }
    return out;
}

/// FFmpeg's coded pictures of the clip, the programme put into each.
std::optional<Pictures> coded_pictures(video::Codec codec, FrameRate rate)
{
    auto clip = video::encode_clip(codec, rate, kFrames, orv::test::temp_dir());
    if (!clip)
        return std::nullopt;
    Pictures out;
    out.presentation = clip->presentation;
    for (size_t i = 0; i < clip->pictures.size(); ++i) {
        const cs::Triplets cc = cs::padded(programme()[clip->presentation[i]], rate);
        out.units.push_back(video::with_captions(codec, clip->pictures[i], cc));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Containers.

/// One PES a picture, PTS of the frame shown and DTS one frame before the
/// decode slot (so that DTS never passes PTS).
std::vector<Bytes> video_pes(const Pictures& pictures, FrameRate rate, bool bounded)
{
    std::vector<Bytes> out;
    for (size_t d = 0; d < pictures.units.size(); ++d) {
        const uint64_t pts = kFirstPts + ticks(pictures.presentation[d], rate);
        const uint64_t dts = kFirstPts + ticks(d, rate) - ticks(1, rate);
        out.push_back(tsb::pes(kVideoStreamId, pts, pictures.units[d], !bounded, dts));
    }
    return out;
}

Bytes transport_stream(const Pictures& pictures, FrameRate rate, uint8_t stream_type)
{
    tsb::Muxer mux;
    mux.tables({{stream_type, kVideoPid, {}}});
    for (const Bytes& pes : video_pes(pictures, rate, false))
        mux.pes(kVideoPid, pes);
    return mux.take();
}

Bytes program_stream(const Pictures& pictures, FrameRate rate)
{
    return tsb::program_stream(video_pes(pictures, rate, true));
}

mp4b::TrackDesc video_track(FrameRate rate, std::vector<Bytes> samples)
{
    mp4b::TrackDesc track;
    track.id = 1;
    track.timescale = rate.num();
    track.delta = rate.den();
    track.samples = std::move(samples);
    return track;
}

mp4b::TrackDesc timecode_track(FrameRate rate, const Start& start)
{
    mp4b::TrackDesc track;
    track.id = 3;
    track.handler = "tmcd";
    track.entry = "tmcd";
    track.timescale = rate.num();
    track.delta = uint32_t(kFrames * rate.den());
    track.tmcd_flags = start.label.drop_frame ? 1 : 0;
    track.tmcd_timescale = rate.num();
    track.tmcd_frame_duration = rate.den();
    track.tmcd_frames = uint8_t(rate.nominal_fps());
    track.samples = {mp4b::tmcd_sample(uint32_t(start.count))};
    return track;
}

/// A QuickTime movie: stand-in video, a c608 (byte pairs) or c708 (CDP)
/// caption track, and a timecode track.
Bytes mov_caption_track(FrameRate rate, const Start& start, bool c708)
{
    mp4b::TrackDesc captions;
    captions.id = 2;
    captions.handler = "clcp";
    captions.entry = c708 ? "c708" : "c608";
    captions.timescale = rate.num();
    captions.delta = rate.den();
    captions.nal_length_size = std::nullopt;
    for (size_t i = 0; i < kFrames; ++i) {
        const cs::Triplets& frame = programme()[i];
        captions.samples.push_back(
            c708 ? mp4b::ccdp_sample(cs::frame_cdp(frame, rate, uint16_t(i)))
                 : mp4b::cdat_sample(cs::field_pairs(frame, 1), cs::field_pairs(frame, 2)));
    }
    std::vector<Bytes> pictures(kFrames, mp4b::h264_sample(std::nullopt));
    mp4b::MovieDesc movie;
    movie.brand = "qt  ";
    movie.tracks = {video_track(rate, std::move(pictures)), std::move(captions), timecode_track(rate, start)};
    return mp4b::build_movie(movie);
}

/// An MP4 of length-prefixed samples in decode order; composition offsets
/// put each on its frame, and an edit list starts the movie at the first
/// frame shown.
Bytes mp4_with_sei(FrameRate rate, const Pictures& pictures, bool real_pictures)
{
    constexpr int32_t kLead = 2; // frames of composition delay
    std::vector<Bytes> samples;
    std::vector<int32_t> cts;
    for (size_t d = 0; d < pictures.units.size(); ++d) {
        const cs::Triplets cc = cs::padded(programme()[pictures.presentation[d]], rate);
        samples.push_back(real_pictures ? video::length_prefixed(pictures.units[d])
                                        : mp4b::h264_sample(std::vector<es::Triplet>(cc.begin(), cc.end())));
        cts.push_back((int32_t(pictures.presentation[d]) - int32_t(d) + kLead) * int32_t(rate.den()));
    }
    mp4b::TrackDesc track = video_track(rate, std::move(samples));
    track.cts = std::move(cts);
    track.edits = {
        {.duration = kFrames * rate.den() * 1000 / rate.num(), .media_time = kLead * int64_t(rate.den())}};
    mp4b::MovieDesc movie;
    movie.tracks = {std::move(track)};
    return mp4b::build_movie(movie);
}

/// A frame-wrapped MXF whose captions are CDPs in ST 436 ANC elements, or in
/// VC-3 frame headers.
Bytes mxf_file(FrameRate rate, const Start& start, bool vc3)
{
    orv::test::MxfLayout layout;
    layout.rate_num = rate.num();
    layout.rate_den = rate.den();
    layout.timecode =
        orv::test::MxfTimecodeComponent{start.count, uint16_t(rate.nominal_fps()), start.label.drop_frame};
    for (size_t i = 0; i < kFrames; ++i) {
        const Timecode tc = Timecode::add_frames(start.label, i, rate);
        const Bytes cdp = cs::frame_cdp(programme()[i], rate, uint16_t(i), &tc);
        if (vc3)
            layout.frames.push_back(
                {orv::test::vc3_frame({.packets = {orv::test::vc3_cdp_packet(cdp)}, .picture_bytes = 128}),
                 std::nullopt});
        else
            layout.frames.push_back(
                {Bytes(64, 0x5A), orv::test::mxf_anc_element({orv::test::mxf_cdp_packet(cdp)})});
    }
    return orv::test::build_mxf(layout);
}

// ---------------------------------------------------------------------------
// The table.

struct Case {
    std::string name;
    /// The file, or nothing when a tool it needs failed (a test failure).
    std::function<std::optional<Bytes>()> build;
    FrameRate rate;
    std::string start;
    CarriageKind carriage;
    bool carries_708 = true;
    /// How FFmpeg reads the file's captions, when it can.
    std::optional<orv::test::FfmpegCaptions> ffmpeg;
    bool needs_ffmpeg = false;
};

std::vector<Case> carriages()
{
    using orv::test::FfmpegCaptions;
    const FrameRate f2997 = FrameRate::Fps29_97;
    const FrameRate f25 = FrameRate::Fps25;
    const FrameRate f5994 = FrameRate::Fps59_94;
    return {
        {"MOV c608 track", [=] { return mov_caption_track(f2997, kOneHourDrop, false); }, f2997,
         "01:00:00;00", CarriageKind::QuicktimeCaptionTrack, false, FfmpegCaptions::CaptionStream},
        {"MOV c708 track", [=] { return mov_caption_track(f2997, kOneHourDrop, true); }, f2997, "01:00:00;00",
         CarriageKind::QuicktimeCaptionTrack},
        {"MP4 H.264 SEI, B-pictures", [=] { return mp4_with_sei(f2997, h264_pictures(f2997), false); }, f2997,
         "00:00:00;00", CarriageKind::H264SeiA53},
        {"TS MPEG-2, B-pictures",
         [=] { return transport_stream(mpeg2_pictures(f2997, kOneHourDrop), f2997, kMpeg2StreamType); },
         f2997, "01:00:00;00", CarriageKind::Mpeg2UserDataA53},
        {"TS H.264, B-pictures",
         [=] { return transport_stream(h264_pictures(f2997), f2997, kH264StreamType); }, f2997, "00:00:00;00",
         CarriageKind::H264SeiA53},
        {"TS H.264 at 59.94, B-pictures",
         [=] { return transport_stream(h264_pictures(f5994), f5994, kH264StreamType); }, f5994, "00:00:00;00",
         CarriageKind::H264SeiA53},
        {"PS MPEG-2 at 25, B-pictures", [=] { return program_stream(mpeg2_pictures(f25, kTenHours25), f25); },
         f25, "10:00:00:00", CarriageKind::Mpeg2UserDataA53},
        {"MXF ST 436 ANC", [=] { return mxf_file(f2997, kOneHourDrop, false); }, f2997, "01:00:00;00",
         CarriageKind::Mxf436mAnc},
        {"MXF VC-3 header at 25", [=] { return mxf_file(f25, kTenHours25, true); }, f25, "10:00:00:00",
         CarriageKind::Vc3HeaderAnc},
        // FFmpeg's own coded pictures: the decode order is its encoder's.
        {"TS of FFmpeg's MPEG-2",
         [=]() -> std::optional<Bytes> {
             auto pictures = coded_pictures(video::Codec::Mpeg2, f2997);
             if (!pictures)
                 return std::nullopt;
             return transport_stream(*pictures, f2997, kMpeg2StreamType);
         },
         f2997, "01:00:00;00", CarriageKind::Mpeg2UserDataA53, true, FfmpegCaptions::VideoSideData, true},
        {"PS of FFmpeg's MPEG-2",
         [=]() -> std::optional<Bytes> {
             auto pictures = coded_pictures(video::Codec::Mpeg2, f2997);
             if (!pictures)
                 return std::nullopt;
             return program_stream(*pictures, f2997);
         },
         f2997, "01:00:00;00", CarriageKind::Mpeg2UserDataA53, true, FfmpegCaptions::VideoSideData, true},
        {"TS of FFmpeg's H.264",
         [=]() -> std::optional<Bytes> {
             auto pictures = coded_pictures(video::Codec::H264, f2997);
             if (!pictures)
                 return std::nullopt;
             return transport_stream(*pictures, f2997, kH264StreamType);
         },
         f2997, "00:00:00;00", CarriageKind::H264SeiA53, true, FfmpegCaptions::VideoSideData, true},
        {"MP4 of FFmpeg's H.264",
         [=]() -> std::optional<Bytes> {
             auto pictures = coded_pictures(video::Codec::H264, f2997);
             if (!pictures)
                 return std::nullopt;
             return mp4_with_sei(f2997, *pictures, true);
         },
         f2997, "00:00:00;00", CarriageKind::H264SeiA53, true, FfmpegCaptions::VideoSideData, true},
    };
}

using FrameTriplets = std::map<uint64_t, cs::Triplets>;

/// The programme's triplets that a carriage must give back, by frame.
FrameTriplets expected_triplets(bool with_708)
{
    FrameTriplets out;
    for (size_t i = 0; i < kFrames; ++i) {
        cs::Triplets t = with_708 ? cs::significant(programme()[i]) : cs::significant_608(programme()[i]);
        if (!t.empty())
            out[i] = std::move(t);
    }
    return out;
}

struct Extracted {
    lum::extract::ExtractionReport report;
    FrameTriplets frames;
    size_t wrong_timecodes = 0;
};

/// Every frame of the file through the extraction front end, as the loader
/// reads it; the frames' CDPs parsed back into triplets.
std::optional<Extracted> extract(const Bytes& file, const std::string& name)
{
    const uint64_t length = file.size();
    auto extraction = lum::extract::open_captions(std::make_unique<lum::io::MemoryReader>(file), length,
                                                  lum::extract::ExtractOptions{});
    if (!extraction) {
        ADD_FAILURE() << name << ": " << extraction.error().display();
        return std::nullopt;
    }
    Extracted out;
    out.report = extraction->report;
    while (auto item = extraction->source->next()) {
        if (!*item) {
            ADD_FAILURE() << name << ": " << item->error().display();
            break;
        }
        const lum::CaptionFrame& frame = **item;
        if (frame.timecode != Timecode::add_frames(out.report.start, frame.frame_index, out.report.rate))
            ++out.wrong_timecodes;
        auto cdp = lum::cdp::parse_cdp(frame.cdp);
        if (!cdp || !cdp->cc_data) {
            ADD_FAILURE() << name << ": frame " << frame.frame_index << " has no readable CDP";
            continue;
        }
        cs::Triplets t = cs::significant(*cdp->cc_data);
        if (!t.empty()) {
            cs::Triplets& into = out.frames[frame.frame_index];
            into.insert(into.end(), t.begin(), t.end());
        }
    }
    return out;
}

/// The first frame on which two maps differ, for the failure message.
std::string first_difference(const FrameTriplets& got, const FrameTriplets& want)
{
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
        const auto g = got.find(frame);
        const auto w = want.find(frame);
        const bool has_g = g != got.end(), has_w = w != want.end();
        if (has_g != has_w || (has_g && g->second != w->second))
            return "frame " + std::to_string(frame) + ": got " +
                   std::to_string(has_g ? g->second.size() : 0) + " triplets, expected " +
                   std::to_string(has_w ? w->second.size() : 0);
    }
    return {};
}

TEST(Carriage, EveryCarriageGivesTheSameTripletsOnTheSameFrames)
{
    // The programme itself: it must hold both fields, DTVCC, and no frame
    // over the smallest cc_count.
    const FrameTriplets all = expected_triplets(true);
    ASSERT_GT(all.size(), 90u);
    bool field2 = false, dtvcc = false;
    for (const auto& [frame, triplets] : all)
        for (const lum::CcTriplet& t : triplets) {
            field2 |= lum::is_608(t) && lum::cc_type(t) == lum::CcType::Cea608Field2;
            dtvcc |= !lum::is_608(t);
        }
    EXPECT_TRUE(field2 && dtvcc);

    const bool have_ffmpeg = lum::platform::find_program("ffmpeg") && lum::platform::find_program("ffprobe");
    for (const Case& c : carriages()) {
        SCOPED_TRACE(c.name);
        if (c.needs_ffmpeg && !have_ffmpeg)
            continue;
        const std::optional<Bytes> file = c.build();
        ASSERT_TRUE(file);
        const auto got = extract(*file, c.name);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->report.carriage, c.carriage);
        EXPECT_EQ(got->report.rate, c.rate);
        EXPECT_EQ(to_string(got->report.start), c.start);
        EXPECT_EQ(got->wrong_timecodes, 0u);
        const FrameTriplets want = expected_triplets(c.carries_708);
        EXPECT_TRUE(got->frames == want) << first_difference(got->frames, want);
    }
}

/// The programme's first cues are pop-on captions, the rest roll-up rows.
constexpr size_t kPopOnCues = 2;

/// FFmpeg's texts as orv-probe reports them: FFmpeg gives the whole roll-up
/// window each time a row comes in, orv-probe each new row once.
std::vector<std::string> as_orv_probe_shows(std::vector<std::string> texts)
{
    for (size_t i = kPopOnCues; i < texts.size(); ++i)
        texts[i] = texts[i].substr(texts[i].rfind('\n') + 1);
    return texts;
}

/// A file name with the extension of the case's container.
std::string file_name(const std::string& name)
{
    for (const auto& [prefix, extension] : std::vector<std::pair<std::string, std::string>>{
             {"MOV", ".mov"}, {"MP4", ".mp4"}, {"TS", ".ts"}, {"PS", ".mpg"}, {"MXF", ".mxf"}})
        if (name.rfind(prefix, 0) == 0)
            return "programme" + extension;
    return "programme.bin";
}

TEST(Carriage, FfmpegDecodesTheTextsOrvProbeShows)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    // The same programme in every file FFmpeg can read: its 608 decoder must
    // give the same texts for each, and orv-probe those texts.
    std::optional<std::vector<std::string>> reference;
    for (const Case& c : carriages()) {
        if (!c.ffmpeg)
            continue;
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> file = c.build();
        ASSERT_TRUE(file);
        const fs::path path = orv::test::temp_dir() / file_name(c.name);
        ASSERT_TRUE(lum::platform::write_file_atomic(path, *file));
        const std::vector<std::string> theirs = orv::test::ffmpeg_608_texts(path, *c.ffmpeg);
        ASSERT_GT(theirs.size(), kPopOnCues);
        EXPECT_EQ(orv::test::probe_608_texts(path), as_orv_probe_shows(theirs));
        if (!reference)
            reference = theirs;
        EXPECT_EQ(theirs, *reference);
    }
    ASSERT_TRUE(reference);
}

} // namespace
