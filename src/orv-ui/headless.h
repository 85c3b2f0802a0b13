#pragma once
/// A context without a window, for tests of panels and widgets: frames are
/// run with an `InputState` built by hand, through the same input path and
/// layout as on screen, and textures are kept in memory. Nothing is drawn;
/// what a frame laid out can be read from the widgets' responses.
///
/// As on screen: a widget is hovered from the frame after the pointer came
/// over it (the topmost widget under the pointer is settled at the end of a
/// frame), and a press and a release of one button in one frame reach the
/// widgets over two frames. So to click: a frame with the pointer there,
/// then a frame with the press and release, then an empty frame.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "orv-ui/context.h"
#include "orv-ui/function_ref.h"
#include "orv-ui/texture.h"

namespace orv::ui {

class HeadlessContext {
public:
    explicit HeadlessContext(Vec2 screen_size = {1280, 800});
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    Context& ctx() { return *ctx_; }
    MemoryTextures& textures() { return textures_; }

    /// Runs one frame: `input` (its time, screen rectangle and scale are
    /// filled in when left at their defaults) and then `update`.
    void run_frame(InputState input, FunctionRef<void(Context&)> update);
    /// An empty frame (no events; the keys and buttons still held stay held).
    void run_frame(FunctionRef<void(Context&)> update);

    /// Whether a frame is due now: asked for by the application
    /// (`request_repaint`), or because the toolkit has not settled yet (a
    /// popup opening, hover moving, a click to be drawn). Takes the request.
    bool frame_due();
    /// Whether a frame was asked for within `window` from now.
    bool frame_due_within(std::chrono::nanoseconds window);

    /// Window commands the last frame asked for.
    bool close_requested() const;
    /// What the clipboard holds.
    std::optional<std::string> clipboard() const;

private:
    class HeadlessShell;
    MemoryTextures textures_;
    std::unique_ptr<HeadlessShell> shell_;
    std::unique_ptr<Context> ctx_;
    std::shared_ptr<class RepaintSignal> signal_;
    Vec2 screen_size_;
    double time_ = 0;
    InputState held_;
};

} // namespace orv::ui
