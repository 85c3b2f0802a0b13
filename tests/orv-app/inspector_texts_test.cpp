// The inspector's texts and small helpers apart from drawing: the offset
// grammar and its display, the range a shifted caption file covers, the
// cc_data and XDS lines, DVB TTML stream facts, the Overview's rate and
// deinterlace texts, the master playlist of a folder and export stems.

#include <fstream>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "orv-app/ui/inspector/helpers.h"
#include "orv-app/ui/inspector/texts.h"
#include "support/paths.h"
#include "support/samples.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using caption_ui::parse_offset;
using inspector::offset_timecode;

// These are the rate codes the helpers take, not rates: 3 is labelled 29.97 fps and 2 is labelled
// 25 fps below. 255 stands for a code without a known rate.
constexpr uint8_t k23976 = 0, k25 = 2, k2997 = 3, k5994 = 6, kUnknown = 255;

TEST(ParseOffset, FollowsTheTimecodeGrammarAndTheMediaRate)
{
    // An empty frames value means the text must be refused, which differs from an offset of 0.
    struct Case {
        std::string_view text;
        uint8_t rate;
        bool drop;
        std::optional<int64_t> frames;
    };
    // Labels count at the nominal rate: one hour at 23.976 is 3600 × 24 = 86400 frames. Drop frame
    // skips labels in each minute but the tenth ones, two at 29.97 and four at 59.94. Ten minutes
    // at 29.97 are thus 18000 - 9 × 2 = 17982 frames, and 00:01:00.04 at 59.94 is 3600 + 4 - 4 =
    // 3600. The refused texts sit just past a limit, such as frame 25 at 25 fps or hour 24, or
    // break the form.
    const Case cases[] = {
        {"+00:00:10:00", k25, false, 250},
        {"-01:00:00:00", k25, false, -90000},
        {" 00:10:00;00 ", k2997, true, 17982},
        {" 00:10:00;00 ", k2997, false, 18000},
        {"00:01:00;02", k2997, true, 1800},
        {"00:01:00:02", k2997, true, 1800}, // the flag decides, not the separator
        {"00:01:00.04", k5994, true, 3600},
        {"- 00:00:01:00", k25, false, -25}, // blanks after the sign
        {"01:00:00:00", k23976, false, 86400},
        {"00:00:00:29", kUnknown, false, 29}, // an unknown rate counts as 30
        {"00:00:00:30", k2997, false, std::nullopt},
        {"00:00:00:25", k25, false, std::nullopt},
        {"1:00:00:00", k25, false, std::nullopt},
        {"00:61:00:00", k25, false, std::nullopt},
        {"24:00:00:00", k25, false, std::nullopt},
        {"00:00:60:00", k25, false, std::nullopt},
        {"", k25, false, std::nullopt},
        {"+-00:00:01:00", k25, false, std::nullopt}, // one sign only
        {"00-00:01:00", k25, false, std::nullopt},
        {"00:00:01/00", k25, false, std::nullopt},
        {"0a:00:01:00", k25, false, std::nullopt},
    };
    // The quotes in the message make leading and trailing blanks visible.
    for (const Case& c : cases)
        EXPECT_EQ(parse_offset(c.text, c.rate, c.drop), c.frames) << "'" << c.text << "'";
}

TEST(OffsetTimecode, ShowsTheOffsetAsTheGrammarReadsIt)
{
    EXPECT_EQ(offset_timecode(300, k2997, false), "00:00:10:00");
    EXPECT_EQ(offset_timecode(-90000, k25, false), "-01:00:00:00");
    // Frame 1800 is the first of minute one, where labels ;00 and ;01 are skipped, so it reads
    // ;02.
    EXPECT_EQ(offset_timecode(1800, k2997, true), "00:01:00;02");
    EXPECT_EQ(offset_timecode(0, k2997, true), "00:00:00;00");
    // 25 × 86400 frames are exactly one day at 25 fps, so the one frame beyond it is all that
    // shows. An offset of a day or more therefore does not read back as itself.
    EXPECT_EQ(offset_timecode(25 * 86400 + 1, k25, false), "00:00:00:01"); // hours modulo 24
    EXPECT_EQ(offset_timecode(29, kUnknown, false), "00:00:00:29");

    // Every count reads back as itself, drop frame included, across the
    // minutes where labels are skipped and the tenth minutes where not.
    for (const auto& [rate, drop] :
         {std::pair{k2997, true}, {k5994, true}, {k2997, false}, {k23976, false}}) {
        // 40000 frames are about 22 minutes at 29.97 and 11 at 59.94, so each rate crosses a tenth
        // minute on both sides of zero while staying far below the 24-hour wrap. The step of 7
        // shares no factor with 24, 30 or 60, so the samples reach all frame numbers within a
        // second.
        for (int64_t frames = -40000; frames <= 40000; frames += 7) {
            const std::string text = offset_timecode(frames, rate, drop);
            // A fatal check ends the test at the first mismatch instead of reporting thousands.
            ASSERT_EQ(parse_offset(text, rate, drop), frames)
                << text << " rate " << int(rate) << " drop " << drop;
        }
    }
}

TEST(DropFrameLabel, NamesTheRateAndTheCountingWhenKnown)
{
    EXPECT_EQ(caption_ui::drop_frame_label(k2997, caption_ui::kDrop), "29.97 fps (Drop-Frame)");
    EXPECT_EQ(caption_ui::drop_frame_label(k2997, caption_ui::kNonDrop), "29.97 fps (Non-Drop-Frame)");
    EXPECT_EQ(caption_ui::drop_frame_label(k25, caption_ui::kDropUnknown), "25 fps");
    // Without a rate the label is a dash, even when the counting is known.
    EXPECT_EQ(caption_ui::drop_frame_label(caption_ui::kNoRate, caption_ui::kDrop), "\u2014");
}

captions::sidecar::SidecarCaptions cue_file(double start, double end)
{
    // The content holds no cues: for a cue file the range comes from start and end, given in
    // seconds.
    captions::sidecar::SidecarCaptions file;
    file.content = captions::sidecar::CueContent{};
    file.start = start;
    file.end = end;
    return file;
}

TEST(ShiftedRange, CuesRoundToFramesAndCcDataScalesToTheMediaRate)
{
    using inspector::shifted_range;
    using inspector::ShiftedRange;
    // 1.02 s × 25 = 25.5 rounds to 26; 2.5 s × 25 = 62.5 rounds to 63, less one.
    EXPECT_EQ(shifted_range(cue_file(1.02, 2.5), std::nullopt, 25, k25), (ShiftedRange{26, 62}));
    // The offset is subtracted: 26 - 100 = -74 and 62 - 100 = -38. Negative frames are kept, not
    // clamped.
    EXPECT_EQ(shifted_range(cue_file(1.02, 2.5), 100, 25, k25), (ShiftedRange{-74, -38}));
    // A zero-length cue still covers its first frame.
    EXPECT_EQ(shifted_range(cue_file(2, 2), 0, 25, k25), (ShiftedRange{50, 50}));
    // A cue file with neither start nor end set has no range to show.
    captions::sidecar::SidecarCaptions unknown;
    unknown.content = captions::sidecar::CueContent{};
    EXPECT_FALSE(shifted_range(unknown, 0, 25, k25));

    // cc_data at 29.97 (nominal 30) into 25 fps media: frame 31 → ⌈31 × 25 / 30⌉ = 26.
    captions::sidecar::SidecarCaptions cc;
    captions::sidecar::CcDataContent content;
    const lum::CcTriplet pair{0xFC, 0xC1, 0xC2};
    content.track.push_cc_data(31, {}, std::span(&pair, 1));
    content.track.push_cc_data(60, {}, std::span(&pair, 1));
    cc.content = std::move(content);
    // Frame 60 becomes 60 × 25 / 30 = 50, and the offset of 6 turns 26 and 50 into 20 and 44. No
    // frame is taken off the end as for cues, because 60 is itself a captioned frame and not an
    // exclusive end.
    EXPECT_EQ(shifted_range(cc, 6, 25, k25), (ShiftedRange{20, 44}));
    EXPECT_FALSE(shifted_range(captions::sidecar::SidecarCaptions{}, 0, 25, k25)); // no captioned frame
}

TEST(RangeNote, WarnsWhereTheShiftedFileFallsOutsideTheMedia)
{
    using inspector::range_note;
    EXPECT_EQ(range_note({-100, -1}, 1000), "All before the media's first frame");
    EXPECT_EQ(range_note({1001, 2000}, 1000), "All after the media's last frame");
    // The range ends inside the media, so the note speaks of its start and not of all of it.
    EXPECT_EQ(range_note({-5, 10}, 1000), "Starts before the media's first frame");
    // Both ends are inclusive: a range that reaches the last frame, 1000, still fits.
    EXPECT_EQ(range_note({0, 1000}, 1000), std::nullopt);
    EXPECT_EQ(range_note({5000, 6000}, std::nullopt), std::nullopt); // last frame unknown
}

TEST(CcDataLine, KindFromTheLowBitsAndPrintableCharactersOnly)
{
    using inspector::cc_data_line;
    // The low two bits of the first byte choose the kind: 0 and 1 are the 608 fields, 2 is DTVCC
    // and 3 a DTVCC start. 0x94 without its parity bit is 0x14, below the printable range, hence
    // "(control)". The kind is padded to twelve characters so that what follows lines up.
    EXPECT_EQ(cc_data_line({0xFC, 0x94, 0x2C}), "FC 94 2C  608 F1      (control)");
    EXPECT_EQ(cc_data_line({0xFA, 0x00, 0x00}), "FA 00 00  DTVCC       "); // cc_valid clear: kind still DTVCC
    // 0x41 and 0x42 would print as "AB", but characters are shown for the 608 kinds and not for
    // DTVCC.
    EXPECT_EQ(cc_data_line({0xFF, 0x41, 0x42}), "FF 41 42  DTVCC start ");
    EXPECT_EQ(cc_data_line({0xFC, 0xC1, 0xC2}), "FC C1 C2  608 F1      AB"); // parity bits dropped
    EXPECT_EQ(cc_data_line({0xFD, 0x80, 0xE1}), "FD 80 E1  608 F2      a");  // a null is not printed
}

TEST(XdsPackets, NamesByClassAndTypeAndHexData)
{
    using inspector::xds_packet_name;
    EXPECT_EQ(xds_packet_name(0x01, 0x05), "Content advisory (V-chip)");
    EXPECT_EQ(xds_packet_name(0x01, 0x17), "Program description");
    EXPECT_EQ(xds_packet_name(0x01, 0x18), "Other");
    EXPECT_EQ(xds_packet_name(0x03, 0x42), "Future program");
    // The type has a meaning within its class: 0x02 is a name here and "Other" under class 0x07.
    EXPECT_EQ(xds_packet_name(0x05, 0x02), "Call letters");
    EXPECT_EQ(xds_packet_name(0x07, 0x04), "Local time zone");
    EXPECT_EQ(xds_packet_name(0x07, 0x02), "Other");
    EXPECT_EQ(xds_packet_name(0x0D, 0x01), "Private data");
    EXPECT_EQ(xds_packet_name(0x0B, 0x01), "Other");
    const uint8_t data[] = {0x41, 0x0A};
    const captions::xds::XdsPacket packet{0x01, 0x03, captions::xds::XdsBytes(data)};
    EXPECT_EQ(inspector::xds_packet_line(packet), "01/03 Program name: 41 0A");
}

TEST(DvbTtmlFacts, PurposeProfilesPidAndLanguageWarning)
{
    EXPECT_EQ(inspector::subtitle_purpose_name(16), "hard of hearing");
    EXPECT_EQ(inspector::subtitle_purpose_name(3), "reserved");
    EXPECT_EQ(inspector::subtitle_purpose_name(50), "reserved");
    const uint8_t profiles[] = {0, 2, 7};
    // Names are joined in the order given, and an unknown number such as 7 stays in the list as
    // "reserved".
    EXPECT_EQ(inspector::profile_names(profiles), "EBU-TT-D or IMSC1 Text (default), EBU-TT-D, reserved");
    EXPECT_EQ(inspector::profile_names({}), "");
    EXPECT_EQ(inspector::pid_text(500), "0x01f4");

    captions::dvb_ttml::DvbTtmlStream english, german;
    english.language = "eng";
    english.document_languages = {"en", "fr"};
    german.language = "deu";
    german.document_languages = {"de"};
    // The three-letter "deu" and the two-letter "de" must count as the same language.
    EXPECT_EQ(inspector::xml_lang_warning(std::vector{german}), std::nullopt);
    // "en" agrees with "eng", so the warning names "fr" alone and leaves the German stream out.
    EXPECT_EQ(inspector::xml_lang_warning(std::vector{english, german}),
              "xml:lang in the documents disagrees with the PMT for eng (fr). The PMT language is used.");
}

TEST(OverviewTexts, RateDurationContainerAndDeinterlace)
{
    EXPECT_EQ(inspector::rate_text({30000, 1001}), "29.97 (30000/1001)");
    EXPECT_EQ(inspector::rate_text({12, 1}), "12/1");
    // 1631 / 25 = 65.24 seconds, which is one minute and 5.240 seconds.
    EXPECT_EQ(inspector::duration_of_frames(1631, {25, 1}), "00:01:05.240");
    // A negative count is shown as zero.
    EXPECT_EQ(inspector::duration_of_frames(-3, {25, 1}), "00:00:00.000");
    // Hours run on past 24 here, unlike those of an offset.
    EXPECT_EQ(inspector::duration_of_seconds(3600 * 100 + 0.25), "100:00:00.250");
    EXPECT_EQ(inspector::container_debug(lum::ContainerKind::Mp4{"isom"}), "Mp4 { major_brand: \"isom\" }");
    EXPECT_EQ(inspector::container_debug(lum::ContainerKind::MpegTs{192}), "MpegTs { packet_size: 192 }");
    EXPECT_EQ(inspector::container_debug(lum::ContainerKind::Mxf{}), "Mxf");

    using media::DeinterlaceMode;
    EXPECT_EQ(inspector::deinterlace_text(DeinterlaceMode::On, std::nullopt, true), "On (every frame)");
    // The mode in the second argument is the one shown, although the first says Off.
    EXPECT_EQ(inspector::deinterlace_text(DeinterlaceMode::Off, DeinterlaceMode::On, false),
              "On (every frame) (off in field view)");
    EXPECT_EQ(inspector::deinterlace_text(DeinterlaceMode::Auto, std::nullopt, true),
              "Auto (flagged frames)");
    EXPECT_EQ(inspector::deinterlace_text(DeinterlaceMode::Off, std::nullopt, true), "Off (weave)");
}

void write(const fs::path& path, std::string_view text)
{
    // Binary mode keeps the line ends as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before the next call.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FindMasterPlaylist, TakesTheFileThatListsVariants)
{
    const fs::path dir = orv::test::temp_dir() / "hls-folder";
    // A master playlist left by an earlier run would break the first search, which expects none.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write(dir / "a.M3U8", "#EXTM3U\n#EXTINF:6,\nseg0.ts\n");
    write(dir / ".m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n"); // the name is all extension
    write(dir / "notes.txt", "#EXT-X-STREAM-INF");
    // No file qualifies yet: a.M3U8 lists segments rather than variants, and notes.txt has the tag
    // without the extension. This must run before the real master is written.
    EXPECT_EQ(caption_embed::find_master_playlist(dir), std::nullopt);
    write(dir / "master.M3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n");
    EXPECT_EQ(caption_embed::find_master_playlist(dir), dir / "master.M3u8");
    // A folder that does not exist gives no result rather than an exception.
    EXPECT_EQ(caption_embed::find_master_playlist(dir / "missing"), std::nullopt);
}

TEST(ExportStem, InvalidBytesBecomeReplacementCharacters)
{
    EXPECT_EQ(caption_export::stem_of(lum::platform::path_from_utf8("programme \u00e9")), "programme \u00e9");
    EXPECT_EQ(caption_export::stem_of(orv::test::path_with_invalid_text("a", "b")), "a\uFFFDb");
    EXPECT_EQ(caption_export::default_stem(), "captions");
}

} // namespace
} // namespace orv::app
