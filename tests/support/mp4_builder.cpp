/*
 * Lays out an MP4 movie in memory as nested boxes, each built from the inside out because a box
 * starts with its own size. build_movie writes ftyp, then the samples of all tracks in mdat, then
 * moov, so that the sample positions are known before the chunk tables are made. moov_payload
 * finds those positions by walking the tracks and samples in the same order as build_movie copies
 * them, and the two walks must stay in step. The sample builders at the end make caption, video
 * and time code samples for the tracks' sample lists.
 */
#include "support/mp4_builder.h"

#include <algorithm>
#include <stdexcept>

namespace orv::test::mp4 {

void put_u16(Bytes& out, uint16_t v)
{
    // Box integers are big-endian; the wider writers are made of this one.
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_u32(Bytes& out, uint32_t v)
{
    put_u16(out, uint16_t(v >> 16));
    put_u16(out, uint16_t(v));
}

void put_u64(Bytes& out, uint64_t v)
{
    put_u32(out, uint32_t(v >> 32));
    put_u32(out, uint32_t(v));
}

namespace {

void put_type(Bytes& out, std::string_view type)
{
    // A type of another length would shift all that follows it in the box, so it is refused with
    // an exception.
    if (type.size() != 4)
        throw std::invalid_argument("box type must have 4 characters");
    out.insert(out.end(), type.begin(), type.end());
}

void put_zeros(Bytes& out, size_t n)
{
    out.insert(out.end(), n, 0);
}

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

Bytes video_entry(const TrackDesc& t)
{
    Bytes p;
    put_zeros(p, 6);
    put_u16(p, 1); // data_reference_index
    put_zeros(p, 16);
    put_u16(p, 1920);
    put_u16(p, 1080);
    put_u32(p, 0x00480000);
    put_u32(p, 0x00480000);
    put_u32(p, 0);
    put_u16(p, 1);
    put_zeros(p, 32);
    put_u16(p, 0x0018);
    put_u16(p, 0xFFFF);
    // Without a NAL length size the entry carries no decoder configuration box at all.
    if (t.nal_length_size) {
        // Configuration records store the length size minus one in two bits, so 4 becomes 3.
        const uint8_t minus_one = uint8_t((*t.nal_length_size - 1) & 3);
        const bool hevc = t.entry[0] == 'h';
        Bytes record;
        if (hevc) {
            record.push_back(1);
            // The version byte and these 20 zeros put the length size at byte 21, where the
            // record's layout has it. No parameter sets are listed in either kind of record.
            put_zeros(record, 20);
            record.push_back(uint8_t(0x0C | minus_one)); // byte 21
            record.push_back(0);                         // numOfArrays
            append(p, box("hvcC", record));
        } else {
            record = {1, 0x64, 0x00, 0x1F, uint8_t(0xFC | minus_one), 0xE0, 0x00};
            append(p, box("avcC", record));
        }
    }
    return box(t.entry, p);
}

Bytes sample_entry(const TrackDesc& t)
{
    if (t.entry == "tmcd") {
        Bytes p;
        put_zeros(p, 6);
        put_u16(p, 1);
        put_u32(p, 0);
        put_u32(p, t.tmcd_flags);
        put_u32(p, t.tmcd_timescale);
        put_u32(p, t.tmcd_frame_duration);
        p.push_back(t.tmcd_frames);
        p.push_back(0);
        return box("tmcd", p);
    }
    // AVC and HEVC entries are recognised by their first three characters and get the picture
    // fields. Any other type falls through to a bare entry with just the reserved bytes and the
    // data reference index.
    if (t.entry.substr(0, 3) == "avc" || t.entry.substr(0, 3) == "hvc" || t.entry.substr(0, 3) == "hev")
        return video_entry(t);
    Bytes p;
    put_zeros(p, 6);
    put_u16(p, 1);
    return box(t.entry, p);
}

Bytes stts(const TrackDesc& t)
{
    // Explicit durations win; otherwise each sample lasts delta.
    std::vector<uint32_t> durations = t.durations;
    if (durations.empty())
        durations.assign(t.samples.size(), t.delta);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t d : durations) {
        // Equal neighbours share one run, so 1001, 1001, 1000 is stored as (2, 1001), (1, 1000).
        // Without samples or durations the table has no runs.
        if (!runs.empty() && runs.back().second == d)
            ++runs.back().first;
        else
            runs.push_back({1, d});
    }
    Bytes p;
    put_u32(p, uint32_t(runs.size()));
    for (auto [count, d] : runs) {
        put_u32(p, count);
        put_u32(p, d);
    }
    return full_box("stts", 0, 0, p);
}

Bytes trak(const TrackDesc& t, const std::vector<uint64_t>& chunk_offsets)
{
    Bytes tkhd;
    put_u32(tkhd, 0);
    put_u32(tkhd, 0);
    put_u32(tkhd, t.id);
    put_u32(tkhd, 0);
    put_u32(tkhd, 0);
    put_zeros(tkhd, 8 + 8);
    put_u32(tkhd, 0x00010000);
    put_zeros(tkhd, 12);
    put_u32(tkhd, 0x00010000);
    put_zeros(tkhd, 12);
    put_u32(tkhd, 0x40000000);
    put_u32(tkhd, 0);
    put_u32(tkhd, 0);

    Bytes trak_payload = full_box("tkhd", 0, 3, tkhd);
    if (!t.edits.empty()) {
        Bytes elst;
        put_u32(elst, uint32_t(t.edits.size()));
        for (const Edit& e : t.edits) {
            put_u32(elst, uint32_t(e.duration));
            // Going through a signed 32-bit value keeps a media time of -1, which marks an empty
            // edit, as FFFFFFFF.
            put_u32(elst, uint32_t(int32_t(e.media_time)));
            put_u16(elst, uint16_t(e.rate));
            put_u16(elst, 0);
        }
        append(trak_payload, box("edts", full_box("elst", 0, 0, elst)));
    }

    Bytes mdhd;
    put_u32(mdhd, 0);
    put_u32(mdhd, 0);
    put_u32(mdhd, t.timescale);
    put_u32(mdhd, uint32_t(t.samples.size() * t.delta));
    put_u16(mdhd, 0x55C4);
    put_u16(mdhd, 0);
    Bytes hdlr;
    put_u32(hdlr, 0);
    put_type(hdlr, t.handler);
    put_zeros(hdlr, 12);
    hdlr.push_back(0);

    Bytes stsd;
    put_u32(stsd, 1);
    append(stsd, sample_entry(t));

    Bytes stbl = full_box("stsd", 0, 0, stsd);
    append(stbl, stts(t));
    if (!t.cts.empty()) {
        Bytes ctts;
        put_u32(ctts, uint32_t(t.cts.size()));
        // Each offset gets a run of its own with count 1, even when neighbours are equal.
        for (int32_t c : t.cts) {
            put_u32(ctts, 1);
            put_u32(ctts, uint32_t(c));
        }
        append(stbl, full_box("ctts", 0, 0, ctts));
    }
    Bytes stsc;
    const size_t n = t.samples.size();
    const size_t per = t.samples_per_chunk;
    std::vector<std::array<uint32_t, 2>> runs;
    // One run covers the full chunks and a second the shorter last one: 10 samples at 4 per chunk
    // give (1, 4), (3, 2), while 8 give just (1, 4). With fewer samples than a chunk holds, the
    // only run takes the real count. samples_per_chunk must not be 0, as it is a divisor here and
    // in moov_payload.
    if (n != 0) {
        runs.push_back({1, uint32_t(per)});
        if (n % per != 0 && n > per)
            runs.push_back({uint32_t(n / per + 1), uint32_t(n % per)});
        else if (n < per)
            runs.front()[1] = uint32_t(n);
    }
    put_u32(stsc, uint32_t(runs.size()));
    for (auto [first, count] : runs) {
        put_u32(stsc, first);
        put_u32(stsc, count);
        put_u32(stsc, 1);
    }
    append(stbl, full_box("stsc", 0, 0, stsc));
    Bytes stsz;
    // A common sample size of 0 tells readers that a size for each sample follows.
    put_u32(stsz, 0);
    put_u32(stsz, uint32_t(n));
    for (const Bytes& s : t.samples)
        put_u32(stsz, uint32_t(s.size()));
    append(stbl, full_box("stsz", 0, 0, stsz));
    Bytes stco;
    // Offsets are stored in 32 bits, so the movie has to stay below 4 GiB.
    put_u32(stco, uint32_t(chunk_offsets.size()));
    for (uint64_t o : chunk_offsets)
        put_u32(stco, uint32_t(o));
    append(stbl, full_box("stco", 0, 0, stco));

    Bytes minf;
    // There are three cases: unset leaves the dinf box out, true marks the media as being in this
    // file, and false clears that flag.
    if (t.data_reference) {
        // One self-contained 'url ' entry (flags 1), or an external one.
        Bytes dref;
        put_u32(dref, 1);
        append(dref, full_box("url ", 0, *t.data_reference ? 1 : 0, {}));
        append(minf, box("dinf", full_box("dref", 0, 0, dref)));
    }
    append(minf, box("stbl", stbl));
    Bytes mdia = concat({full_box("mdhd", 0, 0, mdhd), full_box("hdlr", 0, 0, hdlr), box("minf", minf)});
    append(trak_payload, box("mdia", mdia));
    return box("trak", trak_payload);
}

Bytes ftyp(const MovieDesc& desc)
{
    // Without a brand there is no ftyp box, and mdat then starts at byte 0.
    if (desc.brand.empty())
        return {};
    Bytes p;
    put_type(p, desc.brand);
    put_u32(p, 0);
    put_type(p, desc.brand);
    return box("ftyp", p);
}

Bytes moov_payload(const MovieDesc& desc, uint64_t mdat_payload_offset)
{
    Bytes mvhd;
    put_u32(mvhd, 0);
    put_u32(mvhd, 0);
    put_u32(mvhd, desc.timescale);
    put_u32(mvhd, 0);
    put_u32(mvhd, 0x00010000);
    put_u16(mvhd, 0x0100);
    put_zeros(mvhd, 10 + 36 + 24);
    // The next free track id, which holds when the tracks are numbered from 1 without gaps.
    put_u32(mvhd, uint32_t(desc.tracks.size() + 1));
    Bytes payload = full_box("mvhd", 0, 0, mvhd);
    uint64_t pos = mdat_payload_offset;
    for (const TrackDesc& t : desc.tracks) {
        std::vector<uint64_t> chunks;
        // A chunk offset is noted at each samples_per_chunk-th sample while the position moves
        // past them all. Sizes 10, 20 and 30 at two per chunk give offsets 0 and 30 from the start
        // of the media data.
        for (size_t i = 0; i < t.samples.size(); ++i) {
            if (i % t.samples_per_chunk == 0)
                chunks.push_back(pos);
            pos += t.samples[i].size();
        }
        append(payload, trak(t, chunks));
    }
    return payload;
}

} // namespace

Bytes box(std::string_view type, const Bytes& payload)
{
    Bytes out;
    // The size counts the 8 header bytes too, so an empty box has size 8.
    put_u32(out, uint32_t(payload.size() + 8));
    put_type(out, type);
    append(out, payload);
    return out;
}

Bytes full_box(std::string_view type, uint8_t version, uint32_t flags, const Bytes& payload)
{
    Bytes p;
    put_u32(p, uint32_t(version) << 24 | (flags & 0xFFFFFF));
    append(p, payload);
    return box(type, p);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        append(out, part);
    return out;
}

Bytes build_moov_payload(const MovieDesc& desc)
{
    // The result has no moov header of its own. Its chunk offsets hold for a file where mdat
    // directly follows ftyp, as build_movie lays it out; 8 is the mdat header.
    return moov_payload(desc, ftyp(desc).size() + 8);
}

Bytes build_movie(const MovieDesc& desc)
{
    Bytes out = ftyp(desc);
    Bytes mdat;
    for (const TrackDesc& t : desc.tracks)
        for (const Bytes& s : t.samples)
            append(mdat, s);
    // Taken before mdat is appended, while out holds only ftyp; later it would point past the
    // samples.
    const uint64_t mdat_payload = out.size() + 8;
    append(out, box("mdat", mdat));
    append(out, box("moov", moov_payload(desc, mdat_payload)));
    return out;
}

Bytes cdat_sample(const Bytes& field1_pairs, const Bytes& field2_pairs)
{
    // The field 1 box is written even when it is empty, but the field 2 box only when it has
    // pairs.
    Bytes out = box("cdat", field1_pairs);
    if (!field2_pairs.empty())
        append(out, box("cdt2", field2_pairs));
    return out;
}

Bytes ccdp_sample(const Bytes& cdp)
{
    return box("ccdp", cdp);
}

Bytes a53_sei_nal(const std::vector<Triplet>& triplets, bool hevc)
{
    // ATSC A/53 Part 4: user_data_registered_itu_t_t35 with "GA94" cc_data.
    Bytes message = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, uint8_t(0xC0 | (triplets.size() & 0x1F)),
                     0xFF};
    for (const Triplet& t : triplets)
        message.insert(message.end(), t.begin(), t.end());
    message.push_back(0xFF);
    Bytes rbsp = {0x04}; // payload type 4
    size_t size = message.size();
    while (size >= 255) {
        rbsp.push_back(0xFF);
        size -= 255;
    }
    rbsp.push_back(uint8_t(size));
    append(rbsp, message);
    rbsp.push_back(0x80); // rbsp trailing bits
    // The unit has no start code, because samples carry lengths instead. The header is added
    // before the loop and is not escaped.
    Bytes nal = hevc ? Bytes{uint8_t(39 << 1), 0x01} : Bytes{0x06};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            nal.push_back(0x03);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

namespace {

void put_nal(Bytes& out, const Bytes& nal)
{
    // Lengths are always 4 bytes, so a track with these samples needs a nal_length_size of 4. The
    // length is taken after escaping and includes the inserted bytes.
    put_u32(out, uint32_t(nal.size()));
    append(out, nal);
}

/// cc_count has 5 bits: more triplets go into further SEI NAL units.
void put_sei_nals(Bytes& out, const std::vector<Triplet>& triplets, bool hevc)
{
    // The test for 0 lets an empty list still produce one SEI unit with a count of 0, unlike an
    // unset list, for which the callers write none. 40 triplets become units of 31 and 9.
    for (size_t at = 0; at == 0 || at < triplets.size(); at += 31) {
        const size_t n = std::min<size_t>(31, triplets.size() - at);
        put_nal(out,
                a53_sei_nal(std::vector<Triplet>(triplets.begin() + at, triplets.begin() + at + n), hevc));
    }
}

} // namespace

Bytes h264_sample(const std::optional<std::vector<Triplet>>& triplets, bool sei_after_slice)
{
    Bytes out;
    put_nal(out, {0x09, 0xF0}); // access unit delimiter
    const Bytes slice = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
    if (triplets && !sei_after_slice)
        put_sei_nals(out, *triplets, false);
    put_nal(out, slice);
    // Placing the captions behind the slice tests readers that might stop looking at the first
    // slice.
    if (triplets && sei_after_slice)
        put_sei_nals(out, *triplets, false);
    return out;
}

Bytes hevc_sample(const std::optional<std::vector<Triplet>>& triplets)
{
    Bytes out;
    put_nal(out, {uint8_t(35 << 1), 0x01, 0x50}); // access unit delimiter
    if (triplets)
        put_sei_nals(out, *triplets, true);
    put_nal(out, {uint8_t(19 << 1), 0x01, 0xAF, 0x00, 0x11}); // IDR_W_RADL slice
    return out;
}

Bytes tmcd_sample(uint32_t counter)
{
    Bytes out;
    put_u32(out, counter);
    return out;
}

} // namespace orv::test::mp4
