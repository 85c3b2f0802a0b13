// The caption scan of HLS variants over transport-stream segments built
// here: H.264 pictures whose SEI carries captions, carries only triplets
// that are not valid, or carries none.

#include "orv-captions/hls/scan.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "orv-captions/hls/variants.h"
#include "support/es_builder.h"
#include "support/samples.h"
#include "support/ts_builder.h"

namespace orv::captions::hls {
namespace {

namespace fs = std::filesystem;
namespace es = orv::test::es;
namespace tsb = orv::test::ts;

constexpr uint16_t kVideoPid = 0x101; // the builder puts its PMT on 0x100

// Captions and NullPairs have the cc_valid bit set, InvalidOnly has it clear, and NoSei leaves the
// SEI out altogether. That bit is what the scan's verdict is tested against.
enum class Payload { Captions, NullPairs, InvalidOnly, NoSei };

/// One H.264 picture in byte-stream form.
es::Bytes picture(size_t index, Payload payload)
{
    es::Bytes au;
    es::append(au, es::h264_aud());
    // Parameter sets go into picture 0 alone. The second segment written by write_variant
    // therefore has none of its own and makes sense only as the continuation of the first.
    if (index == 0) {
        es::append(au, es::h264_sps(1001, 60000));
        es::append(au, es::h264_pps());
    }
    std::vector<es::Triplet> triplets;
    switch (payload) {
    // The second argument runs from 0x41 to 0x54 and then starts again, so picture 20 gets the
    // same value as picture 0.
    case Payload::Captions: triplets = es::triplets_608(2, uint8_t(0x41 + index % 20)); break;
    // 0xFC has the valid bit (0x04) set and type 0. The data bytes 0x80 0x80 are 608 nulls with
    // odd parity: a valid triplet that shows no text.
    case Payload::NullPairs: triplets = {{0xFC, 0x80, 0x80}}; break;
    // 0xFA and 0xF8 both have bit 0x04 clear. The second pair, 0x14 0x20, would be a 608 control
    // code if it were valid, so a scan that looked at the data bytes instead of the flag would be
    // caught.
    case Payload::InvalidOnly: triplets = {{0xFA, 0x00, 0x00}, {0xF8, 0x14, 0x20}}; break;
    case Payload::NoSei: break;
    }
    if (payload != Payload::NoSei)
        es::append(au, es::h264_sei_a53(triplets));
    es::append(au, es::h264_slice(index == 0));
    return au;
}

/// A variant folder `dir/name` of two segments with 60 pictures in all.
void write_variant(const fs::path& dir, const std::string& name, Payload payload)
{
    tsb::Muxer mux;
    // 0x1B is the stream type of H.264. The PID announced here must be the one given to mux.pes
    // below, or the pictures would belong to no declared stream.
    mux.tables({{0x1B, kVideoPid, {}}});
    // Timestamps use the 90 kHz clock: 3003 ticks a picture is 29.97 pictures a second, so 60
    // pictures last about two seconds, one for each segment.
    for (size_t i = 0; i < 60; ++i)
        mux.pes(kVideoPid, tsb::pes(0xE0, 90000 + 3003 * i, picture(i, payload), true));
    const es::Bytes stream = mux.take();
    // Counting whole packets before halving keeps the cut on a packet boundary: 101 packets give
    // 101 / 2 * 188 = 9400 bytes for seg0.ts and leave 51 packets for seg1.ts. Halving the byte
    // count could split a packet.
    const size_t half = stream.size() / 188 / 2 * 188;
    // Creates missing parents too, so a test may name a folder that doesn't exist yet. open_master
    // writes into `dir` without creating it, so this has to run first for a new folder.
    fs::create_directories(dir / name);
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but goes on.
    ASSERT_TRUE(lum::platform::write_file_atomic(dir / name / "seg0.ts", lum::ByteView(stream).first(half)));
    ASSERT_TRUE(
        lum::platform::write_file_atomic(dir / name / "seg1.ts", lum::ByteView(stream).subspan(half)));
    // The end tag is needed: without it the playlist counts as live and its segments are refused.
    ASSERT_TRUE(lum::platform::write_file_atomic(
        dir / name / "index.m3u8", std::string_view("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                                                    "#EXTINF:1.0,\nseg0.ts\n#EXTINF:1.0,\nseg1.ts\n"
                                                    "#EXT-X-ENDLIST\n")));
}

/// A master playlist over the given variant URIs.
HlsSource open_master(const fs::path& dir, const std::vector<std::string>& uris)
{
    std::string text = "#EXTM3U\n";
    // Sizes and rates grow with the position, so variants can be told apart by name: index 0 is
    // 640x360 at 1 Mb/s, index 1 is 1280x720 at 2 Mb/s.
    for (size_t i = 0; i < uris.size(); ++i)
        text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000000 * (i + 1)) +
                ",RESOLUTION=" + std::to_string(640 * (i + 1)) + "x" + std::to_string(360 * (i + 1)) + "\n" +
                uris[i] + "\n";
    EXPECT_TRUE(lum::platform::write_file_atomic(dir / "master.m3u8", text));
    auto source = parse_master_playlist(dir / "master.m3u8");
    EXPECT_TRUE(source && *source);
    // ASSERT can't be used in a function that returns a value, so a failed parse gives an empty
    // source. Callers that index the variants check their number first.
    return source && *source ? std::move(**source) : HlsSource{};
}

// Waits for the worker by polling, then returns one state for each variant in playlist order.
std::vector<VariantScan> finished_states(const HlsScan& scan)
{
    // Up to 4000 waits of 5 ms, about 20 seconds. A worker that hangs fails the expectation below
    // instead of blocking the test run.
    for (int i = 0; i < 4000 && !scan.is_finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(scan.is_finished());
    return scan.states();
}

// Turns a state into text so that one comparison covers both the alternative and its carriage or
// message, and a mismatch prints readably.
std::string describe(const VariantScan& state)
{
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            // The final else takes whatever is not named above it. An alternative added to the
            // variant needs its own branch, or it would be printed as "Waiting".
            if constexpr (std::is_same_v<T, VariantScan::Captions>)
                return "Captions(" + value.carriage + ")";
            else if constexpr (std::is_same_v<T, VariantScan::Failed>)
                return "Failed(" + value.message + ")";
            else if constexpr (std::is_same_v<T, VariantScan::NoCaptions>)
                return "NoCaptions";
            else if constexpr (std::is_same_v<T, VariantScan::Scanning>)
                return "Scanning";
            else
                return "Waiting";
        },
        state.value);
}

std::vector<std::string> describe(const std::vector<VariantScan>& states)
{
    std::vector<std::string> out;
    for (const VariantScan& state : states)
        out.push_back(describe(state));
    return out;
}

TEST(HlsScanTest, CaptionsOnlyInTheSecondOfThreeVariants)
{
    const fs::path dir = orv::test::temp_dir();
    write_variant(dir, "low", Payload::NoSei);
    write_variant(dir, "mid", Payload::Captions);
    write_variant(dir, "high", Payload::InvalidOnly);
    const HlsSource source = open_master(dir, {"low/index.m3u8", "mid/index.m3u8", "high/index.m3u8"});
    ASSERT_EQ(source.variants.size(), 3u);

    // The second argument is the variant to scan first. It affects only the order of work, because
    // states are stored by playlist index.
    const HlsScan scan = spawn_scan(source, 0);
    const auto states = finished_states(scan);
    // The high variant does have caption SEI, but only with invalid triplets, so it ends the same
    // way as the low one with no SEI.
    EXPECT_EQ(describe(states),
              (std::vector<std::string>{"NoCaptions", "Captions(H.264 SEI (A/53))", "NoCaptions"}));
    EXPECT_EQ(variant_name(source.variants[1]), "1280\u00D7720");
    // Index 3 is one past the last variant. Asking for it is allowed and answers Waiting.
    EXPECT_EQ(describe(scan.state_at(3)), "Waiting");
}

TEST(HlsScanTest, OnlyTheValidBitCounts)
{
    const fs::path dir = orv::test::temp_dir();
    write_variant(dir, "nulls", Payload::NullPairs);
    write_variant(dir, "invalid", Payload::InvalidOnly);
    const HlsSource source = open_master(dir, {"nulls/index.m3u8", "invalid/index.m3u8"});
    // scan_variant runs on the test's own thread here, so its result needs no polling. The flag is
    // only read, and `go` stays false throughout.
    const std::atomic<bool> go{false};
    // Null pairs count as captions because their valid bit is set, even though they carry nothing
    // to display.
    EXPECT_EQ(describe(scan_variant(source.variants[0], go)), "Captions(H.264 SEI (A/53))");
    EXPECT_EQ(describe(scan_variant(source.variants[1], go)), "NoCaptions");

    // Cancelled: the scan gives up after the next frame, with nothing to store.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(describe(scan_variant(source.variants[0], stop)), "Waiting");

    // A segment gone since the playlist was read: the system's error.
    fs::remove(dir / "nulls" / "seg1.ts");
    // The pictures still in seg0.ts have valid captions, yet the result must be Failed and not
    // Captions. The source was parsed before the removal, so its segment list still names the lost
    // file.
    const VariantScan gone = scan_variant(source.variants[0], go);
    ASSERT_TRUE(std::holds_alternative<VariantScan::Failed>(gone.value)) << describe(gone);
}

TEST(HlsScanTest, RefusedVariantsAreNeverRead)
{
    // The variant outside the playlist's folder carries captions, so reading
    // it would show; it and the URL are failed from the start.
    const fs::path root = orv::test::temp_dir();
    // This folder is a sibling of `show`, which holds the master playlist, so "../outside" really
    // leads to a readable variant.
    write_variant(root, "outside", Payload::Captions);
    const fs::path dir = root / "show";
    write_variant(dir, "main", Payload::Captions);
    const HlsSource source =
        open_master(dir, {"http://media.invalid/v1/index.m3u8", "../outside/index.m3u8", "main/index.m3u8"});
    ASSERT_EQ(source.variants.size(), 3u);

    // Starts with index 2, the one variant that can be read.
    const HlsScan scan = spawn_scan(source, 2);
    const std::vector<std::string> at_start = describe(scan.states());
    // The texts are the URI check's, as the playlist stored them.
    const std::vector<std::string> refused = {"Failed(" + source.variants[0].segments.error() + ")",
                                              "Failed(" + source.variants[1].segments.error() + ")"};
    EXPECT_TRUE(
        refused[0].ends_with("HLS URI http://media.invalid/v1/index.m3u8: only relative file paths are "
                             "supported)"))
        << refused[0];
    EXPECT_TRUE(
        refused[1].ends_with("HLS URI ../outside/index.m3u8: must stay inside the playlist's folder)"))
        << refused[1];
    // Only the first two states are compared. The third depends on how far the worker has come by
    // now.
    EXPECT_EQ(std::vector<std::string>(at_start.begin(), at_start.begin() + 2), refused);
    const auto states = describe(finished_states(scan));
    EXPECT_EQ(states, (std::vector<std::string>{refused[0], refused[1], "Captions(H.264 SEI (A/53))"}));
}

TEST(HlsScanTest, OrderAndEmptyScans)
{
    // The chosen index moves to the front and the rest keep their playlist order: 2 is taken out
    // of 0, 1, 2, 3 and put first.
    EXPECT_EQ(scan_order(4, 2), (std::vector<size_t>{2, 0, 1, 3}));
    EXPECT_EQ(scan_order(4, 0), (std::vector<size_t>{0, 1, 2, 3}));
    // Index 7 doesn't exist among three variants, so the order stays plain and no index is added
    // or lost.
    EXPECT_EQ(scan_order(3, 7), (std::vector<size_t>{0, 1, 2}));
    const HlsScan empty = spawn_scan(HlsSource{}, 0);
    EXPECT_TRUE(empty.is_finished());
    EXPECT_EQ(describe(empty.state_at(0)), "Waiting");

    // Dropping the handle stops the worker: nothing is stored after the flag.
    auto states = std::make_shared<SharedScanStates>(std::vector<VariantScan>{{VariantScan::Waiting{}}});
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        // Destroying the handle sets the shared flag. The test keeps its own references to the
        // flag and the states so that it can look at both afterwards.
        HlsScan dropped(states, cancel);
    }
    EXPECT_TRUE(cancel->load());
    HlsVariant variant;
    // An empty list, not an error: with an error stored here the variant would count as refused.
    variant.segments = std::vector<HlsSegment>{};
    // Called directly instead of on a new thread, with the flag already set. Once it returns,
    // nothing can change the states, so the check needs no wait.
    scan_thread({variant}, {0}, states, cancel);
    EXPECT_EQ(describe(states->copy()), std::vector<std::string>{"Waiting"});
}

} // namespace
} // namespace orv::captions::hls
