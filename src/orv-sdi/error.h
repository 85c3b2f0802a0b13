#pragma once
/// The failures of SDI playout that the operator sees. Their texts are
/// shown as they stand, in the status line and after "SDI output: ".

#include <string>
#include <variant>

#include "lum-base/format.h"

namespace orv::sdi {

struct SdiError {
    /// The card's driver is not installed (only the DeckLink bindings can tell).
    struct DriverMissing {};
    /// No connected device with the id.
    struct NoDevice {
        std::string text;
    };
    /// A connected device that has no output (a capture-only card).
    struct CannotPlayOut {
        std::string label; ///< The device's kind and name.
    };
    /// A failure reported by the DeckLink library, or one of the engine's own.
    struct DeckLink {
        std::string text;
    };
    /// A failure reported by the AJA library.
    struct Aja {
        std::string text;
    };

    std::variant<DriverMissing, NoDevice, CannotPlayOut, DeckLink, Aja> cause;

    static SdiError driver_missing() { return {DriverMissing{}}; }
    static SdiError no_device(std::string text) { return {NoDevice{std::move(text)}}; }
    static SdiError cannot_play_out(std::string label) { return {CannotPlayOut{std::move(label)}}; }
    static SdiError decklink(std::string text) { return {DeckLink{std::move(text)}}; }
    static SdiError aja(std::string text) { return {Aja{std::move(text)}}; }
};

/// "no SDI device {}", "{} can't play out", "DeckLink: {}", "AJA: {}", or the
/// missing driver's sentence.
std::string to_string(const SdiError& error);

} // namespace orv::sdi

LUM_FORMAT_AS_STRING(orv::sdi::SdiError);
