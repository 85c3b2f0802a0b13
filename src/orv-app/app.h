#pragma once
/// The application object of orvane: everything that lives as long as the
/// main window. It holds the preferences snapshot, the session of the
/// opened file, the view and window state, SDI output and the jog
/// controller's state, and the status line; the toolkit creates it once
/// through `run_window` and calls it for every frame (`update`), for
/// saving (`save`) and for its look.
///
/// One frame: dropped files, input to actions, the live loudness feed and
/// the peak meters, playback, background jobs, the picture's texture, the
/// window edges, the on-screen controls' fade, the panels, and last the
/// frame's queued actions through `handle_action`, in queue order.
///
/// The logic that does not draw talks to the window through a `Shell`, so
/// that it runs without one: the window's shell wraps the toolkit's
/// context; tests give their own with an injected clock.
///
/// Threads: main thread only. Workers are reached through the handles the
/// session owns.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orv-app/action.h"
#include "orv-app/app/state.h"
#include "orv-app/prefs.h"
#include "orv-app/self_check.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/controller_map.h"
#include "orv-ui/app.h"
#include "orv-ui/dialogs.h"
#include "orv-ui/input.h"
#include "orv-ui/texture.h"
#include "orv-ui/theme.h"

namespace orv::ui {
class Context;
class Store;
} // namespace orv::ui

namespace orv::app {

/// The actions gathered in one frame, applied in order at its end.
using ActionQueue = std::vector<Action>;

/// What the application asks of the window it runs in.
class Shell {
public:
    virtual ~Shell() = default;

    virtual Instant now() const = 0;
    virtual void close_window() = 0;
    virtual void minimize_window() = 0;
    /// None when the window shell cannot tell.
    virtual std::optional<bool> maximized() const = 0;
    virtual void set_maximized(bool maximized) = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
    virtual void set_theme(ui::ThemePreference theme) = 0;
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(std::chrono::nanoseconds delay) = 0;
    /// Shows a native open-file dialog and waits for the answer: the chosen
    /// paths in order, empty when cancelled.
    virtual std::vector<std::filesystem::path> pick_files(const ui::OpenFileDialog& dialog) = 0;
    /// Shows a native save dialog and waits for the answer; none when
    /// cancelled (and without a window).
    virtual std::optional<std::filesystem::path> save_file(const ui::SaveFileDialog&) { return std::nullopt; }
    /// Opens the go-to-timecode field with `prefill`.
    virtual void open_timecode_entry(std::string prefill) = 0;
    /// Asks for a frame from any thread; empty where nothing needs waking.
    virtual std::function<void()> waker() const { return {}; }
};

/// The window size and limits the program starts with, points.
inline constexpr ui::Vec2 kWindowSize{1280, 800};
inline constexpr ui::Vec2 kMinWindowSize{720, 440};
inline constexpr float kTitleBarHeight = 38;
/// How near an edge of the borderless window the pointer resizes it.
inline constexpr float kResizeZone = 6;
inline constexpr std::chrono::seconds kControlsLinger{2};
inline constexpr std::chrono::milliseconds kControlsFade{250};

/// The decoder of the file named at start, opened on another thread while
/// the window is being made; `decoder` yields
/// `media::worker::spawn_decoder(path)`.
struct EarlyDecoder {
    std::filesystem::path path;
    std::future<lum::Result<media::worker::Player, media::MediaError>> decoder;
};

class App final : public ui::Application {
public:
    /// Builds the application in the window: fonts and looks, preferences
    /// from the store, theme, SDI options, the controller map and view
    /// state; then opens `media` and adds the caption files to it.
    /// `early`, when it is for `media`, is the decoder to open it with.
    App(ui::CreationContext& creation, std::optional<std::filesystem::path> media,
        std::vector<std::filesystem::path> captions, std::optional<EarlyDecoder> early = std::nullopt);
    /// The same without a window: `shell` (which must outlive the App)
    /// stands in for it, `store` may be null, and `audio_output` (null for
    /// the system's) is where sessions play their sound. Fonts and looks
    /// are not installed.
    App(Shell& shell, ui::Store* store, std::optional<std::filesystem::path> media,
        std::vector<std::filesystem::path> captions, audio::OutputBackend* audio_output = nullptr);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- the toolkit's hooks

    void update(ui::Context& ctx) override;
    /// Brings the preferences up to date and stores them under "orv-prefs".
    void save(ui::Store& store) override;
    std::chrono::milliseconds auto_save_interval() const override { return std::chrono::seconds(30); }
    /// (8, 8, 8, 180) / 255.
    std::array<float, 4> clear_color() const override;
    bool persist_toolkit_memory() const override { return true; }

    // ---- operations

    /// The shell's current instant.
    Instant now() const;
    /// Replaces the status line with `text`, stamped now.
    void set_status(std::string text);
    /// Applies one action (files, windows, view, SDI, controller) or hands
    /// it to `handle_playback_action`. Stamps user activity.
    void handle_action(const Action& action);
    /// Applies a transport, caption, picture, audio, variant or dropout
    /// action to the session; nothing without one.
    void handle_playback_action(const Action& action);
    /// Opens `path` as the new session; on failure drops the session and
    /// sets `media_error` to "path: error".
    void open_media(const std::filesystem::path& path);
    /// Copies the working settings of the App and the session into `prefs`.
    void sync_prefs();
    /// Fills the Export window for track `track` and opens it.
    void open_export_window(uint64_t track);
    /// Fills the Embed window for track `track` and opens it.
    void open_embed_window(uint64_t track);
    /// The SDI outputs that can play out, taken again when older than 2 s.
    std::vector<SdiPlayoutDevice> sdi_devices() const;
    /// Stops SDI output, then starts it on `device` when one is given.
    void start_sdi_output(std::optional<uint64_t> device);

    // ---- steps of one frame that do not draw (each is one step of
    // `update`, public so that they run without a window)

    /// Opens the first dropped media file; adds dropped caption files to the
    /// session (the new one, when a media file came with them).
    void take_dropped_files(const std::vector<std::filesystem::path>& paths);
    /// Key events to actions (unless `keyboard_taken`), activity stamp, and
    /// the held J or L key followed.
    void take_input(const ui::InputState& input, bool keyboard_taken, ActionQueue& actions);
    /// Follows a held J or L key: starts play after 0.3 s, stops it on
    /// release or when Shift, Alt or Command is held.
    void follow_held_key(const ui::InputState& input);
    /// Feeds the samples played at speed 1 to the live loudness meter.
    void feed_live_meter();
    /// Updates the session's peak meters from the player's peaks.
    void update_peak_meters();
    /// Takes up the output device for the session's sound when its device
    /// failed to open: at once on this thread when `at_once` (the file
    /// before has just let go of the device), else through the session's
    /// tries in the background while it plays.
    void retry_session_audio(bool at_once = false);
    /// Playback, the first pass over background jobs, and the repaint rule.
    void advance_playback();
    /// Uploads the shown picture (or its field) into `video_texture` when it
    /// is not the one it holds. Fails only when the allocator fails.
    lum::Result<void> upload_video_texture(ui::TextureAllocator& textures);
    /// Whether the on-screen controls show; the opacity eased towards 1
    /// while they do or nothing plays, else towards 0; asks for the repaint
    /// at the fade point while playing.
    float step_controls_opacity(bool timecode_editing, bool popup_open, float dt);
    /// Applies the queued actions in order and empties the queue.
    void apply_actions(ActionQueue& actions);

    // ---- settings and the open file

    Prefs prefs;
    std::optional<Session> session;
    /// The last failed open, shown over the empty picture.
    std::optional<std::string> media_error;
    std::optional<ui::Texture> video_texture;
    TextureKey texture_key;

    // ---- view state

    timeline::TimelineView timeline_view;
    bool inspector_open = true;
    uint8_t inspector_tab = 0; ///< 0 Overview, 1 Captions, 2 Audio, 3 Loudness, 4 MediaInfo.
    bool timeline_open = false;
    bool fullscreen = false;
    /// Written by the video view every frame: the controls are in use (the
    /// pointer on them, the timecode field open); read by the next frame.
    bool controls_pinned = false;
    bool show_shortcuts = false;
    bool show_about = false;
    bool center_cut = false;
    bool program_outline = false;
    uint8_t safe_area = 0; ///< 0 off, 1 SMPTE ST 2046-1, 2 legacy.
    uint8_t theme = 2;     ///< 0 dark, 1 light, 2 follow the system.
    uint64_t selected_track = 0;
    /// A text the inspector keeps between frames.
    std::optional<std::string> inspector_text;

    // ---- transport state

    std::optional<HeldKey> held_key;
    std::optional<ScrubDrag> scrub;
    Instant last_activity;
    /// The on-screen controls' opacity, 0 to 1.
    float controls_opacity = 1;

    // ---- SDI output

    std::optional<SdiEngineHandle> sdi_engine;
    SdiOptions sdi_options;
    /// Refreshed by `sdi_devices`, which the menus call through a const App.
    mutable SdiDeviceCache sdi_device_cache;

    // ---- jog controller

    std::optional<ControllerState> controller;
    ControllerStatus controller_status;
    controller::ButtonMap button_map{};
    uint16_t buttons_down = 0;
    bool show_controller_window = false;
    /// The HID bus the reader opens (tests put a scripted one here).
    controller::HidOpener hid_opener = shuttle::open_system_hid;

    /// Starts the reader (`enabled`) or stops it; nothing when it already
    /// is in that state. Clears the held buttons; the status becomes
    /// "no device" or "off".
    void spawn_shuttle_thread(bool enabled);
    /// Takes every waiting controller message: status and held buttons
    /// kept current, status texts shown, mapped buttons queued, then one
    /// step for the frame's jog movement and one shuttle for its last ring
    /// position.
    void drain_controller(ActionQueue& actions);

    // ---- messages and windows

    std::optional<StatusMessage> status;
    ExportWindowState export_window;
    EmbedWindowState embed_window;

private:
    friend struct AppDispatch;
    friend struct PlaybackDispatch;

    void start(ui::Store* store, std::optional<std::filesystem::path> media,
               std::vector<std::filesystem::path> captions);
    static void install_look(ui::Context& ctx);
    void restore_sdi_output();
    /// Sends the whole `sdi_options` to a running engine.
    void send_sdi_options();
    void sync_sdi_burn_in();
    bool handle_window_edges(ui::Context& ctx);
    /// The title bar, the inspector (whose Export or Embed request goes to
    /// `inspector_request`), the audio timeline and the video view.
    void draw_panels(ui::Context& ctx, bool in_resize_zone, float opacity,
                     std::optional<Action>& inspector_request, ActionQueue& actions);
    /// About, the shuttle controller's buttons and the keyboard shortcuts.
    void draw_windows(ui::Context& ctx, ActionQueue& actions);
    /// The export and embed jobs: polled, their windows drawn, new ones
    /// started.
    void run_job_windows(ui::Context& ctx);
    void poll_export_job();
    void poll_embed_job();
    /// Escape was pressed in this frame while a text field had the keyboard.
    bool escape_while_typing(const ui::Context& ctx) const;
    void show_export_window(ui::Context& ctx);
    /// The media file that the Embed window's "Open in player" asks for.
    std::optional<std::filesystem::path> show_embed_window(ui::Context& ctx);
    void release_video_texture();
    void apply_prefs_to_session(Session& opened);
    void poll_hls_scan();
    void drive_waveform_jobs();
    bool loaders_idle() const;
    void request_playback_repaint();
    void navigate_cue(int8_t direction);
    void navigate_dropout(int8_t direction);
    void select_caption(const std::optional<CaptionChoice>& choice);
    void set_deinterlace(media::DeinterlaceMode mode);
    void set_field_view(FieldView mode);
    /// The transport position the navigation actions start from.
    uint64_t position() const;
    void close_media();
    void handle_escape();

    std::unique_ptr<Shell> own_shell_;
    Shell* shell_ = nullptr;
    audio::OutputBackend* audio_output_ = nullptr;
    /// Taken by the first `open_media`.
    std::optional<EarlyDecoder> early_decoder_;
    /// The window reported full screen in the previous frame.
    bool window_was_fullscreen_ = false;
    /// A text field had the keyboard as this frame began: its keys, Escape
    /// too, did not become actions.
    bool field_has_keys_ = false;
};

/// The normal start: the main window (title "Orvane", 1280 × 800 points,
/// at least 720 × 440, no system decorations, the program's icon) with the
/// App over `start`'s media and caption files. 0 when the window closed;
/// 1 with "Error: " and the toolkit's text on standard error when it could
/// not open.
int run_window(StartWindow start);

/// The program's icon: a 256 × 256 RGBA PNG embedded in the program.
std::span<const uint8_t> icon_png();

} // namespace orv::app
