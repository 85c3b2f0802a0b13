/*
 * Makes test media with FFmpeg, runs the embed command in process and reads the result back
 * through ffprobe. Two readers look at the captions by separate routes: one copies raw track
 * samples out of the file at the offsets ffprobe gives, the other parses the hex dump of what the
 * video decoder hands out. Both key their maps by pts_time as printed text, the same form
 * video_times returns, so a picture and its captions are matched by exact string and not by
 * floating point.
 */
#include "embed_track_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "lum-base/byte_sink.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "support/caption_sequence.h"
#include "support/oracle.h"

namespace orv::test::mp4_embed {
namespace fs = std::filesystem;
using embed_ffmpeg::run_ok;
using lum::Bytes;

namespace {

/// The value of `key=` in one line of ffprobe's default output.
std::optional<std::string> field(const std::string& line, const std::string& key)
{
    // Matches at position 0 only, and with the '=' included, so the key "pts" does not match a
    // "pts_time=" line.
    if (line.rfind(key + "=", 0) != 0)
        return std::nullopt;
    return line.substr(key.size() + 1);
}

/// The bytes of one line of ffprobe's hex dump ("00000000: fc94 aefd ...  ascii").
void append_hex_line(const std::string& line, Bytes& out)
{
    const size_t colon = line.find(": ");
    if (colon == std::string::npos)
        return;
    // A full row is 8 groups of 4 digits, each followed by a space: 8 * 5 = 40 characters for 16
    // bytes. The cut keeps the ASCII column from being read as hex.
    const std::string hex = line.substr(colon + 2, 40);
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            // A short last row is padded with spaces, so two in a row mean the bytes have ended; a
            // single one only separates groups.
            if (i + 1 < hex.size() && hex[i + 1] == ' ')
                break;
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
}

} // namespace

// The file name carries codec, faststart and extension but not the duration. Because of -y, two
// specs that differ only in seconds overwrite each other in one directory.
fs::path make_media(const fs::path& dir, const MediaSpec& spec)
{
    const fs::path out = dir / ("media-" + spec.codec + (spec.faststart ? "-fast." : ".") + spec.extension);
    const std::string seconds = std::to_string(spec.seconds);
    std::vector<std::string> args = {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=320x240:rate=30000/1001:duration=" + seconds,
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=" + seconds,
                                     "-map",
                                     "0:v",
                                     "-map",
                                     "1:a",
                                     "-c:a",
                                     "aac",
                                     "-c:v",
                                     spec.codec,
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-g",
                                     "12"};
    // x265 takes its B-frame count and GOP length from its own parameter string. Both branches
    // allow two B-frames, which makes decode order differ from presentation order.
    if (spec.codec == "libx265")
        args.insert(args.end(), {"-x265-params", "bframes=2:keyint=12:log-level=error", "-tag:v", "hvc1"});
    else
        args.insert(args.end(), {"-bf", "2"});
    if (spec.faststart)
        args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(out.string());
    run_ok("ffmpeg", args);
    return out;
}

// Returns the command's Result unchecked, so tests can examine refusals as well as successes.
lum::Result<lum::cli::embed::EmbedOutcome, lum::cli::Error> embed(const fs::path& media,
                                                                  const fs::path& captions,
                                                                  const fs::path& out, bool sei, bool verify,
                                                                  bool replace)
{
    lum::cli::embed::EmbedArgs args;
    args.input = media;
    args.captions = captions;
    args.output = out;
    args.sei = sei;
    args.verify = verify;
    args.replace = replace;
    auto progress = lum::cli::output::Progress::silent();
    return lum::cli::embed::run_embed(args, progress);
}

// A failed ASSERT leaves only this function. The caller carries on, with no new file at `path`.
void write_mcc(const fs::path& path, lum::FrameRate rate, size_t frames, lum::Timecode start)
{
    // The text is collected in memory and reaches the disk only after finish() has succeeded.
    lum::MemorySink sink;
    auto writer = lum::mcc::MccWriter::create(sink, rate, start.drop_frame, lum::mcc::header_now("test"));
    ASSERT_TRUE(writer);
    const auto programme = captions::caption_programme(frames);
    for (size_t i = 0; i < frames; ++i) {
        const Bytes cdp = captions::frame_cdp(programme[i], rate, uint16_t(i));
        // Each timecode is counted from `start`, not from the previous one. With a drop-frame
        // start of zero, frame 1800 is labelled 00:01:00:02.
        ASSERT_TRUE(writer->write_frame(cdp, i, lum::Timecode::add_frames(start, i, rate)));
    }
    ASSERT_TRUE(writer->finish());
    ASSERT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(sink.bytes())));
}

std::vector<std::string> video_times(const fs::path& media)
{
    std::istringstream in(run_ok("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "frame=pts_time", "-of", "csv=p=0", media.string()}));
    std::vector<std::string> times;
    // Only the text before the first comma is the time; a row without a comma is kept whole. Blank
    // rows are skipped so that the list's size is the frame count.
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            times.push_back(line.substr(0, line.find(',')));
    return times;
}

std::map<std::string, Bytes> caption_track_samples(const fs::path& media)
{
    std::istringstream streams(
        run_ok("ffprobe", {"-v", "error", "-show_entries", "stream=index,codec_tag_string", "-of", "csv=p=0",
                           media.string()}));
    std::optional<std::string> index;
    for (std::string line; std::getline(streams, line);)
        if (line.find("c708") != std::string::npos)
            index = line.substr(0, line.find(','));
    std::map<std::string, Bytes> samples;
    // Having no c708 stream is not an error here: the empty map makes the caller's size check
    // fail.
    if (!index)
        return samples;
    std::istringstream packets(
        run_ok("ffprobe", {"-v", "error", "-select_streams", *index, "-show_entries",
                           "packet=pts_time,pos,size", "-of", "csv=p=0", media.string()}));
    std::ifstream file(media, std::ios::binary);
    for (std::string line; std::getline(packets, line);) {
        std::istringstream row(line);
        // ffprobe prints fields in its own order, not the order requested: size comes before pos.
        // Reading them the other way round would seek to the size.
        std::string pts, size, pos;
        std::getline(row, pts, ',');
        std::getline(row, size, ',');
        std::getline(row, pos, ',');
        Bytes bytes(std::stoull(size));
        file.seekg(std::streamoff(std::stoull(pos)));
        file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        // Two packets with the same time leave one entry, so a duplicate shows up as a map smaller
        // than the frame count.
        samples[pts] = std::move(bytes);
    }
    return samples;
}

// A packet's lines arrive as pts_time, then "data=", then hex rows, then "[/PACKET]". The entry is
// stored at the closing line, once time and bytes are both known.
std::map<std::string, std::vector<lum::CcTriplet>> decoded_cc(const fs::path& media)
{
    std::istringstream in(
        run_ok("ffprobe", {"-v", "error", "-f", "lavfi", "-i", "movie=" + media.string() + "[out0+subcc]",
                           "-show_packets", "-show_data", "-select_streams", "s"}));
    std::map<std::string, std::vector<lum::CcTriplet>> out;
    std::string pts;
    Bytes data;
    bool in_data = false;
    for (std::string line; std::getline(in, line);) {
        if (auto value = field(line, "pts_time")) {
            pts = *value;
        } else if (line == "data=") {
            in_data = true;
            data.clear();
        } else if (line == "[/PACKET]") {
            std::vector<lum::CcTriplet> triplets;
            // Takes whole triplets only: 7 bytes give two, and the last byte is left out.
            for (size_t i = 0; i + 3 <= data.size(); i += 3)
                triplets.push_back({data[i], data[i + 1], data[i + 2]});
            out[pts] = std::move(triplets);
            in_data = false;
        } else if (in_data) {
            append_hex_line(line, data);
        }
    }
    return out;
}

std::vector<lum::CcTriplet> significant(const std::vector<lum::CcTriplet>& triplets)
{
    // The qualifier is needed: without it the call would find this function itself and recurse
    // without end.
    return captions::significant(triplets);
}

void expect_same_pictures_and_sound(const fs::path& a, const fs::path& b, bool sound)
{
    for (const std::string stream : {"0:v", "0:a"}) {
        if (stream == "0:a" && !sound)
            continue;
        EXPECT_EQ(framemd5(a, stream), framemd5(b, stream)) << stream;
        // The second comparison starts inside the file, so it also depends on the seek tables. At
        // 29.97 fps, 1.5 s is near frame 45, which is not a multiple of the 12-frame GOP.
        EXPECT_EQ(framemd5(a, stream, "1.5"), framemd5(b, stream, "1.5")) << stream << " after -ss";
    }
}

} // namespace orv::test::mp4_embed
