// The MXF branch of caption extraction over files made by the test builder
// and over samples written by other tools, checked against ffprobe.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "lum-base/format.h"
#include "lum-containers/mxf/captions.h"
#include "lum-containers/mxf/extract.h"
#include "lum-core/cdp.h"
#include "lum-core/sdp.h"
#include "lum-core/teletext/encoder.h"
#include "lum-platform/files.h"
#include "support/drain.h"
#include "support/mutate.h"
#include "support/mxf_builder.h"
#include "support/oracle.h"
#include "support/samples.h"
#include "support/teletext_rows.h"
#include "support/vc3_builder.h"

namespace {

using lum::Bytes;
using namespace orv::test;
namespace captions = lum::mxf::captions;

struct Opened {
    lum::extract::CaptionExtraction extraction;
};

lum::ContainerResult<lum::extract::CaptionExtraction> open(const Bytes& file,
                                                           lum::extract::ExtractOptions options = {})
{
    auto counter = std::make_shared<std::atomic<uint64_t>>(0);
    auto input =
        std::make_shared<lum::io::CountingReader>(std::make_unique<lum::io::MemoryReader>(file), counter);
    return lum::mxf::extract_mxf(input, file.size(), options, counter);
}

using Drained = DrainedSource;

Drained drain(lum::extract::CaptionSource& source, size_t limit = 100000)
{
    return drain_source(source, limit);
}

Bytes cdp_for(uint16_t counter, uint8_t b1, uint8_t b2)
{
    lum::cdp::Cdp cdp;
    cdp.frame_rate = lum::FrameRate::Fps29_97;
    cdp.caption_service_active = true;
    cdp.sequence_counter = counter;
    std::vector<lum::CcTriplet> triplets(20, lum::kPaddingTriplet);
    triplets[0] = {0xFC, b1, b2};
    cdp.cc_data = triplets;
    return *lum::cdp::write_cdp(cdp);
}

/// `frames` content packages of picture bytes alone, without ANC.
MxfLayout blank_packages(int frames)
{
    MxfLayout layout;
    for (int i = 0; i < frames; ++i)
        layout.frames.push_back({Bytes(64, 0), std::nullopt});
    return layout;
}

/// The error of a file in whose first `packages` content packages no
/// carriage was found.
std::string no_captions_in(size_t packages)
{
    return fmt::format(
        "no captions: no CEA-608/708 captions or OP-47 subtitles found in the first {} content packages",
        packages);
}

MxfLayout cdp_file(size_t frames, bool st12)
{
    MxfLayout layout;
    layout.timecode = MxfTimecodeComponent{108000, 30, false}; // 01:00:00:00
    for (size_t i = 0; i < frames; ++i) {
        std::vector<MxfAncPacket> packets;
        if (st12)
            packets.push_back(mxf_st12_packet(1, 0, 0, uint8_t(i)));
        packets.push_back(mxf_cdp_packet(cdp_for(uint16_t(i), 0x94, uint8_t(0x20 + i))));
        layout.frames.push_back({Bytes(100, 0x11), mxf_anc_element(packets)});
    }
    return layout;
}

TEST(MxfExtract, AncCdpFramesRateAndTimecode)
{
    const Bytes file = build_mxf(cdp_file(5, true));
    auto extraction = open(file);
    ASSERT_TRUE(extraction) << extraction.error().display();
    const auto& report = extraction->report;
    EXPECT_EQ(report.rate, lum::FrameRate::Fps29_97);
    EXPECT_EQ(report.frames, 5u);
    EXPECT_EQ(report.timecode_source, "MXF material package timecode component");
    EXPECT_EQ(lum::to_string(report.start), "01:00:00:00");
    EXPECT_EQ(report.carriage, lum::extract::CarriageKind::Mxf436mAnc);
    EXPECT_EQ(report.source, "element 17010201");
    EXPECT_EQ(report.carriages,
              std::vector<lum::extract::CarriageKind>{lum::extract::CarriageKind::Mxf436mAnc});
    // ST 12-2 in the first package agrees with the component: one package probed.
    EXPECT_EQ(report.notes,
              std::vector<std::string>{
                  "ST 12-2 ancillary timecode agrees with the timecode component (01:00:00:00)"});

    const Drained d = drain(*extraction->source);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_EQ(d.frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(d.frames[i].frame_index, i);
        EXPECT_EQ(d.frames[i].cdp, cdp_for(uint16_t(i), 0x94, uint8_t(0x20 + i))); // passed through unchanged
        EXPECT_EQ(lum::to_string(d.frames[i].timecode), fmt::format("01:00:00:{:02}", i));
    }
}

TEST(MxfExtract, Cea608PacketsBecomePaddedCdpsWithGaps)
{
    MxfLayout layout;
    layout.rate_num = 25;
    layout.rate_den = 1;
    for (int i = 0; i < 4; ++i) {
        std::optional<Bytes> anc;
        if (i != 1) // package 1 carries nothing: a gap, not a shift
            anc = mxf_anc_element({MxfAncPacket{9, 0x61, 0x02, Bytes{0x80, 0x94, uint8_t(0x20 + i)}}});
        layout.frames.push_back({Bytes(64, 0), anc});
    }
    auto extraction = open(build_mxf(layout));
    ASSERT_TRUE(extraction) << extraction.error().display();
    EXPECT_EQ(extraction->report.payload, lum::extract::PayloadForm::Cea608BytePairs);
    EXPECT_EQ(extraction->report.timecode_source, "default");
    EXPECT_EQ(lum::to_string(extraction->report.start), "00:00:00:00");
    const Drained d = drain(*extraction->source);
    ASSERT_EQ(d.frames.size(), 3u);
    const uint64_t indexes[] = {0, 2, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.frames[i].frame_index, indexes[i]);
        const auto cdp = lum::cdp::parse_cdp(d.frames[i].cdp);
        ASSERT_TRUE(cdp);
        EXPECT_EQ(cdp->sequence_counter, i);
        ASSERT_EQ(cdp->cc_data->size(), 24u); // cc_count at 25 fps
        EXPECT_EQ((*cdp->cc_data)[0], (lum::CcTriplet{0xFC, 0x94, uint8_t(0x20 + indexes[i])}));
        EXPECT_EQ((*cdp->cc_data)[1], lum::kPaddingTriplet);
    }
}

TEST(MxfExtract, NoCaptionsAndCutShort)
{
    const MxfLayout empty = blank_packages(3);
    auto none = open(build_mxf(empty));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), no_captions_in(3));

    lum::extract::ExtractOptions vc3;
    vc3.carriage = lum::extract::Carriage::Vc3;
    auto wrong = open(build_mxf(cdp_file(2, false)), vc3);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(),
              "no captions: --carriage vc3: no captions there in the first 2 content "
              "packages (found: MXF ST 436 ANC)");

    // Cut inside the last of 60 packages: the probe stops at 50, the source
    // yields the rest, the last one, then the error, then the end.
    const Bytes whole = build_mxf(cdp_file(60, false));
    const Bytes cut(whole.begin(), whole.end() - 200);
    auto extraction = open(cut);
    ASSERT_TRUE(extraction) << extraction.error().display();
    const Drained d = drain(*extraction->source);
    EXPECT_EQ(d.frames.size(), 59u); // the last package lost its ANC element
    ASSERT_EQ(d.errors.size(), 1u);
    EXPECT_TRUE(d.errors[0].starts_with("invalid mxf: at byte ")) << d.errors[0];
    EXPECT_FALSE(extraction->source->next());

    // Cut before the footer that the header announces: "cut short". The
    // header partition pack's FooterPartition field is 24 bytes into its
    // value, after the 16-byte key and the 4-byte length.
    const uint64_t footer_at = lum::load_u64be(whole.data() + 16 + 4 + 24);
    const Bytes no_footer(whole.begin(), whole.begin() + ptrdiff_t(footer_at));
    auto short_file = open(no_footer);
    ASSERT_TRUE(short_file) << short_file.error().display();
    const Drained s = drain(*short_file->source);
    EXPECT_EQ(s.frames.size(), 60u);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0],
              fmt::format("invalid mxf: the file ends at byte {}, before its footer partition at "
                          "byte {}: it is cut short",
                          no_footer.size(), no_footer.size()));

    // Cut within the probe: the same frames and the same error as after 50
    // packages, not a failure of the whole file.
    const Bytes five = build_mxf(cdp_file(5, false));
    const Bytes tiny(five.begin(), five.end() - 200);
    auto early = open(tiny);
    ASSERT_TRUE(early) << early.error().display();
    const Drained e = drain(*early->source);
    EXPECT_EQ(e.frames.size(), 4u);
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_TRUE(e.errors[0].starts_with("invalid mxf: at byte ")) << e.errors[0];

    // Cut before any caption was seen: the walk's error is the answer.
    const MxfLayout blank = blank_packages(4);
    const Bytes blank_file = build_mxf(blank);
    auto failed = open(Bytes(blank_file.begin(), blank_file.end() - 150));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with("invalid mxf: at byte ")) << failed.error().display();
}

// ---- Captions that begin late --------------------------------------------

/// An AFD packet (SMPTE ST 2016-3, DID 0x41 SDID 0x05): what the ANC
/// elements of bars and slate carry before the first caption.
MxfAncPacket afd_packet()
{
    return MxfAncPacket{.line = 11, .did = 0x41, .sdid = 0x05, .words = {0x48, 0, 0, 0, 0, 0, 0, 0}};
}

enum class Lead { Afd, NoPacket, Vc3Frame };

/// `frames` packages whose first `lead` carry no captions, the others a CDP
/// each (in the ANC element, or for VC-3 in the frame header) that names
/// its frame.
Bytes late_captions_file(size_t frames, size_t lead, Lead kind)
{
    MxfLayout layout;
    layout.timecode = MxfTimecodeComponent{108000, 30, false};
    for (size_t i = 0; i < frames; ++i) {
        const Bytes cdp = cdp_for(uint16_t(i), 0x94, uint8_t(i & 0x7F));
        MxfFrame frame;
        if (kind == Lead::Vc3Frame) {
            frame.picture = vc3_frame(
                {.packets = i < lead ? std::vector<Vc3HeaderPacket>{} : std::vector{vc3_cdp_packet(cdp)}});
        } else {
            frame.picture = Bytes(64, 0x11);
            std::vector<MxfAncPacket> packets;
            if (i >= lead)
                packets.push_back(mxf_cdp_packet(cdp));
            else if (kind == Lead::Afd)
                packets.push_back(afd_packet());
            frame.anc = mxf_anc_element(packets);
        }
        layout.frames.push_back(std::move(frame));
    }
    return build_mxf(layout);
}

TEST(MxfExtract, CaptionsThatBeginAfterTheProbeAreFoundOnTheirFrames)
{
    constexpr size_t kFrames = 3100;
    struct Case {
        const char* name;
        size_t lead;
        Lead kind;
        lum::extract::CarriageKind carriage;
    };
    for (const Case& c : {Case{"60 AFD", 60, Lead::Afd, lum::extract::CarriageKind::Mxf436mAnc},
                          Case{"3000 AFD", 3000, Lead::Afd, lum::extract::CarriageKind::Mxf436mAnc},
                          Case{"3000 empty", 3000, Lead::NoPacket, lum::extract::CarriageKind::Mxf436mAnc},
                          Case{"60 VC-3", 60, Lead::Vc3Frame, lum::extract::CarriageKind::Vc3HeaderAnc}}) {
        const Bytes file = late_captions_file(kFrames, c.lead, c.kind);
        auto extraction = open(file);
        ASSERT_TRUE(extraction) << c.name << ": " << extraction.error().display();
        EXPECT_EQ(extraction->report.carriage, c.carriage) << c.name;
        EXPECT_EQ(extraction->report.start, (lum::Timecode{false, 1, 0, 0, 0})) << c.name;
        const Drained d = drain(*extraction->source);
        EXPECT_TRUE(d.errors.empty()) << c.name << ": " << d.errors.front();
        ASSERT_EQ(d.frames.size(), kFrames - c.lead) << c.name;
        for (size_t k = 0; k < d.frames.size(); ++k) {
            const size_t frame = c.lead + k;
            ASSERT_EQ(d.frames[k].frame_index, frame) << c.name;
            ASSERT_EQ(d.frames[k].cdp, cdp_for(uint16_t(frame), 0x94, uint8_t(frame & 0x7F))) << c.name;
        }
    }
}

TEST(MxfExtract, NoCaptionsOnlyOnceTheWholeEssenceIsRead)
{
    // ANC elements that carry only AFD to the end: every package is read
    // before the file is said to have no captions.
    auto afd = open(late_captions_file(3100, 3100, Lead::Afd));
    ASSERT_FALSE(afd);
    EXPECT_EQ(afd.error().display(), no_captions_in(3100));
    // Essence that cannot carry captions in any of the ways read here is
    // not read past the probe.
    const MxfLayout bare = blank_packages(200);
    auto none = open(build_mxf(bare));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), no_captions_in(50));
    // A carriage asked for is looked for to the end in the same way.
    lum::extract::ExtractOptions anc;
    anc.carriage = lum::extract::Carriage::Anc;
    auto asked = open(late_captions_file(500, 500, Lead::NoPacket), anc);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().display(),
              "no captions: --carriage anc: no captions there in the first 500 content "
              "packages (found: none)");
}

TEST(MxfExtract, PackageErrorNamesItsFrameAndTheSourceGoesOn)
{
    MxfLayout layout = cdp_file(3, false);
    layout.frames[1].anc = Bytes{0x00, 0x01, 0x00}; // a packet count with nothing behind it
    auto extraction = open(build_mxf(layout));
    ASSERT_TRUE(extraction);
    const Drained d = drain(*extraction->source);
    EXPECT_EQ(d.frames.size(), 2u);
    ASSERT_EQ(d.errors.size(), 1u);
    EXPECT_EQ(d.errors[0],
              "invalid mxf content package: frame 1: invalid ST 436 ANC element: truncated at byte 2");
}

TEST(MxfExtract, HeaderMetadataFromTheFooterWhenTheHeaderIsOpen)
{
    constexpr auto kFooterNote = "header metadata read from the footer partition";
    MxfLayout layout = cdp_file(2, false);
    layout.header_status = 0x01; // open incomplete
    layout.fill_after_partition = true;
    layout.header_metadata = false;
    layout.footer_metadata = true;
    auto extraction = open(build_mxf(layout));
    ASSERT_TRUE(extraction) << extraction.error().display();
    EXPECT_EQ(extraction->report.timecode_source, "MXF material package timecode component");
    EXPECT_EQ(extraction->report.frames, 2u);
    ASSERT_FALSE(extraction->report.notes.empty());
    EXPECT_EQ(extraction->report.notes[0], kFooterNote);

    // A footer announced past the end is not looked for: the open header's
    // (empty) metadata stays, without the note.
    const Bytes whole = build_mxf(layout);
    layout.announced_footer = whole.size() + 1000;
    auto past = open(build_mxf(layout));
    ASSERT_TRUE(past) << past.error().display();
    EXPECT_EQ(past->report.timecode_source, "default");
    EXPECT_EQ(past->report.rate, lum::FrameRate::Fps29_97); // from the CDP
    EXPECT_EQ(past->report.frames, 0u);
    EXPECT_EQ(std::count(past->report.notes.begin(), past->report.notes.end(), kFooterNote), 0);
}

Bytes some_sdp()
{
    lum::sdp::Sdp sdp;
    lum::sdp::SdpPacket packet;
    packet.field = 1;
    packet.line = 7;
    sdp.packets.push_back(packet);
    return lum::sdp::write_sdp(sdp);
}

bool has_note(const std::vector<std::string>& notes, std::string_view text)
{
    return std::find(notes.begin(), notes.end(), text) != notes.end();
}

TEST(MxfExtract, CarriageChoiceAndItsNotes)
{
    using lum::extract::CarriageKind;
    constexpr auto kAncNote = "captions are also present in MXF ST 436 ANC; extract them with --carriage anc";
    constexpr auto kOp47Note = "OP-47 teletext is also present; extract it with --teletext-page (STL output)";
    const Bytes vc3_cdp = cdp_for(7, 0x94, 0x2F);
    const Bytes vc3_picture = vc3_frame({.packets = {vc3_cdp_packet(vc3_cdp)}});
    const MxfAncPacket op47{12, 0x43, 0x02, some_sdp(), 2};

    // VC-3 captions in the first package, ANC CDPs only in later ones: the
    // first carriage seen wins and the other is proposed.
    MxfLayout both;
    both.frames.push_back({vc3_picture, std::nullopt});
    for (int i = 1; i < 3; ++i)
        both.frames.push_back(
            {vc3_picture, mxf_anc_element({mxf_cdp_packet(cdp_for(uint16_t(i), 0x91, 0x20))})});
    auto vc3 = open(build_mxf(both));
    ASSERT_TRUE(vc3) << vc3.error().display();
    EXPECT_EQ(vc3->report.carriage, CarriageKind::Vc3HeaderAnc);
    EXPECT_EQ(vc3->report.carriages, (std::vector{CarriageKind::Mxf436mAnc, CarriageKind::Vc3HeaderAnc}));
    EXPECT_EQ(vc3->report.source, "element 15010501");
    EXPECT_TRUE(has_note(vc3->report.notes, kAncNote));
    const Drained d = drain(*vc3->source);
    ASSERT_EQ(d.frames.size(), 3u);
    for (const auto& frame : d.frames)
        EXPECT_EQ(frame.cdp, vc3_cdp); // the VC-3 header's, never the ANC element's

    // A header that flags an area of size 0 but holds a loose packet is
    // scanned, and the note says so.
    Bytes loose_picture = vc3_frame({.packets = {vc3_cdp_packet(vc3_cdp)}, .loose_at = 200});
    loose_picture[95] = 0x10;
    MxfLayout loose;
    loose.frames.push_back({loose_picture, std::nullopt});
    auto scanned = open(build_mxf(loose));
    ASSERT_TRUE(scanned) << scanned.error().display();
    EXPECT_EQ(scanned->report.carriage, CarriageKind::Vc3HeaderAnc);
    EXPECT_TRUE(has_note(scanned->report.notes,
                         "a VC-3 user data area did not match the known layout; it was scanned instead"));
    const Drained s = drain(*scanned->source);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].cdp, vc3_cdp);

    // In an 896-byte header the scan reaches past byte 640.
    Bytes late_picture =
        vc3_frame({.header_896 = true, .packets = {vc3_cdp_packet(vc3_cdp)}, .loose_at = 700});
    late_picture[95] = 0x10;
    MxfLayout late;
    late.frames.push_back({late_picture, std::nullopt});
    auto late_scanned = open(build_mxf(late));
    ASSERT_TRUE(late_scanned) << late_scanned.error().display();
    const Drained l = drain(*late_scanned->source);
    ASSERT_EQ(l.frames.size(), 1u);
    EXPECT_EQ(l.frames[0].cdp, vc3_cdp);

    // VC-3 captions beside OP-47 alone in the ANC elements: ANC is not proposed
    // for captions, teletext is.
    MxfLayout teletext;
    for (int i = 0; i < 2; ++i)
        teletext.frames.push_back({vc3_picture, mxf_anc_element({op47})});
    auto with_op47 = open(build_mxf(teletext));
    ASSERT_TRUE(with_op47) << with_op47.error().display();
    EXPECT_EQ(with_op47->report.carriage, CarriageKind::Vc3HeaderAnc);
    EXPECT_FALSE(has_note(with_op47->report.notes, kAncNote));
    EXPECT_TRUE(has_note(with_op47->report.notes, kOp47Note));

    // CEA-608 packets and OP-47 in the same elements: the captions are taken.
    MxfLayout mixed;
    for (int i = 0; i < 2; ++i)
        mixed.frames.push_back(
            {Bytes(64, 0), mxf_anc_element({op47, MxfAncPacket{9, 0x61, 0x02, Bytes{0x80, 0x94, 0x2C}}})});
    auto cea = open(build_mxf(mixed));
    ASSERT_TRUE(cea) << cea.error().display();
    EXPECT_EQ(cea->report.carriage, CarriageKind::Mxf436mAnc);
    EXPECT_EQ(cea->report.payload, lum::extract::PayloadForm::Cea608BytePairs);
    EXPECT_TRUE(has_note(cea->report.notes, kOp47Note));

    // OP-47 alone, but the VC-3 header asked for.
    MxfLayout only_op47;
    only_op47.frames.push_back({Bytes(64, 0), mxf_anc_element({op47})});
    lum::extract::ExtractOptions options;
    options.carriage = lum::extract::Carriage::Vc3;
    auto refused = open(build_mxf(only_op47), options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "no captions: --carriage vc3: no captions there in the first 1 content "
              "packages (found: MXF ST 436 ANC)");
}

/// Teletext pages encoded into OP-47 SDPs, two packets per frame, one SDP
/// per package, after `lead` packages whose ANC elements carry only AFD
/// (bars and slate before the first subtitle).
Bytes op47_file(size_t lead)
{
    auto row = [](uint8_t number, std::string_view text) { return text_row(number, text, 2); };
    std::vector<lum::teletext::encoder::TeletextSubtitle> subtitles = {
        {{row(20, "First subtitle")}, 5, 30},
        {{row(21, "Second one")}, 40, 70},
    };
    lum::teletext::encoder::TeletextEncoder encoder(8, 0x88, 0, subtitles);
    MxfLayout layout;
    layout.rate_num = 25;
    layout.rate_den = 1;
    for (size_t frame = 0; frame < lead; ++frame)
        layout.frames.push_back({Bytes(64, 0), mxf_anc_element({afd_packet()})});
    for (int frame = 0; frame < 90; ++frame) {
        const auto packets = encoder.next_frame();
        lum::sdp::Sdp sdp;
        sdp.counter = uint16_t(frame);
        for (size_t i = 0; i < packets.size(); ++i) {
            lum::sdp::SdpPacket p;
            p.field = uint8_t(1 + i);
            p.line = uint8_t(7 + i);
            std::copy(packets[i].begin(), packets[i].end(), p.data.begin());
            sdp.packets.push_back(p);
        }
        layout.frames.push_back(
            {Bytes(64, 0), mxf_anc_element({MxfAncPacket{12, 0x43, 0x02, lum::sdp::write_sdp(sdp), 2}})});
    }
    return build_mxf(layout);
}

TEST(MxfOp47, DecodesTheEncodedPages)
{
    // From the first package, and after 120 packages of AFD alone: the
    // subtitles that begin after the probe's packages are found all the
    // same, each on its own frame.
    std::vector<uint64_t> starts_from_the_first;
    for (const size_t lead : {size_t(0), size_t(120)}) {
        auto extraction = open(op47_file(lead));
        ASSERT_TRUE(extraction) << lead << ": " << extraction.error().display();
        EXPECT_EQ(extraction->report.payload, lum::extract::PayloadForm::Op47Sdp) << lead;
        ASSERT_TRUE(extraction->teletext) << lead;
        std::vector<captions::TimedPage> pages;
        while (auto item = extraction->teletext->next()) {
            ASSERT_TRUE(*item) << item->error().display();
            pages.push_back(std::move(**item));
        }
        ASSERT_EQ(pages.size(), 2u) << lead;
        auto text_of = [](const captions::TimedPage& p) {
            std::string s;
            for (const auto& cell : p.page.rows.at(0).cells)
                s += char(cell.character);
            return s;
        };
        EXPECT_NE(text_of(pages[0]).find("First subtitle"), std::string::npos);
        EXPECT_NE(text_of(pages[1]).find("Second one"), std::string::npos);
        EXPECT_EQ(pages[0].page.rows[0].row, 20);
        EXPECT_EQ(lum::to_string(pages[0].shown_timecode),
                  lum::to_string(lum::Timecode::add_frames({}, pages[0].page.start, lum::FrameRate::Fps25)));
        EXPECT_LT(pages[0].page.start, pages[1].page.start);
        if (lead == 0) {
            starts_from_the_first = {pages[0].page.start, pages[1].page.start};
        } else {
            ASSERT_EQ(starts_from_the_first.size(), 2u);
            EXPECT_EQ(pages[0].page.start, starts_from_the_first[0] + lead);
            EXPECT_EQ(pages[1].page.start, starts_from_the_first[1] + lead);
        }
        EXPECT_EQ(extraction->pages->snapshot(), std::vector<std::string>{"888"}) << lead;
        const auto notes = extraction->notes->snapshot();
        ASSERT_FALSE(notes.empty()) << lead;
        EXPECT_EQ(notes[0], "teletext subtitle page 888") << lead;
    }
}

TEST(MxfExtract, MutatedFilesFailCleanly)
{
    const Bytes file = build_mxf(cdp_file(6, true));
    for_each_mutation(file, 0x4D58465F, 2000, [](const MutationBytes& bytes) {
        auto extraction = open(bytes);
        if (!extraction)
            return;
        if (extraction->source)
            drain(*extraction->source, 10000);
    });
}

// ---- Samples written by other tools -------------------------------------

/// The ST 436 element bytes that FFmpeg's demuxer gives for each data packet, by pts.
std::map<uint64_t, Bytes> ffprobe_data_packets(const std::filesystem::path& file)
{
    const auto out =
        run_tool("ffprobe", {"-v", "error", "-select_streams", "d", "-show_packets", "-show_data",
                             "-show_entries", "packet=pts,data", "-of", "default", file.string()});
    std::map<uint64_t, Bytes> packets;
    std::istringstream lines(out.out);
    std::string line;
    uint64_t pts = 0;
    Bytes data;
    // Hex dump lines: "00000010: 6101 4996 ...  a.I.i": the offset, the
    // groups, two spaces, the characters.
    auto is_dump_line = [](const std::string& l) {
        return l.size() > 10 && l[8] == ':' &&
               std::all_of(l.begin(), l.begin() + 8, [](char c) { return std::isxdigit(uint8_t(c)); });
    };
    while (std::getline(lines, line)) {
        if (line.starts_with("pts=")) {
            pts = std::stoull(line.substr(4));
        } else if (is_dump_line(line)) {
            const std::string groups = line.substr(10, line.find("  ", 10) - 10);
            std::string digits;
            for (char c : groups)
                if (c != ' ')
                    digits += c;
            const auto bytes = lum::from_hex(digits);
            if (bytes)
                data.insert(data.end(), bytes->begin(), bytes->end());
        } else if (line == "[/PACKET]") {
            packets[pts] = std::move(data);
            data.clear();
        }
    }
    return packets;
}

/// Rate, frame count, start timecode and every frame's CDP of an MXF file
/// at 29.97 against what ffprobe demuxes from it.
void expect_agrees_with_ffprobe(const std::filesystem::path& path)
{
    const auto bytes = lum::platform::read_file(path);
    ASSERT_TRUE(bytes);
    auto extraction = open(*bytes);
    ASSERT_TRUE(extraction) << extraction.error().display();
    const auto& report = extraction->report;

    const auto stream =
        run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                             "stream=r_frame_rate,nb_read_packets:format_tags=timecode", "-of",
                             "default=nw=1", path.string()});
    EXPECT_NE(stream.out.find("r_frame_rate=30000/1001"), std::string::npos);
    EXPECT_EQ(report.rate, lum::FrameRate::Fps29_97);
    EXPECT_NE(stream.out.find(fmt::format("nb_read_packets={}", report.frames)), std::string::npos)
        << stream.out;
    EXPECT_NE(stream.out.find("TAG:timecode=" + lum::to_string(report.start)), std::string::npos)
        << stream.out;

    const auto packets = ffprobe_data_packets(path);
    const Drained d = drain(*extraction->source);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_EQ(d.frames.size(), packets.size());
    for (const auto& frame : d.frames) {
        const auto found = packets.find(frame.frame_index);
        ASSERT_NE(found, packets.end()) << frame.frame_index;
        const Bytes& element = found->second;
        // The element FFmpeg demuxed for this frame holds exactly our CDP.
        const auto at = std::search(element.begin(), element.end(), frame.cdp.begin(), frame.cdp.end());
        EXPECT_NE(at, element.end()) << "frame " << frame.frame_index;
        EXPECT_EQ(frame.timecode, lum::Timecode::add_frames(report.start, frame.frame_index, report.rate));
        EXPECT_TRUE(lum::cdp::parse_cdp(frame.cdp)) << frame.frame_index;
    }
}

class MxfSample : public ::testing::TestWithParam<const char*> {};

TEST_P(MxfSample, AgreesWithFfprobe)
{
    ORV_REQUIRE_SAMPLE(path, GetParam());
    ORV_REQUIRE_PROGRAM("ffprobe");
    expect_agrees_with_ffprobe(path);
}

TEST(MxfExtract, BuilderFilesAgreeWithFfprobe)
{
    // The test builder's files must be MXF that another reader takes: OP1a,
    // packages linked to their essence tracks, the ANC track demuxed.
    ORV_REQUIRE_PROGRAM("ffprobe");
    const std::filesystem::path path = temp_dir() / "builder-anc.mxf";
    ASSERT_TRUE(lum::platform::write_file_atomic(path, build_mxf(cdp_file(12, true))));
    expect_agrees_with_ffprobe(path);
    // FFmpeg copies its packets without a complaint.
    const auto copy = run_tool("ffmpeg", {"-v", "error", "-nostdin", "-i", path.string(), "-map", "0", "-c",
                                          "copy", "-f", "null", "-"});
    EXPECT_EQ(copy.exit_code, 0);
    EXPECT_EQ(copy.err, "");
}

INSTANTIATE_TEST_SUITE_P(St436, MxfSample,
                         ::testing::Values("mxf/made-st436-ffmpeg.mxf", "mxf/made-st436-gst.mxf"));

TEST(MxfSampleD10, NoCaptions)
{
    ORV_REQUIRE_SAMPLE(path, "mxf/d10-625-no-captions.mxf");
    const auto bytes = lum::platform::read_file(path);
    ASSERT_TRUE(bytes);
    auto extraction = open(*bytes);
    ASSERT_FALSE(extraction);
    EXPECT_EQ(extraction.error().display(), no_captions_in(2));
}

/// The line 21 byte pairs of each picture as FFmpeg's readeia608 filter reads
/// them from the decoded video: field 1 and field 2 by frame.
std::vector<std::array<uint16_t, 2>> readeia608_pairs(const std::filesystem::path& file)
{
    const auto out = run_tool("ffmpeg", {"-v", "error", "-i", file.string(), "-vf",
                                         "readeia608=scan_min=0:scan_max=40,metadata=mode=print:file=-", "-f",
                                         "null", "-"});
    std::vector<std::array<uint16_t, 2>> frames;
    std::istringstream lines(out.out);
    std::string line;
    constexpr std::string_view kPrefix = "lavfi.readeia608.";
    while (std::getline(lines, line)) {
        if (line.starts_with("frame:")) {
            frames.push_back({0, 0});
        } else if (line.starts_with(kPrefix) && !frames.empty()) {
            // "lavfi.readeia608.1.cc=0x8080"
            const std::string rest = line.substr(kPrefix.size());
            if (rest.size() == 11 && (rest[0] == '0' || rest[0] == '1') && rest.substr(1, 6) == ".cc=0x")
                frames.back()[size_t(rest[0] - '0')] = uint16_t(std::stoul(rest.substr(7), nullptr, 16));
        }
    }
    return frames;
}

TEST(MxfSampleD10, Line21AgreesWithReadeia608)
{
    ORV_REQUIRE_SAMPLE(path, "mxf/made-d10-line21.mxf.gz");
    ORV_REQUIRE_PROGRAM("gzip");
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto unzipped = run_tool("gzip", {"-dc", path.string()});
    ASSERT_EQ(unzipped.exit_code, 0);
    const Bytes file(unzipped.out.begin(), unzipped.out.end());
    const auto mxf = temp_dir() / "d10-line21.mxf";
    ASSERT_TRUE(lum::platform::write_file_atomic(mxf, file));
    const auto expected = readeia608_pairs(mxf);
    ASSERT_EQ(expected.size(), 30u);

    auto extraction = open(file);
    ASSERT_TRUE(extraction) << extraction.error().display();
    EXPECT_EQ(extraction->report.carriage, lum::extract::CarriageKind::Line21Vbi);
    EXPECT_EQ(extraction->report.payload, lum::extract::PayloadForm::Cea608BytePairs);
    EXPECT_EQ(extraction->report.rate, lum::FrameRate::Fps29_97);
    const Drained d = drain(*extraction->source);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_EQ(d.frames.size(), expected.size());
    for (const auto& frame : d.frames) {
        const auto cdp = lum::cdp::parse_cdp(frame.cdp);
        ASSERT_TRUE(cdp && cdp->cc_data) << frame.frame_index;
        ASSERT_EQ(cdp->cc_data->size(), 20u);
        const auto& want = expected.at(frame.frame_index);
        EXPECT_EQ((*cdp->cc_data)[0], (lum::CcTriplet{0xFC, uint8_t(want[0] >> 8), uint8_t(want[0])}))
            << frame.frame_index;
        EXPECT_EQ((*cdp->cc_data)[1], (lum::CcTriplet{0xFD, uint8_t(want[1] >> 8), uint8_t(want[1])}))
            << frame.frame_index;
    }
    EXPECT_EQ(extraction->notes->snapshot(),
              std::vector<std::string>{
                  "line 21 waveform in 30 of 30 pictures in field 1 (line 21), 30 in field 2 (line 284)"});
}

TEST(MxfSampleD10, Line21PicturesThatCannotBeDecodedAreNamed)
{
    ORV_REQUIRE_SAMPLE(path, "mxf/made-d10-line21.mxf.gz");
    ORV_REQUIRE_PROGRAM("gzip");
    const auto unzipped = run_tool("gzip", {"-dc", path.string()});
    ASSERT_EQ(unzipped.exit_code, 0);
    const Bytes file(unzipped.out.begin(), unzipped.out.end());
    auto counter = std::make_shared<std::atomic<uint64_t>>(0);
    auto input =
        std::make_shared<lum::io::CountingReader>(std::make_unique<lum::io::MemoryReader>(file), counter);
    // Every picture's decode fails: the message says so instead of claiming
    // that the file carries nothing at all.
    const captions::PictureRowDecoder refuse =
        [](lum::ByteView, bool) -> lum::Result<captions::DecodedRows, lum::ContainerError> {
        return lum::fail(lum::ContainerError::invalid("MPEG-2 picture", "damaged slice"));
    };
    auto extraction = lum::mxf::extract_mxf(input, file.size(), {}, counter, refuse);
    ASSERT_FALSE(extraction);
    EXPECT_EQ(
        extraction.error().display(),
        "no captions: no CEA-608/708 captions or OP-47 subtitles found in the first 30 content packages; "
        "the D-10 (IMX) pictures' line 21 rows could not be decoded (invalid MPEG-2 picture: damaged "
        "slice)");
}

} // namespace
