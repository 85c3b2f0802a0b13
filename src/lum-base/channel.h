#pragma once
/// An unbounded first-in first-out channel between threads: commands in to
/// a worker, events out of one. One sending end, one receiving end; each
/// side learns when the other has gone, so dropping a worker's handle (the
/// sender) is how the worker is told to end.
///
///     auto [tx, rx] = lum::make_channel<Window>();
///     tx.send(w);                      // never blocks; false once rx is gone
///     while (auto w = rx.recv()) ...   // blocks; nothing once tx is gone and drained
///
/// Sending never waits; receiving waits only in `recv` and `recv_for`.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lum-base/ring_queue.h"

namespace lum {

namespace detail {

template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    RingQueue<T> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
};

} // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <typename T>
class Sender {
public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept
    {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    /// Queues `value`; false (and `value` dropped) when the receiver has gone.
    bool send(T value)
    {
        if (!core_)
            return false;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->receiver_gone)
                return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    void close()
    {
        if (!core_)
            return;
        {
            std::lock_guard lock(core_->mutex);
            core_->sender_gone = true;
        }
        core_->ready.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    /// The oldest value, waiting for one; nothing once the sender has gone
    /// and every value sent before has been taken.
    std::optional<T> recv()
    {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->sender_gone; });
        return pop(lock);
    }

    /// As `recv`, waiting at most `timeout`; nothing on time-out as well.
    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->sender_gone; });
        return pop(lock);
    }

    /// The oldest value when one is waiting; never waits.
    std::optional<T> try_recv()
    {
        std::unique_lock lock(core_->mutex);
        return pop(lock);
    }

    /// Whether the sender has gone; values it sent before may still wait.
    bool disconnected() const
    {
        std::lock_guard lock(core_->mutex);
        return core_->sender_gone;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    std::optional<T> pop(std::unique_lock<std::mutex>&)
    {
        if (core_->queue.empty())
            return std::nullopt;
        return core_->queue.pop_front();
    }

    void close()
    {
        if (!core_)
            return;
        RingQueue<T> left;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_gone = true;
            std::swap(left, core_->queue);
        }
        core_.reset();
        // `left` releases the values nobody will take, outside the lock.
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

} // namespace lum
