/*
 * Turns an SDI failure into the sentence the operator reads, by visiting the variant that holds
 * its cause and wrapping any text that cause carries in a fixed phrase.
 */
#include "orv-sdi/error.h"

#include <fmt/format.h>

namespace orv::sdi {

std::string to_string(const SdiError& error)
{
    // One overload per alternative: std::visit won't compile if a cause is added without its text.
    struct Text {
        std::string operator()(const SdiError::DriverMissing&) const
        {
            return "the DeckLink driver (Blackmagic Desktop Video) isn't installed";
        }
        std::string operator()(const SdiError::NoDevice& e) const
        {
            return fmt::format("no SDI device {}", e.text);
        }
        std::string operator()(const SdiError::CannotPlayOut& e) const
        {
            return fmt::format("{} can't play out", e.label);
        }
        std::string operator()(const SdiError::DeckLink& e) const
        {
            return fmt::format("DeckLink: {}", e.text);
        }
        std::string operator()(const SdiError::Aja& e) const { return fmt::format("AJA: {}", e.text); }
    };
    return std::visit(Text{}, error.cause);
}

} // namespace orv::sdi
