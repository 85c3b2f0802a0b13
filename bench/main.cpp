// orv-bench: speed figures of the caption core, each beside a peer measured
// in the same run. Exits 1 when a figure misses its limit.
//   orv-bench PROBE WORKDIR

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "bench/bench.h"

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
    orv::bench::bench_decode(report, argv[2]);
    orv::bench::bench_captions_load(report, argv[1], argv[2]);
    orv::bench::bench_loudness(report, argv[1], argv[2]);
    return report.all_met() ? 0 : 1;
}
