#pragma once
// Seeded mutation harness: takes a valid input (a file's bytes or a packet)
// and produces reproducible damaged variants of it (bit flips, byte
// overwrites with boundary values, truncation, cut-outs, duplicated or
// inserted chunks). A test runs its parser over every variant and relies on
// the sanitizer build to catch crashes, leaks and undefined behaviour; the
// seed and case number in the failure message reproduce any finding.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::test {

using MutationBytes = std::vector<uint8_t>;

class Mutator {
public:
    explicit Mutator(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}

    /// One damaged variant of `input`, with 1 to `max_edits` edits.
    MutationBytes mutate(const MutationBytes& input, int max_edits = 4);
    uint64_t next();
    uint64_t below(uint64_t bound) { return bound ? next() % bound : 0; }

private:
    uint64_t state_;
};

/// Runs `consume` over `count` variants of `input` made with `seed`.
/// `consume` must return normally for every variant: a parser that fails
/// returns an error value, it does not crash or hang.
void for_each_mutation(const MutationBytes& input, uint64_t seed, int count,
                       const std::function<void(const MutationBytes&)>& consume);

/// Same for text inputs (line-based formats).
void for_each_mutation(const std::string& input, uint64_t seed, int count,
                       const std::function<void(const std::string&)>& consume);

} // namespace orv::test
