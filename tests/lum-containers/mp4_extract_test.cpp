/*
 * Builds small MP4 and MOV files in memory, runs them through mp4::extract_captions and checks the
 * report, the notes and the caption frames that come out. Most in-memory tests go through
 * extract_bytes, which opens the file, drains the caption source and returns the lot as one
 * Extracted value; the top-level box walk is tested directly. The later tests run sample files
 * from disk and compare the result with what ffprobe or ffmpeg reads from the same file. Expected
 * frame numbers follow from sample durations, composition offsets and edit lists, so changing one
 * of those values in a test moves the frames it expects.
 */
#include "lum-containers/mp4/extract.h"

#include <cmath>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-base/text.h"
#include "lum-containers/mp4/boxes.h"
#include "lum-core/cdp.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/caption_texts.h"
#include "support/drain.h"
#include "support/mp4_builder.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace lum;
namespace b = orv::test::mp4;

// One finished extraction, kept by value so that tests can look at it after the source is gone. A
// file that cannot be opened at all gives an error result instead; `errors` holds what went wrong
// later, while the frames were being read.
struct Extracted {
    extract::ExtractionReport report;
    std::vector<CaptionFrame> frames;
    std::vector<std::string> errors;
    std::vector<std::string> notes;
};

// Opens the bytes as a container and reads the captions to the end. TRY hands an opening error
// straight back to the caller, which is how the refusal tests get at its text.
ContainerResult<Extracted> extract_bytes(const b::Bytes& file, extract::ExtractOptions options = {})
{
    const ContainerKind kind = ContainerKind::detect(file);
    auto extraction =
        TRY(mp4::extract_captions(std::make_unique<io::MemoryReader>(file), file.size(), kind, options));
    Extracted out;
    // The report is copied before a frame is drained, so it holds what was known on opening. Track
    // choice, start timecode and skipped samples must therefore be settled by then.
    out.report = extraction.report;
    orv::test::DrainedSource drained = orv::test::drain_source(*extraction.source);
    out.frames = std::move(drained.frames);
    out.errors = std::move(drained.errors);
    // The snapshot comes after the drain, so that it can also hold notes added while the frames
    // were being read.
    out.notes = extraction.notes->snapshot();
    return out;
}

// Leaves handler, sample entry and timing at the builder's defaults. The tests rely on these
// giving an avc1 track with frames 1001 ticks apart at 30000 ticks a second, that is 29.97 fps.
b::TrackDesc video_track(std::vector<b::Bytes> samples)
{
    b::TrackDesc t;
    t.id = 1;
    t.samples = std::move(samples);
    return t;
}

// `entry` selects the payload wrapping and must fit the samples: c608 goes with cdat_sample, c708
// with ccdp_sample.
b::TrackDesc caption_track(uint32_t id, std::string_view entry, std::vector<b::Bytes> samples)
{
    b::TrackDesc t;
    t.id = id;
    t.handler = "clcp";
    t.entry = entry;
    t.samples = std::move(samples);
    return t;
}

// Pictures without caption SEI. They give the video its frame timing, on which caption samples are
// placed, without adding captions of their own.
std::vector<b::Bytes> blank_video(size_t n)
{
    return std::vector<b::Bytes>(n, b::h264_sample(std::nullopt));
}

// With two caption tracks and caption SEI in one file, a single source is read and the others are
// named in the notes. The default choice is the c708 track even though the c608 track comes before
// it.
TEST(Mp4Extract, CaptionTrackChoiceAndNotes)
{
    b::MovieDesc desc;
    desc.brand = "qt  ";
    desc.timescale = 30000;
    // c608 (ID 3) comes first in the moov, c708 (ID 4) is read; the video's
    // first sample also carries SEI.
    std::vector<b::Bytes> video = blank_video(4);
    video[0] = b::h264_sample(std::vector<b::Triplet>{{0xFC, 0x94, 0x20}});
    const b::Bytes cdp = {0x96, 0x69, 0x0B, 0x4F, 0x43, 0x00, 0x00, 0x74, 0x00, 0x00, 0x00};
    auto c708 = caption_track(4, "c708", {b::ccdp_sample(cdp), b::ccdp_sample(cdp), b::ccdp_sample(cdp)});
    // Samples 0 and 1 share frame 1; sample 2 lands on frame 3.
    c708.durations = {0, 2002, 1};
    // A media time of -1 marks an empty edit, which delays the track by 1001 ticks, one frame. The
    // durations put the samples at 0, 0 and 2002; with the delay they are shown at 1001, 1001 and
    // 3003, which are frames 1, 1 and 3.
    c708.edits = {{1001, -1, 1}, {4004, 0, 1}};
    desc.tracks = {video_track(video), caption_track(3, "c608", {b::cdat_sample({0x94, 0x20})}), c708};
    const auto got = extract_bytes(b::build_movie(desc));
    ASSERT_TRUE(got) << got.error().display();
    const auto& r = got->report;
    EXPECT_EQ(r.source, "track 4");
    // Carriages are listed by kind, so the two caption tracks give one entry. `carriage` below is
    // the kind that was read.
    EXPECT_EQ(r.carriages,
              (std::vector{extract::CarriageKind::QuicktimeCaptionTrack, extract::CarriageKind::H264SeiA53}));
    EXPECT_EQ(r.carriage, extract::CarriageKind::QuicktimeCaptionTrack);
    EXPECT_EQ(r.payload, extract::PayloadForm::Cdp);
    EXPECT_EQ(r.rate, FrameRate::Fps29_97);
    // Counts the caption track's three samples, not the four video pictures. Samples that share a
    // frame count separately.
    EXPECT_EQ(r.frames, 3u);
    EXPECT_EQ(r.timecode_source, "default");
    EXPECT_EQ(to_string(r.start), "00:00:00;00");
    EXPECT_TRUE(r.drop_frame);
    EXPECT_EQ(r.notes,
              (std::vector<std::string>{
                  "ignored additional caption track 3",
                  "A/53 captions are also present in the video SEI; extract them with --carriage sei",
                  "no timecode track; starting at 00:00:00:00",
                  "1 sample(s) share a video frame with another",
              }));
    ASSERT_EQ(got->frames.size(), 3u);
    EXPECT_EQ(got->frames[0].frame_index, 1u);
    EXPECT_EQ(got->frames[1].frame_index, 1u);
    EXPECT_EQ(got->frames[2].frame_index, 3u);
    // The CDP must come through byte for byte; it is not rebuilt on the way.
    EXPECT_EQ(got->frames[2].cdp, cdp);
    EXPECT_EQ(to_string(got->frames[2].timecode), "00:00:00;03");

    // With --carriage sei the caption tracks are named and the SEI is read.
    const auto sei = extract_bytes(b::build_movie(desc), {.carriage = extract::Carriage::Sei});
    ASSERT_TRUE(sei) << sei.error().display();
    EXPECT_EQ(sei->report.source, "track 1");
    EXPECT_EQ(sei->report.payload, extract::PayloadForm::A53CcData);
    // The track that would have been read by default is named first, so the order here is 4 then
    // 3, not the order in the moov.
    EXPECT_EQ(sei->report.notes[0], "ignored caption track 4 (--carriage sei)");
    EXPECT_EQ(sei->report.notes[1], "ignored caption track 3 (--carriage sei)");
    // Four pictures but one frame: a picture without caption SEI yields nothing.
    ASSERT_EQ(sei->frames.size(), 1u);
    EXPECT_EQ(sei->frames[0].frame_index, 0u);
}

// Checks that SEI captions come out in presentation order, numbered from the first picture shown,
// with labels taken from the timecode track. The payloads 1 to 4 are the presentation positions,
// so a wrong order shows up directly.
TEST(Mp4Extract, SeiTimingWithBFramesEditsAndTmcd)
{
    b::MovieDesc desc;
    desc.timescale = 600;
    // Decode order I P B B with ctts; the edit list cuts the composition delay.
    auto video = video_track({b::h264_sample(std::vector<b::Triplet>{{0xFC, 1, 1}}),
                              b::h264_sample(std::vector<b::Triplet>{{0xFC, 4, 4}}),
                              b::h264_sample(std::vector<b::Triplet>{{0xFC, 2, 2}}),
                              b::h264_sample(std::vector<b::Triplet>{{0xFC, 3, 3}})});
    // Decode times 0, 1001, 2002, 3003 plus these offsets give 2002, 5005, 3003, 4004. Taking off
    // the edit's media time of 2002 leaves 0, 3003, 1001, 2002: frames 0, 3, 1, 2 for payloads 1,
    // 4, 2, 3.
    video.cts = {2002, 4004, 1001, 1001}; // I P B B: presented as I B B P
    // The two times use different clocks. The length is in movie ticks of 1/600 s, where four
    // frames last about 80; the media time is in the track's own ticks.
    video.edits = {{80, 2002, 1}};
    b::TrackDesc tc;
    tc.id = 2;
    tc.handler = "tmcd";
    tc.entry = "tmcd";
    // Flag 1 marks drop-frame counting. One hour then holds 108000 - 2 * 54 = 107892 frames,
    // because two labels are dropped in 54 of the 60 minutes, so the counter below reads exactly
    // one hour.
    tc.tmcd_flags = 1;
    tc.samples = {b::tmcd_sample(107892)}; // 01:00:00;00
    // One timecode sample lasts for all four frames (4 * 1001), so the labels of frames 1 to 3
    // have to be counted on from it.
    tc.delta = 4004;
    desc.tracks = {video, tc};
    const auto got = extract_bytes(b::build_movie(desc));
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->report.timecode_source, "tmcd track");
    EXPECT_EQ(to_string(got->report.start), "01:00:00;00");
    EXPECT_EQ(got->report.carriages, (std::vector{extract::CarriageKind::H264SeiA53}));
    EXPECT_EQ(got->report.notes,
              (std::vector<std::string>{"samples reordered from decode to presentation order (ctts)"}));
    ASSERT_EQ(got->frames.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got->frames[i].frame_index, i);
        // SEI carries bare cc_data, yet the frames hold CDPs: the extractor wraps the triplets,
        // and they must be parsed out again to be compared.
        const auto cdp = cdp::parse_cdp(got->frames[i].cdp);
        ASSERT_TRUE(cdp && cdp->cc_data);
        EXPECT_EQ(cdp->cc_data->at(0), (CcTriplet{0xFC, uint8_t(i + 1), uint8_t(i + 1)}));
        EXPECT_EQ(cdp->sequence_counter, i); // numbered in presentation order
    }
    EXPECT_EQ(to_string(got->frames[3].timecode), "01:00:00;03");
}

// Pins the exact error texts for files that cannot be read, and above all that a file which was
// cut is told apart from one that is whole but has no moov.
TEST(Mp4Extract, RefusalsAndCutFiles)
{
    b::MovieDesc desc;
    desc.tracks = {video_track(blank_video(2)),
                   caption_track(2, "c608", {b::cdat_sample({0x94, 0x20}), b::cdat_sample({0x94, 0x2C})})};
    const b::Bytes file = b::build_movie(desc);
    // Finds the moov by counting back its payload and its 8-byte header from the end. This holds
    // only while the builder writes the moov as the last box.
    const size_t moov_at = file.size() - b::build_moov_payload(desc).size() - 8;

    // A success turns into the word "extracted", so an unexpected one shows up as a readable
    // mismatch.
    auto error_of = [](const b::Bytes& f, extract::ExtractOptions o = {}) {
        const auto got = extract_bytes(f, o);
        return got ? std::string("extracted") : got.error().display();
    };
    EXPECT_EQ(error_of(file, {.carriage = extract::Carriage::Anc}),
              "unsupported: MOV/MP4 carries captions in a caption track or video SEI, not anc");
    // Keeps the moov's 8-byte header and 12 bytes of its payload, so the box is recognised but
    // incomplete.
    b::Bytes cut_moov(file.begin(), file.begin() + moov_at + 20);
    EXPECT_EQ(error_of(cut_moov), "invalid mp4: the file is cut short inside its moov box (at byte " +
                                      std::to_string(cut_moov.size()) + "): the sample index is incomplete");
    // The cut falls exactly between two boxes. Nothing shows that bytes are gone, so the message
    // cannot speak of a cut.
    b::Bytes no_moov(file.begin(), file.begin() + moov_at);
    EXPECT_EQ(error_of(no_moov), "invalid mp4: no moov box");
    // Byte 40 lies inside the box before the moov, so here the cut is visible and the message can
    // explain the absent moov by it.
    b::Bytes cut_mdat(file.begin(), file.begin() + 40);
    EXPECT_EQ(error_of(cut_mdat),
              "invalid mp4: no moov box: the file is cut short at byte 40, and its moov (the "
              "sample index) came after that");

    const b::Bytes video_only = b::build_movie(b::MovieDesc{1000, {video_track(blank_video(1))}, "isom"});
    b::Bytes mpeg4 = video_only;
    // The `- 1` leaves out the literal's closing zero byte, which would otherwise be part of the
    // search. The new name is also four bytes long, so box sizes and chunk offsets still hold.
    const auto entry = std::search(mpeg4.begin(), mpeg4.end(), std::begin("avc1"), std::end("avc1") - 1);
    std::copy_n("mp4v", 4, entry);
    EXPECT_EQ(error_of(mpeg4), "no captions: no caption track or A/53 video track found");
    EXPECT_EQ(error_of(video_only, {.carriage = extract::Carriage::Track}),
              "no captions: --carriage track: the file has no caption track");
    b::MovieDesc no_avcc{1000, {video_track(blank_video(1))}, "isom"};
    // Without a NAL length size the builder writes no decoder configuration. The reader needs that
    // box to split a sample into NAL units, so the file is refused rather than read as having no
    // captions.
    no_avcc.tracks[0].nal_length_size.reset();
    EXPECT_EQ(error_of(b::build_movie(no_avcc)), "invalid mp4: video sample entry has no avcC/hvcC");
}

// Two cases in one file: a cut that costs no samples, and captions that start before the picture
// does.
TEST(Mp4Extract, CutMdatAfterMoovAndEarlySamples)
{
    // A caption track whose first sample comes before the video's first frame.
    b::MovieDesc desc;
    desc.timescale = 30000;
    auto video = video_track(blank_video(3));
    // The empty edit delays the video by 2002 ticks, while the captions start at 0, 1001 and 2002.
    // The first two come before any picture and are skipped; the third falls on the first picture
    // and becomes frame 0.
    video.edits = {{2002, -1, 1}, {3003, 0, 1}};
    desc.tracks = {video, caption_track(2, "c608",
                                        {b::cdat_sample({0x94, 0x20}), b::cdat_sample({0x94, 0x2C}),
                                         b::cdat_sample({0x94, 0x2F})})};
    b::Bytes file = b::build_movie(desc);
    // Put a trailing mdat after the moov and cut it short.
    file = b::concat({file, b::box("mdat", b::Bytes(100, 0))});
    // The trailing mdat is 108 bytes long and 58 of them stay. It holds zeros that no track points
    // to, so extraction succeeds and the cut is merely noted.
    file.erase(file.end() - 50, file.end());
    const auto got = extract_bytes(file);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->report.notes.front(), "the file is cut short at byte " + std::to_string(file.size()) +
                                             ": samples after that are missing");
    EXPECT_EQ(got->report.notes.back(), "skipped 2 sample(s) presented before the first video frame");
    ASSERT_EQ(got->frames.size(), 1u);
    EXPECT_EQ(got->frames[0].frame_index, 0u);
}

// Tests the walk over top-level boxes by itself: which sizes it lists, when it calls a file
// incomplete and when it gives up. The ftyp in front is 16 bytes long, hence the 16 in the lists
// and error texts.
TEST(Mp4Extract, TopLevelWalk)
{
    const b::Bytes ftyp = b::box("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0}); // 16 bytes
    // When `error` is set the walk must fail with that text, and `sizes` and `complete` are not
    // looked at.
    struct Case {
        const char* name;
        b::Bytes tail;
        std::vector<uint64_t> sizes; // of the boxes listed
        bool complete = true;
        const char* error = nullptr;
    };
    // A size of 0 means "to the end of the file", and a size of 1 means that a 64-bit size follows
    // the type. A box that declares 99 bytes with 12 left is listed as 12 and clears `complete`;
    // seven stray bytes are too few for a header and leave it set.
    const Case cases[] = {
        {"a size-0 last box runs to the end", {0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3, 4}, {16, 12}},
        {"fewer than 8 trailing bytes are not examined", {0, 0, 0, 99, 'm', 'd', 'a'}, {16}},
        {"a box running past the end is cut", {0, 0, 0, 99, 'm', 'd', 'a', 't', 1, 2, 3, 4}, {16, 12}, false},
        {"a largesize header cut short",
         {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0},
         {},
         true,
         "invalid box: truncated largesize at 16"},
        {"a size below the header",
         {0, 0, 0, 4, 'f', 'r', 'e', 'e'},
         {},
         true,
         "invalid box: 'free' at 16 declares 4 bytes but 8 are available"},
    };
    for (const Case& c : cases) {
        const b::Bytes file = b::concat({ftyp, c.tail});
        io::MemoryReader input(file);
        const auto top = mp4::walk_top_level(input, file.size());
        if (c.error) {
            ASSERT_FALSE(top) << c.name;
            EXPECT_EQ(top.error().display(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(top) << c.name << ": " << top.error().display();
        std::vector<uint64_t> sizes;
        for (const auto& box : top->boxes)
            sizes.push_back(box.size);
        EXPECT_EQ(sizes, c.sizes) << c.name;
        EXPECT_EQ(top->complete, c.complete) << c.name;
    }

    // A header with no payload, the smallest box there can be.
    const b::Bytes free_box = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    b::Bytes many;
    for (size_t i = 0; i < mp4::kMaxTopLevelBoxes; ++i)
        many.insert(many.end(), free_box.begin(), free_box.end());
    io::MemoryReader limit(many);
    // The limit is inclusive: exactly kMaxTopLevelBoxes boxes pass, and one more fails the whole
    // walk instead of giving a shortened list.
    EXPECT_EQ(mp4::walk_top_level(limit, many.size()).value().boxes.size(), mp4::kMaxTopLevelBoxes);
    many.insert(many.end(), free_box.begin(), free_box.end());
    io::MemoryReader over(many);
    EXPECT_EQ(mp4::walk_top_level(over, many.size()).error().display(),
              "invalid mp4: too many top-level boxes");
}

// Makes one timecode sample per counter, each at the default duration, so that counter n belongs
// to video frame n. No flags are set, so labels count without dropping and print with colons.
b::TrackDesc timecode_track(std::vector<uint32_t> counters)
{
    b::TrackDesc t;
    t.id = 2;
    t.handler = "tmcd";
    t.entry = "tmcd";
    for (uint32_t c : counters)
        t.samples.push_back(b::tmcd_sample(c));
    return t;
}

// Covers a timecode track that jumps, then one whose sample cannot be read, in a whole file and in
// a cut one.
TEST(Mp4Extract, TimecodeTrackBreaksAndCuts)
{
    b::MovieDesc desc;
    desc.timescale = 30000;
    // Counters 100, 101, 102, 110 on frames 0 to 3: one break; labels follow it.
    desc.tracks = {
        video_track({b::h264_sample(std::vector<b::Triplet>{{0xFC, 1, 1}}), b::h264_sample(std::nullopt),
                     b::h264_sample(std::nullopt), b::h264_sample(std::vector<b::Triplet>{{0xFC, 2, 2}})}),
        timecode_track({100, 101, 102, 110})};
    b::Bytes file = b::build_movie(desc);
    const auto got = extract_bytes(file);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->report.notes,
              (std::vector<std::string>{"timecode track has 1 break(s); labels follow it"}));
    // Counter 100 at 30 labels a second is 3 seconds and 10 frames.
    EXPECT_EQ(to_string(got->report.start), "00:00:03:10");
    ASSERT_EQ(got->frames.size(), 2u);
    // This is the caption on frame 3, where the counter reads 110, so 3 seconds and 20 frames.
    // Counting on from the start would give 103, or 00:00:03:13.
    EXPECT_EQ(to_string(got->frames[1].timecode), "00:00:03:20");

    // The timecode sample moved past the end of the input: a complete file
    // fails, a file cut short starts at 00:00:00:00 with a note.
    const std::string stco = "stco";
    // The timecode track is the last one in the moov, so the last stco in the file belongs to it.
    const size_t last_stco = std::string(file.begin(), file.end()).rfind(stco);
    ASSERT_NE(last_stco, std::string::npos);
    // Overwriting keeps the file's size, so this stays 150 bytes past its end.
    const uint32_t beyond = uint32_t(file.size() + 150);
    // From the type name, 4 bytes of name, 4 of version and flags and 4 of entry count come before
    // the first chunk offset, hence 12. The offset is stored with its high byte first.
    for (size_t i = 0; i < 4; ++i)
        file[last_stco + 12 + i] = uint8_t(beyond >> (24 - 8 * i));
    const std::string eof = fmt::format("wanted 4 bytes at offset {}, the input ends after 0", beyond);
    const auto complete = extract_bytes(file);
    ASSERT_FALSE(complete);
    EXPECT_EQ(complete.error().display(), eof);

    // Uncut, the added box would reach past offset 150 and the sample could be read, so it is the
    // cut that takes it away.
    file = b::concat({file, b::box("mdat", b::Bytes(200, 0))}); // ends at 208 past the moov...
    file.erase(file.end() - 100, file.end());                   // ...cut at 108, before the sample
    const auto cut = extract_bytes(file);
    ASSERT_TRUE(cut) << cut.error().display();
    EXPECT_EQ(cut->report.timecode_source, "default");
    // The order matters: first the cut, then what it cost, then the default start that follows
    // from it.
    EXPECT_EQ(
        cut->report.notes,
        (std::vector<std::string>{
            fmt::format("the file is cut short at byte {}: samples after that are missing", file.size()),
            fmt::format("the timecode track's sample is past the cut ({}): labels start at "
                        "00:00:00:00; pass --start-tc for the real start",
                        eof),
            "no timecode track; starting at 00:00:00:00"}));
}

// The moov and the movie fragments can both list samples. Fragments are not read, so the outcome
// depends on whether the moov lists samples for the video track.
TEST(Mp4Extract, FragmentedFiles)
{
    // A moof after the moov makes the file fragmented. Video samples listed in
    // the moov are read, with a note...
    b::MovieDesc desc;
    desc.timescale = 30000;
    desc.tracks = {video_track({b::h264_sample(std::vector<b::Triplet>{{0xFC, 0x94, 0x20}})})};
    // The payload is eight zero bytes, not a real fragment: finding the box is enough to call the
    // file fragmented.
    const b::Bytes moof = b::box("moof", b::Bytes(8, 0));
    const auto some = extract_bytes(b::concat({b::build_movie(desc), moof}));
    ASSERT_TRUE(some) << some.error().display();
    EXPECT_EQ(some->report.notes.front(),
              "the file is fragmented: samples in its movie fragments are not read");
    EXPECT_EQ(some->frames.size(), 1u);

    // ...while a video track with none there is refused as fragmented, even
    // when another track (here a timecode track) has samples in the moov.
    desc.tracks = {video_track({}), timecode_track({0})};
    const auto none = extract_bytes(b::concat({b::build_movie(desc), moof}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "unsupported: fragmented MP4 (moof/mvex)");
}

// Runs extraction on damaged copies of a valid file. Either outcome is accepted for a variant, an
// error or an extraction, so what the test catches is a crash or an escaping exception.
TEST(Mp4Extract, MutatedFilesFailCleanly)
{
    b::MovieDesc desc;
    desc.timescale = 30000;
    auto video = video_track(
        {b::h264_sample(std::vector<b::Triplet>{{0xFC, 0x94, 0x20}}), b::h264_sample(std::nullopt)});
    video.cts = {1001, 0};
    b::TrackDesc tc;
    tc.id = 3;
    tc.handler = "tmcd";
    tc.entry = "tmcd";
    tc.samples = {b::tmcd_sample(5)};
    // Video SEI with composition offsets, a c608 track and a timecode track sit in one file, so
    // that mutations can reach the tables of all three.
    desc.tracks = {
        video, caption_track(2, "c608", {b::cdat_sample({0x94, 0x20}), b::cdat_sample({1, 2}, {3, 4})}), tc};
    const b::Bytes file = b::build_movie(desc);
    // The undamaged file must extract, or the failures below would say nothing about the damage.
    ASSERT_TRUE(extract_bytes(file));
    size_t extracted = 0;
    orv::test::for_each_mutation(file, 0x6D703421, 3000, [&](const orv::test::MutationBytes& variant) {
        if (const auto got = extract_bytes(variant); got)
            ++extracted;
    });
    // Guards against a run in which every variant is refused early and the later reading code is
    // never reached.
    EXPECT_GT(extracted, 0u);
}

// --- Real files, checked against ffprobe --------------------------------------

struct ProbePacket {
    // In seconds, as ffprobe prints it; the tests turn it into a frame index by multiplying by the
    // frame rate and rounding.
    double pts_time = 0;
    std::vector<uint8_t> data;
};

/// The packets of one stream with their data, as ffprobe reads them.
std::vector<ProbePacket> probe_packets(const std::filesystem::path& file, int stream)
{
    const auto out = orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", std::to_string(stream),
                                                     "-show_packets", "-show_data", file.string()});
    std::vector<ProbePacket> packets;
    std::istringstream lines(out.out);
    std::string line;
    // Hex dump lines: "00000010: f2e5 fc20 6120 ...  ascii", 16 bytes in 8 groups.
    constexpr size_t kHexStart = 10, kHexWidth = 39;
    // A "pts_time=" line starts a new packet, and the hex rows after it belong to that packet.
    // Rows before the first packet are ignored.
    while (std::getline(lines, line)) {
        if (line.rfind("pts_time=", 0) == 0) {
            packets.push_back({std::stod(line.substr(9)), {}});
        } else if (!packets.empty() && line.size() > kHexStart && line[8] == ':') {
            // Eight offset digits, a colon and a space make 10 columns. Sixteen bytes are 32
            // digits with 7 spaces between the groups, so 39 columns stop short of the ASCII part,
            // which could otherwise be taken for hex.
            std::string hex = line.substr(kHexStart, kHexWidth);
            std::erase(hex, ' ');
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                packets.back().data.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
    }
    return packets;
}

// Uses EXPECT because ASSERT needs a function that returns void. A failed read or extraction is
// recorded here and an empty Extracted goes back, so callers have to cope with empty lists.
Extracted extract_file(const std::filesystem::path& path)
{
    const auto bytes = platform::read_file(path);
    EXPECT_TRUE(bytes);
    auto got = extract_bytes(bytes ? *bytes : b::Bytes{});
    EXPECT_TRUE(got) << got.error().display();
    return got ? std::move(*got) : Extracted{};
}

// Compares in two ways: the caption triplets of the whole file in order, and the frame on which
// each sample begins.
TEST(Mp4ExtractSamples, C608TrackMatchesFfprobe)
{
    ORV_REQUIRE_PROGRAM("ffprobe");
    ORV_REQUIRE_SAMPLE(path, "mov/made-c608.mov");
    const auto packets = probe_packets(path, 1);
    const auto got = extract_file(path);
    EXPECT_EQ(got.report.rate, FrameRate::Fps29_97);
    EXPECT_EQ(got.report.payload, extract::PayloadForm::Cea608BytePairs);
    ASSERT_FALSE(packets.empty());
    // Every pair that FFmpeg reads comes out, in order, from the sample's
    // frame on: a sample of more pairs than a 29.97 frame carries (20) is
    // spread over the frames it lasts, not refused.
    EXPECT_TRUE(got.errors.empty()) << got.errors.front();
    // CDPs are filled up with padding triplets that the track does not hold, so these are left out
    // before comparing.
    std::vector<CcTriplet> ours;
    for (const auto& frame : got.frames) {
        const auto cdp = cdp::parse_cdp(frame.cdp);
        ASSERT_TRUE(cdp && cdp->cc_data);
        for (const CcTriplet& t : *cdp->cc_data)
            if (t != kPaddingTriplet)
                ours.push_back(t);
    }
    std::vector<CcTriplet> theirs;
    // Moves forward only and is kept across packets, which works because both lists run in time
    // order.
    size_t frame = 0;
    for (const ProbePacket& packet : packets) {
        // The printed time is rounded, so the product is only close to a whole number: 0.033367 s
        // gives about 1.00000, frame 1. Cutting it off instead of rounding could land one frame
        // early.
        const uint64_t index = uint64_t(std::llround(packet.pts_time * 30000.0 / 1001.0));
        while (frame < got.frames.size() && got.frames[frame].frame_index < index)
            ++frame;
        ASSERT_LT(frame, got.frames.size());
        EXPECT_EQ(got.frames[frame].frame_index, index)
            << "the first frame of the sample at " << packet.pts_time;
        for (size_t t = 0; t + 3 <= packet.data.size(); t += 3)
            theirs.push_back({packet.data[t], packet.data[t + 1], packet.data[t + 2]});
    }
    EXPECT_EQ(ours, theirs);
    // Two empty lists would be equal too, so this makes sure that something was compared.
    EXPECT_FALSE(theirs.empty());
}

// Here a sample maps to exactly one frame and the CDP passes through unchanged, so packets and
// frames can be compared by position.
TEST(Mp4ExtractSamples, C708TrackMatchesFfprobe)
{
    ORV_REQUIRE_PROGRAM("ffprobe");
    ORV_REQUIRE_SAMPLE(path, "mov/made-c708.mov");
    const auto packets = probe_packets(path, 1);
    const auto got = extract_file(path);
    EXPECT_EQ(got.report.payload, extract::PayloadForm::Cdp);
    ASSERT_EQ(got.frames.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        // The packet is the whole sample: the ccdp atom around the CDP.
        const b::Bytes& sample = packets[i].data;
        // The atom's size and type take 8 bytes. This check must come before the slice below,
        // which would run past the end of a shorter sample.
        ASSERT_GT(sample.size(), 8u);
        EXPECT_EQ(got.frames[i].cdp, b::Bytes(sample.begin() + 8, sample.end())) << i;
        EXPECT_EQ(got.frames[i].frame_index, uint64_t(std::llround(packets[i].pts_time * 30000.0 / 1001.0)));
    }
}

// Checks start timecode and picture count against the container's own values as ffprobe prints
// them.
TEST(Mp4ExtractSamples, SeiWithBFramesAndTimecode)
{
    ORV_REQUIRE_PROGRAM("ffprobe");
    ORV_REQUIRE_SAMPLE(path, "mp4/made-h264-sei.mp4");
    const auto got = extract_file(path);
    // The output options leave bare values without section names or keys, so the two reads below
    // depend on the order: frame count first, then timecode.
    const auto tags = orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "0", "-show_entries",
                                                      "stream=nb_frames:stream_tags=timecode", "-of",
                                                      "default=nw=1:nk=1", path.string()});
    std::istringstream fields(tags.out);
    std::string frames, timecode;
    fields >> frames >> timecode;
    EXPECT_EQ(got.report.timecode_source, "tmcd track");
    EXPECT_EQ(to_string(got.report.start), timecode);
    EXPECT_EQ(got.report.frames, std::stoull(frames));
    EXPECT_EQ(got.report.carriage, extract::CarriageKind::H264SeiA53);
    ASSERT_FALSE(got.frames.empty());
    EXPECT_EQ(got.frames.front().frame_index, 0u);
    // Strictly rising indexes show that the reordered pictures are back in presentation order and
    // that no two share a frame.
    for (size_t i = 1; i < got.frames.size(); ++i)
        EXPECT_GT(got.frames[i].frame_index, got.frames[i - 1].frame_index);
    EXPECT_TRUE(got.errors.empty());
}

/// The cc_data that FFmpeg's decoder attaches to each picture, by the
/// picture's frame index at `rate` (its pts counted from 0).
std::map<uint64_t, std::vector<CcTriplet>> ffmpeg_cc_data(const std::filesystem::path& file, FrameRate rate)
{
    // The movie source with `subcc` offers the decoder's closed captions as a subtitle stream of
    // its own, so each packet holds the cc_data of one picture, in presentation order.
    const auto run = orv::test::run_tool(
        "ffprobe", {"-v", "error", "-f", "lavfi", "-i", fmt::format("movie={}[out0+subcc]", file.string()),
                    "-select_streams", "s", "-show_entries", "stream=time_base:packet=pts,data", "-show_data",
                    "-of", "json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // With exceptions turned off, bad JSON gives a discarded value. The function then returns an
    // empty map, which fails the caller's size check instead of ending the test run.
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    std::map<uint64_t, std::vector<CcTriplet>> frames;
    if (json.is_discarded() || !json.contains("packets") || !json.contains("streams"))
        return frames;
    const std::string time_base_text = json["streams"].at(0).at("time_base").get<std::string>();
    const auto time_base = lum::split(time_base_text, '/');
    const int64_t tb_num = int64_t(lum::parse_u64(time_base.at(0)).value());
    const int64_t tb_den = int64_t(lum::parse_u64(time_base.at(1)).value());
    for (const auto& packet : json["packets"]) {
        // Hex dump rows "00000010: f2e5 fc20 ...  ascii": the hex sits in the 39 columns after the offset.
        const std::string dump = packet.at("data").get<std::string>();
        std::string hex;
        for (std::string_view row : lum::split_lines(dump))
            if (row.size() > 10 && row[8] == ':')
                for (char c : row.substr(10, 39))
                    if (c != ' ')
                        hex.push_back(c);
        const Bytes bytes = from_hex(hex).value();
        std::vector<CcTriplet> triplets;
        for (size_t i = 0; i + 3 <= bytes.size(); i += 3)
            triplets.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
        // pts × tb seconds, on frames of den/num seconds, rounded to the nearest.
        const int64_t pts = packet.at("pts").get<int64_t>();
        // Rounds in whole numbers by adding half the divisor, with both sides doubled to avoid a
        // fraction. At a time base of 1/30000 and 30000/1001 fps, pts 1001 gives 90090000 /
        // 60060000, which is 1.5 and is cut to frame 1.
        const int64_t num = 2 * pts * tb_num * rate.num() + tb_den * rate.den();
        // Should two packets round to the same frame, the later one replaces the earlier, and the
        // caller's comparison of sizes would show the loss.
        frames[uint64_t(num / (2 * tb_den * int64_t(rate.den())))] = std::move(triplets);
    }
    return frames;
}

TEST(Mp4ExtractSamples, SeiCcDataMatchesFfmpegPictureByPicture)
{
    // Each picture's cc_data as FFmpeg's H.264 decoder exports it, on the same
    // frame: B-pictures reordered by ctts must land where FFmpeg shows them.
    ORV_REQUIRE_PROGRAM("ffprobe");
    ORV_REQUIRE_SAMPLE(path, "mp4/made-h264-sei.mp4");
    const auto got = extract_file(path);
    ASSERT_TRUE(got.errors.empty()) << got.errors.front();
    const auto theirs = ffmpeg_cc_data(path, got.report.rate);
    // Equal sizes, together with finding each of our frames in the map below, rule out missing
    // pictures as well as extra ones.
    ASSERT_EQ(got.frames.size(), theirs.size());
    // Keeps the test from passing on a file that gave few or no captions.
    ASSERT_GT(got.frames.size(), 100u);
    for (const CaptionFrame& frame : got.frames) {
        const auto want = theirs.find(frame.frame_index);
        ASSERT_NE(want, theirs.end()) << "frame " << frame.frame_index;
        const auto cdp = cdp::parse_cdp(frame.cdp);
        ASSERT_TRUE(cdp && cdp->cc_data) << "frame " << frame.frame_index;
        std::vector<CcTriplet> expected = want->second;
        // Our CDPs hold a fixed number of triplets for the frame rate, 20 at 29.97 fps, while
        // FFmpeg gives just those in the picture. Its list is padded to that length, so the
        // comparison also checks that padding comes last.
        expected.resize(got.report.rate.cc_count(), kPaddingTriplet);
        EXPECT_EQ(*cdp->cc_data, expected) << "frame " << frame.frame_index;
    }
}

TEST(Mp4ExtractSamples, SeiCueTextsMatchFfmpeg)
{
    // The whole road from MP4 SEI to cue text, against FFmpeg's 608 decoder.
    // Only the texts are compared: FFmpeg's SRT times for pop-on captions come
    // from its own buffering (its first cue starts at 0), not from the frame
    // on which a caption is shown; the frames are checked above.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_SAMPLE(path, "mp4/made-h264-sei.mp4");
    const std::vector<std::string> theirs = orv::test::ffmpeg_608_texts(path);
    // Two empty lists would match, so at least two cues are required first.
    ASSERT_GE(theirs.size(), 2u);
    EXPECT_EQ(orv::test::probe_608_texts(path), theirs);
}

// Separates two kinds of file without output: fragmented ones are an error, while a plain video
// without captions is a success with no frames.
TEST(Mp4ExtractSamples, FragmentedAndCaptionlessFiles)
{
    // Samples in movie fragments are not read: a file that has all of them
    // there is refused as such rather than read as empty.
    for (const char* name : {"mp4/frag-c608-track.mp4", "mp4/frag-h264-sei.mp4", "mp4/frag-hevc-sei.mp4",
                             "mp4/frag-malformed-sei.mp4"}) {
        ORV_REQUIRE_SAMPLE(frag, name);
        const auto got = extract_bytes(platform::read_file(frag).value());
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().display(), "unsupported: fragmented MP4 (moof/mvex)") << name;
    }
    ORV_REQUIRE_SAMPLE(plain, "mp4/no-captions.mp4");
    const auto bytes = platform::read_file(plain).value();
    const auto none = extract_bytes(bytes);
    ASSERT_TRUE(none); // H.264 video without captions: an SEI source that yields nothing
    EXPECT_TRUE(none->frames.empty());
    // The frame rate is worked out from the video timing, so it is reported even when no caption
    // is found.
    EXPECT_EQ(none->report.rate, FrameRate::Fps30);
}

} // namespace
