#pragma once
/// A value behind a read-write lock, for records that one worker writes and
/// other threads read (a caption track being loaded, a job's status).
///
///     lum::RwGuarded<Track> shared;
///     shared.write()->push(...);              // exclusive for one statement
///     { auto track = shared.read(); use(*track); }   // shared while in scope
///     Status now = shared.copy();             // copy taken under the read lock
///
/// A guard holds the lock for as long as it lives; keep it short. The value
/// is reached only through a guard.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace lum {

template <typename T>
class RwGuarded {
public:
    RwGuarded() = default;
    explicit RwGuarded(T value) : value_(std::move(value)) {}
    RwGuarded(const RwGuarded&) = delete;
    RwGuarded& operator=(const RwGuarded&) = delete;

    class ReadGuard {
    public:
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

    private:
        friend class RwGuarded;
        ReadGuard(std::shared_mutex& lock, const T& value) : lock_(lock), value_(&value) {}
        std::shared_lock<std::shared_mutex> lock_;
        const T* value_;
    };

    class WriteGuard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class RwGuarded;
        WriteGuard(std::shared_mutex& lock, T& value) : lock_(lock), value_(&value) {}
        std::unique_lock<std::shared_mutex> lock_;
        T* value_;
    };

    ReadGuard read() const { return ReadGuard(lock_, value_); }
    WriteGuard write() { return WriteGuard(lock_, value_); }

    /// A copy of the value, the lock released before it returns.
    T copy() const { return *read(); }
    /// Replaces the value under the write lock.
    void store(T value) { *write() = std::move(value); }

private:
    mutable std::shared_mutex lock_;
    T value_{};
};

} // namespace lum
