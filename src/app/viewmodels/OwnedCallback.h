#pragma once

#include "app/viewmodels/Task.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <type_traits>
#include <utility>

namespace qb {

namespace owned_callback_detail {

template <typename T> struct IsTask : std::false_type {};
template <typename T> struct IsTask<Task<T>> : std::true_type {};

template <typename T> Task<T> endedTask() {
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T{};
}

// What a callback of a gone owner gives: a default value; for a flow, a task that
// ends at once with its default value, as a flow that finds nothing to do does.
template <typename Result> Result nothing() {
    if constexpr (IsTask<Result>::value)
        return endedTask<typename Result::value_type>();
    else
        return Result{};
}

} // namespace owned_callback_detail

// A callback handed to something that may call it later (a scheduler, a relay, a
// model, a menu item) belongs to the object that made it, as a task does: once that
// owner has been destroyed the callback does nothing and gives a default value (a
// flow ends at once with one). Checks about anything other than the owner's life
// stay in the callback itself.
template <typename Owner, typename Function> auto whileAlive(Owner* owner, Function function) {
    static_assert(std::is_base_of_v<QObject, std::remove_cv_t<Owner>>,
                  "the owner of a callback is a QObject");
    return [guard = QPointer<Owner>(owner), function = std::move(function)]<typename... Arguments>(
               Arguments&&... arguments) -> std::invoke_result_t<const Function&, Arguments&&...> {
        using Result = std::invoke_result_t<const Function&, Arguments&&...>;
        if (!guard) {
            if constexpr (std::is_void_v<Result>)
                return;
            else
                return owned_callback_detail::nothing<Result>();
        }
        return std::invoke(function, std::forward<Arguments>(arguments)...);
    };
}

} // namespace qb
