/*
 * Builds transport and program streams byte by byte for tests. Sections and PES packets are made
 * as plain byte vectors by free functions; Muxer then cuts them into 188-byte packets, keeps a
 * continuity counter for each PID and appends everything to one buffer. Nothing is reordered, so
 * packets appear in the order of the calls. A program stream needs no Muxer: its PES packets are
 * joined whole, each behind a pack header.
 */
#include "support/ts_builder.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace orv::test::ts {

namespace {

// Used by tables() both in the PAT entry and as the PID that carries the PMT; the two must agree
// for a reader to find the streams.
constexpr uint16_t kPmtPid = 0x100;

void put16(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put32(Bytes& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

// Spreads the low 33 bits over five bytes as groups of 3, 15 and 15, each followed by a marker bit
// of 1. With prefix 2, a value of 90000 gives 21 00 05 BF 21 in hex.
void put_timestamp(Bytes& out, uint8_t prefix, uint64_t ts)
{
    out.push_back(uint8_t(prefix << 4 | ((ts >> 29) & 0x0E) | 1));
    put16(out, uint32_t(((ts >> 14) & 0xFFFE) | 1));
    put16(out, uint32_t(((ts << 1) & 0xFFFE) | 1));
}

/// A long-form section around `body` (after the section_length field), CRC added.
Bytes long_section(uint8_t table_id, uint16_t id, const Bytes& body)
{
    Bytes s{table_id};
    // Counts what follows the length field: five header bytes, the body and the four CRC bytes. A
    // PAT body of 4 bytes gives 13, written as 0xB00D.
    const size_t length = 5 + body.size() + 4;
    put16(s, uint32_t(0xB000 | length));
    put16(s, id);
    s.push_back(0xC1); // version 0, current
    s.push_back(0);    // section_number
    s.push_back(0);    // last_section_number
    s.insert(s.end(), body.begin(), body.end());
    // Covers the section from table_id on, so the same CRC run over the finished section, its CRC
    // included, comes to 0.
    put32(s, crc32(s));
    return s;
}

} // namespace

uint32_t crc32(const Bytes& bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        // Takes the highest bit first and applies no final inversion, unlike the CRC-32 of zlib,
        // which therefore cannot stand in for it.
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((b >> bit) & 1) != 0;
            const bool top = (crc & 0x80000000u) != 0;
            crc <<= 1;
            if (in != top)
                crc ^= 0x04C11DB7;
        }
    }
    return crc;
}

Bytes pes(uint8_t stream_id, std::optional<uint64_t> pts, const Bytes& payload, bool unbounded,
          std::optional<uint64_t> dts)
{
    // A DTS is written only beside a PTS; given alone, it is ignored.
    const bool both = pts && dts;
    // The third byte is the size of the timestamps that follow: 5 for a PTS, 10 with a DTS. The
    // prefixes 2, 3 and 1 below mark a lone PTS, a PTS with a DTS, and the DTS.
    Bytes header{0x80, uint8_t(both ? 0xC0 : pts ? 0x80 : 0x00), uint8_t(both ? 10 : pts ? 5 : 0)};
    if (pts)
        put_timestamp(header, both ? 3 : 2, *pts);
    if (both)
        put_timestamp(header, 1, *dts);
    Bytes out{0, 0, 1, stream_id};
    // Leaves out the six bytes before the header: 10 payload bytes with a PTS give 3 + 5 + 10 =
    // 18. A length above 65535 does not fit the field and is written as 0, as for an unbounded
    // packet.
    const size_t length = header.size() + payload.size();
    put16(out, unbounded || length > 0xFFFF ? 0 : uint32_t(length));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes pat_section(uint16_t pmt_pid, uint16_t program_number)
{
    Bytes body;
    put16(body, program_number);
    // A PID has 13 bits; the three reserved bits above it are set, so 0x100 is written as E1 00.
    put16(body, 0xE000u | pmt_pid);
    return long_section(0x00, 1, body);
}

Bytes pmt_section(const std::vector<Stream>& streams)
{
    Bytes body;
    put16(body, 0xE000u | 0x1FFF); // PCR_PID: none
    put16(body, 0xF000);           // program_info_length 0
    for (const Stream& s : streams) {
        body.push_back(s.stream_type);
        put16(body, 0xE000u | s.pid);
        put16(body, uint32_t(0xF000 | s.descriptors.size()));
        body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
    }
    return long_section(0x02, 1, body);
}

void Muxer::raw(const Bytes& packet)
{
    if (packet_size_ == 192) {
        // A timestamp-like prefix, with a 0x47 in it on purpose.
        out_.insert(out_.end(), {0x47, 0x12, 0x47, 0x34});
    }
    out_.insert(out_.end(), packet.begin(), packet.end());
}

// For 200 bytes, the first packet carries 184 and the second the last 16 behind an adaptation
// field of length 167: 4 + 1 + 167 + 16 = 188.
void Muxer::payload(uint16_t pid, const Bytes& data)
{
    size_t pos = 0;
    bool first = true;
    // Testing first makes empty data still produce one packet, all stuffing.
    while (pos < data.size() || first) {
        const size_t left = data.size() - pos;
        Bytes p{0x47, uint8_t((first ? 0x40 : 0x00) | (pid >> 8)), uint8_t(pid)};
        // A new PID starts at 0. The counter lives on between calls and wraps from 15 to 0, so
        // later payloads of the same PID continue it.
        uint8_t& cc = cc_[pid];
        if (left >= 184) {
            p.push_back(uint8_t(0x10 | cc));
            p.insert(p.end(), data.begin() + ptrdiff_t(pos), data.begin() + ptrdiff_t(pos + 184));
            pos += 184;
        } else {
            // Adaptation field stuffing to fill the packet.
            const size_t af = 184 - left - 1;
            p.push_back(uint8_t(0x30 | cc));
            p.push_back(uint8_t(af));
            if (af > 0) {
                p.push_back(0x00); // flags
                p.insert(p.end(), af - 1, 0xFF);
            }
            p.insert(p.end(), data.begin() + ptrdiff_t(pos), data.end());
            pos = data.size();
        }
        cc = (cc + 1) & 0x0F;
        raw(p);
        first = false;
    }
}

void Muxer::section(uint16_t pid, const Bytes& section)
{
    Bytes data{0x00};
    data.insert(data.end(), section.begin(), section.end());
    payload(pid, data);
}

void Muxer::pes(uint16_t pid, const Bytes& pes_packet)
{
    payload(pid, pes_packet);
}

void Muxer::tables(const std::vector<Stream>& streams)
{
    section(0, pat_section(kPmtPid));
    section(kPmtPid, pmt_section(streams));
}

Bytes pack_header()
{
    // MPEG-2 pack: '01' SCR 0, mux rate, 0 stuffing bytes.
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

Bytes program_stream(const std::vector<Bytes>& pes_packets, bool end_code)
{
    Bytes out;
    for (const Bytes& p : pes_packets) {
        const Bytes pack = pack_header();
        out.insert(out.end(), pack.begin(), pack.end());
        out.insert(out.end(), p.begin(), p.end());
    }
    if (end_code)
        out.insert(out.end(), {0x00, 0x00, 0x01, 0xB9});
    return out;
}

Bytes ttml_descriptor(std::string_view language, const Bytes& profiles,
                      std::optional<std::string> service_name)
{
    Bytes body{0x20};
    body.insert(body.end(), language.begin(), language.end());
    body.push_back(0x00); // subtitle_purpose 0, TTS_suitability 0
    body.push_back(uint8_t(profiles.size() & 0x0F));
    body.insert(body.end(), profiles.begin(), profiles.end());
    // An absent name adds nothing, while an empty one still adds a length byte of 0.
    if (service_name) {
        body.push_back(uint8_t(service_name->size()));
        body.insert(body.end(), service_name->begin(), service_name->end());
    }
    // The length byte can only be written once the body is complete, so the body is built first.
    Bytes d{0x7F, uint8_t(body.size())};
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

Bytes ttml_data_field(const std::vector<Segment>& segments, bool good_crc)
{
    Bytes out{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, uint8_t(segments.size())};
    for (const Segment& s : segments) {
        out.push_back(s.type);
        put16(out, uint32_t(s.data.size()));
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    // Inverting every bit ensures that the bad value differs from the right one.
    put32(out, good_crc ? crc32(out) : ~crc32(out));
    return out;
}

Bytes gzip(std::string_view text)
{
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case, so that one deflate call with Z_FINISH can finish the stream.
    Bytes out(deflateBound(&zs, uLong(text.size())) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = uInt(text.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the buffer to the bytes really written; total_out is read before deflateEnd releases
    // the stream.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes text_bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace orv::test::ts
