/*
 * Builds a pyramid of peak and RMS bins from audio blocks, finds dropouts on the way, and turns
 * the bins into pixel columns. Each block runs through every analysed channel sample by sample; a
 * full bin is closed and carried up the levels as far as it completes pairs. Blocks must arrive in
 * order, because the shared position, the open bin and the quiet run carry over from one to the
 * next. Drawing picks a level to suit the column width and combines the few bins each column
 * touches.
 */
#include "orv-audio/waveform/overview.h"

#include <algorithm>
#include <cmath>

#include "lum-base/checked.h"
#include "orv-audio/waveform/levels.h"

namespace orv::audio::waveform {

namespace {

/// The narrowest column a window is divided into, in samples.
constexpr double kMinSamplesPerColumn = 1e-9;

void analyse_channel(ChannelOverview& channel, const float* samples, size_t stride, uint64_t frames,
                     uint64_t position, uint64_t min_run)
{
    for (uint64_t f = 0; f < frames; ++f) {
        const float v = samples[f * stride];
        const float a = std::fabs(v);
        const uint64_t p = position + f;
        if (a > kLoudThreshold) {
            // Tested before `has_sound` is set below, or silence at the start would count as a
            // dropout. With `min_run` 480, a quiet run from 1000 ended by a loud sample at 1480 is
            // recorded as 1000..1480.
            if (channel.quiet_since && p - *channel.quiet_since >= min_run && channel.has_sound)
                channel.dropouts.push_back({*channel.quiet_since, p});
            channel.quiet_since.reset();
            channel.has_sound = true;
        } else if (!channel.quiet_since) {
            channel.quiet_since = p;
        }
        if (a > channel.bin.peak)
            channel.bin.peak = a;
        // A NaN sample turns the sum into NaN, and the bin's RMS byte then becomes 0.
        channel.bin.sum_squares += double(v) * double(v);
        if (++channel.bin.count == kBinSamples)
            finish_bin(channel);
    }
}

/// The power mean of the RMS bytes of `bins`, as a byte.
uint8_t mean_rms(std::span<const LevelBin> bins)
{
    double sum = 0.0;
    for (const LevelBin& bin : bins) {
        const double a = byte_to_amplitude(bin.rms);
        sum += a * a;
    }
    // Needs at least one bin to divide by; `render_columns` skips empty ranges before calling.
    return amplitude_to_byte(float(std::sqrt(sum / double(bins.size()))));
}

uint8_t max_peak(std::span<const LevelBin> bins)
{
    uint8_t peak = 0;
    for (const LevelBin& bin : bins)
        peak = std::max(peak, bin.peak);
    return peak;
}

/// Bin size of level k: 256 · 2^k samples, as a double so that no level
/// count can overflow it.
double level_bin_size(size_t k)
{
    // The cap keeps the result finite: 256 · 2^1000 is 2^1008, below the limit of a double.
    return std::ldexp(double(kBinSamples), int(std::min<size_t>(k, 1000)));
}

} // namespace

ChannelOverview new_channel(std::string name, uint64_t track)
{
    ChannelOverview channel;
    channel.name = std::move(name);
    channel.track = track;
    return channel;
}

void analyse_block(WaveOverview& overview, std::span<const float> samples, size_t channel_count)
{
    const size_t stride = std::max<size_t>(channel_count, 1);
    const uint64_t frames = samples.size() / stride;
    if (frames == 0)
        return;
    // Never more than the channels in a frame, so no channel reads its neighbour's samples or runs
    // past the block.
    const size_t analysed = std::min(overview.channels.size(), stride);
    for (size_t k = 0; k < analysed; ++k)
        analyse_channel(overview.channels[k], samples.data() + k, stride, frames, overview.position,
                        overview.min_run);
    overview.position += frames;
}

void finish_bin(ChannelOverview& channel)
{
    OpenBin& open = channel.bin;
    if (open.count == 0)
        return;
    // Divides by the actual count, so a short bin is not diluted. Close a short bin only at the
    // end of the audio: samples added later would no longer lie where their bin index says.
    const float rms = float(std::sqrt(open.sum_squares / double(open.count)));
    LevelBin bin{amplitude_to_byte(open.peak), amplitude_to_byte(rms)};
    open = OpenBin{};

    // Each bin that completes a pair is merged into the next level up.
    for (size_t k = 0;; ++k) {
        channel.levels[k].push_back(bin);
        // Works like a carry in binary counting: the fourth level-0 bin completes a pair there,
        // the merged bin completes one on level 1, and the next lands alone on level 2 and stops.
        // The reference is taken afresh each pass because `emplace_back` may move the levels.
        const std::vector<LevelBin>& level = channel.levels[k];
        if (level.size() % 2 != 0)
            return;
        const LevelBin& a = level[level.size() - 2];
        const LevelBin& b = level[level.size() - 1];
        bin = {std::max(a.peak, b.peak), merge_rms(a.rms, b.rms)};
        if (k + 1 == channel.levels.size())
            channel.levels.emplace_back();
    }
}

WaveOverview overview_snapshot(const WaveOverview& overview)
{
    // Filled field by field so the levels are never copied under the read lock; a new field
    // reaches pollers only if it is added here.
    WaveOverview copy;
    copy.start_time = overview.start_time;
    copy.status = overview.status;
    copy.position = overview.position;
    copy.min_run = overview.min_run;
    copy.rate = overview.rate;
    copy.channels.reserve(overview.channels.size());
    for (const ChannelOverview& channel : overview.channels) {
        ChannelOverview light;
        light.name = channel.name;
        light.track = channel.track;
        light.has_sound = channel.has_sound;
        copy.channels.push_back(std::move(light));
    }
    return copy;
}

std::vector<DropoutRun> all_dropouts(const WaveOverview& overview)
{
    std::vector<DropoutRun> runs;
    for (size_t k = 0; k < overview.channels.size(); ++k)
        for (const Dropout& d : overview.channels[k].dropouts)
            runs.push_back({k, d.start, d.end});
    std::stable_sort(runs.begin(), runs.end(), [](const DropoutRun& a, const DropoutRun& b) {
        return a.start != b.start ? a.start < b.start : a.channel < b.channel;
    });
    return runs;
}

std::vector<OverviewColumn> channel_columns(const ChannelOverview& channel, double left, double right,
                                            size_t columns)
{
    double per_column = (right - left) / double(std::max<size_t>(columns, 1));
    // Also catches a reversed window and NaN, which fail the comparison.
    if (!(per_column >= kMinSamplesPerColumn))
        per_column = kMinSamplesPerColumn;
    size_t k = 0;
    // At 1000 samples a column this stops at level 1 (512), since level 2 bins hold 1024. Columns
    // narrower than 512 samples stay on level 0.
    while (k + 1 < channel.levels.size() && !channel.levels[k + 1].empty() &&
           per_column >= level_bin_size(k + 1))
        ++k;
    return render_columns(channel.levels[k], uint64_t(level_bin_size(k)), left, per_column, columns);
}

std::vector<OverviewColumn> render_columns(std::span<const LevelBin> level, uint64_t bin_size, double left,
                                           double samples_per_column, size_t columns)
{
    std::vector<OverviewColumn> out(columns);
    render_columns(level, bin_size, left, samples_per_column, out);
    return out;
}

void render_columns(std::span<const LevelBin> level, uint64_t bin_size, double left,
                    double samples_per_column, std::span<OverviewColumn> out)
{
    const double size = double(std::max<uint64_t>(bin_size, 1));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = std::nullopt;
        const double l = left + double(i) * samples_per_column;
        const double r = l + samples_per_column;
        if (!(r > 0.0))
            continue;
        // With bins of 256, a column from 300 to 600 has `first` 1 and `last` 3, so it draws bins
        // 1 and 2.
        const uint64_t first = lum::saturating_cast<uint64_t>(std::floor(std::max(l, 0.0) / size));
        const uint64_t last = lum::saturating_cast<uint64_t>(std::ceil(r / size));
        // At least one bin is taken even if both edges round to the same index, and the end is
        // held to the level's size so that `subspan` stays in range.
        const uint64_t end =
            std::min<uint64_t>(level.size(), std::max(last, lum::saturating_add(first, uint64_t(1))));
        if (first >= end)
            continue;
        const auto bins = level.subspan(first, end - first);
        out[i] = LevelBin{max_peak(bins), mean_rms(bins)};
    }
}

} // namespace orv::audio::waveform
