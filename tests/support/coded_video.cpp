/*
 * Has ffmpeg encode a short test clip, cuts the elementary stream into one byte string per coded
 * picture, and works out from ffprobe where each picture is shown. Pictures stay in decode order,
 * and the entry of the same index in the presentation list gives the display position. The
 * functions after the encoder take such pictures and insert captions, list unit types, drop
 * leading pictures or change the framing. All of them find units by scanning for start codes, then
 * step back one byte where a four-byte code was used.
 */
#include "support/coded_video.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "support/es_builder.h"
#include "support/oracle.h"

namespace orv::test::video {

namespace {

namespace fs = std::filesystem;

// Start code values: MPEG-2 picture, first and last slice (ISO/IEC 13818-2);
// H.264 NAL unit types of slices and of the access unit delimiter.
constexpr uint8_t kMpeg2Picture = 0x00;
constexpr uint8_t kMpeg2FirstSlice = 0x01;
constexpr uint8_t kMpeg2LastSlice = 0xAF;
constexpr uint8_t kH264FirstSliceType = 1;
constexpr uint8_t kH264LastSliceType = 5;
constexpr uint8_t kH264Delimiter = 9;
// HEVC NAL unit types (ITU-T H.265 table 7-1): coded slices, the delimiter.
constexpr uint8_t kHevcLastSliceType = 31;
// The parameter set types VPS, SPS and PPS are 32, 33 and 34, so cut_hevc_clip can test them as
// one range.
constexpr uint8_t kHevcVps = 32;
constexpr uint8_t kHevcPps = 34;
constexpr uint8_t kHevcDelimiter = 35;

uint8_t hevc_type(uint8_t header)
{
    // The type sits in bits 1 to 6 of the first header byte: 0x46 gives 35, the delimiter.
    return (header >> 1) & 0x3F;
}

/// The offsets of every 00 00 01 in `bytes`.
std::vector<size_t> start_codes(const lum::Bytes& bytes)
{
    std::vector<size_t> out;
    // The bound leaves room for the byte after the code, which callers read at offset 3 without a
    // check; a start code at the very end is not reported.
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
            out.push_back(i);
    return out;
}

/// The start of the unit whose start code is at `code`, taking in the zero
/// byte of a four-byte start code.
size_t unit_start(const lum::Bytes& bytes, size_t code)
{
    // In 00 00 00 01 the match falls on the second zero, so the unit starts one byte earlier.
    // Cutting at the match would leave a stray zero on the unit before.
    return code > 0 && bytes[code - 1] == 0 ? code - 1 : code;
}

bool is_slice(Codec codec, uint8_t code_byte)
{
    if (codec == Codec::Mpeg2)
        return code_byte >= kMpeg2FirstSlice && code_byte <= kMpeg2LastSlice;
    // Types 0 to 31 are the whole range of coded slice data in HEVC; parameter sets, delimiters
    // and SEI lie above it.
    if (codec == Codec::Hevc)
        return hevc_type(code_byte) <= kHevcLastSliceType;
    const uint8_t type = code_byte & 0x1F;
    return type >= kH264FirstSliceType && type <= kH264LastSliceType;
}

/// Cuts the stream before each picture start code (MPEG-2, taking the
/// sequence and GOP headers before it along) or each delimiter (H.264, HEVC).
std::vector<lum::Bytes> cut_pictures(Codec codec, const lum::Bytes& stream)
{
    std::vector<size_t> cuts;
    std::optional<size_t> headers; // first header unit since the last slice
    for (size_t code : start_codes(stream)) {
        const uint8_t value = stream[code + 3];
        // For H.264 and HEVC the cuts rest on delimiters alone, which encode_clip requests with
        // aud=1. Bytes before the first delimiter belong to no picture.
        if (codec == Codec::H264) {
            if ((value & 0x1F) == kH264Delimiter)
                cuts.push_back(unit_start(stream, code));
            continue;
        }
        if (codec == Codec::Hevc) {
            if (hevc_type(value) == kHevcDelimiter)
                cuts.push_back(unit_start(stream, code));
            continue;
        }
        if (value == kMpeg2Picture) {
            // The first picture begins at offset 0 and so takes in all leading headers. A later
            // one begins at the first header after the previous picture's slices, or at its own
            // start code when there is none.
            cuts.push_back(cuts.empty() ? 0 : headers.value_or(code));
            headers.reset();
        } else if (is_slice(codec, value)) {
            // A picture's own extensions and user data also set `headers`, as they follow its
            // start code. The slice clears it, or the next cut would fall inside this picture.
            headers.reset();
        } else if (!headers && !cuts.empty()) {
            headers = code;
        }
    }
    std::vector<lum::Bytes> pictures;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : stream.size();
        pictures.emplace_back(stream.begin() + ptrdiff_t(cuts[i]), stream.begin() + ptrdiff_t(end));
    }
    return pictures;
}

/// The decode index of each frame FFmpeg decodes, in presentation order.
std::vector<size_t> coded_picture_numbers(const fs::path& stream)
{
    // The exit code is not looked at here; encode_clip compares the number of results with the
    // number of pictures instead.
    const auto out = run_tool("ffprobe", {"-v", "error", "-show_frames", "-show_entries",
                                          "frame=coded_picture_number", "-of", "csv=p=0", stream.string()});
    std::vector<size_t> numbers;
    for (std::string_view line : lum::split_lines(out.out)) {
        // Side data of a frame comes on lines of its own.
        const std::string_view field = lum::trim(line.substr(0, line.find(',')));
        if (!field.empty() &&
            std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
            numbers.push_back(size_t(std::stoul(std::string(field))));
    }
    return numbers;
}

/// The decode index of each frame in presentation order, from the PTS of
/// the packets of a stream in a container (FFmpeg's HEVC decoder numbers no
/// coded pictures).
std::vector<size_t> numbers_by_pts(const fs::path& media)
{
    const auto out = run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=pts", "-of", "csv=p=0", media.string()});
    std::vector<std::pair<int64_t, size_t>> stamped;
    for (std::string_view line : lum::split_lines(out.out)) {
        const std::string_view field = lum::trim(line);
        if (!field.empty())
            stamped.emplace_back(std::stoll(std::string(field)), stamped.size());
    }
    std::sort(stamped.begin(), stamped.end());
    std::vector<size_t> numbers;
    for (const auto& [pts, decoded] : stamped)
        numbers.push_back(decoded);
    return numbers;
}

} // namespace

// Returns nothing, with a test failure recorded, when a tool fails, the stream cannot be read or
// the counts disagree. `gop` only affects HEVC; the other two codecs are given closed GOPs.
std::optional<CodedClip> encode_clip(Codec codec, lum::FrameRate rate, size_t frames, const fs::path& dir,
                                     Gop gop)
{
    const bool mpeg2 = codec == Codec::Mpeg2;
    const bool hevc = codec == Codec::Hevc;
    // The names are fixed and ffmpeg overwrites, so a second clip of the same codec in `dir`
    // replaces the first one's files.
    const fs::path out = dir / (mpeg2 ? "clip.m2v" : hevc ? "clip.ts" : "clip.h264");
    std::vector<std::string> args = {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     fmt::format("testsrc=size=128x96:rate={}/{}", rate.num(), rate.den()),
                                     "-frames:v",
                                     std::to_string(frames),
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-g",
                                     "15",
                                     "-bf",
                                     "2"};
    // Scene cut detection and adaptive B-pictures are kept from altering the pattern, so the GOPs
    // stay regular at 15 pictures with two B-pictures between anchors.
    if (mpeg2)
        args.insert(args.end(), {"-c:v", "mpeg2video", "-flags", "+cgop", "-sc_threshold", "1000000000",
                                 "-timecode", "01:00:00;00", "-f", "mpeg2video"});
    else if (hevc)
        args.insert(args.end(), {"-c:v", "libx265", "-x265-params",
                                 fmt::format("aud=1:bframes=2:b-adapt=0:keyint=15:min-keyint=15:scenecut=0:"
                                             "open-gop={}:b-pyramid=0:log-level=error",
                                             gop == Gop::Open ? 1 : 0),
                                 "-f", "mpegts"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-x264-params",
                                 "aud=1:b-adapt=0:scenecut=0:b-pyramid=0:open-gop=0", "-f", "h264"});
    args.push_back(out.string());
    const auto run = run_tool("ffmpeg", args);
    if (run.exit_code != 0) {
        ADD_FAILURE() << "ffmpeg could not code the clip: " << run.err;
        return std::nullopt;
    }
    // HEVC is coded into a transport stream for its time stamps, and its
    // elementary stream copied out of it.
    const fs::path stream = hevc ? dir / "clip.hevc" : out;
    if (hevc) {
        const auto copy = run_tool("ffmpeg", {"-v", "error", "-y", "-i", out.string(), "-c:v", "copy", "-f",
                                              "hevc", stream.string()});
        if (copy.exit_code != 0) {
            ADD_FAILURE() << "ffmpeg could not copy the clip: " << copy.err;
            return std::nullopt;
        }
    }
    auto bytes = lum::platform::read_file(stream);
    if (!bytes) {
        ADD_FAILURE() << "cannot read " << stream;
        return std::nullopt;
    }
    CodedClip clip;
    clip.pictures = cut_pictures(codec, *bytes);
    const std::vector<size_t> numbers = hevc ? numbers_by_pts(out) : coded_picture_numbers(out);
    // One number is needed per cut picture, since the loop below uses the numbers as indexes into
    // a list of this size.
    if (numbers.size() != clip.pictures.size()) {
        ADD_FAILURE() << "cut " << clip.pictures.size() << " pictures, ffprobe decoded " << numbers.size();
        return std::nullopt;
    }
    // Inverts the mapping: `numbers` goes from shown to decoded, `presentation` from decoded to
    // shown. So 0 2 3 1 becomes 0 3 1 2.
    clip.presentation.assign(numbers.size(), 0);
    for (size_t shown = 0; shown < numbers.size(); ++shown) {
        if (numbers[shown] >= numbers.size()) {
            ADD_FAILURE() << "coded picture number " << numbers[shown] << " out of range";
            return std::nullopt;
        }
        clip.presentation[numbers[shown]] = shown;
    }
    return clip;
}

lum::Bytes with_captions(Codec codec, const lum::Bytes& picture, std::span<const lum::CcTriplet> triplets)
{
    std::vector<es::Triplet> cc(triplets.begin(), triplets.end());
    const lum::Bytes unit = codec == Codec::Mpeg2  ? es::mpeg2_user_data(cc)
                            : codec == Codec::Hevc ? es::hevc_sei_a53(cc)
                                                   : es::h264_sei_a53(cc);
    // The unit goes in front of the first slice, after the picture's headers, and the return
    // inside the loop keeps it to one per picture even when there are several slices.
    for (size_t code : start_codes(picture)) {
        if (is_slice(codec, picture[code + 3])) {
            lum::Bytes out(picture.begin(), picture.begin() + ptrdiff_t(unit_start(picture, code)));
            out.insert(out.end(), unit.begin(), unit.end());
            out.insert(out.end(), picture.begin() + ptrdiff_t(unit_start(picture, code)), picture.end());
            return out;
        }
    }
    // The picture comes back unchanged, with the test marked as failed.
    ADD_FAILURE() << "picture without a slice";
    return picture;
}

std::vector<uint8_t> hevc_nal_types(const lum::Bytes& picture)
{
    std::vector<uint8_t> types;
    for (size_t code : start_codes(picture))
        types.push_back(hevc_type(picture[code + 3]));
    return types;
}

CodedClip cut_hevc_clip(const CodedClip& clip, size_t skip)
{
    // The clip must not be empty, and `skip` must be below its number of pictures, because the
    // first kept picture is written to below.
    const lum::Bytes& first = clip.pictures.front();
    const std::vector<size_t> codes = start_codes(first);
    // The parameter sets are gathered from the first picture because that one may be dropped, and
    // a decoder cannot start without them.
    lum::Bytes parameter_sets;
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint8_t type = hevc_type(first[codes[i] + 3]);
        if (type < kHevcVps || type > kHevcPps)
            continue;
        const size_t end = i + 1 < codes.size() ? unit_start(first, codes[i + 1]) : first.size();
        parameter_sets.insert(parameter_sets.end(), first.begin() + ptrdiff_t(unit_start(first, codes[i])),
                              first.begin() + ptrdiff_t(end));
    }
    CodedClip cut;
    cut.pictures.assign(clip.pictures.begin() + ptrdiff_t(skip), clip.pictures.end());
    // The positions keep their values from the full clip; they are not renumbered from 0.
    cut.presentation.assign(clip.presentation.begin() + ptrdiff_t(skip), clip.presentation.end());
    // After the kept picture's delimiter, where an encoder puts them.
    lum::Bytes& head = cut.pictures.front();
    const std::vector<size_t> head_codes = start_codes(head);
    // The second unit's start is the place right after the delimiter; a picture of a single unit
    // gets the sets at its end.
    const size_t at = head_codes.size() > 1 ? unit_start(head, head_codes[1]) : head.size();
    head.insert(head.begin() + ptrdiff_t(at), parameter_sets.begin(), parameter_sets.end());
    return cut;
}

lum::Bytes length_prefixed(const lum::Bytes& picture)
{
    const std::vector<size_t> codes = start_codes(picture);
    lum::Bytes out;
    for (size_t i = 0; i < codes.size(); ++i) {
        // Skips the start code, so the size covers the NAL unit alone, header included: 00 00 00
        // 01 46 01 50 becomes 00 00 00 03 46 01 50.
        const size_t begin = codes[i] + 3;
        const size_t end = i + 1 < codes.size() ? unit_start(picture, codes[i + 1]) : picture.size();
        const auto size = uint32_t(end - begin);
        // The size is written in four bytes, highest first, whatever the length of the start code
        // it replaces.
        out.insert(out.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
        out.insert(out.end(), picture.begin() + ptrdiff_t(begin), picture.begin() + ptrdiff_t(end));
    }
    return out;
}

} // namespace orv::test::video
