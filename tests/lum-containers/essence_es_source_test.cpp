/*
 * Runs caption extraction over video streams made in memory and over sample files, and checks
 * which frame each picture's captions land on, which triplets it carries and which notes are
 * reported. A test lists PES packets, and extract() passes them through a PacketDemux, whose
 * splitter cuts them into pictures. The frame rate and placement are settled from the first queued
 * pictures, before the reader and that queue move into an EsCaptionSource, which is then drained.
 * Small helpers reduce the resulting frames to indexes, tags and triplets for comparison. The last
 * test compares the same path with the caption data that FFmpeg's decoder reports.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "lum-containers/essence/es_source.h"
#include "lum-core/cdp.h"
#include "lum-platform/files.h"
#include "support/es_builder.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace lum::essence {
namespace {

namespace tes = orv::test::es;

/// One PES packet of the video stream: its PTS and payload.
struct Packet {
    // In 90 kHz ticks, so one picture at 29.97 fps lasts 3003. Empty stands for a PES packet whose
    // header has no PTS.
    std::optional<uint64_t> pts;
    // Elementary stream bytes, start codes included. One payload may hold a single picture, two
    // field pictures or a whole GOP.
    Bytes payload;
};

/// A video reader that hands over one PES packet per step.
class PacketDemux final : public EsDemux {
public:
    // The `false` turns off the splitter's edit recording; these tests read captions and never
    // rewrite the stream.
    PacketDemux(VideoCodec codec, std::vector<Packet> packets)
        : splitter_(codec, false), packets_(std::move(packets))
    {
    }

    // Returns true after feeding one packet, even if that packet completed no picture, and false
    // once the packets have run out. Finished pictures are not returned here; they wait in the
    // splitter, which callers reach through state().
    ContainerResult<bool> next_unit() override
    {
        if (next_ < packets_.size()) {
            // The PTS has to be noted before its payload is pushed, because it applies to the next
            // picture that opens in those bytes. Swapped, each picture would be dated from the
            // wrong packet.
            splitter_.note_pts(packets_[next_].pts);
            splitter_.push(packets_[next_].payload);
            ++next_;
            return true;
        }
        // The last picture has no following start code to close it, so finish() is what releases
        // it. The flag keeps finish() to one call however often next_unit() is called after the
        // end.
        if (!ended_) {
            splitter_.finish();
            ended_ = true;
        }
        return false;
    }
    // The demux keeps ownership; the pointer stays valid as long as the demux object lives, also
    // when the unique_ptr holding it is moved.
    au::EsSplitter* state() override { return &splitter_; }
    ContainerError no_video_error() const override { return ContainerError::unsupported("no video"); }

private:
    au::EsSplitter splitter_;
    std::vector<Packet> packets_;
    size_t next_ = 0;
    bool ended_ = false;
};

// Everything a test can check after one run. Frames stay in the order in which the source
// delivered them, so an index or tag comparison checks the order too.
struct Extraction {
    std::vector<CaptionFrame> frames;
    std::vector<std::string> notes; ///< The creator's, then the source's.
    FrameRate rate = FrameRate::Fps29_97;
};

/// Sets the source up as the extraction front end does (first 512 pictures,
/// rate, placement) and reads it to the end.
Extraction extract(VideoCodec codec, std::vector<Packet> packets, std::optional<FrameRate> rate_override = {})
{
    // Kept as a PacketDemux pointer until the source takes it over, since the splitter has to be
    // queried for its frame rate in between.
    auto demux = std::make_unique<PacketDemux>(codec, std::move(packets));
    std::deque<au::AccessUnit> queue;
    bool ended = false;
    // The queue can end above 512, as one packet may complete several pictures. Short streams
    // leave the loop when refill reports the end, longer ones with pictures still unread, and
    // `ended` carries that difference to the source.
    while (queue.size() < 512) {
        const auto more = EsCaptionSource::refill(*demux, ended, queue);
        EXPECT_TRUE(more.has_value());
        if (!more || !*more)
            break;
    }
    Extraction out;
    // Used only while `demux` still owns the reader. The lines up to the source's construction
    // read the splitter and the queue, so they must stay ahead of the two moves.
    const au::EsSplitter& splitter = *demux->state();
    const auto times = extended_times(queue);
    // Weighs the rate in the stream headers against the spacing of the queued PTS. Whether the
    // header rate came from an SPS matters, because PTS spacing can overrule an SPS rate but not
    // an MPEG-2 sequence header's.
    const auto choice = detect_frame_rate(rate_override ? rate_override : splitter.frame_rate(),
                                          splitter.rate_from_sps(), times);
    EXPECT_TRUE(choice.has_value());
    out.rate = choice ? choice->rate : FrameRate::Fps29_97;
    if (choice && choice->note)
        out.notes.push_back(*choice->note);
    // Placement comes after the rate choice because it needs the chosen rate to turn times into
    // frame numbers. Its notes follow the rate note, an order that the GOP test relies on when it
    // reads the first note.
    const PlacementPlan plan = plan_placement(codec, queue, out.rate);
    out.notes.insert(out.notes.end(), plan.notes.begin(), plan.notes.end());

    // The list is shared with the source, which adds to it while it runs; the handle kept here is
    // how those notes are read afterwards.
    auto notes = extract::make_note_list();
    EsCaptionSource source({.reader = std::move(demux),
                            .reader_ended = ended,
                            .queue = std::move(queue),
                            .placement = plan.placement,
                            .base_pts = plan.base_pts,
                            .frame_duration = plan.frame_duration,
                            .rate = out.rate,
                            .start_timecode = Timecode{},
                            .notes = notes});
    // An empty optional means the end of the stream, while a present item may still hold an error.
    // An error fails the test and stops the loop, so the frames read before it remain in the
    // result.
    for (;;) {
        auto item = source.next();
        if (!item)
            break;
        EXPECT_TRUE(item->has_value()) << (item->has_value() ? "" : item->error().display());
        if (!item->has_value())
            break;
        out.frames.push_back(std::move(**item));
    }
    // Taken after the drain because some notes are known only then, such as the number of pictures
    // skipped for lying before frame 0.
    for (auto& n : notes->snapshot())
        out.notes.push_back(std::move(n));
    return out;
}

// Gives an empty vector when the packet does not parse or has no caption section. Callers that
// read the first triplet use at(0), so such a frame fails the test with an exception instead of
// reading out of bounds.
std::vector<CcTriplet> cdp_triplets(const CaptionFrame& f)
{
    const auto cdp = cdp::parse_cdp(f.cdp);
    EXPECT_TRUE(cdp.has_value());
    return cdp && cdp->cc_data ? *cdp->cc_data : std::vector<CcTriplet>{};
}

std::vector<uint64_t> indexes(const Extraction& e)
{
    std::vector<uint64_t> out;
    for (const auto& f : e.frames)
        out.push_back(f.frame_index);
    return out;
}

/// One H.264 picture (delimiter, SEI with one 608 pair carrying `tag`, slice).
Bytes h264_picture(uint8_t tag, bool idr = false, bool sps = false)
{
    tes::Bytes s;
    tes::append(s, tes::h264_aud());
    // The timing 1001/60000 counts fields, two per frame: 60000 / (2 * 1001) = 29.97 fps. One SPS
    // on the first picture is enough for the whole stream.
    if (sps)
        tes::append(s, tes::h264_sps(1001, 60000));
    // The tag fills both data bytes, so tags() can read it back from byte 1 of the first triplet
    // and tell which picture a frame came from.
    tes::append(s, tes::h264_sei_a53(std::vector<tes::Triplet>{{0xFC, tag, tag}}));
    tes::append(s, tes::h264_slice(idr));
    return s;
}

/// The tag of the first triplet of each frame.
std::vector<int> tags(const Extraction& e)
{
    std::vector<int> out;
    for (const auto& f : e.frames)
        out.push_back(cdp_triplets(f).at(0)[1]);
    return out;
}

TEST(EsCaptionSource, BFramesComeOutInPresentationOrder)
{
    // Decode order I P B B: presentation 0 3 1 2.
    const uint64_t base = 900000;
    // The list is in decode order and the tags are 10 plus the presentation position. Tag 13
    // arrives second but is 3 * 3003 ticks after the base, so it must come out last, as frame 3.
    const std::vector<Packet> packets = {{base, h264_picture(10, true, true)},
                                         {base + 3 * 3003, h264_picture(13)},
                                         {base + 1 * 3003, h264_picture(11)},
                                         {base + 2 * 3003, h264_picture(12)}};
    const auto e = extract(VideoCodec::H264, packets);
    EXPECT_EQ(indexes(e), (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(tags(e), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_EQ(e.rate, FrameRate(FrameRate::Fps29_97));
    // Padded to 20 triplets, numbered 0, 1, 2, ...
    ASSERT_EQ(cdp_triplets(e.frames[0]).size(), 20u);
    EXPECT_EQ(cdp_triplets(e.frames[0])[1], kPaddingTriplet);
    for (size_t i = 0; i < e.frames.size(); ++i)
        EXPECT_EQ(cdp::parse_cdp(e.frames[i].cdp)->sequence_counter, i);
    // Timecodes count from the zero start that extract() passes in, so frame 3 at 29.97 fps reads
    // 00:00:00:03.
    EXPECT_EQ(e.frames[3].timecode, (Timecode{false, 0, 0, 0, 3}));
    EXPECT_NE(std::find(e.notes.begin(), e.notes.end(), "4 pictures in the video stream"), e.notes.end());
}

TEST(EsCaptionSource, PtsWrapKeepsIndexesConsecutive)
{
    // PTS is a 33-bit counter, so its largest value is 2^33 - 1 and the next tick is 0.
    const uint64_t wrap = uint64_t(1) << 33;
    const std::vector<Packet> packets = {
        {wrap - 2 * 3003, h264_picture(1, true, true)},
        {wrap - 3003 + 1 * 3003, h264_picture(3)}, // = 0 after the wrap... written as 2^33
        {wrap - 3003, h264_picture(2)},            // a late picture from before the wrap
        {3003, h264_picture(4)},
        {2 * 3003, h264_picture(5)},
    };
    // The second packet's time works out as exactly 2^33, which a PTS field cannot hold, so it is
    // replaced by its wrapped value 0. Presentation order is then 2^33 - 6006, 2^33 - 3003, 0,
    // 3003, 6006, which gives tags 1 to 5 although tag 3 arrives before tag 2.
    auto fixed = packets;
    fixed[1].pts = 0;
    const auto e = extract(VideoCodec::H264, fixed);
    EXPECT_EQ(indexes(e), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tags(e), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(EsCaptionSource, LeadingPicturesWithoutPtsAreDatedBackFromTheFirstOne)
{
    // A stream cut inside a PES packet: the first two pictures have no PTS.
    // Near PTS 0 they lie before it, across the wrap.
    for (const uint64_t first : {uint64_t(54'000'000), uint64_t(1000)}) {
        // With a first PTS of 1000, the two undated pictures belong at 1000 - 6006 = -5006 and
        // 1000 - 3003 = -2003. Unsigned arithmetic must not turn these into times far after the
        // others, and the first undated picture must still become frame 0.
        std::vector<Packet> packets;
        packets.push_back({std::nullopt, h264_picture(1, true, true)});
        packets.push_back({std::nullopt, h264_picture(2)});
        for (uint8_t i = 0; i < 3; ++i)
            packets.push_back({first + i * 3003, h264_picture(uint8_t(3 + i))});
        const auto e = extract(VideoCodec::H264, packets);
        EXPECT_EQ(indexes(e), (std::vector<uint64_t>{0, 1, 2, 3, 4})) << first;
        EXPECT_EQ(tags(e), (std::vector<int>{1, 2, 3, 4, 5})) << first;
        EXPECT_NE(std::find(e.notes.begin(), e.notes.end(),
                            "2 of the first 5 pictures have no PTS; assumed to follow the previous picture"),
                  e.notes.end());
    }
}

/// One field picture with one 608 pair carrying `tag` (field-coded H.264 or
/// MPEG-2, 29.97 interlaced); `first` adds the sequence headers.
Bytes field_picture(VideoCodec codec, uint8_t frame, tes::Structure structure, uint8_t tag, bool first)
{
    // The caption triplet differs per field, so a field that went missing or landed on another
    // frame shows up in the tags.
    const std::vector<tes::Triplet> cc = {{0xFC, tag, tag}};
    tes::Bytes s;
    if (codec == VideoCodec::Mpeg2) {
        if (first)
            tes::append(s, tes::mpeg2_sequence_header(4));
        tes::append(s, tes::mpeg2_picture(frame));
        tes::append(s, tes::mpeg2_picture_coding_extension(structure));
        tes::append(s, tes::mpeg2_user_data(cc));
        tes::append(s, tes::mpeg2_slice());
        return s;
    }
    tes::append(s, tes::h264_aud());
    if (first) {
        // The last argument makes the SPS allow field pictures. The PPS is needed as well, since a
        // slice's field flags can be read only once its parameter sets are known.
        tes::append(s, tes::h264_sps(1001, 60000, false));
        tes::append(s, tes::h264_pps());
    }
    tes::append(s, tes::h264_sei_a53(cc));
    tes::append(s, tes::h264_interlaced_slice(first, frame, structure));
    return s;
}

TEST(EsCaptionSource, BothFieldsOfAFrameLandOnIt)
{
    // Three frames in decode order I P B (presentation 0 2 1), each coded as
    // two field pictures with captions in both. The second field comes in the
    // frame's PES packet without a PTS, or in its own half a frame later.
    using S = tes::Structure;
    struct Case {
        VideoCodec codec;
        std::optional<uint64_t> second_field_delay;
    };
    // Half a frame is 1501.5 ticks, so the delays sit on both sides of the middle. Rounded to the
    // nearest frame, 1501 / 3003 would stay on its own frame but 1502 / 3003 would move to the
    // next one. The second field therefore has to take its frame from the first field, not from
    // its own PTS.
    const Case cases[] = {{VideoCodec::H264, std::nullopt},
                          {VideoCodec::H264, 1501},
                          {VideoCodec::H264, 1502},
                          {VideoCodec::Mpeg2, 1502}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("codec {} delay {}", int(c.codec), c.second_field_delay.value_or(0)));
        std::vector<Packet> packets;
        const uint8_t presentation[] = {0, 2, 1};
        for (uint8_t frame = 0; frame < 3; ++frame) {
            const uint8_t p = presentation[frame];
            const uint64_t pts = 900000 + p * 3003;
            // MPEG-2 pairs fields by temporal_reference, H.264 by frame_num.
            const uint8_t key = c.codec == VideoCodec::Mpeg2 ? p : frame;
            // Tags follow presentation order: p = 2 gives 0x14 for the top field and 0x15 for the
            // bottom one. Correct output is thus the unbroken run 0x10 to 0x15, even though p = 2
            // is decoded before p = 1.
            Bytes top = field_picture(c.codec, key, S::TopField, uint8_t(0x10 + 2 * p), frame == 0);
            const Bytes bottom = field_picture(c.codec, key, S::BottomField, uint8_t(0x11 + 2 * p), false);
            if (c.second_field_delay) {
                packets.push_back({pts, top});
                packets.push_back({pts + *c.second_field_delay, bottom});
            } else {
                top.insert(top.end(), bottom.begin(), bottom.end());
                packets.push_back({pts, top});
            }
        }
        const auto e = extract(c.codec, packets);
        EXPECT_EQ(e.rate, FrameRate(FrameRate::Fps29_97));
        // Each field yields its own caption frame, so an index appears twice, top field first.
        EXPECT_EQ(indexes(e), (std::vector<uint64_t>{0, 0, 1, 1, 2, 2}));
        EXPECT_EQ(tags(e), (std::vector<int>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
        if (c.codec == VideoCodec::H264) {
            // The second fields' PTS do not make the stream look like 59.94.
            EXPECT_NE(
                std::find(e.notes.begin(), e.notes.end(), "frame rate 29.97 fps from the SPS VUI timing"),
                e.notes.end());
        }
    }
}

TEST(EsCaptionSource, PicturesBeforeFrameZeroAreDroppedAndCounted)
{
    // 600 pictures are more than the 512 used to settle the placement, so the stray picture
    // reaches the source when frame 0 is already fixed at PTS 900000. Its PTS of 1000 lies before
    // that, and it must be dropped without disturbing the other 600.
    std::vector<Packet> packets;
    for (unsigned i = 0; i < 600; ++i)
        packets.push_back({900000 + uint64_t(i) * 3003, h264_picture(uint8_t(i), i == 0, i == 0)});
    // After the first 512 pictures, one presented long before frame 0.
    packets.push_back({1000, h264_picture(0xEE)});
    const auto e = extract(VideoCodec::H264, packets);
    EXPECT_EQ(e.frames.size(), 600u);
    EXPECT_NE(std::find(e.notes.begin(), e.notes.end(),
                        "skipped 1 picture(s) presented before frame 0 (PTS discontinuity?)"),
              e.notes.end());
}

/// An MPEG-2 GOP without PTS: `frames` frames in decode order I P B ..., each
/// coded as `fields` field pictures sharing the temporal_reference; captions
/// on the first field, tagged with the frame's presentation number.
std::vector<Packet> mpeg2_gop(const std::vector<uint16_t>& decode_trs, int fields, uint8_t tag_base,
                              bool header)
{
    tes::Bytes s;
    if (header)
        tes::append(s, tes::mpeg2_sequence_header(4));
    tes::append(s, tes::mpeg2_gop(0, 0, 0, 0));
    for (uint16_t tr : decode_trs) {
        for (int f = 0; f < fields; ++f) {
            tes::append(s, tes::mpeg2_picture(tr));
            // Only the first field has captions, so a GOP of six frames gives six caption frames
            // whether `fields` is 1 or 2.
            if (f == 0)
                tes::append(
                    s, tes::mpeg2_user_data(std::vector<tes::Triplet>{{0xFC, uint8_t(tag_base + tr), 0x80}}));
            tes::append(s, tes::mpeg2_slice());
        }
    }
    // The whole GOP is one packet without a PTS, which leaves the GOP headers and temporal
    // references as the only guide to the order.
    return {{std::nullopt, s}};
}

TEST(EsCaptionSource, GopOrderPlacesByTemporalReference)
{
    for (const int fields : {1, 2}) {
        // The second GOP repeats the same temporal references but tags from 6 upwards. Its picture
        // with reference 0 has tag 6 and must land on frame 6, so the tags run from 0 to 11
        // without a break.
        std::vector<Packet> packets = mpeg2_gop({2, 0, 1, 5, 3, 4}, fields, 0, true);
        const auto second = mpeg2_gop({2, 0, 1, 5, 3, 4}, fields, 6, false);
        packets.insert(packets.end(), second.begin(), second.end());
        const auto e = extract(VideoCodec::Mpeg2, packets);
        // Field pictures share their frame's reference: the second GOP starts
        // right after the first one's six frames, not after its twelve pictures.
        std::vector<uint64_t> expected(12);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(indexes(e), expected) << fields << " field(s) per frame";
        std::vector<int> tag_order(12);
        std::iota(tag_order.begin(), tag_order.end(), 0);
        EXPECT_EQ(tags(e), tag_order);
        // This note can be the first one because a rate taken from an MPEG-2 sequence header adds
        // none ahead of it. The count is in pictures, not frames: 12 for frame pictures and 24 for
        // field pairs.
        EXPECT_EQ(e.notes.at(0), fmt::format("{} of the first {} pictures have no PTS; placed by GOP and "
                                             "temporal_reference",
                                             12 * fields, 12 * fields));
    }
}

TEST(EsCaptionSource, ExcessCaptionDataMovesOnThenIsDropped)
{
    // 29.97: 20 triplets a frame. 40 in picture 0, none in 1 and 2, 70 in 3.
    auto picture = [](std::vector<tes::Triplet> triplets, bool first) {
        tes::Bytes s;
        tes::append(s, tes::h264_aud());
        if (first)
            tes::append(s, tes::h264_sps(1001, 60000));
        // Split over SEI messages of at most 31 triplets.
        for (size_t i = 0; i < triplets.size(); i += 31) {
            const std::vector<tes::Triplet> part(triplets.begin() + ptrdiff_t(i),
                                                 triplets.begin() +
                                                     ptrdiff_t(std::min(triplets.size(), i + 31)));
            tes::append(s, tes::h264_sei_a53(part));
        }
        tes::append(s, tes::h264_slice(first));
        return s;
    };
    const auto forty = tes::triplets_608(40, 0x01);
    std::vector<tes::Triplet> seventy = tes::triplets_608(70, 0x10);
    seventy[5] = {0xF8, 0x00, 0x00}; // invalid padding: left out when room is short
    const std::vector<Packet> packets = {{0, picture(forty, true)},
                                         {3003, picture({}, false)},
                                         {6006, picture({}, false)},
                                         {9009, picture(seventy, false)},
                                         {12012, picture({}, false)}};
    // Picture 3 has 70 triplets, of which 69 are valid. Three frames of 20 take 60 of them and the
    // remaining 9 are dropped, which is the number in the note.
    const auto e = extract(VideoCodec::H264, packets);
    // Frames 0, 1 carry picture 0; frame 2 has nothing; 3, 4 and then 5, 6
    // (after the last picture) carry picture 3's first 60 valid triplets.
    EXPECT_EQ(indexes(e), (std::vector<uint64_t>{0, 1, 3, 4, 5}));
    EXPECT_EQ(cdp_triplets(e.frames[0]), std::vector<CcTriplet>(forty.begin(), forty.begin() + 20));
    EXPECT_EQ(cdp_triplets(e.frames[1]), std::vector<CcTriplet>(forty.begin() + 20, forty.end()));
    std::vector<CcTriplet> valid(seventy.begin(), seventy.end());
    // Removing entry 5 shifts the later ones down, so `valid` holds the 69 triplets in the order
    // the source should send them.
    valid.erase(valid.begin() + 5);
    // Positions in e.frames are not frame indexes: frame 2 had no captions and is absent, so
    // position 2 is frame 3 and position 4 is frame 5.
    EXPECT_EQ(cdp_triplets(e.frames[2]), std::vector<CcTriplet>(valid.begin(), valid.begin() + 20));
    EXPECT_EQ(cdp_triplets(e.frames[4]), std::vector<CcTriplet>(valid.begin() + 40, valid.begin() + 60));
    EXPECT_NE(
        std::find(e.notes.begin(), e.notes.end(),
                  "3 frame(s) had more cc_data than 29.97 fps allows (20 triplets); the excess was moved to "
                  "the following frames, and 9 triplet(s) were dropped"),
        e.notes.end());
}

TEST(EsCaptionSource, StreamWithoutCaptionsYieldsNothing)
{
    tes::Bytes s;
    tes::append(s, tes::h264_aud());
    tes::append(s, tes::h264_sps(1001, 60000));
    tes::append(s, tes::h264_slice(true));
    // Both packets hold the same bytes; the delimiter at the start of the second opens a new
    // picture. Pictures without captions yield no caption frame but still count in the note.
    const auto e = extract(VideoCodec::H264, {{0, s}, {3003, s}});
    EXPECT_TRUE(e.frames.empty());
    EXPECT_NE(std::find(e.notes.begin(), e.notes.end(), "2 pictures in the video stream"), e.notes.end());
}

TEST(FrameRateDetection, PtsSpacingAndHeaders)
{
    // Builds a list of times from 1000 by adding the steps in turn, the whole pattern `repeat`
    // times.
    auto spaced = [](std::initializer_list<uint64_t> steps, int repeat) {
        std::vector<std::optional<uint64_t>> t = {1000};
        for (int r = 0; r < repeat; ++r)
            for (uint64_t s : steps)
                t.push_back(*t.back() + s);
        return t;
    };
    using R = FrameRate;
    // The rate is 90000 divided by the typical step: 3750 gives 24, 3003 gives 29.97 and 3000
    // gives 30. Rounded or jittery steps must average out, as 1501 and 1502 do to 1501.5 (59.94)
    // and 2990 and 3016 to 3003. Steps of 3003 mixed with 6006 fit no single rate, and a lone time
    // has no spacing at all; both give no result.
    EXPECT_EQ(scan_frame_rate(spaced({3750}, 10)), R(R::Fps24));
    EXPECT_EQ(scan_frame_rate(spaced({3003}, 10)), R(R::Fps29_97));
    EXPECT_EQ(scan_frame_rate(spaced({3000}, 10)), R(R::Fps30));
    EXPECT_EQ(scan_frame_rate(spaced({1501, 1502}, 10)), R(R::Fps59_94));
    EXPECT_EQ(scan_frame_rate(spaced({2990, 3016}, 10)), R(R::Fps29_97));
    EXPECT_FALSE(scan_frame_rate(spaced({3003, 6006}, 10)));
    EXPECT_FALSE(scan_frame_rate({{std::nullopt, 5, std::nullopt}}));

    const auto times = spaced({3003}, 10);
    const auto sps = detect_frame_rate(R(R::Fps59_94), true, times).value();
    EXPECT_EQ(sps.rate, R(R::Fps29_97));
    EXPECT_EQ(sps.note,
              "the SPS VUI timing says 59.94 fps but pictures are 29.97 fps apart by PTS; using 29.97");
    EXPECT_EQ(detect_frame_rate(R(R::Fps29_97), true, times)->note,
              "frame rate 29.97 fps from the SPS VUI timing");
    // A rate that did not come from an SPS is kept as it is, here 25 fps although the times are
    // 29.97 fps apart.
    EXPECT_EQ(detect_frame_rate(R(R::Fps25), false, times)->rate, R(R::Fps25));
    const auto none = detect_frame_rate(std::nullopt, false, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "invalid video elementary stream: cannot determine the frame rate");
}

// ---------------------------------------------------------------------------
// Against FFmpeg on real streams

/// The video stream of a sample as its packets (ffmpeg's framecrc sizes and
/// PTS, converted to 90 kHz) over the elementary stream ffmpeg writes.
std::optional<std::vector<Packet>> packets_of(const std::filesystem::path& sample, const char* bsf,
                                              const char* format)
{
    const auto dir = orv::test::temp_dir();
    const auto es_path = dir / "video.es";
    // Both runs share these arguments, including the bitstream filter, so that the packet sizes
    // listed by the second describe the very bytes written by the first.
    const std::vector<std::string> common = {
        "-v", "error", "-y", "-i", sample.string(), "-map", "0:v:0", "-c:v", "copy", "-bsf:v", bsf};
    auto args = common;
    args.insert(args.end(), {"-f", format, es_path.string()});
    orv::test::run_tool("ffmpeg", args);
    args = common;
    args.insert(args.end(), {"-f", "framecrc", "-"});
    const auto crc = orv::test::run_tool("ffmpeg", args);
    const auto es = platform::read_file(es_path);
    if (!es)
        return std::nullopt;

    // Used until the listing's "#tb" line, which comes before the packet lines, gives the stream's
    // real time base.
    uint64_t tb_num = 1, tb_den = 90000;
    std::vector<Packet> packets;
    size_t pos = 0;
    std::istringstream lines(crc.out);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned n = 0, d = 0;
        if (std::sscanf(line.c_str(), "#tb 0: %u/%u", &n, &d) == 2) {
            tb_num = n;
            tb_den = d;
            continue;
        }
        long long dts = 0, pts = 0, duration = 0, size = 0;
        if (line.empty() || line[0] == '#' ||
            std::sscanf(line.c_str(), "0, %lld, %lld, %lld, %lld", &dts, &pts, &duration, &size) != 4)
            continue;
        // Checked before the slice below is formed, since iterators past the end of the buffer
        // would be undefined behaviour.
        if (pos + size_t(size) > es->size())
            return std::nullopt;
        // The shift is a million ticks of the stream's own time base and does not change the
        // spacing. With a time base of 1/12800, PTS 512 becomes 1000512 * 90000 / 12800 = 7034850
        // and PTS 1024 becomes 7038450, which is 3600 ticks or 1/25 second later.
        Packet p;
        // Shifted so that no time is negative.
        p.pts = uint64_t((pts + 1'000'000) * 90000 * int64_t(tb_num) / int64_t(tb_den));
        p.payload.assign(es->begin() + ptrdiff_t(pos), es->begin() + ptrdiff_t(pos + size_t(size)));
        pos += size_t(size);
        packets.push_back(std::move(p));
    }
    // The sizes must use up the stream exactly. A remainder means that the two outputs differ, and
    // the packets could then carry the wrong bytes for their PTS.
    if (pos != es->size())
        return std::nullopt;
    return packets;
}

struct OracleFrame {
    // In the time base that ffprobe reports for the caption stream, not in 90 kHz ticks.
    int64_t pts;
    std::vector<CcTriplet> triplets;
};

/// The A/53 cc_data FFmpeg's decoder attaches to each picture, in output order.
std::vector<OracleFrame> ffmpeg_cc_data(const std::filesystem::path& sample, double& time_base)
{
    const auto out = orv::test::run_tool(
        "ffprobe", {"-v", "error", "-f", "lavfi", "-i", fmt::format("movie={}[out0+subcc]", sample.string()),
                    "-select_streams", "s", "-show_entries", "stream=time_base:packet=pts,data", "-show_data",
                    "-of", "json"});
    const std::regex tb_re(R"re("time_base": "(\d+)/(\d+)")re");
    // Without a match `time_base` keeps the caller's value; the test starts it at 0 and asserts
    // that it became positive.
    std::smatch m;
    if (std::regex_search(out.out, m, tb_re))
        time_base = std::stod(m[1]) / std::stod(m[2]);
    std::vector<OracleFrame> frames;
    const std::regex packet_re(R"re("pts": (-?\d+),\s*"data": "([^"]*)")re");
    for (auto it = std::sregex_iterator(out.out.begin(), out.out.end(), packet_re);
         it != std::sregex_iterator(); ++it) {
        OracleFrame f{std::stoll((*it)[1]), {}};
        std::string digits;
        // JSON writes the dump's line breaks as a backslash and an n, so they are turned into real
        // ones before the rows are split.
        std::istringstream dump(std::regex_replace((*it)[2].str(), std::regex(R"(\\n)"), "\n"));
        std::string row;
        while (std::getline(dump, row)) {
            const auto colon = row.find(": ");
            if (colon == std::string::npos)
                continue;
            // A row is an offset, a colon, up to 16 bytes in hex and then the same bytes as text.
            // The hex part is 40 characters wide, eight groups of four digits and a space; reading
            // further would take letters such as "a" in the text column for digits.
            for (char c : row.substr(colon + 2, 40))
                if (std::isxdigit(static_cast<unsigned char>(c)))
                    digits.push_back(c);
        }
        const Bytes bytes = from_hex(digits).value_or(Bytes{});
        // Each triplet is three bytes; an incomplete one at the end is left out.
        for (size_t i = 0; i + 3 <= bytes.size(); i += 3)
            f.triplets.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
        frames.push_back(std::move(f));
    }
    return frames;
}

TEST(EsCaptionSourceOracle, SameCcDataPerPictureAsFfmpeg)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    struct Case {
        const char* sample;
        VideoCodec codec;
        const char* bsf;
        const char* format;
    };
    // The splitter looks for start codes, so H.264 and HEVC go through the filter that replaces
    // MP4-style length prefixes with them. MPEG-2 video already has start codes and passes through
    // "null" unchanged.
    const Case cases[] = {
        {"ts/h264-608-708.ts", VideoCodec::H264, "h264_mp4toannexb", "h264"},
        {"ts/h264-608-24fps.ts", VideoCodec::H264, "h264_mp4toannexb", "h264"},
        {"ts/h264-608-60fps.ts", VideoCodec::H264, "h264_mp4toannexb", "h264"},
        {"ts/made-mpeg2-a53.ts", VideoCodec::Mpeg2, "null", "mpeg2video"},
        {"mp4/frag-hevc-sei.mp4", VideoCodec::Hevc, "hevc_mp4toannexb", "hevc"},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const auto path = orv::test::sample(c.sample);
        if (!path)
            continue;
        SCOPED_TRACE(c.sample);
        const auto packets = packets_of(*path, c.bsf, c.format);
        ASSERT_TRUE(packets) << "ffmpeg's packets do not cover its elementary stream";
        const Extraction ours = extract(c.codec, *packets);
        double time_base = 0;
        const auto theirs = ffmpeg_cc_data(*path, time_base);
        ASSERT_FALSE(theirs.empty());
        ASSERT_GT(time_base, 0);
        // Asserted, not just expected, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(ours.frames.size(), theirs.size());
        // Offsets are measured from each side's first caption frame, since the two use different
        // time origins. In a 1/90000 time base at 29.97 fps, a distance of 6006 ticks is 0.0667
        // seconds, or 2 frames.
        const double frame_seconds = double(ours.rate.den()) / ours.rate.num();
        const size_t n = ours.rate.cc_count();
        for (size_t i = 0; i < theirs.size(); ++i) {
            SCOPED_TRACE(fmt::format("caption frame {}", i));
            // The same picture: equally far from the first caption frame.
            const double their_offset = double(theirs[i].pts - theirs[0].pts) * time_base / frame_seconds;
            EXPECT_EQ(ours.frames[i].frame_index - ours.frames[0].frame_index,
                      uint64_t(std::llround(their_offset)));
            // The same triplets, ours padded to the rate's count.
            std::vector<CcTriplet> expected = theirs[i].triplets;
            if (expected.size() > n)
                continue; // moved on to the next frames; not comparable picture by picture
            // The source fills its frames up to the rate's count, 20 at 29.97 fps, while FFmpeg
            // reports only what the picture carried, so FFmpeg's list is padded the same way
            // before comparing.
            expected.resize(n, kPaddingTriplet);
            EXPECT_EQ(cdp_triplets(ours.frames[i]), expected);
        }
        ++checked;
    }
    // Absent samples are passed over one by one; only when none was found is the test reported as
    // skipped, so that it does not count as a pass.
    if (checked == 0)
        GTEST_SKIP() << "no samples";
}

} // namespace
} // namespace lum::essence
