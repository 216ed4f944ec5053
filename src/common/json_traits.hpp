#pragma once

#include <optional>
#include <type_traits>
#include <vector>

// Type tests shared by the JSON reader and writer templates.
namespace hoardline::json_detail {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T> struct IsVector : std::false_type {};
template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T> inline constexpr bool ALWAYS_FALSE = false;

} // namespace hoardline::json_detail
