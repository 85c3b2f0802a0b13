/*
 * Drives the toolkit's normal frame cycle with an in-memory shell and textures in place of a
 * window. The constructor wires these into the context; each frame then fills gaps in the input,
 * begins, calls the update function and ends. Keys, modifiers and pointer state are remembered
 * between frames so that an empty frame can repeat them.
 */
#include "orv-ui/headless.h"

#include "orv-ui/context_impl.h"

namespace orv::ui {

class HeadlessContext::HeadlessShell final : public Shell {
public:
    void set_clipboard(const std::string& text) override { held = text; }
    std::optional<std::string> clipboard() override { return held; }

    std::optional<std::string> held;
    bool close = false;
};

HeadlessContext::HeadlessContext(Vec2 screen_size)
    : shell_(std::make_unique<HeadlessShell>()), screen_size_(screen_size)
{
    auto impl = std::make_unique<Context::Impl>();
    impl->textures = &textures_;
    impl->shell = shell_.get();
    signal_ = std::make_shared<RepaintSignal>(nullptr);
    impl->signal = signal_;
    impl->text->set_textures(&textures_);
    // ImGui's own atlas serves text fields only; in memory it needs an id.
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Called to build the font atlas; the returned pixels and size are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
    ctx_ = std::make_unique<Context>(std::move(impl));
}

// Defaulted here, where HeadlessShell is complete, as its unique_ptr needs. Members die in reverse
// order, so the context goes before the shell and textures it points to.
HeadlessContext::~HeadlessContext() = default;

void HeadlessContext::run_frame(InputState input, FunctionRef<void(Context&)> update)
{
    Context::Impl& impl = ctx_->impl();
    time_ += 1.0 / 60;
    // Zero means "not given". The internal clock still advances by 1/60 s per frame, whatever time
    // the caller supplies.
    if (input.time == 0)
        input.time = time_;
    if (input.dt == 0)
        input.dt = 1.0f / 60;
    if (input.screen_rect.width() <= 0)
        input.screen_rect = Rect::from_min_size({0, 0}, screen_size_);
    ViewportInfo viewport;
    viewport.inner_rect = input.screen_rect;
    viewport.maximized = false;
    viewport.pixels_per_point = input.pixels_per_point;
    // Saved before the input is moved into begin_frame.
    held_.keys_down = input.keys_down;
    held_.modifiers = input.modifiers;
    held_.pointer.pos = input.pointer.pos;
    held_.pointer.down = input.pointer.down;
    impl.begin_frame(std::move(input), viewport);
    update(*ctx_);
    impl.end_frame();
    shell_->close = impl.commands.close;
}

void HeadlessContext::run_frame(FunctionRef<void(Context&)> update)
{
    InputState input;
    input.keys_down = held_.keys_down;
    input.modifiers = held_.modifiers;
    input.pointer.pos = held_.pointer.pos;
    input.pointer.down = held_.pointer.down;
    run_frame(std::move(input), update);
}

bool HeadlessContext::frame_due()
{
    return signal_->take_due(RepaintSignal::Clock::now());
}

bool HeadlessContext::frame_due_within(std::chrono::nanoseconds window)
{
    // Only looks at the deadline, unlike frame_due, which takes the request. No deadline gives
    // false.
    const auto deadline = signal_->deadline();
    return deadline && *deadline <= RepaintSignal::Clock::now() + window;
}

bool HeadlessContext::close_requested() const
{
    return shell_->close;
}
std::optional<std::string> HeadlessContext::clipboard() const
{
    return shell_->held;
}

} // namespace orv::ui
