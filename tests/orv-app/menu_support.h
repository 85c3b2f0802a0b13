#pragma once
// The menus as the operator reads them: each entry of a `Menu` as one line
// of text, so that a test lists a whole menu the way it appears on screen.
//
//   "Open…  [Ctrl+O]"      an action row and its key text
//   "~Close"               a disabled action row
//   "[x] Dark" / "[ ] Dark" a checked / an unchecked check row
//   "# Deinterlace  (D)"   a dimmed heading
//   "---"                  a separator
//   "> Playback"           a submenu entry ("~> Playback" disabled)
//   "{ ... }"              the lines of a scroll list, each indented by two
//   "(o) 1280×720  ·  CC"  an HLS variant being played, its badge after "·"
//   "= 1080i50"            a line of text ("! text" when it has a colour)

#include <optional>
#include <string>
#include <vector>

#include "orv-app/ui/menu/menu.h"

namespace orv::app::test {

inline void describe_into(const std::vector<menu::Entry>& entries, const std::string& indent,
                          std::vector<std::string>& out)
{
    using namespace menu;
    for (const Entry& entry : entries) {
        if (const auto* row = std::get_if<ActionRow>(&entry)) {
            std::string line = (row->enabled ? "" : "~") + row->label;
            if (row->key)
                line += "  [" + std::string(*row->key) + "]";
            out.push_back(indent + line);
        } else if (const auto* check = std::get_if<CheckRow>(&entry)) {
            out.push_back(indent + (check->checked ? "[x] " : "[ ] ") + check->label);
        } else if (const auto* heading = std::get_if<Heading>(&entry)) {
            out.push_back(indent + "# " + heading->text);
        } else if (std::holds_alternative<Separator>(entry)) {
            out.push_back(indent + "---");
        } else if (const auto* sub = std::get_if<Submenu>(&entry)) {
            out.push_back(indent + (sub->enabled ? "> " : "~> ") + sub->label);
        } else if (const auto* variant = std::get_if<VariantRow>(&entry)) {
            out.push_back(indent + (variant->problem ? "~" : "") + (variant->playing ? "(o) " : "( ) ") +
                          variant->label + "  \u00b7  " + variant->badge.text);
        } else if (const auto* line = std::get_if<Label>(&entry)) {
            out.push_back(indent + (line->color ? "! " : "= ") + line->text);
        } else if (const auto* list = std::get_if<ScrollList>(&entry)) {
            out.push_back(indent + "{");
            describe_into(list->entries, indent + "  ", out);
            out.push_back(indent + "}");
        }
    }
}

inline std::vector<std::string> describe(const menu::Menu& menu)
{
    std::vector<std::string> out;
    describe_into(menu.entries, "", out);
    return out;
}

/// The action of the first row (action, check or variant row, at any depth
/// of scroll lists) whose label is `label`; none when no row has it.
inline std::optional<Action> action_of(const std::vector<menu::Entry>& entries, std::string_view label)
{
    using namespace menu;
    for (const Entry& entry : entries) {
        if (const auto* row = std::get_if<ActionRow>(&entry); row && row->label == label)
            return row->action;
        if (const auto* check = std::get_if<CheckRow>(&entry); check && check->label == label)
            return check->action;
        if (const auto* variant = std::get_if<VariantRow>(&entry); variant && variant->label == label)
            return variant->action;
        if (const auto* list = std::get_if<ScrollList>(&entry))
            if (auto found = action_of(list->entries, label))
                return found;
    }
    return std::nullopt;
}

inline std::optional<Action> action_of(const menu::Menu& menu, std::string_view label)
{
    return action_of(menu.entries, label);
}

/// The entry of type `T` whose label is `label`.
template <typename T>
const T* find_entry(const menu::Menu& menu, std::string_view label)
{
    for (const menu::Entry& entry : menu.entries)
        if (const auto* typed = std::get_if<T>(&entry); typed && typed->label == label)
            return typed;
    return nullptr;
}

/// Not for a temporary menu: the entry would dangle.
template <typename T>
const T* find_entry(const menu::Menu&& menu, std::string_view label) = delete;

} // namespace orv::app::test
