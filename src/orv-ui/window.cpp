// The native window and its event loop.

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <imgui_impl_sdlrenderer.h>

#include "lum-platform/environment.h"
#include "orv-ui/app.h"
#include "orv-ui/context_impl.h"
#include "orv-ui/png_image.h"
#include "orv-ui/sdl_input.h"
#include "orv-ui/window_geometry.h"

namespace orv::ui {

namespace {

using Clock = std::chrono::steady_clock;

/// The store key of the window's last position, size and maximised state.
constexpr std::string_view kGeometryKey = "orv-ui.window";
/// How long a full-screen change may take to be confirmed by the window
/// manager before the state the window really has counts again. X11 window
/// managers switch late, so the requested state is reported until then.
constexpr auto kFullscreenSettle = std::chrono::milliseconds(1500);
/// While the window is moved or resized by the pointer, how often the loop
/// looks at the pointer (in milliseconds) when no event arrives.
constexpr int kPointerPollMs = 8;

// These deleters let unique_ptr own SDL handles, so replacing or resetting a member calls the
// matching SDL function exactly once.
struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct CursorDeleter {
    void operator()(SDL_Cursor* c) const { SDL_FreeCursor(c); }
};

/// SDL for the life of the window. The window's end is the program's: SDL
/// is shut down whole then (which also lets go of its desktop-bus link).
class SdlVideo {
public:
    // SDL_InitSubSystem returns 0 on success. The result is kept because the destructor may shut
    // SDL down only if it was started here.
    SdlVideo() : ok_(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {}
    ~SdlVideo()
    {
        if (ok_)
            SDL_Quit();
    }
    // A copy would call SDL_Quit a second time, and do so while the window might still be in use.
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

/// Textures of the window's SDL renderer.
class RendererTextures final : public TextureAllocator {
public:
    explicit RendererTextures(SDL_Renderer* renderer) : renderer_(renderer) {}

private:
    lum::Result<TextureId> allocate(uint32_t width, uint32_t height, Sampling sampling) override
    {
        // RGBA32 names the byte order in memory, so pixel data is red, green, blue, alpha on
        // little- and big-endian machines alike.
        SDL_Texture* texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                                 int(width), int(height));
        if (!texture)
            return lum::fail(
                lum::Error::format("cannot create a {}×{} texture: {}", width, height, SDL_GetError()));
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture,
                                sampling == Sampling::Nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        // New textures hold whatever the driver left: start transparent.
        zeros_.resize(size_t(width) * 4);
        // One zeroed row is uploaded once per line, so clearing a 1024×1024 texture needs a 4 KiB
        // buffer and not 4 MiB. The buffer is kept between calls. Nothing writes to it, and resize
        // fills added bytes with zero, so it stays all zero.
        for (uint32_t y = 0; y < height; ++y) {
            const SDL_Rect row{0, int(y), int(width), 1};
            SDL_UpdateTexture(texture, &row, zeros_.data(), int(width * 4));
        }
        // The id is the SDL_Texture pointer itself. upload() and free() cast it back, so an id is
        // valid only for this renderer and only until it is freed.
        return TextureId{texture};
    }

    lum::Result<void> upload(TextureId id, PixelRect region, std::span<const uint8_t> pixels,
                             uint32_t stride) override
    {
        // `stride` is the distance in bytes between the starts of two source rows, so a region can
        // be taken out of a wider image. SDL is not told the span's length: the caller must supply
        // enough bytes for the whole region.
        const SDL_Rect r{int(region.x), int(region.y), int(region.width), int(region.height)};
        if (SDL_UpdateTexture(static_cast<SDL_Texture*>(id.raw), &r, pixels.data(), int(stride)) != 0)
            return lum::fail(lum::Error::format("cannot update a texture: {}", SDL_GetError()));
        ++uploads_;
        return {};
    }

    void free(TextureId id) override { SDL_DestroyTexture(static_cast<SDL_Texture*>(id.raw)); }

    // Not owned. MainWindow destroys the textures before the renderer.
    SDL_Renderer* renderer_;
    std::vector<uint8_t> zeros_;
    uint64_t uploads_ = 0;

public:
    /// Uploads into textures since the window opened (the clearing of a
    /// new texture is not counted).
    uint64_t uploads() const { return uploads_; }
};

/// A counter for the benchmarks, idle unless the environment variable
/// ORV_UI_STATS names a file: after every painted frame that file is
/// replaced by one line "frames N uploads M" (frames painted and texture
/// uploads since the window opened). Written through a temporary file and a
/// rename, so that a reader never sees half a line; not flushed to disk.
class FrameStats {
public:
    FrameStats()
    {
        // The temporary file gets the target's path plus ".tmp". Both are then in one directory,
        // which lets the rename replace the target in a single step.
        if (auto path = lum::platform::environment_path("ORV_UI_STATS")) {
            path_ = std::move(*path);
            temporary_ = *path_;
            temporary_ += ".tmp";
        }
    }

    void painted(uint64_t uploads)
    {
        // Frames are counted even when no file is named; only the writing is skipped.
        ++frames_;
        if (!path_)
            return;
        {
            // The inner block closes the stream before the rename, so buffered text has left the
            // program by then.
            std::ofstream out(temporary_, std::ios::trunc);
            out << fmt::format("frames {} uploads {}\n", frames_, uploads);
            // If the temporary file cannot be opened, the line of an earlier frame stays in place.
            if (!out)
                return;
        }
        // The error_code overload does not throw. A failed rename only loses this frame's line,
        // and the next painted frame tries again.
        std::error_code ignored;
        std::filesystem::rename(temporary_, *path_, ignored);
    }

private:
    std::optional<std::filesystem::path> path_;
    std::filesystem::path temporary_;
    uint64_t frames_ = 0;
};

class WindowShell final : public Shell {
public:
    void set_clipboard(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }
    std::optional<std::string> clipboard() override
    {
        // SDL reports false for an empty clipboard too, so callers get nullopt and not an empty
        // string.
        if (!SDL_HasClipboardText())
            return std::nullopt;
        // SDL allocates this text and the caller must release it with SDL_free, hence the copy.
        char* text = SDL_GetClipboardText();
        if (!text)
            return std::nullopt;
        std::string copy(text);
        SDL_free(text);
        return copy;
    }
};

using Geometry = WindowGeometry;

/// Whether the centre of `g` lies on a connected display.
bool on_a_display(const Geometry& g)
{
    // Testing the centre refuses a window that is mostly out of sight. On a single 1920-wide
    // display at 0, a window with x 1800 and w 400 has its centre at 2000 and does not count.
    const SDL_Point centre{g.x + g.w / 2, g.y + g.h / 2};
    for (int d = 0; d < SDL_GetNumVideoDisplays(); ++d) {
        SDL_Rect bounds;
        // A display whose bounds cannot be read is skipped, as if it were not connected.
        if (SDL_GetDisplayBounds(d, &bounds) == 0 && SDL_PointInRect(&centre, &bounds))
            return true;
    }
    return false;
}

SDL_SystemCursor system_cursor(CursorShape shape)
{
    switch (shape) {
    case CursorShape::PointingHand: return SDL_SYSTEM_CURSOR_HAND;
    case CursorShape::Text: return SDL_SYSTEM_CURSOR_IBEAM;
    // SDL has no system cursor for a grabbing hand, so these shapes share the four-way arrow.
    case CursorShape::Grab:
    case CursorShape::Grabbing:
    case CursorShape::Move: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorShape::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    case CursorShape::ResizeHorizontal: return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorShape::ResizeVertical: return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorShape::ResizeNwSe: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case CursorShape::ResizeNeSw: return SDL_SYSTEM_CURSOR_SIZENESW;
    // apply_cursor() hides the pointer for None and returns before it calls this function, so in
    // this file the arrow is only reached for Default.
    case CursorShape::Default:
    case CursorShape::None: break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

/// Whether SDL's video driver puts windows on a desktop. Without a desktop
/// SDL falls back to drivers (the console's frame buffer, off-screen) that
/// open nothing the user could see; one named in SDL_VIDEODRIVER is trusted.
bool shows_windows(const char* driver)
{
    // An empty variable counts as unset. With any other value the driver's name is not looked at,
    // so SDL_VIDEODRIVER=dummy passes although its windows are never visible.
    if (const char* chosen = std::getenv("SDL_VIDEODRIVER"); chosen && *chosen)
        return true;
    if (!driver)
        return false;
    const std::string_view name(driver);
    return name == "x11" || name == "wayland" || name == "windows" || name == "cocoa";
}

/// A window move or resize that follows the pointer until its button is up.
struct PointerGesture {
    std::optional<ResizeDirection> resize; ///< None: a move.
    // Both starting values stay fixed for the whole gesture. Each step is computed from them and
    // not from the window's current place, so clamping at the minimum size leaves no lasting
    // offset between pointer and edge.
    SDL_Point pointer_start{};
    SDL_Rect window_start{};
};

// One object serves one call of run(): running_ becomes false at the end and nothing sets it back.
// The context and the application hold plain pointers or references to other members, so members
// must be released in the order run() uses.
class MainWindow {
public:
    MainWindow(std::string_view app_name, WindowOptions options)
        : app_name_(app_name), options_(std::move(options))
    {
    }

    lum::Result<void, std::string> run(AppCreator& creator);

private:
    lum::Result<void, std::string> open();
    void restore_geometry(int& x, int& y, int& w, int& h);
    void set_icon();
    void handle(SDL_Event& event);
    void frame();
    void apply_commands(const ShellCommands& commands);
    void follow_gesture();
    void apply_cursor(CursorShape shape);
    ViewportInfo viewport_info();
    void remember_geometry();
    void save();
    int wait_timeout_ms(Clock::time_point now) const;

    std::string app_name_;
    WindowOptions options_;
    Store store_;
    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
    std::unique_ptr<RendererTextures> textures_;
    WindowShell shell_;
    std::unique_ptr<Context> ctx_;
    std::unique_ptr<Application> app_;
    std::shared_ptr<RepaintSignal> signal_;
    detail::InputCollector input_;
    uint32_t wake_event_ = 0;
    bool running_ = true;
    // Starts at 1 so that the first frame is painted without waiting for an event.
    int extra_frames_ = 1;
    Clock::time_point start_ = Clock::now();
    Clock::time_point next_save_{};
    std::optional<PointerGesture> gesture_;
    struct PendingFullscreen {
        bool value;
        Clock::time_point until;
    };
    // Set by apply_commands() and cleared by viewport_info(). While it is set, the requested state
    // can be reported in place of the real one.
    std::optional<PendingFullscreen> fullscreen_pending_;
    // Position and size from when the window was last in its normal state, plus whether it is
    // maximised now. This way a maximised window still remembers the size to go back to.
    std::optional<Geometry> normal_geometry_;
    // Filled on first use and indexed by SDL_SystemCursor.
    std::array<std::unique_ptr<SDL_Cursor, CursorDeleter>, SDL_NUM_SYSTEM_CURSORS> cursors_;
    // Empty until the first frame, so the first call of apply_cursor() always sets a cursor.
    std::optional<CursorShape> shown_cursor_;
    FrameStats stats_;
};

lum::Result<void, std::string> MainWindow::open()
{
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    int w = int(std::lround(options_.inner_size.x));
    int h = int(std::lround(options_.inner_size.y));
    // Has to come before the window is created, as it replaces the defaults passed to
    // SDL_CreateWindow.
    restore_geometry(x, y, w, h);

    // The window stays hidden until run() has set up the context, so no unfinished window is seen.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options_.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (!options_.decorated)
        flags |= SDL_WINDOW_BORDERLESS;
    window_.reset(SDL_CreateWindow(options_.title.c_str(), x, y, w, h, flags));
    if (!window_)
        return lum::fail(fmt::format("cannot open a window: {}", SDL_GetError()));
    if (options_.min_inner_size)
        SDL_SetWindowMinimumSize(window_.get(), int(std::lround(options_.min_inner_size->x)),
                                 int(std::lround(options_.min_inner_size->y)));
    set_icon();

    // With vertical sync SDL_RenderPresent waits for the display, which paces the loop when frames
    // follow each other without a wait.
    renderer_.reset(
        SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
    // Where no accelerated renderer can be made, drawing falls back to software. Only when both
    // fail does the window fail to open.
    if (!renderer_)
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer_)
        return lum::fail(fmt::format("cannot draw into the window: {}", SDL_GetError()));
    textures_ = std::make_unique<RendererTextures>(renderer_.get());
    return {};
}

// The arguments come in as defaults and are overwritten only by usable stored values. With
// remembering switched off, or a missing or unparsable entry, they stay as they were.
void MainWindow::restore_geometry(int& x, int& y, int& w, int& h)
{
    if (!options_.remember_geometry)
        return;
    const std::optional<std::string> text = store_.get(kGeometryKey);
    if (!text)
        return;
    const std::optional<Geometry> g = parse_window_geometry(*text);
    if (!g)
        return;
    const int min_w = options_.min_inner_size ? int(options_.min_inner_size->x) : 1;
    const int min_h = options_.min_inner_size ? int(options_.min_inner_size->y) : 1;
    // The application's minimum may have grown since the last run. A stored 200×150 with a minimum
    // of 400×300 opens at 400×300.
    w = std::max(g->w, min_w);
    h = std::max(g->h, min_h);
    // If the display is gone, the size is still restored but the window opens centred.
    if (on_a_display(*g)) {
        x = g->x;
        y = g->y;
    }
    // Here x and y may still be SDL's "centred" marker. remember_geometry() puts real coordinates
    // in their place at the first frame in which the window is not maximised, minimised or full
    // screen.
    normal_geometry_ = Geometry{x, y, w, h, g->maximized};
}

void MainWindow::set_icon()
{
    const std::optional<RgbaImage> icon = decode_png(options_.icon_png);
    if (!icon)
        return; // No icon: nothing to tell anyone.
    // The surface borrows the pixels of `icon` without copying them, so `icon` must outlive it; it
    // does, being declared first. The cast is needed because SDL takes a non-const pointer. The
    // rows are packed, hence a pitch of width × 4.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> surface(SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(icon->pixels.data()), int(icon->width), int(icon->height), 32,
        int(icon->width * 4), SDL_PIXELFORMAT_RGBA32));
    if (surface)
        SDL_SetWindowIcon(window_.get(), surface.get());
}

lum::Result<void, std::string> MainWindow::run(AppCreator& creator)
{
    // The click that brings the window to the front also reaches the widget under the pointer,
    // where SDL would otherwise swallow it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // SDL asks X11 compositors to step aside for its windows by default. The hint is read when the
    // window is created, so it must be set before open().
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SdlVideo video;
    if (!video.ok())
        return lum::fail(fmt::format("cannot start the window system: {}", SDL_GetError()));
    if (!shows_windows(SDL_GetCurrentVideoDriver()))
        return lum::fail(std::string("there is no display to open a window on"));
    if (auto path = Store::default_path(app_name_))
        store_ = Store::open(*path);
    TRY(open());

    wake_event_ = SDL_RegisterEvents(1);
    const uint32_t wake_type = wake_event_;
    // The callback captures the event number and not `this`. The signal is shared and may be held
    // elsewhere after run() ends, and must not reach into a destroyed window.
    signal_ = std::make_shared<RepaintSignal>([wake_type] {
        SDL_Event event{};
        event.type = wake_type;
        SDL_PushEvent(&event); // Thread-safe: wakes the loop's wait.
    });

    auto impl = std::make_unique<Context::Impl>();
    // The context gets plain pointers to members of this object, so it must be gone before
    // textures_ is.
    impl->textures = textures_.get();
    impl->shell = &shell_;
    impl->signal = signal_;
    impl->store = &store_;
    impl->text->set_textures(textures_.get());
    // The backend keeps its state in the current ImGui context, so this cannot run before Impl has
    // been made.
    ImGui_ImplSDLRenderer_Init(renderer_.get());
    ctx_ = std::make_unique<Context>(std::move(impl));
    ctx_->impl().load_memory();

    SDL_ShowWindow(window_.get());
    // Maximised only now, after creation with the normal size, so that un-maximising returns to
    // that size.
    if (normal_geometry_ && normal_geometry_->maximized)
        SDL_MaximizeWindow(window_.get());

    CreationContext creation{*ctx_, &store_};
    app_ = creator(creation);
    if (!app_)
        return lum::fail(std::string("the application could not be created"));
    ctx_->impl().persist = app_->persist_toolkit_memory();
    next_save_ = Clock::now() + app_->auto_save_interval();

    while (running_) {
        const Clock::time_point now = Clock::now();
        SDL_Event event;
        // A busy loop does not block: it goes straight on to the next frame. A gesture still waits
        // up to kPointerPollMs, since it needs regular looks at the pointer and no constant
        // spinning.
        const bool busy = extra_frames_ > 0 || input_.has_news() || gesture_;
        const int timeout = busy ? (gesture_ ? kPointerPollMs : 0) : wait_timeout_ms(now);
        if (timeout != 0) {
            const int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
            if (got)
                handle(event);
        }
        // The queue is emptied before painting, so a burst of mouse moves costs one frame and not
        // one each.
        while (running_ && SDL_PollEvent(&event))
            handle(event);
        if (!running_)
            break;
        // Done before the frame, so that viewport_info() sees the window's new place.
        follow_gesture();
        const Clock::time_point after = Clock::now();
        if (after >= next_save_) {
            save();
            next_save_ = after + app_->auto_save_interval();
        }
        // Called on a line of its own, so that it runs even when input alone would already bring a
        // frame.
        const bool due = signal_->take_due(after);
        const bool news = input_.has_news();
        // Waking up for an auto-save or for an event that brings no news paints nothing.
        if (!due && !news && extra_frames_ == 0)
            continue;
        // `news` is read before this call, as frame() takes the collected input. After one key
        // press the first round paints and sets extra_frames_ to 1, the second paints without
        // waiting and sets it to 0, and the third waits again.
        frame();
        // One more frame after input: ImGui settles hover and sizes then.
        extra_frames_ = news ? 1 : std::max(0, extra_frames_ - 1);
    }

    // The order matters from here on. Saving needs the application and the context; the backend
    // shuts down while the ImGui context and renderer exist; textures go before their renderer and
    // the renderer before its window. All of it precedes the end of `video`, which quits SDL.
    save();
    app_->on_exit();
    app_.reset();
    signal_->close();
    ImGui_ImplSDLRenderer_Shutdown();
    ctx_.reset();
    for (auto& cursor : cursors_)
        cursor.reset();
    textures_.reset();
    renderer_.reset();
    window_.reset();
    return {};
}

int MainWindow::wait_timeout_ms(Clock::time_point now) const
{
    std::optional<Clock::time_point> wake = signal_->deadline();
    // The next save always bounds the wait, so the loop wakes even when no repaint was requested.
    wake = wake ? std::min(*wake, next_save_) : next_save_;
    if (*wake <= now)
        return 0;
    // Rounded up, because 0.4 ms rounded down would be 0 and the loop would spin until the
    // deadline. The cap of one day (86,400,000 ms) is applied before narrowing, so the value fits
    // an int; waking early merely starts another wait.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return int(std::min<int64_t>(ms, 24 * 3600 * 1000));
}

void MainWindow::handle(SDL_Event& event)
{
    if (event.type == SDL_QUIT) {
        running_ = false;
        return;
    }
    if (event.type == wake_event_)
        return; // Only wakes the wait; the deadline says what is due.
    // The application cannot refuse: the loop ends without another frame, then save and on_exit
    // follow.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
        running_ = false;
        return;
    }
    input_.handle(event);
    // SDL hands ownership of the dropped text to the receiver. It is freed after input_ has seen
    // the event, so the collector must not keep the pointer.
    if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT)
        SDL_free(event.drop.file);
}

ViewportInfo MainWindow::viewport_info()
{
    ViewportInfo info;
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    // Preset to the window size, so the scale is 1 if the output size cannot be read. A window 800
    // wide with 1600 output pixels gives 2.
    int pw = w;
    int ph = h;
    SDL_GetRendererOutputSize(renderer_.get(), &pw, &ph);
    info.pixels_per_point = w > 0 ? float(pw) / float(w) : 1.0f;
    info.inner_rect = Rect::from_min_size({0, 0}, {float(w), float(h)});
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window_.get(), &x, &y);
    info.outer_pos = Vec2{float(x), float(y)};
    const Uint32 flags = SDL_GetWindowFlags(window_.get());
    info.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    info.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;

    // Really full screen: the flag is set and the window covers its display.
    bool real = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    // The desktop full-screen flag consists of two bits, one of them shared with
    // SDL_WINDOW_FULLSCREEN, which is why it is compared as a whole. If the display's bounds
    // cannot be read, the flag alone decides.
    if (real) {
        SDL_Rect bounds;
        const int display = SDL_GetWindowDisplayIndex(window_.get());
        if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0)
            real = w >= bounds.w && h >= bounds.h;
    }
    // The request stops counting once the window agrees with it or the time is up. Asked for full
    // screen, a window that is still small after 100 ms is reported as full screen; after 1500 ms
    // it is reported as it is.
    if (fullscreen_pending_) {
        if (real == fullscreen_pending_->value || Clock::now() > fullscreen_pending_->until)
            fullscreen_pending_.reset();
        else
            real = fullscreen_pending_->value;
    }
    info.fullscreen = real;
    return info;
}

void MainWindow::frame()
{
    // Taken first, because the input is converted with this frame's scale and size.
    const ViewportInfo viewport = viewport_info();
    const double time = std::chrono::duration<double>(Clock::now() - start_).count();
    InputState input = input_.take_frame(time, viewport.pixels_per_point, viewport.inner_rect);
    Context::Impl& impl = ctx_->impl();
    // The backend works on ImGui's current context, so it has to be selected before the calls
    // below.
    ImGui::SetCurrentContext(impl.imgui);
    ImGui_ImplSDLRenderer_NewFrame();
    impl.begin_frame(std::move(input), viewport);
    app_->update(*ctx_);
    impl.end_frame();

    const std::array<float, 4> clear = app_->clear_color();
    // Adding 0.5 rounds to the nearest step: 0.5 becomes 128 and 1.0 becomes 255. The clamp keeps
    // values such as 1.2 from overflowing the byte.
    auto channel = [](float c) { return Uint8(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f); };
    SDL_SetRenderDrawColor(renderer_.get(), channel(clear[0]), channel(clear[1]), channel(clear[2]), 255);
    SDL_RenderClear(renderer_.get());
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(renderer_.get());
    stats_.painted(textures_->uploads());

    // Commands wait until the frame is on screen, so resizing or closing never disturbs a frame
    // being drawn.
    apply_commands(impl.commands);
    apply_cursor(impl.frame_cursor);
    remember_geometry();
}

void MainWindow::apply_commands(const ShellCommands& commands)
{
    SDL_Window* w = window_.get();
    if (commands.close)
        running_ = false;
    if (commands.fullscreen) {
        SDL_SetWindowFullscreen(w, *commands.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        fullscreen_pending_ = PendingFullscreen{*commands.fullscreen, Clock::now() + kFullscreenSettle};
        // Asks for a later frame, so that viewport_info() compares the request with the real state
        // even if no event arrives.
        signal_->request_at(Clock::now() + std::chrono::milliseconds(100), false);
    }
    if (commands.maximize) {
        if (*commands.maximize)
            SDL_MaximizeWindow(w);
        else
            SDL_RestoreWindow(w);
    }
    if (commands.minimize)
        SDL_MinimizeWindow(w);
    // If both are requested, the resize wins, because gesture.resize is then set.
    if (commands.start_drag || commands.start_resize) {
        PointerGesture gesture;
        gesture.resize = commands.start_resize;
        // Desktop coordinates are used because the window itself moves: positions relative to it
        // would shift with every step.
        SDL_GetGlobalMouseState(&gesture.pointer_start.x, &gesture.pointer_start.y);
        SDL_GetWindowPosition(w, &gesture.window_start.x, &gesture.window_start.y);
        SDL_GetWindowSize(w, &gesture.window_start.w, &gesture.window_start.h);
        gesture_ = gesture;
    }
}

void MainWindow::follow_gesture()
{
    if (!gesture_)
        return;
    int gx = 0;
    int gy = 0;
    const Uint32 buttons = SDL_GetGlobalMouseState(&gx, &gy);
    // The button is read globally, so a release outside the window, which may bring no event,
    // still ends the gesture.
    if (!(buttons & SDL_BUTTON_LMASK)) {
        gesture_.reset();
        return;
    }
    const int dx = gx - gesture_->pointer_start.x;
    const int dy = gy - gesture_->pointer_start.y;
    SDL_Rect r = gesture_->window_start;
    if (!gesture_->resize) {
        SDL_SetWindowPosition(window_.get(), r.x + dx, r.y + dy);
        return;
    }
    int min_w = 1;
    int min_h = 1;
    // The limit given to SDL in open() is read back here, so pointer resizing obeys the same
    // minimum.
    SDL_GetWindowMinimumSize(window_.get(), &min_w, &min_h);
    const ResizeDirection d = *gesture_->resize;
    const bool west =
        d == ResizeDirection::West || d == ResizeDirection::NorthWest || d == ResizeDirection::SouthWest;
    const bool east =
        d == ResizeDirection::East || d == ResizeDirection::NorthEast || d == ResizeDirection::SouthEast;
    const bool north =
        d == ResizeDirection::North || d == ResizeDirection::NorthWest || d == ResizeDirection::NorthEast;
    const bool south =
        d == ResizeDirection::South || d == ResizeDirection::SouthWest || d == ResizeDirection::SouthEast;
    if (east)
        r.w = std::max(min_w, r.w + dx);
    if (south)
        r.h = std::max(min_h, r.h + dy);
    // Dragging the left edge must leave the right edge in place. With x 100, w 300, a minimum of
    // 200 and dx 150, the width becomes 200 and x becomes 200, so the right edge stays at 400. The
    // top edge works the same way.
    if (west) {
        const int w = std::max(min_w, r.w - dx);
        r.x += r.w - w;
        r.w = w;
    }
    if (north) {
        const int h = std::max(min_h, r.h - dy);
        r.y += r.h - h;
        r.h = h;
    }
    SDL_SetWindowPosition(window_.get(), r.x, r.y);
    SDL_SetWindowSize(window_.get(), r.w, r.h);
}

void MainWindow::apply_cursor(CursorShape shape)
{
    if (shown_cursor_ == shape)
        return;
    // Recorded before the cursor is made, so a failed creation is not retried every frame, only
    // after the shape has changed.
    shown_cursor_ = shape;
    if (shape == CursorShape::None) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_ShowCursor(SDL_ENABLE);
    const SDL_SystemCursor id = system_cursor(shape);
    // Cursors are kept and not freed after use, as SDL goes on showing the object that was set.
    auto& cursor = cursors_[size_t(id)];
    if (!cursor)
        cursor.reset(SDL_CreateSystemCursor(id));
    if (cursor)
        SDL_SetCursor(cursor.get());
}

void MainWindow::remember_geometry()
{
    const Uint32 flags = SDL_GetWindowFlags(window_.get());
    const bool maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    // SDL_WINDOW_FULLSCREEN is also part of the desktop full-screen flag, so this test covers both
    // kinds. In these states the last known geometry is left alone.
    const bool special = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED)) != 0;
    if (special)
        return;
    // A maximised window keeps the earlier position and size; only the maximised mark changes.
    Geometry g = normal_geometry_.value_or(Geometry{});
    if (!maximized) {
        SDL_GetWindowPosition(window_.get(), &g.x, &g.y);
        SDL_GetWindowSize(window_.get(), &g.w, &g.h);
    }
    g.maximized = maximized;
    normal_geometry_ = g;
}

// Runs at each auto-save and once at the end. Application, geometry and toolkit memory all go into
// the store first, and one flush then writes them out.
void MainWindow::save()
{
    if (!app_)
        return;
    app_->save(store_);
    if (app_->persist_toolkit_memory()) {
        // Without a width above zero there is no usable size, and the stored entry is left as it
        // was.
        if (options_.remember_geometry && normal_geometry_ && normal_geometry_->w > 0) {
            const Geometry& g = *normal_geometry_;
            store_.set(kGeometryKey, window_geometry_text(g));
        }
        ctx_->impl().save_memory();
    }
    // A failed write is logged and the program goes on; the next auto-save calls flush again.
    if (auto written = store_.flush(); !written)
        detail::log_message(fmt::format("cannot save the settings: {}", written.error().text()));
}

} // namespace

lum::Result<void, std::string> run(std::string_view app_name, WindowOptions options, AppCreator creator)
{
    // The window lives on this stack frame, and `creator` is passed by reference, so both last
    // until the event loop has ended.
    MainWindow window(app_name, std::move(options));
    return window.run(creator);
}

} // namespace orv::ui
