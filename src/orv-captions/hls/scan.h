#pragma once
/// The caption scan of an HLS playlist: a background job (thread
/// "orv-hls-scan") that reads every usable variant, the played one first,
/// up to its first valid caption triplet, and records per variant whether
/// it carries captions and in which carriage. The application uses it to
/// tell the operator when the variant being played has no captions but
/// others have, and to mark the variants in its menus.
///
/// The states are shared behind a read-write lock: the worker takes the
/// write lock twice per variant, only to store a state; readers copy under
/// the read lock. Dropping the handle sets its cancel flag, which the worker
/// reads before each variant and after each caption frame; a cancelled
/// worker stores nothing more.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lum-base/rw_guarded.h"
#include "orv-captions/hls/playlists.h"

namespace orv::captions::hls {

/// The scan state of one variant.
struct VariantScan {
    struct Waiting {};
    struct Scanning {};
    /// A valid cc_data triplet was found; the carriage's report name.
    struct Captions {
        std::string carriage;
    };
    /// Read to the end, or the front end found no captions, without a valid triplet.
    struct NoCaptions {};
    /// The variant's stored segment error, the error of opening its segments,
    /// or the extraction's error text.
    struct Failed {
        std::string message;
    };
    std::variant<Waiting, Scanning, Captions, NoCaptions, Failed> value;

    bool finished() const
    {
        return std::holds_alternative<Captions>(value) || std::holds_alternative<NoCaptions>(value) ||
               std::holds_alternative<Failed>(value);
    }
};

using SharedScanStates = lum::RwGuarded<std::vector<VariantScan>>;

/// The application's handle of one scan, kept with its `HlsSource`.
class HlsScan {
public:
    HlsScan(std::shared_ptr<SharedScanStates> states, std::shared_ptr<std::atomic<bool>> cancel)
        : states_(std::move(states)), cancel_(std::move(cancel))
    {
    }
    HlsScan(HlsScan&&) noexcept = default;
    HlsScan& operator=(HlsScan&& other) noexcept;
    HlsScan(const HlsScan&) = delete;
    HlsScan& operator=(const HlsScan&) = delete;
    /// Asks the worker to stop.
    ~HlsScan();

    /// One state per variant, in the source's order.
    std::vector<VariantScan> states() const;
    /// Variant `index`'s state; `Waiting` past the end of the list.
    VariantScan state_at(size_t index) const;
    /// Whether every variant is done (`Captions`, `NoCaptions` or `Failed`);
    /// true for an empty list.
    bool is_finished() const;

private:
    void cancel();

    std::shared_ptr<SharedScanStates> states_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

/// Starts the scan of every variant of `source`, `played` (the index of the
/// variant being played) first and the others in playlist order.
HlsScan spawn_scan(const HlsSource& source, size_t played);

/// The order of the scan: `played` first when it is a variant's index.
std::vector<size_t> scan_order(size_t variants, size_t played);

/// The worker: scans the variants in `order`, storing each result.
void scan_thread(std::vector<HlsVariant> variants, std::vector<size_t> order,
                 std::shared_ptr<SharedScanStates> states, std::shared_ptr<std::atomic<bool>> cancel);

/// Reads one variant up to its first valid triplet; `Waiting` when `cancel`
/// was set meanwhile.
VariantScan scan_variant(const HlsVariant& variant, const std::atomic<bool>& cancel);

} // namespace orv::captions::hls
