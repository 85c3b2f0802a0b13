#include "orv-captions/xds.h"

#include <libzvbi.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "orv-captions/cea608.h"
#include "support/mutate.h"

namespace orv::captions::xds {
namespace {

uint8_t odd(uint8_t c)
{
    c &= 0x7F;
    return cea608::has_odd_parity(c) ? c : uint8_t(c | 0x80);
}

uint16_t pair(uint8_t c1, uint8_t c2)
{
    return uint16_t(odd(c1) | odd(c2) << 8);
}

// The field-2 pairs of one XDS packet: start, data two bytes a pair, end with
// the checksum that makes the sum of all bytes 0 modulo 128.
std::vector<uint16_t> packet(uint8_t start_code, uint8_t kind, std::vector<uint8_t> data,
                             int checksum_error = 0)
{
    std::vector<uint16_t> pairs = {pair(start_code, kind)};
    uint32_t sum = start_code + kind + kEndCode;
    if (data.size() % 2)
        data.push_back(0);
    for (size_t i = 0; i < data.size(); i += 2) {
        pairs.push_back(pair(data[i], data[i + 1]));
        sum += data[i] + data[i + 1];
    }
    pairs.push_back(pair(kEndCode, uint8_t((128 - (sum & 0x7F) + checksum_error) & 0x7F)));
    return pairs;
}

std::vector<uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

void feed(XdsDecoder& decoder, const std::vector<uint16_t>& pairs)
{
    for (const uint16_t p : pairs)
        decoder.feed(p);
}

TEST(Xds, ProgramNameNeedsAGoodChecksum)
{
    XdsDecoder good;
    feed(good, packet(kCurrentClass, kProgramName, bytes("  Evening News \x01")));
    EXPECT_EQ(good.program_name, "Evening News");
    EXPECT_EQ(good.packets, 1u);
    ASSERT_EQ(good.recent().size(), 1u);
    EXPECT_EQ(good.recent()[0].start_code, kCurrentClass);
    EXPECT_EQ(good.recent()[0].data.size(), 16u); // padded to whole pairs

    XdsDecoder bad;
    feed(bad, packet(kCurrentClass, kProgramName, bytes("Evening News"), 1));
    EXPECT_FALSE(bad.program_name);
    EXPECT_EQ(bad.checksum_errors, 1u);
    EXPECT_EQ(bad.packets, 0u);
    EXPECT_TRUE(bad.recent().empty());
}

TEST(Xds, InterleavedClassesResume)
{
    XdsDecoder d;
    auto name = packet(kCurrentClass, kProgramName, bytes("Nature Hour"));
    const auto network = packet(kChannelClass, kNetworkName, bytes("PBS"));
    // Current class: start and one data pair, then a whole channel-class
    // packet, then the rest after the continue code 02 03.
    std::vector<uint16_t> pairs(name.begin(), name.begin() + 2);
    pairs.insert(pairs.end(), network.begin(), network.end());
    pairs.push_back(pair(kCurrentClass + 1, kProgramName));
    pairs.insert(pairs.end(), name.begin() + 2, name.end());
    feed(d, pairs);
    EXPECT_EQ(d.network_name, "PBS");
    EXPECT_EQ(d.program_name, "Nature Hour");
    EXPECT_EQ(d.packets, 2u);

    // A continue code of another type, or a caption control code, stops the
    // data until a start code: the end code finds nothing open.
    XdsDecoder e;
    pairs.assign(name.begin(), name.begin() + 2);
    pairs.push_back(pair(0x14, 0x20));
    pairs.insert(pairs.end(), name.begin() + 2, name.end());
    pairs.push_back(pair(kCurrentClass + 1, kProgramType));
    feed(e, pairs);
    EXPECT_FALSE(e.program_name);
    EXPECT_EQ(e.packets + e.checksum_errors, 0u);
}

TEST(Xds, LongPacketsAreCutAt33DataBytes)
{
    // One pair with a single byte, then 20 full pairs: data is taken while at
    // most 31 bytes are held, so 33 are kept, and the checksum covers those.
    std::vector<uint16_t> pairs = {pair(kChannelClass, kCallLetters), pair('A', 0)};
    uint32_t sum = kChannelClass + kCallLetters + kEndCode + 'A';
    for (int i = 0; i < 20; ++i) {
        pairs.push_back(pair('A', 'B'));
        if (i < 16)
            sum += 'A' + 'B';
    }
    pairs.push_back(pair(kEndCode, uint8_t((128 - (sum & 0x7F)) & 0x7F)));
    XdsDecoder d;
    feed(d, pairs);
    ASSERT_TRUE(d.call_letters);
    EXPECT_EQ(d.call_letters->size(), 33u);
    EXPECT_EQ(d.recent()[0].data.size(), 33u);
}

TEST(Xds, RecentKeepsTheLastTwelveAndCopiesAreExact)
{
    XdsDecoder d;
    for (int i = 0; i < 13; ++i)
        feed(d, packet(kMiscellaneousClass, 0x01, {uint8_t(0x40 + i), 0x40}));
    ASSERT_EQ(d.recent().size(), 12u);
    EXPECT_EQ(d.recent().front().data[0], 0x41);
    EXPECT_EQ(d.recent().back().data[0], 0x4C);
    EXPECT_EQ(d.packets, 13u);

    XdsDecoder copy = d;
    EXPECT_EQ(copy, d);
    feed(copy, packet(kCurrentClass, kProgramType, {0x20, 0x26}));
    EXPECT_NE(copy, d);
    EXPECT_EQ(copy.program_type->size(), 2u);
    EXPECT_FALSE(d.program_type);
}

TEST(Xds, ParityFailuresAreIgnored)
{
    XdsDecoder d;
    auto pairs = packet(kCurrentClass, kProgramName, bytes("News"));
    pairs[1] ^= 0x0100; // second byte of the first data pair
    feed(d, pairs);
    // The damaged pair was dropped, so the checksum no longer matches.
    EXPECT_FALSE(d.program_name);
    EXPECT_EQ(d.checksum_errors, 1u);
}

TEST(Xds, ContentAdvisoryLabels)
{
    struct Case {
        uint8_t b1, b2;
        const char* label;
    };
    const Case cases[] = {
        {0x48, 0x64, "U.S. TV: TV-PG (V)"},
        {0x68, 0x64, "U.S. TV: TV-PG (D, V)"},
        {0x68, 0x43, "U.S. TV: TV-G"}, // D with TV-G adds nothing
        {0x48, 0x7D, "U.S. TV: TV-14 (L, S, V)"},
        {0x48, 0x66, "U.S. TV: TV-MA (V)"},
        {0x48, 0x62, "U.S. TV: TV-Y7 (FV)"},
        {0x48, 0x5E, "U.S. TV: TV-MA (L, S)"},
        {0x43, 0x40, "MPA: PG-13"},
        {0x57, 0x40, "MPA: Not Rated"}, // bits 4-3 = 10 is MPA too
        {0x58, 0x43, "Canadian English: G"},
        {0x58, 0x4D, "Canadian English: 14+"},     // b2 bit 3 does not select French
        {0x78, 0x43, "Canadian French: 13 ans +"}, // a2 (b1 bit 5) does
        {0x78, 0x46, "Canadian French: Invalid"},
    };
    for (const Case& c : cases) {
        const ContentAdvisory advisory = rating_name(c.b1, c.b2);
        EXPECT_EQ(advisory.label(), c.label) << std::hex << int(c.b1) << " " << int(c.b2);
        EXPECT_EQ(advisory.byte1, c.b1);
        EXPECT_EQ(advisory.byte2, c.b2);
    }

    XdsDecoder d;
    feed(d, packet(kCurrentClass, kContentAdvisory, {0x78, 0x43}));
    ASSERT_TRUE(d.content_advisory);
    EXPECT_EQ(d.content_advisory->system, "Canadian French");
    EXPECT_EQ(d.content_advisory->rating, "13 ans +");
}

// ---------------------------------------------------------------------------
// Against libzvbi's XDS decoder. libzvbi reports a packet once it has seen it
// twice, so every packet is sent twice.

struct ZvbiXds {
    std::string title;
    std::string network;
    std::string call;
    int auth = 0;
    int id = -1;
    int dlsv = 0;
};

void on_event(vbi_event* event, void* user)
{
    auto& seen = *static_cast<ZvbiXds*>(user);
    if (event->type == VBI_EVENT_PROG_INFO) {
        const vbi_program_info& info = *event->ev.prog_info;
        seen.title = reinterpret_cast<const char*>(info.title);
        seen.auth = info.rating_auth;
        seen.id = info.rating_id;
        seen.dlsv = info.rating_dlsv;
    } else if (event->type == VBI_EVENT_NETWORK) {
        seen.network = reinterpret_cast<const char*>(event->ev.network.name);
        seen.call = reinterpret_cast<const char*>(event->ev.network.call);
    }
}

class ZvbiFeeder {
public:
    ZvbiFeeder() : decoder_(vbi_decoder_new(), vbi_decoder_delete)
    {
        vbi_event_handler_register(decoder_.get(), VBI_EVENT_PROG_INFO | VBI_EVENT_NETWORK, on_event, &seen);
    }
    void feed(uint16_t p)
    {
        vbi_sliced lines[2]{};
        lines[0].id = VBI_SLICED_CAPTION_525_F1;
        lines[0].line = 21;
        lines[0].data[0] = lines[0].data[1] = 0x80;
        lines[1].id = VBI_SLICED_CAPTION_525_F2;
        lines[1].line = 284;
        lines[1].data[0] = uint8_t(p);
        lines[1].data[1] = uint8_t(p >> 8);
        vbi_decode(decoder_.get(), lines, 2, time_);
        time_ += 1001.0 / 30000.0;
    }
    ZvbiXds seen;

private:
    std::unique_ptr<vbi_decoder, void (*)(vbi_decoder*)> decoder_;
    double time_ = 0;
};

void feed_both(XdsDecoder& ours, ZvbiFeeder& theirs, const std::vector<uint16_t>& pairs)
{
    for (int copy = 0; copy < 2; ++copy) {
        for (const uint16_t p : pairs) {
            ours.feed(p);
            theirs.feed(p);
        }
        for (int gap = 0; gap < 4; ++gap)
            theirs.feed(0x8080);
    }
}

TEST(XdsZvbi, NamesAgree)
{
    XdsDecoder ours;
    ZvbiFeeder theirs;
    const char* titles[] = {"Evening News", "Odd title", "The Night of the Living Dead 1968", "Film  (R)"};
    for (const char* title : titles) {
        feed_both(ours, theirs, packet(kCurrentClass, kProgramName, bytes(title)));
        ASSERT_TRUE(ours.program_name);
        EXPECT_EQ(*ours.program_name, std::string(lum::trim(theirs.seen.title)));
    }
    feed_both(ours, theirs, packet(kChannelClass, kCallLetters, bytes("WGBH")));
    feed_both(ours, theirs, packet(kChannelClass, kNetworkName, bytes("Public Broadcasting")));
    EXPECT_EQ(ours.network_name, theirs.seen.network);
    EXPECT_EQ(ours.call_letters, theirs.seen.call);
}

// Our system and rating in libzvbi's terms.
struct ZvbiRating {
    int auth;
    std::string text;
    int dlsv;
};

ZvbiRating as_zvbi(const ContentAdvisory& a)
{
    ZvbiRating r{};
    if (a.system == "MPA")
        r.auth = VBI_RATING_AUTH_MPAA;
    else if (a.system == "U.S. TV")
        r.auth = VBI_RATING_AUTH_TV_US;
    else if (a.system == "Canadian English")
        r.auth = VBI_RATING_AUTH_TV_CA_EN;
    else
        r.auth = VBI_RATING_AUTH_TV_CA_FR;
    r.text = a.rating;
    for (const std::string_view flag : a.flags()) {
        if (flag == "D")
            r.dlsv |= VBI_RATING_D;
        else if (flag == "L")
            r.dlsv |= VBI_RATING_L;
        else if (flag == "S")
            r.dlsv |= VBI_RATING_S;
        else
            r.dlsv |= VBI_RATING_V;
    }
    return r;
}

// libzvbi's names where they differ only in wording from ours.
std::string zvbi_wording(int auth, int id)
{
    const char* text = vbi_rating_string(vbi_rating_auth(auth), id);
    const std::string s = text ? text : "Invalid";
    if (auth == VBI_RATING_AUTH_MPAA && id == 0)
        return "N/A";
    if (auth == VBI_RATING_AUTH_MPAA && s == "Not rated")
        return "Not Rated";
    if (auth == VBI_RATING_AUTH_TV_US && s == "Not rated")
        return "None";
    if (s == "Exempt")
        return "E";
    return s;
}

TEST(XdsZvbi, RatingsAgree)
{
    // Every first byte with a set of second bytes covering all ratings and
    // content flags. libzvbi carries the D, L, S and V flags for every U.S.
    // TV rating; ours keeps them only where the rating uses them, so the
    // flags are compared for TV-PG and TV-14 alone. libzvbi reports MPA
    // "N/A" and the invalid Canadian ratings as no rating at all, and drops
    // Canadian advisories with a3 (bit 3 of the second byte) set, which mark a
    // reserved system; ours reads those with the Canadian tables.
    XdsDecoder ours;
    ZvbiFeeder theirs;
    int compared = 0;
    for (uint8_t b1 = 0x40; b1 < 0x80; ++b1) {
        for (uint8_t b2 : {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x4C, 0x55, 0x6D, 0x7E}) {
            SCOPED_TRACE(testing::Message() << std::hex << int(b1) << " " << int(b2));
            // A different programme between two ratings, so that libzvbi
            // reports each rating afresh.
            feed_both(ours, theirs,
                      packet(kCurrentClass, kProgramName, bytes(std::to_string(b1 * 256 + b2))));
            feed_both(ours, theirs, packet(kCurrentClass, kContentAdvisory, {b1, b2}));
            ASSERT_TRUE(ours.content_advisory);
            const ZvbiRating mine = as_zvbi(*ours.content_advisory);
            const bool canadian =
                mine.auth == VBI_RATING_AUTH_TV_CA_EN || mine.auth == VBI_RATING_AUTH_TV_CA_FR;
            if (canadian && (b2 & 0x08))
                continue; // a3 set: a reserved system that libzvbi drops
            if ((mine.auth == VBI_RATING_AUTH_MPAA && mine.text == "N/A") || mine.text == "Invalid") {
                EXPECT_EQ(theirs.seen.auth, VBI_RATING_AUTH_NONE);
                ++compared;
                continue;
            }
            ASSERT_EQ(mine.auth, theirs.seen.auth);
            EXPECT_EQ(mine.text, zvbi_wording(theirs.seen.auth, theirs.seen.id));
            const bool flags_used =
                mine.auth == VBI_RATING_AUTH_TV_US && (mine.text == "TV-PG" || mine.text == "TV-14");
            if (flags_used) {
                EXPECT_EQ(mine.dlsv, theirs.seen.dlsv);
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 64 * 10);
}

// ---------------------------------------------------------------------------

TEST(Xds, MutatedPairsNeitherCrashNorOverflow)
{
    std::vector<uint16_t> pairs;
    for (const auto& p : {packet(kCurrentClass, kProgramName, bytes("Programme name")),
                          packet(kCurrentClass, kContentAdvisory, {0x48, 0x64}),
                          packet(kChannelClass, kNetworkName, bytes("Network")),
                          packet(kChannelClass, kCallLetters, bytes("WXYZ"))})
        pairs.insert(pairs.end(), p.begin(), p.end());
    orv::test::MutationBytes input;
    for (const uint16_t p : pairs) {
        input.push_back(uint8_t(p));
        input.push_back(uint8_t(p >> 8));
    }
    int variants = 0;
    orv::test::for_each_mutation(input, 2104, 3000, [&](const orv::test::MutationBytes& m) {
        XdsDecoder d;
        for (size_t i = 0; i + 1 < m.size(); i += 2)
            d.feed(uint16_t(m[i] | m[i + 1] << 8));
        ASSERT_LE(d.recent().size(), kRecentPackets);
        for (const XdsClassBuffer& buffer : d.classes)
            ASSERT_LE(buffer.data ? buffer.data->size() : 0, kMaxPacketData);
        ASSERT_LT(d.current_class, kClassCount);
        ++variants;
    });
    EXPECT_EQ(variants, 3000);
}

} // namespace
} // namespace orv::captions::xds
