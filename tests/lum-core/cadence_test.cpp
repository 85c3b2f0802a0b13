#include <algorithm>

#include <gtest/gtest.h>

#include "lum-core/cadence.h"

namespace lum::cadence {
namespace {

constexpr CcTriplet kNullPair1 = {0xFC, 0x80, 0x80};

// Brute force over the grid's definition: slot k centred at L/2 + k L.
std::vector<CaptionSlot> slots_by_definition(FrameRate rate, uint64_t start, uint64_t end)
{
    std::vector<CaptionSlot> out;
    const uint64_t length = rate.slot_length();
    for (uint64_t k = 0; length / 2 + k * length < end; ++k) {
        const uint64_t centre = length / 2 + k * length;
        if (centre >= start)
            out.push_back({k % 2 == 1, centre});
    }
    return out;
}

TEST(CaptionSlots, FrameWindowsFollowTheFieldCadence)
{
    // Slots per frame and the field of each frame's first slot, repeating.
    struct Pattern {
        FrameRate rate;
        std::vector<size_t> counts;
        std::vector<bool> first_is_second_field;
    } patterns[] = {
        {FrameRate::Fps23_976, {2, 3, 2, 3}, {false, false, true, true}},
        {FrameRate::Fps24, {2, 3, 2, 3}, {false, false, true, true}},
        {FrameRate::Fps25, {2}, {false}},
        {FrameRate::Fps29_97, {2}, {false}},
        {FrameRate::Fps30, {2}, {false}},
        {FrameRate::Fps50, {1, 1}, {false, true}},
        {FrameRate::Fps59_94, {1, 1}, {false, true}},
        {FrameRate::Fps60, {1, 1}, {false, true}},
    };
    for (const Pattern& p : patterns) {
        const uint64_t d = p.rate.frame_ticks();
        for (uint64_t n = 0; n < 48; ++n) {
            const auto slots = caption_slots(p.rate, n * d, (n + 1) * d);
            const size_t i = n % p.counts.size();
            ASSERT_EQ(slots.size(), p.counts[i]) << p.rate.label() << " frame " << n;
            EXPECT_EQ(slots[0].second_field, p.first_is_second_field[i]) << p.rate.label() << " frame " << n;
            for (size_t j = 1; j < slots.size(); ++j)
                EXPECT_NE(slots[j].second_field, slots[j - 1].second_field);
        }
    }
    const auto frame1 = caption_slots(FrameRate::Fps23_976, 5005, 10010);
    EXPECT_EQ(frame1, (std::vector<CaptionSlot>{{false, 5005}, {true, 7007}, {false, 9009}}));
}

TEST(CaptionSlots, AgreeWithTheGridDefinitionOnAnyInterval)
{
    EXPECT_TRUE(caption_slots(FrameRate::Fps29_97, 5000, 5000).empty());
    EXPECT_EQ(caption_slots(FrameRate::Fps29_97, 0, 1002), (std::vector<CaptionSlot>{{false, 1001}}));
    EXPECT_TRUE(caption_slots(FrameRate::Fps29_97, 0, 1001).empty());
    EXPECT_EQ(caption_slots(FrameRate::Fps29_97, 1001, 1002), (std::vector<CaptionSlot>{{false, 1001}}));
    EXPECT_TRUE(caption_slots(FrameRate::Fps29_97, 1002, 3003).empty());
    uint64_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const FrameRate rate = FrameRate::all()[(seed >> 60) & 7];
        const uint64_t start = (seed >> 20) % 50000;
        const uint64_t end = start + (seed >> 40) % 9000;
        ASSERT_EQ(caption_slots(rate, start, end), slots_by_definition(rate, start, end))
            << rate.label() << " [" << start << ", " << end << ")";
    }
}

TEST(SlotClock, HandsOutEachSlotOnce)
{
    SlotClock clock{2400, 0};
    std::vector<CaptionSlot> all;
    for (uint64_t end : {0, 1199, 1200, 1201, 5000, 5000, 12000}) {
        const auto taken = clock.take_until(end);
        all.insert(all.end(), taken.begin(), taken.end());
    }
    EXPECT_EQ(all, slots_by_definition(FrameRate::Fps25, 0, 12000));
    EXPECT_EQ(clock.next_slot, 5u);
    EXPECT_TRUE(clock.take_until(3000).empty());
}

/// Source frames played back from a list; counts how often it was asked.
struct ListSource {
    std::vector<SourceFrame> frames;
    size_t next = 0;
    size_t pulls = 0;

    std::optional<SourceFrame> operator()()
    {
        ++pulls;
        if (next == frames.size())
            return std::nullopt;
        return frames[next++];
    }
};

SourceFrame frame_at(FrameRate rate, int64_t index, std::vector<CcTriplet> cc_data)
{
    SourceFrame frame;
    frame.time = index * int64_t(rate.frame_ticks());
    frame.rate = rate;
    frame.cc_data = std::move(cc_data);
    frame.caption_service_active = true;
    return frame;
}

std::vector<cdp::FrameCaptions> run(CadenceConverter& converter, ListSource& source, size_t max = 100000)
{
    std::vector<cdp::FrameCaptions> out;
    while (out.size() < max) {
        auto frame = converter.next_frame(source);
        if (!frame)
            break;
        out.push_back(std::move(*frame));
    }
    return out;
}

CcTriplet pair(uint8_t marker, uint32_t n)
{
    return {marker, uint8_t(1 + n / 256), uint8_t(n % 256)};
}

/// A source that fills every caption slot of both fields with a distinct pair
/// and the rest of each frame's quota with distinct DTVCC triplets, with a
/// null pair and an invalid triplet mixed in (both must vanish).
struct FullSource {
    ListSource source;
    std::vector<QueuedData> field1, field2, dtvcc;

    FullSource(FrameRate rate, int64_t frames)
    {
        uint32_t n1 = 0, n2 = 0, n3 = 0;
        const int64_t d = int64_t(rate.frame_ticks());
        for (int64_t i = 0; i < frames; ++i) {
            std::vector<CcTriplet> cc;
            for (const CaptionSlot& slot : caption_slots(rate, uint64_t(i * d), uint64_t((i + 1) * d))) {
                if (slot.second_field) {
                    cc.push_back(pair(0xFD, n2));
                    field2.push_back({int64_t(slot.time), cc.back()});
                    ++n2;
                } else {
                    cc.push_back(pair(0xFC, n1));
                    field1.push_back({int64_t(slot.time), cc.back()});
                    ++n1;
                }
            }
            cc.push_back({0xF8, 0x41, 0x42}); // cc_valid clear
            while (cc.size() < rate.cc_count()) {
                cc.push_back(pair(cc.size() == 4 ? 0xFF : 0xFE, n3++));
                dtvcc.push_back({i * d + d / 2 - 1, cc.back()});
            }
            source.frames.push_back(frame_at(rate, i, std::move(cc)));
        }
    }
};

bool is_padding(const CcTriplet& t)
{
    return t == kNullField1 || t == kNullField2 || t == kPaddingTriplet;
}

// Every pair and DTVCC byte that goes in comes out, in order and not before it
// was sent; everything else in the output is padding.
TEST(CadenceConverter, LosesAndReordersNothingBetweenAnyTwoRates)
{
    for (FrameRate in : FrameRate::all()) {
        for (FrameRate out : FrameRate::all()) {
            SCOPED_TRACE(fmt::format("{} -> {}", in, out));
            FullSource full(in, 60);
            CadenceConverter converter(out);
            const auto frames = run(converter, full.source);
            std::vector<CcTriplet> got1, got2, got3;
            const uint64_t w = out.frame_ticks(), l = out.slot_length();
            for (const auto& frame : frames) {
                ASSERT_EQ(frame.cc_data.size(), out.cc_count());
                const auto slots = caption_slots(out, frame.frame * w, (frame.frame + 1) * w);
                for (size_t i = 0; i < frame.cc_data.size(); ++i) {
                    const CcTriplet& t = frame.cc_data[i];
                    if (i < slots.size()) {
                        // The slot's pair of its own field; a pair leaves only once due.
                        ASSERT_EQ(cc_type(t),
                                  slots[i].second_field ? CcType::Cea608Field2 : CcType::Cea608Field1);
                        if (is_padding(t))
                            continue;
                        auto& got = slots[i].second_field ? got2 : got1;
                        const auto& sent = slots[i].second_field ? full.field2 : full.field1;
                        ASSERT_LT(got.size(), sent.size());
                        EXPECT_LT(sent[got.size()].time, int64_t(slots[i].time + l));
                        got.push_back(t);
                        continue;
                    }
                    if (is_padding(t))
                        continue;
                    ASSERT_TRUE(cc_valid(t) && !is_608(t)) << to_hex(t);
                    ASSERT_LT(got3.size(), full.dtvcc.size());
                    EXPECT_LT(full.dtvcc[got3.size()].time, int64_t((frame.frame + 1) * w));
                    got3.push_back(t);
                }
            }
            auto bytes = [](const std::vector<QueuedData>& q) {
                std::vector<CcTriplet> v;
                for (const auto& e : q)
                    v.push_back(e.bytes);
                return v;
            };
            EXPECT_EQ(got1, bytes(full.field1));
            EXPECT_EQ(got2, bytes(full.field2));
            EXPECT_EQ(got3, bytes(full.dtvcc));
            const CadenceStats& stats = converter.stats();
            EXPECT_EQ(stats.source_frames, 60u);
            EXPECT_EQ(stats.pairs_out[0], full.field1.size());
            EXPECT_EQ(stats.pairs_out[1], full.field2.size());
            EXPECT_EQ(stats.dtvcc_out, full.dtvcc.size());
            EXPECT_EQ(stats.frames_out, frames.size());
            // The output ended in a frame whose middle lies past the last source frame's end.
            EXPECT_GE(int64_t(frames.size() * w) + int64_t(w / 2), stats.latest_end);
            EXPECT_FALSE(converter.next_frame(full.source));
        }
    }
}

TEST(CadenceConverter, SameRateKeepsEveryPairInItsOwnSlot)
{
    FullSource full(FrameRate::Fps29_97, 30);
    CadenceConverter converter(FrameRate::Fps29_97);
    const auto frames = run(converter, full.source);
    ASSERT_EQ(frames.size(), 30u);
    for (size_t n = 0; n < frames.size(); ++n) {
        EXPECT_EQ(frames[n].frame, n);
        EXPECT_EQ(frames[n].cc_data[0], full.field1[n].bytes);
        EXPECT_EQ(frames[n].cc_data[1], full.field2[n].bytes);
        EXPECT_TRUE(frames[n].caption_service_active);
    }
    EXPECT_EQ(converter.stats().max_latency, 0u);
    EXPECT_EQ(converter.stats().late, 0u);
}

// 23.976 and 29.97 share the 2002-tick slot grid: a pair that does not queue
// behind another leaves in the output slot centred where it was sent.
TEST(CadenceConverter, SharedSlotGridKeepsEachPairsSlot)
{
    ListSource source;
    std::vector<uint64_t> sent;
    for (int64_t i = 0; i < 48; ++i) {
        const auto slots = caption_slots(FrameRate::Fps23_976, uint64_t(i * 5005), uint64_t((i + 1) * 5005));
        // One pair per frame, in its last field 1 slot; null pairs before it.
        std::vector<CcTriplet> cc;
        for (const CaptionSlot& slot : slots) {
            if (!slot.second_field) {
                cc.push_back({0xFC, 0x80, 0x80});
                sent.push_back(slot.time);
            }
        }
        ASSERT_FALSE(cc.empty());
        cc.back() = pair(0xFC, uint32_t(i));
        sent.erase(sent.end() - ptrdiff_t(cc.size()), sent.end() - 1);
        source.frames.push_back(frame_at(FrameRate::Fps23_976, i, cc));
    }
    CadenceConverter converter(FrameRate::Fps29_97);
    std::vector<uint64_t> left;
    for (const auto& frame : run(converter, source)) {
        const auto slots = caption_slots(FrameRate::Fps29_97, frame.frame * 4004, (frame.frame + 1) * 4004);
        // No field 2 was seen: the frame's 608 triplets are its field 1 slots.
        size_t i = 0;
        for (const CaptionSlot& slot : slots) {
            if (slot.second_field)
                continue;
            if (frame.cc_data[i] != kNullPair1)
                left.push_back(slot.time);
            ++i;
        }
    }
    EXPECT_EQ(left, sent);
}

TEST(CadenceConverter, FieldTwoSlotsStayEmptyUntilFieldTwoIsSeen)
{
    ListSource source;
    for (int64_t i = 0; i < 10; ++i)
        source.frames.push_back(frame_at(FrameRate::Fps29_97, i, {pair(0xFC, uint32_t(i))}));
    // From frame 10 on the source carries field 2; a cc_valid-clear one counts too.
    source.frames.push_back(frame_at(FrameRate::Fps29_97, 10, {{0xF9, 0x00, 0x00}}));
    CadenceConverter converter(FrameRate::Fps29_97, 12);
    const auto frames = run(converter, source);
    ASSERT_EQ(frames.size(), 12u);
    for (size_t n = 0; n < 10; ++n) {
        EXPECT_EQ(frames[n].cc_data[0], pair(0xFC, uint32_t(n)));
        EXPECT_EQ(std::count(frames[n].cc_data.begin(), frames[n].cc_data.end(), kNullField2), 0);
        EXPECT_EQ(std::count(frames[n].cc_data.begin(), frames[n].cc_data.end(), kPaddingTriplet), 19);
    }
    EXPECT_EQ(frames[10].cc_data[0], kNullPair1);
    EXPECT_EQ(frames[10].cc_data[1], kNullField2);
    EXPECT_EQ(frames[11].cc_data[1], kNullField2);
}

TEST(CadenceConverter, NegativeFramesAreCountedAndDropped)
{
    ListSource source;
    SourceFrame early = frame_at(FrameRate::Fps29_97, -1, {pair(0xFC, 1), pair(0xFD, 2), pair(0xFE, 3)});
    early.svc_info = cdp::CcSvcInfo{true, false, false, {}};
    source.frames.push_back(early);
    SourceFrame first = frame_at(FrameRate::Fps29_97, 0, {});
    first.caption_service_active = false;
    source.frames.push_back(first);
    CadenceConverter converter(FrameRate::Fps29_97, 2);
    const auto frames = run(converter, source);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.cc_data[0], kNullPair1);
        EXPECT_EQ(std::count(frame.cc_data.begin(), frame.cc_data.end(), kPaddingTriplet), 19);
        EXPECT_FALSE(frame.svc_info);
        EXPECT_FALSE(frame.caption_service_active);
    }
    const CadenceStats& stats = converter.stats();
    EXPECT_EQ(stats.source_frames, 2u);
    EXPECT_EQ(stats.negative, 1u);
    EXPECT_EQ(stats.latest_time, 0);
    EXPECT_EQ(stats.latest_end, 4004);
    EXPECT_EQ(stats.pairs_out[0] + stats.pairs_out[1] + stats.dtvcc_out, 0u);
}

TEST(CadenceConverter, ExtraPairsTakeTheTimeOfTheLastSlotOfTheirField)
{
    ListSource source;
    source.frames.push_back(frame_at(FrameRate::Fps29_97, 0, {pair(0xFC, 1), pair(0xFC, 2), pair(0xFC, 3)}));
    CadenceConverter converter(FrameRate::Fps29_97);
    const auto frames = run(converter, source);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].cc_data[0], pair(0xFC, 3));
    // All three were sent at the first field slot, centre 1001: the third
    // leaves in frame 2 (start 8008), more than a frame late.
    EXPECT_EQ(converter.stats().max_latency, 8008u - 1001u);
    EXPECT_EQ(converter.stats().late, 1u);
}

TEST(CadenceConverter, NullPairsHoldTheirSlotButAreNotCarried)
{
    const std::vector<CcTriplet> nulls = {{0xFC, 0x80, 0x80}, {0xFD, 0x80, 0x80}, {0xFC, 0x80, 0x80}};
    ListSource source;
    for (int64_t i = 0; i < 4; ++i)
        source.frames.push_back(frame_at(FrameRate::Fps23_976, i, nulls));
    // Frame 1 [5005, 10010) has field 1 slots at 5005 and 9009: the pair after
    // a null pair belongs to the second.
    source.frames[1].cc_data = {{0xFC, 0x80, 0x80}, {0xFD, 0x80, 0x80}, pair(0xFC, 7)};
    CadenceConverter converter(FrameRate::Fps23_976);
    const auto frames = run(converter, source);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].cc_data[0], kNullPair1);
    EXPECT_EQ(frames[1].cc_data[1], kNullField2);
    EXPECT_EQ(frames[1].cc_data[2], pair(0xFC, 7));
    for (size_t n = 0; n < frames.size(); ++n) {
        for (size_t i = 0; i < frames[n].cc_data.size(); ++i) {
            if (n != 1 || i != 2) {
                EXPECT_TRUE(is_padding(frames[n].cc_data[i])) << n << " " << i;
            }
        }
    }
    EXPECT_EQ(converter.stats().pairs_out[0], 1u);
    EXPECT_EQ(converter.stats().pairs_out[1], 0u);
}

TEST(CadenceConverter, FrameLimitEndsTheOutputAndCountsWhatIsLeft)
{
    FullSource full(FrameRate::Fps29_97, 20);
    CadenceConverter converter(FrameRate::Fps29_97, 10);
    const auto frames = run(converter, full.source);
    EXPECT_EQ(frames.size(), 10u);
    EXPECT_TRUE(converter.ended());
    EXPECT_FALSE(converter.next_frame(full.source));
    // Source frame 10 was read ahead but never taken in.
    const CadenceStats& stats = converter.stats();
    EXPECT_EQ(stats.frames_out, 10u);
    EXPECT_EQ(stats.source_frames, 10u);
    EXPECT_EQ(stats.left_over, 0u);

    // A source that is ahead of the output leaves entries queued.
    FullSource fast(FrameRate::Fps59_94, 40); // 40 frames of 2002 ticks: 20 frames of 29.97
    CadenceConverter slow(FrameRate::Fps25, 5);
    run(slow, fast.source);
    EXPECT_EQ(slow.stats().frames_out, 5u);
    // Only the source frames that start before the output's end (24000) are
    // taken in: 12 of 2002 ticks. What they queued came out or is left over.
    uint64_t queued_in = 0;
    for (const auto* q : {&fast.field1, &fast.field2, &fast.dtvcc})
        queued_in += uint64_t(
            std::count_if(q->begin(), q->end(), [](const QueuedData& e) { return e.time < 12 * 2002; }));
    const CadenceStats& s = slow.stats();
    EXPECT_EQ(s.source_frames, 12u);
    EXPECT_GT(s.left_over, 0u);
    EXPECT_EQ(s.left_over + s.pairs_out[0] + s.pairs_out[1] + s.dtvcc_out, queued_in);
}

TEST(CadenceConverter, PullsOnlyWhatTheFrameNeeds)
{
    FullSource full(FrameRate::Fps29_97, 10);
    CadenceConverter converter(FrameRate::Fps59_94);
    ASSERT_TRUE(converter.next_frame(full.source));
    // Source frame 0 starts in output frame 0; frame 1 (at 4004) waits as the read-ahead.
    EXPECT_EQ(full.source.pulls, 2u);
    ASSERT_TRUE(converter.next_frame(full.source));
    EXPECT_EQ(full.source.pulls, 2u);
    ASSERT_TRUE(converter.next_frame(full.source));
    EXPECT_EQ(full.source.pulls, 3u);
}

TEST(CadenceConverter, UnlimitedOutputDrainsPastTheLastSourceFrame)
{
    // Slower output: 25 fps has 2 slots per 4800 ticks, 59.94 sends 2 per 4004.
    FullSource full(FrameRate::Fps59_94, 100);
    CadenceConverter converter(FrameRate::Fps25);
    const auto frames = run(converter, full.source);
    const CadenceStats& stats = converter.stats();
    EXPECT_EQ(stats.pairs_out[0], full.field1.size());
    EXPECT_EQ(stats.pairs_out[1], full.field2.size());
    EXPECT_EQ(stats.left_over, 0u);
    EXPECT_GT(stats.late, 0u);
    // The source ends at 200200 ticks, in frame 41 of 25 fps; its 50 field 1
    // pairs need the 50 field 1 slots of frames 0 to 49.
    EXPECT_EQ(frames.size(), 50u);
    // The last frame carried something: the output stopped as soon as it could.
    const auto& last = frames.back().cc_data;
    EXPECT_TRUE(std::any_of(last.begin(), last.end(), [](const CcTriplet& t) { return !is_padding(t); }));
}

// A backlog builds only where the output has fewer slots per field than the
// source: 25 fps sends 25 pairs per field and second, 29.97 carries 29.97, so
// a full 25 fps source never falls behind at 29.97; the reverse falls further
// behind every second.
TEST(CadenceConverter, BacklogGrowsOnlyWhenTheOutputHasFewerSlots)
{
    // Ten minutes of a source that fills every slot.
    FullSource from25(FrameRate::Fps25, 15000);
    CadenceConverter to2997(FrameRate::Fps29_97, 18000); // 600.6 s, past the source's end
    run(to2997, from25.source);
    const CadenceStats& fast = to2997.stats();
    EXPECT_EQ(fast.pairs_out[0], from25.field1.size());
    EXPECT_EQ(fast.pairs_out[1], from25.field2.size());
    EXPECT_EQ(fast.left_over, 0u);
    EXPECT_EQ(fast.late, 0u);
    EXPECT_LE(fast.max_latency, FrameRate(FrameRate::Fps29_97).frame_ticks());

    FullSource from2997(FrameRate::Fps29_97, 17982);
    CadenceConverter to25(FrameRate::Fps25, 15000);
    run(to25, from2997.source);
    const CadenceStats& slow = to25.stats();
    // One pair per output field slot at most: 15000 per field left, of 17982 sent.
    EXPECT_EQ(slow.pairs_out[0], 15000u);
    EXPECT_EQ(slow.pairs_out[1], 15000u);
    EXPECT_GE(slow.left_over, 2u * (17982 - 15000));
    EXPECT_GT(slow.late, 0u);
    // The last pair out was sent at 15000 / 29.97 s and leaves near 600 s: it
    // waited about (29.97 − 25) / 29.97 of the ten minutes.
    EXPECT_GT(slow.max_latency, 90u * FrameRate::kTicksPerSecond);
}

TEST(CadenceConverter, ServiceInformationRepeatsUntilReplaced)
{
    ListSource source;
    SourceFrame a = frame_at(FrameRate::Fps29_97, 0, {});
    a.svc_info = cdp::CcSvcInfo{true, false, false, {}};
    SourceFrame b = frame_at(FrameRate::Fps29_97, 1, {});
    SourceFrame c = frame_at(FrameRate::Fps29_97, 2, {});
    c.svc_info = cdp::CcSvcInfo{false, true, true, {}};
    c.caption_service_active = false;
    source.frames = {a, b, c};
    CadenceConverter converter(FrameRate::Fps29_97, 4);
    const auto frames = run(converter, source);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].svc_info, a.svc_info);
    EXPECT_EQ(frames[1].svc_info, a.svc_info);
    EXPECT_EQ(frames[2].svc_info, c.svc_info);
    EXPECT_EQ(frames[3].svc_info, c.svc_info);
    EXPECT_TRUE(frames[1].caption_service_active);
    EXPECT_FALSE(frames[3].caption_service_active);
}

TEST(CadenceConverter, OutOfOrderSourceFramesAreCounted)
{
    ListSource source;
    source.frames = {frame_at(FrameRate::Fps29_97, 2, {}), frame_at(FrameRate::Fps29_97, 1, {}),
                     frame_at(FrameRate::Fps29_97, 3, {})};
    CadenceConverter converter(FrameRate::Fps29_97, 5);
    run(converter, source);
    EXPECT_EQ(converter.stats().out_of_order, 1u);
    EXPECT_EQ(converter.stats().latest_time, 3 * 4004);
    EXPECT_EQ(converter.stats().latest_end, 4 * 4004);
}

} // namespace
} // namespace lum::cadence
