/*
 * Makes MXF test media with ffmpeg, writes MCC caption files for it, runs the embed command in
 * process and takes the result apart again. FFmpeg's view comes from ffprobe_data_packets, whose
 * ANC elements go on to cdp_of_element or op47_of_element, and a CDP found there to cdp_triplets.
 * The raw view rests on read_klv, which both anc_elements and walk_mxf use to step through a file.
 * No state is kept between calls; what they share is the files in the directory the test passes
 * in.
 */
#include "embed_mxf_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "lum-base/byte_sink.h"
#include "lum-formats/mcc.h"
#include "lum-platform/files.h"
#include "support/caption_sequence.h"
#include "support/oracle.h"

namespace orv::test::mxf_embed {
namespace fs = std::filesystem;
using embed_ffmpeg::run_ok;
using lum::Bytes;

namespace {

// Reads n bytes with the most significant first, so 01 02 gives 258. With n of 0 the result is 0,
// and above 8 the leading bytes are shifted out. The caller must know that n bytes are there.
uint64_t be(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

} // namespace

// Builds the ffmpeg command line in the order ffmpeg needs: the inputs, then the mapping and codec
// options that apply to the output, then the output itself. The name is fixed, so a second call
// for the same directory replaces the first file.
fs::path make_media(const fs::path& dir, Media media)
{
    const fs::path out = dir / "media.mxf";
    std::vector<std::string> args = {"-v", "error", "-y"};
    auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    switch (media) {
    case Media::Mpeg2LongGop:
    case Media::Mpeg2VideoOnly:
        // Four seconds at 30000/1001 make about 120 pictures.
        add({"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=30000/1001:duration=4"});
        break;
    case Media::Mpeg2At25: add({"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=4"}); break;
    case Media::Mpeg2Programme:
        // 106.8 s at 30000/1001 is just over 3,200 pictures; the small picture keeps encoding that
        // many cheap.
        add({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001:duration=106.8"});
        break;
    case Media::DnxhdCbr: add({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=3"}); break;
    }
    // The tone is given at least the nominal length of the picture (107 s against 106.8, otherwise
    // 4 s against 3 or 4), so that -shortest does not cut the video down to a much shorter sound
    // track.
    if (media != Media::Mpeg2VideoOnly)
        add({"-f", "lavfi", "-i",
             fmt::format("sine=frequency=440:sample_rate=48000:duration={}",
                         media == Media::Mpeg2Programme ? 107 : 4),
             "-map", "0:v", "-map", "1:a", "-c:a", "pcm_s16le", "-shortest"});
    if (media == Media::DnxhdCbr)
        add({"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"});
    else if (media == Media::Mpeg2Programme)
        add({"-c:v", "mpeg2video"}); // the encoder's defaults
    else
        add({"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "1500k"});
    add({"-f", "mxf", out.string()});
    run_ok("ffmpeg", args);
    return out;
}

// Counts packets without decoding, which equals the number of frames as long as each packet holds
// one picture. The csv form without a section name puts the number first, where stoull expects it.
// No output at all counts as 0.
size_t count_video_frames(const fs::path& media)
{
    const std::string out =
        run_ok("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                           "stream=nb_read_packets", "-of", "csv=p=0", media.string()});
    return size_t(std::stoull(out.empty() ? "0" : out));
}

// Lays all byte pairs out on their frames first, then writes one CDP for each frame, captions or
// not. `first` must be at least 8, because loading starts at shown - 8 in unsigned arithmetic, and
// `every` must not be 0, or the loop would not advance.
void write_popon_mcc(const fs::path& path, lum::FrameRate rate, size_t frames, size_t first, size_t every)
{
    // CEA-608 bytes with odd parity in bit 7.
    auto odd = [](uint8_t b) { return uint8_t(std::popcount(unsigned(b & 0x7F)) % 2 == 0 ? b | 0x80 : b & 0x7F); };
    // 0xFC marks a valid pair for field 1. Parity is added here, so callers pass plain 7-bit
    // values: 0x14 has two bits set and becomes 0x94, while 0x20 has one and stays as it is.
    auto pair = [&](uint8_t b1, uint8_t b2) { return lum::CcTriplet{0xFC, odd(b1), odd(b2)}; };
    std::vector<std::vector<lum::CcTriplet>> programme(frames);
    // A caption is made only if its erase command still falls inside the file. With 3,200 frames,
    // first 20 and every 100, the last one is shown at 3,120 and erased at 3,170, which makes 32
    // captions.
    for (size_t n = 0, shown = first; shown + every / 2 < frames; ++n, shown += every) {
        const std::string text = fmt::format("CAP {:03}", n);
        // RCL, erase the buffer, PAC row 15 column 0, the text, EOC; EDM later.
        std::vector<lum::CcTriplet> load = {pair(0x14, 0x20), pair(0x14, 0x2E), pair(0x14, 0x70)};
        // Two characters go into a pair. "CAP 000" has seven, so its fourth pair is filled up with
        // 0, sent as 0x80 once parity is set.
        for (size_t i = 0; i < text.size(); i += 2)
            load.push_back(pair(uint8_t(text[i]), i + 1 < text.size() ? uint8_t(text[i + 1]) : 0));
        // One pair goes on each frame. Three commands and four text pairs take frames shown - 8 to
        // shown - 2, which leaves the frame before the switch empty.
        for (size_t i = 0; i < load.size(); ++i)
            programme[shown - 8 + i].push_back(load[i]);
        programme[shown].push_back(pair(0x14, 0x2F));
        programme[shown + every / 2].push_back(pair(0x14, 0x2C));
    }
    // The same flag goes to the writer and into each timecode, so the header and the frame labels
    // agree on drop-frame counting.
    const bool drop = rate == lum::FrameRate::Fps29_97 || rate == lum::FrameRate::Fps59_94;
    lum::MemorySink sink;
    auto writer = lum::mcc::MccWriter::create(sink, rate, drop, lum::mcc::header_now("test"));
    // ASSERT_TRUE leaves only this function, and it needs a void return type; that is why the
    // writer functions report no result of their own.
    ASSERT_TRUE(writer);
    for (size_t i = 0; i < frames; ++i) {
        const Bytes cdp = captions::frame_cdp(programme[i], rate, uint16_t(i));
        // Each label is computed from frame 0 and not from the one before. In drop-frame counting,
        // frame 1,800 becomes 00:01:00;02.
        ASSERT_TRUE(writer->write_frame(cdp, i, lum::Timecode::add_frames({drop, 0, 0, 0, 0}, i, rate)));
    }
    ASSERT_TRUE(writer->finish());
    // The file is built in memory and reaches the disk only after finish() has succeeded, so a
    // failed write_frame leaves no half-written MCC for the embed command to read.
    ASSERT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(sink.bytes())));
}

// Works like write_popon_mcc with the shared caption programme in place of generated captions. A
// given `start` is used with its own drop flag, so the caller must set that flag to suit the rate;
// only the default start derives it here.
void write_programme_mcc(const fs::path& path, lum::FrameRate rate, size_t frames,
                         std::optional<lum::Timecode> start)
{
    const bool drop = rate == lum::FrameRate::Fps29_97 || rate == lum::FrameRate::Fps59_94;
    lum::Timecode first = start.value_or(lum::Timecode{drop, 0, 0, 0, 0});
    lum::MemorySink sink;
    auto writer = lum::mcc::MccWriter::create(sink, rate, drop, lum::mcc::header_now("test"));
    ASSERT_TRUE(writer);
    const auto programme = captions::caption_programme(frames);
    for (size_t i = 0; i < frames; ++i) {
        const Bytes cdp = captions::frame_cdp(programme[i], rate, uint16_t(i));
        ASSERT_TRUE(writer->write_frame(cdp, i, lum::Timecode::add_frames(first, i, rate)));
    }
    ASSERT_TRUE(writer->finish());
    ASSERT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(sink.bytes())));
}

// Calls the command's own entry point directly, so that tests can look at its typed error and its
// summary and need not parse printed text. An absent start is passed on as absent.
lum::Result<lum::cli::embed::EmbedOutcome, lum::cli::Error>
embed(const fs::path& media, const fs::path& captions, const fs::path& out, bool verify, bool replace,
      std::optional<lum::Timecode> start)
{
    lum::cli::embed::EmbedArgs args;
    args.input = media;
    args.captions = captions;
    args.output = out;
    args.verify = verify;
    args.replace = replace;
    args.start_timecode = start;
    auto progress = lum::cli::output::Progress::silent();
    return lum::cli::embed::run_embed(args, progress);
}

// Reads ffprobe's text output line by line: a pts line sets the key, a data line opens the dump
// and the closing tag stores the packet. The map sorts by pts whatever the file order, and a
// repeated pts replaces the earlier packet, so a duplicate shows up as a smaller count.
std::map<int64_t, Bytes> ffprobe_data_packets(const fs::path& media)
{
    const std::string out = run_ok(
        "ffprobe", {"-v", "error", "-select_streams", "d:0", "-show_packets", "-show_data", media.string()});
    std::map<int64_t, Bytes> packets;
    std::istringstream in(out);
    int64_t pts = -1;
    Bytes data;
    bool in_data = false;
    for (std::string line; std::getline(in, line);) {
        // The equals sign matters: it keeps pts_time= lines from being taken for the pts.
        if (line.rfind("pts=", 0) == 0) {
            pts = std::stoll(line.substr(4));
        } else if (line == "data=") {
            in_data = true;
            data.clear();
        } else if (line == "[/PACKET]") {
            packets[pts] = data;
            in_data = false;
        } else if (in_data && line.size() > 10 && line[8] == ':') {
            // "00000000: 0001 0009 ...  text": up to 8 groups of 4 hex digits.
            const std::string hex = line.substr(10, 40);
            // The 40 columns cut out above are eight groups of four digits, each with a space
            // after it. They end before the text column, whose characters could pass for hex
            // digits. A short last line is padded with spaces, which are skipped here.
            for (size_t i = 0; i + 1 < hex.size();) {
                if (hex[i] == ' ') {
                    ++i;
                    continue;
                }
                data.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
                i += 2;
            }
        }
    }
    return packets;
}

namespace {

// One ANC packet out of an element. `words` holds the user data alone, without DID, SDID, data
// count or the padding after it.
struct Packet {
    uint16_t line;
    uint8_t wrapping;
    uint8_t did;
    uint8_t sdid;
    Bytes words;
};

// Splits an ST 436 element: a 2-byte packet count, then for each packet 14 bytes of header and an
// array of samples. It stops at the first packet that does not fit and returns those before it, so
// damage shows as missing packets and not as a read past the end.
std::vector<Packet> packets_of(const Bytes& e)
{
    std::vector<Packet> out;
    if (e.size() < 2)
        return out;
    size_t p = 2;
    for (uint64_t n = be(e.data(), 2); n > 0 && p + 14 <= e.size(); --n) {
        const uint64_t count = be(&e[p + 6], 4);
        const uint64_t size = be(&e[p + 10], 4);
        // The array may be longer than the packet in it. An 8-word packet needs 3 + 8 = 11 bytes,
        // but with an array padded to 12 the next packet starts 14 + 12 = 26 bytes on.
        const size_t array = size_t(count * size);
        if (p + 14 + array > e.size() || array < 3)
            break;
        const uint8_t* a = &e[p + 14];
        // A data count that overruns the array drops this packet only; the array size still tells
        // where the next one starts.
        if (size_t(a[2]) + 3 <= array)
            out.push_back({uint16_t(be(&e[p], 2)), e[p + 2], a[0], a[1], Bytes(a + 3, a + 3 + a[2])});
        p += 14 + array;
    }
    return out;
}

} // namespace

// Returns nothing when no packet matches, which a test can tell from a CDP packet that is present
// but empty.
std::optional<Bytes> cdp_of_element(const Bytes& element)
{
    for (const Packet& packet : packets_of(element))
        if (packet.did == 0x61 && packet.sdid == 0x01)
            return packet.words;
    return std::nullopt;
}

// Keeps all matching packets in element order, since one frame may carry several, where
// cdp_of_element stops at the first.
std::vector<std::pair<uint8_t, Bytes>> op47_of_element(const Bytes& element)
{
    std::vector<std::pair<uint8_t, Bytes>> out;
    for (const Packet& packet : packets_of(element))
        if (packet.did == 0x43 && packet.sdid == 0x02)
            out.emplace_back(packet.wrapping, packet.words);
    return out;
}

std::vector<lum::CcTriplet> cdp_triplets(const Bytes& cdp)
{
    // SMPTE 334-2: 96 69, length, rate, flags, counter (2), then sections;
    // cc_data is section 0x72 with 0xE0 | cc_count.
    std::vector<lum::CcTriplet> out;
    size_t p = 7;
    if (cdp.size() < 7 || cdp[0] != 0x96 || cdp[1] != 0x69)
        return out;
    // The optional section sits between the header and cc_data, so cc_data starts at byte 7 or at
    // byte 12.
    if (cdp[4] & 0x80)
        p += 5; // time code section
    // A CDP without caption data here gives an empty list, the same as one whose count is 0.
    if (p + 2 > cdp.size() || cdp[p] != 0x72)
        return out;
    // The low five bits are the count: 0xF4 means 20 triplets.
    const size_t count = cdp[p + 1] & 0x1F;
    for (size_t i = 0; i < count && p + 2 + 3 * i + 3 <= cdp.size(); ++i)
        out.push_back({cdp[p + 2 + 3 * i], cdp[p + 3 + 3 * i], cdp[p + 4 + 3 * i]});
    return out;
}

// Reads a 16-byte key and a BER length. Length byte 0x40 means 64 bytes of value from p + 17; the
// bytes 83 00 01 00 mean 256 bytes from p + 20. A result lies wholly inside the file, so callers
// may read its key and value without further checks.
std::optional<Klv> read_klv(const Bytes& f, size_t p)
{
    if (p + 17 > f.size())
        return std::nullopt;
    size_t len = f[p + 16], ber = 1;
    if (len & 0x80) {
        ber = 1 + (len & 0x7F);
        // More than eight length bytes would not fit the 64-bit result of be().
        if (ber > 9 || p + 16 + ber > f.size())
            return std::nullopt;
        len = size_t(be(&f[p + 17], ber - 1));
    }
    if (p + 16 + ber + len > f.size())
        return std::nullopt;
    return Klv{p, p + 16 + ber, p + 16 + ber + len};
}

// Steps from KLV to KLV starting at offset 0. A KLV takes at least 17 bytes, so the walk moves
// forward each time, and it ends at the end of the file or at the first KLV that does not fit.
std::vector<Klv> anc_elements(const Bytes& f)
{
    std::vector<Klv> out;
    for (auto klv = read_klv(f, 0); klv; klv = read_klv(f, klv->end)) {
        const size_t p = klv->key;
        const bool essence = f[p] == 0x06 && f[p + 1] == 0x0E && f[p + 2] == 0x2B && f[p + 3] == 0x34 &&
                             f[p + 8] == 0x0D && f[p + 9] == 0x01 && f[p + 10] == 0x03 && f[p + 11] == 0x01;
        // Bytes 13 and 15 are left out of the comparison because they number the elements and
        // tracks and differ from file to file.
        if (essence && f[p + 12] == 0x17 && f[p + 14] == 0x02)
            out.push_back(*klv);
    }
    return out;
}

// Goes through the file once to collect partitions, index segments and package positions, then
// compares them with each other, because an index or a footer offset can refer to something not
// yet reached. Problems are gathered and the walk goes on; only an unreadable file or a broken KLV
// ends it early.
WalkReport walk_mxf(const fs::path& file)
{
    WalkReport report;
    auto read = lum::platform::read_file(file);
    if (!read) {
        report.problems.push_back("cannot read");
        return report;
    }
    const Bytes& f = *read;
    auto problem = [&](std::string text) { report.problems.push_back(std::move(text)); };
    auto klv_at = [&](size_t p) { return read_klv(f, p); };
    static const uint8_t kPack[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                      0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
    // This and the key tests below read the key without a bounds check, so they may be called only
    // where klv_at has succeeded.
    auto is_pack = [&](size_t p) {
        return std::equal(kPack, kPack + 13, &f[p]) && f[p + 13] >= 2 && f[p + 13] <= 4;
    };
    auto is_rip = [&](size_t p) { return std::equal(kPack, kPack + 13, &f[p]) && f[p + 13] == 0x11; };
    auto is_fill = [&](size_t p) {
        return f[p + 8] == 0x03 && f[p + 9] == 0x01 && f[p + 10] == 0x02 && f[p + 11] == 0x10;
    };
    auto is_segment = [&](size_t p) {
        return f[p + 4] == 0x02 && f[p + 5] == 0x53 && f[p + 13] == 0x10 && f[p + 14] == 0x01;
    };

    // `at` is where the pack was found; this_p, prev, footer and body_offset are what the pack
    // itself claims and are checked against the findings at the end.
    struct Partition {
        size_t at;
        uint64_t this_p, prev, footer, body_offset;
        uint32_t body_sid;
        size_t first_package = 0;
        bool has_packages = false;
    };
    std::vector<Partition> parts;
    // A nonzero eubc means that all packages have that size; otherwise `offsets` lists one
    // position for each package from `start` on.
    struct Segment {
        uint64_t eubc = 0, start = 0;
        std::vector<uint64_t> offsets;
    };
    std::vector<Segment> segments;
    std::vector<size_t> package_starts;
    std::vector<uint64_t> package_stream;
    // Position in the essence stream, which leaves out partition packs, header metadata and index
    // tables. BodyOffset and the index entries count in these bytes, not in file offsets.
    uint64_t stream = 0;
    std::optional<std::array<uint8_t, 16>> first_key;
    size_t last_essence_start = 0;
    std::vector<uint64_t> package_sizes;

    size_t p = 0;
    while (p < f.size()) {
        const auto k = klv_at(p);
        if (!k) {
            problem("broken KLV at " + std::to_string(p));
            break;
        }
        if (is_rip(p)) {
            report.has_rip = true;
            if (k->end != f.size())
                problem("bytes after the RIP");
            // Twelve bytes for each partition and a closing 4-byte length: three partitions make a
            // value of 40 bytes.
            const size_t n = (k->end - k->value - 4) / 12;
            // The stored length covers the key and the length field too, so that a reader can find
            // the start of the pack from the end of the file.
            if (be(&f[k->end - 4], 4) != k->end - k->key)
                problem("RIP overall length");
            if (n != parts.size())
                problem("RIP lists " + std::to_string(n) + " partitions of " + std::to_string(parts.size()));
            for (size_t i = 0; i < n && i < parts.size(); ++i) {
                if (be(&f[k->value + 12 * i + 4], 8) != parts[i].at)
                    problem("RIP entry " + std::to_string(i) + " offset");
                if (be(&f[k->value + 12 * i], 4) != parts[i].body_sid)
                    problem("RIP entry " + std::to_string(i) + " BodySID");
            }
            p = k->end;
            continue;
        }
        if (is_pack(p)) {
            const uint8_t* v = &f[k->value];
            parts.push_back(
                {p, be(v + 8, 8), be(v + 16, 8), be(v + 24, 8), be(v + 52, 8), uint32_t(be(v + 60, 4))});
            const uint64_t hbc = be(v + 32, 8), ibc = be(v + 40, 8);
            size_t q = k->end;
            // Fill straight after the pack is not part of the header byte count, so it must be
            // passed before the count is applied.
            while (q < f.size() && klv_at(q) && is_fill(q))
                q = klv_at(q)->end;
            // The header and index byte counts must end on KLV boundaries,
            // and the index area must hold whole segments.
            const size_t index_start = q + size_t(hbc);
            const size_t essence = index_start + size_t(ibc);
            for (size_t r = index_start; r < essence;) {
                const auto s = klv_at(r);
                if (!s || s->end > essence) {
                    problem("index area of partition " + std::to_string(parts.size() - 1) +
                            " is not whole KLVs");
                    break;
                }
                if (is_segment(r)) {
                    Segment seg;
                    std::vector<uint32_t> dummy;
                    uint64_t nsl = 0, npe = 0;
                    const uint8_t* a = nullptr;
                    size_t alen = 0;
                    for (size_t t = s->value; t + 4 <= s->end;) {
                        const uint16_t tag = uint16_t(be(&f[t], 2));
                        const size_t len = size_t(be(&f[t + 2], 2));
                        const uint8_t* val = &f[t + 4];
                        if (tag == 0x3F05)
                            seg.eubc = be(val, len);
                        if (tag == 0x3F0C)
                            seg.start = be(val, len);
                        if (tag == 0x3F08)
                            nsl = be(val, len);
                        if (tag == 0x3F0E)
                            npe = be(val, len);
                        if (tag == 0x3F0A) {
                            // Only noted for now: the two counts that decide the entry size may
                            // come later in the same set.
                            a = val;
                            alen = len;
                        }
                        t += 4 + len;
                    }
                    if (a && alen >= 8) {
                        const uint64_t count = be(a, 4), size = be(a + 4, 4);
                        // An entry takes 11 bytes, 4 more for each slice and 8 more for each
                        // position table entry. With one slice that is 15, so 120 entries need an
                        // array of 8 + 1,800 bytes.
                        if (size != 11 + 4 * nsl + 8 * npe || 8 + count * size != alen)
                            problem("index entry array layout");
                        else
                            for (uint64_t i = 0; i < count; ++i)
                                seg.offsets.push_back(be(a + 8 + i * size + 3, 8));
                    }
                    segments.push_back(seg);
                }
                r = s->end;
            }
            if (essence > f.size() || (essence < f.size() && !klv_at(essence)))
                problem("header/index byte counts of partition " + std::to_string(parts.size() - 1));
            p = essence;
            continue;
        }
        if (is_fill(p)) {
            // Fill counts as part of the stream only after the first package has begun.
            if (!package_starts.empty())
                stream += k->end - k->key;
            p = k->end;
            continue;
        }
        // An essence element: a package begins at each repeat of the first key.
        std::array<uint8_t, 16> key;
        std::copy_n(&f[p], 16, key.begin());
        if (!first_key)
            first_key = key;
        if (key == *first_key) {
            // A package's size is known only when the next one begins; the last is closed after
            // the loop. As both ends are stream positions, a partition pack in between adds
            // nothing.
            if (!package_starts.empty())
                package_sizes.push_back(stream - package_stream.back());
            package_starts.push_back(p);
            package_stream.push_back(stream);
            // BodyOffset is compared with the first package that begins in the partition, so a
            // partition without one, such as a footer, is not checked for it.
            if (!parts.empty() && !parts.back().has_packages) {
                parts.back().has_packages = true;
                parts.back().first_package = package_stream.size() - 1;
            }
            last_essence_start = p;
        }
        stream += k->end - k->key;
        p = k->end;
    }
    (void)last_essence_start;
    if (!package_starts.empty())
        package_sizes.push_back(stream - package_stream.back());
    report.partitions = parts.size();
    report.packages = package_starts.size();

    size_t footer = 0;
    for (const Partition& part : parts)
        if (f[part.at + 13] == 0x04)
            footer = part.at;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Partition& part = parts[i];
        if (part.this_p != part.at)
            problem("ThisPartition of partition " + std::to_string(i));
        if (i > 0 && part.prev != parts[i - 1].at)
            problem("PreviousPartition of partition " + std::to_string(i));
        // Zero in the pack means that the footer position was not filled in, and a local footer of
        // 0 means that none was found; neither is a mismatch.
        if (part.footer != 0 && footer != 0 && part.footer != footer)
            problem("FooterPartition of partition " + std::to_string(i));
        if (part.has_packages && part.body_offset != package_stream[part.first_package])
            problem("BodyOffset of partition " + std::to_string(i));
    }
    for (const Segment& seg : segments) {
        report.index_entries += seg.offsets.size();
        report.cbr_segments += seg.eubc != 0;
        // One wrong size is reported for each segment, since a single shifted package tends to
        // bring many more.
        if (seg.eubc != 0)
            for (size_t k = 0; k < package_sizes.size(); ++k)
                if (package_sizes[k] != seg.eubc) {
                    problem("package " + std::to_string(k) + " is not the CBR size");
                    break;
                }
        for (size_t i = 0; i < seg.offsets.size(); ++i) {
            // Entries count from the segment's start: entry 3 of a segment that starts at 60
            // describes package 63.
            const uint64_t k = seg.start + i;
            if (k >= package_stream.size() || seg.offsets[i] != package_stream[k]) {
                problem("index entry " + std::to_string(k));
                break;
            }
        }
    }
    return report;
}

} // namespace orv::test::mxf_embed
