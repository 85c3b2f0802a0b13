#include <gtest/gtest.h>

#include <memory>

#include "lum-containers/io.h"
#include "lum-containers/mpeg/pes.h"
#include "lum-containers/mpeg/ts.h"
#include "support/drain.h"
#include "support/es_builder.h"
#include "support/mutate.h"
#include "support/ts_builder.h"

namespace {

using namespace lum;
using namespace lum::mpeg;
namespace tsb = orv::test::ts;
namespace es = orv::test::es;

constexpr uint16_t kVideoPid = 0x101;

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes psi_with_crc(Bytes s)
{
    const uint32_t crc = tsb::crc32(s);
    s.insert(s.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    return s;
}

/// A short section (syntax indicator clear) of `length` after its header.
Bytes short_section(uint8_t table_id, size_t length)
{
    Bytes s{table_id, uint8_t(0x30 | (length >> 8)), uint8_t(length)};
    s.insert(s.end(), length, 0xAB);
    return s;
}

/// One H.264 picture in byte-stream form, with A/53 captions.
Bytes h264_picture(size_t index, bool first)
{
    Bytes au;
    es::append(au, es::h264_aud());
    if (first) {
        es::append(au, es::h264_sps(1001, 60000));
        es::append(au, es::h264_pps());
    }
    const auto triplets = es::triplets_608(2, uint8_t(0x41 + index % 20));
    es::append(au, es::h264_sei_a53(triplets));
    es::append(au, es::h264_slice(first));
    return au;
}

/// A transport stream of `pictures` H.264 pictures, one PES each, 3003 ticks apart.
Bytes h264_stream(size_t pictures, uint16_t packet_size = 188)
{
    tsb::Muxer mux(packet_size);
    mux.tables({{0x0F, 0x102, {}}, {0x1B, kVideoPid, {}}});
    for (size_t i = 0; i < pictures; ++i)
        mux.pes(kVideoPid, tsb::pes(0xE0, 90000 + 3003 * i, h264_picture(i, i == 0), true));
    return mux.take();
}

using Drained = orv::test::DrainedUnits;

Drained drain(Bytes stream, uint16_t packet_size = 188)
{
    ts::TsVideo reader(std::make_unique<io::MemoryReader>(std::move(stream)), {packet_size});
    return orv::test::drain_units(reader, 1'000'000);
}

// ---------------------------------------------------------------------------

TEST(MpegCrc, MatchesTheCheckValueAndTheIndependentBitwiseCrc)
{
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_mpeg2(check), 0x0376E6E7u); // the catalogued CRC-32/MPEG-2 check value
    const Bytes section = tsb::pat_section(0x100);
    EXPECT_EQ(crc32_mpeg2(section), 0u);
    const Bytes body(section.begin(), section.end() - 4);
    EXPECT_EQ(crc32_mpeg2(body), tsb::crc32(body));
}

TEST(SectionAssembler, FollowsPointerFieldsCountersAndLengths)
{
    const Bytes pat = tsb::pat_section(0x100);
    {
        // Two sections back to back, then stuffing: both, in order.
        const Bytes pmt = tsb::pmt_section({{0x1B, kVideoPid, {}}});
        Bytes payload{0x00};
        payload.insert(payload.end(), pat.begin(), pat.end());
        payload.insert(payload.end(), pmt.begin(), pmt.end());
        payload.insert(payload.end(), 20, 0xFF);
        ts::SectionAssembler a;
        const auto out = a.push(true, 0, payload);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], pat);
        EXPECT_EQ(out[1], pmt);
    }
    {
        // A repeated counter is ignored even with PUSI.
        Bytes payload{0x00};
        payload.insert(payload.end(), pat.begin(), pat.end());
        ts::SectionAssembler a;
        EXPECT_EQ(a.push(true, 3, payload).size(), 1u);
        EXPECT_TRUE(a.push(true, 3, payload).empty());
        EXPECT_EQ(a.push(true, 4, payload).size(), 1u);
    }
    {
        // A section split over two packets; a counter jump loses it, but a new
        // section that starts after the pointer_field of that packet survives.
        const Bytes big = psi_with_crc(cat(Bytes{0x42, 0xB0, 0xC8}, Bytes(196, 0x11)));
        Bytes first{0x00};
        first.insert(first.end(), big.begin(), big.begin() + 100);
        Bytes second{uint8_t(big.size() - 100)};
        second.insert(second.end(), big.begin() + 100, big.end());
        second.insert(second.end(), pat.begin(), pat.end());
        ts::SectionAssembler whole;
        EXPECT_TRUE(whole.push(true, 0, first).empty());
        auto done = whole.push(true, 1, second);
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done[0], big);
        ts::SectionAssembler jumped;
        EXPECT_TRUE(jumped.push(true, 0, first).empty());
        done = jumped.push(true, 5, second);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0], pat);
    }
    {
        // pointer_field equal to the bytes after it is valid; one more drops the packet.
        ts::SectionAssembler a;
        EXPECT_TRUE(a.push(true, 0, Bytes{0x03, 1, 2, 3}).empty());
        Bytes payload{0x00};
        payload.insert(payload.end(), pat.begin(), pat.end());
        EXPECT_TRUE(a.push(true, 1, Bytes{0x04, 1, 2, 3}).empty());
        EXPECT_EQ(a.push(true, 2, payload).size(), 1u);
    }
    {
        // section_length 1021 is accepted, 1022 is not; short sections skip the CRC.
        for (const auto& [length, accepted] :
             std::vector<std::pair<size_t, bool>>{{1021, true}, {1022, false}}) {
            const Bytes s = short_section(0x70, length);
            ts::SectionAssembler a;
            size_t got = 0;
            size_t pos = 0;
            uint8_t cc = 0;
            bool first = true;
            while (pos < s.size()) {
                Bytes payload;
                if (first)
                    payload.push_back(0);
                const size_t take = std::min<size_t>(183, s.size() - pos);
                payload.insert(payload.end(), s.begin() + ptrdiff_t(pos), s.begin() + ptrdiff_t(pos + take));
                pos += take;
                got += a.push(first, cc++, payload).size();
                first = false;
            }
            EXPECT_EQ(got, accepted ? 1u : 0u) << length;
        }
    }
    {
        // A damaged CRC drops the section.
        Bytes bad = pat;
        bad[8] ^= 1;
        Bytes payload{0x00};
        payload.insert(payload.end(), bad.begin(), bad.end());
        ts::SectionAssembler a;
        EXPECT_TRUE(a.push(true, 0, payload).empty());
    }
}

TEST(Psi, PatAndPmtParsing)
{
    // The first program other than 0 (the network PID) wins.
    Bytes pat{0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x00,
              0xE0, 0x10, 0x00, 0x05, 0xE1, 0x23, 0x00, 0x06, 0xE1, 0x24};
    EXPECT_EQ(ts::first_pmt_pid(psi_with_crc(pat)), 0x123);
    Bytes only_network{0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x10};
    EXPECT_EQ(ts::first_pmt_pid(psi_with_crc(only_network)), std::nullopt);

    // Audio, then H.264, then MPEG-2: the H.264 stream is chosen.
    const Bytes pmt = tsb::pmt_section(
        {{0x0F, 0x102, {0x0A, 0x04, 'e', 'n', 'g', 0}}, {0x1B, 0x103, {}}, {0x02, 0x104, {}}});
    const auto streams = ts::parse_pmt(pmt);
    ASSERT_TRUE(streams);
    ASSERT_EQ(streams->size(), 3u);
    EXPECT_EQ((*streams)[0].descriptors, (Bytes{0x0A, 0x04, 'e', 'n', 'g', 0}));
    EXPECT_EQ(ts::select_video_stream(pmt), (ts::VideoStream{0x103, 0x1B, essence::VideoCodec::H264}));

    // The last entry claiming more ES_info than remains spoils the whole PMT.
    Bytes broken = tsb::pmt_section({{0x1B, 0x103, {}}, {0x02, 0x104, {1, 2}}});
    broken[broken.size() - 4 - 2 - 1] = 0x09; // ES_info_length low byte of the last entry
    EXPECT_EQ(ts::parse_pmt(broken), std::nullopt);
    EXPECT_EQ(ts::select_video_stream(tsb::pmt_section({{0x03, 0x102, {}}, {0x06, 0x103, {}}})),
              std::nullopt);
}

TEST(PesHeader, TimestampsAndLengths)
{
    const Bytes with_pts = tsb::pes(0xE0, 0x1FFFFFFFFull, {0xAA}, true);
    auto h = parse_pes_header(with_pts);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->stream_id, 0xE0);
    EXPECT_EQ(h->pts, 0x1FFFFFFFFull);
    EXPECT_EQ(h->header_len, 14u);

    Bytes bad_marker = with_pts;
    bad_marker[13] &= 0xFE;
    h = parse_pes_header(bad_marker);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pts, std::nullopt);

    const Bytes bare{0, 0, 1, 0xE0, 0, 3, 0x80, 0x00, 0x00};
    h = parse_pes_header(bare);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->header_len, 9u);
    EXPECT_EQ(parse_pes_header(Bytes(bare.begin(), bare.end() - 1)), std::nullopt);

    // MPEG-1 packet header: stuffing, STD buffer, PTS and DTS.
    const Bytes mpeg1{0,    0,    1,    0xE0, 0,    15,   0xFF, 0xFF, 0x40, 0x00, 0x31,
                      0x00, 0x01, 0x00, 0x03, 0x11, 0x00, 0x01, 0x00, 0x05, 0xAA};
    h = parse_pes_header(mpeg1);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pts, 1u);
    EXPECT_EQ(h->dts, 2u);
    EXPECT_EQ(h->header_len, 20u);
    const Bytes mpeg1_plain{0, 0, 1, 0xE0, 0, 4, 0x0F, 0xAA, 0xBB, 0xCC};
    h = parse_pes_header(mpeg1_plain);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pts, std::nullopt);
    EXPECT_EQ(h->header_len, 7u);
}

TEST(DetectVideoCodec, DecidesOnlyOnPlausibleHeaders)
{
    const Bytes sps = es::h264_sps(1001, 60000);
    const Bytes seq = es::mpeg2_sequence_header(4);
    EXPECT_EQ(detect_video_codec(sps), essence::VideoCodec::H264);
    EXPECT_EQ(detect_video_codec(seq), essence::VideoCodec::Mpeg2);
    EXPECT_EQ(detect_video_codec(Bytes{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67}), essence::VideoCodec::H264);

    // A stream that starts in the middle of an MPEG-2 picture: slices 0x07,
    // 0x09 and 0x27 come before the sequence header and must not pass for
    // H.264.
    Bytes mid_picture;
    for (uint8_t row : {0x07, 0x09, 0x27, 0x47, 0x67})
        es::append(mid_picture, es::mpeg2_slice(row));
    es::append(mid_picture, seq);
    EXPECT_EQ(detect_video_codec(mid_picture), essence::VideoCodec::Mpeg2);
    // A start code without its type byte decides nothing.
    EXPECT_EQ(detect_video_codec(Bytes{0xAA, 0, 0, 1}), std::nullopt);
    EXPECT_EQ(detect_video_codec(Bytes{0xAA, 0, 0, 1, 0xB3}), essence::VideoCodec::Mpeg2);
    EXPECT_EQ(find_start_code(Bytes{0, 0, 0, 1, 0xB3}), 1u);
    EXPECT_EQ(find_start_code(Bytes{0, 1, 0, 0}), std::nullopt);
}

TEST(TsVideo, ReadsAStreamInBothPacketSizesAndAfterGarbage)
{
    for (uint16_t packet_size : {uint16_t(188), uint16_t(192)}) {
        Bytes stream = h264_stream(10, packet_size);
        // Garbage before the first packet (a 192-byte stream's prefixes hold
        // 0x47 bytes that only the sync position test tells apart).
        if (packet_size == 188)
            stream.insert(stream.begin(), {0x00, 0x46, 0x13, 0x99, 0x21});
        const Drained d = drain(stream, packet_size);
        ASSERT_FALSE(d.error) << d.error->display();
        ASSERT_EQ(d.units.size(), 10u) << packet_size;
        for (size_t i = 0; i < d.units.size(); ++i) {
            EXPECT_EQ(d.units[i].pts, 90000 + 3003 * i);
            ASSERT_TRUE(d.units[i].cc_data);
            EXPECT_EQ(d.units[i].cc_data->triplets.size(), 2u);
        }
    }
}

TEST(TsVideo, SkipsAnExactRepeatOfAVideoPacketButNotANewOne)
{
    tsb::Muxer mux;
    mux.tables({{0x1B, kVideoPid, {}}});
    for (size_t i = 0; i < 4; ++i)
        mux.pes(kVideoPid, tsb::pes(0xE0, 90000 + 3003 * i, h264_picture(i, i == 0), true));
    Bytes stream = mux.take();
    // Repeat every video packet once, as a multiplexer may.
    Bytes doubled;
    for (size_t p = 0; p < stream.size() / 188; ++p) {
        const Bytes packet(stream.begin() + ptrdiff_t(p * 188), stream.begin() + ptrdiff_t(p * 188 + 188));
        doubled.insert(doubled.end(), packet.begin(), packet.end());
        if (p >= 2)
            doubled.insert(doubled.end(), packet.begin(), packet.end());
    }
    const Drained d = drain(doubled);
    ASSERT_EQ(d.units.size(), 4u);
    for (const auto& unit : d.units) {
        ASSERT_TRUE(unit.cc_data);
        EXPECT_EQ(unit.cc_data->triplets.size(), 2u) << "a repeated packet fed the captions twice";
    }
}

/// A stream of `pictures` H.264 pictures of about 200 kB each (slice data
/// without a start code), so that it spans refills of the 1 MiB read buffer.
Bytes large_h264_stream(size_t pictures)
{
    Bytes slice_data(200'000);
    for (size_t i = 0; i < slice_data.size(); ++i)
        slice_data[i] = uint8_t(0x10 | (i * 7 & 0xEF)); // never a start code
    tsb::Muxer mux;
    mux.tables({{0x1B, kVideoPid, {}}});
    for (size_t i = 0; i < pictures; ++i)
        mux.pes(kVideoPid, tsb::pes(0xE0, 90000 + 3003 * i, cat(h264_picture(i, i == 0), slice_data), true));
    return mux.take();
}

TEST(TsVideo, RecognisesARepeatAcrossARefillOfItsReadBuffer)
{
    // Every video packet sent twice: over several refills of the read
    // buffer, with the stream shifted by one packet, some original and its
    // repeat fall on either side of a refill.
    const Bytes stream = large_h264_stream(8);
    for (size_t shift = 0; shift < 2; ++shift) {
        SCOPED_TRACE(shift);
        Bytes doubled;
        const Bytes null_packet = [] {
            Bytes p{0x47, 0x1F, 0xFF, 0x10};
            p.resize(188, 0xFF);
            return p;
        }();
        for (size_t k = 0; k < shift; ++k)
            doubled.insert(doubled.end(), null_packet.begin(), null_packet.end());
        uint64_t repeats = 0;
        for (size_t p = 0; p < stream.size() / 188; ++p) {
            const auto packet = stream.begin() + ptrdiff_t(p * 188);
            doubled.insert(doubled.end(), packet, packet + 188);
            if (ts::parse_packet_header(&*packet).pid == kVideoPid) {
                doubled.insert(doubled.end(), packet, packet + 188);
                ++repeats;
            }
        }
        ASSERT_GT(doubled.size(), 3 * ts::TsVideo::kReadBlock);
        ts::TsVideo reader(std::make_unique<io::MemoryReader>(doubled), {});
        const Drained d = orv::test::drain_units(reader);
        EXPECT_FALSE(d.error);
        EXPECT_EQ(d.units.size(), 8u);
        EXPECT_EQ(reader.duplicate_packets(), repeats);
    }
}

/// A memory reader whose reads fail from `fail_at` on.
class FailingReader final : public io::Reader {
public:
    FailingReader(Bytes data, uint64_t fail_at) : inner_(std::move(data)), fail_at_(fail_at) {}
    Result<size_t, IoError> read(std::span<uint8_t> buffer) override
    {
        if (pos_ >= fail_at_)
            return fail(IoError::from_errno(EIO, "reading the test stream"));
        const size_t n =
            TRY(inner_.read(buffer.first(size_t(std::min<uint64_t>(buffer.size(), fail_at_ - pos_)))));
        pos_ += n;
        return n;
    }
    Result<uint64_t, IoError> seek(uint64_t offset) override
    {
        pos_ = offset;
        return inner_.seek(offset);
    }

private:
    io::MemoryReader inner_;
    uint64_t fail_at_;
    uint64_t pos_ = 0;
};

TEST(TsVideo, UnitsCompletedBeforeAReadErrorAreDeliveredFirst)
{
    // The read after the first 1 MiB block fails. The pictures completed in
    // that block come out before the error; only the one still open is lost.
    const Bytes stream = large_h264_stream(8);
    const uint64_t block = ts::TsVideo::kReadBlock + 188;
    ts::TsVideo reader(std::make_unique<FailingReader>(stream, block), {});
    const Drained d = orv::test::drain_units(reader);
    ASSERT_TRUE(d.error);
    EXPECT_TRUE(d.error->is<ContainerError::Io>()) << d.error->display();
    // The same block as a whole file: the same units, and at its end the
    // open one as well.
    const Drained whole = drain(Bytes(stream.begin(), stream.begin() + ptrdiff_t(block)));
    ASSERT_FALSE(whole.error);
    ASSERT_GE(whole.units.size(), 3u);
    ASSERT_EQ(d.units.size(), whole.units.size() - 1);
    for (size_t i = 0; i < d.units.size(); ++i)
        EXPECT_EQ(d.units[i].pts, whole.units[i].pts) << i;
}

TEST(TsVideo, RefusalsAndDroppedPackets)
{
    {
        tsb::Muxer mux;
        mux.tables({{0x03, 0x102, {}}, {0x06, 0x103, {}}});
        const Drained d = drain(mux.take());
        EXPECT_FALSE(d.had_splitter);
        ts::TsVideo reader(std::make_unique<io::MemoryReader>(Bytes{}), {});
        EXPECT_EQ(reader.no_video_error().display(),
                  "unsupported: no supported video stream in the MPEG-TS PMT");
    }
    {
        // 1 MiB and more without a sync byte after a packet-sized read.
        Bytes junk(188 + 0x100000 + 10, 0x11);
        const Drained d = drain(junk);
        ASSERT_TRUE(d.error);
        EXPECT_EQ(d.error->display(), "invalid MPEG-TS: no sync byte found in 1 MB");
        const Drained shorter = drain(Bytes(5000, 0x11));
        EXPECT_FALSE(shorter.error);
    }
    {
        // A PES header that does not fit in its packet drops that packet.
        tsb::Muxer mux;
        mux.tables({{0x1B, kVideoPid, {}}});
        Bytes p{0x47, uint8_t(0x40 | (kVideoPid >> 8)), uint8_t(kVideoPid), 0x30, 179};
        p.insert(p.end(), 179, 0xFF);
        p.insert(p.end(), {0x00, 0x00, 0x01, 0xE0});
        mux.raw(p);
        for (size_t i = 0; i < 3; ++i)
            mux.pes(kVideoPid, tsb::pes(0xE0, 1000 * i, h264_picture(i, i == 0), true));
        const Drained d = drain(mux.take());
        EXPECT_EQ(d.units.size(), 3u);
    }
}

TEST(TsVideo, MutatedAndTruncatedStreamsNeitherCrashNorHang)
{
    const Bytes stream = h264_stream(12);
    orv::test::for_each_mutation(stream, 0x7531, 2000, [](const orv::test::MutationBytes& damaged) {
        (void)drain(Bytes(damaged.begin(), damaged.end()));
    });
    for (size_t cut = 0; cut < stream.size(); cut += 97) {
        const Drained d = drain(Bytes(stream.begin(), stream.begin() + ptrdiff_t(cut)));
        EXPECT_FALSE(d.error);
        EXPECT_LE(d.units.size(), 12u);
    }
}

} // namespace
