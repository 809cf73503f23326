/*
 * Does the part of Value's work that its inline methods leave over: they settle Integer and Float
 * themselves and come here for the kinds that hold a pointer, where a switch on the kind picks the
 * payload member to use. Texts become numbers through parse_float and parse_integer, which give
 * none unless the whole text is a number; conversions take none as 0, equality takes it as
 * unequal. Floats become text through one digit generator shared by the display and diagnostic
 * forms. Copying and releasing work on the raw payload and rely on the caller to keep the kind in
 * step with it.
 */
#include "core/value.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/value_cells.h"
#include "core/value_strings.h"
#include "util/text.h"

namespace zv::core {

using detail::cat;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtod in the "C" locale, for the few texts whose value from_chars reports out of range.
double strtod_c(const std::string& text) {
  // Made once, on first use, and kept for the life of the process. A decimal comma chosen through
  // setlocale therefore cannot change how the point is read.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

template <typename T, typename F>
std::string join(const std::vector<T>& items, const char* sep, F&& fmt) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += fmt(items[i]);
  }
  return out;
}

// The shortest round-trip digits of a finite, non-negative value and its decimal exponent: the value
// is d.ddd times ten to the exponent.
void shortest_digits(double value, std::string& digits, int& exponent) {
  // The shortest scientific form of a double takes at most 24 characters, so to_chars cannot run
  // out of room and its error code needs no test.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = text.find('e');
  digits.clear();
  // Keeps the digits before the 'e' and drops the point: 1234.5 is written "1.2345e+03", which
  // gives digits "12345" and exponent 3.
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  exponent = 0;
  // from_chars refuses a leading '+', so "e+" is skipped whole; before a negative exponent only
  // the 'e' is skipped and the '-' is left to be read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
}

// Plain positional layout of digits d.ddd x 10^exponent; `whole_suffix` is added to whole values.
std::string positional(const std::string& digits, int exponent, const char* whole_suffix) {
  std::string out;
  if (exponent >= 0) {
    // Digits before the point: "12345" with exponent 3 has 4 of them and gives "1234.5", while
    // "12" with exponent 3 is too short and is filled up with zeros to "1200".
    std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out = digits;
      out.append(int_len - digits.size(), '0');
      out += whole_suffix;
    } else {
      out = digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out = "0.";
    // The first digit stands at place -exponent after the point, so one zero fewer goes before it:
    // "125" with exponent -3 becomes "0.00125".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string format_float_impl(double value, bool debug) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string digits;
  int exponent = 0;
  shortest_digits(std::fabs(value), digits, exponent);
  // The sign comes from the sign bit, not from a comparison with 0, so negative zero keeps its
  // minus: "-0" for display, "-0.0" for diagnostics.
  std::string out = std::signbit(value) ? "-" : "";
  double mag = std::fabs(value);
  // Only the diagnostic form switches to an exponent: 1e16 gives "1e16" and 0.000015 gives
  // "1.5e-5", while display writes all the zeros out. Zero is kept out of the small range by its
  // own test.
  if (debug && (mag >= 1e16 || (mag != 0.0 && mag < 1e-4))) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
  }
  if (digits == "0") return out + (debug ? "0.0" : "0");
  out += positional(digits, exponent, debug ? ".0" : "");
  return out;
}

std::string coordinate_component(double c) {
  // The bound keeps the cast within the Integer range and sends NaN and the infinities on to
  // format_float. Through the cast a negative zero component shows as "0", not "-0".
  if (std::fabs(c) < 1e10 && c == std::trunc(c)) return std::to_string(static_cast<std::int64_t>(c));
  return format_float(c);
}

}  // namespace

const char* kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::String:
      return "String";
    case ValueKind::Integer:
      return "Integer";
    case ValueKind::Float:
      return "Float";
    case ValueKind::Range:
      return "Range";
    case ValueKind::Array:
      return "Array";
    case ValueKind::Mutation:
      return "Mutation";
    case ValueKind::Coordinate:
      return "Coordinate";
    case ValueKind::Object:
      return "Object";
  }
  return "Unknown";
}

// ---- number parsing ----

std::optional<double> parse_float(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view body = text.substr(i);
  if (util::ascii_iequals(body, "inf") || util::ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (util::ascii_iequals(body, "nan"))
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  // Passes the text with its sign, not the body: the sign would otherwise be lost, and "+-5" would
  // be accepted as a signed number.
  return parse_decimal_float(text);
}

std::optional<double> parse_decimal_float(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view body = text.substr(i);
  // The digits on both sides of the point count together, so "5." and ".5" are numbers while "."
  // and an empty text are not.
  std::size_t j = 0, ndigits = 0;
  while (j < body.size() && is_digit(body[j])) ++j, ++ndigits;
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && is_digit(body[j])) ++j, ++ndigits;
  }
  if (ndigits == 0) return std::nullopt;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < body.size() && is_digit(body[j])) ++j, ++exp_digits;
    // An exponent mark without digits refuses the whole text; "1e" is not read as 1.
    if (exp_digits == 0) return std::nullopt;
  }
  if (j != body.size()) return std::nullopt;
  double value = 0.0;
  // Given the body because from_chars takes no '+'; the sign is applied at the end, so "-0" yields
  // negative zero.
  auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars leaves `value` untouched when out of range, so the text is read again: "1e400"
  // becomes infinity instead of staying 0.
  if (res.ec == std::errc::result_out_of_range) {
    value = strtod_c(std::string(body));  // infinity on overflow, the nearest tiny value on underflow
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Refuses an empty text and a lone sign, which also makes reading text[0] below valid.
  if (i == text.size()) return std::nullopt;
  // Checked before from_chars, which would read "+-5" as -5 once the '+' is skipped. A fraction is
  // refused too: "12.5" is no integer.
  for (std::size_t j = i; j < text.size(); ++j)
    if (!is_digit(text[j])) return std::nullopt;
  // from_chars takes a leading '-' but not a '+'.
  std::size_t from = text[0] == '+' ? 1 : 0;
  std::int64_t value = 0;
  auto res = std::from_chars(text.data() + from, text.data() + text.size(), value);
  // A number beyond 64 bits is refused, not clamped. The '-' is parsed together with the digits,
  // so the most negative integer is still accepted.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format_float(double value) { return format_float_impl(value, false); }
std::string format_float_debug(double value) { return format_float_impl(value, true); }

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  auto hex_escape = [&out](unsigned code) {
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, code, 16);
    out += "\\u{";
    out.append(buf, res.ptr);
    out += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          hex_escape(c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          hex_escape(static_cast<unsigned char>(text[i + 1]));  // C1 control U+0080..U+009F
          ++i;
        } else {
          // Bytes of other multi-byte characters pass through one by one, unchanged and without a
          // check that they form valid UTF-8.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// ---- records ----

std::string Range::display() const {
  auto num = [](std::int64_t v) { return std::to_string(v); };
  return cat("(", join(start, ",", num), ")-(", join(end, ",", num), ")");
}

std::string Mutation::display() const {
  // Only the points are shown; the name and the registered flag appear in debug_text alone.
  auto point = [](const Coord2D& p) { return cat("(", std::to_string(p.x), ",", std::to_string(p.y), ")"); };
  return cat("Mutation[", join(coords, ", ", point), "]");
}

Mutation Mutation::concat(Mutation left, const Mutation& right) {
  // `left` is the function's own object, so joining a mutation to itself never inserts a vector
  // into itself while it grows.
  left.coords.insert(left.coords.end(), right.coords.begin(), right.coords.end());
  return left;
}

std::string Coordinate::display() const {
  return cat("(", join(components, ", ", coordinate_component), ")");
}

// ---- conversions ----

double Value::to_number_general() const {
  switch (kind()) {
    case ValueKind::String:
      // A text that is not wholly a number counts as 0: "12abc" gives 0, not 12.
      return parse_float(*as_string()).value_or(0.0);
    case ValueKind::Integer:
      return static_cast<double>(*as_integer());
    case ValueKind::Float:
      return *as_float();
    case ValueKind::Range:
      return 0.0;
    case ValueKind::Array:
      return static_cast<double>(as_array()->size());
    case ValueKind::Mutation:
      return static_cast<double>(as_mutation()->coords.size());
    case ValueKind::Coordinate: {
      // A coordinate converts to its length: (3, 4) gives 5. Starting from negative zero changes
      // no sum that has a term, but a coordinate without components yields -0.0.
      double sum = -0.0;
      for (double c : as_coordinate()->components) sum += c * c;
      return std::sqrt(sum);
    }
    case ValueKind::Object:
      return static_cast<double>(as_object()->size());
  }
  return 0.0;
}


std::int64_t Value::to_integer_general() const {
  switch (kind()) {
    case ValueKind::String:
      // Stricter than to_number: "12.5" gives 0 here and 12.5 there, since only integer texts
      // parse.
      return parse_integer(*as_string()).value_or(0);
    case ValueKind::Integer:
      return *as_integer();
    case ValueKind::Float:
      return float_to_integer(*as_float());
    case ValueKind::Range:
      return 0;
    case ValueKind::Array:
      return static_cast<std::int64_t>(as_array()->size());
    case ValueKind::Mutation:
      return static_cast<std::int64_t>(as_mutation()->coords.size());
    case ValueKind::Coordinate:
      // The number of components, not the length that to_number gives: (3, 4) is 2 here and 5
      // there.
      return static_cast<std::int64_t>(as_coordinate()->components.size());
    case ValueKind::Object:
      return static_cast<std::int64_t>(as_object()->size());
  }
  return 0;
}

bool Value::is_truthy_general() const {
  switch (kind()) {
    case ValueKind::String:
      // Any character makes a text true, so "0" is true although the Integer 0 is false.
      return !as_string()->empty();
    case ValueKind::Integer:
      return *as_integer() != 0;
    case ValueKind::Float:
      return *as_float() != 0.0;
    case ValueKind::Range:
      // True even though a Range converts to 0 as a number.
      return true;
    case ValueKind::Array:
      return as_array()->size() > 0;
    case ValueKind::Mutation:
      return !as_mutation()->coords.empty();
    case ValueKind::Coordinate:
      return !as_coordinate()->components.empty();
    case ValueKind::Object:
      return as_object()->size() > 0;
  }
  return false;
}

std::string Value::debug_text() const {
  auto ints = [](const std::vector<std::int64_t>& v) {
    return cat("[", join(v, ", ", [](std::int64_t x) { return std::to_string(x); }), "]");
  };
  switch (kind()) {
    case ValueKind::String:
      return cat("String(", debug_quote(*as_string()), ")");
    case ValueKind::Integer:
      return cat("Integer(", std::to_string(*as_integer()), ")");
    case ValueKind::Float:
      // The debug form keeps ".0" on whole values, so Float(1.0) cannot be mistaken for
      // Integer(1).
      return cat("Float(", format_float_debug(*as_float()), ")");
    case ValueKind::Range: {
      const Range& r = *as_range();
      return cat("Range(Range { start: ", ints(r.start), ", end: ", ints(r.end), " })");
    }
    case ValueKind::Array:
    case ValueKind::Object:
      return detail::container_debug_text(*this);
    case ValueKind::Mutation: {
      const Mutation& m = *as_mutation();
      auto point = [](const Coord2D& p) {
        return cat("Coord2D { x: ", std::to_string(p.x), ", y: ", std::to_string(p.y), " }");
      };
      // Tells a mutation without a name (None) from one whose name is empty, which shows as Some
      // with empty quotes.
      std::string name = m.name ? cat("Some(", debug_quote(*m.name), ")") : std::string("None");
      return cat("Mutation(Mutation { coords: [", join(m.coords, ", ", point), "], name: ", name,
                 ", registered: ", m.registered ? "true" : "false", " })");
    }
    case ValueKind::Coordinate:
      return cat("Coordinate(Coordinate { components: [",
                 join(as_coordinate()->components, ", ", format_float_debug), "] })");
  }
  return {};
}

// ---- copying ----

void Value::copy_from(const Value& other) {
  // The payload must hold nothing that needs release, since placement new builds the member over
  // the raw bits without destroying what was there. The kind is not set here; the copy constructor
  // has already done so. Texts, arrays and objects share their target afterwards, while the boxed
  // kinds are copied in full.
  switch (other.kind_) {
    case ValueKind::String:
      new (&p_.text) SharedText(other.p_.text);
      break;
    case ValueKind::Integer:
    case ValueKind::Float:
      p_.bits = other.p_.bits;
      break;
    case ValueKind::Range:
      new (&p_.range) Boxed<Range>(other.p_.range);
      break;
    case ValueKind::Array:
      new (&p_.array) ArrayRef(other.p_.array);
      break;
    case ValueKind::Mutation:
      new (&p_.mutation) Boxed<Mutation>(other.p_.mutation);
      break;
    case ValueKind::Coordinate:
      new (&p_.coordinate) Boxed<Coordinate>(other.p_.coordinate);
      break;
    case ValueKind::Object:
      new (&p_.object) Object(other.p_.object);
      break;
  }
}

// If making the copy throws, this value is still intact; the move that follows cannot throw.
void Value::assign_from(const Value& other) {
  // Copied first: `other` may live inside a container that releasing this value frees.
  Value copy(other);
  *this = std::move(copy);
}

// The union's destructor is empty, so this is what ends the life of the held member. Kind and
// payload bits stay as they were, and a second call would destroy the member again: the caller
// must overwrite both at once or be ending the value itself.
void Value::release() {
  switch (kind_) {
    case ValueKind::String:
      p_.text.~SharedText();
      break;
    case ValueKind::Integer:
    case ValueKind::Float:
      break;
    case ValueKind::Range:
      p_.range.~Boxed<Range>();
      break;
    case ValueKind::Array:
      p_.array.~ArrayRef();
      break;
    case ValueKind::Mutation:
      p_.mutation.~Boxed<Mutation>();
      break;
    case ValueKind::Coordinate:
      p_.coordinate.~Boxed<Coordinate>();
      break;
    case ValueKind::Object:
      p_.object.~Object();
      break;
  }
}

// ---- comparison ----

bool Value::equals_general(const Value& other) const {
  ValueKind a = kind(), b = other.kind();
  if (a == ValueKind::Integer && b == ValueKind::Integer) return *as_integer() == *other.as_integer();
  // The Integer is rounded to a double first, so beyond 2^53 neighbours can be equal:
  // 9007199254740993 equals the Float 9007199254740992.
  if (a == ValueKind::Integer && b == ValueKind::Float)
    return static_cast<double>(*as_integer()) == *other.as_float();
  if (a == ValueKind::Float && b == ValueKind::Integer)
    return *as_float() == static_cast<double>(*other.as_integer());
  if (a == ValueKind::Float && b == ValueKind::Float) return *as_float() == *other.as_float();
  if (a == ValueKind::String && b == ValueKind::String) return *as_string() == *other.as_string();
  if (a == ValueKind::String || b == ValueKind::String) {
    const Value& text = a == ValueKind::String ? *this : other;
    const Value& rest = a == ValueKind::String ? other : *this;
    // Parsed here instead of through to_number so that a text that is no number equals nothing:
    // "abc" is not equal to 0. A numeric text is matched against the other side's conversion, so
    // "5" equals the coordinate (3, 4).
    std::optional<double> parsed = parse_float(*text.as_string());
    return parsed && *parsed == rest.to_number();
  }
  // Must follow the number and text cases, which allow different kinds. From here on a mixed pair
  // is unequal: an array of two elements does not equal the Integer 2.
  if (a != b) return false;
  switch (a) {
    case ValueKind::Range:
      return *as_range() == *other.as_range();
    case ValueKind::Array:
      return as_array()->equals(*other.as_array());
    case ValueKind::Mutation:
      return *as_mutation() == *other.as_mutation();
    case ValueKind::Coordinate:
      // Components compare as doubles, so a coordinate that holds NaN is not equal even to itself.
      return as_coordinate()->components == other.as_coordinate()->components;
    case ValueKind::Object:
      return as_object()->equals(*other.as_object());
    default:
      return false;
  }
}

std::partial_ordering Value::compare_general(const Value& other) const {
  ValueKind a = kind(), b = other.kind();
  if (a == ValueKind::String && b == ValueKind::String) {
    const std::string& x = *as_string();
    const std::string& y = *other.as_string();
    // Two texts are ordered by bytes, never by numeric value: "10" comes before "9" and "Z" before
    // "a". When one is the start of the other, the shorter comes first.
    std::size_t n = std::min(x.size(), y.size());
    int c = n ? std::memcmp(x.data(), y.data(), n) : 0;  // memcmp compares unsigned bytes
    if (c != 0) return c < 0 ? std::partial_ordering::less : std::partial_ordering::greater;
    return x.size() <=> y.size();
  }
  // Compared as integers, because a conversion to double would merge large neighbours.
  if (a == ValueKind::Integer && b == ValueKind::Integer) return *as_integer() <=> *other.as_integer();
  // Any other pair is ordered by its numbers, and NaN on either side gives unordered. Equivalent
  // here does not imply equals: "abc" beside 0 is equivalent, since the text converts to 0, yet
  // unequal.
  return to_number() <=> other.to_number();
}

}  // namespace zv::core
