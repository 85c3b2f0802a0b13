/*
 * Looks for captions in the variants of an HLS source on a worker thread and shares the results
 * with a handle. `spawn_scan` fills a list with one state per variant and starts `scan_thread`,
 * which stores what `scan_variant` returns; the handle reads that list and sets the cancel flag.
 * Both sides co-own the list and the flag, so either may end first. A state's index is the
 * variant's index in the source, whatever the order of scanning.
 */
#include "orv-captions/hls/scan.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "lum-containers/extract/driver.h"
#include "lum-core/cdp.h"
#include "lum-core/triplet.h"
#include "orv-captions/hls/variants.h"
#include "orv-captions/jobs.h"

namespace orv::captions::hls {

namespace {

bool has_valid_triplet(const lum::CaptionFrame& frame)
{
    // A packet that does not parse is skipped: one bad packet says nothing
    // about the variant.
    const auto cdp = lum::cdp::parse_cdp(frame.cdp);
    // A packet can parse and still carry no caption data; it counts like a bad one.
    if (!cdp || !cdp->cc_data)
        return false;
    return std::any_of(cdp->cc_data->begin(), cdp->cc_data->end(),
                       [](const lum::CcTriplet& triplet) { return lum::cc_valid(triplet); });
}

void store(SharedScanStates& states, size_t index, VariantScan state)
{
    auto list = states.write();
    // The swap leaves the old state in the parameter, which outlives `list`, so its text is freed
    // after the lock is released. An index past the end is ignored.
    if (index < list->size())
        std::swap((*list)[index], state);
}

} // namespace

HlsScan& HlsScan::operator=(HlsScan&& other) noexcept
{
    if (this != &other) {
        // The old worker must be told to stop before its flag is replaced; afterwards this handle
        // could no longer reach it.
        cancel();
        states_ = std::move(other.states_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

HlsScan::~HlsScan()
{
    cancel();
}

void HlsScan::cancel()
{
    // A moved-from handle has no flag. Relaxed order is enough because the flag guards no data;
    // the states have their own lock.
    if (cancel_)
        cancel_->store(true, std::memory_order_relaxed);
}

std::vector<VariantScan> HlsScan::states() const
{
    return states_ ? states_->copy() : std::vector<VariantScan>{};
}

VariantScan HlsScan::state_at(size_t index) const
{
    if (!states_)
        return {VariantScan::Waiting{}};
    const auto list = states_->read();
    return index < list->size() ? (*list)[index] : VariantScan{VariantScan::Waiting{}};
}

bool HlsScan::is_finished() const
{
    // A moved-from handle has nothing left to wait for.
    if (!states_)
        return true;
    const auto list = states_->read();
    return std::all_of(list->begin(), list->end(), [](const VariantScan& state) { return state.finished(); });
}

std::vector<size_t> scan_order(size_t variants, size_t played)
{
    std::vector<size_t> order(variants);
    std::iota(order.begin(), order.end(), size_t(0));
    // With 4 variants and `played` 2, the first three entries 0 1 2 become 2 0 1, giving 2 0 1 3.
    if (played < variants)
        std::rotate(order.begin(), order.begin() + ptrdiff_t(played), order.begin() + ptrdiff_t(played) + 1);
    return order;
}

HlsScan spawn_scan(const HlsSource& source, size_t played)
{
    std::vector<VariantScan> initial;
    initial.reserve(source.variants.size());
    for (const HlsVariant& variant : source.variants) {
        // Unusable variants are `Failed` from the start. The worker skips them, so left `Waiting`
        // they would keep `is_finished` false for good.
        if (variant.segments)
            initial.push_back({VariantScan::Waiting{}});
        else
            initial.push_back({VariantScan::Failed{variant.segments.error()}});
    }
    auto states = std::make_shared<SharedScanStates>(std::move(initial));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The worker gets its own copy of the variants, so `source` need not outlive this call.
    jobs::spawn("orv-hls-scan", "spawn hls scan",
                [variants = source.variants, order = scan_order(source.variants.size(), played), states,
                 cancel]() mutable { scan_thread(std::move(variants), std::move(order), states, cancel); });
    return HlsScan(std::move(states), std::move(cancel));
}

void scan_thread(std::vector<HlsVariant> variants, std::vector<size_t> order,
                 std::shared_ptr<SharedScanStates> states, std::shared_ptr<std::atomic<bool>> cancel)
{
    for (const size_t index : order) {
        if (cancel->load(std::memory_order_relaxed))
            return;
        // Not range-checked: `order` may hold only indices of `variants`.
        const HlsVariant& variant = variants[index];
        if (!variant.segments)
            continue;
        store(*states, index, {VariantScan::Scanning{}});
        VariantScan result = scan_variant(variant, *cancel);
        // A cancelled scan returns `Waiting`, which must not be stored as a result.
        if (cancel->load(std::memory_order_relaxed))
            return;
        store(*states, index, std::move(result));
    }
}

VariantScan scan_variant(const HlsVariant& variant, const std::atomic<bool>& cancel)
{
    auto input = open_variant_segments(variant);
    if (!input)
        return {VariantScan::Failed{input.error().text}};
    const auto length = input->length();
    if (!length)
        return {VariantScan::Failed{length.error().text}};
    auto extraction =
        lum::extract::open_captions(std::make_unique<lum::hls::Input>(std::move(*input)), *length, {});
    if (!extraction) {
        // Finding no captions is an answer about the variant, not a failure to read it.
        if (std::holds_alternative<lum::ContainerError::NoCaptions>(extraction.error().value))
            return {VariantScan::NoCaptions{}};
        return {VariantScan::Failed{extraction.error().display()}};
    }
    const std::string carriage(lum::extract::to_string(extraction->report.carriage));
    for (;;) {
        lum::extract::CaptionItem item = extraction->source->next();
        // An empty item is the end of the captions; an item holding an error, tested below, fails
        // the variant.
        if (!item)
            return {VariantScan::NoCaptions{}};
        if (cancel.load(std::memory_order_relaxed))
            return {VariantScan::Waiting{}};
        if (!*item)
            return {VariantScan::Failed{item->error().display()}};
        // The first valid triplet settles the answer, so the rest of the variant is left unread.
        if (has_valid_triplet(**item))
            return {VariantScan::Captions{carriage}};
    }
}

} // namespace orv::captions::hls
