#include "lum-core/teletext/compose.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

namespace lum::teletext {

namespace {

using encoder::TeletextSubtitle;

constexpr uint8_t kDoubleHeight = 0x0D;

/// The display rows a row occupies: a double-height row covers the one
/// below it too.
uint32_t row_mask(const TeletextRow& row)
{
    const bool tall = std::find(row.cells.begin(), row.cells.end(), kDoubleHeight) != row.cells.end();
    const uint32_t own = uint32_t{1} << (row.row & 31);
    return tall ? own | own << 1 : own;
}

/// A row on the page with the subtitle it came from.
struct Placed {
    TeletextRow row;
    size_t owner;
};

/// The rows of the due subtitles (in order: later ones win), noting each
/// (subtitle, row) that lost its place in `lost`.
std::vector<TeletextRow> page_rows(std::span<const TeletextSubtitle> subtitles, std::span<const size_t> due,
                                   std::set<std::pair<size_t, uint8_t>>& lost)
{
    std::vector<Placed> placed;
    for (const size_t index : due) {
        for (const TeletextRow& row : subtitles[index].rows) {
            const uint32_t mask = row_mask(row);
            std::erase_if(placed, [&](const Placed& p) {
                const bool clash = p.owner != index && (row_mask(p.row) & mask) != 0;
                if (clash) {
                    lost.emplace(p.owner, p.row.row);
                }
                return clash;
            });
            placed.push_back({row, index});
        }
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placed& a, const Placed& b) { return a.row.row < b.row.row; });
    std::vector<TeletextRow> rows;
    rows.reserve(placed.size());
    for (const Placed& p : placed) {
        rows.push_back(p.row);
    }
    return rows;
}

} // namespace

ComposedPages compose_pages(std::span<const TeletextSubtitle> subtitles)
{
    std::vector<size_t> order(subtitles.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return subtitles[a].start < subtitles[b].start; });
    std::erase_if(order, [&](size_t i) { return subtitles[i].end <= subtitles[i].start; });

    // Every frame at which what is due changes.
    std::vector<uint64_t> changes;
    changes.reserve(2 * order.size());
    for (const size_t i : order) {
        changes.push_back(subtitles[i].start);
        changes.push_back(subtitles[i].end);
    }
    std::sort(changes.begin(), changes.end());
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());

    ComposedPages composed;
    std::set<std::pair<size_t, uint8_t>> lost;
    std::vector<size_t> due; // in start order
    size_t next = 0;
    for (size_t c = 0; c + 1 < changes.size(); ++c) {
        const uint64_t from = changes[c];
        const uint64_t to = changes[c + 1];
        std::erase_if(due, [&](size_t i) { return subtitles[i].end <= from; });
        for (; next < order.size() && subtitles[order[next]].start <= from; ++next) {
            due.push_back(order[next]);
        }
        std::vector<TeletextRow> rows = page_rows(subtitles, due, lost);
        if (rows.empty()) {
            continue;
        }
        if (!composed.pages.empty() && composed.pages.back().end == from &&
            composed.pages.back().rows == rows) {
            composed.pages.back().end = to; // what changed showed nothing new
            continue;
        }
        composed.pages.push_back({std::move(rows), from, to});
    }
    composed.rows_overlapped = lost.size();
    return composed;
}

} // namespace lum::teletext
