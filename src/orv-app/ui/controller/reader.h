#pragma once
/// The jog controller reader: a thread "shuttle" that looks for a Contour
/// controller, keeps it open, decodes its reports and sends what happens to
/// the user interface over a channel. It reconnects by itself: every 2 s
/// while nothing can be opened, 0.5 s after a controller is lost.
///
/// The user interface owns the `Reader`; it takes messages without waiting
/// (`try_recv`) and stops the thread with `stop`, which returns once the
/// thread has ended (at most one 100 ms read or sleep slice, plus an
/// enumeration or open in progress).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lum-base/channel.h"
#include "lum-base/result.h"
#include "orv-shuttle/hid.h"
#include "orv-shuttle/shuttle.h"

namespace orv::app::controller {

namespace msg {
struct Connected {
    std::string name;
    shuttle::ShuttleModel model = shuttle::ShuttleModel::Pro;
};
/// The open controller was lost, or none is left after an error was sent.
struct Disconnected {};
/// The HID layer cannot be used, or a controller cannot be opened.
struct Failed {
    std::string text;
};
struct Input {
    shuttle::ShuttleEvent event;
};
} // namespace msg

using ControllerMsg = std::variant<msg::Connected, msg::Disconnected, msg::Failed, msg::Input>;

/// Makes the HID context the thread reads through: the system's bus in the
/// program, a scripted one in tests.
using HidOpener = std::function<lum::Result<std::unique_ptr<shuttle::HidContext>, std::string>()>;

/// The thread's waits.
struct ReaderTiming {
    std::chrono::milliseconds rescan{2000};   ///< Between scans while nothing can be opened.
    std::chrono::milliseconds reconnect{500}; ///< After a controller was lost.
    std::chrono::milliseconds read_timeout{100};
};

/// The body of the thread: runs until `stop` is set or the receiver has
/// gone. `wake` (may be empty; any thread) asks the user interface for a
/// frame after every message.
void shuttle_thread(const HidOpener& open_hid, lum::Sender<ControllerMsg>& out, shuttle::StopFlag& stop,
                    const std::function<void()>& wake, const ReaderTiming& timing = {});

/// The running reader's handle.
class Reader {
public:
    /// Starts the thread "shuttle"; the system's text when it cannot start.
    static lum::Result<Reader, std::string> spawn(HidOpener open_hid, std::function<void()> wake,
                                                  ReaderTiming timing = {});

    Reader(Reader&&) noexcept = default;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    /// The next waiting message, none when nothing waits (also once the
    /// thread has ended and everything was taken).
    std::optional<ControllerMsg> try_recv();
    /// Sets the stop flag and waits for the thread to end, then drops the
    /// receiver. Idempotent.
    void stop();

private:
    struct Shared;
    Reader(lum::Receiver<ControllerMsg> rx, std::shared_ptr<Shared> shared);

    std::optional<lum::Receiver<ControllerMsg>> rx_;
    std::shared_ptr<Shared> shared_;
};

} // namespace orv::app::controller
