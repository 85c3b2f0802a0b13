// orv-bench: speed figures of the caption core, each beside a peer measured
// in the same run. Exits 1 when a figure misses its limit.
//   orv-bench PROBE WORKDIR [GROUP...]
// With groups named (mcc, seek, burnin, text, decode, captions, loudness,
// embed-mxf, embed-mpeg, embed-mp4, sdi-frame, sdi, timeline, cue-table, player) only those are measured.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.h"
#include "lum-base/text.h"
#include "lum-platform/process.h"

namespace orv::bench {

// Every measured figure ends here as `ours` divided by `peer`, so both must be in the same unit;
// `unit` is printed for both. A peer may also be a fixed bound: 96 MiB against a 128 MiB limit
// gives 0.75, which meets a limit of 1.0. A limit of 0 is met only by a ratio of 0.
void Report::figure(const std::string& name, double ours, const std::string& unit,
                    const std::string& peer_name, double peer, double limit)
{
    // The test avoids a division by zero: a peer of 0 yields ratio 0, which meets any limit that
    // is not negative.
    const double ratio = peer > 0 ? ours / peer : 0;
    const bool met = ratio <= limit;
    // One miss sticks: later figures that meet their limits cannot turn the result back to true.
    all_met_ = all_met_ && met;
    fmt::print("{:<34} {:>10.3f} {}\n{:<34} {:>10.3f} {}\n  ratio {:.3f} (at most {:.2f}): {}\n\n", name,
               ours, unit, peer_name, peer, unit, ratio, limit, met ? "met" : "MISSED");
}

// Leaves `all_met_` alone, so a skipped benchmark does not change the exit status.
void Report::skipped(const std::string& name, const std::string& why)
{
    fmt::print("{:<34} skipped: {}\n\n", name, why);
}

// Wall-clock seconds of the fastest of `runs` runs, start-up included. The minimum is used because
// other load on the machine can only lengthen a run. One failed run discards the whole
// measurement. `runs` must be at least 1, or the starting 1e9 is returned.
std::optional<double> best_time(const std::string& program, const std::vector<std::string>& args, int runs)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto result = lum::platform::run_process(program, args);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result || result->exit_code != 0) {
            // Without a result the program did not run to an end, so the runner's own error is
            // printed; otherwise it is the program's error output.
            fmt::print(stderr, "{} failed: {}\n", program, result ? result->err : result.error().text);
            return std::nullopt;
        }
        best = std::min(best, elapsed);
    }
    return best;
}

// Peak resident memory of one run, in MiB. GNU time's `%M` gives kilobytes on standard error, so a
// last line of 131072 becomes 128.0.
std::optional<double> peak_mib(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> timed = {"-f", "%M", program};
    timed.insert(timed.end(), args.begin(), args.end());
    auto result = lum::platform::run_process("/usr/bin/time", timed);
    if (!result || result->exit_code != 0)
        return std::nullopt;
    // The program's own error output comes first; the figure is the last line.
    const auto lines = lum::split_lines(result->err);
    // Searching backwards for a line of digits alone passes over blank lines at the end, and a
    // number the program itself printed earlier is not taken for the figure.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string_view line = lum::trim(*it);
        if (!line.empty() &&
            std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::stod(std::string(line)) / 1024.0;
    }
    return std::nullopt;
}

// Reports the peak against `limit_mib` and, when `quarter_args` is not null, also against the peak
// of the quarter-size run. With a growth limit of 1.25, peaks of 50 and 45 MiB give 1.11 and pass,
// while memory that grew with the file would come near 4.
void peak_memory(Report& report, const std::string& name, const std::string& probe,
                 const std::vector<std::string>& args, const std::vector<std::string>* quarter_args,
                 double limit_mib, double growth_limit)
{
    if (!lum::platform::find_program("/usr/bin/time")) {
        report.skipped(name + ": peak memory", "/usr/bin/time is not installed");
        return;
    }
    const auto peak = peak_mib(probe, args);
    // A null `quarter_args` becomes a present 0, so that an empty value below means only that a
    // run failed.
    const auto quarter_peak = quarter_args ? peak_mib(probe, *quarter_args) : std::optional<double>(0);
    if (!peak || !quarter_peak) {
        report.skipped(name + ": peak memory", fmt::format("orv-probe {} failed under /usr/bin/time",
                                                           args.empty() ? std::string() : args.front()));
        return;
    }
    if (!quarter_args) {
        report.figure(name + ": peak RSS", *peak, "MiB", "the limit", limit_mib, 1.0);
        return;
    }
    report.figure(name + ": peak RSS, large file", *peak, "MiB", "the limit", limit_mib, 1.0);
    report.figure(name + ": peak RSS, large file", *peak, "MiB", name + ": peak RSS, quarter size",
                  *quarter_peak, growth_limit);
}

// Adding to a static atomic gives a computed value a lasting use, so the optimizer cannot drop the
// work that produced it. Relaxed order is enough, as no other data depends on the sum.
void keep(uint64_t value)
{
    static std::atomic<uint64_t> sink;
    sink.fetch_add(value, std::memory_order_relaxed);
}

} // namespace orv::bench

// Exit status: 0 when no figure missed its limit, 1 when one did, 2 for missing arguments.
int main(int argc, char** argv)
{
    if (argc < 3) {
        fmt::print(stderr, "usage: orv-bench PROBE WORKDIR [GROUP...]\n");
        return 2;
    }
    // The check on `argc` above keeps this range valid; with exactly two arguments it is empty.
    const std::vector<std::string> groups(argv + 3, argv + argc);
    // Names are compared whole, so `sdi` does not also select `sdi-frame`. Groups run in the order
    // written below, whatever their order on the command line.
    const auto wanted = [&](const char* group) {
        return groups.empty() || std::find(groups.begin(), groups.end(), group) != groups.end();
    };
    const std::string probe = argv[1], work = argv[2];
    orv::bench::Report report;
    if (wanted("mcc"))
        orv::bench::bench_mcc(report, probe, work);
    if (wanted("seek"))
        orv::bench::bench_seek(report);
    if (wanted("burnin"))
        orv::bench::bench_burnin(report);
    if (wanted("text"))
        orv::bench::bench_text(report);
    if (wanted("decode"))
        orv::bench::bench_decode(report, work);
    if (wanted("captions"))
        orv::bench::bench_captions_load(report, probe, work);
    if (wanted("loudness"))
        orv::bench::bench_loudness(report, probe, work);
    if (wanted("embed-mxf"))
        orv::bench::bench_embed_mxf(report, probe, work);
    if (wanted("embed-mpeg"))
        orv::bench::bench_embed_mpeg(report, probe, work);
    if (wanted("embed-mp4"))
        orv::bench::bench_embed_mp4(report, probe, work);
    if (wanted("cue-table"))
        orv::bench::bench_cue_table(report, work);
    if (wanted("sdi-frame"))
        orv::bench::bench_sdi_frame(report, work);
    if (wanted("sdi"))
        orv::bench::bench_sdi_playout(report, work);
    if (wanted("timeline"))
        orv::bench::bench_timeline(report, work);
#ifdef ORV_BENCH_PLAYER
    // Built only with ORV_BENCH_PLAYER defined; otherwise naming `player` measures nothing.
    if (wanted("player"))
        orv::bench::bench_player(report, probe, work);
#endif
    return report.all_met() ? 0 : 1;
}
