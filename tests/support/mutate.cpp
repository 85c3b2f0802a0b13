/*
 * Derives damaged variants from a valid input and hands them one by one to a test's callback.
 * for_each_mutation seeds one Mutator for the whole run, and mutate starts from the untouched
 * input every time, so damage does not build up between cases. The generator state does carry
 * over: case 5 can only be reproduced by running cases 0 to 4 first.
 */
#include "support/mutate.h"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace orv::test {

// The three shift steps never turn a nonzero state into zero, but a zero state would stay zero for
// good, hence the constructor's replacement for seed 0.
uint64_t Mutator::next()
{
    // xorshift64*: fast, seedable, and the same on every platform.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
}

MutationBytes Mutator::mutate(const MutationBytes& input, int max_edits)
{
    static constexpr std::array<uint8_t, 10> kInteresting = {0x00, 0x01, 0x7F, 0x80, 0xFF,
                                                             0xFE, 0x20, 0x0A, 0x3A, 0x96};
    MutationBytes out = input;
    // A max_edits below 1 counts as 1.
    const int edits = 1 + int(below(uint64_t(std::max(1, max_edits))));
    for (int e = 0; e < edits; ++e) {
        const size_t size = out.size();
        switch (below(7)) {
        case 0: // flip one bit
            if (size)
                out[below(size)] ^= uint8_t(1u << below(8));
            break;
        case 1: // boundary value
            if (size)
                out[below(size)] = kInteresting[below(kInteresting.size())];
            break;
        case 2: // random byte
            if (size)
                out[below(size)] = uint8_t(next());
            break;
        case 3: // truncate
            // The new size may be 0 or the old size, so an edit can empty the buffer or change
            // nothing.
            out.resize(below(size + 1));
            break;
        case 4: { // cut out a chunk
            if (!size)
                break;
            const size_t at = below(size);
            // Stays inside the buffer: with size 10 and at 8, len is 1 or 2.
            const size_t len = 1 + below(std::min<size_t>(size - at, 64));
            out.erase(out.begin() + ptrdiff_t(at), out.begin() + ptrdiff_t(at + len));
            break;
        }
        case 5: { // duplicate a chunk in place
            if (!size)
                break;
            const size_t at = below(size);
            const size_t len = 1 + below(std::min<size_t>(size - at, 64));
            // Copied first, because a vector cannot insert a range of its own elements.
            MutationBytes chunk(out.begin() + ptrdiff_t(at), out.begin() + ptrdiff_t(at + len));
            out.insert(out.begin() + ptrdiff_t(at), chunk.begin(), chunk.end());
            break;
        }
        default: { // insert random bytes
            const size_t at = below(size + 1);
            const size_t len = 1 + below(16);
            MutationBytes chunk(len);
            for (auto& b : chunk)
                b = uint8_t(next());
            out.insert(out.begin() + ptrdiff_t(at), chunk.begin(), chunk.end());
            break;
        }
        }
    }
    return out;
}

void for_each_mutation(const MutationBytes& input, uint64_t seed, int count,
                       const std::function<void(const MutationBytes&)>& consume)
{
    Mutator mutator(seed);
    for (int i = 0; i < count; ++i) {
        // Attached to failures raised inside this one consume call.
        SCOPED_TRACE("mutation seed " + std::to_string(seed) + " case " + std::to_string(i));
        consume(mutator.mutate(input));
    }
}

void for_each_mutation(const std::string& input, uint64_t seed, int count,
                       const std::function<void(const std::string&)>& consume)
{
    const MutationBytes bytes(input.begin(), input.end());
    for_each_mutation(bytes, seed, count, [&](const MutationBytes& variant) {
        consume(std::string(variant.begin(), variant.end()));
    });
}

} // namespace orv::test
