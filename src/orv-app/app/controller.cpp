// The jog controller on the App's side: starting and stopping its reader,
// and turning the reader's messages into status, held buttons and actions.

#include <fmt/format.h>

#include "orv-app/actions.h"
#include "orv-app/app.h"

namespace orv::app {

namespace {

// Buttons 1 to 15 hold bits 0 to 14; any other number shares bit 15.
uint16_t button_bit(uint8_t number)
{
    return number >= 1 && number <= controller::kButtonCount ? uint16_t(1u << (number - 1))
                                                             : uint16_t(0x8000);
}

/// One frame's draining of the reader's messages: status and held buttons
/// change at once, button actions are queued as they come, and the jog
/// steps, the last ring position and the status texts are gathered for
/// after the drain.
struct ControllerDrain {
    App& app;
    ActionQueue& actions;
    std::vector<std::string> texts;
    int64_t jog = 0;
    std::optional<int8_t> ring;

    void operator()(const controller::msg::Connected& c)
    {
        texts.push_back(fmt::format("{} connected", c.name));
        app.controller_status = controller_status::Connected{uint8_t(c.model)};
        app.buttons_down = 0;
    }
    void operator()(const controller::msg::Disconnected&)
    {
        if (std::holds_alternative<controller_status::Connected>(app.controller_status))
            texts.push_back("Shuttle controller disconnected");
        app.controller_status = controller_status::NoDevice{};
        app.buttons_down = 0;
        ring = 0; // playback the ring drove stops
    }
    void operator()(const controller::msg::Failed& f)
    {
        texts.push_back("Shuttle controller: " + f.text);
        app.controller_status = controller_status::Error{f.text};
    }
    void operator()(const controller::msg::Input& input) { std::visit(*this, input.event); }
    void operator()(const shuttle::event::Ring& r) { ring = r.position; }
    void operator()(const shuttle::event::Jog& j) { jog += j.steps; }
    void operator()(const shuttle::event::Button& b)
    {
        if (!b.pressed) {
            app.buttons_down &= uint16_t(~button_bit(b.number));
            return;
        }
        app.buttons_down |= button_bit(b.number);
        if (b.number < 1 || b.number > controller::kButtonCount)
            return;
        const uint8_t row = app.button_map[b.number - 1];
        if (row != 0 && row < ACTIONS.size() && ACTIONS[row].action)
            actions.push_back(*ACTIONS[row].action);
    }
};

} // namespace

std::string controller_status_text(const ControllerStatus& status)
{
    struct Text {
        std::string operator()(const controller_status::Off&) const { return "Off"; }
        std::string operator()(const controller_status::NoDevice&) const { return "No controller connected"; }
        std::string operator()(const controller_status::Connected& c) const
        {
            return fmt::format("{} connected", shuttle::model_name(shuttle::ShuttleModel(c.model)));
        }
        std::string operator()(const controller_status::Error& e) const { return e.text; }
    };
    return std::visit(Text{}, status);
}

void App::spawn_shuttle_thread(bool enabled)
{
    if (controller.has_value() == enabled)
        return;
    buttons_down = 0;
    if (!enabled) {
        controller->stop();
        controller.reset();
        controller_status = controller_status::Off{};
        return;
    }
    auto reader = controller::Reader::spawn(hid_opener, shell_->waker());
    if (!reader) {
        controller_status = controller_status::Error{"Can't start the controller reader: " + reader.error()};
        set_status("Shuttle controller: " + reader.error());
        return;
    }
    controller = std::move(*reader);
    controller_status = controller_status::NoDevice{};
}

void App::drain_controller(ActionQueue& actions)
{
    if (!controller)
        return;
    const size_t queued_before = actions.size();
    ControllerDrain drain{*this, actions};
    while (std::optional<controller::ControllerMsg> message = controller->try_recv())
        std::visit(drain, *message);
    if (drain.jog != 0)
        actions.push_back(action::Step{drain.jog});
    if (drain.ring)
        actions.push_back(action::Shuttle{*drain.ring});
    for (std::string& text : drain.texts)
        set_status(std::move(text));
    // The actions are applied at the end of this frame, after the frame has
    // decided whether the picture can still change; a key leaves further
    // events (its release) that bring the next frame, a controller may
    // not. Without this frame the picture of a jog step, or a shuttle
    // started from rest, would wait for the next input.
    if (actions.size() > queued_before)
        shell_->request_repaint();
}

} // namespace orv::app
