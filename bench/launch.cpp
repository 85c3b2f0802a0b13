// The player's own figures, measured under a private X server: the time
// from launch to the first picture beside ffplay's on the same file (both
// found by the same screenshot reader), the processor time it uses while
// it waits paused or with no file, and, when the toolkit counts them
// (ORV_UI_STATS), the frames it paints and the textures it uploads.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.h"
#include "lum-base/text.h"
#include "lum-platform/files.h"
#include "window/clips.h"
#include "window/picture.h"
#include "window/player.h"
#include "window/x_display.h"

namespace orv::bench {

namespace {

namespace fs = std::filesystem;
namespace win = orv::test::window;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLaunchRuns = 5;
constexpr auto kIdleWindow = 10s;
/// At most 2 % of one core while nothing happens.
constexpr double kIdleShare = 0.02;
/// At most 1.5 times ffplay's time to the first picture.
constexpr double kLaunchLimit = 1.5;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Seconds from starting `program` until the clip's frame 0 is on the
/// screen; none after 30 s.
std::optional<double> time_to_picture(const win::Display& display, const std::string& program,
                                      const std::vector<std::string>& args, const win::ChildOptions& options)
{
    const auto start = Clock::now();
    auto child = win::Child::spawn(program, args, options);
    if (!child) {
        fmt::print(stderr, "{}\n", child.error());
        return std::nullopt;
    }
    while (Clock::now() - start < 30s) {
        if (const auto shot = display.capture()) {
            if (const auto spot = win::find_picture(*shot); spot && spot->frame == 0)
                return seconds(Clock::now() - start);
        }
        if (child->exit_code())
            break;
    }
    fmt::print(stderr, "{} showed no picture\n", program);
    return std::nullopt;
}

/// The toolkit's counters: frames painted and textures uploaded so far.
struct PaintCounts {
    uint64_t frames = 0;
    uint64_t uploads = 0;
};

std::optional<PaintCounts> read_counts(const fs::path& file)
{
    const auto text = lum::platform::read_text_file(file);
    if (!text)
        return std::nullopt;
    PaintCounts counts;
    if (std::sscanf(text->c_str(), "frames %" SCNu64 " uploads %" SCNu64, &counts.frames, &counts.uploads) !=
        2)
        return std::nullopt;
    return counts;
}

/// Waits until the counters have not moved for a second (at most 10 s).
std::optional<PaintCounts> settled_counts(const fs::path& file)
{
    auto last = read_counts(file);
    for (int i = 0; i < 10 && last; ++i) {
        std::this_thread::sleep_for(1s);
        const auto now = read_counts(file);
        if (now && now->frames == last->frames)
            return now;
        last = now;
    }
    return last;
}

void bench_launch(Report& report, const win::Display& display, const fs::path& program, const fs::path& clip,
                  const fs::path& dir)
{
    // Both programs get the same fresh cache folder (the GL driver keeps its
    // compiled shaders there) and one launch each that is not timed, so
    // that neither is measured with a cold cache the other does not have.
    const fs::path cache = dir / "launch-cache";
    fs::create_directories(cache);
    win::ChildOptions peer;
    peer.set_env = {{"DISPLAY", display.name()},
                    {"SDL_AUDIODRIVER", "dummy"},
                    {"XDG_CACHE_HOME", cache.string()},
                    {"DBUS_SESSION_BUS_ADDRESS", win::kNoSessionBus}};
    peer.log = dir / "ffplay.log";
    const std::vector<std::string> peer_args = {"-autoexit", "-loglevel", "error", clip.string()};

    std::vector<double> ours, theirs;
    for (int run = 0; run <= kLaunchRuns; ++run) {
        const auto home = win::PlayerHome::make(dir / fmt::format("launch-{}", run));
        const auto mine =
            time_to_picture(display, program.string(), {clip.string()},
                            win::player_environment(display, home, {{"XDG_CACHE_HOME", cache.string()}},
                                                    home.root / "orvane.log"));
        const auto peer_time = time_to_picture(display, "ffplay", peer_args, peer);
        if (run == 0)
            continue; // the warm-up launch
        if (mine)
            ours.push_back(*mine);
        if (peer_time)
            theirs.push_back(*peer_time);
    }
    if (ours.size() != size_t(kLaunchRuns) || theirs.size() != size_t(kLaunchRuns)) {
        report.skipped("launch to first picture", "a run showed no picture");
        return;
    }
    report.figure("orvane: launch to first picture", median(ours), "s", "ffplay -autoexit", median(theirs),
                  kLaunchLimit);
}

/// Processor seconds the player uses over the idle window.
std::optional<double> idle_cpu(win::Player& player)
{
    const auto before = player.process().cpu_seconds();
    std::this_thread::sleep_for(kIdleWindow);
    const auto after = player.process().cpu_seconds();
    if (!before || !after)
        return std::nullopt;
    return *after - *before;
}

void bench_idle(Report& report, const win::Display& display, const fs::path& program, const fs::path& clip,
                const fs::path& dir)
{
    const double core = seconds(kIdleWindow);
    const auto home = win::PlayerHome::make(dir / "idle");
    const fs::path stats = dir / "paint-counts.txt";
    win::PlayerOptions options;
    options.env = {{"ORV_UI_STATS", stats.string()}};

    // With no file open.
    {
        auto player = win::Player::launch(display, home, program, options);
        if (!player) {
            report.skipped("orvane idle", "the player did not start");
            return;
        }
        std::this_thread::sleep_for(3s);
        if (const auto cpu = idle_cpu(*player))
            report.figure("orvane: CPU, no file, 10 s", *cpu, "s", "one core, 10 s", core, kIdleShare);
    }

    // Paused on a file, after the start-up messages and fades are over.
    options.args = {clip.string()};
    auto player = win::Player::launch(display, home, program, options);
    if (!player || !player->wait_frame(0)) {
        report.skipped("orvane paused", "the player showed no picture");
        return;
    }
    player->move_to(player->geometry().w / 2, player->geometry().h / 3);
    const auto start = settled_counts(stats);
    if (!start)
        std::this_thread::sleep_for(3s);
    if (const auto cpu = idle_cpu(*player))
        report.figure("orvane: CPU, paused, 10 s", *cpu, "s", "one core, 10 s", core, kIdleShare);
    if (!start) {
        report.skipped("orvane: frames painted while paused", "the toolkit wrote no ORV_UI_STATS counts");
        return;
    }
    const auto idle_end = read_counts(stats);
    if (!idle_end)
        return;
    // Nothing on screen changes, so no frame may be painted at all.
    report.figure("orvane: frames painted, paused 10 s", double(idle_end->frames - start->frames), "frames",
                  "frames at 60 Hz", 600.0, 0.0);

    // Repaints of the same picture (pointer moves) upload nothing.
    for (int i = 0; i < 20; ++i)
        player->move_to(player->geometry().w / 2 + (i % 2 ? 40 : -40), player->geometry().h / 3);
    const auto hovered = settled_counts(stats);
    if (!hovered)
        return;
    report.figure("orvane: uploads, same picture repainted", double(hovered->uploads - idle_end->uploads),
                  "uploads", "frames painted", double(hovered->frames - idle_end->frames), 0.0);

    // Each new picture is uploaded once. The first pass over the frames
    // also puts the glyphs of their frame numbers and timecodes into the
    // text atlas (one small upload on most steps): step there and back
    // first, so that the pass measured uploads pictures only.
    constexpr uint32_t kSteps = 20;
    for (uint32_t frame = 1; frame <= kSteps; ++frame) {
        player->key("Right");
        if (!player->wait_frame(frame))
            return;
    }
    for (uint32_t frame = kSteps; frame-- > 0;) {
        player->key("Left");
        if (!player->wait_frame(frame))
            return;
    }
    const auto warmed = settled_counts(stats);
    if (!warmed)
        return;
    for (uint32_t frame = 1; frame <= kSteps; ++frame) {
        player->key("Right");
        if (!player->wait_frame(frame))
            return;
    }
    const auto stepped = settled_counts(stats);
    if (!stepped)
        return;
    report.figure("orvane: uploads for 20 new pictures", double(stepped->uploads - warmed->uploads),
                  "uploads", "pictures shown", double(kSteps), 1.0);
}

} // namespace

void bench_player(Report& report, const std::string& probe, const std::string& workdir)
{
    const fs::path program = fs::path(probe).parent_path() / "orvane";
    if (!fs::exists(program)) {
        report.skipped("orvane", "the player was not built");
        return;
    }
    if (const auto missing = win::missing_window_tool()) {
        report.skipped("orvane", *missing + " is not installed");
        return;
    }
    if (!lum::platform::find_program("ffplay")) {
        report.skipped("orvane", "ffplay is not installed");
        return;
    }
    const fs::path dir = fs::path(workdir) / "player";
    fs::create_directories(dir);
    auto display = win::Display::start(1400, 900, dir);
    if (!display) {
        report.skipped("orvane", display.error());
        return;
    }
    win::ClipSpec held = win::captioned_clip();
    held.hold = 50; // ffplay plays at once: show frame 0's number for 2 s
    const auto launch_clip = win::make_clip(held, dir, "launch");
    const auto clip = win::make_clip(win::captioned_clip(), dir, "idle");
    if (!launch_clip || !clip) {
        report.skipped("orvane", "the clips could not be made");
        return;
    }
    bench_launch(report, **display, program, *launch_clip, dir);
    bench_idle(report, **display, program, *clip, dir);
}

} // namespace orv::bench
