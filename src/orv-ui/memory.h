#pragma once
/// Identities of widgets, and the temporary per-widget memory kept under
/// them between frames (an open popup, a text being edited, a table's
/// selection). Nothing of it outlives the program run unless the toolkit
/// persists it itself (panel sizes, window geometry).

#include <cstdint>
#include <memory>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace orv::ui {

/// A widget identity: a hash of a text or number within its parent's
/// identity, as `Ui::id` makes it. 0 is no identity.
struct Id {
    uint32_t value = 0;

    /// An identity made of `text` alone, outside any parent (for state that
    /// the application reaches from outside any drawing, such as the
    /// timecode field opened by a shortcut).
    static Id global(std::string_view text);
    /// `text` or `number` within this identity.
    Id with(std::string_view text) const;
    Id with(uint64_t number) const;
    explicit operator bool() const { return value != 0; }
    friend bool operator==(Id, Id) = default;
};

struct IdHash {
    size_t operator()(Id id) const { return id.value; }
};

/// Values of any type, one per identity.
class Memory {
public:
    /// The value stored under `id` when it is a `T`, else null.
    template <typename T>
    T* get(Id id)
    {
        auto found = values_.find(id);
        if (found == values_.end() || found->second.type != std::type_index(typeid(T)))
            return nullptr;
        return static_cast<T*>(found->second.value.get());
    }
    /// The value under `id`, created from `initial` when there is none (or
    /// one of another type).
    template <typename T>
    T& get_or_insert(Id id, T initial = T{})
    {
        if (T* value = get<T>(id))
            return *value;
        return insert(id, std::move(initial));
    }
    template <typename T>
    T& insert(Id id, T value)
    {
        auto owned = std::make_shared<T>(std::move(value));
        T& ref = *owned;
        values_.insert_or_assign(id, Slot{std::move(owned), std::type_index(typeid(T))});
        return ref;
    }
    void remove(Id id) { values_.erase(id); }
    bool contains(Id id) const { return values_.contains(id); }

private:
    struct Slot {
        std::shared_ptr<void> value;
        std::type_index type;
    };
    std::unordered_map<Id, Slot, IdHash> values_;
};

} // namespace orv::ui
