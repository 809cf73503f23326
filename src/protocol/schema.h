// Message tables. Every protocol message is a plain record described once by a table of its
// fields (number, name, member), made from the field list its struct carries (ZV_PROTO_TABLE_OF;
// util/field_list.h), or written here for the wire's own oneof records (ZV_PROTO_TABLE); the
// member's type fixes the wire kind:
//   int32_t / uint32_t       32-bit varint (the low 32 bits of what arrives; int32 sign-extends)
//   uint8_t / uint16_t       32-bit varint kept to its low 8 or 16 bits (an engine record's
//                            narrow numbers; std::vector<uint8_t> is Bytes, not a list)
//   int64_t / uint64_t       64-bit varint        bool    varint, true when non-zero
//   float / double           32-bit / 64-bit little-endian
//   std::string              UTF-8 text, checked  Bytes   bytes as they are
//   another message          length-delimited, nested (budgeted)
//   std::optional<X>         X with presence      std::vector<X>  repeated (numbers packed or not)
//   std::map<std::string, M> map entries          std::variant<std::monostate, ...>  a oneof,
//                                                 one table entry per arm
// Decoding, encoding (exact size first, one allocation), equality and the error path of a
// decode all come from these tables. A record may be an engine command itself: members left out
// of its table are not on the wire, and a new record starts with every field of its table at
// the wire's zero whatever its own defaults (so an absent field reads as zero, as on the wire).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/wire.h"
#include "util/field_list.h"
#include "util/result.h"

namespace zv::protocol {

using Bytes = std::vector<uint8_t>;

// The nesting budget of a whole payload.
inline constexpr int kNestingBudget = 100;

struct FieldInfo {
  uint32_t number;
  const char* name;
  // Decodes one occurrence whose key has been read; `depth` is the budget of this message's fields.
  bool (*merge)(void* msg, Reader& r, uint32_t number, uint32_t wire_type, int depth, DecodeContext& ctx);
  size_t (*size)(const void* msg, uint32_t number);  // keys included; 0 when left out
  void (*write)(const void* msg, uint32_t number, Writer& w);
  bool (*equal)(const void* a, const void* b);
  void (*fill)(void* msg, uint32_t seed, uint32_t number, int depth);
  void (*clear)(void* msg);  // back to the wire's zero: 0, empty or absent
};

inline constexpr uint32_t kLookupSize = 128;  // field numbers of this protocol stay below

struct MessageInfo {
  const char* name;
  const FieldInfo* fields;
  size_t count;
  const uint8_t* lookup;  // field number -> index into fields, 0xFF for unknown numbers
};

template <typename T>
struct MessageTraits {
  static constexpr bool is_message = false;
};

template <typename T>
concept Message = MessageTraits<T>::is_message;

// Declares T (a plain record) as a message; its table is defined with ZV_PROTO_TABLE.
#define ZV_PROTO_MESSAGE(T)                 \
  template <>                               \
  struct MessageTraits<T> {                 \
    static constexpr bool is_message = true; \
    static const MessageInfo& info();       \
  }

// The generic walks over one message's table.
bool merge_body(const MessageInfo& info, void* msg, Reader body, int depth, DecodeContext& ctx);
size_t body_size(const MessageInfo& info, const void* msg);
void write_body(const MessageInfo& info, const void* msg, Writer& w);
bool equal_messages(const MessageInfo& info, const void* a, const void* b);
// Sets every field of the table to the wire's zero.
void clear_message(const MessageInfo& info, void* msg);
// Sets every field to a value that is not its default (optional fields present, some with the
// default value, lists of two, maps of two, one oneof arm picked by `seed`); `depth` bounds
// recursive messages. Round-trip tests and benchmarks build their samples with it.
void fill_message(const MessageInfo& info, void* msg, uint32_t seed, int depth);

// How many more length-delimited fields of `number` follow in `r` (after the one at its
// position), counted on a copy; a malformed rest ends the count.
size_t count_occurrences(Reader r, uint32_t number);

// How many varints a packed run holds: each ends in a byte below 0x80.
size_t count_varints(Reader r);

// Room for `n` elements, its growth charged to the decode's budget first.
template <typename V>
bool reserve_charged(V& v, size_t n, DecodeContext& ctx) {
  if (n <= v.capacity()) return true;
  if (!ctx.charge((n - v.capacity()) * sizeof(typename V::value_type))) return false;
  v.reserve(n);
  return true;
}

// Appends one element, charging a growth of the list to the budget first.
template <typename V, typename X>
bool push_charged(V& v, X&& x, DecodeContext& ctx) {
  if (v.size() == v.capacity() && !reserve_charged(v, v.empty() ? 1 : 2 * v.size(), ctx)) return false;
  v.push_back(std::forward<X>(x));
  return true;
}

inline uint32_t mix_seed(uint32_t seed, uint32_t number) {
  uint32_t x = seed * 0x9E3779B9u ^ (number + 0x7F4A7C15u) * 0x85EBCA6Bu;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return x;
}

// ---- value codecs -------------------------------------------------------------------------

template <typename T>
struct Codec;

template <typename T>
struct VarintCodec {
  static constexpr uint32_t wire = 0;
  static uint64_t widen(T v) {
    if constexpr (std::is_same_v<T, int32_t>) return static_cast<uint64_t>(static_cast<int64_t>(v));
    else return static_cast<uint64_t>(v);
  }
  static T narrow(uint64_t x) {
    if constexpr (std::is_same_v<T, bool>) return x != 0;
    else if constexpr (sizeof(T) == 4) return static_cast<T>(static_cast<uint32_t>(x));
    else return static_cast<T>(x);
  }
  static bool read_one(T& v, Reader& r, DecodeContext& ctx) {
    uint64_t x;
    if (!read_varint(r, x, ctx)) return false;
    v = narrow(x);
    return true;
  }
  static bool merge(T& v, Reader& r, uint32_t wt, int, DecodeContext& ctx) {
    if (wt != wire) return wrong_wire_type(wire, wt, ctx);
    return read_one(v, r, ctx);
  }
  static bool is_default(const T& v) { return v == T{}; }
  static size_t value_size(const T& v) { return varint_size(widen(v)); }
  static void write_value(const T& v, Writer& w) { write_varint(w, widen(v)); }
  static bool equal(const T& a, const T& b) { return a == b; }
  static void fill(T& v, uint32_t s, int) {
    if constexpr (std::is_same_v<T, bool>) v = true;
    else if constexpr (sizeof(T) == 4) v = static_cast<T>(s | 1u);
    else v = static_cast<T>((uint64_t(s) << 32 | s) | 1u);
  }
};

template <> struct Codec<bool> : VarintCodec<bool> {};
template <> struct Codec<int32_t> : VarintCodec<int32_t> {};
template <> struct Codec<uint32_t> : VarintCodec<uint32_t> {};
template <> struct Codec<int64_t> : VarintCodec<int64_t> {};
template <> struct Codec<uint64_t> : VarintCodec<uint64_t> {};
template <> struct Codec<uint8_t> : VarintCodec<uint8_t> {};
template <> struct Codec<uint16_t> : VarintCodec<uint16_t> {};

template <typename T, typename Bits>
struct FixedCodec {
  static constexpr uint32_t wire = sizeof(T) == 4 ? 5 : 1;
  static bool read_one(T& v, Reader& r, DecodeContext& ctx) {
    if constexpr (sizeof(T) == 4) {
      uint32_t b;
      if (!read_fixed32(r, b, ctx)) return false;
      v = std::bit_cast<T>(b);
    } else {
      uint64_t b;
      if (!read_fixed64(r, b, ctx)) return false;
      v = std::bit_cast<T>(b);
    }
    return true;
  }
  static bool merge(T& v, Reader& r, uint32_t wt, int, DecodeContext& ctx) {
    if (wt != wire) return wrong_wire_type(wire, wt, ctx);
    return read_one(v, r, ctx);
  }
  // Negative zero counts as the default; NaN does not.
  static bool is_default(const T& v) { return v == T{0}; }
  static size_t value_size(const T&) { return sizeof(T); }
  static void write_value(const T& v, Writer& w) {
    if constexpr (sizeof(T) == 4) write_fixed32(w, std::bit_cast<uint32_t>(v));
    else write_fixed64(w, std::bit_cast<uint64_t>(v));
  }
  static bool equal(const T& a, const T& b) { return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b); }
  static void fill(T& v, uint32_t s, int) { v = static_cast<T>(s % 10000) + T(0.25); }
};

template <> struct Codec<float> : FixedCodec<float, uint32_t> {};
template <> struct Codec<double> : FixedCodec<double, uint64_t> {};

template <typename T, bool Text>
struct LenCodec {
  static constexpr uint32_t wire = 2;
  static bool merge(T& v, Reader& r, uint32_t wt, int, DecodeContext& ctx) {
    if (wt != wire) return wrong_wire_type(wire, wt, ctx);
    Reader body;
    if (!read_len(r, body, ctx)) return false;
    if constexpr (Text) {
      if (!valid_utf8(body.p, body.left()))
        return ctx.fail(DecodeError::Kind::InvalidUtf8, "invalid string value: data is not UTF-8 encoded");
    }
    if (!ctx.charge(body.left())) return false;
    v.assign(body.p, body.end);
    return true;
  }
  static bool is_default(const T& v) { return v.empty(); }
  static size_t value_size(const T& v) { return varint_size(v.size()) + v.size(); }
  static void write_value(const T& v, Writer& w) {
    write_varint(w, v.size());
    write_bytes(w, v.data(), v.size());
  }
  static bool equal(const T& a, const T& b) { return a == b; }
  static void fill(T& v, uint32_t s, int) {
    if constexpr (Text) v = "t" + std::to_string(s % 1000) + "\xC3\xA9";
    else v = {0x00, 0xFF, static_cast<uint8_t>(s)};
  }
};

template <> struct Codec<std::string> : LenCodec<std::string, true> {};
template <> struct Codec<Bytes> : LenCodec<Bytes, false> {};

template <Message M>
struct Codec<M> {
  static constexpr uint32_t wire = 2;
  static const MessageInfo& info() { return MessageTraits<M>::info(); }
  static bool merge(M& v, Reader& r, uint32_t wt, int depth, DecodeContext& ctx) {
    if (wt != wire) return wrong_wire_type(wire, wt, ctx);
    if (depth <= 0) return ctx.fail(DecodeError::Kind::NestingLimit, "recursion limit reached");
    Reader body;
    if (!read_len(r, body, ctx)) return false;
    return merge_body(info(), &v, body, depth - 1, ctx);
  }
  static bool is_default(const M& v) { return body_size(info(), &v) == 0; }
  static size_t value_size(const M& v) {
    const size_t n = body_size(info(), &v);
    return varint_size(n) + n;
  }
  static void write_value(const M& v, Writer& w) {
    write_varint(w, body_size(info(), &v));
    write_body(info(), &v, w);
  }
  static bool equal(const M& a, const M& b) { return equal_messages(info(), &a, &b); }
  static void fill(M& v, uint32_t s, int depth) { fill_message(info(), &v, s, depth); }
};

// Makes a message fresh from a default-constructed one: when the record's own defaults put
// something on the wire (a scale of 1, a visible sprite), its fields go back to the wire's zero.
// Whether M's own defaults put something on the wire; found once, when the program starts.
template <Message M>
inline const bool kDefaultsOnTheWire = [] {
  const M probe{};
  return body_size(MessageTraits<M>::info(), &probe) != 0;
}();
template <Message M>
void start_fresh(M& m) {
  if (kDefaultsOnTheWire<M>) clear_message(MessageTraits<M>::info(), &m);
}

// A message as a decode starts it: every field of its table at the wire's zero.
template <Message M>
M fresh_message() {
  M m{};
  start_fresh(m);
  return m;
}

template <typename T>
concept Packable = std::is_arithmetic_v<T>;

// ---- field codecs: singular, optional, repeated, map ---------------------------------------

template <typename T>
struct SingularField {
  using C = Codec<T>;
  static bool merge(T& v, Reader& r, uint32_t, uint32_t wt, int depth, DecodeContext& ctx) {
    return C::merge(v, r, wt, depth, ctx);
  }
  static size_t size(const T& v, uint32_t n) { return C::is_default(v) ? 0 : key_size(n) + C::value_size(v); }
  static void write(const T& v, uint32_t n, Writer& w) {
    if (C::is_default(v)) return;
    write_key(w, n, static_cast<WireType>(C::wire));
    C::write_value(v, w);
  }
  static bool equal(const T& a, const T& b) { return C::equal(a, b); }
  static void fill(T& v, uint32_t s, int depth) { C::fill(v, s, depth); }
};

template <typename T>
struct FieldCodec : SingularField<T> {};

template <typename T>
struct FieldCodec<std::optional<T>> {
  using C = Codec<T>;
  static bool merge(std::optional<T>& v, Reader& r, uint32_t, uint32_t wt, int depth, DecodeContext& ctx) {
    if (!v) {
      v.emplace();
      if constexpr (Message<T>) start_fresh(*v);
    }
    return C::merge(*v, r, wt, depth, ctx);
  }
  static size_t size(const std::optional<T>& v, uint32_t n) { return v ? key_size(n) + C::value_size(*v) : 0; }
  static void write(const std::optional<T>& v, uint32_t n, Writer& w) {
    if (!v) return;
    write_key(w, n, static_cast<WireType>(C::wire));
    C::write_value(*v, w);
  }
  static bool equal(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || C::equal(*a, *b);
  }
  static void fill(std::optional<T>& v, uint32_t s, int depth) {
    v.emplace();
    if (s % 4 != 0) C::fill(*v, s, depth);  // now and then present with the default value
  }
};

template <typename T>
struct FieldCodec<std::vector<T>> {
  using C = Codec<T>;
  static bool merge(std::vector<T>& v, Reader& r, uint32_t number, uint32_t wt, int depth, DecodeContext& ctx) {
    if constexpr (Packable<T>) {
      if (wt == 2) {
        Reader body;
        if (!read_len(r, body, ctx)) return false;
        // Sized once for the values the run holds.
        size_t count = 0;
        if constexpr (C::wire == 5 || C::wire == 1) count = body.left() / sizeof(T);
        else count = count_varints(body);
        if (!reserve_charged(v, v.size() + count, ctx)) return false;
        while (!body.empty()) {
          T x{};
          if (!C::read_one(x, body, ctx)) return false;
          if (!push_charged(v, x, ctx)) return false;
        }
        return true;
      }
      if (wt != C::wire) return wrong_wire_type(C::wire, wt, ctx);
      T x{};
      if (!C::read_one(x, r, ctx)) return false;
      return push_charged(v, x, ctx);
    } else {
      // A list of messages is sized once, for the occurrences of its field left in this body.
      if (v.empty() && wt == 2 && !reserve_charged(v, 1 + count_occurrences(r, number), ctx)) return false;
      T x{};
      if constexpr (Message<T>) start_fresh(x);
      if (!C::merge(x, r, wt, depth, ctx)) return false;
      return push_charged(v, std::move(x), ctx);
    }
  }
  static size_t packed_len(const std::vector<T>& v) {
    size_t n = 0;
    for (const T& x : v) n += C::value_size(x);
    return n;
  }
  static size_t size(const std::vector<T>& v, uint32_t n) {
    if (v.empty()) return 0;
    if constexpr (Packable<T>) {
      const size_t len = packed_len(v);
      return key_size(n) + varint_size(len) + len;
    } else {
      size_t total = v.size() * key_size(n);
      for (const T& x : v) total += C::value_size(x);
      return total;
    }
  }
  static void write(const std::vector<T>& v, uint32_t n, Writer& w) {
    if (v.empty()) return;
    if constexpr (Packable<T>) {
      write_key(w, n, WireType::Len);
      write_varint(w, packed_len(v));
      for (const T& x : v) C::write_value(x, w);
    } else {
      for (const T& x : v) {
        write_key(w, n, WireType::Len);
        C::write_value(x, w);
      }
    }
  }
  static bool equal(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!C::equal(a[i], b[i])) return false;
    return true;
  }
  static void fill(std::vector<T>& v, uint32_t s, int depth) {
    v.clear();
    if constexpr (Message<T>) {
      if (depth <= 0) return;
    }
    v.resize(2);
    C::fill(v[0], s, depth);
    C::fill(v[1], s + 1, depth);
  }
};

// Bytes are one length-delimited value, not a list.
template <>
struct FieldCodec<Bytes> : SingularField<Bytes> {};

// A map from text to a message: entries with the key on field 1 and the value on field 2. An
// empty key and an all-default value are left out of their entry; a later entry of the same key
// replaces the earlier one.
template <typename V>
struct FieldCodec<std::map<std::string, V>> {
  using K = Codec<std::string>;
  using C = Codec<V>;
  static size_t entry_len(const std::string& k, const V& v) {
    size_t n = 0;
    if (!k.empty()) n += 1 + K::value_size(k);
    if (!C::is_default(v)) n += 1 + C::value_size(v);
    return n;
  }
  static bool merge(std::map<std::string, V>& m, Reader& r, uint32_t, uint32_t wt, int depth, DecodeContext& ctx) {
    if (wt != 2) return wrong_wire_type(2, wt, ctx);
    if (depth <= 0) return ctx.fail(DecodeError::Kind::NestingLimit, "recursion limit reached");
    Reader body;
    if (!read_len(r, body, ctx)) return false;
    // An entry is a tree node: the pair and the node's links.
    if (!ctx.charge(sizeof(typename std::map<std::string, V>::value_type) + 4 * sizeof(void*))) return false;
    std::string key;
    V value{};
    while (!body.empty()) {
      uint32_t n, t;
      if (!read_key(body, n, t, ctx)) return false;
      bool ok = n == 1   ? K::merge(key, body, t, depth - 1, ctx)
                : n == 2 ? C::merge(value, body, t, depth - 1, ctx)
                         : skip_field(body, n, t, depth - 1, ctx);
      if (!ok) return false;
    }
    m.insert_or_assign(std::move(key), std::move(value));
    return true;
  }
  static size_t size(const std::map<std::string, V>& m, uint32_t n) {
    size_t total = 0;
    for (const auto& [k, v] : m) {
      const size_t len = entry_len(k, v);
      total += key_size(n) + varint_size(len) + len;
    }
    return total;
  }
  static void write(const std::map<std::string, V>& m, uint32_t n, Writer& w) {
    for (const auto& [k, v] : m) {
      write_key(w, n, WireType::Len);
      write_varint(w, entry_len(k, v));
      if (!k.empty()) {
        write_key(w, 1, WireType::Len);
        K::write_value(k, w);
      }
      if (!C::is_default(v)) {
        write_key(w, 2, WireType::Len);
        C::write_value(v, w);
      }
    }
  }
  static bool equal(const std::map<std::string, V>& a, const std::map<std::string, V>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i->first != j->first || !C::equal(i->second, j->second)) return false;
    return true;
  }
  static void fill(std::map<std::string, V>& m, uint32_t s, int depth) {
    m.clear();
    C::fill(m["k" + std::to_string(s % 100)], s, depth);
    m[""];  // an empty key with an all-default value
  }
};

// ---- table entries -------------------------------------------------------------------------

template <typename M>
struct MemberTraits;
template <typename C, typename T>
struct MemberTraits<T C::*> {
  using Class = C;
  using Type = T;
};

// One field: the member's type gives its wire kind.
template <auto Member>
constexpr FieldInfo field(uint32_t number, const char* name) {
  using C = typename MemberTraits<decltype(Member)>::Class;
  using T = typename MemberTraits<decltype(Member)>::Type;
  using F = FieldCodec<T>;
  return FieldInfo{
      number,
      name,
      [](void* m, Reader& r, uint32_t n, uint32_t wt, int depth, DecodeContext& ctx) {
        return F::merge(static_cast<C*>(m)->*Member, r, n, wt, depth, ctx);
      },
      [](const void* m, uint32_t n) { return F::size(static_cast<const C*>(m)->*Member, n); },
      [](const void* m, uint32_t n, Writer& w) { F::write(static_cast<const C*>(m)->*Member, n, w); },
      [](const void* a, const void* b) {
        return F::equal(static_cast<const C*>(a)->*Member, static_cast<const C*>(b)->*Member);
      },
      [](void* m, uint32_t s, uint32_t n, int depth) { F::fill(static_cast<C*>(m)->*Member, mix_seed(s, n), depth); },
      [](void* m) { static_cast<C*>(m)->*Member = T{}; },
  };
}

// One arm of a oneof held as std::variant<std::monostate, ...>: alternative I. The same arm
// again merges into the message held; another arm replaces it once its body has decoded.
template <auto Member, size_t I>
constexpr FieldInfo arm(uint32_t number, const char* name) {
  using C = typename MemberTraits<decltype(Member)>::Class;
  using V = typename MemberTraits<decltype(Member)>::Type;
  using A = std::variant_alternative_t<I, V>;
  using CA = Codec<A>;
  static_assert(I > 0 && std::is_same_v<std::variant_alternative_t<0, V>, std::monostate>);
  return FieldInfo{
      number,
      name,
      [](void* m, Reader& r, uint32_t, uint32_t wt, int depth, DecodeContext& ctx) {
        V& v = static_cast<C*>(m)->*Member;
        if (v.index() == I) return CA::merge(*std::get_if<I>(&v), r, wt, depth, ctx);
        A fresh{};
        start_fresh(fresh);
        if (!CA::merge(fresh, r, wt, depth, ctx)) return false;
        v.template emplace<I>(std::move(fresh));
        return true;
      },
      [](const void* m, uint32_t n) -> size_t {
        const V& v = static_cast<const C*>(m)->*Member;
        return v.index() == I ? key_size(n) + CA::value_size(*std::get_if<I>(&v)) : 0;
      },
      [](const void* m, uint32_t n, Writer& w) {
        const V& v = static_cast<const C*>(m)->*Member;
        if (v.index() != I) return;
        write_key(w, n, static_cast<WireType>(CA::wire));
        CA::write_value(*std::get_if<I>(&v), w);
      },
      [](const void* a, const void* b) {
        const V& x = static_cast<const C*>(a)->*Member;
        const V& y = static_cast<const C*>(b)->*Member;
        if (x.index() != y.index()) return false;
        return x.index() != I || CA::equal(*std::get_if<I>(&x), *std::get_if<I>(&y));
      },
      [](void* m, uint32_t s, uint32_t, int depth) {
        constexpr uint32_t arms = std::variant_size_v<V> - 1;
        if (s % arms != I - 1) return;
        V& v = static_cast<C*>(m)->*Member;
        CA::fill(v.template emplace<I>(A{}), s / arms, depth);
      },
      [](void* m) { (static_cast<C*>(m)->*Member).template emplace<0>(); },
  };
}

template <size_t N>
struct Table {
  std::array<FieldInfo, N> fields;
  std::array<uint8_t, kLookupSize> lookup;
};

void table_error(const char* why);  // never defined: reaching it stops the compilation

template <typename... F>
consteval auto make_table(F... f) {
  Table<sizeof...(F)> t{{f...}, {}};
  for (auto& x : t.lookup) x = 0xFF;
  for (size_t i = 0; i < t.fields.size(); ++i) {
    if (t.fields[i].number == 0 || t.fields[i].number >= kLookupSize) table_error("field number out of range");
    if (i > 0 && t.fields[i].number <= t.fields[i - 1].number) table_error("fields not in ascending order");
    t.lookup[t.fields[i].number] = static_cast<uint8_t>(i);
  }
  return t;
}

// Defines the table of message T (declared with ZV_PROTO_MESSAGE) under its wire name; the
// entries are field<&Self::member>(number, "name") and arm<&Self::member, index>(number, "name")
// (protocol/table_def.h has short forms for the table files).
#define ZV_PROTO_TABLE(T, NAME, ...)                                                          \
  const MessageInfo& MessageTraits<T>::info() {                                               \
    using Self [[maybe_unused]] = T;                                                          \
    static constexpr auto table = make_table(__VA_ARGS__);                                    \
    static constexpr MessageInfo info_{NAME, table.fields.data(), table.fields.size(), table.lookup.data()}; \
    return info_;                                                                             \
  }

// The table made from the field list of T (util/field_list.h): each field under its wire name.
template <FieldListed T, size_t... I>
consteval auto table_of_fields(std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto list = T::template fields<>();
  return make_table(field<FieldAt<T, I>::member>(std::get<I>(list).number, std::get<I>(list).wire_name)...);
}

// Defines the table of message T (declared with ZV_PROTO_MESSAGE) from the field list its struct
// carries, under the wire name the list gives.
#define ZV_PROTO_TABLE_OF(T)                                                                         \
  const MessageInfo& MessageTraits<T>::info() {                                                      \
    static constexpr auto table = table_of_fields<T>(std::make_index_sequence<kFieldCount<T>>{});     \
    static constexpr MessageInfo info_{T::kWireName, table.fields.data(), table.fields.size(),       \
                                       table.lookup.data()};                                         \
    return info_;                                                                                    \
  }

// The table of a oneof `Member` whose alternative i + 1 rides on field Numbers[i], for K in
// 0 .. the number of arms - 1; the numbers may come in any order (a number used twice stops the
// compilation).
template <auto Member, const auto& Numbers, size_t... K>
consteval auto oneof_table(const char* name, std::index_sequence<K...>) {
  constexpr auto order = [] {
    std::array<size_t, sizeof...(K)> o{};
    for (size_t i = 0; i < o.size(); ++i) o[i] = i;
    std::sort(o.begin(), o.end(), [](size_t a, size_t b) { return Numbers[a] < Numbers[b]; });
    return o;
  }();
  return make_table(arm<Member, order[K] + 1>(Numbers[order[K]], name)...);
}

// The message that carries engine record T on the wire: T itself, or, where the shapes differ, the
// message of its own that a specialisation names (converted by hand).
template <typename T>
struct WireMessage {
  using type = T;
};

// The place of number n among `numbers`, which hold every number from 1 to their count once.
template <size_t K>
consteval size_t place_of_number(const uint32_t (&numbers)[K], uint32_t n) {
  for (size_t i = 0; i < K; ++i)
    if (numbers[i] == n) return i;
  table_error("arm numbers with a gap");
  return K;
}

// The oneof of an envelope whose field n carries the wire message of the engine record numbered n:
// V is the engine's variant in its list's order, Numbers the list's arm numbers in the same order
// (used in decltype only).
template <typename V, const auto& Numbers, size_t... N>
std::variant<std::monostate,
             typename WireMessage<std::variant_alternative_t<place_of_number(Numbers, N + 1), V>>::type...>
arms_by_number(std::index_sequence<N...>);

// The table of a oneof `Member` whose alternative n rides on field n, for n in 1 .. sizeof...(K).
template <auto Member, size_t... K>
consteval auto numbered_oneof_table(const char* name, std::index_sequence<K...>) {
  return make_table(arm<Member, K + 1>(K + 1, name)...);
}

// ---- whole messages ------------------------------------------------------------------------

template <Message M>
Result<M, DecodeError> decode_message(std::span<const uint8_t> bytes) {
  Result<M, DecodeError> out{M{}};  // an envelope: its default is no arm
  DecodeContext ctx;
  ctx.budget = decode_budget(bytes.size());
  Reader r{bytes.data(), bytes.data() + bytes.size()};
  if (!merge_body(MessageTraits<M>::info(), &out.value(), r, kNestingBudget, ctx)) return err(std::move(ctx.error));
  return out;
}

template <Message M>
size_t encoded_size(const M& msg) {
  return body_size(MessageTraits<M>::info(), &msg);
}

// Appends the encoding of `msg` to `out`, growing it once by the exact size.
template <Message M>
void encode_append(const M& msg, std::vector<uint8_t>& out) {
  const MessageInfo& info = MessageTraits<M>::info();
  const size_t old = out.size();
  out.resize(old + body_size(info, &msg));
  Writer w{out.data() + old};
  write_body(info, &msg, w);
}

template <Message M>
std::vector<uint8_t> encode_message(const M& msg) {
  std::vector<uint8_t> out;
  encode_append(msg, out);
  return out;
}

template <Message M>
bool messages_equal(const M& a, const M& b) {
  return equal_messages(MessageTraits<M>::info(), &a, &b);
}

template <Message M>
M sample_message(uint32_t seed, int depth = 3) {
  M msg{};
  fill_message(MessageTraits<M>::info(), &msg, seed, depth);
  return msg;
}

}  // namespace zv::protocol
