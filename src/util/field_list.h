// The one field list of an engine message (a graphics or audio command or event, or a record one
// carries), written inside its struct: for each field its number on the remote protocol's wire,
// its name and the member that holds it. The wire tables (protocol/) and the debug texts (core/
// message_text.h) are both made from it, so a field is named and numbered once.
//
//   struct MouseMove {
//     int32_t x = 0, y = 0;
//     ZV_MESSAGE(MouseMove, "MouseMoveEvent", ZV_FIELD(1, x), ZV_FIELD(2, y))
//   };
//
// The second argument is the message's name on the wire (decode errors name it). Fields come in
// ascending wire number; a member left out of the list is not on the wire and not in the debug
// text. ZV_FIELD_AS names a field otherwise on the wire than in the code (a member spelt around a
// keyword, a pair whose halves are x and y). The list is a template so that only the code that
// walks it (the protocol's tables, the debug texts) instantiates it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zv {

template <auto Member>
struct Field {
  static constexpr auto member = Member;
  uint32_t number;
  const char* name;       // as the debug text prints it: the member's name
  const char* wire_name;  // as decode errors name it
};

#define ZV_MESSAGE(T, WIRE_NAME, ...)                  \
  static constexpr const char* kMessageName = #T;      \
  static constexpr const char* kWireName = WIRE_NAME;  \
  template <typename Self = T>                         \
  static constexpr auto fields() {                     \
    return std::tuple{__VA_ARGS__};                    \
  }
#define ZV_FIELD(n, m) ::zv::Field<&Self::m>{n, #m, #m}
#define ZV_FIELD_AS(n, m, wire_name) ::zv::Field<&Self::m>{n, #m, wire_name}

// A struct that carries a field list.
template <typename T>
concept FieldListed = requires {
  T::kMessageName;
  T::template fields<>();
};

// The type of field I of T's list.
template <typename T, std::size_t I>
using FieldAt = std::remove_cvref_t<std::tuple_element_t<I, decltype(T::template fields<>())>>;

template <typename T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(T::template fields<>())>;

// Calls f(field, value) for each field of the list in order, value the member of `record`.
template <FieldListed T, typename F>
void for_each_field(const T& record, F&& f) {
  [[maybe_unused]] constexpr auto list = T::template fields<>();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::get<I>(list), record.*FieldAt<T, I>::member), ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
}

}  // namespace zv
