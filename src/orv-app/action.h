#pragma once
/// Every user command of the application, as one small value. Menus, the
/// control bar, the video view, the seek bar, the timecode entry, the
/// inspector, keys and the jog controller append actions to the frame's
/// queue; `App::handle_action` applies them in queue order after the panels
/// have been drawn. An `Action` owns nothing and is copied freely.
///
/// The stored form of an action is an id of the ACTIONS table (actions.h),
/// never the variant's index.

#include <cstdint>
#include <optional>
#include <variant>

#include "orv-app/session/caption_choice.h"

namespace orv::app {

namespace action {

// Files and windows
struct Open {
    friend bool operator==(Open, Open) = default;
};
struct AddCaptionFiles {
    /// From the Captions tab's button: a cancelled dialog leaves the tab's
    /// selection as it was (the menu and the key select the last file).
    bool from_captions_tab = false;
    friend bool operator==(AddCaptionFiles, AddCaptionFiles) = default;
};
struct OpenExport {
    friend bool operator==(OpenExport, OpenExport) = default;
};
struct OpenEmbed {
    friend bool operator==(OpenEmbed, OpenEmbed) = default;
};
struct CloseMedia {
    friend bool operator==(CloseMedia, CloseMedia) = default;
};
struct Quit {
    friend bool operator==(Quit, Quit) = default;
};

// Transport
struct PlayPause {
    friend bool operator==(PlayPause, PlayPause) = default;
};
struct Step {
    int64_t frames;
    friend bool operator==(Step, Step) = default;
};
struct HoldKey {
    int8_t direction;
    friend bool operator==(HoldKey, HoldKey) = default;
}; ///< -1 J, +1 L
struct Slow {
    int8_t direction;
    friend bool operator==(Slow, Slow) = default;
};
struct Shuttle {
    int8_t ring;
    friend bool operator==(Shuttle, Shuttle) = default;
}; ///< -7..7
struct Cue {
    int8_t direction;
    friend bool operator==(Cue, Cue) = default;
};
struct Skip {
    int32_t seconds;
    friend bool operator==(Skip, Skip) = default;
};
struct First {
    friend bool operator==(First, First) = default;
};
struct Last {
    friend bool operator==(Last, Last) = default;
};
struct Seek {
    uint64_t frame;
    friend bool operator==(Seek, Seek) = default;
};
struct GoToFrame {
    uint64_t frame;
    friend bool operator==(GoToFrame, GoToFrame) = default;
};
struct GoToTimecode {
    friend bool operator==(GoToTimecode, GoToTimecode) = default;
};
struct ScrubStart {
    uint64_t frame;
    friend bool operator==(ScrubStart, ScrubStart) = default;
};
struct ScrubMove {
    uint64_t frame;
    friend bool operator==(ScrubMove, ScrubMove) = default;
};
struct ScrubEnd {
    friend bool operator==(ScrubEnd, ScrubEnd) = default;
};

// Captions and picture
struct SelectCaption {
    std::optional<CaptionChoice> choice; ///< none: captions off
    friend bool operator==(const SelectCaption&, const SelectCaption&) = default;
};
struct CycleCaption {
    friend bool operator==(CycleCaption, CycleCaption) = default;
};
struct SetDeinterlace {
    uint8_t mode;
    friend bool operator==(SetDeinterlace, SetDeinterlace) = default;
}; ///< 0 off, 1 auto, 2 on
struct CycleDeinterlace {
    friend bool operator==(CycleDeinterlace, CycleDeinterlace) = default;
};
struct SetFieldView {
    uint8_t mode;
    friend bool operator==(SetFieldView, SetFieldView) = default;
}; ///< 0 frame, 1 fields, 2 top, 3 bottom
struct CycleFieldView {
    friend bool operator==(CycleFieldView, CycleFieldView) = default;
};
struct SetSafeArea {
    uint8_t style;
    friend bool operator==(SetSafeArea, SetSafeArea) = default;
}; ///< 0 off, 1 ST 2046-1, 2 legacy
struct CycleSafeArea {
    friend bool operator==(CycleSafeArea, CycleSafeArea) = default;
};
struct ToggleCenterCut {
    friend bool operator==(ToggleCenterCut, ToggleCenterCut) = default;
};
struct ToggleOutline {
    friend bool operator==(ToggleOutline, ToggleOutline) = default;
};

// Audio
struct ToggleMute {
    friend bool operator==(ToggleMute, ToggleMute) = default;
};
struct ToggleScrubAudio {
    friend bool operator==(ToggleScrubAudio, ToggleScrubAudio) = default;
};
struct SetVolume {
    float volume;
    friend bool operator==(SetVolume, SetVolume) = default;
};
struct SelectAudio {
    uint64_t index;
    friend bool operator==(SelectAudio, SelectAudio) = default;
};
struct SelectVariant {
    uint64_t index;
    friend bool operator==(SelectVariant, SelectVariant) = default;
};

// Panels and the main window
struct ToggleInspector {
    friend bool operator==(ToggleInspector, ToggleInspector) = default;
};
struct ToggleTimeline {
    friend bool operator==(ToggleTimeline, ToggleTimeline) = default;
};
struct Dropout {
    int8_t direction;
    friend bool operator==(Dropout, Dropout) = default;
};
struct ShowInspectorTab {
    uint8_t tab;
    friend bool operator==(ShowInspectorTab, ShowInspectorTab) = default;
}; ///< 0 Overview .. 4 MediaInfo
struct ToggleFullscreen {
    friend bool operator==(ToggleFullscreen, ToggleFullscreen) = default;
};
struct Escape {
    friend bool operator==(Escape, Escape) = default;
};
struct SetTheme {
    uint8_t theme;
    friend bool operator==(SetTheme, SetTheme) = default;
}; ///< 0 dark, 1 light, 2 system
struct Minimize {
    friend bool operator==(Minimize, Minimize) = default;
};
struct ToggleMaximize {
    friend bool operator==(ToggleMaximize, ToggleMaximize) = default;
};
struct ShowAbout {
    friend bool operator==(ShowAbout, ShowAbout) = default;
};
struct ToggleShortcuts {
    friend bool operator==(ToggleShortcuts, ToggleShortcuts) = default;
};

// SDI output and the controller
struct SelectSdiDevice {
    std::optional<uint64_t> device; ///< none: output off
    friend bool operator==(const SelectSdiDevice&, const SelectSdiDevice&) = default;
};
struct ToggleSdi {
    friend bool operator==(ToggleSdi, ToggleSdi) = default;
};
struct SetSdiMode {
    uint32_t kind; ///< 1 a fixed display mode, anything else automatic
    uint32_t code; ///< four-character display-mode code
    friend bool operator==(SetSdiMode, SetSdiMode) = default;
};
struct ToggleSdiCaptions {
    friend bool operator==(ToggleSdiCaptions, ToggleSdiCaptions) = default;
};
struct ToggleSdiTimecode {
    friend bool operator==(ToggleSdiTimecode, ToggleSdiTimecode) = default;
};
struct ToggleSdiBurnCaptions {
    friend bool operator==(ToggleSdiBurnCaptions, ToggleSdiBurnCaptions) = default;
};
struct ToggleSdiBurnGuides {
    friend bool operator==(ToggleSdiBurnGuides, ToggleSdiBurnGuides) = default;
};
struct ToggleController {
    friend bool operator==(ToggleController, ToggleController) = default;
};
struct ToggleControllerWindow {
    friend bool operator==(ToggleControllerWindow, ToggleControllerWindow) = default;
};

} // namespace action

/// The variants in declaration order.
using Action =
    std::variant<action::Open, action::AddCaptionFiles, action::OpenExport, action::OpenEmbed,
                 action::CloseMedia, action::Quit, action::PlayPause, action::Step, action::HoldKey,
                 action::Slow, action::Shuttle, action::Cue, action::Skip, action::First, action::Last,
                 action::Seek, action::GoToFrame, action::GoToTimecode, action::ScrubStart, action::ScrubMove,
                 action::ScrubEnd, action::SelectCaption, action::CycleCaption, action::SetDeinterlace,
                 action::CycleDeinterlace, action::SetFieldView, action::CycleFieldView, action::SetSafeArea,
                 action::CycleSafeArea, action::ToggleCenterCut, action::ToggleOutline, action::ToggleMute,
                 action::ToggleScrubAudio, action::SetVolume, action::SelectAudio, action::SelectVariant,
                 action::ToggleInspector, action::ToggleTimeline, action::Dropout, action::ShowInspectorTab,
                 action::ToggleFullscreen, action::Escape, action::SetTheme, action::Minimize,
                 action::ToggleMaximize, action::ShowAbout, action::ToggleShortcuts, action::SelectSdiDevice,
                 action::ToggleSdi, action::SetSdiMode, action::ToggleSdiCaptions, action::ToggleSdiTimecode,
                 action::ToggleSdiBurnCaptions, action::ToggleSdiBurnGuides, action::ToggleController,
                 action::ToggleControllerWindow>;

} // namespace orv::app
