// The shared accessors of the channel records (engine commands and events, system messages, audio
// commands and events): each record is a struct whose alternatives are nested types, held in a
// `std::variant` member named `v` in a fixed order. Deriving from TaggedVariant<Record> gives it
// `tag()` (the alternative's position), `is<T>()` and `get<T>()`. Records that compare define
// `operator==` on `v` themselves.
#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

namespace zv {

template <typename Record>
class TaggedVariant {
 public:
  // The alternative's position in the record's fixed order.
  std::size_t tag() const { return self().v.index(); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(self().v);
  }
  // The alternative when it is a T, else null.
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&self().v);
  }
  template <typename T>
  T* get() {
    return std::get_if<T>(&static_cast<Record&>(*this).v);
  }

 private:
  const Record& self() const { return static_cast<const Record&>(*this); }
};

// std::variant of every type but the first. A record whose alternatives come from a list macro
// spells its variant `VariantOfRest<void LIST(X)>` with X expanding to `, Type`: the leading
// `void` takes the first comma.
template <typename First, typename... Rest>
using VariantOfRest = std::variant<Rest...>;

// The position of T among the alternatives of std::variant V; a T that is not one fails the build. A
// switch over `v.index()` names its cases so (`case variant_index<Move, Action::Variant>:`), and a
// reordered variant keeps each case on its own alternative.
namespace detail {
template <typename T, typename V>
struct VariantIndex;
template <typename T, typename... A>
struct VariantIndex<T, std::variant<A...>> {
  static constexpr std::size_t value = [] {
    constexpr bool match[] = {std::is_same_v<T, A>...};
    for (std::size_t i = 0; i < sizeof...(A); ++i)
      if (match[i]) return i;
    return sizeof...(A);
  }();
  static_assert(value < sizeof...(A), "not an alternative of the variant");
};
}  // namespace detail
template <typename T, typename V>
inline constexpr std::size_t variant_index = detail::VariantIndex<T, V>::value;

// Whether T is one of the alternatives of std::variant V.
template <typename T, typename V>
inline constexpr bool is_alternative_of = false;
template <typename T, typename... A>
inline constexpr bool is_alternative_of<T, std::variant<A...>> = (std::is_same_v<T, A> || ...);

}  // namespace zv
