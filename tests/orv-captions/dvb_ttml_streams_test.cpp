/*
 * Checks how timed-text documents carried in a transport stream become merged cues on the media's
 * clock, from hand-built structs up to files read by a background loader. The lower tests feed
 * documents straight to convert_stream, media_time or merge_repeated_cues, so one rule at a time
 * can fail. The upper ones mux real packets, write them to a temporary file and go through
 * load_subtitles or a spawned loader that is polled until it leaves its loading state. Times
 * arrive as 90 kHz PTS values plus a time base inside each document, and the expected cue times
 * are seconds from a chosen origin.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "lum-platform/files.h"
#include "orv-captions/dvb_ttml/loader.h"
#include "orv-captions/dvb_ttml/streams.h"
#include "support/samples.h"
#include "support/ts_builder.h"
#include "ttml_fixtures.h"

namespace orv::captions::dvb_ttml {
namespace {

namespace mpeg = lum::mpeg::dvb_ttml;
namespace tsb = orv::test::ts;
using ttml::test::text_of;

// PTS values tick at 90 kHz, so multiplying by this turns whole seconds into PTS distances.
constexpr uint64_t kPtsPerSecond = 90'000;

/// A document showing `text` from `begin` to `end` seconds of document time.
std::string subtitle(const std::string& text, double begin, double end)
{
    // std::to_string writes six decimals, so 3 becomes '3.000000s'. The text goes in unescaped and
    // must therefore already be valid XML content.
    return ttml::test::document("<div><p begin='" + std::to_string(begin) + "s' end='" + std::to_string(end) +
                                    "s'>" + text + "</p></div>",
                                {}, "xml:lang='en'");
}

// The time base is in units of 0.1 ms, so 200'000 means 20 s. The checksum flag is set here
// because a document without it is counted as a CRC error; tests that want that error clear it
// afterwards.
mpeg::TtmlDocument doc(uint64_t pts, std::string text, uint64_t time_base = 0)
{
    mpeg::TtmlDocument d;
    d.text = std::move(text);
    d.pts = pts;
    d.header = time_base;
    d.crc_ok = true;
    return d;
}

// Two profiles are listed so that profile_names has one value with a name and one it reports as
// "reserved".
mpeg::TtmlStream stream_of(std::vector<mpeg::TtmlDocument> documents)
{
    mpeg::TtmlStream stream;
    stream.pid = 0x105;
    stream.descriptor.language = "eng";
    stream.descriptor.profiles = {2, 7};
    stream.documents = std::move(documents);
    return stream;
}

TEST(DvbTtmlStreams, RepeatsEverySecondBecomeOneCue)
{
    // Document i starts at second i and shows its cue for 3 s, but document i + 1 cuts it after
    // one. That leaves touching pieces 0-1, 1-2 and so on, then 9-12 from the last, which join
    // into a single cue from 0 to 12.
    std::vector<mpeg::TtmlDocument> documents;
    for (uint64_t i = 0; i < 10; ++i)
        documents.push_back(doc(i * kPtsPerSecond, subtitle("Same", 0, 3)));
    const DvbTtmlStream stream = convert_stream(stream_of(documents), 0);
    ASSERT_EQ(stream.cues.size(), 1u);
    EXPECT_DOUBLE_EQ(stream.cues[0].start, 0);
    // Each document is cut where the next one starts; the last runs its 3 s.
    EXPECT_DOUBLE_EQ(stream.cues[0].end, 12);
    EXPECT_EQ(stream.cues[0].horizontal, uint8_t(Align::Centre));
    EXPECT_EQ(stream.cues[0].vertical, uint8_t(VerticalAlign::Bottom));
    EXPECT_EQ(stream.documents, 10u);
    EXPECT_EQ(stream.document_languages, std::vector<std::string>{"en"});
    EXPECT_EQ(profile_names(stream), (std::vector<std::string>{"EBU-TT-D", "reserved"}));
}

TEST(DvbTtmlStreams, MediaTimeAcrossTheWrapAndBeforeTheOrigin)
{
    // The clock has 33 bits and wraps at 8'589'934'592. From 8'589'934'000 there are 592 ticks to
    // the wrap and 100 after it, 692 in all. The shorter way round decides the sign, so swapping
    // the arguments gives -692 ticks rather than almost a full turn of the clock.
    EXPECT_DOUBLE_EQ(media_time(100, 8'589'934'000), 692.0 / 90'000);
    EXPECT_NEAR(media_time(1000, 1500), -500.0 / 90'000, 1e-12);
    EXPECT_NEAR(media_time(8'589'934'000, 100), -692.0 / 90'000, 1e-12);
    EXPECT_DOUBLE_EQ(media_time(90'000 * 10, 0), 10);
}

TEST(DvbTtmlStreams, WindowsTimeBaseAndClipping)
{
    const uint64_t origin = 1'000'000;
    std::vector<mpeg::TtmlDocument> documents = {
        // Time base 20 s: the cue from 21 s of document time starts 1 s after
        // the PTS; the one that ends at 19 s, before the document, is dropped.
        doc(origin, subtitle("one", 21, 30) + "", 200'000),
        doc(origin, subtitle("early", 10, 19), 200'000),
        // Same PTS as the first two: their window runs to this next PTS.
        doc(origin + 4 * kPtsPerSecond, subtitle("last", 0, 60)),
    };
    // With the origin equal to the first PTS, "one" maps to 21 - 20 = 1 s until 30 - 20 = 10 s,
    // and is cut at 4 s by the next document. "last" begins at 4 s and would run for 60 s, but is
    // held to 4 + 5 = 9 s.
    const DvbTtmlStream stream = convert_stream(stream_of(documents), origin);
    ASSERT_EQ(stream.cues.size(), 2u);
    EXPECT_EQ(text_of(stream.cues[0]), "one");
    EXPECT_DOUBLE_EQ(stream.cues[0].start, 1);
    EXPECT_DOUBLE_EQ(stream.cues[0].end, 4); // cut at the next document
    EXPECT_EQ(text_of(stream.cues[1]), "last");
    EXPECT_DOUBLE_EQ(stream.cues[1].end, 9); // the last document is current for 5 s
    // The document whose cue fell outside its window still contained a cue, so it does not count
    // as empty.
    EXPECT_EQ(stream.empty_documents, 0u);
}

TEST(DvbTtmlStreams, CountsEachKindOfDocument)
{
    std::vector<mpeg::TtmlDocument> documents = {
        doc(0, "<tt><body><p>not closed</body></tt>"),
        doc(1, "<ttx/>"),
        doc(2, ttml::test::document("", {}, "xml:lang='de'")),
        doc(3, subtitle("fine", 0, 1)),
    };
    // A failed checksum is counted but does not discard the document: its cue is still expected in
    // the result below.
    documents[3].crc_ok = false;
    documents[3].compressed = true;
    mpeg::TtmlStream input = stream_of(documents);
    input.problems = 4;
    const DvbTtmlStream stream = convert_stream(input, 0);
    EXPECT_EQ(stream.documents, 4u);
    EXPECT_EQ(stream.failed_documents, 2u);
    EXPECT_EQ(stream.first_error.value_or("").substr(0, 6), "TTML: ");
    // Both of the first two documents fail, and the second has the wrong root element. The kept
    // error must come from the first, the one with the unclosed paragraph.
    EXPECT_NE(stream.first_error, "TTML: the root element is not <tt>");
    EXPECT_EQ(stream.empty_documents, 1u);
    EXPECT_EQ(stream.crc_errors, 1u);
    EXPECT_EQ(stream.gzip_documents, 1u);
    EXPECT_EQ(stream.stream_problems, 4u);
    // The German document has no cues, yet its language is still recorded.
    EXPECT_EQ(stream.document_languages, (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(stream.cues.size(), 1u);

    // A document over the reader's work budget is a failed document.
    std::string heavy = "<tt><body><p begin='0s' end='9000s'>" + std::string(1 << 20, 'x');
    // The spans cover 1-2 s, 3-4 s and so on up to 4000 s, inside the paragraph's 9000 s. Each one
    // changes what is shown twice, and every such interval would repeat the megabyte of text, so
    // the cost is the product of both sizes.
    for (int i = 0; i < 2000; ++i)
        heavy += "<span begin='" + std::to_string(2 * i + 1) + "s' end='" + std::to_string(2 * i + 2) +
                 "s'>s</span>";
    heavy += "</p></body></tt>";
    const DvbTtmlStream over =
        convert_stream(stream_of({doc(0, heavy), doc(kPtsPerSecond, subtitle("ok", 0, 1))}), 0);
    // The failure stays with its own document; the one a second later still yields its cue.
    EXPECT_EQ(over.failed_documents, 1u);
    EXPECT_EQ(over.cues.size(), 1u);
}

Cue plain(double start, double end, const std::string& text)
{
    Cue cue;
    cue.start = start;
    cue.end = end;
    cue.lines = {{CueRun{text}}};
    return cue;
}

TEST(DvbTtmlStreams, JoinsEqualCuesWithinAMillisecondOverTheLastEight)
{
    // The gap here is 0.5 ms and counts as touching; the 2 ms gap on the next line does not.
    EXPECT_EQ(merge_repeated_cues({plain(0, 1, "a"), plain(1.0005, 2, "a")}).size(), 1u);
    EXPECT_EQ(merge_repeated_cues({plain(0, 1, "a"), plain(1.002, 2, "a")}).size(), 2u);

    // Unsorted input is sorted first; a different look is never joined.
    Cue red = plain(1, 2, "a");
    red.lines[0][0].colour = CueRun::rgb(255, 0, 0);
    Cue boxed = plain(1, 2, "a");
    boxed.region = 2;
    // Once sorted, 0-1 and 1-3 join into 0-3, while the red cue and the one in another region stay
    // separate: three cues.
    const std::vector<Cue> kept = merge_repeated_cues({plain(1, 3, "a"), plain(0, 1, "a"), red, boxed});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_DOUBLE_EQ(kept[0].end, 3);

    // Eight other cues kept in between: the ninth-last is out of reach.
    auto with_between = [](int between) {
        // The two "x" cues overlap, 0-10 and 5-20, so time alone would let them join. The cues
        // between them start from 1 s on and have different texts, so they keep their places and
        // do not merge with one another.
        std::vector<Cue> cues{plain(0, 10, "x")};
        for (int i = 0; i < between; ++i)
            cues.push_back(plain(1 + i * 0.1, 2, "other " + std::to_string(i)));
        cues.push_back(plain(5, 20, "x"));
        return merge_repeated_cues(cues);
    };
    // With seven in between, the first "x" is the eighth-last kept cue and grows to 20, giving 1 +
    // 7 cues. With eight it is out of reach, giving 1 + 8 + 1.
    EXPECT_EQ(with_between(7).size(), 8u);
    EXPECT_DOUBLE_EQ(with_between(7)[0].end, 20);
    EXPECT_EQ(with_between(8).size(), 10u);
}

/// A transport stream with video starting at `video_pts` and one DVB TTML
/// stream carrying `documents` (PTS, text).
tsb::Bytes transport_stream(std::optional<uint64_t> video_pts,
                            const std::vector<std::pair<uint64_t, std::string>>& documents)
{
    tsb::Muxer mux;
    std::vector<tsb::Stream> streams;
    // The optional is tested, not its number, since 0 is a usable start PTS and the loader test
    // passes it.
    if (video_pts)
        streams.push_back({0x1B, 0x101, {}});
    streams.push_back({0x06, 0x105, tsb::ttml_descriptor("eng", {0x02})});
    mux.tables(streams);
    if (video_pts)
        mux.pes(0x101, tsb::pes(0xE0, *video_pts, {0, 0, 1, 0x09, 0xF0}, true));
    for (const auto& [pts, text] : documents)
        mux.pes(0x105, tsb::pes(0xBD, pts, tsb::ttml_data_field({{1, tsb::text_bytes(text)}})));
    return mux.take();
}

std::filesystem::path write_temp(const std::string& name, const tsb::Bytes& bytes)
{
    const std::filesystem::path path = orv::test::temp_dir() / name;
    EXPECT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(bytes.data(), bytes.size())));
    return path;
}

TEST(DvbTtmlStreams, TransportStreamAcrossAPtsWrap)
{
    // The video starts 2 s before the 33-bit clock wraps; subtitles arrive
    // 1 s before and 3 s after the wrap.
    const uint64_t video = (uint64_t(1) << 33) - 2 * kPtsPerSecond;
    const auto path =
        write_temp("wrap.ts", transport_stream(video, {{video + kPtsPerSecond, subtitle("before", 0, 2)},
                                                       {kPtsPerSecond, subtitle("after", 0, 2)}}));
    // The expected times are 1 s and 2 + 1 = 3 s after the video's first PTS, although the second
    // document's PTS is numerically far smaller than the first's.
    const TtmlState state = load_subtitles(path);
    const auto* loaded = std::get_if<TtmlLoaded>(&state);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->streams->size(), 1u);
    const DvbTtmlStream& stream = loaded->streams->front();
    EXPECT_EQ(stream.language, "eng");
    EXPECT_EQ(stream.profiles, std::vector<uint8_t>{2});
    ASSERT_EQ(stream.cues.size(), 2u);
    // The builder's time base is 1 (0.1 ms); cues start no earlier than
    // their document.
    EXPECT_DOUBLE_EQ(stream.cues[0].start, 1);
    EXPECT_NEAR(stream.cues[0].end, 2.9999, 1e-9);
    EXPECT_DOUBLE_EQ(stream.cues[1].start, 3);
    EXPECT_NEAR(stream.cues[1].end, 4.9999, 1e-9);

    // Without video the earliest first document is the origin.
    const auto no_video =
        write_temp("audio-less.ts", transport_stream(std::nullopt, {{500'000, subtitle("x", 0, 1)}}));
    const TtmlState alone = load_subtitles(no_video);
    ASSERT_TRUE(std::holds_alternative<TtmlLoaded>(alone));
    EXPECT_DOUBLE_EQ(std::get<TtmlLoaded>(alone).streams->front().cues.at(0).start, 0);
}

TtmlState wait_for(const DvbTtmlLoader& loader)
{
    // There is no time limit, so this relies on the loader reaching an end state.
    for (;;) {
        TtmlState state = poll_loader(loader);
        if (!std::holds_alternative<TtmlLoading>(state))
            return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(DvbTtmlLoader, EndsInTheStateOfTheFile)
{
    const auto ts = write_temp("subs.ts", transport_stream(0, {{0, subtitle("hello", 0, 1)}}));
    const DvbTtmlLoader loader = spawn_loader(ts);
    EXPECT_EQ(loader.media, ts);
    const TtmlState done = wait_for(loader);
    ASSERT_TRUE(std::holds_alternative<TtmlLoaded>(done));
    // Polls share the published list.
    EXPECT_EQ(current_cues(loader).get(), std::get<TtmlLoaded>(done).streams.get());
    EXPECT_EQ(text_of(current_cues(loader)->at(0).cues.at(0)), "hello");

    // A transport stream without TTML streams: loaded, empty.
    tsb::Muxer plain_ts;
    plain_ts.tables({{0x1B, 0x101, {}}});
    for (uint64_t i = 0; i < 8; ++i)
        plain_ts.pes(0x101, tsb::pes(0xE0, i * 3600, tsb::Bytes(400, 0)));
    // The temporary loader lives until the end of the full expression, so it exists for the whole
    // wait.
    const TtmlState empty = wait_for(spawn_loader(write_temp("plain.ts", plain_ts.take())));
    ASSERT_TRUE(std::holds_alternative<TtmlLoaded>(empty))
        << (std::holds_alternative<TtmlFailed>(empty) ? std::get<TtmlFailed>(empty).message : "");
    EXPECT_TRUE(std::get<TtmlLoaded>(empty).streams->empty());

    // Not a transport stream at all.
    const tsb::Bytes text(4096, 'a');
    const TtmlState not_ts = wait_for(spawn_loader(write_temp("a.mxf", text)));
    EXPECT_TRUE(std::holds_alternative<TtmlNotTransportStream>(not_ts))
        << (std::holds_alternative<TtmlFailed>(not_ts) ? std::get<TtmlFailed>(not_ts).message : "");

    // Packets but no tables: the reader's failure, and no cues.
    tsb::Muxer no_tables;
    for (uint64_t i = 0; i < 8; ++i)
        no_tables.pes(0x105,
                      tsb::pes(0xBD, i, tsb::ttml_data_field({{1, tsb::text_bytes(std::string(400, ' '))}})));
    const DvbTtmlLoader failed = spawn_loader(write_temp("tableless.ts", no_tables.take()));
    const TtmlState failure = wait_for(failed);
    ASSERT_TRUE(std::holds_alternative<TtmlFailed>(failure)) << failure.index();
    EXPECT_NE(std::get<TtmlFailed>(failure).message.find("PAT"), std::string::npos);
    // Even after a failure there is a list to dereference, so callers need no null check.
    EXPECT_TRUE(current_cues(failed)->empty());

    // A loader that never loads.
    const DvbTtmlLoader none = DvbTtmlLoader::none("playlist.m3u8");
    EXPECT_TRUE(std::holds_alternative<TtmlNotTransportStream>(poll_loader(none)));
    EXPECT_TRUE(current_cues(none)->empty());
}

} // namespace
} // namespace orv::captions::dvb_ttml
