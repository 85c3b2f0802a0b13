#pragma once
/// The waveform overview of a file's audio: for every channel a pyramid of
/// level bins, from which a waveform is drawn at any zoom at a cost set by
/// the number of pixel columns, and the channel's dropouts.
///
/// Level 0 has one bin per 256 samples; a bin of level k + 1 stands for a
/// complete pair of level-k bins, so bin j of level k covers positions
/// j · 256 · 2^k up to (j + 1) · 256 · 2^k. Each bin is a peak byte and an RMS
/// byte (see levels.h); storage is about 4 bytes per 256 samples per channel.
///
/// A dropout is a run of quiet samples (at or below −90 dBFS) on one channel
/// that has sound before it on that channel, is ended by a loud sample and
/// lasts at least `min_run` samples. Silence at the start, silence to the end
/// and a run still open when reading stops are never dropouts.
///
/// Everything here is plain data and free functions; the job that fills a
/// `WaveOverview` from a file is in overview_job.h. Readers hold the
/// overview's read lock around every call that takes a `WaveOverview` or a
/// `ChannelOverview`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::audio::waveform {

/// Samples in one level-0 bin.
inline constexpr uint64_t kBinSamples = 256;

/// A sample is loud when its magnitude is above this, and quiet otherwise
/// (NaN included): −90.00006 dBFS as a 32-bit float. It lies a hair below
/// the 32-bit float nearest to 10^−4.5 (3.1622777e-5), which is loud.
inline constexpr float kLoudThreshold = 3.1622552e-5f;

/// At most this many channels are analysed.
inline constexpr size_t kMaxChannels = 16;

struct LevelBin {
    uint8_t peak = 0;
    uint8_t rms = 0;
    bool operator==(const LevelBin&) const = default;
};

/// Positions of a dropout: the first quiet sample and the loud sample that
/// ended the run (exclusive end).
struct Dropout {
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const Dropout&) const = default;
};

/// The level-0 bin being filled.
struct OpenBin {
    uint64_t count = 0;
    double sum_squares = 0.0;
    float peak = 0.0f; ///< The largest magnitude; NaN samples leave it unchanged.
};

struct ChannelOverview {
    std::string name;   ///< The label of the channel's entry in the audio choice.
    uint64_t track = 0; ///< The stream index of that entry.
    /// levels[k] holds the bins of level k; there is always a level 0.
    std::vector<std::vector<LevelBin>> levels{{}};
    std::vector<Dropout> dropouts; ///< In ascending start.
    OpenBin bin;
    std::optional<uint64_t> quiet_since; ///< Start of the quiet run in progress.
    bool has_sound = false;              ///< A loud sample has been seen.
};

struct OverviewStatus {
    enum class Kind : uint8_t { Running, Done, Failed, Cancelled };

    Kind kind = Kind::Running;
    /// 0 to 1 while `Running`, present only when the media duration is known.
    std::optional<double> progress;
    std::string message; ///< The error text of `Failed`.

    static OverviewStatus running(std::optional<double> progress) { return {Kind::Running, progress, {}}; }
    static OverviewStatus done() { return {Kind::Done, {}, {}}; }
    static OverviewStatus failed(std::string text) { return {Kind::Failed, {}, std::move(text)}; }
    static OverviewStatus cancelled() { return {Kind::Cancelled, {}, {}}; }

    bool operator==(const OverviewStatus&) const = default;
};

struct WaveOverview {
    /// Media time in seconds of position 0: the first decoded block's time,
    /// absent until that block has been analysed.
    std::optional<double> start_time;
    std::vector<ChannelOverview> channels; ///< At most `kMaxChannels`.
    OverviewStatus status;
    uint64_t position = 0; ///< Samples per channel analysed: the end of the analysed audio.
    uint64_t min_run = 1;  ///< The shortest dropout, in samples.
    uint32_t rate = 1;     ///< Hz, at least 1.
};

/// One dropout of `all_dropouts`.
struct DropoutRun {
    uint64_t channel = 0; ///< Index into `WaveOverview::channels`.
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const DropoutRun&) const = default;
};

/// One pixel column of an overview drawing: the bytes to draw, or nothing.
using OverviewColumn = std::optional<LevelBin>;

/// A fresh channel: one empty level, no dropouts, nothing accumulated.
ChannelOverview new_channel(std::string name, uint64_t track);

/// Analyses one block of interleaved samples (`channel_count` a frame, at
/// least 1) at the end of the audio analysed so far: levels and dropouts of
/// the first `channels.size()` channels, then `position` advances by the
/// block's whole frames (a trailing partial frame is ignored). Allocates
/// only when a bin closes.
void analyse_block(WaveOverview& overview, std::span<const float> samples, size_t channel_count);

/// Closes the open level-0 bin, if it holds samples, and merges it up the
/// pyramid.
void finish_bin(ChannelOverview& channel);

/// A light copy for polling every frame: everything but the levels (one
/// empty level 0 is left), the dropouts and the analysis in progress of each
/// channel.
WaveOverview overview_snapshot(const WaveOverview& overview);

/// Every dropout of every channel, by start and, for equal starts, by channel.
std::vector<DropoutRun> all_dropouts(const WaveOverview& overview);

/// The columns of one channel for a window of fractional positions, drawn
/// from the coarsest level whose bins are no wider than a column.
std::vector<OverviewColumn> channel_columns(const ChannelOverview& channel, double left, double right,
                                            size_t columns);

/// Exactly `columns` columns from the bins of one level (`bin_size` samples
/// each), column i covering left + i · samples_per_column onwards. A column
/// takes the largest peak and the power mean of the RMS of the bins it
/// touches; one that lies before position 0 or past the level is empty.
std::vector<OverviewColumn> render_columns(std::span<const LevelBin> level, uint64_t bin_size, double left,
                                           double samples_per_column, size_t columns);
/// The same into `out`, one column per element, for callers that draw every
/// frame and keep their buffer.
void render_columns(std::span<const LevelBin> level, uint64_t bin_size, double left,
                    double samples_per_column, std::span<OverviewColumn> out);

} // namespace orv::audio::waveform
