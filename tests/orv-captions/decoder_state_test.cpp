/*
 * Checks that seeking in a caption track gives the same decoder state as decoding it from the
 * first frame. DecoderState stores checkpoints on the way and restores them on later seeks, while
 * `linear_reference` feeds the same frames in one forward pass and stores the state at each
 * target. The first tests use small or regular tracks to pin down where checkpoints lie and when
 * one is restored. The later ones run long lists of seeks over generated traffic and a sample
 * programme, then over a track that grows between seeks, at the end with a loader thread writing
 * to it.
 */
#include "orv-captions/decoder_state.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "orv-captions/track_loader.h"
#include "support/mutate.h"
#include "support/samples.h"

namespace orv::captions {
namespace {

using lum::CcTriplet;
using lum::CcType;
using lum::make_triplet;

// Adds the parity bit only where it is needed: 0x29 has three ones and stays, 0x03 has two and
// becomes 0x83.
uint8_t odd(uint8_t byte)
{
    return cea608::has_odd_parity(byte & 0x7F) ? uint8_t(byte & 0x7F) : uint8_t(byte | 0x80);
}

CcTriplet pair608(CcType field, uint8_t b1, uint8_t b2)
{
    return make_triplet(field, odd(b1), odd(b2));
}

/// Random caption traffic of every kind: 608 pop-on, roll-up and paint-on
/// control codes and text on both fields, XDS packets, and DTVCC packets
/// with window commands and text. Not meaningful captions, but enough to
/// make every decoder's state depend on the whole history.
class TrafficGenerator {
public:
    explicit TrafficGenerator(uint64_t seed) : random_(seed) {}

    // One to three bursts share a frame and their triplets keep the order in which they were
    // drawn. The result depends on the seed and on all earlier calls, so frames must be generated
    // in sequence.
    std::vector<CcTriplet> frame()
    {
        std::vector<CcTriplet> out;
        const uint64_t kinds = 1 + random_.below(3);
        for (uint64_t k = 0; k < kinds; ++k) {
            switch (random_.below(4)) {
            case 0: push_608(out, CcType::Cea608Field1); break;
            case 1: push_608(out, CcType::Cea608Field2); break;
            case 2: push_xds(out); break;
            default: push_708(out); break;
            }
        }
        return out;
    }

private:
    // Text gets two of the five draws, the other three go to one kind of code each.
    void push_608(std::vector<CcTriplet>& out, CcType field)
    {
        static constexpr uint8_t kMisc[] = {0x20, 0x25, 0x26, 0x27, 0x29, 0x2C,
                                            0x2D, 0x2E, 0x2F, 0x21, 0x24, 0x2A};
        const uint8_t channel = random_.below(2) ? 0x08 : 0x00;
        switch (random_.below(5)) {
        case 0: {
            const CcTriplet code =
                pair608(field, uint8_t(0x14 | channel), kMisc[random_.below(std::size(kMisc))]);
            out.push_back(code);
            out.push_back(code); // sent twice, as encoders do
            break;
        }
        case 1: // preamble address code
            // First bytes 0x10 to 0x17, or 0x18 to 0x1F with the channel bit, and second bytes
            // from 0x40 up.
            out.push_back(pair608(field, uint8_t((0x10 + random_.below(8)) | channel),
                                  uint8_t(0x40 + random_.below(0x40))));
            break;
        case 2: // mid-row code or extended character
            out.push_back(pair608(field, uint8_t((0x11 + random_.below(3)) | channel),
                                  uint8_t(0x20 + random_.below(0x20))));
            break;
        default:
            // Both bytes are at least 0x20, so a text pair can't be taken for a control code. `n`
            // is drawn once, in the loop's first part; in the condition it would be drawn again on
            // each pass.
            for (uint64_t i = 0, n = 1 + random_.below(3); i < n; ++i)
                out.push_back(
                    pair608(field, uint8_t(0x20 + random_.below(0x60)), uint8_t(0x20 + random_.below(0x60))));
        }
    }

    void push_xds(std::vector<CcTriplet>& out)
    {
        const uint8_t data[] = {uint8_t('A' + random_.below(26)), uint8_t('a' + random_.below(26))};
        const uint8_t start = 0x01, kind = 0x03;
        // The checksum covers start, type, data and the end byte 0x0F, and brings the total to a
        // multiple of 0x80. For 'A' and 'a' the sum is 0xB5, its low seven bits 0x35, and the
        // checksum 0x80 - 0x35 = 0x4B. The outer mask turns 0x80 into 0 when those bits are
        // already zero.
        uint8_t sum = uint8_t(start + kind + data[0] + data[1] + 0x0F);
        out.push_back(pair608(CcType::Cea608Field2, start, kind));
        out.push_back(pair608(CcType::Cea608Field2, data[0], data[1]));
        out.push_back(pair608(CcType::Cea608Field2, 0x0F, uint8_t((0x80 - (sum & 0x7F)) & 0x7F)));
    }

    void push_708(std::vector<CcTriplet>& out)
    {
        std::vector<uint8_t> block;
        // Text and pen commands may name a window that was never defined or has been deleted; both
        // sides of a comparison see the same bytes, so the traffic need not make sense.
        const uint8_t window = uint8_t(random_.below(3));
        switch (random_.below(6)) {
        case 0:
            block = {uint8_t(0x98 + window),       uint8_t(0x20 | random_.below(8)),
                     uint8_t(random_.below(100)),  uint8_t(random_.below(200)),
                     uint8_t(random_.below(0x90)), uint8_t(random_.below(42)),
                     uint8_t(random_.below(64))};
            break;
        case 1: block = {uint8_t(0x80 + window), 'H', 'i', 0x0D, 'y', 'o'}; break;
        // One of the five commands that take a bitmap of windows, with a random bitmap.
        case 2: block = {uint8_t(0x88 + random_.below(5)), uint8_t(random_.below(256))}; break;
        case 3:
            block = {0x92, uint8_t(random_.below(16)), uint8_t(random_.below(64)), 'x', 0x08, 0x0E};
            break;
        case 4: block = {0x91, uint8_t(random_.next()), uint8_t(random_.next()), 0, 'q', 0x10, 0x35}; break;
        default: block = {0x0C, 'w', 'o', 'r', 'd'}; break;
        }
        const uint8_t service = uint8_t(1 + random_.below(2));
        // Three bits of service number and five of block size. The longest block above has seven
        // bytes, well within the limit of 31.
        std::vector<uint8_t> packet = {0, uint8_t(service << 5 | block.size())};
        packet.insert(packet.end(), block.begin(), block.end());
        if (packet.size() % 2)
            packet.push_back(0);
        // Written after padding, since it holds half the padded size. The block {0x0C, 'w', 'o',
        // 'r', 'd'} makes 7 bytes with its header, 8 padded, so the size is 4 and four triplets
        // follow. The cast keeps the two low bits of the sequence number.
        packet[0] = uint8_t(sequence_++ << 6 | packet.size() / 2);
        for (size_t i = 0; i < packet.size(); i += 2)
            out.push_back(
                make_triplet(i == 0 ? CcType::DtvccStart : CcType::DtvccData, packet[i], packet[i + 1]));
    }

    test::Mutator random_;
    // Counts packets across both services, as the sequence number belongs to the packet and not to
    // the service inside it.
    uint8_t sequence_ = 0;
};

// `index` is the frame number in the track, which differs from the position in the vector wherever
// there are gaps. Lists of frames are kept in rising order of `index`; `linear_reference` relies
// on it.
struct Frame {
    uint64_t index;
    std::vector<CcTriplet> triplets;
};

/// A long track with gaps of every size, checkpoint keys inside gaps and
/// on captioned frames.
std::vector<Frame> synthetic_frames(uint64_t seed, uint64_t count)
{
    TrafficGenerator traffic(seed);
    // A generator of its own, so the gaps don't depend on how many numbers the traffic has drawn.
    test::Mutator gaps(seed + 1);
    std::vector<Frame> frames;
    uint64_t index = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t r = gaps.below(100);
        // Seven in ten frames follow directly, a quarter come up to 30 later and the rest up to
        // 2500 later. With checkpoints 900 frames apart, the longest gaps pass two or three keys.
        index += r < 70 ? 1 : r < 95 ? 1 + gaps.below(30) : 1 + gaps.below(2500);
        frames.push_back({index, traffic.frame()});
    }
    return frames;
}

/// The decoders after each of `targets`, by decoding linearly from frame 0.
std::map<uint64_t, DecoderSnapshot> linear_reference(const std::vector<Frame>& frames,
                                                     std::set<uint64_t> targets)
{
    std::map<uint64_t, DecoderSnapshot> out;
    auto decoders = std::make_unique<DecoderSnapshot>();
    auto frame = frames.begin();
    // The set is sorted, so one pass serves all targets and `frame` never goes back. A target
    // inside a gap gets the state after the last frame before it. Feeding goes through the same
    // `feed_cc_data` as ordinary decoding: the comparison tests seeking, not whether the captions
    // are decoded correctly.
    for (uint64_t target : targets) {
        for (; frame != frames.end() && frame->index <= target; ++frame)
            DecoderState::feed_cc_data(*decoders, frame->triplets);
        out.emplace(target, *decoders);
    }
    return out;
}

CaptionTrack track_of(const std::vector<Frame>& frames)
{
    CaptionTrack track;
    for (const Frame& f : frames)
        track.push_cc_data(f.index, {}, f.triplets);
    return track;
}

// Lists the keys in the container's order; the tests expect them to rise.
std::vector<uint64_t> keys(const DecoderState& state)
{
    std::vector<uint64_t> out;
    for (const auto& [key, snapshot] : state.checkpoints())
        out.push_back(key);
    return out;
}

/// Every frame carries a character on CC1, so every frame changes the state.
std::vector<Frame> busy_frames(uint64_t count, uint8_t letter)
{
    std::vector<Frame> frames;
    for (uint64_t f = 0; f < count; ++f) {
        // Tests replace single triplets by position: `triplets[0]` is the RDC code, `triplets[1]`
        // the character. The letter runs through 20 values, so with 'A' frame 21 carries 'B'
        // again.
        frames.push_back({f,
                          {pair608(CcType::Cea608Field1, 0x14, 0x29),
                           pair608(CcType::Cea608Field1, uint8_t(letter + f % 20), 0x20)}});
    }
    return frames;
}

// The target must not be recorded either: without a frame there is no last frame, even though 100
// was asked for.
TEST(DecoderState, ATrackWithoutFramesChangesNothing)
{
    DecoderState state;
    state.decode_until(CaptionTrack{}, 100);
    EXPECT_FALSE(state.last_frame());
    EXPECT_TRUE(state.checkpoints().empty());
    EXPECT_EQ(state.decoders(), DecoderSnapshot{});
}

TEST(DecoderState, TargetsAreClampedToTheTracksLastFrame)
{
    CaptionTrack track = track_of(busy_frames(11, 'A'));
    DecoderState state;
    state.decode_until(track, 1000);
    EXPECT_EQ(state.last_frame(), 10u);
    EXPECT_TRUE(state.checkpoints().empty());
    EXPECT_EQ(state.decoders(), linear_reference(busy_frames(11, 'A'), {10}).at(10));
}

// A checkpoint does not remember which track it came from. The test uses this by handing over a
// second track that differs only before frame 899, so the resulting state tells which frames were
// really fed.
TEST(DecoderState, BackwardSeeksRestartFromTheNearestCheckpoint)
{
    const std::vector<Frame> a = busy_frames(2001, 'A');
    std::vector<Frame> b = a;
    for (Frame& f : b) {
        if (f.index < 899)
            f.triplets[1] = pair608(CcType::Cea608Field1, 'z', 0x20);
    }
    const CaptionTrack track_a = track_of(a);
    const CaptionTrack track_b = track_of(b);

    DecoderState state;
    state.decode_until(track_a, 2000);
    // Keys lie at 900 * k - 1, the last frame of each interval; the next would be 2699, beyond
    // this track.
    EXPECT_EQ(keys(state), (std::vector<uint64_t>{899, 1799}));
    // Going back to 1000 restores 899 and feeds 900 to 1000: frames before
    // 899 come from the checkpoint, not from the track now given.
    state.decode_until(track_b, 1000);
    EXPECT_EQ(state.decoders(), linear_reference(a, {1000}).at(1000));
    // No checkpoint at or before 500: a blank start over the given track.
    state.decode_until(track_b, 500);
    EXPECT_EQ(state.decoders(), linear_reference(b, {500}).at(500));
    // Starting blank leaves the stored checkpoints in place for later seeks.
    EXPECT_EQ(keys(state), (std::vector<uint64_t>{899, 1799}));
}

// A jump forward past a stored checkpoint starts from that checkpoint, so a
// seek costs the same anywhere in a long programme. Track b erases the
// screen at frame 500, which a's checkpoints have never seen: the state
// tells whether the frames before a checkpoint were fed again or restored.
TEST(DecoderState, ForwardSeeksPastACheckpointRestoreIt)
{
    const std::vector<Frame> a = busy_frames(2001, 'A');
    std::vector<Frame> b = a;
    b[500].triplets[0] = pair608(CcType::Cea608Field1, 0x14, 0x2C); // EDM instead of RDC
    const CaptionTrack track_a = track_of(a);
    const CaptionTrack track_b = track_of(b);

    DecoderState state;
    state.decode_until(track_a, 2000);
    state.decode_until(track_a, 100); // no checkpoint at or before 100: blank start
    ASSERT_EQ(state.decoders(), linear_reference(a, {100}).at(100));
    // 899 lies ahead of frame 100 and before 1000: restored, then 900 to 1000 fed.
    state.decode_until(track_b, 1000);
    EXPECT_EQ(state.last_frame(), 1000u);
    EXPECT_EQ(state.decoders(), linear_reference(a, {1000}).at(1000));
    // Shows that the two tracks do lead to different states at 1000; without it the match with `a`
    // would prove nothing.
    EXPECT_NE(state.decoders(), linear_reference(b, {1000}).at(1000));

    // A jump that passes no checkpoint feeds the frames in between (b's
    // erasure reaches the state); the next one past a checkpoint restores.
    DecoderState other;
    other.decode_until(track_a, 2000);
    other.decode_until(track_b, 100);
    // 898 is the last frame before the first key, so the frames from 101 on have to be fed.
    other.decode_until(track_b, 898);
    EXPECT_EQ(other.decoders(), linear_reference(b, {898}).at(898));
    EXPECT_NE(other.decoders(), linear_reference(a, {898}).at(898));
    // The target is itself a key, so the checkpoint is the result and nothing needs feeding after
    // it.
    other.decode_until(track_b, 1799);
    EXPECT_EQ(other.decoders(), linear_reference(a, {1799}).at(1799));
}

// The keys from 899 to 4499 all fall between the two captioned frames, so each must hold the state
// after frame 100. The next key, 5399, lies beyond the target. Feeding frame 5000 before storing
// them would put "CD" into all five.
TEST(DecoderState, CheckpointsInAGapHoldTheStateBeforeIt)
{
    std::vector<Frame> frames = {
        {100, {pair608(CcType::Cea608Field1, 0x14, 0x29), pair608(CcType::Cea608Field1, 'A', 'B')}},
        {5000, {pair608(CcType::Cea608Field1, 'C', 'D')}}};
    DecoderState state;
    state.decode_until(track_of(frames), 5000);
    EXPECT_EQ(keys(state), (std::vector<uint64_t>{899, 1799, 2699, 3599, 4499}));
    const DecoderSnapshot after_100 = linear_reference(frames, {100}).at(100);
    for (const auto& [key, snapshot] : state.checkpoints())
        EXPECT_EQ(*snapshot, after_100) << key;
}

// A damaged frame index far beyond any programme must not make a seek store
// checkpoints for ever, nor overflow the key arithmetic.
TEST(DecoderState, AFrameIndexNearTheEndOfTheCounterStaysCheap)
{
    std::vector<Frame> frames = {
        {5, {pair608(CcType::Cea608Field1, 0x14, 0x29), pair608(CcType::Cea608Field1, 'A', 'B')}},
        {UINT64_MAX - 3, {pair608(CcType::Cea608Field1, 'C', 'D')}},
        {UINT64_MAX, {pair608(CcType::Cea608Field1, 'E', 'F')}}};
    const CaptionTrack track = track_of(frames);
    DecoderState state;
    state.decode_until(track, UINT64_MAX);
    EXPECT_EQ(state.last_frame(), UINT64_MAX);
    // The bound holds whatever the width of the gap; one checkpoint per 900 frames would never
    // finish here.
    EXPECT_LE(state.checkpoints().size(), kMaxCheckpointsPerGap + 2);
    EXPECT_EQ(state.decoders(), linear_reference(frames, {UINT64_MAX}).at(UINT64_MAX));
    // Lands deep in the gap, where no checkpoint need be near; the state is still that after frame
    // 5.
    state.decode_until(track, UINT64_MAX / 2);
    EXPECT_EQ(state.decoders(), linear_reference(frames, {5}).at(5));
    // Between the last two frames: the one at UINT64_MAX - 3 counts, the one at UINT64_MAX does
    // not.
    state.decode_until(track, UINT64_MAX - 1);
    EXPECT_EQ(state.decoders(), linear_reference(frames, {UINT64_MAX - 1}).at(UINT64_MAX - 1));
}

// A key is stored once its own frame has been fed: nothing at 898, one at 899. The same holds for
// the second, between 1798 and 1799.
TEST(DecoderState, CheckpointKeysAtTheIntervalBoundaries)
{
    const CaptionTrack track = track_of(busy_frames(1800, 'A'));
    DecoderState state;
    state.decode_until(track, 898);
    EXPECT_TRUE(state.checkpoints().empty());
    state.decode_until(track, 899);
    EXPECT_EQ(keys(state), std::vector<uint64_t>{899});
    // Taken as a copy, because `decoders()` shows the live state and would be compared with itself
    // after the next call.
    const DecoderSnapshot at_899 = state.snapshot();
    state.decode_until(track, 899); // nothing to feed
    EXPECT_EQ(state.decoders(), at_899);
    state.decode_until(track, 900);
    state.decode_until(track, 1798);
    EXPECT_EQ(keys(state), std::vector<uint64_t>{899});
    state.decode_until(track, 1799);
    EXPECT_EQ(keys(state), (std::vector<uint64_t>{899, 1799}));
}

// Comparing addresses shows that the accessors refer to the live decoders and not to copies.
// Channels count from 0, so 7 becomes index 3; services count from 1, so both 0 and 1 mean index
// 0, and 9 becomes index 5.
TEST(DecoderState, ChannelAndServiceNumbersAreClamped)
{
    DecoderState state;
    EXPECT_EQ(&state.channel_608(7), &state.decoders().cea608.channels[3]);
    EXPECT_EQ(&state.channel_608(1), &state.decoders().cea608.channels[1]);
    EXPECT_EQ(&state.service_708(0), &state.decoders().cea708.services[0]);
    EXPECT_EQ(&state.service_708(3), &state.decoders().cea708.services[2]);
    EXPECT_EQ(&state.service_708(9), &state.decoders().cea708.services[5]);
}

/// Seeks to `targets` in the given order and compares with linear decoding.
void expect_seeks_match(const CaptionTrack& track, const std::vector<Frame>& frames,
                        std::vector<uint64_t> targets)
{
    const auto reference = linear_reference(frames, {targets.begin(), targets.end()});
    // One state serves all seeks, so checkpoints stored by earlier targets are there for later
    // ones, and the order of `targets` matters.
    DecoderState state;
    for (uint64_t target : targets) {
        state.decode_until(track, target);
        // Demands the exact target, so no target may lie beyond the track's last frame;
        // `random_targets` clamps for that reason.
        ASSERT_EQ(state.last_frame(), target);
        ASSERT_TRUE(state.decoders() == reference.at(target)) << "after seeking to frame " << target;
    }
}

std::vector<uint64_t> random_targets(uint64_t seed, uint64_t last, size_t count)
{
    test::Mutator random(seed);
    std::vector<uint64_t> targets;
    for (size_t i = 0; i < count; ++i) {
        // The middle branch gives (k + 1) * 900 - 2 plus 0 to 2: for k = 0 that is 898, 899 or
        // 900, just before, on and just after a key. The last branch moves 0 to 4 frames on from
        // the previous target, which also covers seeking to the same frame twice.
        const uint64_t r = random.below(10);
        // Mostly anywhere; some next to checkpoint keys and to the last target.
        if (r < 6)
            targets.push_back(random.below(last + 1));
        else if (r < 8)
            targets.push_back(std::min(last, (random.below(last / 900 + 1) + 1) * 900 - 2 + random.below(3)));
        else
            targets.push_back(std::min(last, targets.empty() ? 0 : targets.back() + random.below(5)));
    }
    return targets;
}

TEST(DecoderStateSeeks, RandomSeeksEqualLinearDecoding)
{
    const std::vector<Frame> frames = synthetic_frames(2105, 12000);
    const CaptionTrack track = track_of(frames);
    expect_seeks_match(track, frames, random_targets(1, *track.last_frame(), 300));
}

TEST(DecoderStateSeeks, RandomSeeksOverARealProgramme)
{
    ORV_REQUIRE_SAMPLE(path, "mcc/v2-30df-608-708.mcc");
    const auto bytes = lum::platform::read_file(path).value();
    const auto file = lum::mcc::read_mcc(lum::ByteView(bytes)).value();
    // Consecutive frames, one per data line: 20 minutes of 608 and 708.
    std::vector<Frame> frames;
    CaptionTrack track;
    for (const lum::mcc::MccLine& line : file.lines) {
        auto cdp = lum::cdp::parse_cdp(line.data);
        if (!cdp || !cdp->cc_data)
            continue;
        // The reference is fed these triplets directly while the track receives the whole packet,
        // so both must end up with the same valid triplets for the states to match.
        std::vector<CcTriplet> valid;
        std::copy_if(cdp->cc_data->begin(), cdp->cc_data->end(), std::back_inserter(valid), lum::cc_valid);
        // Has to come before the `push_back`: both use the size of `frames` as the frame number,
        // and it grows with that call.
        track.push_cdp(frames.size(), line.timecode, line.data);
        frames.push_back({frames.size(), std::move(valid)});
    }
    // Fails if too few lines could be parsed, since seeks over a nearly empty track would prove
    // little.
    ASSERT_GT(frames.size(), 30000u);
    expect_seeks_match(track, frames, random_targets(2, *track.last_frame(), 200));
}

TEST(DecoderStateSeeks, SeeksWhileTheTrackGrowsEqualLinearDecoding)
{
    const std::vector<Frame> frames = synthetic_frames(6, 9000);
    // Whatever a reader asks for is clamped to a batch end while loading.
    std::set<uint64_t> reference_points;
    // The last frame of each full batch; the final, possibly shorter batch is added after the
    // loop. While the track is still short a target is clamped to such an end, so `reference.at`
    // needs an entry for it.
    for (size_t i = timeline::kBatchFrames - 1; i < frames.size(); i += timeline::kBatchFrames)
        reference_points.insert(frames[i].index);
    reference_points.insert(frames.back().index);
    const std::vector<uint64_t> targets = random_targets(3, frames.back().index, 400);
    reference_points.insert(targets.begin(), targets.end());
    const auto reference = linear_reference(frames, reference_points);

    CaptionTrack track;
    DecoderState state;
    test::Mutator random(4);
    size_t next = 0, t = 0;
    // Adds one batch, then makes up to three seeks with the same DecoderState. Checkpoints stored
    // over the shorter track must stay valid as frames are appended, so none may be kept for a key
    // beyond the track's current end.
    while (next < frames.size()) {
        for (size_t end = std::min(frames.size(), next + timeline::kBatchFrames); next < end; ++next)
            track.push_cc_data(frames[next].index, {}, frames[next].triplets);
        for (int seeks = int(random.below(4)); seeks > 0 && t < targets.size(); --seeks, ++t) {
            // The last frame at this moment, not the final one. With 500 frames loaded up to index
            // 7000, a target of 9000 expects the state at 7000.
            const uint64_t expected = std::min(targets[t], *track.last_frame());
            state.decode_until(track, targets[t]);
            ASSERT_EQ(state.last_frame(), expected);
            ASSERT_TRUE(state.decoders() == reference.at(expected)) << "frame " << targets[t];
        }
    }
}

// The loader's way: a writer thread adds batches under the write lock while
// a reader seeks under the read lock.
TEST(DecoderStateSeeks, ConcurrentLoaderAndReader)
{
    const std::vector<Frame> frames = synthetic_frames(9, 6000);
    std::set<uint64_t> batch_ends;
    for (size_t i = timeline::kBatchFrames - 1; i < frames.size(); i += timeline::kBatchFrames)
        batch_ends.insert(frames[i].index);
    batch_ends.insert(frames.back().index);
    const std::vector<uint64_t> targets = random_targets(5, frames.back().index, 300);
    std::set<uint64_t> points = batch_ends;
    points.insert(targets.begin(), targets.end());
    const auto reference = linear_reference(frames, points);

    timeline::SharedTrack shared;
    std::atomic<bool> loaded = false;
    // The lambda captures by reference, so the `join` below must come before `shared`, `frames`
    // and `loaded` go out of scope.
    std::thread loader([&] {
        timeline::BatchWriter batch(shared);
        for (const Frame& f : frames) {
            lum::cdp::Cdp cdp;
            cdp.cc_data = f.triplets;
            batch.add({lum::cdp::write_cdp(cdp).value(), f.index, {}});
        }
        // Publishes the remainder that does not fill a batch. `loaded` is set only afterwards, so
        // once the reader sees it the whole track is there.
        batch.flush();
        loaded = true;
    });
    DecoderState state;
    // Mismatches are counted instead of asserted: leaving the test early would destroy a joinable
    // thread, which ends the program.
    size_t mismatches = 0, checked = 0;
    // Runs until the loader is done and as many seeks have been made as there are targets; the
    // modulo starts the list again if loading takes longer.
    while (!loaded || checked < targets.size()) {
        const uint64_t target = targets[checked % targets.size()];
        // The lock is held to the end of the pass, so the last frame read below and the seek see
        // the same track. Releasing it in between would let a new batch change the expected frame.
        auto track = shared.read();
        if (!track->last_frame())
            continue;
        const uint64_t expected = std::min(target, *track->last_frame());
        state.decode_until(*track, target);
        ++checked;
        if (state.last_frame() != expected || !(state.decoders() == reference.at(expected)))
            ++mismatches;
    }
    loader.join();
    EXPECT_EQ(mismatches, 0u) << "of " << checked << " seeks";
    EXPECT_GE(checked, targets.size());
}

} // namespace
} // namespace orv::captions
