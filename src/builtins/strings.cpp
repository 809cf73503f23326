// The string builtins. Every length and position counts letters (Unicode scalar values; a malformed
// byte counts as one), so what INSTR and LEN give is what LEFT$, RIGHT$ and MID$ take; no body reads
// or changes the interpreter's state.
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/host.h"
#include "builtins/json.h"
#include "builtins/modules.h"
#include "builtins/number_text.h"
#include "builtins/string_match.h"
#include "util/utf8.h"

namespace zv::builtins {

using core::Value;

namespace {

using Args = std::vector<Value>;

std::string text_of(const Value& v) {
  if (const auto* s = v.as_string()) return *s;
  return v.display();
}

std::int64_t count_of(const Value& v) {
  const std::int64_t n = v.to_integer();
  return n < 0 ? 0 : n;
}

// Byte offset after skipping `n` characters of `s` from byte `from` (the end when it has fewer).
std::size_t skip_chars(std::string_view s, std::size_t from, std::uint64_t n) {
  while (n > 0 && from < s.size()) {
    utf8::decode(s, from);
    --n;
  }
  return from;
}

// Length of the run of ASCII bytes `s` starts with, read eight bytes at a time: in that run a byte is
// a letter, so most texts are counted without decoding.
std::size_t ascii_run(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Number of letters in `s`.
std::uint64_t letter_count(std::string_view s) {
  const std::size_t ascii = ascii_run(s);
  return ascii + utf8::count(s.substr(ascii));
}

// 1-based letter position of the first occurrence of `needle` in `haystack` that starts on a letter,
// 0 when there is none. A byte match inside a letter (a needle that starts with a stray continuation
// byte) is no occurrence: the position must be one LEFT$ and MID$ can cut at.
std::int64_t letter_position(std::string_view haystack, std::string_view needle) {
  std::size_t at = haystack.find(needle);
  if (at == std::string_view::npos) return 0;
  if (ascii_run(haystack.substr(0, at)) == at) return static_cast<std::int64_t>(at) + 1;
  std::size_t pos = 0;
  std::int64_t letters = 0;
  while (at != std::string_view::npos) {
    while (pos < at) {
      utf8::decode(haystack, pos);
      ++letters;
    }
    if (pos == at) return letters + 1;
    at = haystack.find(needle, pos);
  }
  return 0;
}

// Byte length of the first character of `s` (0 for the empty text).
std::size_t first_char_size(std::string_view s) { return skip_chars(s, 0, 1); }

bool is_scalar_value(std::uint32_t code) { return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF); }

std::uint32_t low_32_bits(std::int64_t n) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
}

// `unit` repeated `n` times, refused (a runtime error, "" as the result) past the text size limit.
Value repeated(BuiltinHost& host, std::string_view keyword, std::string_view unit, std::int64_t n) {
  if (n <= 0 || unit.empty()) return Value(std::string());
  const auto copies = static_cast<std::uint64_t>(n);
  if (copies > core::kMaxRepeatBytes / unit.size()) {
    host.raise_runtime_error(keyword,
                             "Text too long: " + std::to_string(copies) + " copies of " +
                                 std::to_string(unit.size()) + " bytes would exceed the limit of " +
                                 std::to_string(core::kMaxRepeatBytes) + " bytes",
                             std::nullopt);
    return Value(std::string());
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(copies * unit.size()));
  for (std::uint64_t i = 0; i < copies; ++i) out.append(unit);
  return Value(std::move(out));
}

Value len(BuiltinHost&, Args a) { return Value(static_cast<std::int64_t>(letter_count(text_of(a[0])))); }

Value left(BuiltinHost&, Args a) {
  const std::string s = text_of(a[0]);
  return Value(s.substr(0, skip_chars(s, 0, static_cast<std::uint64_t>(count_of(a[1])))));
}

Value right(BuiltinHost&, Args a) {
  const std::string s = text_of(a[0]);
  const auto n = static_cast<std::uint64_t>(count_of(a[1]));
  const std::uint64_t total = letter_count(s);
  if (n >= total) return Value(s);
  return Value(s.substr(skip_chars(s, 0, total - n)));
}

Value mid(BuiltinHost&, Args a) {
  const std::string s = text_of(a[0]);
  const std::int64_t start = a[1].to_integer();
  const auto take = static_cast<std::uint64_t>(count_of(a[2]));
  const std::size_t from = skip_chars(s, 0, start > 1 ? static_cast<std::uint64_t>(start) - 1 : 0);
  const std::size_t to = skip_chars(s, from, take);
  return Value(s.substr(from, to - from));
}

Value chr(BuiltinHost&, Args a) {
  const std::uint32_t code = low_32_bits(a[0].to_integer());
  if (!is_scalar_value(code)) return Value(std::string());
  return Value(utf8::encode(static_cast<char32_t>(code)));
}

Value asc(BuiltinHost&, Args a) {
  const std::string s = text_of(a[0]);
  if (s.empty()) return Value(std::int64_t{0});
  std::size_t pos = 0;
  return Value(static_cast<std::int64_t>(utf8::decode(s, pos)));
}

Value instr(BuiltinHost&, Args a) {
  const std::string haystack = text_of(a[0]);
  const std::string needle = text_of(a[1]);
  if (needle.empty()) return Value(std::int64_t{1});
  return Value(letter_position(haystack, needle));
}

Value trim(BuiltinHost&, Args a) { return Value(trim_white_space(text_of(a[0]))); }
Value ltrim(BuiltinHost&, Args a) { return Value(trim_white_space_start(text_of(a[0]))); }
Value rtrim(BuiltinHost&, Args a) { return Value(trim_white_space_end(text_of(a[0]))); }

// Full case mapping in the root locale (one character may become several; Greek final sigma).
std::string map_case(std::string_view text, bool upper) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Value ucase(BuiltinHost&, Args a) { return Value(map_case(text_of(a[0]), true)); }
Value lcase(BuiltinHost&, Args a) { return Value(map_case(text_of(a[0]), false)); }

Value space(BuiltinHost& host, Args a) { return repeated(host, "SPACE$", " ", count_of(a[0])); }

Value string_repeat(BuiltinHost& host, Args a) {
  std::string unit;
  if (const auto* s = a[1].as_string()) {
    unit = s->empty() ? std::string(" ") : s->substr(0, first_char_size(*s));
  } else {
    const std::uint32_t code = low_32_bits(a[1].to_integer());
    unit = is_scalar_value(code) ? utf8::encode(static_cast<char32_t>(code)) : std::string(" ");
  }
  return repeated(host, "STRING$", unit, count_of(a[0]));
}

// Calls `fn(pos)` for each occurrence of `search` in `s`, from the left and without overlap. The empty
// text occurs at every character boundary, both ends included.
template <typename Fn>
void for_each_occurrence(std::string_view s, std::string_view search, Fn fn) {
  if (search.empty()) {
    for (std::size_t pos = 0; pos < s.size(); pos = skip_chars(s, pos, 1)) fn(pos);
    fn(s.size());
    return;
  }
  for (std::size_t pos = s.find(search); pos != std::string_view::npos;
       pos = s.find(search, pos + search.size()))
    fn(pos);
}

Value replace(BuiltinHost& host, Args a) {
  const std::string s = text_of(a[0]);
  const std::string search = text_of(a[1]);
  const std::string with = text_of(a[2]);
  // Count first, so that the result's size is known and checked before anything is built.
  std::uint64_t occurrences = 0;
  for_each_occurrence(s, search, [&](std::size_t) { ++occurrences; });
  const std::uint64_t kept = s.size() - occurrences * search.size();
  std::uint64_t added = 0;
  if (__builtin_mul_overflow(occurrences, with.size(), &added) || !core::text_fits(kept, added)) {
    host.raise_runtime_error("REPLACE$", core::text_too_long_error(), std::nullopt);
    return Value(std::string());
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(kept + added));
  std::size_t copied = 0;
  for_each_occurrence(s, search, [&](std::size_t pos) {
    out.append(s, copied, pos - copied);
    out += with;
    copied = pos + search.size();
  });
  out.append(s, copied, std::string::npos);
  return Value(std::move(out));
}

Value str(BuiltinHost& host, Args a) {
  auto text = a[0].display_within_limit();
  if (!text.ok()) {
    host.raise_runtime_error("STR$", text.error(), std::nullopt);
    return Value(std::string());
  }
  return Value(std::move(text).value());
}

Value val(BuiltinHost&, Args a) { return parse_number_text(text_of(a[0])).value_or(Value(std::int64_t{0})); }

// The 64-bit two's-complement pattern of `n` in base 16 or 8, upper-case digits, no leading zeros.
Value in_base(std::int64_t n, int base) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(n), base);
  std::string out(buf, res.ptr);
  for (char& c : out)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return Value(std::move(out));
}

Value hex(BuiltinHost&, Args a) { return in_base(a[0].to_integer(), 16); }
Value oct(BuiltinHost&, Args a) { return in_base(a[0].to_integer(), 8); }

// The elements SPLIT$ makes of `s`, counted up to one past what an array may hold.
std::uint64_t split_count(std::string_view s, std::string_view delim) {
  std::uint64_t n = delim.empty() ? 0 : 1;
  if (delim.empty()) {
    for (std::size_t pos = 0; pos < s.size() && core::array_fits(n); pos = skip_chars(s, pos, 1)) ++n;
  } else {
    for (std::size_t at = s.find(delim); at != std::string_view::npos && core::array_fits(n);
         at = s.find(delim, at + delim.size()))
      ++n;
  }
  return n;
}

Value split(BuiltinHost& host, Args a) {
  const std::string s = text_of(a[0]);
  const std::string delim = text_of(a[1]);
  // Counted before any piece is made: a text of many delimiters must not build the array first.
  if (!core::array_fits(split_count(s, delim))) {
    host.raise_runtime_error("SPLIT$", core::array_too_large_error(), "Split a shorter text");
    return Value(core::ArrayRef::from_vec({}));
  }
  std::vector<Value> parts;
  if (delim.empty()) {
    for (std::size_t pos = 0; pos < s.size();) {
      const std::size_t next = skip_chars(s, pos, 1);
      parts.emplace_back(s.substr(pos, next - pos));
      pos = next;
    }
  } else {
    std::size_t pos = 0;
    for (;;) {
      const std::size_t at = s.find(delim, pos);
      if (at == std::string::npos) break;
      parts.emplace_back(s.substr(pos, at - pos));
      pos = at + delim.size();
    }
    parts.emplace_back(s.substr(pos));
  }
  return Value(core::ArrayRef::from_vec(std::move(parts)));
}

Value join(BuiltinHost& host, Args a) {
  const auto* arr = a[0].as_array();
  if (!arr) return Value(text_of(a[0]));
  const std::string delim = text_of(a[1]);
  const std::size_t n = arr->size();
  std::string out;
  bool first = true;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto element = arr->get({i});
    if (!element) continue;
    const std::string text = text_of(*element);
    if (!core::text_fits(out.size(), (first ? 0 : delim.size()) + std::uint64_t{text.size()})) {
      host.raise_runtime_error("JOIN$", core::text_too_long_error(), std::nullopt);
      return Value(std::string());
    }
    if (!first) out += delim;
    first = false;
    out += text;
  }
  return Value(std::move(out));
}

Value match(BuiltinHost&, Args a) {
  return Value(std::int64_t{wildcard_match(text_of(a[0]), text_of(a[1])) ? 1 : 0});
}

Value regex(BuiltinHost&, Args a) {
  const std::string text = text_of(a[0]);
  const std::string pattern = text_of(a[1]);
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(pattern, options);
  if (!re.ok()) return Value(std::int64_t{0});
  return Value(std::int64_t{RE2::PartialMatch(text, re) ? 1 : 0});
}

Value serialize(BuiltinHost& host, Args a) {
  auto json = value_to_json_within_limit(a[0]);
  if (!json.ok()) {
    host.raise_runtime_error("SERIALIZE$", json.error(), std::nullopt);
    return Value(std::string());
  }
  return Value(std::move(json).value());
}
Value deserialize(BuiltinHost& host, Args a) {
  auto value = json_text_to_value(text_of(a[0]), [&host] { return host.should_stop(); });
  if (value.ok()) return std::move(value).value();
  if (value.error().kind != JsonReadError::Kind::Stopped)
    host.raise_runtime_error("DESERIALIZE$", "The text is too large: " + value.error().message,
                             "Keep the data in several smaller texts");
  return Value(std::string());
}

}  // namespace

std::span<const BuiltinRow> string_builtins() {
  static constexpr BuiltinRow kRows[] = {
      {.name = "LEN", .params = {"s"}, .body = len, .pure = true},
      {.name = "LEFT$", .params = {"s", "n"}, .body = left, .pure = true},
      {.name = "RIGHT$", .params = {"s", "n"}, .body = right, .pure = true},
      {.name = "MID$", .params = {"s", "start", "len"}, .body = mid, .pure = true},
      {.name = "CHR$", .params = {"code"}, .body = chr, .pure = true},
      {.name = "ASC", .params = {"s"}, .body = asc, .pure = true},
      {.name = "INSTR", .params = {"haystack", "needle"}, .body = instr, .pure = true},
      {.name = "TRIM$", .params = {"s"}, .body = trim, .pure = true},
      {.name = "LTRIM$", .params = {"s"}, .body = ltrim, .pure = true},
      {.name = "RTRIM$", .params = {"s"}, .body = rtrim, .pure = true},
      {.name = "UCASE$", .params = {"s"}, .body = ucase, .pure = true},
      {.name = "LCASE$", .params = {"s"}, .body = lcase, .pure = true},
      {.name = "SPACE$", .params = {"n"}, .body = space, .pure = true},
      {.name = "STRING$", .params = {"n", "char"}, .body = string_repeat, .pure = true},
      {.name = "REPLACE$", .params = {"s", "search", "replace"}, .body = replace, .pure = true},
      {.name = "STR$", .params = {"n"}, .body = str, .pure = true},
      {.name = "VAL", .params = {"s"}, .body = val, .pure = true},
      {.name = "HEX$", .params = {"n"}, .body = hex, .pure = true},
      {.name = "OCT$", .params = {"n"}, .body = oct, .pure = true},
      {.name = "SPLIT$", .params = {"s", "delim"}, .body = split},
      {.name = "JOIN$", .params = {"arr", "delim"}, .body = join},
      {.name = "MATCH", .params = {"s", "pattern"}, .body = match},
      {.name = "REGEX", .params = {"s", "pattern"}, .body = regex},
      {.name = "SERIALIZE$", .params = {"value"}, .body = serialize},
      {.name = "DESERIALIZE$", .params = {"json"}, .body = deserialize},
  };
  return kRows;
}

}  // namespace zv::builtins
