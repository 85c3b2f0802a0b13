// Caption choices and their labels, whether a choice holds captions, the
// cue cache and a caption file's removal, and the timecode texts of frame
// positions (drop frame, negative offsets, midnight, unknown rates).

#include <gtest/gtest.h>

#include "lum-platform/files.h"
#include "lum-platform/process.h"
#include "session_support.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;

/// "Hi" on CC1 at 00:00:01:00.
constexpr std::string_view kScc = "Scenarist_SCC V1.0\n\n"
                                  "00:00:01:00\t9420 9420 94ae 94ae 9470 9470 c8e9 942f 942f\n";
/// Text mode only (Resume Text Display, then "Hi"): its scan finds T1.
constexpr std::string_view kTextModeScc = "Scenarist_SCC V1.0\n\n"
                                          "00:00:01:00\t94ab 94ab c8e9 c8e9\n";

// Opens generated clips and adds caption files to them. Track 0 is the media itself, and the added
// files are numbered from 1 in the order they were added.
class ThreadedSessionChoices : public testing::Test {
protected:
    void SetUp() override
    {
        if (!lum::platform::find_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        dir = orv::test::temp_dir();
    }

    Session& open(const test::ClipOptions& options)
    {
        auto opened = test::open_file(test::make_counter_clip(dir, options), output);
        // An ASSERT macro returns without a value and cannot be used in a function that returns a
        // reference. The exception ends the test instead.
        if (!opened)
            throw std::runtime_error(opened.error());
        // Replaces a session opened earlier in the same test along with its tracks and cached
        // lists, so a reference from a previous call must not be used any more.
        session.emplace(std::move(*opened));
        return *session;
    }

    void add(const std::string& name, std::string_view text)
    {
        ASSERT_TRUE(lum::platform::write_file_atomic(dir / name, text));
        session->add_caption_file(dir / name);
        // The file just added is the last track. Its loader works in the background, and the tests
        // need its result. A failed ASSERT here leaves add() but not the test that called it.
        ASSERT_TRUE(test::wait_until([&] {
            return !std::holds_alternative<captions::sidecar::SidecarState::Loading>(
                captions::sidecar::poll_loader(session->tracks.back().loader).value);
        }));
    }

    fs::path dir;
    test::PulledOutput output;
    std::optional<Session> session;
};

TEST_F(ThreadedSessionChoices, ChoicesLabelsAndWhatHoldsCaptions)
{
    Session& s = open({.frames = 5});
    add("a.scc", kScc);
    add("b.scc", kTextModeScc);
    ASSERT_TRUE(test::wait_until([&] { return s.timeline.status().finished(); }));

    const auto choices = s.caption_choices();
    // Off, then four 608 channels and six 708 services of the media, then one entry for each file:
    // 1 + 4 + 6 + 1 + 1 = 13.
    ASSERT_EQ(choices.size(), 13u);
    EXPECT_FALSE(choices[0]);
    EXPECT_EQ(choices[1], (CaptionChoice{CaptionChoice::Cea608, 0, 0}));
    EXPECT_EQ(choices[10], (CaptionChoice{CaptionChoice::Cea708, 6, 0}));
    EXPECT_EQ(choices[11], (CaptionChoice{CaptionChoice::Cea608, 0, 1}));
    EXPECT_EQ(choices[12], (CaptionChoice{CaptionChoice::Cea608, 0, 2}))
        << "a text-only file offers CC1 alone";

    // Tracks are lettered like spreadsheet columns: 0 is A, 25 is Z and 27 is AB. A 608 channel
    // counts from 0, so 3 reads CC4, while a 708 service keeps its own number. Labels are also
    // made for tracks that do not exist, such as 27 here.
    const std::pair<std::optional<CaptionChoice>, std::string_view> labels[] = {
        {std::nullopt, "Off"},
        {CaptionChoice{CaptionChoice::Cea608, 0, 0}, "A · CC1"},
        {CaptionChoice{CaptionChoice::Cea708, 2, 0}, "A · 708 service 2"},
        {CaptionChoice{CaptionChoice::Cea608, 3, 1}, "B · CC4"},
        {CaptionChoice{CaptionChoice::Text, 0, 1}, "B · Scenarist SCC"},
        {CaptionChoice{CaptionChoice::Text, 0, 27}, "AB · subtitle"},
        {CaptionChoice{CaptionChoice::Cea608, 1, 27}, "AB · CC2"},
        {CaptionChoice{CaptionChoice::DvbTtml, 0, 0}, "A · DVB TTML"},
    };
    for (const auto& [choice, label] : labels)
        EXPECT_EQ(s.caption_label(choice), label);

    EXPECT_TRUE(s.choice_has_captions({CaptionChoice::Cea608, 0, 1}));
    EXPECT_FALSE(s.choice_has_captions({CaptionChoice::Cea608, 1, 1}));
    EXPECT_FALSE(s.choice_has_captions({CaptionChoice::Cea608, 0, 2}));
    EXPECT_FALSE(s.choice_has_captions({CaptionChoice::Cea608, 0, 0})) << "the clip has no captions";
    // There is no track 3; the answer for it is a plain false.
    EXPECT_FALSE(s.choice_has_captions({CaptionChoice::Cea608, 0, 3}));
    EXPECT_FALSE(s.choice_has_captions({CaptionChoice::DvbTtml, 0, 0}));
}

TEST_F(ThreadedSessionChoices, CueListsAreCachedAndAFileRemovalClearsThem)
{
    Session& s = open({.frames = 5});
    add("a.scc", kScc);
    add("b.scc", kTextModeScc);
    ASSERT_TRUE(test::wait_until([&] { return s.timeline.status().finished(); }));
    // Maps the file's frames to the media's. The caption's end command is the eighth word, so it
    // falls on file frame 30 + 7 = 37, and 37 * 25 / 30 = 30.8 becomes 31.
    s.align_caption_files();

    const CaptionChoice a_cc1{CaptionChoice::Cea608, 0, 1};
    const ChoiceCues first = s.cues_for_choice(a_cc1);
    ASSERT_TRUE(std::holds_alternative<CueRows>(first));
    // Holding this pointer keeps the first list alive after it leaves the cache, so a list built
    // later cannot end up at the same address and pass for the old one.
    const CueRows rows = std::get<CueRows>(first);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().text, "Hi");
    EXPECT_EQ(rows->front().start, 31) << "file frame 37 at 30 rounds up to media frame 31 at 25";
    EXPECT_EQ(std::get<CueRows>(s.cues_for_choice(a_cc1)), rows) << "the same shared list";

    const std::pair<CaptionChoice, std::string_view> messages[] = {
        {{CaptionChoice::Text, 0, 1}, "Pick a caption channel"},
        {{CaptionChoice::Cea608, 0, 9}, "No such track"},
        {{CaptionChoice::DvbTtml, 0, 0}, "No DVB TTML subtitles"},
    };
    // While the subtitle loader still runs, the answer could be a different message from the final
    // one expected here.
    ASSERT_TRUE(test::wait_until([&] {
        return !std::holds_alternative<captions::dvb_ttml::TtmlLoading>(
            captions::dvb_ttml::poll_loader(s.dvb_ttml));
    }));
    for (const auto& [choice, text] : messages) {
        const ChoiceCues answer = s.cues_for_choice(choice);
        ASSERT_TRUE(std::holds_alternative<CuesMessage>(answer)) << s.caption_label(choice);
        EXPECT_EQ(std::get<CuesMessage>(answer).text, text);
    }
    // The media's own channels answer with why the loader found nothing.
    const ChoiceCues media = s.cues_for_choice({CaptionChoice::Cea608, 0, 0});
    ASSERT_TRUE(std::holds_alternative<CuesMessage>(media));
    EXPECT_EQ(std::get<CuesMessage>(media).text, s.timeline.status().message);
    EXPECT_FALSE(std::get<CuesMessage>(media).text.empty());
    EXPECT_EQ(s.cue_cache.size(), 1u) << "messages are not cached";

    // Eight more lists: the oldest (A's CC1) goes.
    for (uint64_t channel = 1; channel < 4; ++channel)
        s.cues_for_choice({CaptionChoice::Cea608, channel, 1});
    // Three channels and five services make eight new lists, nine with the first, and the cache
    // holds eight. Lists without any cue take up a place as well.
    for (uint64_t service = 1; service <= 5; ++service)
        s.cues_for_choice({CaptionChoice::Cea708, service, 1});
    EXPECT_EQ(s.cue_cache.size(), 8u);
    const ChoiceCues again = s.cues_for_choice(a_cc1);
    EXPECT_NE(std::get<CueRows>(again), rows) << "built again after eviction";
    EXPECT_EQ(*std::get<CueRows>(again), *rows);

    // Removing the first file renumbers the second to track 1: its list must
    // not be the removed file's.
    s.caption_choice = a_cc1;
    // Even a choice the operator made cannot outlive its file: the removal below puts it back to
    // the media's CC1.
    s.choice_set_by_user = true;
    s.remove_caption_file(1);
    EXPECT_TRUE(s.cue_cache.empty());
    EXPECT_EQ(s.caption_choice, (CaptionChoice{CaptionChoice::Cea608, 0, 0}));
    ASSERT_EQ(s.tracks.size(), 1u);
    // The same choice value now means b.scc. A list left in the cache under it would show the
    // captions of the removed file.
    const ChoiceCues renumbered = s.cues_for_choice(a_cc1);
    ASSERT_TRUE(std::holds_alternative<CueRows>(renumbered));
    EXPECT_TRUE(std::get<CueRows>(renumbered)->empty()) << "the text-only file has no CC1 captions";
    // A track number past the end changes nothing.
    s.remove_caption_file(5);
    EXPECT_EQ(s.tracks.size(), 1u);
}

TEST_F(ThreadedSessionChoices, TimecodeTexts)
{
    struct Case {
        std::string rate;
        std::optional<std::string> timecode;
        // Frames from the start of the media; negative for positions before it.
        int64_t offset;
        std::string_view text;
    };
    // Drop frame skips two labels each minute except every tenth: frame 1800 reads 00:01:00;02,
    // and ten minutes are 18000 - 9 * 2 = 17982 frames. At 59.94 four labels are skipped. A day at
    // 25 is 90000 * 24 frames, after which the text starts again from zero. Without a start
    // timecode, a position before the start gets a minus sign; with one, it counts back from it.
    const Case cases[] = {
        {"30000/1001", "01:00:00;00", 0, "01:00:00;00"},
        {"30000/1001", "00:00:00;00", 1800, "00:01:00;02"},
        {"30000/1001", "00:00:00;00", 17982, "00:10:00;00"},
        {"30000/1001", "00:00:00;00", 1799, "00:00:59;29"},
        {"30000/1001", "23:59:59;28", 4, "00:00:00;02"},    // through midnight
        {"30000/1001", "00:00:00:00", 1800, "00:01:00:00"}, // non-drop at 29.97
        {"25", "10:00:00:00", -25, "09:59:59:00"},
        {"25", "23:59:59:00", 50, "00:00:01:00"},
        {"25", std::nullopt, -25, "-00:00:01:00"},
        {"25", std::nullopt, 90000 * 24 + 3, "00:00:00:03"},
        {"60000/1001", "00:00:00;00", 3599, "00:00:59;59"},
        {"60000/1001", "00:00:00;00", 3600, "00:01:00;04"},
        {"12", std::nullopt, 123, "frame 123"},
        {"12", std::nullopt, -5, "frame -5"},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate + " " + c.timecode.value_or("-") + " + " + std::to_string(c.offset));
        // A name of its own for each case, so that no clip is written over the file of the session
        // still open.
        const std::string name = "tc" + std::to_string(made++) + ".mov";
        Session& s = open({.frames = 2, .rate = c.rate, .timecode = c.timecode, .name = name});
        ASSERT_TRUE(test::wait_until([&] { return s.timeline.status().finished(); }));
        EXPECT_EQ(s.signed_timecode_text(c.offset), c.text);
        // timecode_text() takes an unsigned frame, so the negative offsets can only go through the
        // signed form.
        if (c.offset >= 0) {
            EXPECT_EQ(s.timecode_text(uint64_t(c.offset)), c.text);
        }
    }
    Session& s = open({.frames = 2, .rate = "30000/1001", .timecode = "01:00:00;00", .name = "df.mov"});
    // One hour in drop frame: 108000 labels less two for each of 54 minutes gives 107892.
    EXPECT_EQ(s.start_timecode(), (StartTimecode{107892, 3, true}));
}

} // namespace
} // namespace orv::app
