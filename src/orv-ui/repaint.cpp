/*
 * Keeps one pending frame time under a mutex: requests can only move it earlier, and `take_due`
 * clears it. The loop is woken only when a request really changed the time, so a burst of requests
 * costs one wake. After `close` further requests are dropped.
 */
#include "orv-ui/repaint.h"

#include "orv-ui/context.h"

namespace orv::ui {

void RepaintSignal::request_now(bool wake_loop)
{
    // The smallest time point beats any later deadline, and a second such request finds it already
    // pending.
    request_at(Clock::time_point::min(), wake_loop);
}

void RepaintSignal::request_at(Clock::time_point when, bool wake_loop)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        if (deadline_ && *deadline_ <= when)
            return; // An earlier frame is already due: it will do.
        deadline_ = when;
    }
    if (wake_loop)
        wake();
}

void RepaintSignal::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    deadline_.reset();
}

std::optional<RepaintSignal::Clock::time_point> RepaintSignal::deadline() const
{
    std::lock_guard lock(mutex_);
    return deadline_;
}

bool RepaintSignal::take_due(Clock::time_point now)
{
    // Test and reset share one lock, so a request made in between cannot be lost.
    std::lock_guard lock(mutex_);
    if (!deadline_ || *deadline_ > now)
        return false;
    deadline_.reset();
    return true;
}

void RepaintSignal::wake() const
{
    if (wake_)
        wake_();
}

void Waker::request_repaint() const
{
    if (signal_)
        signal_->request_now();
}

void Waker::request_repaint_after(std::chrono::nanoseconds delay) const
{
    if (signal_)
        signal_->request_at(RepaintSignal::Clock::now() +
                            std::chrono::duration_cast<RepaintSignal::Clock::duration>(delay));
}

} // namespace orv::ui
