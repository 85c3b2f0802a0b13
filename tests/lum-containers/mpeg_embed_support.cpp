/*
 * Builds known caption programmes, runs the embed passes over them in memory and measures the
 * results by independent means. Cues become per-frame triplets, the frame source wraps these in
 * the payload form of the scanned codec, and the embed pass pulls them. The scan must come first,
 * because its codec, rate and frame count shape the source and its result is needed again to
 * verify. Packet structure is then checked by a plain byte walker, and decoded pictures, sound and
 * captions by running FFmpeg and parsing its text output.
 */
#include "mpeg_embed_support.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "lum-containers/essence/sei.h"
#include "support/caption_sequence.h"
#include "support/caption_texts.h"
#include "support/oracle.h"

namespace orv::test::mpeg_embed {

namespace {

// Bit 7 is set when the low seven bits hold an even number of ones: 0x14 has two and becomes 0x94,
// 0x20 has one and stays 0x20, and 0 becomes 0x80.
uint8_t odd_parity(uint8_t b)
{
    b &= 0x7F;
    int ones = 0;
    for (int i = 0; i < 7; ++i)
        ones += (b >> i) & 1;
    return uint8_t(ones % 2 == 0 ? b | 0x80 : b);
}

lum::CcTriplet field1(uint8_t a, uint8_t b)
{
    return {0xFC, odd_parity(a), odd_parity(b)};
}

// CEA-608 miscellaneous control codes of CC1.
constexpr uint8_t kMisc = 0x14;
constexpr uint8_t kRcl = 0x20; // resume caption loading
constexpr uint8_t kEoc = 0x2F; // end of caption
constexpr uint8_t kEnm = 0x2E; // erase non-displayed memory

} // namespace

std::vector<lum::CcTriplet> cue_triplets(const std::vector<Cue>& cues, size_t index)
{
    for (const Cue& cue : cues) {
        // RCL, ENM, the characters two by two, then EOC on the cue's frame.
        const size_t pairs = (cue.text.size() + 1) / 2;
        // "ONE" on frame 12 has 2 pairs, so first is 8: RCL on 8, ENM on 9, "ON" on 10, "E" with a
        // null on 11, EOC on 12. The subtraction is unsigned, so a cue's frame must be at least
        // pairs + 2. Cue ranges must not overlap, as the first match in the list wins.
        const size_t first = cue.frame - 2 - pairs;
        if (index < first || index > cue.frame)
            continue;
        if (index == first)
            return {field1(kMisc, kRcl)};
        if (index == first + 1)
            return {field1(kMisc, kEnm)};
        if (index == cue.frame)
            return {field1(kMisc, kEoc)};
        const size_t k = 2 * (index - first - 2);
        const uint8_t a = uint8_t(cue.text[k]);
        const uint8_t b = k + 1 < cue.text.size() ? uint8_t(cue.text[k + 1]) : 0;
        return {field1(a, b)};
    }
    return {};
}

lum::mpeg::embed::FrameSource cue_source(const std::vector<Cue>& cues, lum::mpeg::embed::VideoCodec codec,
                                         lum::FrameRate rate, size_t frames)
{
    // Copies of the returned callable share this counter, so a source can be run through only
    // once.
    auto next = std::make_shared<size_t>(0);
    return [cues, codec, rate, frames, next]() -> std::optional<lum::Bytes> {
        if (*next >= frames)
            return std::nullopt;
        // Idle frames pass an empty list through the same padding, so they yield a payload too;
        // only the end of the programme gives nullopt.
        const auto triplets = captions::padded(cue_triplets(cues, (*next)++), rate);
        return codec == lum::mpeg::embed::VideoCodec::Mpeg2 ? lum::essence::a53_user_data(triplets)
                                                            : lum::essence::sei::a53_sei_payload(triplets);
    };
}

lum::ContainerResult<Embedded> embed_bytes(const lum::Bytes& input, const lum::ContainerKind& kind,
                                           const std::vector<Cue>& cues, bool replace,
                                           lum::mpeg::embed::ts::EmbedOptions options)
{
    lum::io::MemoryReader reader(input);
    Embedded out;
    out.scan = TRY(lum::mpeg::embed::scan_video(reader, kind, input.size(), std::nullopt, {}));
    lum::MemorySink sink;
    // The replace argument overrides whatever the caller set in options.
    options.replace = replace;
    out.result = TRY(lum::mpeg::embed::ts::embed(
        reader, out.scan, sink, cue_source(cues, out.scan.codec, out.scan.frame_rate, out.scan.frames),
        options, {}));
    out.output = sink.bytes();
    return out;
}

lum::ContainerResult<lum::mpeg::embed::VerifyReport>
verify_bytes(const lum::Bytes& input, const lum::mpeg::embed::VideoScan& scan, const lum::Bytes& output)
{
    lum::io::MemoryReader in(input);
    lum::io::MemoryReader out(output);
    return lum::mpeg::embed::verify(in, scan, out, output.size(), {});
}

// Needs a packet_size of at least 188; a partial packet at the end is ignored.
TsWalk walk_ts(const lum::Bytes& bytes, size_t packet_size)
{
    TsWalk walk;
    std::map<uint16_t, std::pair<int, std::vector<uint8_t>>> last; // cc and payload of the last packet
    // 192-byte packets have 4 bytes ahead of the sync byte, 188-byte packets none.
    const size_t prefix = packet_size - 188;
    for (size_t at = 0; at + packet_size <= bytes.size(); at += packet_size, ++walk.packets) {
        const uint8_t* p = bytes.data() + at + prefix;
        EXPECT_EQ(p[0], 0x47) << "at byte " << at;
        const uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
        ++walk.packets_per_pid[pid];
        const int control = (p[3] >> 4) & 3;
        const int cc = p[3] & 0x0F;
        // The adaptation field must be long enough for its flags byte and the six PCR bytes before
        // the PCR flag is believed.
        if ((control & 2) && p[4] >= 7 && (p[5] & 0x10)) {
            const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                                  (uint64_t(p[9]) << 1) | (p[10] >> 7);
            const uint64_t ext = (uint64_t(p[10] & 1) << 8) | p[11];
            // The PCR in 27 MHz ticks: a base of 2 with an extension of 5 gives 605.
            walk.pcrs[pid].emplace_back(base * 300 + ext, walk.packets);
        }
        // Null packets are counted above, but their continuity_counter is undefined and is not
        // checked.
        if (pid == 0x1FFF)
            continue;
        const bool payload = (control & 1) != 0;
        const size_t from = (control & 2) ? 5 + size_t(p[4]) : 4;
        // An adaptation length that runs past the packet is clamped, leaving an empty body.
        std::vector<uint8_t> body(p + std::min<size_t>(from, 188), p + 188);
        auto found = last.find(pid);
        if (found != last.end()) {
            // The counter advances only on packets with payload, wrapping from 15 to 0.
            const int expected = payload ? (found->second.first + 1) % 16 : found->second.first;
            // Only payload bytes are compared, so a repeat may differ in its adaptation field,
            // where the PCR sits.
            const bool repeat = payload && cc == found->second.first && body == found->second.second;
            if (cc != expected && !repeat)
                ++walk.cc_breaks[pid];
        }
        if (payload) {
            auto& fl = walk.first_last_cc.try_emplace(pid, cc, cc).first->second;
            fl.second = cc;
        }
        // Stored after a break as well, so one jump is counted once and checking resumes from the
        // new value.
        last[pid] = {cc, std::move(body)};
    }
    return walk;
}

std::vector<std::pair<double, std::string>> ffmpeg_cues(const std::filesystem::path& media)
{
    const auto out =
        run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "movie=" + media.string() + "[out0+subcc]",
                            "-map", "0:1", "-f", "srt", "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<std::pair<double, std::string>> cues;
    std::optional<double> start;
    std::string text;
    for (std::string_view line : lum::split_lines(out.out)) {
        // A timing line opens a cue. The SRT sequence number before it is dropped because no cue
        // is open then.
        if (const size_t arrow = line.find(" --> "); arrow != std::string_view::npos) {
            int h = 0, m = 0, s = 0, ms = 0;
            std::sscanf(std::string(line.substr(0, arrow)).c_str(), "%d:%d:%d,%d", &h, &m, &s, &ms);
            start = h * 3600.0 + m * 60.0 + s + ms / 1000.0;
            text.clear();
            continue;
        }
        if (start && lum::trim(line).empty()) {
            cues.emplace_back(*start, normalise_cue_text(text));
            start.reset();
        } else if (start) {
            text += std::string(line) + "\n";
        }
    }
    // Keeps the last cue when no blank line follows it.
    if (start)
        cues.emplace_back(*start, normalise_cue_text(text));
    return cues;
}

std::vector<std::string> framemd5(const std::filesystem::path& media, const std::string& stream,
                                  std::optional<double> seek)
{
    std::vector<std::string> args = {"-v", "error"};
    if (seek) {
        // Placed before -i, -ss seeks in the input rather than decoding and discarding up to that
        // time.
        args.push_back("-ss");
        args.push_back(std::to_string(*seek));
    }
    args.insert(args.end(), {"-i", media.string(), "-map", "0:" + stream, "-f", "framemd5", "-"});
    const auto out = run_tool("ffmpeg", args);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::vector<std::string> lines;
    // Header lines start with '#'. The lines kept hold time stamps and sizes beside the hashes, so
    // comparing them also compares timing.
    for (std::string_view line : lum::split_lines(out.out))
        if (!line.empty() && line[0] != '#')
            lines.emplace_back(line);
    return lines;
}

lum::Bytes read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return lum::Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::filesystem::path& path, const lum::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace orv::test::mpeg_embed
