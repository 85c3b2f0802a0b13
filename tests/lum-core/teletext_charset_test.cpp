#include "lum-core/teletext/charset.h"

#include <libzvbi.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "lum-core/teletext/encoder.h"
#include "lum-core/teletext/hamming.h"

// libzvbi exports its teletext character mapping without declaring it in its
// public header. The enumerations are its character set and national
// sub-set numbers (sub-sets in the alphabetical order of their ISO codes).
extern "C" unsigned int vbi_teletext_unicode(int charset, int subset, unsigned int c);

namespace {

using lum::teletext::LatinSubset;
namespace tt = lum::teletext;

constexpr int kZvbiLatinG0 = 1;

enum ZvbiSubset : int {
    kZvbiNoSubset,
    kZvbiCzechSlovak,
    kZvbiEnglish,
    kZvbiEstonian,
    kZvbiFrench,
    kZvbiGerman,
    kZvbiItalian,
    kZvbiLettishLithuanian,
    kZvbiPolish,
    kZvbiPortugueseSpanish,
    kZvbiRumanian,
    kZvbiSerbianCroatianSlovenian,
    kZvbiSwedishFinnishHungarian,
    kZvbiTurkish,
};

int zvbi_subset(LatinSubset subset)
{
    switch (subset) {
    case LatinSubset::English: return kZvbiEnglish;
    case LatinSubset::German: return kZvbiGerman;
    case LatinSubset::SwedishFinnishHungarian: return kZvbiSwedishFinnishHungarian;
    case LatinSubset::Italian: return kZvbiItalian;
    case LatinSubset::French: return kZvbiFrench;
    case LatinSubset::PortugueseSpanish: return kZvbiPortugueseSpanish;
    case LatinSubset::CzechSlovak: return kZvbiCzechSlovak;
    case LatinSubset::Polish: return kZvbiPolish;
    case LatinSubset::Turkish: return kZvbiTurkish;
    case LatinSubset::SerbianCroatianSlovenian: return kZvbiSerbianCroatianSlovenian;
    case LatinSubset::Rumanian: return kZvbiRumanian;
    case LatinSubset::Estonian: return kZvbiEstonian;
    case LatinSubset::LettishLithuanian: return kZvbiLettishLithuanian;
    }
    return kZvbiNoSubset;
}

// Where the glyph in the standard's table has more than one Unicode reading,
// libzvbi and this table pick differently; ours is the letter the language
// writes (Croatian đ is not the Icelandic eth, Romanian has Ă and Î, not Ǎ
// and Í, Lithuanian ę has an ogonek, not a cedilla).
struct Reading {
    LatinSubset subset;
    uint8_t code;
    char32_t zvbi;
    char32_t ours;
};
constexpr Reading kReadings[] = {
    {LatinSubset::English, 0x60, 0x2014, 0x2015}, // em dash / horizontal bar
    {LatinSubset::SerbianCroatianSlovenian, 0x5D, 0x00D0, 0x0110},
    {LatinSubset::SerbianCroatianSlovenian, 0x7D, 0x00F0, 0x0111},
    {LatinSubset::Rumanian, 0x5D, 0x01CD, 0x0102},
    {LatinSubset::Rumanian, 0x5E, 0x00CD, 0x00CE},
    {LatinSubset::Rumanian, 0x7D, 0x01CE, 0x0103},
    {LatinSubset::LettishLithuanian, 0x5C, 0x0229, 0x0119},
    // The "TL" lira ligature: a private-use glyph there, U+20BA here.
    {LatinSubset::Turkish, 0x23, 0xE800, 0x20BA},
};

char32_t zvbi_reading(LatinSubset subset, uint8_t code)
{
    const char32_t theirs = vbi_teletext_unicode(kZvbiLatinG0, zvbi_subset(subset), code);
    for (const Reading& r : kReadings) {
        if (r.subset == subset && r.code == code && r.zvbi == theirs) {
            return r.ours;
        }
    }
    return theirs;
}

TEST(TeletextCharset, EveryLatinSubsetAgreesWithLibzvbi)
{
    for (const LatinSubset subset : tt::kLatinSubsets) {
        for (unsigned code = 0x20; code <= 0x7F; ++code) {
            const auto c = static_cast<uint8_t>(code);
            const char32_t ours = tt::national_char(subset, c);
            EXPECT_EQ(static_cast<uint32_t>(ours), static_cast<uint32_t>(zvbi_reading(subset, c)))
                << tt::to_string(subset) << " code " << std::hex << code;
        }
    }
}

TEST(TeletextCharset, HeaderOptionsNameTheSevenDefaultSubsets)
{
    // Edge cases of the header's national option (C12 + 2 C13 + 4 C14).
    struct Case {
        uint8_t subset;
        uint8_t code;
        char32_t expected;
    };
    const Case cases[] = {
        {1, 0x23, 0x00E9}, {0, 0x23, 0x00A3}, {4, 0x7E, 0x00DF}, {0, 0x7F, 0x25A0},
        {0, 0x0A, U' '},   {0, 0xC1, U' '},   {2, 0x5D, 0x00C5}, {3, 0x24, 0x016F},
        {5, 0x7C, 0x00F1}, {6, 0x7E, 0x00EC}, {7, 0x23, 0x00A3}, {0, 0x41, U'A'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(tt::national_char(c.subset, c.code)),
                  static_cast<uint32_t>(c.expected))
            << "subset " << int(c.subset) << " code " << std::hex << int(c.code);
    }
}

TEST(TeletextCharset, G0CodeInvertsNationalChar)
{
    EXPECT_EQ(tt::g0_code(uint8_t{1}, U'\u00E9'), 0x23);
    EXPECT_EQ(tt::g0_code(uint8_t{0}, U'#'), 0x5F);
    EXPECT_EQ(tt::g0_code(uint8_t{0}, U'_'), std::nullopt);
    EXPECT_EQ(tt::g0_code(uint8_t{5}, U'\u00F1'), 0x7C);
    EXPECT_EQ(tt::g0_code(uint8_t{0}, U'A'), 0x41);
    EXPECT_EQ(tt::g0_code(uint8_t{4}, U'\u00E9'), std::nullopt);
    EXPECT_EQ(tt::g0_code(uint8_t{0}, U'\n'), std::nullopt);
    EXPECT_EQ(tt::g0_code(uint8_t{0}, U'\u25A0'), std::nullopt);

    // Every character a subset shows on 0x20-0x7E maps back to its code, and
    // nothing else of U+0020-U+007E maps onto a national position.
    for (const LatinSubset subset : tt::kLatinSubsets) {
        std::set<char32_t> shown;
        for (uint8_t code = 0x20; code <= 0x7E; ++code) {
            const char32_t c = tt::national_char(subset, code);
            EXPECT_TRUE(shown.insert(c).second)
                << tt::to_string(subset) << " shows U+" << std::hex << uint32_t(c) << " twice";
            EXPECT_EQ(tt::g0_code(subset, c), code)
                << tt::to_string(subset) << " code " << std::hex << int(code);
        }
        for (char32_t c = 0x20; c <= 0x7E; ++c) {
            if (!shown.contains(c)) {
                EXPECT_EQ(tt::g0_code(subset, c), std::nullopt) << tt::to_string(subset) << " " << char(c);
            }
        }
    }
}

// The national characters that libzvbi shows on a page of magazine 8 whose
// header carries national option `option` and whose X/28/0 packet designates
// character set group `group` (libzvbi combines the packet's group with the
// header's option).
std::vector<char32_t> zvbi_designated(uint8_t group, uint8_t option)
{
    namespace enc = tt::encoder;
    tt::TeletextRow row;
    row.row = 5;
    row.cells.fill(0x20);
    std::copy(tt::kNationalPositions.begin(), tt::kNationalPositions.end(), row.cells.begin());

    enc::WstPacket x28{};
    x28[0] = tt::hamming84_encode(0); // magazine 8 (sent as 0), row 28: bit 0 clear
    x28[1] = tt::hamming84_encode(28 >> 1);
    x28[2] = tt::hamming84_encode(0); // designation code 0
    for (size_t t = 0; t < 13; ++t) {
        const uint32_t code = tt::hamming2418_encode(t == 0 ? uint32_t(group) << 10 : 0);
        x28[3 + 3 * t] = uint8_t(code);
        x28[4 + 3 * t] = uint8_t(code >> 8);
        x28[5 + 3 * t] = uint8_t(code >> 16);
    }
    const std::vector<enc::WstPacket> packets = {enc::page_header(8, 0x88, enc::subtitle_controls(option)),
                                                 x28, enc::row_packet(8, row),
                                                 enc::page_header(8, 0xFF, enc::filler_controls(0))};

    std::unique_ptr<vbi_decoder, void (*)(vbi_decoder*)> zvbi(vbi_decoder_new(), vbi_decoder_delete);
    vbi_teletext_set_level(zvbi.get(), VBI_WST_LEVEL_2p5);
    // libzvbi caches pages only while someone listens for them.
    vbi_event_handler_register(
        zvbi.get(), VBI_EVENT_TTX_PAGE, [](vbi_event*, void*) {}, nullptr);
    double time = 0;
    for (const auto& packet : packets) {
        vbi_sliced sliced;
        std::memset(&sliced, 0, sizeof sliced);
        sliced.id = VBI_SLICED_TELETEXT_B;
        sliced.line = 7;
        std::memcpy(sliced.data, packet.data(), packet.size());
        vbi_decode(zvbi.get(), &sliced, 1, time);
        time += 0.04;
    }
    vbi_page page;
    if (!vbi_fetch_vt_page(zvbi.get(), &page, 0x888, VBI_ANY_SUBNO, VBI_WST_LEVEL_2p5, 25, false))
        return {};
    std::vector<char32_t> shown;
    for (size_t i = 0; i < tt::kNationalPositionCount; ++i)
        shown.push_back(char32_t(page.text[5 * page.columns + int(i)].unicode));
    vbi_unref_page(&page);
    return shown;
}

// The Latin subset whose national characters `shown` are, read as in kReadings.
std::optional<LatinSubset> subset_shown(const std::vector<char32_t>& shown)
{
    for (const LatinSubset subset : tt::kLatinSubsets) {
        bool same = shown.size() == tt::kNationalPositionCount;
        for (size_t i = 0; same && i < shown.size(); ++i) {
            const uint8_t code = tt::kNationalPositions[i];
            char32_t theirs = shown[i];
            for (const Reading& r : kReadings) {
                if (r.subset == subset && r.code == code && r.zvbi == theirs)
                    theirs = r.ours;
            }
            same = theirs == tt::national_char(subset, code);
        }
        if (same)
            return subset;
    }
    return std::nullopt;
}

TEST(TeletextCharset, DesignationGroupsAgreeWithLibzvbi)
{
    for (uint8_t group = 0; group < 16; ++group) {
        for (uint8_t option = 0; option < 8; ++option) {
            const auto shown = zvbi_designated(group, option);
            ASSERT_EQ(shown.size(), tt::kNationalPositionCount) << "libzvbi has no page 888";
            const auto ours = tt::latin_subset(group, option);
            const auto theirs = subset_shown(shown);
            if (ours) {
                EXPECT_EQ(theirs, ours) << "group " << int(group) << " option " << int(option);
            } else {
                // Undefined combinations fall back to English there; the
                // others select a set that is not Latin.
                EXPECT_TRUE(!theirs || *theirs == LatinSubset::English)
                    << "group " << int(group) << " option " << int(option) << " shows "
                    << tt::to_string(*theirs);
            }
        }
    }
}

TEST(TeletextCharset, DesignationGroupsSelectTheirLatinSubsets)
{
    struct Case {
        uint8_t group;
        uint8_t option;
        std::optional<LatinSubset> expected;
    };
    const Case cases[] = {
        {0, 0, LatinSubset::English},  {0, 4, LatinSubset::German},
        {0, 7, std::nullopt},          {1, 0, LatinSubset::Polish},
        {1, 5, std::nullopt},          {2, 3, LatinSubset::Turkish},
        {3, 3, std::nullopt},          {3, 5, LatinSubset::SerbianCroatianSlovenian},
        {3, 7, LatinSubset::Rumanian}, {4, 0, std::nullopt}, // Cyrillic
        {4, 2, LatinSubset::Estonian}, {4, 6, LatinSubset::LettishLithuanian},
        {6, 3, LatinSubset::Turkish},  {6, 7, std::nullopt},  // Greek
        {8, 1, LatinSubset::French},   {10, 5, std::nullopt}, // Hebrew
        {16, 0, std::nullopt},         {0, 8, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tt::latin_subset(c.group, c.option), c.expected)
            << "group " << int(c.group) << " option " << int(c.option);
    }
    // Every Latin subset is reachable through some designation.
    std::set<LatinSubset> reachable;
    for (uint8_t group = 0; group < 16; ++group) {
        for (uint8_t option = 0; option < 8; ++option) {
            if (const auto s = tt::latin_subset(group, option)) {
                reachable.insert(*s);
            }
        }
    }
    EXPECT_EQ(reachable.size(), tt::kLatinSubsetCount);
}

} // namespace
