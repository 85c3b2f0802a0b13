#pragma once
/// What the operator reads and files after a whole-file scan: the compliance
/// rows of the Loudness tab, the plain-text loudness report and the
/// short-term curve as CSV. Compliance is judged against EBU R128 or
/// ATSC A/85 (the flag `atsc`). Pure functions; none fails: absent and
/// non-finite values become "—", "silent" or an empty CSV field.

#include <string>
#include <vector>

#include "orv-audio/loudness/scan.h"

namespace orv::audio::loudness {

/// One compliance row.
struct ResultRow {
    std::string name;
    std::string value;
    std::string limit;
    bool pass = false;
    bool operator==(const ResultRow&) const = default;
};

/// The integrated loudness row, then the true-peak row.
std::vector<ResultRow> result_rows(const LoudnessResult& result, bool atsc);

/// The report, every line ended by a line feed.
std::string report_text(const LoudnessResult& result, bool atsc);

/// "seconds,short_term_lufs" and one line per curve point.
std::string write_csv(const LoudnessResult& result);

} // namespace orv::audio::loudness
