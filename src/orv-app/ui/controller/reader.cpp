/*
 * Runs a background thread that finds a shuttle controller, decodes its reports and sends the
 * resulting events through a channel to the `Reader` handle, which the user interface polls with
 * `try_recv`. The thread cycles through scanning, opening and reading; a lost device leads back to
 * scanning, while a stop request or a vanished receiver ends it. Handle and thread share one
 * `Shared` block, kept alive by both. Stopping sets its flag and then waits for the thread's end
 * signal, because the thread is detached and cannot be joined.
 */
#include "orv-app/ui/controller/reader.h"

#include <array>
#include <condition_variable>
#include <mutex>

#include "lum-platform/thread.h"

namespace orv::app::controller {

namespace {

constexpr size_t kReaderStack = 256 * 1024;

/// One connection of the thread to the user interface: sends a message and
/// asks for a frame; false once the receiver has gone.
class Outbox {
public:
    // Keeps references only, so the sender and the wake function must outlive this object.
    Outbox(lum::Sender<ControllerMsg>& out, const std::function<void()>& wake) : out_(out), wake_(wake) {}

    bool send(ControllerMsg message)
    {
        if (!out_.send(std::move(message)))
            return false;
        // Wakes only after the message is queued, so the frame it asks for can find it. An empty
        // `wake` is allowed.
        if (wake_)
            wake_();
        return true;
    }

private:
    lum::Sender<ControllerMsg>& out_;
    const std::function<void()>& wake_;
};

enum class ReadEnd { Stopped, Lost, ReceiverGone };

// Reads until stopped, until a read fails (`Lost`) or until a send fails. The stop flag is looked
// at once per pass, so `read_timeout` governs how soon a stop is noticed on an idle device.
ReadEnd read_reports(shuttle::HidDevice& device, Outbox& outbox, shuttle::StopFlag& stop,
                     const ReaderTiming& timing)
{
    // Empty for each new connection, so the first report is never compared with the state of an
    // earlier one.
    std::optional<shuttle::ReportState> previous;
    std::array<uint8_t, shuttle::kReadBufferBytes> buffer{};
    std::vector<shuttle::ShuttleEvent> events;
    while (!stop.is_set()) {
        auto n = device.read(buffer, timing.read_timeout);
        if (!n)
            return ReadEnd::Lost;
        const std::optional<shuttle::ReportState> current =
            shuttle::parse_report(std::span<const uint8_t>(buffer.data(), *n));
        // Without a parsed report `previous` stays as it is, and the next good report is compared
        // with the last good one.
        if (!current)
            continue;
        events.clear();
        shuttle::decode_report(previous, *current, events);
        for (const shuttle::ShuttleEvent& event : events) {
            if (!outbox.send(msg::Input{event}))
                return ReadEnd::ReceiverGone;
        }
        previous = current;
    }
    return ReadEnd::Stopped;
}

} // namespace

void shuttle_thread(const HidOpener& open_hid, lum::Sender<ControllerMsg>& out, shuttle::StopFlag& stop,
                    const std::function<void()>& wake, const ReaderTiming& timing)
{
    Outbox outbox(out, wake);
    auto hid = open_hid();
    if (!hid) {
        outbox.send(msg::Failed{"USB HID unavailable: " + hid.error()});
        return;
    }
    // An open failure is reported once per distinct text, so a controller
    // that keeps refusing does not flood the status line every scan.
    std::optional<std::string> last_error;
    // Each pass tries the found devices in order and keeps the first that opens.
    while (!stop.is_set()) {
        const std::vector<shuttle::ShuttleDevice> devices = shuttle::find_devices(**hid);
        std::unique_ptr<shuttle::HidDevice> opened;
        const shuttle::ShuttleDevice* chosen = nullptr;
        for (const shuttle::ShuttleDevice& device : devices) {
            auto attempt = (*hid)->open(device.hid.path);
            if (attempt) {
                opened = std::move(*attempt);
                chosen = &device;
                break;
            }
            std::string text = "Can't open the controller: " + attempt.error();
            if (text != last_error) {
                last_error = text;
                if (!outbox.send(msg::Failed{std::move(text)}))
                    return;
            }
        }
        if (!opened) {
            // The refusing controller has been unplugged: this replaces the shown failure, and
            // forgetting the text lets the same failure be reported again next time.
            if (devices.empty() && last_error) {
                last_error.reset();
                if (!outbox.send(msg::Disconnected{}))
                    return;
            }
            shuttle::sleep_unless_stopped(stop, timing.rescan);
            continue;
        }
        last_error.reset();
        if (!outbox.send(msg::Connected{chosen->name, chosen->model}))
            return;
        const ReadEnd end = read_reports(*opened, outbox, stop, timing);
        // Closes the device before the disconnect is announced and before the next scan tries to
        // open it again.
        opened.reset();
        if (end != ReadEnd::Lost)
            return;
        if (!outbox.send(msg::Disconnected{}))
            return;
        shuttle::sleep_unless_stopped(stop, timing.reconnect);
    }
}

/// What the handle shares with its thread: the stop flag and the signal
/// that the thread has ended.
struct Reader::Shared {
    shuttle::StopFlag stop;
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;

    // The flag changes under the mutex, so a waiter cannot miss the signal between testing `ended`
    // and going to sleep.
    void mark_ended()
    {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        ended_signal.notify_all();
    }
    void wait_ended()
    {
        std::unique_lock lock(mutex);
        ended_signal.wait(lock, [&] { return ended; });
    }
};

Reader::Reader(lum::Receiver<ControllerMsg> rx, std::shared_ptr<Shared> shared)
    : rx_(std::move(rx)), shared_(std::move(shared))
{
}

// Ends this handle's own thread first; overwriting `shared_` would leave it running with nothing
// to stop it.
Reader& Reader::operator=(Reader&& other) noexcept
{
    if (this != &other) {
        stop();
        rx_ = std::move(other.rx_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

Reader::~Reader()
{
    stop();
}

lum::Result<Reader, std::string> Reader::spawn(HidOpener open_hid, std::function<void()> wake,
                                               ReaderTiming timing)
{
    auto [tx, rx] = lum::make_channel<ControllerMsg>();
    auto shared = std::make_shared<Shared>();
    auto sender = std::make_shared<lum::Sender<ControllerMsg>>(std::move(tx));
    auto body = [open_hid = std::move(open_hid), sender, shared, wake = std::move(wake), timing]() mutable {
        shuttle_thread(open_hid, *sender, shared->stop, wake, timing);
        // Close the channel and let go of the HID library before saying so.
        sender.reset();
        open_hid = nullptr;
        shared->mark_ended();
    };
    auto started = lum::platform::spawn_detached("shuttle", kReaderStack, std::move(body));
    if (!started)
        return lum::fail(started.error().text);
    return Reader(std::move(rx), std::move(shared));
}

std::optional<ControllerMsg> Reader::try_recv()
{
    if (!rx_)
        return std::nullopt;
    return rx_->try_recv();
}

// Blocks until the thread has finished, then drops the receiver along with any unread messages. A
// second call, or one on a moved-from handle, finds `shared_` null and returns at once.
void Reader::stop()
{
    if (!shared_)
        return;
    shared_->stop.set();
    shared_->wait_ended();
    shared_.reset();
    rx_.reset();
}

} // namespace orv::app::controller
