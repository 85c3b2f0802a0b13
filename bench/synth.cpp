/*
 * Spreads numbered captions over frames, one byte pair per frame, for the seek benchmark. Each
 * frame's data depends on its index alone: the index gives a caption number and a step into that
 * caption's pairs, and the track builder pushes the results in ascending frame order.
 */
#include "bench/synth.h"

#include <string_view>

#include <fmt/format.h>

namespace orv::bench {

namespace {

// Must not be below a caption's pair count, or End of Caption would never be sent; caption 0 takes
// 22 pairs.
constexpr uint64_t kCaptionPeriod = 60; // frames between captions

/// CEA-608 sets odd parity in bit 7 of every byte.
uint8_t odd_parity(uint8_t b)
{
    // Drops any old parity bit before counting: 0x14 has two bits set and becomes 0x94, while 0x20
    // has one and stays.
    b &= 0x7F;
    return (__builtin_popcount(b) % 2 == 0) ? uint8_t(b | 0x80) : b;
}

lum::CcTriplet pair(uint8_t a, uint8_t b)
{
    return lum::make_triplet(lum::CcType::Cea608Field1, odd_parity(a), odd_parity(b));
}

// CC1 control codes, each sent twice as decoders expect.
constexpr uint8_t kMiscCc1 = 0x14;
constexpr uint8_t kResumeCaptionLoading = 0x20;
constexpr uint8_t kEndOfCaption = 0x2F;
constexpr uint8_t kEraseNonDisplayed = 0x2E;
constexpr uint8_t kPacRow15 = 0x70; // with first byte 0x14: row 15, white

/// The pairs of one caption, one pair per frame.
std::vector<lum::CcTriplet> caption_pairs(uint64_t number)
{
    std::vector<lum::CcTriplet> pairs;
    // The last End of Caption swapped the older text into the non-displayed memory, so it is
    // erased before loading.
    for (uint8_t code :
         {kResumeCaptionLoading, kResumeCaptionLoading, kEraseNonDisplayed, kEraseNonDisplayed})
        pairs.push_back(pair(kMiscCc1, code));
    pairs.push_back(pair(kMiscCc1, kPacRow15));
    pairs.push_back(pair(kMiscCc1, kPacRow15));
    std::string text = fmt::format("Caption number {} of the test", number);
    // Characters go out in twos; caption 10 has 29, so a space makes 30.
    if (text.size() % 2)
        text.push_back(' ');
    for (size_t i = 0; i < text.size(); i += 2)
        pairs.push_back(pair(uint8_t(text[i]), uint8_t(text[i + 1])));
    pairs.push_back(pair(kMiscCc1, kEndOfCaption));
    pairs.push_back(pair(kMiscCc1, kEndOfCaption));
    return pairs;
}

} // namespace

std::vector<lum::CcTriplet> synthetic_608_frame(uint64_t frame)
{
    // Frame 125 gives caption 2, step 5.
    const uint64_t number = frame / kCaptionPeriod;
    const uint64_t step = frame % kCaptionPeriod;
    const std::vector<lum::CcTriplet> pairs = caption_pairs(number);
    if (step < pairs.size())
        return {pairs[step]};
    return {};
}

captions::CaptionTrack synthetic_608_track(uint64_t frames)
{
    captions::CaptionTrack track;
    const lum::Timecode start{};
    // Frames without a pair are pushed too, with an empty list.
    for (uint64_t frame = 0; frame < frames; ++frame) {
        const auto triplets = synthetic_608_frame(frame);
        track.push_cc_data(frame, lum::Timecode::add_frames(start, frame, lum::FrameRate::Fps29_97),
                           triplets);
    }
    return track;
}

} // namespace orv::bench
