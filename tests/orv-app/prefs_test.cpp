// The preferences record and its stored text: the exact text the writer
// gives (derived by hand from the notation's rules), round trips of every
// field with awkward values, what the reader tolerates and what fails it,
// and the mappings between stored texts and working state.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "orv-app/prefs.h"

namespace orv::app {
namespace {

// Written out by hand: every field in declared order, no blanks.
constexpr std::string_view kDefaultText =
    "(theme:\"system\",inspector_open:true,inspector_tab:\"overview\",safe_area:\"off\","
    "center_cut:false,program_outline:false,deinterlace:\"auto\",field_view:\"frame\","
    "volume:1.0,scrub_audio:true,caption:\"\",timeline_open:false,timeline_height:230.0,"
    "timeline_scale:\"linear\",sdi_on:false,sdi_device:None,sdi_mode:\"auto\","
    "sdi_captions:true,sdi_timecode:true,sdi_burn_captions:false,sdi_burn_guides:false,"
    "controller_enabled:true,controller_buttons:[],export_ext:\"srt\",export_profile:\"subRip\","
    "export_options:{},export_timing:{},export_dir:\"\",embed_dir:\"\",embed_replace:true,"
    "embed_carriage:\"track\")";

/// Floats compared by their bits, so that NaN payloads and signs count.
void expect_same(const Prefs& a, const Prefs& b)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(a.volume), std::bit_cast<uint32_t>(b.volume));
    EXPECT_EQ(std::bit_cast<uint32_t>(a.timeline_height), std::bit_cast<uint32_t>(b.timeline_height));
    Prefs a_rest = a, b_rest = b;
    a_rest.volume = b_rest.volume = 0;
    a_rest.timeline_height = b_rest.timeline_height = 0;
    EXPECT_EQ(a_rest, b_rest);
}

Prefs read(std::string_view text)
{
    auto prefs = Prefs::deserialize(text);
    EXPECT_TRUE(prefs) << text << ": " << prefs.error();
    return prefs.value_or(Prefs::defaults());
}

TEST(PrefsText, DefaultRecordIsExact)
{
    EXPECT_EQ(kDefaultText.size(), 577u);
    EXPECT_EQ(Prefs::serialize(Prefs::defaults()), kDefaultText);
    expect_same(read(kDefaultText), Prefs::defaults());
    // Every field missing is every field at its default.
    expect_same(read("()"), Prefs::defaults());
}

TEST(PrefsText, DefaultsAreTheDocumentedOnes)
{
    const Prefs prefs = Prefs::defaults();
    EXPECT_EQ(theme_from_text(prefs.theme), 2); // follows the system
    EXPECT_TRUE(prefs.inspector_open);
    EXPECT_EQ(inspector_tab_from_text(prefs.inspector_tab), 0);
    EXPECT_FALSE(prefs.timeline_open);
    EXPECT_EQ(prefs.timeline_height, 230.0f);
    EXPECT_EQ(volume_to_apply(prefs.volume), 1.0f);
    EXPECT_TRUE(prefs.scrub_audio);
    EXPECT_EQ(safe_area_from_text(prefs.safe_area), 0);
    EXPECT_EQ(deinterlace_from_text(prefs.deinterlace), 1);
    EXPECT_EQ(field_view_from_text(prefs.field_view), 0);
    EXPECT_FALSE(caption_preference_from_text(prefs.caption));
    EXPECT_EQ(sdi_mode_from_text(prefs.sdi_mode), SdiModeChoice{});
    EXPECT_FALSE(prefs.sdi_on);
    EXPECT_FALSE(prefs.sdi_device);
    EXPECT_TRUE(prefs.controller_enabled);
    EXPECT_TRUE(prefs.controller_buttons.empty());
}

TEST(PrefsText, EveryFieldRoundTrips)
{
    Prefs prefs;
    prefs.theme = "dark";
    prefs.inspector_open = false;
    prefs.inspector_tab = "mediainfo";
    prefs.safe_area = "st2046";
    prefs.center_cut = true;
    prefs.program_outline = true;
    prefs.deinterlace = "on";
    prefs.field_view = "bottom";
    prefs.volume = -std::numeric_limits<float>::quiet_NaN();
    prefs.scrub_audio = false;
    prefs.caption = "service6";
    prefs.timeline_open = true;
    prefs.timeline_height = std::numeric_limits<float>::denorm_min();
    prefs.timeline_scale = "db";
    prefs.sdi_on = true;
    prefs.sdi_device = std::numeric_limits<int64_t>::min();
    prefs.sdi_mode = "Hp60";
    prefs.sdi_captions = false;
    prefs.sdi_timecode = false;
    prefs.sdi_burn_captions = true;
    prefs.sdi_burn_guides = true;
    prefs.controller_enabled = false;
    prefs.controller_buttons = {"none", "", "mute", "\u05e9\u05dc\u05d5\u05dd", "a\"b"};
    prefs.export_ext = "vtt";
    prefs.export_profile = "webVtt";
    prefs.export_options = {
        {"", {{"", ""}}}, {"subRip", {{"lineLength", "32"}, {"Font", "a:b,c}"}}}, {"\u00e9", {{"\\", "\""}}}};
    prefs.export_timing = {{"webVtt", "media"}, {"subRip", "zero"}, {"Zed", "x"}, {"{}:,", "y"}};
    prefs.export_dir = "C:\\Users\\op\\Exports";
    prefs.embed_dir = "/media/\u65e5\u672c/\u0301\u200b\t\n";
    prefs.embed_replace = false;
    prefs.embed_carriage = "sei";

    const std::string text = Prefs::serialize(prefs);
    expect_same(read(text), prefs);
    // A written text reads to a record that writes the same text.
    EXPECT_EQ(Prefs::serialize(read(text)), text);

    // Maps are written in byte order of their keys: upper case before lower
    // case, punctuation and non-ASCII where their bytes fall.
    EXPECT_NE(text.find(R"(export_timing:{"Zed":"x","subRip":"zero","webVtt":"media","{}:,":"y"})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(export_options:{"":{"":""},"subRip":{"Font":"a:b,c}","lineLength":"32"},)"
                        "\"\u00e9\":{\"\\\\\":\"\\\"\"}}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(export_dir:"C:\\Users\\op\\Exports")"), std::string::npos) << text;
    EXPECT_NE(text.find("sdi_device:Some(-9223372036854775808)"), std::string::npos) << text;
    EXPECT_NE(text.find("volume:-NaN,"), std::string::npos) << text;
    EXPECT_NE(text.find("timeline_height:1e-45,"), std::string::npos) << text;
}

TEST(PrefsText, TextEscapes)
{
    const struct {
        std::string value;
        std::string_view written; // by hand, from the notation's rules
    } cases[] = {
        {"CC1", R"("CC1")"},
        {std::string("\0\t\n\r\"'\\", 7), R"("\0\t\n\r\"\'\\")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\u0085\u00a0\u00ad", R"("\u{85}\u{a0}\u{ad}")"}, // C1 control, no-break space, soft hyphen
        {"a\u200bb\u2028c\u202e", R"("a\u{200b}b\u{2028}c\u{202e}")"}, // zero width, line separator, bidi
        {"\ue000\U0010fffd\ufeff\uffff", R"("\u{e000}\u{10fffd}\u{feff}\u{ffff}")"},
        {"\u0301e\u0301", "\"\\u{301}e\u0301\""}, // a mark only where it would join the quote
        {"caf\u00e9 \u266a \u65e5\u672c \u05e2\u05d1 \U0001f3ac",
         "\"caf\u00e9 \u266a \u65e5\u672c \u05e2\u05d1 \U0001f3ac\""},
        {" ~`!@#$%^&*()", R"x(" ~`!@#$%^&*()")x"},
    };
    for (const auto& c : cases) {
        Prefs prefs;
        prefs.caption = c.value;
        const std::string text = Prefs::serialize(prefs);
        EXPECT_NE(text.find(std::string(",caption:") + std::string(c.written) + ","), std::string::npos)
            << c.written << " in " << text;
        EXPECT_EQ(read(text).caption, c.value) << c.written;
    }

    // Malformed bytes in a text are written as U+FFFD, so the stored text
    // stays UTF-8 and readable.
    Prefs broken;
    broken.export_dir = "a\xff"
                        "b";
    EXPECT_EQ(read(Prefs::serialize(broken)).export_dir, "a\uFFFDb");
}

TEST(PrefsText, Floats)
{
    const struct {
        float value;
        std::string_view written;
    } cases[] = {
        {1.0f, "1.0"},
        {230.0f, "230.0"},
        {0.5f, "0.5"},
        {0.7f, "0.7"}, // not the digits of its 64-bit widening
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-0.2f, "-0.2"},
        {1.5f, "1.5"},
        {0.0001f, "0.0001"},
        {0.00009999999f, "9.999999e-5"},
        {1.5e-5f, "1.5e-5"},
        {123456789.0f, "123456790.0"},
        {9999999198822400.0f, "9999999000000000.0"}, // the largest float below 1e16
        {1e16f, "1e16"},
        {-2.5e20f, "-2.5e20"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        Prefs prefs;
        prefs.volume = c.value;
        const std::string text = Prefs::serialize(prefs);
        EXPECT_NE(text.find(std::string(",volume:") + std::string(c.written) + ","), std::string::npos)
            << c.written << " in " << text;
        EXPECT_EQ(std::bit_cast<uint32_t>(read(text).volume), std::bit_cast<uint32_t>(c.value)) << c.written;
    }
}

/// The significant digits of a written float: "1.25e-5", "0.0000125" and
/// "125000.0" all have three.
int significant_digits(std::string_view written)
{
    const size_t e = written.find('e');
    const std::string_view mantissa = written.substr(0, e);
    std::string digits;
    for (const char c : mantissa)
        if (c >= '0' && c <= '9')
            digits += c;
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 1;
    // Shortest digits never end in a zero: zeros there only place the point.
    return int(digits.find_last_not_of('0') - first + 1);
}

TEST(PrefsText, FloatsAreShortestAndExact)
{
    // Bit patterns spread over every exponent; the C library's printf and
    // strtof are the judges.
    for (uint64_t bits = 0; bits < 0x7F800000u; bits += 4099 * 131) {
        const float value = std::bit_cast<float>(uint32_t(bits));
        Prefs prefs;
        prefs.timeline_height = value;
        const std::string text = Prefs::serialize(prefs);
        const size_t start = text.find("timeline_height:") + 16;
        const std::string written = text.substr(start, text.find(',', start) - start);

        ASSERT_EQ(std::strtof(written.c_str(), nullptr), value) << written;
        ASSERT_EQ(std::bit_cast<uint32_t>(read(text).timeline_height), uint32_t(bits)) << written;
        const int digits = significant_digits(written);
        if (digits > 1) {
            char shorter[64];
            std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, double(value));
            ASSERT_NE(std::strtof(shorter, nullptr), value) << written << " is longer than " << shorter;
        }
    }
}

TEST(PrefsText, ReaderTakesOtherLayouts)
{
    Prefs expected;
    expected.theme = "light";
    expected.volume = 0.25f;
    expected.sdi_device = -5;
    expected.controller_buttons = {"mute", "first"};
    expected.export_timing = {{"subRip", "media"}};
    expected.embed_carriage = "sei";

    const std::string_view layouts[] = {
        // Reverse order, blanks, line breaks, comments (block ones nested).
        "Prefs /* name */ (\n"
        "  embed_carriage : \"sei\", // the carriage\n"
        "  export_timing: { \"subRip\" : \"zero\" , \"subRip\":\"media\" },\n"
        "  controller_buttons: [ \"mute\" , \"first\" , ],\n"
        "  sdi_device: Some( -5 ),\n"
        "  /* a /* nested */ comment */ volume: 0.25,\n"
        "  theme: \"light\",\n"
        ") // done\n",
        // Unknown fields, whatever their values, are dropped.
        "(future:[{\"a\":[1,2.5,-3e2]},{\"b\":Some(Point(x:1,y:-inf))}],theme:\"light\",volume:25e-2,"
        "later:(a:true,b:None,c:\"\\u{1F3AC}\",d:NaN),sdi_device:Some(-5),controller_buttons:[\"mute\","
        "\"first\"],"
        "export_timing:{\"subRip\":\"media\"},embed_carriage:\"sei\",)",
        // A float written without a point, a plus sign in the exponent.
        "(volume:+2.5e-1,theme:\"light\",sdi_device:Some(-5),controller_buttons:[\"mute\",\"first\"],"
        "export_timing:{\"subRip\":\"media\"},embed_carriage:\"sei\")",
    };
    for (const std::string_view text : layouts) {
        auto prefs = Prefs::deserialize(text);
        ASSERT_TRUE(prefs) << text << ": " << prefs.error();
        expect_same(*prefs, expected);
    }
    // The text of a record read with unknown fields no longer holds them.
    const std::string again = Prefs::serialize(read(layouts[1]));
    EXPECT_EQ(again.find("future"), std::string::npos);
    for (const char* same : {"(volume:1)", "(volume:1e+0)", "(volume:1.)", "(volume:10E-1)"})
        expect_same(read(same), read("(volume:1.0)"));
}

TEST(PrefsText, ReaderRefusesMalformedTexts)
{
    const std::string_view texts[] = {
        "",
        " \n\t ",
        "// only a comment",
        "(theme:\"dark\",theme:\"light\")", // a field twice
        "(volume:1.0,volume:1.0)",
        "Pref(theme:\"dark\")", // another record name
        "prefs(theme:\"dark\")",
        "(theme:\"dark\") x", // text after the record
        "(theme:\"dark\")()",
        "(theme:\"dark\") /* unclosed",
        "(theme:\"dark\" /* a /* b */ ", // nested comment left open
        "(theme:\"dark\"",               // no closing parenthesis
        "theme:\"dark\"",
        "(theme \"dark\")",
        "(,)",
        "(theme:dark)", // values of the wrong kind
        "(theme:1)",
        "(inspector_open:\"true\")",
        "(inspector_open:1)",
        "(volume:\"1.0\")",
        "(volume:true)",
        "(volume:1e39)",
        "(volume:1.0e)",
        "(sdi_device:5)",
        "(sdi_device:Some(1.5))",
        "(sdi_device:Some(9223372036854775808))",
        "(sdi_device:Some())",
        "(sdi_device:Some(\"1\"))",
        "(controller_buttons:[1])",
        "(controller_buttons:\"mute\")",
        "(controller_buttons:[\"a\" \"b\"])",
        "(export_timing:{\"a\":1})",
        "(export_timing:{a:\"b\"})",
        "(export_timing:[\"a\"])",
        "(export_options:{\"a\":\"b\"})",
        "(theme:\"dark)", // malformed texts
        "(theme:\"\\x41\")",
        "(theme:\"\\u{110000}\")",
        "(theme:\"\\u{d800}\")",
        "(theme:\"\\u{}\")",
        "(theme:\"\\u{1234567}\")",
        "(theme:\"\\u41\")",
        "(theme:\"\xff\")",
        "(future:)", // an unknown field with a malformed value
        "(future:[1,)",
        "(future:bare)",
        "(future:{1:2})",
        "(future:Some(1)",
        "(future:(a 1))",
    };
    for (const std::string_view text : texts)
        EXPECT_FALSE(Prefs::deserialize(text)) << text;
}

TEST(PrefsText, NestingLimit)
{
    // The record is the first level; 127 lists inside it reach the limit.
    const auto nested = [](int lists) {
        return "(future:" + std::string(size_t(lists), '[') + std::string(size_t(lists), ']') + ")";
    };
    EXPECT_TRUE(Prefs::deserialize(nested(127)));
    const auto too_deep = Prefs::deserialize(nested(128));
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().find("nested"), std::string::npos) << too_deep.error();
    EXPECT_FALSE(Prefs::deserialize(nested(100000))); // no stack exhaustion either
}

TEST(PrefsMapping, StoredTextsToWorkingState)
{
    EXPECT_EQ(theme_from_text("dark"), 0);
    EXPECT_EQ(theme_from_text("light"), 1);
    for (const char* other : {"system", "Dark", "blue", ""})
        EXPECT_EQ(theme_from_text(other), 2) << other;

    EXPECT_EQ(inspector_tab_from_text("loudness"), 3);
    EXPECT_EQ(inspector_tab_from_text("mediainfo"), 4);
    EXPECT_EQ(inspector_tab_from_text("Captions"), 0);
    EXPECT_EQ(inspector_tab_text(9), "mediainfo"); // any later tab

    EXPECT_EQ(safe_area_from_text("legacy"), 2);
    EXPECT_EQ(safe_area_from_text("ST2046"), 0);
    EXPECT_TRUE(timeline_db_from_text("db"));
    EXPECT_FALSE(timeline_db_from_text("dB"));
    EXPECT_EQ(deinterlace_from_text("on"), 2);
    EXPECT_EQ(deinterlace_from_text("weave"), 1);
    EXPECT_EQ(field_view_from_text("top"), 2);
    EXPECT_EQ(field_view_from_text("field"), 0);

    // Each writer gives the text that its reader maps back.
    for (uint8_t code = 0; code < 3; ++code) {
        EXPECT_EQ(theme_from_text(theme_text(code)), code);
        EXPECT_EQ(safe_area_from_text(safe_area_text(code)), code);
        EXPECT_EQ(deinterlace_from_text(deinterlace_text(code)), code);
    }
    for (uint8_t code = 0; code < 5; ++code)
        EXPECT_EQ(inspector_tab_from_text(inspector_tab_text(code)), code);
    for (uint8_t code = 0; code < 4; ++code)
        EXPECT_EQ(field_view_from_text(field_view_text(code)), code);
    EXPECT_EQ(timeline_scale_text(true), "db");
    EXPECT_EQ(timeline_scale_text(false), "linear");
}

TEST(PrefsMapping, SdiMode)
{
    for (const char* automatic : {"auto", "", "Hp5", "Hp600"})
        EXPECT_EQ(sdi_mode_from_text(automatic), SdiModeChoice{}) << automatic;
    EXPECT_EQ(sdi_mode_from_text("Hp60"), (SdiModeChoice{1, 0x48703630}));
    EXPECT_EQ(sdi_mode_from_text("AUTO"), (SdiModeChoice{1, 0x4155544F})); // only "auto" itself is automatic
    EXPECT_EQ(sdi_mode_from_text(std::string("\xff\x00\x01z", 4)), (SdiModeChoice{1, 0xFF00017A}));

    EXPECT_EQ(sdi_mode_text({1, 0x48703630}), "Hp60");
    EXPECT_EQ(sdi_mode_text({1, 0xFF00017A}), "???z");
    EXPECT_EQ(sdi_mode_text({0, 0x48703630}), "auto");
    EXPECT_EQ(sdi_mode_text({2, 0x48703630}), "auto");
}

TEST(PrefsMapping, VolumeToApply)
{
    const struct {
        float stored, applied;
    } cases[] = {
        {1.5f, 1.0f},
        {-0.2f, 0.0f},
        {0.5f, 0.5f},
        {0.0f, 0.0f},
        {1.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
        {-std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(volume_to_apply(c.stored), c.applied) << c.stored;
}

TEST(PrefsMapping, CaptionPreference)
{
    using Kind = CaptionChoice::Kind;
    EXPECT_EQ(caption_preference_from_text("off"), CaptionPreference{});
    EXPECT_EQ(caption_preference_from_text("CC1"), (CaptionPreference{CaptionChoice{Kind::Cea608, 0, 0}}));
    EXPECT_EQ(caption_preference_from_text("CC4"), (CaptionPreference{CaptionChoice{Kind::Cea608, 3, 0}}));
    EXPECT_EQ(caption_preference_from_text("service1"),
              (CaptionPreference{CaptionChoice{Kind::Cea708, 1, 0}}));
    EXPECT_EQ(caption_preference_from_text("service6"),
              (CaptionPreference{CaptionChoice{Kind::Cea708, 6, 0}}));
    for (const char* none :
         {"", "cc1", "CC5", "CC0", "service7", "service0", "service01", "Off", "text", "ttml0", " CC1"})
        EXPECT_FALSE(caption_preference_from_text(none)) << none;

    EXPECT_EQ(caption_preference_text(std::nullopt), "off");
    EXPECT_EQ(caption_preference_text(CaptionChoice{Kind::Cea608, 2, 0}), "CC3");
    EXPECT_EQ(caption_preference_text(CaptionChoice{Kind::Cea708, 4, 0}), "service4");
    // Selections of a caption file, a text track or DVB TTML leave the
    // stored preference as it was.
    EXPECT_FALSE(caption_preference_text(CaptionChoice{Kind::Cea608, 0, 1}));
    EXPECT_FALSE(caption_preference_text(CaptionChoice{Kind::Text, 0, 2}));
    EXPECT_FALSE(caption_preference_text(CaptionChoice{Kind::DvbTtml, 0, 0}));
    // What is stored reads back as the same selection.
    for (uint64_t channel = 0; channel < 4; ++channel) {
        const CaptionChoice choice{Kind::Cea608, channel, 0};
        EXPECT_EQ(caption_preference_from_text(*caption_preference_text(choice)), CaptionPreference{choice});
    }
    for (uint64_t service = 1; service <= 6; ++service) {
        const CaptionChoice choice{Kind::Cea708, service, 0};
        EXPECT_EQ(caption_preference_from_text(*caption_preference_text(choice)), CaptionPreference{choice});
    }
}

TEST(PrefsText, PartialRecordsKeepTheirValues)
{
    // A record written before a field existed takes that field's default.
    std::string text(kDefaultText);
    Prefs stored = Prefs::defaults();
    stored.theme = "light";
    stored.embed_carriage = "sei";
    text = Prefs::serialize(stored);
    const size_t cut = text.find(",embed_carriage:");
    ASSERT_NE(cut, std::string::npos);
    const Prefs back = read(text.substr(0, cut) + ")");
    EXPECT_EQ(back.theme, "light");
    EXPECT_EQ(back.embed_carriage, "track");

    const Prefs only_volume = read("(volume:0.3)");
    Prefs expected = Prefs::defaults();
    expected.volume = 0.3f;
    expect_same(only_volume, expected);
}

} // namespace
} // namespace orv::app
