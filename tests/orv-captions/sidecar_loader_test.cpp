// The sidecar loader: SCC, MCC and EBU STL files read here, the rest through
// the conversion program; and the job that publishes a loaded file.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-core/cdp.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "orv-captions/cues.h"
#include "orv-captions/sidecar/loader.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace orv::captions::sidecar {
namespace {

namespace fs = std::filesystem;

// Caption files are built in memory, written to a temporary folder and loaded through
// load_sidecar, and the resulting label, notes, times and content are compared with values worked
// out by hand. Tests go through load when they expect success and through error_of when they
// expect a message. The MCC and STL builders put together binary records byte by byte, so one
// field at a time can be varied or damaged. The job test runs the same loading in the background
// and polls until a final state appears.
fs::path write(const std::string& name, std::string_view bytes)
{
    const fs::path path = test::temp_dir() / name;
    EXPECT_TRUE(lum::platform::write_file_atomic(path, bytes));
    return path;
}

// A failed load is recorded as a test failure with its message, then an empty SidecarCaptions is
// returned, so the caller's later checks still run. Callers that use std::get on the content need
// the load to have given the right kind.
SidecarCaptions load(const fs::path& path)
{
    auto loaded = load_sidecar(path);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(*loaded) : SidecarCaptions{};
}

// An unexpected success returns an empty string, so the caller's comparison with the expected
// message fails as well.
std::string error_of(const fs::path& path)
{
    auto loaded = load_sidecar(path);
    EXPECT_FALSE(loaded);
    return loaded ? std::string() : loaded.error();
}

TEST(SidecarLoader, SccFileBecomesATrackWithItsNotes)
{
    // At one byte pair per frame, the first line fills frames 30 and 31. The second line names
    // frame 31, which is taken, so its pair moves to frame 32 and the overlap is noted.
    const SidecarCaptions scc = load(write("a.scc", "Scenarist_SCC V1.0\n\n00:00:01;00\t9420 9420\n\n"
                                                    "00:00:01;01\t942f\n"));
    EXPECT_EQ(scc.label, "Scenarist SCC");
    EXPECT_EQ(scc.family, FormatFamily::Broadcast);
    EXPECT_EQ(scc.drop_frame, kDropFrameYes);
    EXPECT_EQ(scc.frame_rate, lum::FrameRate::Fps29_97);
    EXPECT_EQ(scc.notes,
              (std::vector<std::string>{"3 byte pairs", "1 lines start before the previous line ends"}));
    ASSERT_TRUE(scc.start && scc.end);
    EXPECT_DOUBLE_EQ(*scc.start, 30 * 1001.0 / 30000);
    // The end is exclusive: the last pair sits on frame 32, so the track ends at frame 33, about
    // 1.101 seconds.
    EXPECT_DOUBLE_EQ(*scc.end, 33 * 1001.0 / 30000);

    // A timecode with no data after it gives no start or end, yet its last separator still settles
    // drop-frame: ':' means no, where ';' above meant yes.
    const SidecarCaptions empty = load(write("b.scc", "Scenarist_SCC V1.0\n\n00:00:01:00\n"));
    EXPECT_FALSE(empty.start || empty.end);
    EXPECT_EQ(empty.notes, std::vector<std::string>{"0 byte pairs"});
    EXPECT_EQ(empty.drop_frame, kDropFrameNo);

    EXPECT_EQ(error_of(write("c.scc", "Scenarist SCC V1.0\n")),
              "not an SCC file (header \"Scenarist SCC V1.0\")");
    // The header is valid here, so it is the bytes after it that make the load fail.
    EXPECT_EQ(error_of(write("d.scc", "Scenarist_SCC V1.0\n\xff\xfe\n")), "the file is not UTF-8 text");
}

/// An ANC packet line: timecode, TAB, DID SDID DC data checksum.
std::string anc_line(std::string_view timecode, uint8_t did, uint8_t sdid, lum::ByteView data)
{
    // The data count is a single byte, so the data must be no longer than 255 bytes.
    lum::Bytes packet = {did, sdid, uint8_t(data.size())};
    packet.insert(packet.end(), data.begin(), data.end());
    // The checksum is the sum of DID, SDID, DC and the data modulo 256; the cast drops the carry
    // at each step.
    uint8_t sum = 0;
    for (const uint8_t b : packet)
        sum = uint8_t(sum + b);
    packet.push_back(sum);
    std::string line = std::string(timecode) + "\t";
    lum::mcc::encode_payload(packet, line);
    return line + "\r\n";
}

lum::Bytes cdp(lum::FrameRate rate, std::vector<lum::CcTriplet> triplets)
{
    // Each call starts its own counter at 0, so every packet is made as the first of a sequence.
    uint16_t counter = 0;
    return *lum::cdp::next_frame_packet(rate, counter, triplets);
}

TEST(SidecarLoader, MccLinesGoToTheFramesTheirTimecodesName)
{
    const auto eoc = lum::make_triplet(lum::CcType::Cea608Field1, 0x94, 0x2f);
    lum::Bytes broken = cdp(lum::FrameRate::Fps29_97, {eoc});
    // Inverting one byte breaks the CDP's own checksum. The ANC checksum is worked out later, in
    // anc_line, over the damaged bytes, so the outer packet stays valid and the CDP is what fails
    // to parse.
    broken[10] ^= 0xFF;
    std::string text = lum::mcc::header_text(lum::FrameRate::Fps29_97, true,
                                             lum::mcc::header_at("test", std::chrono::system_clock::now()));
    text += anc_line("00:01:00;02", 0x61, 0x01, cdp(lum::FrameRate::Fps29_97, {eoc}));
    // SDID 0x02 does not mark a CDP, so this line adds to the line count but puts nothing in the
    // track and is not reported as a parse failure.
    text += anc_line("00:01:00;03", 0x61, 0x02, cdp(lum::FrameRate::Fps29_97, {eoc}));
    text += anc_line("00:01:00;04", 0x61, 0x01, broken);
    const SidecarCaptions mcc = load(write("a.mcc", text));
    EXPECT_EQ(mcc.label, "MacCaption MCC");
    EXPECT_EQ(mcc.notes, (std::vector<std::string>{"3 lines", "1 CDPs failed to parse"}));
    EXPECT_EQ(mcc.drop_frame, kDropFrameYes);
    const auto& content = std::get<CcDataContent>(mcc.content);
    // Drop-frame skips numbers ;00 and ;01 at minute one, so 00:01:00;02 is frame 60 * 30 + 2 - 2
    // = 1800. With first and last both 1800, the other two lines left no captions at 1801 or 1802.
    EXPECT_EQ(content.track.first_captioned_frame(), 1800u);
    EXPECT_EQ(content.track.last_captioned_frame(), 1800u);

    std::string at25 = lum::mcc::header_text(lum::FrameRate::Fps25, false,
                                             lum::mcc::header_at("test", std::chrono::system_clock::now()));
    at25 += anc_line("00:00:01:05", 0x61, 0x01, cdp(lum::FrameRate::Fps25, {eoc}));
    const SidecarCaptions pal = load(write("b.mcc", at25));
    // Without drop-frame the count is direct: 1 * 25 + 5 = 30, which at 25 fps is 1.2 seconds.
    EXPECT_EQ(std::get<CcDataContent>(pal.content).track.first_captioned_frame(), 30u);
    EXPECT_EQ(pal.notes, std::vector<std::string>{"1 lines"});
    EXPECT_EQ(pal.frame_rate, lum::FrameRate::Fps25);
    ASSERT_TRUE(pal.start);
    EXPECT_DOUBLE_EQ(*pal.start, 30.0 / 25);
}

TEST(SidecarLoader, MccSampleShowsItsCaptions)
{
    ORV_REQUIRE_SAMPLE(file, "mcc/v2-30df-608-708.mcc");
    const SidecarCaptions mcc = load(file);
    const auto& content = std::get<CcDataContent>(mcc.content);
    // The one track must give cues both as 608 and as 708, since the sample carries the two
    // together.
    EXPECT_FALSE(decode_track(content.track, CueSource::Channel608, 0).empty());
    EXPECT_FALSE(decode_track(content.track, CueSource::Service708, 1).empty());
}

/// A minimal EBU STL file: the GSI block with its disk format code and
/// language code, then one TTI block per subtitle.
struct StlBlock {
    // Times are four binary bytes: hours, minutes, seconds, frames.
    std::array<uint8_t, 4> in, out;
    // The vertical position is a row counted from the top; justification is 1 for left, 2 for
    // centred and 3 for right; a comment value of 1 marks a block that is not a subtitle.
    uint8_t vertical, justification, comment;
    std::string text;
};

std::string stl_file(std::string_view dfc, std::string_view language, const std::vector<StlBlock>& subs)
{
    // Fields sit at fixed offsets in a 1024-byte block. Each replace must put back as many bytes
    // as it takes out, or everything after it shifts.
    std::string gsi(1024, ' ');
    gsi.replace(0, 3, "850");
    gsi.replace(3, dfc.size(), dfc);
    gsi.replace(11, 1, "1");
    gsi.replace(12, 2, "00");
    gsi.replace(14, language.size(), language);
    // One block is written per subtitle, so the same five-digit count serves for the number of
    // blocks and the number of subtitles; two subtitles give "00002".
    const std::string count = fmt::format("{:05}", subs.size());
    gsi.replace(238, 5, count);
    gsi.replace(243, 5, count);
    std::string out = gsi;
    uint16_t number = 0;
    for (const StlBlock& sub : subs) {
        // 0x8F is the filler for unused text space, so whatever the text does not cover already
        // reads as empty.
        std::string tti(128, char(0x8F));
        tti[0] = 0;
        // The subtitle number is stored low byte first.
        tti[1] = char(number & 0xFF);
        tti[2] = char(number >> 8);
        ++number;
        // 0xFF marks the last block of a subtitle, so no extension block is expected to follow.
        tti[3] = char(0xFF);
        tti[4] = 0;
        for (int i = 0; i < 4; ++i) {
            tti[5 + i] = char(sub.in[i]);
            tti[9 + i] = char(sub.out[i]);
        }
        tti[13] = char(sub.vertical);
        tti[14] = char(sub.justification);
        tti[15] = char(sub.comment);
        // The text field runs from byte 16 to the end of the block, so text longer than 112 bytes
        // would make the block too big and misalign those after it.
        tti.replace(16, sub.text.size(), sub.text);
        out += tti;
    }
    return out;
}

TEST(SidecarLoader, EbuStlCuesSkipCommentBlocks)
{
    // The byte 0x8A is a line break within the text. The last block starts at 5 seconds, before
    // the first one, so the cues must come out sorted by time and not in file order.
    const std::string file = stl_file("STL30.01", "0f",
                                      {{{0, 0, 10, 15}, {0, 0, 12, 0}, 20, 1, 0, "Left\x8Arow two"},
                                       {{0, 0, 11, 0}, {0, 0, 13, 0}, 20, 2, 1, "a comment"},
                                       {{0, 0, 5, 0}, {0, 0, 6, 0}, 3, 3, 0, "Top right"}});
    const SidecarCaptions stl = load(write("a.stl", file));
    EXPECT_EQ(stl.label, "EBU STL");
    EXPECT_EQ(stl.language, "French (0F)");
    EXPECT_EQ(stl.notes, (std::vector<std::string>{"2 cues", "DFC STL30.01"}));
    EXPECT_EQ(stl.frame_rate, lum::FrameRate::kUnknownCode);
    EXPECT_EQ(stl.drop_frame, kDropFrameUnknown);
    const auto& cues = std::get<CueContent>(stl.content).cues;
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].lines.front().front().text, "Top right");
    EXPECT_EQ(cues[0].alignment, uint8_t(Align::End));
    EXPECT_EQ(cues[0].vertical, uint8_t(VerticalAlign::Top));
    // STL30 time is counted at 30 frames a second but played at 30000/1001: 10 seconds and 15
    // frames is frame 315, or 10.5105 seconds.
    EXPECT_NEAR(cues[1].start, (15 + 30 * 10) / (30000.0 / 1001), 1e-9);
    EXPECT_EQ(cues[1].lines.size(), 2u);
    EXPECT_EQ(cues[1].alignment, uint8_t(Align::Start));
    EXPECT_EQ(cues[1].vertical, uint8_t(VerticalAlign::Bottom));

    EXPECT_EQ(error_of(write("b.stl", stl_file("STL24.01", "09", {}))), "STL has no frame rate (DFC)");
    // A code without a known name is shown in upper case; "00", once its spaces are trimmed,
    // counts as no language.
    EXPECT_EQ(stl_language("3a"), "code 3A");
    EXPECT_EQ(stl_language(" 00 "), std::nullopt);
}

TEST(SidecarLoader, EbuStlCuesAreReadInTheFilesCodeTableAsTtconvReadsThem)
{
    ORV_REQUIRE_PYTHON_MODULE("ttconv.tt");
    struct Case {
        std::string_view cct;
        std::string text; ///< In the table.
        std::vector<std::string> notes;
    };
    // "Caf\xC2" and "e" are separate literals because a hex escape takes in every hex digit that
    // follows, and 'e' is one. In the Latin table 0xC2 is an acute accent that comes before its
    // letter.
    const Case cases[] = {
        {"04", "\xF9\xEC\xE5\xED", {"1 cues", "DFC STL25.01"}},         // Hebrew
        {"02", "\xE5\xD1\xCD\xC8\xC7", {"1 cues", "DFC STL25.01"}},     // Arabic
        {"01", "\xBF\xE0\xD8\xD2\xD5\xE2", {"1 cues", "DFC STL25.01"}}, // Cyrillic
        {"03", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1", {"1 cues", "DFC STL25.01"}},
        {"00",
         "Caf\xC2"
         "e",
         {"1 cues", "DFC STL25.01"}},
        {"09",
         "Caf\xC2"
         "e",
         {"1 cues", "DFC STL25.01",
          "character code table \"09\" is not known: text is read as Latin (ISO/IEC 6937)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cct));
        std::string file = stl_file("STL25.01", "09", {{{0, 0, 1, 0}, {0, 0, 3, 0}, 20, 2, 0, c.text}});
        // Overwrites the "00" that stl_file put in the code table field.
        file.replace(12, 2, c.cct);
        const fs::path path = write(fmt::format("table{}.stl", c.cct), file);
        const SidecarCaptions stl = load(path);
        EXPECT_EQ(stl.notes, c.notes);
        const auto& cues = std::get<CueContent>(stl.content).cues;
        ASSERT_EQ(cues.size(), 1u);

        const fs::path srt = path.parent_path() / "table.srt";
        const auto r =
            orv::test::run_tool(orv::test::python(), {"-m", "ttconv.tt", "convert", "-i", path.string(), "-o",
                                                      srt.string(), "--otype", "SRT"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // 1, the times, then the one line of text.
        const std::string text = lum::platform::read_text_file(srt).value_or("");
        const auto lines = lum::split_lines(text);
        // An unreadable SRT became an empty string above, so this also stops the test before
        // lines[2] is used.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(cues[0].lines.front().front().text, lum::trim(lines[2]));
    }
}

TEST(SidecarLoader, UnknownExtensionsAreRefused)
{
    EXPECT_EQ(error_of(write("notes.doc", "x")), "unsupported caption file: .doc");
    // With no extension there is nothing to put after the dot in the message.
    EXPECT_EQ(error_of(write("noextension", "x")), "unsupported caption file: .");
}

TEST(SidecarJob, PublishesOneSharedRecord)
{
    const fs::path path = write("job.scc", "Scenarist_SCC V1.0\n\n00:00:01:00\t9420\n");
    const SidecarJob job = spawn_loader(path);
    SidecarState state;
    // Polls about once a millisecond, at most 5000 times, so a stuck loader fails the check below
    // instead of hanging the test.
    for (int i = 0;
         i < 5000 && std::holds_alternative<SidecarState::Loading>((state = poll_loader(job)).value); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This pointer looks into state, which the second polling loop overwrites, so it must not be
    // used after that loop starts.
    const auto* loaded = std::get_if<SidecarState::Loaded>(&state.value);
    ASSERT_TRUE(loaded);
    const auto again = std::get<SidecarState::Loaded>(poll_loader(job).value);
    // Equal addresses show that a later poll hands out the same record, not a fresh copy.
    EXPECT_EQ(loaded->captions.get(), again.captions.get());
    EXPECT_EQ(loaded->captions->path, path);

    // A missing file does not stop the job from being made; the error arrives through polling, as
    // a Failed state that names the file.
    const SidecarJob failing = spawn_loader(test::temp_dir() / "missing.scc");
    for (int i = 0;
         i < 5000 && std::holds_alternative<SidecarState::Loading>((state = poll_loader(failing)).value); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(std::holds_alternative<SidecarState::Failed>(state.value));
    EXPECT_NE(std::get<SidecarState::Failed>(state.value).message.find("missing.scc"), std::string::npos);
}

} // namespace
} // namespace orv::captions::sidecar
