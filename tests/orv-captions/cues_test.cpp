/*
 * Checks that caption tracks turn into the right list of timed cues, for CEA-608 channels, CEA-708
 * services and hand-made screens. The decoding tests build a CaptionTrack from byte pairs or DTVCC
 * packets, run `decode_track` over it and compare start frame, end frame and text. The CueBuilder
 * tests leave the decoders out and push rows directly, which isolates the rules for when a cue
 * grows, ends or gives way to the next. A second path that looks at the screen after each track
 * entry is the reference for `decode_track`, over generated traffic and over a sample file. The
 * last tests look up which cues are active at a given time.
 */
#include "orv-captions/cues.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "orv-captions/cea608.h"
#include "orv-captions/decoder_state.h"
#include "support/mutate.h"
#include "support/samples.h"

namespace orv::captions {

// GoogleTest finds this by argument-dependent lookup, which does not see into an unnamed
// namespace, so it has to stay outside the one below.
void PrintTo(const DecodedCue& cue, std::ostream* os)
{
    *os << "{" << cue.start << ", ";
    if (cue.end)
        *os << *cue.end;
    else
        *os << "open";
    *os << ", " << lum::quoted(cue.text) << "}";
}

namespace {

using lum::CcTriplet;
using lum::CcType;

// Sets bit 7 only when the low seven bits hold an even number of ones: 0x14 has two and becomes
// 0x94, 0x20 has one and stays 0x20.
uint8_t odd(uint8_t byte)
{
    return cea608::has_odd_parity(byte & 0x7F) ? uint8_t(byte & 0x7F) : uint8_t(byte | 0x80);
}

/// Writes CC1 data into a track frame by frame: control codes and text,
/// one byte pair per frame as a caption encoder sends them.
class Cc1Writer {
public:
    /// A control code (first byte 0x14 for CC1 misc codes), sent once.
    Cc1Writer& code(uint8_t b1, uint8_t b2) { return pair(b1, b2); }
    // An odd length leaves the last pair half empty: "HELLO" takes three frames, "HE", "LL" and
    // "O" with a null byte.
    Cc1Writer& text(std::string_view s)
    {
        for (size_t i = 0; i < s.size(); i += 2)
            pair(uint8_t(s[i]), i + 1 < s.size() ? uint8_t(s[i + 1]) : 0);
        return *this;
    }
    // Sets the frame of the next pair; later pairs count on from there. Callers keep the numbers
    // rising, nothing here checks it.
    Cc1Writer& at(uint64_t frame)
    {
        frame_ = frame;
        return *this;
    }
    CaptionTrack& track() { return track_; }

    // Each call uses up one frame, so the frame numbers expected by the tests follow from counting
    // pairs. A `b2` of 0 goes out as 0x80, the null byte with its parity bit set.
    Cc1Writer& pair(uint8_t b1, uint8_t b2)
    {
        const CcTriplet t = lum::make_triplet(CcType::Cea608Field1, odd(b1), b2 ? odd(b2) : 0x80);
        track_.push_cc_data(frame_++, {}, std::span(&t, 1));
        return *this;
    }

private:
    CaptionTrack track_;
    uint64_t frame_ = 0;
};

constexpr uint8_t kMisc = 0x14;
constexpr uint8_t kRCL = 0x20, kRU2 = 0x25, kRDC = 0x29, kEDM = 0x2C, kCR = 0x2D, kENM = 0x2E, kEOC = 0x2F;
// The first byte equals `kMisc`; the second byte tells them apart, since 0x40 and above makes the
// pair a preamble address code.
constexpr uint8_t kRow15 = 0x14, kRow15Indent0 = 0x70;

// An empty `end` stands for a cue still on screen when the track runs out.
struct Expected {
    int64_t start;
    std::optional<int64_t> end;
    std::string text;
};

void expect_cues(const std::vector<DecodedCue>& cues, const std::vector<Expected>& expected)
{
    // Stops here on a length mismatch, because the loop indexes both lists with the same `i`. It
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(cues.size(), expected.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_EQ(cues[i].start, expected[i].start) << i;
        EXPECT_EQ(cues[i].end, expected[i].end) << i;
        EXPECT_EQ(cues[i].text, expected[i].text) << i;
    }
}

// Loading text into hidden memory starts no cue; the EOC that swaps it onto the screen does. So
// HELLO starts at 100 although its bytes arrive in frames 2 to 4, and the EOC at 200 ends it and
// starts WORLD in the same frame. ENM clears the hidden memory before the second caption is
// loaded.
TEST(DecodeTrack, PopOnCaptionsAreOneCueEach)
{
    Cc1Writer w;
    w.code(kMisc, kRCL).code(kRow15, kRow15Indent0).text("HELLO");
    w.at(100).code(kMisc, kEOC);
    w.at(150).code(kMisc, kRCL).code(kMisc, kENM).code(kRow15, kRow15Indent0).text("WORLD");
    w.at(200).code(kMisc, kEOC);
    w.at(300).code(kMisc, kEDM);
    expect_cues(decode_track(w.track(), CueSource::Channel608, 0),
                {{100, 200, "HELLO"}, {200, 300, "WORLD"}});
    // Other channels saw nothing.
    EXPECT_TRUE(decode_track(w.track(), CueSource::Channel608, 1).empty());
}

// RDC takes frame 8 and the row code frame 9, so "P" appears at 10 and each further letter
// lengthens the text without moving the start. Nothing erases the screen, hence the open end.
TEST(DecodeTrack, PaintOnTextGrowsOneCue)
{
    Cc1Writer w;
    w.at(8).code(kMisc, kRDC).code(kRow15, kRow15Indent0);
    for (char c : std::string_view("PAINT"))
        w.pair(uint8_t(c), 0);
    expect_cues(decode_track(w.track(), CueSource::Channel608, 0), {{10, std::nullopt, "PAINT"}});
}

// The carriage return alone does not end a cue: line A has scrolled at 50 but stays current until
// the first letters of line B arrive at 51.
TEST(DecodeTrack, RollUpLinesStartTheirOwnCues)
{
    Cc1Writer w;
    w.at(8).code(kMisc, kRU2).code(kRow15, kRow15Indent0);
    w.text("LINE A");          // frames 10-12
    w.at(50).code(kMisc, kCR); // A moves up
    w.at(51).text("LINE B");
    w.at(90).code(kMisc, kCR);
    w.at(91).text("LINE C");
    expect_cues(decode_track(w.track(), CueSource::Channel608, 0),
                {{10, 51, "LINE A"}, {51, 91, "LINE B"}, {91, std::nullopt, "LINE C"}});
}

// Row 3 holds only spaces and is dropped. In row 5 the unwritten columns 0 and 1 become spaces and
// the trailing space goes, giving "  x"; `join_rows` then strips the indent as well.
TEST(DecodeTrack, BlankRowsAreNotPartOfTheScreen)
{
    cea608::Cea608Grid grid{};
    for (auto& cell : grid[3])
        cell.character = ' ';
    grid[5][2].character = 'x';
    grid[5][3].character = ' ';
    const Screen screen = screen_rows_608(grid);
    ASSERT_EQ(screen.size(), 1u);
    EXPECT_EQ(screen[0], (ScreenRow{5, "  x"}));
    EXPECT_EQ(join_rows(screen), "x");
}

TEST(DecodeTrack, ServiceCuesFollowTheVisibleWindows)
{
    CaptionTrack track;
    uint8_t sequence = 0;
    const auto packet = [&](uint64_t frame, std::vector<uint8_t> block) {
        // The second byte packs the service number into the top three bits and the block size into
        // the low five, so a block may hold at most 31 bytes.
        std::vector<uint8_t> bytes = {0, uint8_t(1 << 5 | block.size())};
        bytes.insert(bytes.end(), block.begin(), block.end());
        // A triplet carries two bytes, so the packet must have an even length. The first block
        // below has 15 bytes: with the header 17, padded to 18, which gives nine triplets and a
        // first byte of 0x09.
        if (bytes.size() % 2)
            bytes.push_back(0);
        // Filled in last because it needs the padded size. The cast drops all but the two low bits
        // of the sequence number, so it wraps by itself.
        bytes[0] = uint8_t(sequence++ << 6 | bytes.size() / 2);
        std::vector<CcTriplet> triplets;
        for (size_t i = 0; i < bytes.size(); i += 2)
            triplets.push_back(
                lum::make_triplet(i ? CcType::DtvccData : CcType::DtvccStart, bytes[i], bytes[i + 1]));
        track.push_cc_data(frame, {}, triplets);
    };
    // Window 1 hidden with two rows, then shown; window 0 shown later joins
    // the same cue (text added at a new place grows the cue); both hidden.
    packet(10, {0x99, 0x00, 0, 0, 0x01, 0x1F, 0x09, ' ', 'O', 'n', 'e', 0x0D, 'T', 'w', 'o'});
    // The operand is a bit per window: 0x02 shows window 1 alone, and 0x03 further down hides
    // windows 0 and 1.
    packet(20, {0x89, 0x02});
    packet(30, {0x98, 0x27, 0, 0, 0x00, 0x1F, 0x09, 'T', 'o', 'p'});
    packet(40, {0x8A, 0x03});
    const auto cues = decode_track(track, CueSource::Service708, 1);
    expect_cues(cues, {{20, 40, "Top\nOne\nTwo"}});
    EXPECT_TRUE(decode_track(track, CueSource::Service708, 2).empty());
}

/// The cues of one channel or service with the screen looked at after
/// every captioned frame, as the cue rules are written: `decode_track`
/// skips screens that cannot have changed and must give the same list.
std::vector<DecodedCue> cues_from_every_screen(const CaptionTrack& track, CueSource source, uint64_t number)
{
    DecoderState state;
    CueBuilder builder;
    // The screen is read once the whole entry has been fed, so changes within one frame count as
    // one. Pushing an unchanged screen is harmless, as the builder ignores repeats. Channels count
    // from 0 and services from 1.
    for (const TrackEntry& entry : track.entries()) {
        state.feed_cc_data(entry.triplets);
        builder.push_screen(entry.frame, source == CueSource::Channel608
                                             ? screen_rows_608(state.channel_608(number).displayed)
                                             : screen_rows_708(state.service_708(number)));
    }
    return std::move(builder).finish();
}

/// Random caption traffic on CC1, CC2 and services 1 and 2: pop-on, roll-up
/// and paint-on codes with text, field 2 and padding-only frames, and DTVCC
/// packets that define, fill, scroll, show and hide windows.
CaptionTrack random_traffic(uint64_t seed, uint64_t frames)
{
    static constexpr uint8_t kCodes[] = {kRCL, kRU2, 0x26, kRDC, kEDM, kCR, kENM, kEOC, 0x21};
    test::Mutator random(seed);
    CaptionTrack track;
    uint8_t sequence = 0;
    uint64_t index = 0;
    std::vector<CcTriplet> carried;
    for (uint64_t f = 0; f < frames; ++f) {
        std::vector<CcTriplet> triplets;
        // Bit 3 of the first byte selects the second channel of the field, so about one code in
        // four addresses CC2.
        const uint8_t channel = random.below(4) ? 0x00 : 0x08;
        switch (random.below(6)) {
        case 0:
            triplets.push_back(lum::make_triplet(CcType::Cea608Field1, odd(uint8_t(kMisc | channel)),
                                                 odd(kCodes[random.below(std::size(kCodes))])));
            break;
        case 1: // a preamble address code on rows 11 to 15
            triplets.push_back(lum::make_triplet(CcType::Cea608Field1,
                                                 odd(uint8_t((0x13 + random.below(2)) | channel)),
                                                 odd(uint8_t(0x40 + random.below(0x40)))));
            break;
        // Text pairs carry no channel bit; they go to whichever channel the last code selected.
        // Two in three have a space as second byte.
        case 2:
            triplets.push_back(
                lum::make_triplet(CcType::Cea608Field1, odd(uint8_t('A' + random.below(26))),
                                  odd(uint8_t(random.below(3) ? ' ' : 'a' + random.below(26)))));
            break;
        case 3:
            triplets.push_back(
                lum::make_triplet(CcType::Cea608Field2, odd(uint8_t('a' + random.below(26))), 0x80));
            break;
        case 4: {
            // Blocks are drawn in any order, so text and window commands may also reach a service
            // before the window they refer to has been defined.
            static const std::vector<uint8_t> kBlocks[] = {{0x98, 0x20, 0, 0, 0x02, 0x0F, 0x09},
                                                           {0x99, 0x01, 0, 0, 0x01, 0x0F, 0x09},
                                                           {0x80, 'S', 'a', 'y'},
                                                           {0x81, 'H', 'i'},
                                                           {0x0D},
                                                           {0x0C},
                                                           {0x89, 0x03},
                                                           {0x8A, 0x01},
                                                           {0x8B, 0x02},
                                                           {0x88, 0x02},
                                                           {0x80, ' ', 'o', 'k'}};
            const auto& block = kBlocks[random.below(std::size(kBlocks))];
            const uint8_t service = uint8_t(1 + random.below(2));
            std::vector<uint8_t> bytes = {0, uint8_t(service << 5 | block.size())};
            bytes.insert(bytes.end(), block.begin(), block.end());
            if (bytes.size() % 2)
                bytes.push_back(0);
            bytes[0] = uint8_t((sequence++ & 3) << 6 | bytes.size() / 2);
            // Some packets end in the next frame, which then carries only
            // packet data.
            const size_t here = random.below(2) ? bytes.size() : 2;
            // With `here` at 2 only the start triplet stays in this frame. Even the shortest
            // block, {0x0D}, pads to four bytes, so a split packet has at least one triplet to
            // carry over.
            for (size_t i = 0; i < bytes.size(); i += 2)
                (i < here ? triplets : carried)
                    .push_back(lum::make_triplet(i ? CcType::DtvccData : CcType::DtvccStart, bytes[i],
                                                 bytes[i + 1]));
            break;
        }
        default: // padding only: the frame moves nothing
            triplets.push_back(lum::make_triplet(CcType::Cea608Field1, 0x80, 0x80));
        }
        track.push_cc_data(index, {}, triplets);
        // The carried frame takes the very next index, and the step below then moves past it, so
        // indices keep rising without repeats.
        if (!carried.empty()) {
            index += 1;
            track.push_cc_data(index, {}, carried);
            carried.clear();
        }
        index += 1 + random.below(3);
    }
    return track;
}

// `at_least` guards against a hollow pass: two empty lists compare equal, so the total shows that
// there were cues to compare.
void expect_same_as_every_screen(const CaptionTrack& track, size_t at_least)
{
    size_t total = 0;
    for (uint64_t channel = 0; channel < 4; ++channel) {
        const auto cues = decode_track(track, CueSource::Channel608, channel);
        EXPECT_EQ(cues, cues_from_every_screen(track, CueSource::Channel608, channel)) << "CC" << channel + 1;
        total += cues.size();
    }
    for (uint64_t service = 1; service <= 6; ++service) {
        const auto cues = decode_track(track, CueSource::Service708, service);
        EXPECT_EQ(cues, cues_from_every_screen(track, CueSource::Service708, service))
            << "service " << service;
        total += cues.size();
    }
    EXPECT_GE(total, at_least);
}

TEST(DecodeTrack, SkippingUnchangedScreensChangesNoCue)
{
    expect_same_as_every_screen(random_traffic(2106, 20000), 500);
}

// A line's position in the file is its frame number; the timecode is only passed along.
TEST(DecodeTrack, SkippingUnchangedScreensChangesNoCueOfARealProgramme)
{
    ORV_REQUIRE_SAMPLE(path, "mcc/v2-30df-608-708.mcc");
    const auto bytes = lum::platform::read_file(path).value();
    const auto file = lum::mcc::read_mcc(lum::ByteView(bytes)).value();
    CaptionTrack track;
    uint64_t frame = 0;
    for (const lum::mcc::MccLine& line : file.lines)
        track.push_cdp(frame++, line.timecode, line.data);
    expect_same_as_every_screen(track, 100);
}

// The empty screen at 3 ends the cue. The blank row given to `restart` joins to empty text and
// opens none, so `close` finds nothing to end.
TEST(CueBuilder, RepeatedScreensAndEmptyTextAddNothing)
{
    CueBuilder builder;
    builder.push_screen(1, {{14, "SAME"}});
    builder.push_screen(2, {{14, "SAME"}});
    builder.push_screen(3, {});
    builder.restart(4, {{2, "   "}});
    builder.close(5);
    const auto cues = std::move(builder).finish();
    expect_cues(cues, {{1, 3, "SAME"}});
}

// Rows are recognised by their text after moving up. At 30 the new cue holds only THREE, although
// ONE and TWO are still on the screen.
TEST(CueBuilder, ScrollWithoutANewLineKeepsTheCueUntilTheNextLine)
{
    CueBuilder builder;
    builder.push_screen(10, {{13, "ONE"}, {14, "TWO"}});
    builder.push_screen(20, {{12, "ONE"}, {13, "TWO"}}); // scrolled, nothing new
    builder.push_screen(30, {{12, "ONE"}, {13, "TWO"}, {14, "THREE"}});
    builder.push_screen(40, {{11, "ONE"}, {12, "TWO"}, {13, "THREE"}, {14, "FOUR"}});
    expect_cues(std::move(builder).finish(),
                {{10, 30, "ONE\nTWO"}, {30, 40, "THREE"}, {40, std::nullopt, "FOUR"}});
}

// A cue reports its fullest text with its first start: "ABC" at 1 becomes "X\nABCD" by 3. QQ
// continues no earlier row, so it ends that cue at 4.
TEST(CueBuilder, ReplacedRowStartsANewCue)
{
    CueBuilder builder;
    builder.push_screen(1, {{14, "ABC"}});
    builder.push_screen(2, {{14, "ABCD"}});            // grows
    builder.push_screen(3, {{13, "X"}, {14, "ABCD"}}); // new row, same cue
    builder.push_screen(4, {{14, "QQ"}});              // replaced
    expect_cues(std::move(builder).finish(), {{1, 4, "X\nABCD"}, {4, std::nullopt, "QQ"}});
}

std::vector<Cue> cues_from(const std::vector<std::pair<double, double>>& spans)
{
    std::vector<Cue> cues;
    for (const auto& [start, end] : spans) {
        Cue cue;
        cue.start = start;
        cue.end = end;
        cues.push_back(cue);
    }
    return cues;
}

TEST(CuesAt, ActiveCuesInStartOrder)
{
    const auto cues = cues_from({{0, 2}, {1, 3}, {2, 4}, {5, 6}});
    const auto at = [&](double t) {
        std::vector<size_t> out;
        // `cues_at` returns pointers into `cues`; subtracting the base turns them into indices
        // that are easy to compare.
        for (const Cue* c : cues_at(cues, t))
            out.push_back(size_t(c - cues.data()));
        return out;
    };
    EXPECT_EQ(at(-1), std::vector<size_t>{});
    EXPECT_EQ(at(0), std::vector<size_t>{0});
    EXPECT_EQ(at(2), (std::vector<size_t>{1, 2})); // end is exclusive
    EXPECT_EQ(at(4.5), std::vector<size_t>{});
    EXPECT_EQ(at(5.999), std::vector<size_t>{3});
    EXPECT_TRUE(cues_at({}, 1).empty());
}

// All 40 cues are active at 50, but only the last 32 by start are returned: 40 - 32 = 8, so
// indices 8 to 39.
TEST(CuesAt, LooksBackOver32Cues)
{
    std::vector<std::pair<double, double>> spans;
    for (int i = 0; i < 40; ++i)
        spans.push_back({i * 0.1, 100});
    const auto cues = cues_from(spans);
    const auto active = cues_at(cues, 50);
    ASSERT_EQ(active.size(), 32u);
    EXPECT_EQ(active.front(), &cues[8]);
    EXPECT_EQ(active.back(), &cues[39]);
}

} // namespace
} // namespace orv::captions
