// orv-bench: speed figures of the caption core, each beside a peer measured
// in the same run. Exits 1 when a figure misses its limit.
//   orv-bench PROBE WORKDIR

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "bench/bench.h"
#include "lum-platform/process.h"

namespace orv::bench {

void Report::figure(const std::string& name, double ours, const std::string& unit, const std::string& peer_name,
                    double peer, double limit)
{
    const double ratio = peer > 0 ? ours / peer : 0;
    const bool met = ratio <= limit;
    all_met_ = all_met_ && met;
    fmt::print("{:<34} {:>10.3f} {}\n{:<34} {:>10.3f} {}\n  ratio {:.3f} (at most {:.2f}): {}\n\n", name, ours, unit,
               peer_name, peer, unit, ratio, limit, met ? "met" : "MISSED");
}

void Report::skipped(const std::string& name, const std::string& why)
{
    fmt::print("{:<34} skipped: {}\n\n", name, why);
}

std::optional<double> best_time(const std::string& program, const std::vector<std::string>& args, int runs)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto result = lum::platform::run_process(program, args);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result || result->exit_code != 0) {
            fmt::print(stderr, "{} failed: {}\n", program, result ? result->err : result.error().text);
            return std::nullopt;
        }
        best = std::min(best, elapsed);
    }
    return best;
}

void keep(uint64_t value)
{
    static std::atomic<uint64_t> sink;
    sink.fetch_add(value, std::memory_order_relaxed);
}

}  // namespace orv::bench

int main(int argc, char** argv)
{
    if (argc != 3) {
        fmt::print(stderr, "usage: orv-bench PROBE WORKDIR\n");
        return 2;
    }
    orv::bench::Report report;
    orv::bench::bench_mcc(report, argv[1], argv[2]);
    orv::bench::bench_seek(report);
    orv::bench::bench_burnin(report);
    orv::bench::bench_text(report);
    orv::bench::bench_decode(report, argv[2]);
    orv::bench::bench_captions_load(report, argv[1], argv[2]);
    orv::bench::bench_loudness(report, argv[1], argv[2]);
#ifdef ORV_BENCH_PLAYER
    orv::bench::bench_player(report, argv[1], argv[2]);
#endif
    return report.all_met() ? 0 : 1;
}
