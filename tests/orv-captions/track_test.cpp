/*
 * Checks the caption track and the loader code that fills it: how pushes replace or append
 * triplets at a frame, which frames count as captioned, how ranges are cut and how batches reach a
 * shared track. The track tests build triplets by hand, push them bare or wrapped in a CDP, and
 * compare what the track hands back. One of them drives a track and a plain map with the same
 * random pushes and compares the two at the end. The loader tests read through the shared handle,
 * so they see only what a batch has already written out.
 */
#include "orv-captions/track.h"

#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lum-core/cdp.h"
#include "orv-captions/track_loader.h"
#include "support/mutate.h"

namespace orv::captions {
namespace {

using lum::CcTriplet;
using lum::CcType;
using lum::make_triplet;

// Bit 0x04 of the first byte is the valid flag: 0xFC would be a valid field 1 triplet, 0xF8 is
// not.
constexpr CcTriplet kInvalid = {0xF8, 0x94, 0x2C}; // cc_valid clear

// Fields other than cc_data keep their defaults, so two payloads differ only in their triplets.
lum::Bytes cdp_with(std::vector<CcTriplet> triplets)
{
    lum::cdp::Cdp cdp;
    cdp.cc_data = std::move(triplets);
    return lum::cdp::write_cdp(cdp).value();
}

// std::span has no operator==, so the tests compare copies.
std::vector<CcTriplet> to_vector(std::span<const CcTriplet> triplets)
{
    return {triplets.begin(), triplets.end()};
}

TEST(CaptionTrack, PushCdpReplacesAndPushCcDataAppends)
{
    const CcTriplet a = make_triplet(CcType::Cea608Field1, 0xC1, 0x80);
    const CcTriplet b = make_triplet(CcType::Cea608Field1, 0xC2, 0x80);
    CaptionTrack track;
    track.push_cdp(7, {}, cdp_with({a, kInvalid}));
    track.push_cdp(7, {}, cdp_with({b}));
    // Only b is left: the second CDP for frame 7 took the place of the first.
    EXPECT_EQ(to_vector(track.triplets_at(7)), std::vector<CcTriplet>{b});

    track.push_cc_data(9, {}, std::vector<CcTriplet>{a});
    track.push_cc_data(9, {}, std::vector<CcTriplet>{kInvalid, b});
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(to_vector(track.triplets_at(9)), (std::vector<CcTriplet>{a, b}));
    EXPECT_EQ(track.captioned_frames(), 2u);
    // Frame 8 lies between two stored frames, so a lookup must match exactly and not fall back to
    // a neighbour.
    EXPECT_TRUE(track.triplets_at(8).empty());
}

TEST(CaptionTrack, LastFrameMovesForEveryPushButOnlyValidTripletsAreStored)
{
    CaptionTrack track;
    EXPECT_FALSE(track.last_frame());
    lum::Bytes broken = cdp_with({make_triplet(CcType::Cea608Field1, 0x94, 0x2C)});
    broken.back() ^= 0x01; // checksum
    // The damaged payload stores nothing, yet it still moves last_frame to 40.
    track.push_cdp(40, {}, broken);
    EXPECT_EQ(track.bad_payloads(), 1u);
    EXPECT_EQ(track.last_frame(), 40u);

    track.push_cdp(50, {}, cdp_with({kInvalid, lum::kPaddingTriplet}));
    lum::cdp::Cdp without_cc_data;
    track.push_cdp(60, {}, lum::cdp::write_cdp(without_cc_data).value());
    track.push_cc_data(70, {}, std::vector<CcTriplet>{kInvalid});
    // Frame 65 arrives after 70. last_frame is the highest frame pushed, not the latest push, so
    // it stays at 70.
    track.push_cc_data(65, {}, std::vector<CcTriplet>{make_triplet(CcType::Cea608Field1, 0xC1, 0x80)});
    EXPECT_EQ(track.last_frame(), 70u);
    EXPECT_EQ(track.bad_payloads(), 1u);
    EXPECT_EQ(track.captioned_frames(), 1u);
    EXPECT_EQ(track.first_captioned_frame(), 65u);
    EXPECT_EQ(track.last_captioned_frame(), 65u);
}

TEST(CaptionTrack, RangesAreInclusive)
{
    CaptionTrack track;
    for (uint64_t f : {5, 10, 11, 20})
        track.push_cc_data(f, {}, std::vector<CcTriplet>{make_triplet(CcType::DtvccData, uint8_t(f), 0)});
    const auto frames = [&](uint64_t first, uint64_t last) {
        std::vector<uint64_t> out;
        for (const TrackEntry& e : track.range(first, last))
            out.push_back(e.frame);
        return out;
    };
    EXPECT_EQ(frames(5, 5), std::vector<uint64_t>{5});
    EXPECT_EQ(frames(6, 9), std::vector<uint64_t>{});
    EXPECT_EQ(frames(10, 20), (std::vector<uint64_t>{10, 11, 20}));
    // An exclusive end computed as last + 1 would wrap to 0 here and lose every entry.
    EXPECT_EQ(frames(0, UINT64_MAX), (std::vector<uint64_t>{5, 10, 11, 20}));
    EXPECT_EQ(frames(21, UINT64_MAX), std::vector<uint64_t>{});
}

TEST(CaptionTrack, FeedsTheChannelScan)
{
    CaptionTrack track;
    // "Hi" on CC1 (with parity), then service 1 text in one DTVCC packet.
    track.push_cc_data(0, {}, std::vector<CcTriplet>{make_triplet(CcType::Cea608Field1, 0xC8, 0xE9)});
    // 0x02 gives a packet of 2 * 2 = 4 bytes, header included. 0x22 is the service block header:
    // service 1 in the top three bits, 2 bytes of text in the low five.
    track.push_cdp(
        1, {},
        cdp_with({make_triplet(CcType::DtvccStart, 0x02, 0x22), make_triplet(CcType::DtvccData, 'H', 'i')}));
    const auto summary = track.channel_summary();
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0].name, "CC1");
    EXPECT_EQ(summary[0].characters, 2u);
    EXPECT_EQ(summary[1].name, "service1");
}

// The track keeps all triplets in one array; entries pushed out of order,
// replaced or appended to in the middle must read back exactly as a plain
// map of vectors would hold them, through compaction too.
TEST(CaptionTrack, MatchesAMapOfVectorsUnderAnyOrderOfPushes)
{
    // The fixed seed repeats the same pushes on each run.
    test::Mutator random(2101);
    CaptionTrack track;
    std::map<uint64_t, std::vector<CcTriplet>> model;
    for (int i = 0; i < 40000; ++i) {
        // Mostly in order at first, as loaders push; then anywhere.
        const bool in_order = i < 20000 && random.below(4) != 0;
        // In-order frames run from 2000 to 6999, up to four pushes sharing one; the random ones
        // fall anywhere in 0 to 6999, so they also land before and between stored entries.
        const uint64_t frame = in_order ? 2000 + uint64_t(i) / 4 : random.below(7000);
        // At least one triplet per push: the map would count a frame with an empty list, the track
        // would not.
        std::vector<CcTriplet> triplets(1 + random.below(4));
        for (CcTriplet& t : triplets)
            t = make_triplet(CcType(random.below(4)), uint8_t(random.next()), uint8_t(i));
        if (random.below(2)) {
            track.push_cc_data(frame, {}, triplets);
            auto& entry = model[frame];
            entry.insert(entry.end(), triplets.begin(), triplets.end());
        } else {
            track.push_cdp(frame, {}, cdp_with(triplets));
            model[frame] = triplets;
        }
    }
    // Equal counts come first, or the loop below could step past the end of the map.
    ASSERT_EQ(track.captioned_frames(), model.size());
    auto expected = model.begin();
    for (const TrackEntry& entry : track.entries()) {
        ASSERT_EQ(entry.frame, expected->first);
        ASSERT_EQ(to_vector(entry.triplets), expected->second) << "frame " << entry.frame;
        ++expected;
    }
}

TEST(TrackLoader, BatchesOf256AreStoredUnderTheWriteLock)
{
    timeline::SharedTrack shared;
    timeline::BatchWriter batch(shared);
    const CcTriplet t = make_triplet(CcType::Cea608Field1, 0x94, 0x2C);
    for (uint64_t f = 0; f < 300; ++f)
        batch.add(lum::CaptionFrame{cdp_with({t}), f, {}});
    // The 256th add writes frames 0 to 255 out by itself; the other 44 wait.
    EXPECT_EQ(batch.pending(), 300u - timeline::kBatchFrames);
    EXPECT_EQ(shared.read()->captioned_frames(), timeline::kBatchFrames);
    EXPECT_EQ(shared.read()->last_frame(), 255u);

    // Cancelling drops the frames still waiting; stored frames stay.
    batch.discard();
    // With nothing waiting, this flush must not bring the 44 dropped frames back.
    batch.flush();
    EXPECT_EQ(shared.read()->captioned_frames(), timeline::kBatchFrames);
    // One byte is no CDP. Flushing a batch that is not full still delivers it, and it counts as
    // bad while moving last_frame.
    batch.add(lum::CaptionFrame{{0x00}, 400, {}});
    batch.flush();
    EXPECT_EQ(shared.read()->last_frame(), 400u);
    EXPECT_EQ(shared.read()->bad_payloads(), 1u);
}

TEST(TrackLoader, StatusIsCopiedUnderItsLock)
{
    timeline::CaptionLoaderHandle handle;
    EXPECT_EQ(timeline::status(handle), JobStatus::running());
    EXPECT_FALSE(*handle.info->read());
    std::thread loader([status = handle.status] {
        status->store(JobStatus::no_captions("No 608/708 captions in this file"));
    });
    // Joining before the read makes the result independent of thread timing.
    loader.join();
    const JobStatus now = timeline::status(handle);
    EXPECT_EQ(now.kind, JobStatus::Kind::NoCaptions);
    EXPECT_EQ(fmt::format("{}", now), "no captions: No 608/708 captions in this file");
}

} // namespace
} // namespace orv::captions
