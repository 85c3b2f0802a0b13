#pragma once
/// Which optional buttons of the control bar the transport row has room for
/// in this frame (its width budget, seek_bar.h). The control bar draws a
/// button only when its grant is set; the row recomputes them every frame.

namespace orv::app::osd {

struct ControlBarGrants {
    bool fullscreen = false;
    bool captions = false;
    bool quality = false;
    bool sdi = false;
    bool mute = false;
    bool picture = false;
    bool inspector = false;
    bool timeline = false;
    bool volume = false;

    friend bool operator==(const ControlBarGrants&, const ControlBarGrants&) = default;
};

} // namespace orv::app::osd
