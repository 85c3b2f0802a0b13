/*
 * Turns one finished `LoudnessResult` into text for display and filing. `result_rows` judges it
 * against one of two constant standards, `report_text` prints the measurements and then those same
 * rows as verdicts, and `write_csv` prints the curve independently of a standard. Verdicts compare
 * the unrounded measurements, while the text shows rounded ones. Number formatting goes through
 * `number`, which keeps absent and non-finite values out of the output.
 */
#include "orv-audio/loudness/report.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-platform/files.h"

namespace orv::audio::loudness {

namespace {

/// The targets the operator checks against: EBU R128 (2020) and ATSC A/85
/// (2013). The compared bounds lie 1e-9 beyond the shown ones, so a value
/// shown exactly on its bound passes.
struct Standard {
    std::string_view name;
    std::string_view unit;
    double target;
    double tolerance_shown;
    double tolerance;
    double peak_limit_shown;
    double peak_limit;
};

// The initialisers are positional: each shown bound comes directly before the compared one, and
// swapping the two would still compile.
constexpr Standard kEbuR128{"EBU R128", "LUFS", -23.0, 0.5, 0.500000001, -1.0, -0.999999999};
constexpr Standard kAtscA85{"ATSC A/85", "LKFS", -24.0, 2.0, 2.000000001, -2.0, -1.999999999};

constexpr std::string_view kAbsent = "—";
constexpr std::string_view kSilent = "silent";

// The reference stays valid for the whole run, since both standards are namespace constants.
const Standard& standard(bool atsc)
{
    return atsc ? kAtscA85 : kEbuR128;
}

/// Fixed point with `decimals` digits, rounded to nearest (ties to even);
/// "—" for an absent or non-finite value.
std::string number(std::optional<double> value, int decimals)
{
    if (!value || !std::isfinite(*value))
        return std::string(kAbsent);
    // A negative zero is no negative value; -0.04 still prints as "-0.0".
    const double v = *value == 0.0 ? 0.0 : *value;
    // The inner braces take the precision from `decimals`; with one decimal, the exact tie 0.25
    // becomes "0.2".
    return fmt::format("{:.{}f}", v, decimals);
}

/// `number` followed by a blank and the unit, or "—" alone.
std::string with_unit(std::optional<double> value, int decimals, std::string_view unit)
{
    // Tested here as well as in `number`, since otherwise an absent value would print as a dash
    // followed by a unit.
    if (!value || !std::isfinite(*value))
        return std::string(kAbsent);
    return fmt::format("{} {}", number(value, decimals), unit);
}

/// The largest finite channel peak; none when every channel is silent.
std::optional<double> highest_true_peak(const LoudnessResult& result)
{
    // Starting from the first finite peak instead of 0 matters because dBTP values are usually
    // negative: minus infinity, -3.2 and -1.5 give -1.5, where a start at 0 would give 0.
    std::optional<double> highest;
    for (const double peak : result.channel_true_peaks) {
        if (std::isfinite(peak))
            highest = std::max(highest.value_or(peak), peak);
    }
    return highest;
}

/// The path as UTF-8, with undecodable bytes as U+FFFD.
std::string path_text(const std::filesystem::path& path)
{
    const std::string raw = lum::platform::utf8_path(path);
    if (lum::is_valid_utf8(raw))
        return raw;
    std::string text;
    // The loop has no step of its own; `next_code_point` moves `pos` forward.
    for (size_t pos = 0; pos < raw.size();)
        lum::append_utf8(text, lum::next_code_point(raw, pos));
    return text;
}

// The row starts as a failure with only the target as its limit, so a programme without an
// integrated reading does not pass.
ResultRow integrated_row(const LoudnessResult& result, const Standard& s)
{
    ResultRow row{"Integrated loudness", std::string(kAbsent),
                  fmt::format("{} {}", number(s.target, 1), s.unit), false};
    if (result.integrated && std::isfinite(*result.integrated)) {
        row.value = with_unit(result.integrated, 1, s.unit);
        row.limit = fmt::format("{} ±{} {}", number(s.target, 1), number(s.tolerance_shown, 1), s.unit);
        // Too loud and too quiet both fail. Under EBU R128, -22.5 is 0.5 away and passes; -23.54
        // is shown as "-23.5" but is 0.54 away and fails.
        row.pass = std::abs(*result.integrated - s.target) <= s.tolerance;
    }
    return row;
}

// Unlike the integrated row, this one starts as a pass: without a finite peak nothing can exceed
// the limit.
ResultRow true_peak_row(const LoudnessResult& result, const Standard& s)
{
    ResultRow row{"True peak", std::string(kSilent), fmt::format("≤ {} dBTP", number(s.peak_limit_shown, 1)),
                  true};
    if (const auto peak = highest_true_peak(result)) {
        row.value = fmt::format("{} dBTP", number(peak, 1));
        // A peak of -0.96 is shown as "-1.0" yet fails the limit of -1.0, because the unrounded
        // value is compared.
        row.pass = *peak <= s.peak_limit;
    }
    return row;
}

} // namespace

std::vector<ResultRow> result_rows(const LoudnessResult& result, bool atsc)
{
    const Standard& s = standard(atsc);
    return {integrated_row(result, s), true_peak_row(result, s)};
}

std::string report_text(const LoudnessResult& result, bool atsc)
{
    const Standard& s = standard(atsc);
    std::string out;
    auto line = [&out](std::string_view text) {
        out += text;
        out += '\n';
    };
    line(fmt::format("Loudness report ({})", s.name));
    line(fmt::format("File: {}", path_text(result.path)));
    line(fmt::format("Programme: {} ({})", result.choice_label, fmt::join(result.channel_labels, ", ")));
    line(fmt::format("Duration: {} s", number(result.duration_seconds, 3)));
    line("");
    line(fmt::format("Integrated loudness: {}", with_unit(result.integrated, 1, s.unit)));
    line(fmt::format("Loudness range: {}", with_unit(result.loudness_range, 1, "LU")));
    line(fmt::format("True peak (max): {}", with_unit(highest_true_peak(result), 1, "dBTP")));
    // Labels and peaks are separate lists read by the same index, so the shorter one bounds the
    // loop.
    const size_t channels = std::min(result.channel_labels.size(), result.channel_true_peaks.size());
    for (size_t i = 0; i < channels; ++i) {
        const double peak = result.channel_true_peaks[i];
        // `with_unit` alone would print a dash for minus infinity; a silent channel is named as
        // such here, while the maximum above keeps the dash.
        line(fmt::format("  {}: {}", result.channel_labels[i],
                         std::isfinite(peak) ? with_unit(peak, 1, "dBTP") : std::string(kSilent)));
    }
    line(fmt::format("Max momentary: {}", with_unit(result.momentary_max, 1, s.unit)));
    line(fmt::format("Max short-term: {}", with_unit(result.short_term_max, 1, s.unit)));
    line("");
    for (const ResultRow& row : result_rows(result, atsc))
        line(fmt::format("{}: {} (limit {}) — {}", row.name, row.value, row.limit,
                         row.pass ? "PASS" : "FAIL"));
    return out;
}

std::string write_csv(const LoudnessResult& result)
{
    std::string out = "seconds,short_term_lufs\n";
    for (const CurvePoint& point : result.curve) {
        out += number(point.seconds, 1);
        out += ',';
        // An absent value leaves the field empty, as in "0.1,", where `number` would have written
        // a dash. The comma stays unambiguous because fmt ignores the locale in these formats and
        // writes a decimal point.
        if (point.short_term && std::isfinite(*point.short_term))
            out += number(point.short_term, 2);
        out += '\n';
    }
    return out;
}

} // namespace orv::audio::loudness
