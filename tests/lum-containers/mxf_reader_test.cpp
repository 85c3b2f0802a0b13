// The content-package walk over raw KLV runs, what it takes from ST 436 ANC
// elements, the picture timing read from header metadata, and the line 21
// statistics of D-10 files.

#include <gtest/gtest.h>

#include "lum-containers/mxf/captions.h"
#include "lum-containers/mxf/package_reader.h"
#include "lum-containers/mxf/timing.h"
#include "support/mxf_builder.h"

namespace {

using lum::Bytes;
using namespace lum::mxf;
using orv::test::mxf_anc_element;
using orv::test::MxfAncPacket;

using Key = std::array<uint8_t, 16>;

constexpr uint8_t kSystem = 0x04, kPicture = 0x15, kSound = 0x16, kData = 0x17;

Key essence_key(uint8_t item_type, uint8_t element_type = 0x01, uint8_t number = 0x01)
{
    return {0x06, 0x0E, 0x2B, 0x34, 0x01,      0x02, 0x01,         0x01,
            0x0D, 0x01, 0x03, 0x01, item_type, 0x01, element_type, number};
}

Key partition_key(uint8_t kind)
{
    Key key{};
    std::copy(kPartitionKeyPrefix.begin(), kPartitionKeyPrefix.end(), key.begin());
    key[13] = kind;
    key[14] = 0x04;
    return key;
}

/// A run of KLVs with 4-byte BER lengths.
struct Klvs {
    lum::ByteWriter out;

    Klvs& add(const Key& key, const Bytes& value = Bytes(8, 0))
    {
        out.bytes(key);
        out.u8(0x83);
        out.u24be(uint32_t(value.size()));
        out.bytes(value);
        return *this;
    }
    Bytes take() { return std::move(out).take(); }
};

struct Walk {
    std::vector<captions::ContentPackage> packages;
    std::vector<std::string> errors;
};

Walk walk(const Bytes& bytes, captions::ReadMode mode = captions::ReadMode::All, uint64_t footer = 0)
{
    captions::PackageReader reader(std::make_shared<lum::io::MemoryReader>(bytes), 0, bytes.size(), footer,
                                   mode);
    Walk out;
    for (int i = 0; i < 1000; ++i) {
        auto item = reader.next();
        if (!item) {
            out.errors.push_back(item.error().display());
            continue;
        }
        if (!*item)
            break;
        out.packages.push_back(std::move(**item));
    }
    return out;
}

TEST(MxfPackageReader, PackageBoundaries)
{
    // System, picture, sound, data, then system again: each system item opens a package.
    Klvs with_system;
    for (int i = 0; i < 3; ++i)
        with_system.add(essence_key(kSystem))
            .add(essence_key(kPicture))
            .add(essence_key(kSound))
            .add(essence_key(kData, 0x03));
    EXPECT_EQ(walk(with_system.take()).packages.size(), 3u);

    // No system item: the rank falls from data to picture. A body partition
    // between packages is passed over; the footer partition ends the walk.
    Klvs no_system;
    no_system.add(essence_key(kPicture)).add(essence_key(kData, 0x03));
    no_system.add(partition_key(0x03));
    no_system.add(essence_key(kPicture)).add(essence_key(kData, 0x03));
    no_system.add(partition_key(0x04));
    no_system.add(essence_key(kPicture));
    const Walk w = walk(no_system.take());
    ASSERT_EQ(w.packages.size(), 2u);
    EXPECT_EQ(w.packages[1].index, 1u);
    EXPECT_TRUE(w.errors.empty());

    // Two pictures of one track in a row fall into two packages.
    Klvs repeated;
    repeated.add(essence_key(kPicture)).add(essence_key(kPicture));
    EXPECT_EQ(walk(repeated.take()).packages.size(), 2u);
}

TEST(MxfPackageReader, CutShortAfterTheLastPackage)
{
    Klvs klvs;
    for (int i = 0; i < 3; ++i)
        klvs.add(essence_key(kSystem)).add(essence_key(kPicture));
    const Bytes bytes = klvs.take();

    // Ends where the header promised a footer: every package, then the error, then nothing.
    const Walk cut = walk(bytes, captions::ReadMode::All, bytes.size() + 100);
    EXPECT_EQ(cut.packages.size(), 3u);
    EXPECT_EQ(cut.errors,
              std::vector<std::string>{fmt::format("invalid mxf: the file ends at byte {}, before its footer "
                                                   "partition at byte {}: it is cut short",
                                                   bytes.size(), bytes.size() + 100)});

    // Ends inside a KLV: the package gathered last still comes before the error.
    const Walk torn = walk(Bytes(bytes.begin(), bytes.end() - 3));
    EXPECT_EQ(torn.packages.size(), 3u);
    ASSERT_EQ(torn.errors.size(), 1u);
    EXPECT_EQ(torn.errors[0],
              fmt::format("invalid mxf: at byte {}: invalid KLV: value at {} runs past end of file",
                          bytes.size() - 28, bytes.size() - 28));
}

/// One package whose only element is an ANC element with these packets.
captions::ContentPackage package_with(const std::vector<MxfAncPacket>& packets,
                                      captions::ReadMode mode = captions::ReadMode::All)
{
    Klvs klvs;
    klvs.add(essence_key(kData, 0x02), mxf_anc_element(packets));
    const Walk w = walk(klvs.take(), mode);
    EXPECT_EQ(w.packages.size(), 1u);
    return w.packages.empty() ? captions::ContentPackage{} : w.packages[0];
}

TEST(MxfPackageReader, WhatAnAncElementYields)
{
    const MxfAncPacket cc608{9, 0x61, 0x02, Bytes{0x00, 0x94, 0x2C}};
    const MxfAncPacket cdp1{9, 0x61, 0x01, Bytes{0x96, 0x69, 1}};
    const MxfAncPacket cdp2{9, 0x61, 0x01, Bytes{0x96, 0x69, 2}};

    // A CDP wins over 608 packets of the same element; the first CDP wins.
    EXPECT_EQ(package_with({cc608, cdp1}).anc, captions::PackageCaptions(captions::CdpBytes{cdp1.words}));
    EXPECT_EQ(package_with({cdp1, cdp2}).anc, captions::PackageCaptions(captions::CdpBytes{cdp1.words}));
    // Bit 7 of the first word clear: field 2.
    EXPECT_EQ(package_with({cc608}).anc,
              captions::PackageCaptions(captions::Cc608{{lum::CcTriplet{0xFD, 0x94, 0x2C}}}));

    // A 17th OP-47 packet is noticed, not kept.
    std::vector<MxfAncPacket> op47;
    for (uint8_t i = 0; i < 17; ++i)
        op47.push_back(MxfAncPacket{12, 0x43, 0x02, Bytes{i}});
    const auto teletext = package_with(op47);
    EXPECT_TRUE(teletext.op47_present);
    ASSERT_EQ(teletext.op47_packets.size(), 16u);
    EXPECT_EQ(teletext.op47_packets[15], Bytes{15});
    EXPECT_TRUE(captions::is_absent(teletext.anc));

    // A first ST 12-2 packet that is no label does not hide a later one.
    MxfAncPacket bad_tc = orv::test::mxf_st12_packet(1, 2, 3, 4);
    bad_tc.words[10] = 0x60; // minutes tens 6
    const auto timed = package_with({bad_tc, orv::test::mxf_st12_packet(10, 0, 0, 5)});
    ASSERT_TRUE(timed.st12_timecode);
    EXPECT_EQ(lum::to_string(*timed.st12_timecode), "10:00:00:05");

    // A 10-bit packet is skipped and flagged; a 608 packet of 2 words is the
    // package's error.
    MxfAncPacket ten_bit = cdp1;
    ten_bit.coding = 1;
    EXPECT_TRUE(package_with({ten_bit}).anc_unsupported);
    const auto short608 = package_with({MxfAncPacket{9, 0x61, 0x02, Bytes{0x80, 0x94}}});
    ASSERT_TRUE(short608.error);
    EXPECT_EQ(short608.error->display(), "invalid ST 334-1 608 packet: 2 user data words, expected 3");
    EXPECT_TRUE(captions::is_absent(short608.anc));

    // In line 21 mode a malformed ANC element still puts its error into the package.
    Klvs broken;
    broken.add(essence_key(kData, 0x02), Bytes{0x00, 0x01, 0x00});
    const Walk w = walk(broken.take(), captions::ReadMode::Line21);
    ASSERT_EQ(w.packages.size(), 1u);
    ASSERT_TRUE(w.packages[0].error);
    EXPECT_EQ(w.packages[0].error->display(), "invalid ST 436 ANC element: truncated at byte 2");
    EXPECT_TRUE(
        walk(Klvs().add(essence_key(kData, 0x02), Bytes{0x00, 0x01, 0x00}).take(), captions::ReadMode::Vc3)
            .packages[0]
            .error == std::nullopt);
}

// ---- Picture timing from header metadata ------------------------------------

/// Header metadata assembled set by set, references by small numbers.
struct Header {
    metadata::HeaderMetadata sets;

    static metadata::InstanceUid uid(uint8_t n)
    {
        metadata::InstanceUid id{};
        id.fill(0xB0);
        id[15] = n;
        return id;
    }
    static Bytes ref(uint8_t n)
    {
        const auto id = uid(n);
        return Bytes(id.begin(), id.end());
    }
    static Bytes batch(std::initializer_list<uint8_t> refs)
    {
        lum::ByteWriter w;
        w.u32be(uint32_t(refs.size()));
        w.u32be(16);
        for (uint8_t r : refs)
            w.bytes(ref(r));
        return std::move(w).take();
    }
    static Bytes u64(uint64_t v)
    {
        lum::ByteWriter w;
        w.u64be(v);
        return std::move(w).take();
    }
    static Bytes rational(uint32_t num, uint32_t den)
    {
        lum::ByteWriter w;
        w.u32be(num);
        w.u32be(den);
        return std::move(w).take();
    }
    static Bytes data_def(uint8_t kind) // 0x02: picture, 0x01: timecode
    {
        return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, kind, 0x01, 0, 0, 0};
    }

    void set(uint8_t n, uint8_t kind, std::vector<metadata::Item> items)
    {
        items.push_back({metadata::tag::kInstanceUid, ref(n)});
        sets[uid(n)] = metadata::LocalSet{std::move(items), kind};
    }
    /// A package `n` whose tracks are n+1 (picture) and, with a timecode,
    /// n+4 (timecode): track, sequence, first component at n+1..3 and n+4..6.
    void package(uint8_t n, uint8_t kind, std::optional<Bytes> edit_rate, std::optional<uint64_t> duration,
                 Bytes first_component_kind_and_start, std::optional<std::pair<uint64_t, bool>> timecode,
                 std::optional<uint64_t> origin = std::nullopt)
    {
        std::vector<metadata::Item> package_items = {
            {metadata::tag::kTracks,
             timecode ? batch({uint8_t(n + 4), uint8_t(n + 1)}) : batch({uint8_t(n + 1)})}};
        if (kind == metadata::kind::kSourcePackage)
            package_items.push_back({metadata::tag::kDescriptor, ref(0x7F)});
        set(n, kind, package_items);
        std::vector<metadata::Item> track = {{metadata::tag::kSequence, ref(n + 2)}};
        if (edit_rate)
            track.push_back({metadata::tag::kEditRate, *edit_rate});
        if (origin)
            track.push_back({metadata::tag::kOrigin, u64(*origin)});
        set(n + 1, metadata::kind::kTrack, track);
        std::vector<metadata::Item> sequence = {
            {metadata::tag::kDataDefinition, data_def(0x02)},
            {metadata::tag::kStructuralComponents, batch({uint8_t(n + 3)})}};
        if (duration)
            sequence.push_back({metadata::tag::kDuration, u64(*duration)});
        set(n + 2, metadata::kind::kSequence, sequence);
        const uint8_t component_kind = first_component_kind_and_start[0];
        std::vector<metadata::Item> component;
        if (first_component_kind_and_start.size() > 1)
            component.push_back(
                {metadata::tag::kStartPosition,
                 Bytes(first_component_kind_and_start.begin() + 1, first_component_kind_and_start.end())});
        set(n + 3, component_kind, component);
        if (!timecode)
            return;
        set(n + 4, metadata::kind::kTrack, {{metadata::tag::kSequence, ref(n + 5)}});
        set(n + 5, metadata::kind::kSequence,
            {{metadata::tag::kDataDefinition, data_def(0x01)},
             {metadata::tag::kStructuralComponents, batch({uint8_t(n + 6)})}});
        std::vector<metadata::Item> tc = {{metadata::tag::kStartTimecode, u64(timecode->first)},
                                          {metadata::tag::kDropFrame, Bytes{uint8_t(timecode->second)}}};
        if (timecode->first != 0xDEAD) // a component without RoundedTimecodeBase
            tc.push_back({metadata::tag::kRoundedTimecodeBase, Bytes{0x00, 0x1E}});
        set(n + 6, metadata::kind::kTimecodeComponent, tc);
    }
};

TEST(MxfPictureTiming, PackagesRatesDurationsAndShifts)
{
    using metadata::kind::kMaterialPackage;
    using metadata::kind::kSourceClip;
    using metadata::kind::kSourcePackage;
    const Bytes clip = {kSourceClip, 0, 0, 0, 0, 0, 0, 0, 0};

    // Timecode only in the file package; 30000/1001 on the material package;
    // the file package's duration replaces the material package's.
    Header a;
    a.package(0x10, kMaterialPackage, Header::rational(30000, 1001), 100, clip, std::nullopt);
    a.package(0x20, kSourcePackage, Header::rational(25, 1), 90, clip, std::pair{uint64_t(108000), true}, 2);
    const PictureTiming ta = picture_timecode_origin(a.sets);
    EXPECT_EQ(ta.edit_rate, (EditRate{30000, 1001}));
    EXPECT_EQ(ta.duration, 90u);
    EXPECT_EQ(ta.timecode, (PackageTimecode{108000, 30, true}));
    EXPECT_EQ(ta.timecode_package, "file package");
    EXPECT_EQ(ta.notes,
              std::vector<std::string>{"file package picture track origin is 2; frames are numbered "
                                       "from the first essence frame"});

    // A material timecode without RoundedTimecodeBase gives way to the file
    // package's; 0/0 on the material track gives way to 25/1; a clip that
    // starts 5 frames in is noted; a filler first component is not.
    Header b;
    b.package(0x10, kMaterialPackage, Header::rational(0, 0), std::nullopt,
              {kSourceClip, 0, 0, 0, 0, 0, 0, 0, 5}, std::pair{uint64_t(0xDEAD), false});
    b.package(0x20, kSourcePackage, Header::rational(25, 1), std::nullopt, {0x09},
              std::pair{uint64_t(90000), false});
    const PictureTiming tb = picture_timecode_origin(b.sets);
    EXPECT_EQ(tb.edit_rate, (EditRate{25, 1}));
    EXPECT_FALSE(tb.duration);
    EXPECT_EQ(tb.timecode, (PackageTimecode{90000, 30, false}));
    EXPECT_EQ(tb.timecode_package, "file package");
    EXPECT_EQ(tb.notes,
              std::vector<std::string>{"material package picture clip starts 5 frames into the file "
                                       "package; frames are numbered from the first essence frame"});

    // No rate on any track: a picture descriptor's SampleRate.
    Header c;
    c.package(0x10, kMaterialPackage, std::nullopt, std::nullopt, clip, std::nullopt);
    c.set(0x7F, 0x51,
          {{metadata::tag::kPictureEssenceCoding, Header::data_def(0x02)},
           {metadata::tag::kSampleRate, Header::rational(60000, 1001)}});
    EXPECT_EQ(picture_timecode_origin(c.sets).edit_rate, (EditRate{60000, 1001}));

    // Nothing at all.
    const PictureTiming none = picture_timecode_origin({});
    EXPECT_FALSE(none.edit_rate || none.duration || none.timecode);
    EXPECT_TRUE(none.notes.empty());
}

// ---- Line 21 statistics -------------------------------------------------------

TEST(MxfLine21Stats, CountsAndReport)
{
    captions::Line21Stats stats;
    auto picture = [](uint32_t first_row, bool first_parity, bool with_second) {
        captions::ContentPackage p;
        captions::Line21Result r;
        r.first_found = true;
        r.first_row = first_row;
        r.first_decode = lum::line21::Line21Pair{0x94, 0x2C, first_parity, true};
        if (with_second) {
            r.second_found = true;
            r.second_row = 29;
            r.second_decode = lum::line21::Line21Pair{0x80, 0x80, true, true};
        }
        p.line21_result = r;
        return p;
    };
    for (int i = 0; i < 97; ++i)
        stats.add(picture(28, true, true));
    for (uint64_t i = 0; i < 3; ++i) {
        captions::ContentPackage failed;
        failed.index = 40 + i;
        failed.line21_error = "invalid MPEG-2 picture: macroblock row 1 is incomplete";
        stats.add(failed);
    }
    EXPECT_EQ(stats.report(),
              (std::vector<std::string>{
                  "line 21 waveform in 97 of 100 pictures in field 1 (line 21), 97 in field 2 (line 284)",
                  "3 picture(s) whose line 21 rows could not be decoded; first: frame 40: invalid MPEG-2 "
                  "picture: macroblock row 1 is incomplete"}));

    captions::Line21Stats off;
    off.add(picture(26, false, false));
    EXPECT_EQ(off.report(),
              (std::vector<std::string>{
                  "line 21 waveform in 1 of 1 pictures in field 1 (line 21), 0 in field 2 (line 284)",
                  "1 field 1 waveform(s) found on a row other than line 21",
                  "1 field 1 byte(s) with a parity error (kept as read)"}));
}

} // namespace
