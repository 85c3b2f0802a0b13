#pragma once
/// The label of a playback speed in status messages: the direction arrow, a
/// blank, the magnitude and "×" ("▶ 1×", "◀ ½×", "▶ 16×", "▶ 0.75×").

#include <string>

namespace orv::app {

/// "◀" for a negative speed, else "▶"; then "½" or "¼" for a magnitude
/// within 1e-9 of a half or a quarter, else the magnitude in its shortest
/// decimal form without trailing zeros.
std::string speed_text(double speed);

} // namespace orv::app
