// The MXF caption embed end to end, on files that FFmpeg writes (long-GOP
// MPEG-2 with B-pictures, DNxHD): FFmpeg decodes the same pictures and sound
// from the output, before and after a seek; FFmpeg's demuxer hands back the
// ST 436 ANC packets, whose CDPs (read here by a small ST 436 parser of the
// test's own) carry the programme on the frames it was written for; a KLV
// walker of the test's own checks the partitions, index tables and the
// random index pack.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "embed_mxf_support.h"
#include "lum-base/byte_sink.h"
#include "lum-cli/embed.h"
#include "lum-containers/mxf/embed/rewrap.h"
#include "lum-containers/mxf/embed/verify.h"
#include "lum-platform/files.h"
#include "support/caption_sequence.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace {

using namespace orv::test;
using namespace orv::test::mxf_embed;
namespace fs = std::filesystem;
using lum::FrameRate;

// One parameter set. `rate` must be the picture rate that make_media gives `media`, because the
// MCC file is written with it; `name` becomes the end of the test's name.
struct MediaCase {
    const char* name;
    Media media;
    FrameRate rate;
};

class MxfEmbed : public ::testing::TestWithParam<MediaCase> {};

// Embeds with the command's own verification on, then checks the output by other means: decoded
// pictures and sound, ANC packets read by FFmpeg, and the KLV walk.
TEST_P(MxfEmbed, KeepsPicturesAndSoundAndCarriesTheCaptionsOnTheirFrames)
{
    REQUIRE_FFMPEG();
    const MediaCase& c = GetParam();
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, c.media);
    const size_t frames = count_video_frames(media);
    // Later checks need some length: the seek goes to 1.5 s, and more than 20 frames must carry
    // caption data.
    ASSERT_GT(frames, 50u);
    const fs::path mcc = dir / "captions.mcc";
    write_programme_mcc(mcc, c.rate, frames);

    const fs::path out = dir / "out.mxf";
    auto outcome = embed(media, mcc, out, /*verify=*/true);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->summary().frames_written, frames);
    EXPECT_TRUE(outcome->summary().verified);
    // Success must leave the output under its final name only, with nothing at the temporary path.
    EXPECT_FALSE(fs::exists(lum::cli::output::temp_path_for(out)));

    // Playing from the start can succeed with a wrong index table, while a seek depends on it. At
    // 29.97, 1.5 s is about frame 45, which lies inside a group of 12 and not at its start.
    for (const char* seek : {"", "1.5"}) {
        EXPECT_EQ(framemd5(media, "0:v", seek), framemd5(out, "0:v", seek)) << "video, seek " << seek;
        EXPECT_EQ(framemd5(media, "0:a", seek), framemd5(out, "0:a", seek)) << "audio, seek " << seek;
    }

    // FFmpeg's demuxer finds one ANC packet per frame; its CDP holds the
    // programme's caption data for that frame.
    const auto programme = captions::caption_programme(frames);
    const std::map<int64_t, lum::Bytes> anc = ffprobe_data_packets(out);
    ASSERT_EQ(anc.size(), frames);
    size_t with_data = 0;
    for (const auto& [pts, element] : anc) {
        // The keys are distinct and there are as many as frames, so with each below `frames` they
        // must be exactly 0 to frames - 1. A negative pts turns into a huge size_t and fails here
        // too.
        ASSERT_LT(size_t(pts), frames);
        const auto cdp = cdp_of_element(element);
        ASSERT_TRUE(cdp) << "frame " << pts;
        const auto triplets = captions::significant(cdp_triplets(*cdp));
        // Both sides pass through significant(), so whatever it leaves out cannot cause a
        // difference.
        EXPECT_EQ(triplets, captions::significant(programme[size_t(pts)])) << "frame " << pts;
        with_data += !triplets.empty();
    }
    // Without this, a programme and an output that were both empty would match on each frame and
    // pass.
    EXPECT_GT(with_data, 20u);

    // MediaInfo, another reader of MXF, finds CEA-608 and CEA-708 in the ANC data.
    if (lum::platform::find_program("mediainfo")) {
        // The tool is optional; where it is not installed, the rest of the test still runs.
        const std::string info = run_tool("mediainfo", {out.string()}).out;
        EXPECT_NE(info.find("EIA-608"), std::string::npos) << info;
        EXPECT_NE(info.find("EIA-708"), std::string::npos) << info;
        EXPECT_NE(info.find("Ancillary data / CDP"), std::string::npos) << info;
    }

    const WalkReport walk = walk_mxf(out);
    EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems);
    EXPECT_TRUE(walk.has_rip);
    EXPECT_GE(walk.partitions, 2u);
    EXPECT_EQ(walk.packages, frames);
    // A constant-size index states one byte count and need not list entries, so the two kinds of
    // media are checked by different counters. For the variable one, each frame needs its entry.
    if (c.media == Media::DnxhdCbr)
        EXPECT_GT(walk.cbr_segments, 0u);
    else
        EXPECT_GE(walk.index_entries, frames);
}

INSTANTIATE_TEST_SUITE_P(FfmpegFiles, MxfEmbed,
                         ::testing::Values(MediaCase{"LongGop", Media::Mpeg2LongGop, FrameRate::Fps29_97},
                                           MediaCase{"DnxhdCbr", Media::DnxhdCbr, FrameRate::Fps25}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

/// Rewrites an ANC element in place, its length kept: one AFD packet
/// (SMPTE ST 2016-3) whose array fills the value, or no packet at all.
void blank_anc_element(lum::Bytes& file, size_t value, size_t length, bool afd)
{
    // A zero packet count means an element without packets. Key and length are untouched, so
    // partitions, index tables and the pack at the end of the file stay right.
    std::fill(file.begin() + ptrdiff_t(value), file.begin() + ptrdiff_t(value + length), uint8_t(0));
    if (!afd)
        return;
    // The 16 bytes are the 2-byte packet count and the 14-byte packet header. An element value of
    // 92 bytes thus gets an array of 76, which reaches exactly to its end.
    const size_t array = length - 16;
    const uint8_t packet[] = {0x00, 0x01,                                  // one packet
                              0x00, 0x0B, 0x01, 0x04, 0x00, 0x0B,          // line 11, VANC frame, 8-bit, 11 samples
                              uint8_t(array >> 24), uint8_t(array >> 16), uint8_t(array >> 8), uint8_t(array),
                              0x00, 0x00, 0x00, 0x01,                      // element size 1
                              0x41, 0x05, 0x08, 0x48, 0, 0, 0, 0, 0, 0, 0}; // AFD 1001, 16:9
    // The packet takes 27 bytes; in a shorter element the copy would run into the next KLV.
    ASSERT_GE(length, sizeof packet);
    std::copy(std::begin(packet), std::end(packet), file.begin() + ptrdiff_t(value));
}

/// The cues `orv-probe cues` prints for CC1, one line each.
std::vector<std::string> cue_lines(const fs::path& media)
{
    const auto run = run_probe({"cues", media.string()});
    // EXPECT and not ASSERT, because this function returns a value; after a failed run it still
    // returns the lines it got.
    EXPECT_EQ(run.exit_code, 0) << media << ": " << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Reads the number after the key, which is 8 characters long with its quotes and colon. A line
// without it gives -1, which lies before frame 0 and so matches no caption.
double cue_start(const std::string& line)
{
    const size_t at = line.find("\"start\":");
    return at == std::string::npos ? -1 : std::stod(line.substr(at + 8));
}

// Embeds captions over the whole programme, then blanks the leading ANC elements in copies of the
// result and checks that the cue reader still finds the later captions at unchanged times.
TEST(MxfEmbedRun, CaptionsAfterMinutesOfAncWithoutThemAreFoundOnTheirFrames)
{
    // A programme that opens with bars and slate: its first ANC elements
    // carry only AFD, or nothing, and its first caption comes after them.
    REQUIRE_FFMPEG();
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, Media::Mpeg2Programme);
    const size_t frames = count_video_frames(media);
    // The longer lead blanks 3,000 elements, and captions must remain after it for the test to
    // mean anything.
    ASSERT_GE(frames, 3100u);
    // The first caption is shown at frame 20, which leaves room for the 8 frames of loading before
    // it.
    constexpr size_t kFirst = 20, kEvery = 100;
    write_popon_mcc(dir / "captions.mcc", FrameRate::Fps29_97, frames, kFirst, kEvery);
    const fs::path embedded = dir / "embedded.mxf";
    auto outcome = embed(media, dir / "captions.mcc", embedded, /*verify=*/true);
    ASSERT_TRUE(outcome) << outcome.error().text();

    // Every caption of the embedded file, each from the frame it was written for.
    const std::vector<std::string> all = cue_lines(embedded);
    const double fps = 30000.0 / 1001;
    // Counts the same captions as the loop in write_popon_mcc. For 3,200 frames it gives 3,129 /
    // 100 + 1 = 32.
    ASSERT_EQ(all.size(), (frames - kEvery / 2 - kFirst - 1) / kEvery + 1);
    for (size_t n = 0; n < all.size(); ++n) {
        // Rounding turns the printed seconds back into a frame number: frame 20 starts at about
        // 0.667 s, and 0.667 times 29.97 rounds to 20.
        EXPECT_EQ(std::lround(cue_start(all[n]) * fps), long(kFirst + n * kEvery)) << all[n];
        EXPECT_NE(all[n].find(fmt::format("\"text\":\"CAP {:03}\"", n)), std::string::npos) << all[n];
    }

    const auto original = lum::platform::read_file(embedded);
    ASSERT_TRUE(original);
    const auto elements = anc_elements(*original);
    // One element for each frame lets the loop below use a frame count as an index into
    // `elements`.
    ASSERT_EQ(elements.size(), frames);
    // About 2 seconds and 100 seconds of leading material, so a reader that gives up after a short
    // look at the start fails on the second.
    for (const size_t lead : {60, 3000}) {
        for (const bool afd : {true, false}) {
            const std::string what = fmt::format("first {} elements {}", lead, afd ? "AFD" : "empty");
            // Each case starts from the untouched file, so the blanked elements of one do not
            // carry over to the next.
            lum::Bytes file = *original;
            for (size_t i = 0; i < lead; ++i)
                blank_anc_element(file, elements[i].value, elements[i].end - elements[i].value, afd);
            const fs::path rewritten = dir / fmt::format("lead-{}-{}.mxf", lead, afd ? "afd" : "empty");
            ASSERT_TRUE(lum::platform::write_file_atomic(rewritten, lum::ByteView(file)));

            // FFmpeg still reads one ANC packet per frame, without a CDP
            // where the elements were rewritten.
            const auto packets = ffprobe_data_packets(rewritten);
            ASSERT_EQ(packets.size(), frames) << what;
            EXPECT_FALSE(cdp_of_element(packets.at(0))) << what;
            // The last blanked frame and the first untouched one are both checked, which pins the
            // boundary to the exact frame.
            EXPECT_FALSE(cdp_of_element(packets.at(int64_t(lead) - 1))) << what;
            EXPECT_TRUE(cdp_of_element(packets.at(int64_t(lead)))) << what;

            std::vector<std::string> expected;
            for (const std::string& line : all)
                if (std::lround(cue_start(line) * fps) - 8 >= long(lead))
                    expected.push_back(line);
            EXPECT_EQ(cue_lines(rewritten), expected) << what;
        }
    }
}

// The first output serves as the input of the next two runs, so it already has the track that the
// command must refuse or rebuild.
TEST(MxfEmbedRun, RefusesAnAncTrackWithoutReplaceAndRebuildsItWithReplace)
{
    REQUIRE_FFMPEG();
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, Media::Mpeg2LongGop);
    const size_t frames = count_video_frames(media);
    const fs::path mcc = dir / "captions.mcc";
    write_programme_mcc(mcc, FrameRate::Fps29_97, frames);
    const fs::path first = dir / "first.mxf";
    ASSERT_TRUE(embed(media, mcc, first, false));

    auto refused = embed(first, mcc, dir / "second.mxf", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), lum::cli::ErrorCode::Usage);
    EXPECT_NE(refused.error().text().find("already has an ST 436 ANC track; pass --replace"),
              std::string::npos);
    // This must come before the run with replace, which writes to the same path.
    EXPECT_FALSE(fs::exists(dir / "second.mxf"));

    const fs::path second = dir / "second.mxf";
    auto replaced = embed(first, mcc, second, true, /*replace=*/true);
    ASSERT_TRUE(replaced) << replaced.error().text();
    // Same CDP sizes: the packages keep their sizes, so the file does too.
    EXPECT_EQ(fs::file_size(second), fs::file_size(first));
    EXPECT_EQ(framemd5(first, "0:v", ""), framemd5(second, "0:v", ""));
    // The same captions go onto the same frames, so the packets must match byte for byte and in
    // their timestamps.
    EXPECT_EQ(ffprobe_data_packets(second), ffprobe_data_packets(first));
}

// Repeats the caption, picture and KLV checks on sample files in place of media made by
// make_media. Both samples use the same caption and output names, so the second run also writes
// over an existing output.
TEST(MxfEmbedRun, RealSamplesWithReplace)
{
    REQUIRE_FFMPEG();
    const fs::path dir = temp_dir();
    for (const char* name : {"mxf/made-st436-ffmpeg.mxf", "mxf/made-st436-gst.mxf"}) {
        ORV_REQUIRE_SAMPLE(media, name);
        const size_t frames = count_video_frames(media);
        const fs::path mcc = dir / "captions.mcc";
        write_programme_mcc(mcc, FrameRate::Fps29_97, frames);
        const fs::path out = dir / "out.mxf";
        // The last two arguments are verify and replace.
        auto outcome = embed(media, mcc, out, true, true);
        ASSERT_TRUE(outcome) << name << ": " << outcome.error().text();
        EXPECT_EQ(framemd5(media, "0:v", ""), framemd5(out, "0:v", "")) << name;
        const auto programme = captions::caption_programme(frames);
        for (const auto& [pts, element] : ffprobe_data_packets(out)) {
            const auto cdp = cdp_of_element(element);
            ASSERT_TRUE(cdp) << name << " frame " << pts;
            EXPECT_EQ(captions::significant(cdp_triplets(*cdp)),
                      captions::significant(programme[size_t(pts)]))
                << name << " frame " << pts;
        }
        EXPECT_TRUE(walk_mxf(out).problems.empty()) << name;
    }
}

// Checks the start option on a sample of two frames: the caption programme is lined up so that its
// first frame with data falls on the first picture.
TEST(MxfEmbedRun, RealD10SampleWithSystemItemsAndASlicedIndex)
{
    REQUIRE_FFMPEG();
    ORV_REQUIRE_SAMPLE(media, "mxf/d10-625-no-captions.mxf");
    const fs::path dir = temp_dir();
    const fs::path mcc = dir / "captions.mcc";
    write_programme_mcc(mcc, FrameRate::Fps25, 300);
    // Its timecode starts at 23:58:30:00, the captions at midnight: start at
    // the programme's first frame with caption data.
    const auto programme = captions::caption_programme(300);
    size_t first = 0;
    // Relies on the 300 frames holding at least one with caption data; the loop has no other end.
    while (captions::significant(programme[first]).empty())
        ++first;
    // This is the MCC label of frame `first`, because write_programme_mcc started at zero without
    // drop-frame counting.
    const lum::Timecode start = lum::Timecode::add_frames(lum::Timecode{}, first, FrameRate::Fps25);
    const fs::path out = dir / "out.mxf";
    auto outcome = embed(media, mcc, out, true, false, start);
    ASSERT_TRUE(outcome) << outcome.error().text();
    // The summary must say that the start came from the option and not from the file.
    EXPECT_EQ(outcome->summary().start_source, lum::cli::embed::TimecodeSource::UserOption);
    EXPECT_EQ(framemd5(media, "0:v", ""), framemd5(out, "0:v", ""));
    EXPECT_EQ(framemd5(media, "0:a", ""), framemd5(out, "0:a", ""));
    const auto anc = ffprobe_data_packets(out);
    ASSERT_EQ(anc.size(), 2u);
    // The programme is shifted by `first`: pts 0 must carry programme[first] and pts 1 the frame
    // after it.
    for (const auto& [pts, element] : anc)
        EXPECT_EQ(captions::significant(cdp_triplets(cdp_of_element(element).value())),
                  captions::significant(programme[first + size_t(pts)]));
    const WalkReport walk = walk_mxf(out);
    EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems);
    EXPECT_EQ(walk.index_entries, 2u); // a sliced index: the element sits behind the sound
}

// Captions that miss the video altogether must end in an error of their own kind, with neither an
// output nor a temporary file left behind.
TEST(MxfEmbedRun, CaptionsOutsideTheVideoAreNoCaptionsAndNothingIsWritten)
{
    REQUIRE_FFMPEG();
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, Media::Mpeg2LongGop);
    const fs::path mcc = dir / "captions.mcc";
    // The captions cover about 10 seconds from five hours on, while the video runs for 4 seconds
    // from zero, so the two ranges cannot meet.
    write_programme_mcc(mcc, FrameRate::Fps29_97, 300, lum::Timecode{true, 5, 0, 0, 0});
    const fs::path out = dir / "out.mxf";
    auto outcome = embed(media, mcc, out, true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), lum::cli::ErrorCode::NoCaptions);
    EXPECT_NE(outcome.error().text().find("has no caption data within the video"), std::string::npos);
    EXPECT_NE(outcome.error().text().find("frames from 00:00:00:00)"), std::string::npos)
        << outcome.error().text();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(lum::cli::output::temp_path_for(out)));
}

// The input has no sound track, and FFmpeg then writes a file with one descriptor and no multiple
// descriptor. The command must name that as the reason and write nothing.
TEST(MxfEmbedRun, VideoOnlyFfmpegFilesAreRefusedWithoutOutput)
{
    REQUIRE_FFMPEG();
    const fs::path dir = temp_dir();
    const fs::path media = make_media(dir, Media::Mpeg2VideoOnly);
    const fs::path mcc = dir / "captions.mcc";
    write_programme_mcc(mcc, FrameRate::Fps29_97, 100);
    auto outcome = embed(media, mcc, dir / "out.mxf", true);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text().find("single descriptor"), std::string::npos) << outcome.error().text();
    EXPECT_FALSE(fs::exists(dir / "out.mxf"));
}

} // namespace

namespace {

using orv::test::mxf_embed::Media;

// Runs the verifier directly on an embedded file, first as written and then with one byte changed.
// One change hits copied sound and the other a caption packet, and each must give exactly its own
// message.
TEST(MxfEmbedVerify, FindsAFlippedSoundByteAndAMissingCaptionInAnFfmpegFile)
{
    REQUIRE_FFMPEG();
    namespace me = lum::mxf::embed;
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = orv::test::mxf_embed::make_media(dir, Media::Mpeg2LongGop);
    const fs::path mcc = dir / "captions.mcc";
    orv::test::mxf_embed::write_programme_mcc(mcc, FrameRate::Fps29_97,
                                              orv::test::mxf_embed::count_video_frames(media));
    const fs::path out = dir / "out.mxf";
    ASSERT_TRUE(orv::test::mxf_embed::embed(media, mcc, out, false));

    // The fingerprints of the captions as FFmpeg reads them from the output.
    std::vector<uint32_t> fingerprints;
    // The map runs in order of pts, so entry i of the list belongs to edit unit i, which is how
    // the verifier's messages number them.
    for (const auto& [pts, element] : orv::test::mxf_embed::ffprobe_data_packets(out)) {
        const auto cdp = orv::test::mxf_embed::cdp_of_element(element);
        ASSERT_TRUE(cdp);
        // The fingerprint is taken over a list of payloads; each frame here has a single CDP, so
        // the list has one entry.
        const lum::ByteView words[] = {*cdp};
        fingerprints.push_back(me::caption_fingerprint(words));
    }
    const lum::Bytes input_bytes = lum::platform::read_file(media).value();
    lum::io::MemoryReader input(input_bytes);
    const me::Analysis analysis = me::analyse(input, input_bytes.size(), false, me::PayloadKind::Cdp).value();
    // One fingerprint for each package of the input, or the comparison would pair captions with
    // the wrong units.
    ASSERT_EQ(fingerprints.size(), analysis.packages.size());

    const lum::Bytes good = lum::platform::read_file(out).value();
    // Input, packages and fingerprints stay the same from call to call; only the written file
    // varies. The call to value() demands that the verification itself could run, as differences
    // come back as text and not as an error.
    auto problems = [&](const lum::Bytes& written) {
        lum::io::MemoryReader reader(written);
        return me::verify_output(input, analysis.packages, reader, written.size(), me::PayloadKind::Cdp,
                                 fingerprints, {})
            .value();
    };
    // The untouched file must give no message, so that those below can come only from the changed
    // byte.
    EXPECT_TRUE(problems(good).empty());

    lum::io::MemoryReader good_reader(good);
    const me::Analysis written = me::analyse(good_reader, good.size(), false, me::PayloadKind::Cdp).value();
    const me::PackageInfo& unit10 = written.packages[10];
    lum::Bytes flipped = good;
    // Counted from the start of the package, as the expected message does; the start is added back
    // to reach the byte in the file.
    const uint64_t at = unit10.insertion_point - unit10.start - 10; // inside the last sound element
    // Flips a single bit, which always changes the byte whatever its value was.
    flipped[unit10.start + at] ^= 0x10;
    EXPECT_EQ(problems(flipped),
              (std::vector<std::string>{fmt::format("edit unit 10: byte {} differs", at)}));

    lum::Bytes missing = good;
    const me::PackageInfo& unit20 = written.packages[20];
    // Steps over the 16-byte key, the length field, the 2-byte packet count and the 14-byte packet
    // header to the DID, the first byte of the sample array.
    const uint64_t did = unit20.anc->offset + 16 + unit20.anc->ber_size + 2 + 14;
    // Proves that the offset hits the DID before it is changed; a miss would damage something else
    // and test another path.
    ASSERT_EQ(missing[did], 0x61);
    // Another DID makes the packet no longer a CDP packet while all sizes stay the same, so the
    // fault has to be found by the caption check.
    missing[did] = 0x60;
    EXPECT_EQ(problems(missing),
              (std::vector<std::string>{"edit unit 20: its captions are not the ones embedded"}));
}

} // namespace

namespace {

// Feeds damaged copies of a real file through analysis, rewrapping and verification in turn. There
// are no expectations on the results: the test passes if each copy is either refused or carried
// through without a crash.
TEST(MxfEmbedMutation, DamagedFfmpegFilesAreRefusedOrRewrappedNeverCrash)
{
    REQUIRE_FFMPEG();
    namespace me = lum::mxf::embed;
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = orv::test::mxf_embed::make_media(dir, orv::test::mxf_embed::Media::Mpeg2LongGop);
    const lum::Bytes original = lum::platform::read_file(media).value();
    orv::test::for_each_mutation(original, 0x6d7866, 150, [](const orv::test::MutationBytes& bytes) {
        lum::io::MemoryReader reader(bytes);
        auto analysis = me::analyse(reader, bytes.size(), true, me::PayloadKind::Cdp);
        // A refusal by analyse is a good outcome and ends this copy; the later stages need its
        // package list.
        if (!analysis)
            return;
        lum::MemorySink sink;
        const size_t n = analysis->packages.size();
        // The list announces 30 bytes for each package and the callback returns 30 bytes each
        // time, so sizes and payloads agree however many packages the damaged file seems to have.
        auto written = me::rewrap(reader, *analysis, sink, std::vector<uint32_t>(n, 30),
                                  [] { return std::optional<lum::Bytes>(lum::Bytes(30, 7)); },
                                  me::RewrapOptions{9, true}, {});
        if (!written)
            return;
        // The verifier then reads the damaged input beside the new output. What it finds is thrown
        // away, since differences are to be expected here.
        lum::io::MemoryReader out(sink.bytes());
        (void)me::verify_output(reader, analysis->packages, out, sink.bytes().size(), me::PayloadKind::Cdp,
                                {}, {});
    });
}

} // namespace
