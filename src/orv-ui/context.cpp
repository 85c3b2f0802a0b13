/*
 * Runs one window's ImGui context through each frame. begin_frame stores the input, refreshes
 * ImGui's copy of the look when it changed, feeds queued button and key changes, and opens the
 * ImGui frame; the application then lays out its widgets; end_frame fixes the window order, picks
 * the cursor and renders. Both ends ask for another frame while queued changes or visible state
 * have yet to settle. The Context methods are thin wrappers over the shared Impl: window commands
 * and the cursor are only recorded there, and begin_frame clears them, so they must be read before
 * the next frame starts.
 */
#include <cfloat>
#include <cstdio>

#include "orv-ui/context_impl.h"
#include "orv-ui/fonts.h"

namespace orv::ui {

namespace {

/// ImGui's key table points into `io.KeysDown` by our own key numbers.
void map_imgui_keys(ImGuiIO& io)
{
    // The slots written here are the same ones feed_key_changes sets in `io.KeysDown`, so both
    // must go on using the plain number of Key as index.
    io.KeyMap[ImGuiKey_Tab] = int(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = int(Key::ArrowLeft);
    io.KeyMap[ImGuiKey_RightArrow] = int(Key::ArrowRight);
    io.KeyMap[ImGuiKey_UpArrow] = int(Key::ArrowUp);
    io.KeyMap[ImGuiKey_DownArrow] = int(Key::ArrowDown);
    io.KeyMap[ImGuiKey_PageUp] = int(Key::PageUp);
    io.KeyMap[ImGuiKey_PageDown] = int(Key::PageDown);
    io.KeyMap[ImGuiKey_Home] = int(Key::Home);
    io.KeyMap[ImGuiKey_End] = int(Key::End);
    io.KeyMap[ImGuiKey_Insert] = int(Key::Insert);
    io.KeyMap[ImGuiKey_Delete] = int(Key::Delete);
    io.KeyMap[ImGuiKey_Backspace] = int(Key::Backspace);
    io.KeyMap[ImGuiKey_Space] = int(Key::Space);
    io.KeyMap[ImGuiKey_Enter] = int(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = int(Key::Escape);
    // Both of ImGui's Enter keys read one slot, so a press of Key::Enter looks to ImGui like both
    // going down.
    io.KeyMap[ImGuiKey_KeyPadEnter] = int(Key::Enter);
    io.KeyMap[ImGuiKey_A] = int(Key::A);
    io.KeyMap[ImGuiKey_C] = int(Key::C);
    io.KeyMap[ImGuiKey_V] = int(Key::V);
    io.KeyMap[ImGuiKey_X] = int(Key::X);
    io.KeyMap[ImGuiKey_Y] = int(Key::Y);
    io.KeyMap[ImGuiKey_Z] = int(Key::Z);
}

// ImGui passes back `io.ClipboardUserData`, which the constructor sets to the Impl. The returned
// pointer must outlive this call, hence the static string; with no shell, or nothing on the
// clipboard, ImGui gets empty text.
const char* get_clipboard(void* user)
{
    auto* impl = static_cast<Context::Impl*>(user);
    static thread_local std::string text; // ImGui reads it before the next call.
    text = impl->shell ? impl->shell->clipboard().value_or("") : "";
    return text.c_str();
}

void set_clipboard(void* user, const char* text)
{
    auto* impl = static_cast<Context::Impl*>(user);
    if (impl->shell)
        impl->shell->set_clipboard(text);
}

// Relies on packed() giving the byte order of ImGui's own 32-bit colours; a different order would
// swap channels in everything ImGui draws itself.
ImVec4 f4(Color c)
{
    return ImGui::ColorConvertU32ToFloat4(c.packed());
}

} // namespace

// True while a button or key change still waits for a later frame. begin_frame asks for a repaint
// on it, as otherwise a queued release could sit there until the next input woke the loop.
bool ImGuiTransitions::pending() const
{
    for (const auto& queue : buttons)
        if (!queue.empty())
            return true;
    return !keys.empty();
}

Context::Impl::Impl()
{
    imgui = ImGui::CreateContext();
    // CreateContext leaves an already current context in place, so with a second window the
    // settings below would go to the first one's context without this call.
    ImGui::SetCurrentContext(imgui);
    ImGuiIO& io = ImGui::GetIO();
    // No file names: ImGui neither loads nor writes its own settings and log files. Panel sizes
    // are kept by save_memory instead.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigWindowsResizeFromEdges = true;
    io.ConfigInputTextCursorBlink = true;
    // Resizing from window edges, switched on above, works only with this flag, because ImGui
    // wants the cursor to show where an edge can be grabbed. end_frame passes the cursor on.
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // The renderer honours draw commands' vertex offsets: meshes may exceed
    // what 16-bit indices reach.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // ImGui keeps this raw pointer, so the Impl must stay at its address for as long as the
    // context exists.
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
    map_imgui_keys(io);
    text = std::make_unique<TextEngine>();
}

Context::Impl::~Impl()
{
    // Names the context instead of relying on the current one, which may belong to another window.
    // This body runs before the members are destroyed, so the text engine and fonts still exist
    // here.
    ImGui::DestroyContext(imgui);
}

// Resolves the look on first use, so it can be asked for before the first frame. resolve_style
// puts a new object in place of the old one, so don't keep the reference across a change of theme
// or styles.
const Style& Context::Impl::current_style()
{
    if (!style)
        resolve_style();
    return *style;
}

// Builds a new shared style rather than changing the old one, so a Ui that already holds the
// previous pointer keeps a consistent look to its end. ImGui's copy follows at the next
// begin_frame, through `style_changed`.
void Context::Impl::resolve_style()
{
    std::optional<bool> system;
    if (preference == ThemePreference::System) {
        // The system is asked only while there is no stored answer; later calls reuse it.
        if (!system_dark)
            system_dark = system_prefers_dark();
        system = *system_dark;
    }
    // Dark wins when the preference is Dark, or when it is System and `system` is true or has no
    // value. A Light preference leaves `system` empty too, but the comparison with System keeps
    // that from counting as dark.
    const bool use_dark = preference == ThemePreference::Dark ||
                          (preference == ThemePreference::System && system.value_or(true));
    style = std::make_shared<const Style>(use_dark ? dark : light);
    style_changed = true;
}

void Context::Impl::apply_imgui_style()
{
    // ImGui draws few things itself (text fields, scroll bars, table column
    // edges, window resize edges); they get the look's values.
    const Style& s = current_style();
    const Visuals& v = s.visuals;
    ImGuiStyle& st = ImGui::GetStyle();
    // Starts again from ImGui's defaults, so that nothing from the previous look survives in a
    // field not set below.
    st = ImGuiStyle();
    st.Alpha = 1;
    st.DisabledAlpha = v.disabled_alpha;
    st.WindowPadding = {0, 0};
    st.WindowRounding = v.window_rounding;
    st.WindowBorderSize = 0;
    st.ChildRounding = 0;
    st.ChildBorderSize = 0;
    st.PopupRounding = v.menu_rounding;
    st.PopupBorderSize = 0;
    st.FramePadding = {4, 4};
    st.FrameRounding = v.widgets.inactive.corner_radius;
    st.FrameBorderSize = 0;
    st.ItemSpacing = im(s.spacing.item_spacing);
    st.ItemInnerSpacing = {s.spacing.icon_spacing, s.spacing.item_spacing.y};
    st.CellPadding = {4, 0};
    st.IndentSpacing = s.spacing.indent;
    st.ScrollbarSize = s.spacing.scroll_bar_width;
    // Half the width gives the grab round ends: a bar 8 points wide gets a radius of 4.
    st.ScrollbarRounding = s.spacing.scroll_bar_width * 0.5f;
    st.GrabMinSize = 16;
    st.GrabRounding = v.widgets.inactive.corner_radius;
    st.WindowMinSize = {32, 32};
    st.TouchExtraPadding = {0, 0};
    st.AntiAliasedLines = true;
    st.AntiAliasedFill = true;
    st.MouseCursorScale = 1;

    const Color strong = v.strong_text_color();
    const Color clear = Color::transparent();
    ImVec4* c = st.Colors;
    c[ImGuiCol_Text] = f4(strong);
    c[ImGuiCol_TextDisabled] = f4(v.weak_text_color);
    c[ImGuiCol_WindowBg] = f4(v.window_fill);
    c[ImGuiCol_ChildBg] = f4(clear);
    c[ImGuiCol_PopupBg] = f4(v.window_fill);
    c[ImGuiCol_Border] = f4(v.window_stroke.color);
    c[ImGuiCol_BorderShadow] = f4(clear);
    // The same fill in all three states: a text field's background doesn't change under the
    // pointer or while it is edited.
    c[ImGuiCol_FrameBg] = f4(v.extreme_bg_color);
    c[ImGuiCol_FrameBgHovered] = f4(v.extreme_bg_color);
    c[ImGuiCol_FrameBgActive] = f4(v.extreme_bg_color);
    c[ImGuiCol_TitleBg] = f4(v.window_fill);
    c[ImGuiCol_TitleBgActive] = f4(v.window_fill);
    c[ImGuiCol_TitleBgCollapsed] = f4(v.window_fill);
    c[ImGuiCol_MenuBarBg] = f4(v.panel_fill);
    c[ImGuiCol_ScrollbarBg] = f4(clear);
    c[ImGuiCol_ScrollbarGrab] = f4(v.widgets.inactive.bg_fill);
    c[ImGuiCol_ScrollbarGrabHovered] = f4(v.widgets.hovered.bg_fill);
    c[ImGuiCol_ScrollbarGrabActive] = f4(v.widgets.active.bg_fill);
    c[ImGuiCol_CheckMark] = f4(v.accent);
    c[ImGuiCol_SliderGrab] = f4(v.accent);
    c[ImGuiCol_SliderGrabActive] = f4(v.accent);
    c[ImGuiCol_Button] = f4(v.widgets.inactive.bg_fill);
    c[ImGuiCol_ButtonHovered] = f4(v.widgets.hovered.bg_fill);
    c[ImGuiCol_ButtonActive] = f4(v.widgets.active.bg_fill);
    c[ImGuiCol_Header] = f4(v.selection.bg_fill);
    c[ImGuiCol_HeaderHovered] = f4(v.widgets.hovered.weak_bg_fill);
    c[ImGuiCol_HeaderActive] = f4(v.widgets.active.weak_bg_fill);
    c[ImGuiCol_Separator] = f4(v.widgets.noninteractive.bg_stroke.color);
    c[ImGuiCol_SeparatorHovered] = f4(v.accent);
    c[ImGuiCol_SeparatorActive] = f4(v.accent);
    c[ImGuiCol_ResizeGrip] = f4(clear);
    c[ImGuiCol_ResizeGripHovered] = f4(clear);
    c[ImGuiCol_ResizeGripActive] = f4(clear);
    c[ImGuiCol_Tab] = f4(v.widgets.inactive.bg_fill);
    c[ImGuiCol_TabHovered] = f4(v.widgets.hovered.bg_fill);
    c[ImGuiCol_TabActive] = f4(v.widgets.active.bg_fill);
    c[ImGuiCol_TabUnfocused] = f4(v.widgets.inactive.bg_fill);
    c[ImGuiCol_TabUnfocusedActive] = f4(v.widgets.active.bg_fill);
    c[ImGuiCol_PlotLines] = f4(v.accent);
    c[ImGuiCol_PlotLinesHovered] = f4(v.accent);
    c[ImGuiCol_PlotHistogram] = f4(v.accent);
    c[ImGuiCol_PlotHistogramHovered] = f4(v.accent);
    c[ImGuiCol_TableHeaderBg] = f4(v.faint_bg_color);
    c[ImGuiCol_TableBorderStrong] = f4(v.widgets.noninteractive.bg_stroke.color);
    c[ImGuiCol_TableBorderLight] = f4(v.widgets.noninteractive.bg_stroke.color);
    c[ImGuiCol_TableRowBg] = f4(clear);
    c[ImGuiCol_TableRowBgAlt] = f4(v.striped ? v.faint_bg_color : clear);
    c[ImGuiCol_TextSelectedBg] = f4(v.selection.bg_fill);
    c[ImGuiCol_DragDropTarget] = f4(v.accent);
    c[ImGuiCol_NavHighlight] = f4(v.accent);
    c[ImGuiCol_NavWindowingHighlight] = f4(v.accent);
    c[ImGuiCol_NavWindowingDimBg] = f4(Color::black_alpha(100));
    c[ImGuiCol_ModalWindowDimBg] = f4(Color::black_alpha(100));
    // Must come after current_style() above, which sets the flag again when it has to resolve the
    // look; cleared earlier, it would cause a second, needless pass in the next frame.
    style_changed = false;
}

void Context::Impl::feed_imgui()
{
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = im(input.screen_rect.size());
    io.DisplayFramebufferScale = {input.pixels_per_point, input.pixels_per_point};
    // ImGui needs a time step above zero, and two frames can carry the same time.
    io.DeltaTime = std::max(input.dt, 1e-4f);

    // Queue every change in order; hand ImGui one change per button and key
    // in each frame (it samples states, it does not read events).
    frame_text.clear();
    for (const InputEvent& event : input.events) {
        if (const auto* b = std::get_if<PointerButtonEvent>(&event))
            transitions.buttons[size_t(b->button)].push_back({b->pressed, b->clicks, b->pos});
        else if (const auto* k = std::get_if<KeyEvent>(&event); k && !k->repeat)
            transitions.keys.push_back({k->key, k->pressed, k->modifiers});
        else if (const auto* t = std::get_if<TextEvent>(&event))
            frame_text += t->text;
    }
    // A field focused by code: once it is active (from the frame after it
    // activated), it gets everything typed meanwhile, then this frame's.
    bool hold_keys = false;
    if (focus_hold) {
        // `frames_left` counts down only while the field is not yet active, because the first test
        // ends the condition. On running out, the held text is handed over anyway. With "ab" held
        // and "c" typed now, ImGui gets "abc".
        if (imgui->ActiveId == focus_hold->item || --focus_hold->frames_left <= 0) {
            frame_text.insert(0, focus_hold->text);
            focus_hold.reset();
        } else {
            focus_hold->text += frame_text;
            hold_keys = true;
        }
    }
    if (!hold_keys)
        io.AddInputCharactersUTF8(frame_text.c_str());
    primary_release_clicks = 0;
    delivered_input = false;
    // A button change is seen with the pointer where it happened, not where
    // the pointer went after it in the same frame (a click and a move away
    // while a frame takes long). The widget under the pointer is known from
    // the frame after the pointer came to it: a press that arrives with the
    // pointer (a tap, or a quick click) waits one frame there, with the
    // changes behind it, so that it lands on that widget rather than none.
    std::optional<Vec2> pointer = input.pointer.pos;
    bool placed = false;
    for (size_t b = 0; b < pointer_button_count; ++b) {
        auto& queue = transitions.buttons[b];
        if (queue.empty())
            continue;
        // A copy, since pop_front below destroys the queue's element while `change` is still
        // needed.
        const ImGuiTransitions::ButtonChange change = queue.front();
        if (!placed) {
            pointer = change.pos;
            placed = true;
        }
        // Example: the pointer was last fed at (50, 50) and a tap arrives at (10, 10). This frame
        // only moves ImGui's pointer there; the next delivers the press, as the positions now
        // match; the one after delivers the release. `press_waited` limits the wait to one frame,
        // even if another button's change has placed the pointer elsewhere.
        if (change.down && pointer != fed_pointer_pos && !press_waited[b]) {
            press_waited[b] = true;
            continue;
        }
        press_waited[b] = false;
        queue.pop_front();
        delivered_input = true;
        io.MouseDown[b] = change.down;
        if (!change.down && b == size_t(PointerButton::Primary))
            primary_release_clicks = change.clicks;
    }
    // ImGui takes -FLT_MAX as "no mouse", so nothing is hovered once the pointer has left the
    // window.
    io.MousePos = pointer ? im(*pointer) : ImVec2(-FLT_MAX, -FLT_MAX);
    fed_pointer_pos = pointer;
    const Modifiers modifiers = hold_keys ? input.modifiers : feed_key_changes(io);
    // ImGui counts wheel steps, the input counts points: 100 points of scrolling become 2 steps.
    io.MouseWheel = input.scroll_delta.y / 50.0f;
    io.MouseWheelH = -input.scroll_delta.x / 50.0f;
    io.KeyCtrl = modifiers.ctrl;
    io.KeyShift = modifiers.shift;
    io.KeyAlt = modifiers.alt;
    io.KeySuper = modifiers.mac_cmd;
}

// Hands over the longest run of queued changes that ImGui can tell apart in one frame, and returns
// the modifiers to show with it. The run stops before a key's second change, a second press, or a
// change of modifiers. A down, A up takes two frames; releases of A and B under equal modifiers
// share one. The first change passes every test, so the queue shrinks on each call.
Modifiers Context::Impl::feed_key_changes(ImGuiIO& io)
{
    auto& queue = transitions.keys;
    if (queue.empty())
        return input.modifiers;
    const Modifiers modifiers = queue.front().modifiers;
    std::array<bool, key_count> changed{};
    bool pressed = false;
    while (!queue.empty()) {
        const ImGuiTransitions::KeyChange& change = queue.front();
        const size_t k = size_t(change.key);
        if (changed[k] || (change.down && pressed) || change.modifiers != modifiers)
            break;
        changed[k] = true;
        pressed = pressed || change.down;
        io.KeysDown[k] = change.down;
        queue.pop_front();
    }
    delivered_input = true;
    // The modifiers of the changes ImGui sees now, until the queue is empty.
    return queue.empty() && !pressed ? input.modifiers : modifiers;
}

void Context::Impl::begin_frame(InputState frame_input, const ViewportInfo& frame_viewport)
{
    // ImGui's functions act on one global current context, so this comes before any other ImGui
    // call of the frame.
    ImGui::SetCurrentContext(imgui);
    input = std::move(frame_input);
    viewport = frame_viewport;
    ++frame;
    if (!style || style_changed)
        apply_imgui_style();
    feed_imgui();
    text->set_pixels_per_point(input.pixels_per_point);
    ImGuiIO& io = ImGui::GetIO();
    if (textures)
        field_fonts.prepare(*io.Fonts, text->fonts(), input.pixels_per_point, *textures);
    // NewFrame requires a built font atlas. This covers frames without textures, where prepare is
    // skipped, and any case where prepare leaves the atlas unbuilt.
    if (!io.Fonts->IsBuilt())
        io.Fonts->Build();
    ImGui::NewFrame();
    // Hover runs one frame behind: the candidate left by the last frame wins in this one, and the
    // search starts afresh.
    hover_winner = hover_candidate;
    hover_candidate = 0;
    // Escape closes open menus (a text field being edited takes it first).
    if (input.count_presses(Key::Escape) > 0 && imgui->OpenPopupStack.Size > 0 &&
        !(imgui->ActiveId != 0 && imgui->InputTextState.ID == imgui->ActiveId))
        ImGui::ClosePopupToLevel(0, true);

    available = input.screen_rect;
    central_done = false;
    cursor.reset();
    commands = ShellCommands{};
    modal_windows.clear();
    back_windows.clear();
    released.reset();
    // A capture lasts only while ImGui still has its widget active. Checked after NewFrame, which
    // may itself drop the active item.
    if (capture && ImGui::GetActiveID() != capture->id.value)
        capture.reset();
    if (transitions.pending())
        signal->request_now(false);
}

void Context::Impl::end_frame()
{
    // Each call puts its window behind all others, so the last in the list ends up rearmost.
    // Modals below work the other way round: the last is on top.
    for (ImGuiWindow* window : back_windows)
        ImGui::BringWindowToDisplayBack(window);
    if (!modal_windows.empty()) {
        for (ImGuiWindow* window : modal_windows)
            ImGui::BringWindowToDisplayFront(window);
        // Popups and tooltips (a modal's own combo box, say) stay above it.
        std::vector<ImGuiWindow*> floating;
        for (ImGuiWindow* window : imgui->Windows)
            if (window->Active && (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)))
                floating.push_back(window);
        for (ImGuiWindow* window : floating)
            ImGui::BringWindowToDisplayFront(window);
    }

    // A shape set through set_cursor beats the one ImGui chose.
    if (cursor) {
        frame_cursor = *cursor;
    } else {
        switch (ImGui::GetMouseCursor()) {
        case ImGuiMouseCursor_TextInput: frame_cursor = CursorShape::Text; break;
        case ImGuiMouseCursor_ResizeEW: frame_cursor = CursorShape::ResizeHorizontal; break;
        case ImGuiMouseCursor_ResizeNS: frame_cursor = CursorShape::ResizeVertical; break;
        case ImGuiMouseCursor_ResizeNWSE: frame_cursor = CursorShape::ResizeNwSe; break;
        case ImGuiMouseCursor_ResizeNESW: frame_cursor = CursorShape::ResizeNeSw; break;
        case ImGuiMouseCursor_Hand: frame_cursor = CursorShape::PointingHand; break;
        case ImGuiMouseCursor_NotAllowed: frame_cursor = CursorShape::NotAllowed; break;
        default: frame_cursor = CursorShape::Default; break;
        }
    }
    ImGui::Render();
    text->end_frame();
    if (!settled())
        signal->request_now(false);
}

// Compares a signature of this frame's state with the stored one, then stores the new one. Call it
// once per frame: a second call would compare the state with itself and report it as settled.
bool Context::Impl::settled()
{
    // Immediate-mode state moves on over frames: what a click did is drawn
    // in the next frame, a popup opened now is measured in the next one and
    // shown in the one after, hover moves one frame after the pointer. Draw
    // until nothing of that changed any more.
    if (delivered_input)
        return false;
    const ImGuiContext& g = *imgui;
    uint64_t signature = 1469598103934665603ull;
    // Folds each value in by xor and multiply, so order counts as well as values.
    auto mix = [&](uint64_t v) { signature = (signature ^ v) * 1099511628211ull; };
    mix(uint64_t(g.OpenPopupStack.Size));
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        mix(popup.PopupId);
    mix(g.ActiveId);
    mix(hover_candidate);
    mix(g.NavWindow ? g.NavWindow->ID : 0);
    for (const ImGuiWindow* window : g.Windows)
        if (window->Active && (window->Appearing || window->HiddenFramesCannotSkipItems > 0 ||
                               window->HiddenFramesCanSkipItems > 0))
            return false;
    // When the pointer moves from widget A to B, the first frame has candidate B but winner A and
    // is not settled. In the next both are B and the signature repeats, so drawing can stop.
    const bool same = signature == settled_signature && hover_candidate == hover_winner;
    settled_signature = signature;
    return same;
}

void Context::Impl::load_memory()
{
    if (!store || !persist)
        return;
    const std::optional<std::string> stored = store->get("orv-ui.panels");
    if (!stored)
        return;
    // "name=size" pairs separated by line feeds.
    std::string_view rest(*stored);
    while (!rest.empty()) {
        // Without a final line feed, find gives npos and the minimum takes the rest.
        // "left=200.0\nright=5" yields 10 characters, then 7.
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // Splits at the last '=', so a panel name may contain one: "a=b=120.0" is panel "a=b" with
        // size 120.
        const size_t eq = line.rfind('=');
        if (eq == std::string_view::npos)
            continue;
        char* stop = nullptr;
        const std::string number(line.substr(eq + 1));
        const float size = std::strtof(number.c_str(), &stop);
        // Takes the number only if all of it was read. An empty one also passes that test but
        // reads as 0, which `size > 0` rejects. If a name occurs twice, the later line wins.
        if (stop && *stop == '\0' && std::isfinite(size) && size > 0)
            panel_sizes.insert_or_assign(std::string(line.substr(0, eq)), size);
    }
}

void Context::Impl::save_memory()
{
    if (!store || !persist || !panel_sizes_changed)
        return;
    std::string out;
    for (const auto& [name, size] : panel_sizes) {
        char number[32];
        std::snprintf(number, sizeof number, "%.1f", double(size));
        out += name;
        out += '=';
        out += number;
        out += '\n';
    }
    store->set("orv-ui.panels", std::move(out));
    panel_sizes_changed = false;
}

// Uses `style` directly without resolving it, so begin_frame must have run. The cursor starts in
// the corner the layout grows from: for an area from (0, 0) to (300, 200) that is (300, 0) right
// to left, (0, 200) bottom up, else (0, 0).
Ui Context::Impl::root_ui(Id id, const Rect& area, const Layout& layout)
{
    auto state = std::make_shared<Ui::State>();
    state->id = id;
    state->max_rect = area;
    state->layout = layout;
    state->style = style;
    state->item_spacing = style->spacing.item_spacing;
    state->clip = area;
    state->cursor = layout.main == Direction::RightToLeft ? Vec2{area.right(), area.top()}
                    : layout.main == Direction::BottomUp  ? Vec2{area.left(), area.bottom()}
                                                          : area.min;
    state->min_rect = {state->cursor, state->cursor};
    state->row_bottom = area.top();
    return Ui(*context, std::move(state));
}

// ---- Context

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl))
{
    // root_ui needs this way back to build a Ui. It stays valid because a Context can be neither
    // copied nor moved.
    impl_->context = this;
}
Context::~Context() = default;

const InputState& Context::input() const
{
    return impl_->input;
}
uint64_t Context::frame_number() const
{
    return impl_->frame;
}
Memory& Context::memory()
{
    return impl_->memory;
}

bool Context::wants_keyboard_input() const
{
    const ImGuiContext& g = *impl_->imgui;
    // An active widget alone is not enough: a dragged slider is active too, but the text state
    // then doesn't carry its ID.
    return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

bool Context::is_pointer_over_area() const
{
    return impl_->imgui->HoveredWindow != nullptr;
}

bool Context::is_popup_open() const
{
    return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

const Style& Context::style() const
{
    return impl_->current_style();
}

void Context::set_styles(Style dark, Style light)
{
    impl_->dark = std::move(dark);
    impl_->light = std::move(light);
    impl_->resolve_style();
}

ThemePreference Context::theme_preference() const
{
    return impl_->preference;
}

void Context::set_theme_preference(ThemePreference preference)
{
    // The second test lets the first call through when it repeats the initial preference and no
    // look is resolved yet.
    if (preference == impl_->preference && impl_->style)
        return;
    impl_->preference = preference;
    impl_->resolve_style();
}

bool Context::dark_mode() const
{
    return style().visuals.dark;
}
TextEngine& Context::text()
{
    return *impl_->text;
}
void Context::set_fonts(FontDefinitions fonts)
{
    impl_->text->set_fonts(std::move(fonts));
}

float Context::text_width(std::string_view text, const FontId& font)
{
    return impl_->text->text_width(text, font);
}

Painter Context::layer_painter(Layer layer)
{
    ImDrawList* list =
        layer == Layer::Background ? ImGui::GetBackgroundDrawList() : ImGui::GetForegroundDrawList();
    return Painter(*this, list, impl_->input.screen_rect);
}

TextureAllocator& Context::textures()
{
    return *impl_->textures;
}
Rect Context::available_rect() const
{
    return impl_->available;
}

void Context::request_repaint()
{
    impl_->signal->request_now(false);
}

void Context::request_repaint_after(std::chrono::nanoseconds delay)
{
    // The delay counts from this call, not from the start of the frame.
    impl_->signal->request_at(RepaintSignal::Clock::now() +
                                  std::chrono::duration_cast<RepaintSignal::Clock::duration>(delay),
                              false);
}

Waker Context::waker() const
{
    return Waker(impl_->signal);
}
const ViewportInfo& Context::viewport() const
{
    return impl_->viewport;
}
void Context::close_window()
{
    impl_->commands.close = true;
}
void Context::minimize_window()
{
    impl_->commands.minimize = true;
}
void Context::set_maximized(bool maximized)
{
    impl_->commands.maximize = maximized;
}
void Context::set_fullscreen(bool fullscreen)
{
    impl_->commands.fullscreen = fullscreen;
}
void Context::start_window_drag()
{
    impl_->commands.start_drag = true;
}
void Context::start_window_resize(ResizeDirection direction)
{
    impl_->commands.start_resize = direction;
}
void Context::set_cursor(CursorShape shape)
{
    impl_->cursor = shape;
}

void Context::copy_text(std::string text)
{
    if (impl_->shell)
        impl_->shell->set_clipboard(text);
}

std::optional<std::string> Context::clipboard_text() const
{
    return impl_->shell ? impl_->shell->clipboard() : std::nullopt;
}

namespace detail {

void log_message(std::string_view text)
{
    // The precision gives the length, as a string_view need not end in a zero byte.
    std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
}

} // namespace detail

} // namespace orv::ui
