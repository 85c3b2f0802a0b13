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

/// Peak resident memory in MiB of one run of a program, from /usr/bin/time;
/// nothing when the run fails.
std::optional<double> peak_mib(const std::string& program, const std::vector<std::string>& args);

/// The peak resident memory of `probe ARGS` beside `limit_mib`; with
/// `quarter_args` (the same command on a file a quarter the size) also the
/// growth with the file, at most `growth_limit`. Figures are named "NAME:
/// peak RSS" ("NAME: peak RSS, large file" beside the quarter size); a line
/// "NAME: peak memory" says why they could not be measured.
void peak_memory(Report& report, const std::string& name, const std::string& probe,
                 const std::vector<std::string>& args, const std::vector<std::string>* quarter_args,
                 double limit_mib, double growth_limit);

/// Keeps the optimiser from dropping work whose result is otherwise unused.
void keep(uint64_t value);

/// A frame of the cue table with 20,000 cues and a search beside 200.
void bench_cue_table(Report& report, const std::string& workdir);
void bench_seek(Report& report);
void bench_burnin(Report& report);
void bench_text(Report& report);
void bench_decode(Report& report, const std::string& workdir);
void bench_mcc(Report& report, const std::string& probe, const std::string& workdir);
void bench_loudness(Report& report, const std::string& probe, const std::string& workdir);
void bench_captions_load(Report& report, const std::string& probe, const std::string& workdir);
/// The MOV caption-track embed beside a flushed copy, and its peak memory.
void bench_embed_mp4(Report& report, const std::string& probe, const std::string& workdir);
/// The MXF caption embed beside a flushed copy, and its peak memory.
void bench_embed_mxf(Report& report, const std::string& probe, const std::string& workdir);
/// The MPEG-TS caption embed beside a flushed copy, and its peak memory.
void bench_embed_mpeg(Report& report, const std::string& probe, const std::string& workdir);
/// Preparing SDI output frames of a 1080 file beside ffmpeg's decode to v210.
void bench_sdi_frame(Report& report, const std::string& workdir);
/// Late and dropped frames over a minute of real-time playout on the simulated cards.
void bench_sdi_playout(Report& report, const std::string& workdir);
/// A frame of the audio timeline with a 3-hour 16-channel waveform beside a
/// 1-minute one.
void bench_timeline(Report& report, const std::string& workdir);
/// The player's launch, idle and repaint figures (orvane beside `probe`).
void bench_player(Report& report, const std::string& probe, const std::string& workdir);

} // namespace orv::bench
