#pragma once
// The benchmark program's report: each figure printed beside its peer's,
// measured in the same run, with the ratio and the most it may be.

#include <optional>
#include <string>
#include <vector>

namespace orv::bench {

class Report {
public:
    /// Records `ours` against `peer` (same unit); the ratio ours / peer must
    /// not exceed `limit`.
    void figure(const std::string& name, double ours, const std::string& unit, const std::string& peer_name,
                double peer, double limit);
    /// Prints a line that could not be measured, and why.
    void skipped(const std::string& name, const std::string& why);
    /// Whether every figure met its limit.
    bool all_met() const { return all_met_; }

private:
    bool all_met_ = true;
};

/// Best wall time in seconds of `runs` runs of a program; nothing when a
/// run fails (its error output is printed).
std::optional<double> best_time(const std::string& program, const std::vector<std::string>& args, int runs);

/// Keeps the optimiser from dropping work whose result is otherwise unused.
void keep(uint64_t value);

void bench_seek(Report& report);
void bench_burnin(Report& report);
void bench_text(Report& report);
void bench_decode(Report& report, const std::string& workdir);
void bench_mcc(Report& report, const std::string& probe, const std::string& workdir);
void bench_loudness(Report& report, const std::string& probe, const std::string& workdir);
void bench_captions_load(Report& report, const std::string& probe, const std::string& workdir);
/// The player's launch, idle and repaint figures (orvane beside `probe`).
void bench_player(Report& report, const std::string& probe, const std::string& workdir);

}  // namespace orv::bench
