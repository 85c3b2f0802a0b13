#pragma once
/// A first-in first-out queue over one growing ring buffer. Unlike std::deque
/// it stops allocating once it has grown to the longest backlog it has seen,
/// so a queue that is filled and drained once per packet costs nothing in the
/// steady state. Not thread-safe.

#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

namespace lum {

template <typename T>
class RingQueue {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

    const T& front() const
    {
        assert(size_ > 0);
        return slots_[head_];
    }

    /// The element `index` places behind the front; 0 is the front.
    const T& operator[](size_t index) const
    {
        assert(index < size_);
        return slots_[(head_ + index) % slots_.size()];
    }

    void push_back(T value)
    {
        if (size_ == slots_.size())
            grow();
        slots_[(head_ + size_) % slots_.size()] = std::move(value);
        ++size_;
    }

    T pop_front()
    {
        assert(size_ > 0);
        T value = std::move(slots_[head_]);
        head_ = (head_ + 1) % slots_.size();
        --size_;
        return value;
    }

    void clear()
    {
        head_ = 0;
        size_ = 0;
    }

private:
    void grow()
    {
        std::vector<T> bigger(slots_.empty() ? 16 : slots_.size() * 2);
        for (size_t i = 0; i < size_; ++i)
            bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_ = std::move(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
};

} // namespace lum
