// Embedding into MP4/MOV at the container level: box serialisation, the
// input analysis and its refusals, the caption-track and SEI plans, and
// their verifiers. Fixtures are built with tests/support/mp4_builder (written
// apart from the reader) or by FFmpeg; outputs are read back by FFmpeg where
// the layout matters.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>

#include "lum-base/byte_sink.h"
#include "lum-containers/essence/sei.h"
#include "lum-containers/mp4/embed/analysis.h"
#include "lum-containers/mp4/embed/box_writer.h"
#include "lum-containers/mp4/embed/sei_embed.h"
#include "lum-containers/mp4/embed/sei_verify.h"
#include "lum-containers/mp4/embed/track_embed.h"
#include "lum-containers/mp4/embed/verify.h"
#include "lum-containers/mp4/sample_table.h"
#include "lum-platform/process.h"
#include "support/caption_sequence.h"
#include "support/mp4_builder.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
namespace mb = orv::test::mp4;
namespace captions = orv::test::captions;
namespace embed = lum::mp4::embed;
namespace sei = lum::mp4::sei_embed;
using lum::Bytes;
using lum::ByteView;
using lum::ContainerResult;
using lum::FrameRate;

// ---------------------------------------------------------------------------
// Fixtures

mb::TrackDesc video_track(size_t frames, bool with_cts = false)
{
    mb::TrackDesc t{.id = 1, .handler = "vide", .entry = "avc1", .timescale = 30000};
    t.samples.assign(frames, mb::h264_sample(std::nullopt));
    t.samples_per_chunk = 6;
    // Three states are used in these tests: true puts the media in this file, false makes the
    // reference external, and an empty value leaves out the dinf box.
    t.data_reference = true;
    if (with_cts) {
        // I0 P3 B1 B2 P6 B4 B5 ...: composition offsets from the decode order.
        const auto order = captions::decode_order(frames, 12);
        // Sample j is decoded at j * 1001 and shown at (order[j] + 2) * 1001, and the offset is
        // the difference. For P3 at j = 1 that is (3 - 1 + 2) * 1001 = 4004, for B1 at j = 2 it is
        // 1001. The two frames of delay keep these offsets from going negative, and the signed
        // casts keep order[j] - j from wrapping when a B frame is shown before its decode
        // position.
        for (size_t j = 0; j < frames; ++j)
            t.cts.push_back(int32_t((int64_t(order[j]) - int64_t(j) + 2) * 1001));
    }
    return t;
}

mb::TrackDesc sound_track()
{
    mb::TrackDesc t{.id = 2, .handler = "soun", .entry = "mp4a", .timescale = 48000, .delta = 1024};
    // Each sample gets its own length (100 to 139) and its own fill byte, which wraps past 255
    // from i = 37 (260 becomes 4) without repeating. A chunk copied from a neighbour's place
    // therefore does not compare equal.
    for (int i = 0; i < 40; ++i)
        t.samples.push_back(Bytes(100 + i, uint8_t(i * 7 + 1)));
    t.samples_per_chunk = 4;
    t.nal_length_size = std::nullopt;
    t.data_reference = true;
    return t;
}

mb::TrackDesc caption_track(uint32_t id, size_t frames)
{
    mb::TrackDesc t{.id = id, .handler = "clcp", .entry = "c708", .timescale = 30000};
    for (size_t i = 0; i < frames; ++i)
        t.samples.push_back(mb::ccdp_sample(captions::frame_cdp({}, FrameRate::Fps29_97, uint16_t(i))));
    t.samples_per_chunk = 10;
    t.nal_length_size = std::nullopt;
    return t;
}

Bytes movie(std::vector<mb::TrackDesc> tracks, std::string_view brand = "isom")
{
    // The builder puts the moov behind the media. Tests that expect a media shift of 0 depend on
    // this order, since a moov that grows at the end of the file moves no chunk.
    return mb::build_movie({.timescale = 1000, .tracks = std::move(tracks), .brand = brand});
}

std::vector<Bytes> programme_cdps(size_t frames)
{
    // CDP i holds the captions of frame i. At one frame rate these CDPs share one length, which
    // the chunk size sums further down count on.
    const auto programme = captions::caption_programme(frames);
    std::vector<Bytes> cdps;
    for (size_t i = 0; i < frames; ++i)
        cdps.push_back(captions::frame_cdp(programme[i], FrameRate::Fps29_97, uint16_t(i)));
    return cdps;
}

std::vector<uint32_t> sizes_of(const std::vector<Bytes>& items)
{
    std::vector<uint32_t> sizes;
    for (const Bytes& b : items)
        sizes.push_back(uint32_t(b.size()));
    return sizes;
}

ContainerResult<embed::MoovPlan> analyse_bytes(const Bytes& file)
{
    lum::io::MemoryReader in(file);
    return embed::read_moov(in, file.size());
}

struct TrackEmbedded {
    embed::TrackEmbedPlan plan;
    Bytes out;
    std::vector<uint32_t> sizes;
};

ContainerResult<TrackEmbedded> embed_track(const Bytes& file, const std::vector<Bytes>& cdps,
                                           bool replace = false)
{
    lum::io::MemoryReader in(file);
    // The steps need this order: read the moov, plan from the CDP lengths alone, then write while
    // pulling the CDPs one at a time. TRY returns the first error, so a test sees the refusal of
    // whichever step failed.
    const embed::MoovPlan moov = TRY(embed::read_moov(in, file.size()));
    TrackEmbedded result{.sizes = sizes_of(cdps)};
    result.plan = TRY(embed::embed_caption_track(moov, result.sizes, replace));
    size_t next = 0;
    // The lambda holds `next` and `cdps` by reference, so it has to be used up before this
    // function returns. An empty optional tells the writer that the source has ended.
    const embed::CdpSource source = [&]() -> std::optional<Bytes> {
        return next < cdps.size() ? std::optional(cdps[next++]) : std::nullopt;
    };
    lum::MemorySink sink;
    TRY(embed::write_track_plan(result.plan, result.sizes, in, file.size(), source, sink, {}));
    result.out = sink.bytes();
    return result;
}

ContainerResult<embed::VerifyReport> verify_track(const Bytes& in, const Bytes& out,
                                                  std::vector<uint32_t> skipped,
                                                  std::span<const uint32_t> sizes, uint32_t track_id)
{
    lum::io::MemoryReader a(in);
    lum::io::MemoryReader b(out);
    // The first verifier compares the input's tracks with the output's, leaving out the IDs in
    // `skipped`, which are replaced caption tracks. The second checks the new caption track
    // against the planned sizes and adds to the same failure list. A difference is thus a text in
    // the report, while an error result means the check could not be carried out.
    embed::VerifyReport report = TRY(embed::verify_output(a, in.size(), b, out.size(), skipped, {}));
    TRY(embed::verify_caption_track(b, out.size(), track_id, sizes, report.failures));
    return report;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    // The separator also follows the last text, so expected strings in the tests end in "; ".
    for (const auto& t : texts)
        out += t + "; ";
    return out;
}

/// The chunks of track `id` of a file, through the movie's own tables.
std::vector<lum::mp4::sample_table::Chunk> chunks_of(const Bytes& file, uint32_t id)
{
    lum::io::MemoryReader in(file);
    const auto top = embed::scan_top_level(in, file.size());
    EXPECT_TRUE(top);
    const auto traks = lum::mp4::boxes::traks_by_id(top->moov);
    for (const auto& [track_id, payload] : *traks)
        if (track_id == id)
            return *lum::mp4::boxes::trak_chunks(payload);
    return {};
}

void put_u32_at(Bytes& file, size_t at, uint32_t v)
{
    file[at] = uint8_t(v >> 24);
    file[at + 1] = uint8_t(v >> 16);
    file[at + 2] = uint8_t(v >> 8);
    file[at + 3] = uint8_t(v);
}

/// Appends a box at the end of the moov of a builder movie (whose moov is
/// the last box).
Bytes with_moov_child(Bytes file, const Bytes& child)
{
    lum::io::MemoryReader in(file);
    const auto top = embed::scan_top_level(in, file.size());
    const auto& moov = top->boxes.back();
    EXPECT_EQ(moov.fourcc, lum::mp4::fourcc("moov"));
    file.insert(file.end(), child.begin(), child.end());
    // The new bytes join the moov only because it ends the file and its 32-bit size is raised by
    // their length. Without that, the child would be read as a further top-level box.
    put_u32_at(file, size_t(moov.offset), uint32_t(moov.size + child.size()));
    return file;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of any work. The semicolon comes from the place of use.
#define REQUIRE_FFMPEG()                                                                                     \
    if (!lum::platform::find_program("ffmpeg") || !lum::platform::find_program("ffprobe"))                   \
    GTEST_SKIP() << "ffmpeg is not installed"

// ---------------------------------------------------------------------------
// Box serialisation

TEST(Mp4BoxWriter, WritesHeadersFlagsAndBothTableWidths)
{
    using lum::mp4::fourcc;
    EXPECT_EQ(lum::mp4::boxes::make_box(fourcc("free"), {}), (Bytes{0, 0, 0, 8, 'f', 'r', 'e', 'e'}));
    const Bytes p = {0xAA};
    EXPECT_EQ(lum::mp4::boxes::make_full_box(fourcc("mdhd"), 1, 0x123456, p),
              (Bytes{0, 0, 0, 13, 'm', 'd', 'h', 'd', 1, 0, 0, 0x56, 0xAA}));
    const uint64_t big[] = {uint64_t(1) << 32};
    // The caller chooses the table width. With false, the offset 2^32 is written as its low 32
    // bits, which are 0; with true, the box becomes a co64 of 24 bytes with an 8-byte entry. Code
    // that writes real offsets must therefore ask for the wide form once one of them needs more
    // than 32 bits.
    EXPECT_EQ(lum::mp4::boxes::chunk_offset_box(0, big, false),
              (Bytes{0, 0, 0, 20, 's', 't', 'c', 'o', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(lum::mp4::boxes::chunk_offset_box(0, big, true),
              (Bytes{0, 0, 0, 24, 'c', 'o', '6', '4', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(lum::mp4::boxes::chunk_offset_box(0, {}, false).size(), 16u);
}

// ---------------------------------------------------------------------------
// Analysis

TEST(Mp4EmbedAnalysis, RefusesLayoutsItCannotRewrite)
{
    // The movie is built by a function, so each case makes its own when its turn comes. `message`
    // is compared as a prefix, because the text of the last case goes on after the track number.
    struct Case {
        const char* name;
        std::function<Bytes()> file;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"duplicate track ID",
         [] {
             auto sound = sound_track();
             sound.id = 1;
             return movie({video_track(30), sound});
         },
         "invalid moov: track ID 1 is used twice"},
        {"no video", [] { return movie({sound_track()}); }, "unsupported: no video track to add captions to"},
        {"uneven frame durations",
         [] {
             auto v = video_track(30);
             v.durations.assign(30, 1001);
             // One sample in the middle of the track, 1000 instead of 1001, is enough to count as
             // a variable rate. The last sample may differ, as the next test shows.
             v.durations[10] = 1000;
             return movie({v});
         },
         "unsupported: variable frame rate video (stts is not uniform)"},
        {"no dinf",
         [] {
             auto v = video_track(30);
             v.data_reference.reset();
             return movie({v});
         },
         "invalid mp4: video track has no dinf"},
        {"fragmented", [] { return with_moov_child(movie({video_track(30)}), mb::box("mvex", {})); },
         "unsupported: fragmented MP4 (moof/mvex)"},
        {"chunk inside the mdat header",
         [] {
             Bytes file = movie({video_track(30)});
             const auto stco =
                 std::search(file.begin(), file.end(), std::begin("stco"), std::end("stco") - 1);
             // The search stops at the type field, so 12 bytes step over the type, the version and
             // flags, and the entry count. The first stco belongs to the first trak, hence track 1
             // in the message, and offset 0 lies before the mdat payload.
             put_u32_at(file, size_t(stco - file.begin()) + 12, 0); // first entry: offset 0
             return file;
         },
         "invalid chunk offsets: track 1: "},
    };
    for (const Case& c : cases) {
        const auto plan = analyse_bytes(c.file());
        ASSERT_FALSE(plan) << c.name;
        EXPECT_TRUE(plan.error().display().starts_with(c.message))
            << c.name << ": " << plan.error().display();
    }
}

TEST(Mp4EmbedAnalysis, ReadsBrandLastDurationAndSizedToEnd)
{
    auto v = video_track(30);
    v.durations.assign(30, 1001);
    v.durations.back() = 500; // the last sample may differ
    for (const auto& [brand, quicktime] : {std::pair{"isom", false}, {"qt  ", true}, {"", true}}) {
        const auto plan = analyse_bytes(movie({v, sound_track()}, brand));
        ASSERT_TRUE(plan) << plan.error().display();
        EXPECT_EQ(plan->quicktime, quicktime) << brand;
        EXPECT_EQ(plan->frame_rate, FrameRate::Fps29_97);
        EXPECT_EQ(plan->video_sample_count, 30u);
        EXPECT_FALSE(plan->sized_to_end);
        EXPECT_TRUE(plan->moov_after_media);
        EXPECT_EQ(plan->media_boxes.size(), 1u);
    }
    Bytes file = movie({video_track(30)});
    lum::io::MemoryReader in(file);
    const size_t moov_at = size_t(embed::scan_top_level(in, file.size())->boxes.back().offset);
    put_u32_at(file, moov_at, 0); // the moov runs to the end of the file
    const auto plan = analyse_bytes(file);
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(plan->sized_to_end, plan->moov_index);
}

// ---------------------------------------------------------------------------
// Caption-track plans

TEST(Mp4TrackEmbed, ChunksSamplesIntoSecondsAndVerifiesClean)
{
    // 95 frames are three chunks of 30 samples and a rest of 5. The two input tracks have IDs 1
    // and 2, so the new one becomes 3.
    const Bytes input = movie({video_track(95), sound_track()});
    std::vector<Bytes> cdps = programme_cdps(95);
    const lum::Timecode tc{true, 1, 0, 0, 7};
    cdps[7] = captions::frame_cdp({}, FrameRate::Fps29_97, 7, &tc); // longer: the stsz needs a table
    const auto embedded = embed_track(input, cdps);
    ASSERT_TRUE(embedded) << embedded.error().display();
    EXPECT_EQ(embedded->plan.track_id, 3u);
    EXPECT_EQ(embedded->plan.largest_media_shift, 0); // the moov is behind the media
    EXPECT_EQ(embedded->out.size(), embedded->plan.output_size);

    const auto caption_chunks = chunks_of(embedded->out, 3);
    ASSERT_EQ(caption_chunks.size(), 4u); // 30 + 30 + 30 + 5
    // The 8 is the ccdp atom header around each CDP. The longer CDP 7 falls in the first chunk, so
    // the sum for that chunk gets the difference between the two lengths.
    EXPECT_EQ(caption_chunks[3].size, 5 * (cdps[0].size() + 8));
    EXPECT_EQ(caption_chunks[0].size, 30 * (cdps[0].size() + 8) + cdps[7].size() - cdps[0].size());
    EXPECT_EQ(chunks_of(embedded->out, 1), chunks_of(input, 1));

    const auto report = verify_track(input, embedded->out, {}, embedded->sizes, 3);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->failures.empty()) << joined(report->failures);
    EXPECT_EQ(report->tracks_compared, 2u);
    EXPECT_GT(report->bytes_compared, 0u);
}

TEST(Mp4TrackEmbed, ReplacesEveryCaptionTrackInThePlaceOfTheFirst)
{
    // Two caption tracks, with sound behind them and gaps in the IDs, so that position and ID
    // cannot be confused. Without `replace` the refusal names the first of them, 5; with it both
    // go and the new track takes over ID 5.
    const Bytes input = movie({video_track(30), caption_track(5, 30), caption_track(7, 30), sound_track()});
    const auto cdps = programme_cdps(30);
    EXPECT_EQ(embed_track(input, cdps).error().display(),
              "unsupported: the file already has a caption track (5); replace it instead");
    const auto embedded = embed_track(input, cdps, true);
    ASSERT_TRUE(embedded) << embedded.error().display();
    EXPECT_EQ(embedded->plan.track_id, 5u);
    EXPECT_EQ(embedded->plan.replaced_track_ids, (std::vector<uint32_t>{5, 7}));
    lum::io::MemoryReader out(embedded->out);
    const auto plan = embed::read_moov(out, embedded->out.size());
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(plan->caption_track_ids, (std::vector<uint32_t>{5}));
    // The next track ID must stay above the highest ID the input used, 7, although that track is
    // gone.
    EXPECT_GE(plan->next_track_id, 8u);
    const auto report = verify_track(input, embedded->out, {5, 7}, embedded->sizes, 5);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->failures.empty()) << joined(report->failures);
}

TEST(Mp4TrackEmbed, RefusesUnboundedNestingAndAShortSecondMvhd)
{
    const Bytes base = movie({video_track(30)});
    // 201 trak boxes, one inside the other, each with a correct size, so the refusal cannot come
    // from a length that overruns its parent.
    Bytes nested = mb::box("trak", {});
    for (int i = 0; i < 200; ++i)
        nested = mb::box("trak", nested);
    const Bytes deep = with_moov_child(base, nested);
    // This mvhd comes after the real one and has 2 bytes, fewer than its version and flags take,
    // so an mvhd past the first has to be checked for length too.
    const Bytes short_mvhd = with_moov_child(base, mb::box("mvhd", {0, 0}));
    for (const Bytes* file : {&deep, &short_mvhd}) {
        const auto embedded = embed_track(*file, programme_cdps(30));
        ASSERT_FALSE(embedded);
        EXPECT_TRUE(embedded.error().is<lum::ContainerError::Invalid>()) << embedded.error().display();
    }
    // Four levels, as every trak has them, are fine.
    lum::mp4::embed::RelocationContext context;
    context.relocate = [](uint64_t x) { return x; };
    EXPECT_TRUE(embed::move_media(context, mb::box("mdia", mb::box("minf", mb::box("stbl", {})))));
}

TEST(Mp4TrackEmbed, ExternalReferencesAreFineWhileMediaStaysPut)
{
    auto v = video_track(30);
    // An external reference is accepted here because the moov comes last: its growth moves no
    // chunk, so no offset has to change. The next test covers media that moves.
    v.data_reference = false;
    const auto embedded = embed_track(movie({v}), programme_cdps(30));
    ASSERT_TRUE(embedded) << embedded.error().display(); // moov last: no chunk moves
    EXPECT_EQ(embedded->plan.largest_media_shift, 0);
}

TEST(Mp4TrackEmbed, MovingMediaRefusesExternalReferencesAndSaio)
{
    // dref entries: version/flags, flag 1 = the media is in this file.
    const Bytes here = mb::full_box("url ", 0, 1, {});
    const Bytes elsewhere = mb::full_box("url ", 0, 0, {});
    // The count is given apart from the entries, so that the two can disagree.
    const auto dinf = [](uint32_t count, std::initializer_list<Bytes> entries) {
        Bytes dref;
        mb::put_u32(dref, count);
        for (const Bytes& e : entries)
            dref.insert(dref.end(), e.begin(), e.end());
        return mb::box("minf", mb::box("dinf", mb::full_box("dref", 0, 0, dref)));
    };
    // Eight bytes behind the counted entries that are no box at all.
    const Bytes junk = {0xFF, 0xFF, 0xFF, 0xFF, 'j', 'u', 'n', 'k'};
    const char* external = "unsupported: moving media of a track that references an external file";
    const char* saio = "unsupported: moving media with sample auxiliary offsets (saio)";
    struct Case {
        const char* name;
        Bytes trak;
        bool media_moves;
        const char* refusal; // nullptr: accepted
    };
    // An external entry or a saio box matters just when offsets must change, so the same trak
    // appears with and without moving media. A count of 1 followed by an external entry or by junk
    // is accepted, because the count alone decides what is an entry.
    const std::vector<Case> cases = {
        {"self-contained", dinf(1, {here}), true, nullptr},
        {"second entry external", dinf(2, {here, elsewhere}), true, external},
        {"external, media stays", dinf(1, {elsewhere}), false, nullptr},
        {"bytes behind the counted entries", dinf(1, {here, junk}), true, nullptr},
        {"external entry beyond the count", dinf(1, {here, elsewhere}), true, nullptr},
        {"saio", mb::box("minf", mb::box("stbl", mb::full_box("saio", 0, 0, Bytes(8, 0)))), true, saio},
        {"saio, media stays", mb::box("minf", mb::box("stbl", mb::full_box("saio", 0, 0, Bytes(8, 0)))),
         false, nullptr},
    };
    for (const Case& c : cases) {
        embed::RelocationContext context;
        // The mapping adds 16 in each case, also in those marked as staying, so `media_moves`
        // alone decides about the refusal. These traks hold no chunk offset table, which is why an
        // accepted one comes back byte for byte.
        context.relocate = [](uint64_t x) { return x + 16; };
        context.media_moves = c.media_moves;
        const auto moved = embed::move_media(context, c.trak);
        if (!c.refusal) {
            ASSERT_TRUE(moved) << c.name << ": " << moved.error().display();
            EXPECT_EQ(*moved, c.trak) << c.name; // no table: copied as it is
        } else {
            ASSERT_FALSE(moved) << c.name;
            EXPECT_EQ(moved.error().display(), c.refusal) << c.name;
        }
    }
}

TEST(Mp4TrackEmbed, WriterStopsOnACaptionSourceThatBreaksItsPlanAndKeepsTrailingBytes)
{
    Bytes input = movie({video_track(30), sound_track()});
    const Bytes trailing = {1, 2, 3, 4, 5}; // fewer than 8: no box, but part of the file
    input.insert(input.end(), trailing.begin(), trailing.end());
    const std::vector<Bytes> cdps = programme_cdps(30);
    const std::vector<uint32_t> sizes = sizes_of(cdps);
    lum::io::MemoryReader in(input);
    const auto moov = embed::read_moov(in, input.size());
    ASSERT_TRUE(moov) << moov.error().display();
    // One plan serves the three cases. It is made from the true lengths, which fix the sample
    // sizes and chunk offsets before a caption is pulled, so a source with other lengths, or with
    // too few CDPs, has to be refused.
    const auto plan = embed::embed_caption_track(*moov, sizes, false);
    ASSERT_TRUE(plan) << plan.error().display();

    struct Case {
        const char* name;
        std::vector<Bytes> given;
        std::string error; // empty: written
    };
    std::vector<Bytes> short_source(cdps.begin(), cdps.end() - 1);
    std::vector<Bytes> resized = cdps;
    resized[3].push_back(0);
    std::vector<Bytes> long_source = cdps;
    long_source.push_back(cdps[0]);
    const std::vector<Case> cases = {
        {"one short", short_source, "invalid caption samples: ended after 29 of 30"},
        {"a resized CDP", resized,
         fmt::format("invalid caption samples: sample 3 is {} bytes, {} were planned", cdps[3].size() + 1,
                     cdps[3].size())},
        {"one too many", long_source, ""},
    };
    for (const Case& c : cases) {
        size_t pulled = 0;
        const embed::CdpSource source = [&]() -> std::optional<Bytes> {
            return pulled < c.given.size() ? std::optional(c.given[pulled++]) : std::nullopt;
        };
        lum::MemorySink sink;
        const auto written = embed::write_track_plan(*plan, sizes, in, input.size(), source, sink, {});
        if (!c.error.empty()) {
            ASSERT_FALSE(written) << c.name;
            EXPECT_EQ(written.error().display(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(written) << c.name << ": " << written.error().display();
        // The source with 31 CDPs still has one left: the writer stops asking at the planned 30,
        // so a longer source is no error, while a shorter one is.
        EXPECT_EQ(pulled, sizes.size()) << "no CDP is taken beyond the plan";
        const Bytes& out = sink.bytes();
        EXPECT_EQ(written->bytes_written, out.size());
        // The planned size counts the boxes only, so the 5 trailing bytes come on top of it, and
        // they must still end the file.
        EXPECT_EQ(out.size(), plan->output_size + trailing.size());
        EXPECT_TRUE(std::equal(trailing.begin(), trailing.end(), out.end() - ptrdiff_t(trailing.size())));
        const auto report = verify_track(input, out, {}, sizes, plan->track_id);
        ASSERT_TRUE(report) << report.error().display();
        EXPECT_TRUE(report->failures.empty()) << joined(report->failures);
    }
}

TEST(Mp4TrackVerify, CatchesAFlippedMediaByteAndMissingOrDamagedCaptions)
{
    const Bytes input = movie({video_track(30), sound_track()});
    const auto embedded = embed_track(input, programme_cdps(30));
    ASSERT_TRUE(embedded);
    const auto sound = chunks_of(embedded->out, 2);
    ASSERT_FALSE(sound.empty());

    Bytes flipped = embedded->out;
    // XOR with a bit set is sure to change the byte, whatever it was. The moov is last and the
    // sound did not move, so the expected message has the same offset twice.
    flipped[size_t(sound[2].offset + 5)] ^= 0x10;
    auto report = verify_track(input, flipped, {}, embedded->sizes, 3);
    ASSERT_TRUE(report);
    EXPECT_EQ(joined(report->failures), fmt::format("track 2: chunk at {} differs from output chunk at {}; ",
                                                    sound[2].offset, sound[2].offset));

    // The input itself lacks the caption track.
    report = verify_track(input, input, {}, embedded->sizes, 3);
    ASSERT_TRUE(report);
    EXPECT_EQ(joined(report->failures), "caption track 3 is missing from the output; ");

    Bytes damaged = embedded->out;
    const auto caption = chunks_of(embedded->out, 3);
    // 8 bytes for the ccdp header, then byte 12 of the CDP. The length stays as planned, so the
    // damage shows up only when the CDP itself is parsed and its checksum no longer fits.
    damaged[size_t(caption[0].offset + 8 + 12)] ^= 0x01; // a byte of the first CDP
    report = verify_track(input, damaged, {}, embedded->sizes, 3);
    ASSERT_TRUE(report);
    EXPECT_EQ(joined(report->failures), "caption track 3: sample 0 does not hold a valid CDP; ");
}

TEST(Mp4TrackEmbed, FreeBoxBehindALeadingMoovAbsorbsItsGrowth)
{
    REQUIRE_FFMPEG();
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = dir / "reserved.mp4";
    // -moov_size reserves room for the moov ahead of the media, and what the moov does not need is
    // left as a free box. The caption track's growth has to come out of that box, so that no chunk
    // moves.
    const auto made =
        orv::test::run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=160x120:rate=30000/1001:duration=1", "-c:v", "libx264",
                                       "-bf", "2", "-moov_size", "20000", media.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::ifstream in(media, std::ios::binary);
    const Bytes input((std::istreambuf_iterator<char>(in)), {});
    // The frame count is read from the file, not derived from the ffmpeg arguments, so the number
    // of CDPs matches what the encoder wrote. The reader is a temporary that lasts to the end of
    // this expression, long enough for the count to be copied out.
    const size_t frames =
        embed::read_moov(*std::make_unique<lum::io::MemoryReader>(input), input.size())->video_sample_count;
    const auto embedded = embed_track(input, programme_cdps(frames));
    ASSERT_TRUE(embedded) << embedded.error().display();
    EXPECT_TRUE(embedded->plan.moov_resized_in_place);
    EXPECT_EQ(embedded->plan.largest_media_shift, 0);
    EXPECT_EQ(chunks_of(embedded->out, 1), chunks_of(input, 1));
    const auto report = verify_track(input, embedded->out, {}, embedded->sizes, embedded->plan.track_id);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->failures.empty()) << joined(report->failures);
}

/// A sink that leaves holes where it is given zeros, so that a file of
/// several GiB costs little disk.
class SparseFileSink final : public lum::ByteSink {
public:
    explicit SparseFileSink(const fs::path& path) : path_(path), out_(path, std::ios::binary) {}
    using ByteSink::write;
    lum::Result<void, lum::IoError> write(ByteView bytes) override
    {
        // A block of zeros only moves the write position; the skipped range reads as zeros once
        // something is written behind it or the file is extended. One byte other than 0 makes the
        // whole block be written, and an empty block seeks by 0.
        if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
            out_.seekp(std::streamoff(bytes.size()), std::ios::cur);
        else
            out_.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        size_ += bytes.size();
        return {};
    }
    lum::Result<void, lum::IoError> flush() override
    {
        // A seek alone does not lengthen a file, so zeros at the very end would be lost; resizing
        // to the counted size, holes included, restores them. The stream is closed first, so that
        // its buffer cannot arrive after the resize. This has to be the last call, as nothing can
        // be written afterwards.
        out_.close();
        fs::resize_file(path_, size_);
        return {};
    }

private:
    fs::path path_;
    std::ofstream out_;
    uint64_t size_ = 0;
};

TEST(Mp4TrackEmbed, PromotesChunkOffsetsThatPass4GiB)
{
    REQUIRE_FFMPEG();
    // ftyp, moov, then an mdat whose video samples end just below 4 GiB:
    // the moov's growth moves them past it.
    const fs::path dir = orv::test::temp_dir();
    const fs::path input = dir / "near4g.mp4";
    const Bytes small = movie({video_track(60), sound_track()});
    lum::io::MemoryReader reader(small);
    const auto top = embed::scan_top_level(reader, small.size());
    const auto& ftyp = top->boxes[0];
    const auto& mdat = top->boxes[1];
    const Bytes samples(small.begin() + ptrdiff_t(mdat.payload_offset()),
                        small.begin() + ptrdiff_t(mdat.offset + mdat.size));
    Bytes moov = mb::box("moov", top->moov);
    // The new file is ftyp + moov + 8 bytes of mdat header + gap + samples, and the gap is chosen
    // to make that 2^32 - 64. 32-bit offsets and a 32-bit mdat size still fit, but a growth of
    // more than 64 bytes pushes the end past the limit.
    const uint64_t gap = (uint64_t(1) << 32) - 64 - (ftyp.size + moov.size() + 8 + samples.size());
    // The distance from the old place of the sample data to the new one. It applies to each chunk
    // alike, because the samples are moved as one block.
    const int64_t delta = int64_t(ftyp.size + moov.size() + 8 + gap) - int64_t(mdat.payload_offset());
    for (auto it = moov.begin();
         (it = std::search(it, moov.end(), std::begin("stco"), std::end("stco") - 1)) != moov.end();) {
        const size_t at = size_t(it - moov.begin());
        // Counted from the type field, the version and flags are at 4, the entry count at 8 and
        // the entries from 12. After the entries are shifted, the search goes on behind this type
        // to find the next track's table.
        const uint32_t count = lum::load_u32be(&moov[at + 8]);
        for (uint32_t i = 0; i < count; ++i)
            put_u32_at(moov, at + 12 + 4 * i,
                       uint32_t(int64_t(lum::load_u32be(&moov[at + 12 + 4 * i])) + delta));
        it += 4;
    }
    {
        // The enclosing block ends before the file is opened for reading, which closes the stream
        // and writes out its buffer.
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(small.data()), std::streamsize(ftyp.size));
        out.write(reinterpret_cast<const char*>(moov.data()), std::streamsize(moov.size()));
        const Bytes header = mb::box("mdat", {});
        Bytes sized = header;
        put_u32_at(sized, 0, uint32_t(8 + gap + samples.size()));
        out.write(reinterpret_cast<const char*>(sized.data()), 8);
        out.seekp(std::streamoff(gap), std::ios::cur);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size()));
    }
    auto file = lum::io::FileReader::open(input);
    ASSERT_TRUE(file);
    lum::io::BufferedReader in(std::make_unique<lum::io::FileReader>(std::move(*file)));
    const uint64_t in_size = fs::file_size(input);
    const auto moov_plan = embed::read_moov(in, in_size);
    ASSERT_TRUE(moov_plan) << moov_plan.error().display();
    // Two thousand CDPs of two lengths: the caption stsz alone grows the
    // moov by 8 KB.
    std::vector<Bytes> cdps = programme_cdps(2000);
    const lum::Timecode tc{true, 1, 0, 0, 0};
    // The timecode makes the odd CDPs longer, so the stsz cannot state one common size. There are
    // far more CDPs than the 60 video frames, which the planner accepts.
    for (size_t i = 1; i < cdps.size(); i += 2)
        cdps[i] = captions::frame_cdp({}, FrameRate::Fps29_97, uint16_t(i), &tc);
    const auto sizes = sizes_of(cdps);
    const auto plan = embed::embed_caption_track(*moov_plan, sizes, false);
    ASSERT_TRUE(plan) << plan.error().display();
    // A track's offsets share one table of one width, so a single chunk beyond 32 bits turns the
    // whole table into a co64. That makes the moov grow by another 4 bytes an entry and shifts the
    // media further.
    EXPECT_EQ(plan->promoted_tables, 2u); // video and sound
    EXPECT_GT(plan->new_moov_size, plan->old_moov_size);

    const fs::path output = dir / "out.mp4";
    size_t next = 0;
    SparseFileSink sink(output);
    // This source has no end of its own: it counts on the writer taking exactly sizes.size() CDPs,
    // since a further call would index past the vector. The test does not flush the sink, so it
    // relies on the writer to do so before the output is opened below.
    const auto written = embed::write_track_plan(*plan, sizes, in, in_size,
                                                 [&] { return std::optional(cdps[next++]); }, sink, {});
    ASSERT_TRUE(written) << written.error().display();
    auto out_file = lum::io::FileReader::open(output);
    ASSERT_TRUE(out_file);
    lum::io::BufferedReader out(std::make_unique<lum::io::FileReader>(std::move(*out_file)));
    const auto report = embed::verify_output(in, in_size, out, fs::file_size(output), {}, {});
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->failures.empty()) << joined(report->failures);

    // FFmpeg finds the video samples at their 64-bit offsets.
    const auto probe =
        orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pos", "-of", "csv=p=0", output.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    std::istringstream lines(probe.out);
    std::string first;
    std::getline(lines, first);
    EXPECT_GT(std::stoull(first), uint64_t(1) << 32);
}

// ---------------------------------------------------------------------------
// SEI plans

struct SeiEmbedded {
    sei::SeiScan scan;
    sei::SeiEmbedPlan plan;
    Bytes out;
};

ContainerResult<SeiEmbedded> embed_sei(const Bytes& file, const std::vector<Bytes>& payloads,
                                       bool replace = false)
{
    lum::io::MemoryReader in(file);
    SeiEmbedded result;
    result.scan = TRY(sei::analyse(in, file.size(), {}));
    const auto sizes = sizes_of(payloads);
    result.plan = TRY(sei::embed_a53_sei(result.scan, sizes, replace));
    // The payloads are handed over in the order the frames are shown, while the file stores its
    // samples in decode order. Matching the two is left to the SEI functions called here.
    size_t next = 0;
    lum::MemorySink sink;
    TRY(sei::write_sei_plan(result.plan, sizes, in, file.size(),
                            [&]() -> std::optional<Bytes> {
                                return next < payloads.size() ? std::optional(payloads[next++])
                                                              : std::nullopt;
                            },
                            sink, {}));
    result.out = sink.bytes();
    return result;
}

std::vector<Bytes> sei_payloads(const std::vector<captions::Triplets>& frames)
{
    std::vector<Bytes> payloads;
    for (const auto& t : frames)
        payloads.push_back(*lum::essence::sei::a53_sei_payload(t));
    return payloads;
}

ContainerResult<sei::SeiVerifyReport> verify_sei(const Bytes& in, const sei::SeiScan& scan, const Bytes& out)
{
    lum::io::MemoryReader a(in);
    lum::io::MemoryReader b(out);
    return sei::verify_output(a, scan, b, out.size(), {});
}

TEST(Mp4SeiEmbed, EachSampleCarriesItsPresentationFrame)
{
    const size_t frames = 36;
    const Bytes input = movie({video_track(frames, true), sound_track()});
    const auto programme = captions::caption_programme(frames);
    const auto embedded = embed_sei(input, sei_payloads(programme));
    ASSERT_TRUE(embedded) << embedded.error().display();
    EXPECT_TRUE(embedded->scan.reordered);
    EXPECT_EQ(embedded->out.size(), embedded->plan.output_size);

    lum::io::MemoryReader out(embedded->out);
    const auto top = embed::scan_top_level(out, embedded->out.size());
    const auto tracks = lum::mp4::boxes::parse_traks(top->moov);
    const auto samples = lum::mp4::sample_table::build(tracks->front().stbl, embedded->out.size());
    ASSERT_EQ(samples->size(), frames);
    // The arguments must match those in video_track, or the expected frames would follow another
    // order.
    const auto order = captions::decode_order(frames, 12);
    for (size_t j = 0; j < frames; ++j) {
        const auto& s = (*samples)[j];
        const ByteView sample(embedded->out.data() + s.offset, s.size);
        const auto cc = lum::essence::sei::cc_data_from_sample(sample, 4, false);
        ASSERT_TRUE(cc) << "sample " << j;
        // Sample 1 is shown as frame 3, for example, so it must hold the captions of frame 3, not
        // those of frame 1.
        EXPECT_EQ(cc->triplets, programme[order[j]]) << "sample " << j;
    }
    const auto report = verify_sei(input, embedded->scan, embedded->out);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->failures.empty()) << joined(report->failures);
    EXPECT_EQ(report->access_units_compared, frames);
}

TEST(Mp4SeiEmbed, ReplacesExistingCaptionsOnlyWhenAsked)
{
    auto v = video_track(24);
    for (auto& s : v.samples)
        s = mb::h264_sample(std::vector<mb::Triplet>{{0xFC, 0x94, 0x20}});
    const Bytes input = movie({v});
    const auto payloads = sei_payloads(captions::caption_programme(24));
    const auto refused = embed_sei(input, payloads);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().display(),
        "unsupported: the video already carries A/53 captions in 24 access units; replace them instead");
    const auto embedded = embed_sei(input, payloads, true);
    ASSERT_TRUE(embedded) << embedded.error().display();
    // The sum is checked and not its parts: each of the 24 samples had one caption SEI, which may
    // be dealt with by removal or by rebuilding.
    EXPECT_EQ(embedded->plan.removed_seis + embedded->plan.rebuilt_seis, 24u);
    const auto report = verify_sei(input, embedded->scan, embedded->out);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->failures.empty()) << joined(report->failures);
}

TEST(Mp4SeiEmbed, RefusesAnSeiLongerThanTheNalLengthField)
{
    auto v = video_track(12);
    v.nal_length_size = 1;
    for (auto& s : v.samples) // 1-byte lengths: AUD and slice
        s = {2, 0x09, 0xF0, 6, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
    // 300 payload bytes and the one-byte H.264 NAL header make 301, and a 1-byte length ends at
    // 255.
    std::vector<Bytes> payloads(12, Bytes(300, 0x11));
    const auto refused = embed_sei(movie({v}), payloads);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "unsupported: a 301-byte SEI does not fit a 1-byte NAL length");
}

TEST(Mp4SeiVerify, CatchesAFlippedSliceByteAndAMissingCaption)
{
    const Bytes input = movie({video_track(24), sound_track()});
    const auto embedded = embed_sei(input, sei_payloads(captions::caption_programme(24)));
    ASSERT_TRUE(embedded);
    Bytes flipped = embedded->out;
    // The last byte of the fourth video sample's slice.
    lum::io::MemoryReader out(embedded->out);
    const auto top = embed::scan_top_level(out, embedded->out.size());
    const auto samples = lum::mp4::sample_table::build(lum::mp4::boxes::parse_traks(top->moov)->front().stbl,
                                                       embedded->out.size());
    // The slice is the last NAL of the sample, so offset + size - 1 is its last byte. Sample sizes
    // and NAL lengths stay intact, so the change shows only when slice data is compared.
    flipped[size_t((*samples)[3].offset + (*samples)[3].size - 1)] ^= 0x40;
    auto report = verify_sei(input, embedded->scan, flipped);
    ASSERT_TRUE(report);
    EXPECT_EQ(joined(report->failures), "access unit 3: slice data differs; ");

    report = verify_sei(input, embedded->scan, input); // the input has no captions
    ASSERT_TRUE(report);
    // All 24 access units lack captions, but the list of failures stops at its cap.
    ASSERT_EQ(report->failures.size(), sei::kMaxSeiFailures);
    EXPECT_EQ(report->failures.front(), "access unit 0: 0 A/53 SEI in the output");
}

// ---------------------------------------------------------------------------
// Damaged inputs

TEST(Mp4EmbedMutations, DamagedInputsAreRefusedOrEmbeddedNeverCrash)
{
    const Bytes track_input = movie({video_track(30, true), caption_track(4, 30), sound_track()});
    const auto cdps = programme_cdps(30);
    // Nothing is asserted about the result: a refusal is fine, and an accepted file goes on to the
    // verifier, whose report may list failures. The test fails if either step crashes. `replace`
    // is true so that the caption track in the input does not by itself end the run with a
    // refusal.
    orv::test::for_each_mutation(track_input, 0x6d703431, 300, [&](const Bytes& file) {
        if (const auto embedded = embed_track(file, cdps, true))
            (void)verify_track(file, embedded->out, embedded->plan.replaced_track_ids, embedded->sizes,
                               embedded->plan.track_id);
    });
    auto v = video_track(30, true);
    // Samples 0, 3, ... 27 carry captions and the rest do not, so both kinds of access unit are
    // met in one file, together with reordered frames.
    for (size_t i = 0; i < v.samples.size(); i += 3)
        v.samples[i] = mb::h264_sample(std::vector<mb::Triplet>{{0xFC, 0x94, 0x20}});
    const Bytes sei_input = movie({v, sound_track()});
    const auto payloads = sei_payloads(captions::caption_programme(30));
    orv::test::for_each_mutation(sei_input, 0x73656931, 300, [&](const Bytes& file) {
        if (const auto embedded = embed_sei(file, payloads, true))
            (void)verify_sei(file, embedded->scan, embedded->out);
    });
}

} // namespace
