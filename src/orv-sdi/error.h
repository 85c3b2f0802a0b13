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
    /// No connected device with the id, or one that cannot play out.
    struct NoDevice {
        std::string text;
    };
    /// A failure reported by the DeckLink library, or one of the engine's own.
    struct DeckLink {
        std::string text;
    };
    /// A failure reported by the AJA library.
    struct Aja {
        std::string text;
    };

    std::variant<DriverMissing, NoDevice, DeckLink, Aja> cause;

    static SdiError driver_missing() { return {DriverMissing{}}; }
    static SdiError no_device(std::string text) { return {NoDevice{std::move(text)}}; }
    static SdiError decklink(std::string text) { return {DeckLink{std::move(text)}}; }
    static SdiError aja(std::string text) { return {Aja{std::move(text)}}; }
};

/// "no SDI device {}", "DeckLink: {}", "AJA: {}", or the missing driver's sentence.
std::string to_string(const SdiError& error);

} // namespace orv::sdi

LUM_FORMAT_AS_STRING(orv::sdi::SdiError);
