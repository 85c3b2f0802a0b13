/*
 * Gives a job's status its readable and its structural text, and starts the detached threads on
 * which jobs run.
 */
#include "orv-captions/jobs.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "lum-base/text.h"
#include "lum-platform/thread.h"

namespace orv::captions {

std::string to_string(const JobStatus& status)
{
    // There is no default label, so a compiler can warn when a new kind has no case here.
    switch (status.kind) {
    case JobStatus::Kind::Running: return "running";
    case JobStatus::Kind::Done: return "done";
    case JobStatus::Kind::NoCaptions: return "no captions: " + status.message;
    case JobStatus::Kind::Failed: return "failed: " + status.message;
    case JobStatus::Kind::Cancelled: return "cancelled";
    }
    return "unknown";
}

std::string debug_text(const JobStatus& status)
{
    switch (status.kind) {
    case JobStatus::Kind::Running: return "Running";
    case JobStatus::Kind::Done: return "Done";
    case JobStatus::Kind::NoCaptions: return fmt::format("NoCaptions({})", lum::quoted(status.message));
    case JobStatus::Kind::Failed: return fmt::format("Failed({})", lum::quoted(status.message));
    case JobStatus::Kind::Cancelled: return "Cancelled";
    }
    return "Running";
}

namespace jobs {

void spawn(const std::string& name, std::string_view failure_text, std::function<void()> body)
{
    // The body is moved away by this call, so it can't be run here as a fallback when the start
    // fails.
    auto started = lum::platform::spawn_detached(name, kJobStackBytes, std::move(body));
    if (!started) {
        // The line reads, for example, "spawn caption loader: " followed by the system's text.
        fmt::print(stderr, "{}: {}\n", failure_text, started.error().text);
        std::abort();
    }
}

} // namespace jobs

} // namespace orv::captions
