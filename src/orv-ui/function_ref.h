#pragma once
/// A non-owning reference to a callable, for the toolkit's "draw this inside
/// that" functions (`ui.horizontal([&](Ui& row) { ... })`): unlike
/// std::function it never allocates. The callable must outlive the call it
/// is passed to, which a lambda written at the call site always does.

#include <functional>
#include <type_traits>
#include <utility>

namespace orv::ui {

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
        FunctionRef(F&& f)
    noexcept // NOLINT: implicit by design
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return std::invoke(*static_cast<std::remove_reference_t<F>*>(object),
                                 std::forward<Args>(args)...);
          })
    {
    }

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

} // namespace orv::ui
