// MCC files against FFmpeg's MCC demuxer, which reads each data line into a
// packet of the cc_data triplets of its CDP, and the mutation harness.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lum-base/checked.h"

#include "lum-base/text.h"
#include "lum-core/triplet.h"
#include "lum-formats/mcc.h"
#include "lum-platform/file_sink.h"
#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace lum::mcc {
namespace {

// The cc_data triplets of a CDP (SMPTE 334-2): a 7-byte header, an optional
// time code section (0x71, 5 bytes), then the cc_data section (0x72, count
// in the low 5 bits, then the triplets).
Bytes cc_data_of(const Bytes& cdp)
{
    size_t at = 7;
    if (at < cdp.size() && cdp[at] == 0x71)
        at += 5;
    if (at + 1 >= cdp.size() || cdp[at] != 0x72)
        return {};
    const size_t count = cdp[at + 1] & 0x1F;
    at += 2;
    if (at + 3 * count > cdp.size())
        return {};
    return Bytes(cdp.begin() + ptrdiff_t(at), cdp.begin() + ptrdiff_t(at + 3 * count));
}

struct Packet {
    int64_t pts = 0;
    uint64_t pos = 0; ///< Where the demuxer stood after the line: the next line's offset.
    Bytes data;
};

/// The demuxer's packets: times and positions from ffprobe, payloads from a
/// raw copy of the stream split at the packet sizes.
std::vector<Packet> ffmpeg_packets(const std::filesystem::path& file)
{
    const auto probe = orv::test::run_tool(
        "ffprobe", {"-v", "error", "-show_entries", "packet=pts,pos,size", "-of", "csv=p=0", file.string()});
    const auto raw = orv::test::run_tool(
        "ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0", "-c", "copy", "-f", "data", "-"});
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    std::vector<Packet> packets;
    size_t offset = 0;
    for (std::string_view row : split_lines(probe.out)) {
        const auto fields = split(row, ',');
        if (fields.size() != 3)
            continue;
        Packet p;
        p.pts = parse_i64(fields[0]).value_or(-1);
        const uint64_t size = parse_u64(fields[1]).value_or(0);
        p.pos = parse_u64(fields[2]).value_or(0);
        if (offset + size > raw.out.size()) {
            ADD_FAILURE() << "ffmpeg gave fewer payload bytes than ffprobe announced";
            break;
        }
        p.data.assign(raw.out.begin() + ptrdiff_t(offset), raw.out.begin() + ptrdiff_t(offset + size));
        offset += size;
        packets.push_back(std::move(p));
    }
    EXPECT_EQ(offset, raw.out.size());
    return packets;
}

/// The packet time that FFmpeg gives a line: its whole seconds at the exact
/// rate, rounded to the nearest frame, plus its frame number. Two lines that
/// meet on one time are a duplicate to FFmpeg, which keeps one of them.
int64_t ffmpeg_pts(const Timecode& tc, FrameRate rate)
{
    const uint64_t seconds = (uint64_t(tc.hours) * 60 + tc.minutes) * 60 + tc.seconds;
    return int64_t(mul_div_round(seconds, rate.num(), rate.den()) + tc.frames);
}

/// 1-based line number of the line that ends just before byte `pos`.
std::map<uint64_t, uint64_t> line_before_offset(const Bytes& file)
{
    std::map<uint64_t, uint64_t> lines;
    uint64_t number = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n')
            lines[i + 1] = ++number;
    }
    return lines;
}

void expect_agrees_with_ffmpeg(const std::filesystem::path& path)
{
    const Bytes bytes = platform::read_file(path).value();
    const auto file = read_mcc(bytes);
    ASSERT_TRUE(file) << path << ": " << to_string(file.error());
    const FrameRate rate = *file->header.frame_rate();

    std::map<uint64_t, const MccLine*> by_number;
    std::multimap<int64_t, uint64_t> numbers_by_pts;
    for (const MccLine& line : file->lines) {
        by_number[line.line] = &line;
        numbers_by_pts.emplace(ffmpeg_pts(line.timecode, rate), line.line);
    }

    const auto packets = ffmpeg_packets(path);
    ASSERT_FALSE(packets.empty()) << path;
    const auto line_at = line_before_offset(bytes);
    std::set<uint64_t> matched;
    for (const Packet& packet : packets) {
        const auto number = line_at.find(packet.pos);
        ASSERT_NE(number, line_at.end()) << "packet at " << packet.pos;
        const auto line = by_number.find(number->second);
        ASSERT_NE(line, by_number.end()) << "ffmpeg read a packet from line " << number->second;
        EXPECT_EQ(ffmpeg_pts(line->second->timecode, rate), packet.pts) << "line " << number->second;
        EXPECT_EQ(cc_data_of(line->second->data), packet.data) << "line " << number->second;
        matched.insert(number->second);
    }
    // Every line that FFmpeg left out shares its time with one it kept.
    for (const MccLine& line : file->lines) {
        if (matched.count(line.line))
            continue;
        EXPECT_GT(numbers_by_pts.count(ffmpeg_pts(line.timecode, rate)), 1u)
            << "line " << line.line << " is missing from ffmpeg's packets";
    }
    EXPECT_LE(file->lines.size() - matched.size(), file->lines.size() / 100) << "too many lines dropped";
}

TEST(MccSamples, AgreeWithFfmpeg)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    ORV_REQUIRE_SAMPLE(v1, "mcc/v1-30df-708.mcc");
    ORV_REQUIRE_SAMPLE(v2, "mcc/v2-30df-608-708.mcc");
    expect_agrees_with_ffmpeg(v1);
    expect_agrees_with_ffmpeg(v2);

    const auto v1_file = read_mcc(platform::read_file(v1).value()).value();
    EXPECT_FALSE(v1_file.header.version2);
    EXPECT_EQ(v1_file.lines.size(), 578u);
    EXPECT_EQ(v1_file.header.time_code_rate, "30DF");
    EXPECT_EQ(v1_file.lines.front().cdp_frame_rate(), FrameRate::Fps29_97);
    EXPECT_EQ(v1_file.header.creation_program, "Adobe Premiere Pro CC (Windows)");
    const auto v2_file = read_mcc(platform::read_file(v2).value()).value();
    EXPECT_TRUE(v2_file.header.version2);
    EXPECT_EQ(v2_file.lines.size(), 35740u);
    EXPECT_EQ(to_string(v2_file.lines.back().timecode), "00:19:52;15");
}

/// A CDP (SMPTE 334-2) with a cc_data section of `count` triplets.
Bytes make_cdp(FrameRate rate, uint16_t sequence, const std::vector<CcTriplet>& triplets)
{
    Bytes cdp = {
        0x96, 0x69, 0, uint8_t(rate.cdp_code() << 4 | 0x0F), 0x43, uint8_t(sequence >> 8), uint8_t(sequence)};
    cdp.push_back(0x72);
    cdp.push_back(uint8_t(0xE0 | triplets.size()));
    for (const CcTriplet& t : triplets)
        cdp.insert(cdp.end(), t.begin(), t.end());
    cdp.push_back(0x74);
    cdp.push_back(uint8_t(sequence >> 8));
    cdp.push_back(uint8_t(sequence));
    cdp.push_back(0);
    cdp[2] = uint8_t(cdp.size());
    uint8_t sum = 0;
    for (uint8_t b : cdp)
        sum = uint8_t(sum + b);
    cdp.back() = uint8_t(-sum);
    return cdp;
}

TEST(MccWriterOracle, FfmpegReadsWhatWeWrite)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    ORV_REQUIRE_PROGRAM("ffprobe");
    for (const FrameRate rate : {FrameRate(FrameRate::Fps25), FrameRate(FrameRate::Fps30)}) {
        // Written to a file the way the export job writes one.
        const auto path = orv::test::temp_dir() / fmt::format("written-{}.mcc", rate.label());
        auto file = platform::FileSink::create(path, 8192).value();
        auto writer = MccWriter::create(file, rate, false, header_now("Orvane 1.2.0"));
        ASSERT_TRUE(writer);
        const Timecode start{false, 1, 0, 0, 0};
        std::vector<Bytes> expected;
        constexpr uint64_t kFrames = 200;
        for (uint64_t i = 0; i < kFrames; ++i) {
            std::vector<CcTriplet> triplets(rate.cc_count(), kPaddingTriplet);
            // Caption bytes on some frames, an all-padding CDP on the others,
            // so that the shorthand letters and plain hex both occur.
            if (i % 3 != 0)
                triplets[0] = make_triplet(CcType::Cea608Field1, uint8_t(0x80 | i), uint8_t(0x80 | (i >> 1)));
            if (i % 5 == 0)
                triplets[1] = make_triplet(CcType::DtvccStart, uint8_t(i), 0x00);
            const Bytes cdp = make_cdp(rate, uint16_t(i), triplets);
            ASSERT_TRUE(writer->write_frame(cdp, i, Timecode::add_frames(start, i, rate)));
            expected.push_back(cc_data_of(cdp));
        }
        ASSERT_TRUE(writer->finish());
        ASSERT_TRUE(file.close());

        const auto packets = ffmpeg_packets(path);
        ASSERT_EQ(packets.size(), kFrames) << rate.label();
        for (uint64_t i = 0; i < kFrames; ++i) {
            EXPECT_EQ(packets[i].data, expected[i]) << rate.label() << " frame " << i;
            EXPECT_EQ(packets[i].pts, int64_t(3600 * rate.nominal_fps() + i))
                << rate.label() << " frame " << i;
        }
    }
}

TEST(MccMutation, ReaderNeverCrashes)
{
    std::string seed =
        "File Format=MacCaption_MCC V2.0\r\n\r\n// comment\r\nUUID=abc\r\nTime Code Rate=30DF\r\n\r\n";
    if (const auto sample = orv::test::sample("mcc/v1-30df-708.mcc")) {
        const std::string whole = platform::read_text_file(*sample).value();
        seed = whole.substr(0, std::min<size_t>(whole.size(), 6000));
    } else {
        seed += "00:00:00:00\tT52S524F67ZZ72F4QRFF0222FE8CFFOM739181656E67817FFF74ZZ1CB4\r\n"
                "00:00:00:01.1\tT03S03G67\r\n";
    }
    uint64_t parsed = 0;
    orv::test::for_each_mutation(seed, 0x3cc, 3000, [&parsed](const std::string& text) {
        const auto file = read_mcc(text);
        if (file)
            parsed += file->lines.size();
        else
            EXPECT_FALSE(to_string(file.error()).empty());
    });
    EXPECT_GT(parsed, 0u);
}

} // namespace
} // namespace lum::mcc
