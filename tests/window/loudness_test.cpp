// The Loudness tab on the real program: a programme measured by FFmpeg's
// ebur128 filter at −23 LUFS with a true peak of −1.5 dBTP passes EBU R128
// and fails ATSC A/85 on its true peak, on screen and in the text reports
// saved through the save dialog; the saved figures and the CSV curve agree
// with FFmpeg's. With ORV_WINDOW_SHOTS set to a folder, the screenshots are
// left there for a person to look at.

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "lum-platform/files.h"
#include "support/oracle.h"
#include "window/fixture.h"

namespace orv::test::window {
namespace {

namespace fs = std::filesystem;

constexpr int kInspectorWidth = 360;
constexpr int kPanelMargin = 12;
constexpr Rgb kGraphFill{25, 25, 25};
constexpr Rgb kPass{60, 200, 90};
constexpr Rgb kFail{235, 70, 60};

/// 20 s of a 1 kHz tone in both channels with a 5 ms burst at 10 s: the
/// tone sets the programme loudness, the burst the true peak. The levels
/// were found with FFmpeg's ebur128 filter, which the test asks again.
ClipSpec loud_clip()
{
    const std::string channel = "0.0692*sin(2*PI*1000*t)*if(between(t,10,10.005),12.16,1)";
    ClipSpec spec;
    spec.frames = 500;
    spec.sound = channel + "|" + channel;
    return spec;
}

/// What FFmpeg's ebur128 filter measures of a file.
struct Ebur128 {
    double integrated = NAN;
    double true_peak = NAN;
    std::map<int, double> short_term; ///< By time in tenths of a second.
};

double number_after(const std::string& text, size_t at)
{
    return std::strtod(text.c_str() + at, nullptr);
}

std::optional<Ebur128> measure(const fs::path& media)
{
    const auto run = run_tool("ffmpeg", {"-nostats", "-v", "verbose", "-i", media.string(), "-map", "0:a",
                                         "-af", "ebur128=peak=true:framelog=verbose", "-f", "null", "-"});
    if (run.exit_code != 0) {
        ADD_FAILURE() << "ffmpeg's ebur128 failed: " << run.err;
        return std::nullopt;
    }
    Ebur128 m;
    std::istringstream lines(run.err);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t t = line.find("] t: ");
        const size_t s = line.find(" S: ");
        if (t != std::string::npos && s != std::string::npos) {
            m.short_term[int(std::lround(number_after(line, t + 5) * 10))] = number_after(line, s + 4);
            continue;
        }
        if (const size_t i = line.find("    I: "); i != std::string::npos)
            m.integrated = number_after(line, i + 7);
        if (const size_t p = line.find("    Peak: "); p != std::string::npos)
            m.true_peak = number_after(line, p + 10);
    }
    return m;
}

void keep_shot(const Screenshot& shot, const std::string& name)
{
    if (const char* keep = std::getenv("ORV_WINDOW_SHOTS"))
        shot.save_png(fs::path(keep) / name);
}

/// Runs of rows (or columns) where a test holds, with gaps of up to
/// `gap` allowed inside one run: [first, last].
std::vector<std::pair<int, int>> spans(int from, int to, int gap, const std::function<bool(int)>& holds)
{
    std::vector<std::pair<int, int>> out;
    for (int i = from; i < to; ++i) {
        if (!holds(i))
            continue;
        if (!out.empty() && i - out.back().second <= gap + 1)
            out.back().second = i;
        else
            out.emplace_back(i, i);
    }
    return out;
}

/// Where the tab's parts are on screen.
class LoudnessTab {
public:
    explicit LoudnessTab(const Screenshot& shot) : shot_(shot)
    {
        panel_ = shot.width() - kInspectorWidth;
        content_ = panel_ + kPanelMargin;
        const bool light = title_bar_theme(shot) == Theme::Light;
        panel_fill_ = light ? Rgb{250, 250, 251} : Rgb{22, 22, 25};
        button_fill_ = light ? Rgb{236, 236, 240} : Rgb{40, 40, 46};
    }

    /// The short-term graphs, top to bottom: the live one, then the whole
    /// file's once a scan is done.
    std::vector<std::pair<int, int>> graphs() const
    {
        const int x = panel_ + kInspectorWidth / 2;
        auto found =
            spans(Layout::kTitleBar, shot_.height(), 6, [&](int y) { return shot_.at(x, y) == kGraphFill; });
        std::erase_if(found, [](const auto& s) { return s.second - s.first < 60; });
        return found;
    }

    /// The centre of the first button below `y`, found at the content's left.
    std::optional<std::pair<int, int>> button_below(int y) const
    {
        const int x = content_ + 6;
        auto found = spans(y, std::min(y + 120, shot_.height()), 0,
                           [&](int row) { return shot_.at(x, row) == button_fill_; });
        for (const auto& [top, bottom] : found)
            if (bottom - top >= 18)
                return std::pair{content_ + 30, (top + bottom) / 2};
        return std::nullopt;
    }

    /// The centres of the buttons in the rows below `y`, left to right and
    /// row by row (the report buttons wrap in a narrow panel).
    std::vector<std::pair<int, int>> buttons_below(int y, size_t wanted) const
    {
        std::vector<std::pair<int, int>> out;
        int row = y;
        while (out.size() < wanted && row < shot_.height() - 1) {
            // The next row that holds a button's box, and its middle.
            int top = -1;
            for (int r = row; r < std::min(row + 80, shot_.height()) && top < 0; ++r)
                if (!button_runs(r).empty())
                    top = r;
            if (top < 0)
                break;
            // Read above the labels (which break the fill), click in the middle.
            const int above_text = std::min(top + 3, shot_.height() - 1);
            for (const auto& [left, right] : button_runs(above_text))
                out.emplace_back((left + right) / 2, top + 12);
            row = top + 26;
        }
        if (out.size() > wanted)
            out.resize(wanted);
        return out;
    }

    /// The two choosers (programme, standard) under the tab strip.
    std::vector<std::pair<int, int>> choosers() const
    {
        const int x = content_ + 150;
        auto found = spans(Layout::kTitleBar + 64, shot_.height() / 2, 0,
                           [&](int y) { return shot_.at(x, y) != panel_fill_; });
        std::vector<std::pair<int, int>> out;
        for (const auto& [top, bottom] : found)
            if (bottom - top >= 18)
                out.emplace_back(x, (top + bottom) / 2);
        return out;
    }

    /// Pixels of about `colour` at the right of the panel between two rows:
    /// the verdicts' PASS and FAIL.
    size_t verdict_pixels(int top, int bottom, Rgb colour) const
    {
        return pixels_like(shot_, {shot_.width() - 120, top, 110, bottom - top}, colour, 30);
    }

private:
    std::vector<std::pair<int, int>> button_runs(int y) const
    {
        auto found = spans(panel_, shot_.width(), 0, [&](int x) { return shot_.at(x, y) == button_fill_; });
        std::erase_if(found, [](const auto& s) { return s.second - s.first < 40; });
        return found;
    }

    const Screenshot& shot_;
    int panel_ = 0;
    int content_ = 0;
    Rgb panel_fill_;
    Rgb button_fill_;
};

/// The rows of the reading cards while nothing is measured: the y of each
/// row of em dashes (the absent readings, grey, and the range's light grey)
/// and how many dashes it holds, above the first gauge.
std::vector<std::pair<int, size_t>> card_dash_rows(const Screenshot& shot)
{
    const int left = shot.width() - kInspectorWidth;
    const int centre = shot.width() - kInspectorWidth / 2;
    int gauges = shot.height();
    for (int y = Layout::kTitleBar; y < shot.height() && gauges == shot.height(); ++y)
        if (shot.at(centre, y) == Rgb{35, 35, 35})
            gauges = y;
    std::vector<std::pair<int, size_t>> rows;
    for (int y = Layout::kTitleBar; y < gauges; ++y) {
        size_t dashes = 0;
        int run = 0;
        for (int x = left; x <= shot.width(); ++x) {
            const bool dash = x < shot.width() &&
                              (shot.at(x, y) == Rgb{160, 160, 160} || shot.at(x, y) == Rgb{220, 220, 220});
            run = dash ? run + 1 : 0;
            dashes += run == 8;
        }
        if (dashes == 0)
            continue;
        if (!rows.empty() && y - rows.back().first <= 3)
            rows.back().second = std::max(rows.back().second, dashes);
        else
            rows.emplace_back(y, dashes);
    }
    return rows;
}

/// The value after `label` in a report, and the verdict of the line that
/// holds `row` and "(limit".
std::optional<double> report_value(const std::string& report, const std::string& label)
{
    const size_t at = report.find(label);
    if (at == std::string::npos)
        return std::nullopt;
    return number_after(report, at + label.size());
}

std::string verdict(const std::string& report, const std::string& row)
{
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with(row) && line.find("(limit") != std::string::npos)
            return line.ends_with("PASS") ? "PASS" : line.ends_with("FAIL") ? "FAIL" : line;
    return "no line for " + row;
}

class WindowLoudness : public WindowTest {
protected:
    /// Waits until the file exists with content.
    bool wait_saved(const Player& player, const fs::path& file)
    {
        return bool(player.wait_for("saved " + file.filename().string(), [&](const Screenshot&) {
            std::error_code error;
            return fs::exists(file, error) && fs::file_size(file, error) > 0;
        }));
    }
};

TEST_F(WindowLoudness, ProgrammePassesR128FailsA85OnItsPeakAndTheReportsAreSaved)
{
    const auto clip = make_clip(loud_clip(), dir_, "loud");
    ASSERT_TRUE(clip);
    const auto ffmpeg = measure(*clip);
    ASSERT_TRUE(ffmpeg);
    ASSERT_NEAR(ffmpeg->integrated, -23.0, 0.1) << "the clip is not the programme this test needs";
    ASSERT_NEAR(ffmpeg->true_peak, -1.5, 0.1) << "the clip is not the programme this test needs";

    auto player = launch({clip->string()});
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->wait_frame(0));
    // Tall enough for the whole tab with a finished scan.
    ASSERT_TRUE(player->resize(1280, 990));
    player->key("alt+4");

    std::optional<std::pair<int, int>> scan;
    const auto tab = player->wait_for("the Loudness tab and its Scan button", [&](const Screenshot& s) {
        const LoudnessTab layout(s);
        const auto graphs = layout.graphs();
        scan = graphs.size() == 1 ? layout.button_below(graphs[0].second + 1) : std::nullopt;
        return bool(scan);
    });
    ASSERT_TRUE(tab);
    keep_shot(*tab, "loudness-tab.png");
    // Momentary, short-term and integrated on one row, range and true peak
    // on the next, each card as tall as its 26-point reading and label: the
    // rows and the gauges below do not overlap.
    const auto dash_rows = card_dash_rows(*tab);
    ASSERT_EQ(dash_rows.size(), 2u);
    EXPECT_EQ(dash_rows[0].second, 3u);
    EXPECT_EQ(dash_rows[1].second, 2u);
    EXPECT_GE(dash_rows[1].first - dash_rows[0].first, 50);
    player->click(scan->first, scan->second);

    std::vector<std::pair<int, int>> graphs;
    const auto done = player->wait_for("the scan's result under EBU R128", [&](const Screenshot& s) {
        const LoudnessTab layout(s);
        graphs = layout.graphs();
        return graphs.size() == 2 && layout.verdict_pixels(graphs[0].second, graphs[1].first, kPass) > 10;
    });
    ASSERT_TRUE(done);
    keep_shot(*done, "loudness-r128.png");
    EXPECT_EQ(LoudnessTab(*done).verdict_pixels(graphs[0].second, graphs[1].first, kFail), 0u);

    const auto buttons = LoudnessTab(*done).buttons_below(graphs[1].second + 1, 3);
    ASSERT_EQ(buttons.size(), 3u) << "Copy report, Save report…, Save curve CSV…";
    const fs::path r128 = dir_ / "saved" / "r128.txt";
    const fs::path csv = dir_ / "saved" / "curve.csv";
    fs::create_directories(r128.parent_path());
    home_->answer_dialog(r128);
    player->click(buttons[1].first, buttons[1].second);
    ASSERT_TRUE(wait_saved(*player, r128));
    home_->answer_dialog(csv);
    player->click(buttons[2].first, buttons[2].second);
    ASSERT_TRUE(wait_saved(*player, csv));
    const auto asked = lum::platform::read_text_file(home_->dialog_log());
    ASSERT_TRUE(asked);
    EXPECT_NE(asked->find("loud-loudness.txt"), std::string::npos) << *asked;
    EXPECT_NE(asked->find("loud-loudness.csv"), std::string::npos) << *asked;

    // ATSC A/85 from the standard chooser: its −2 dBTP limit fails the peak.
    const auto choosers = LoudnessTab(*done).choosers();
    ASSERT_GE(choosers.size(), 2u);
    const Screenshot before = player->shot();
    player->click(choosers[1].first, choosers[1].second);
    std::optional<Popup> list;
    std::vector<int> entries;
    ASSERT_TRUE(player->wait_for("the standard's list", [&](const Screenshot& s) {
        list = find_popup(before, s,
                          {s.width() - kInspectorWidth, Layout::kTitleBar, kInspectorWidth, s.height() / 2});
        entries = list ? text_lines(s, *list) : std::vector<int>{};
        return entries.size() == 2;
    }));
    player->click(list->box.x + list->box.w / 3, entries[1]);
    const auto a85 = player->wait_for("the scan's result under ATSC A/85", [&](const Screenshot& s) {
        const LoudnessTab layout(s);
        const auto now = layout.graphs();
        return now.size() == 2 && layout.verdict_pixels(now[0].second, now[1].first, kFail) > 10 &&
               layout.verdict_pixels(now[0].second, now[1].first, kPass) > 10;
    });
    ASSERT_TRUE(a85);
    keep_shot(*a85, "loudness-a85.png");
    const fs::path atsc = dir_ / "saved" / "a85.txt";
    home_->answer_dialog(atsc);
    const LoudnessTab after(*a85);
    const auto again = after.buttons_below(after.graphs()[1].second + 1, 3);
    ASSERT_EQ(again.size(), 3u);
    player->click(again[1].first, again[1].second);
    ASSERT_TRUE(wait_saved(*player, atsc));

    // The reports: the figures FFmpeg measured, and the verdicts.
    const auto ebu_text = lum::platform::read_text_file(r128);
    const auto atsc_text = lum::platform::read_text_file(atsc);
    ASSERT_TRUE(ebu_text && atsc_text);
    EXPECT_NE(ebu_text->find("Loudness report (EBU R128)"), std::string::npos) << *ebu_text;
    EXPECT_NE(atsc_text->find("Loudness report (ATSC A/85)"), std::string::npos) << *atsc_text;
    const auto integrated = report_value(*ebu_text, "Integrated loudness: ");
    const auto peak = report_value(*ebu_text, "True peak (max): ");
    ASSERT_TRUE(integrated && peak) << *ebu_text;
    EXPECT_NEAR(*integrated, ffmpeg->integrated, 0.15) << *ebu_text;
    EXPECT_NEAR(*peak, ffmpeg->true_peak, 0.2) << *ebu_text;
    EXPECT_EQ(verdict(*ebu_text, "Integrated"), "PASS") << *ebu_text;
    EXPECT_EQ(verdict(*ebu_text, "True peak"), "PASS") << *ebu_text;
    EXPECT_EQ(verdict(*atsc_text, "Integrated"), "PASS") << *atsc_text;
    EXPECT_EQ(verdict(*atsc_text, "True peak"), "FAIL") << *atsc_text;

    // The curve: short-term loudness every 100 ms, as FFmpeg has it, in the
    // steady stretches (not where the 3 s window takes the burst in or out).
    const auto curve = lum::platform::read_text_file(csv);
    ASSERT_TRUE(curve);
    std::istringstream rows(*curve);
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "seconds,short_term_lufs");
    size_t points = 0, compared = 0;
    while (std::getline(rows, row)) {
        ++points;
        const size_t comma = row.find(',');
        if (comma == std::string::npos || comma + 1 == row.size())
            continue;
        const double t = std::strtod(row.c_str(), nullptr);
        const bool steady = (t >= 3.5 && t <= 9.5) || (t >= 10.5 && t <= 12.5) || (t >= 13.5 && t <= 19.5);
        const auto theirs = ffmpeg->short_term.find(int(std::lround(t * 10)));
        if (!steady || theirs == ffmpeg->short_term.end())
            continue;
        ++compared;
        EXPECT_NEAR(std::strtod(row.c_str() + comma + 1, nullptr), theirs->second, 0.3) << "at " << t << " s";
    }
    EXPECT_NEAR(double(points), 200.0, 5.0);
    EXPECT_GE(compared, 140u);
}

} // namespace
} // namespace orv::test::window
