// A strict JSON reader for the records the player reads from files and peers.
//
// Parsing builds a small tree that keeps what a plain JSON object would lose: duplicate keys,
// whether a number was written as an integer (and its sign) or a float, and where each value ends
// in the text. `Reader` turns that tree into records with messages that name the line and column
// of the problem: wrong kinds, integers out of range, duplicate and missing fields, records
// written as arrays of the wrong length. Unknown keys are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::json {

struct Node;

struct Member {
  std::string key;
  size_t key_pos = 0;  // byte offset just after the key
  std::unique_ptr<Node> value;
};

struct Node {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object } kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<std::unique_ptr<Node>> items;
  std::vector<Member> members;
  size_t pos = 0;  // byte offset just after the value

  // The first member with this key, or null.
  const Node* find(std::string_view key) const;
};

inline constexpr size_t kDefaultMaxDepth = 128;
// The most memory the tree of one text may take: past it the parse stops with "the document would
// take more than 128 MiB once read" (a text of small values takes many times its size as a tree).
inline constexpr std::uint64_t kDefaultMaxTreeBytes = std::uint64_t{128} << 20;

// Walks the arrays and objects a text opens, brackets inside strings not counted; the text need not
// be valid JSON. `opened(depth)` is told the depth of each one as it opens (1 for the outermost) and
// returns false to stop the walk. A look before a reader that would recurse or allocate as much.
// Follows whether the characters of a JSON text stand inside a string, escaped quotes counted; the
// text need not be valid JSON.
struct JsonStringTracker {
  bool in_string = false;
  bool escaped = false;
  // Takes the next character and answers whether it belongs to a string (its quotes included).
  bool step(char c) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      return true;
    }
    in_string = c == '"';
    return in_string;
  }
};

template <typename Opened>
void walk_json_brackets(std::string_view text, Opened&& opened) {
  size_t depth = 0;
  JsonStringTracker strings;
  for (char c : text) {
    if (strings.step(c)) continue;
    if (c == '[' || c == '{') {
      if (!opened(++depth)) return;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

// Whether arrays and objects in the text nest deeper than `limit` (walk_json_brackets).
bool nests_deeper_than(std::string_view text, size_t limit);

// Parses one JSON value filling the whole text (trailing text is an error). Arrays and objects
// nested deeper than `max_depth` fail with "recursion limit exceeded" at their position, and a tree
// that would take more than `max_bytes` fails as it passes them.
Result<std::unique_ptr<Node>, std::string> parse(std::string_view text, size_t max_depth = kDefaultMaxDepth,
                                                 std::uint64_t max_bytes = kDefaultMaxTreeBytes);

// Parses the JSON value at the start of `text` and stops after it, without looking at what follows;
// `end` receives the byte offset just after the value (for an array or object, after its closing
// bracket), so the caller decides what may follow.
Result<std::unique_ptr<Node>, std::string> parse_first(std::string_view text, size_t& end,
                                                       size_t max_depth = kDefaultMaxDepth);

// Checks the JSON value at the start of `text` as parse_first reads it (the same errors, the same
// depth limit, the same `end`) without building anything: a look at a large text before only a
// few of its values are read.
Status check_first(std::string_view text, size_t& end, size_t max_depth = kDefaultMaxDepth);

// One field of a record: its name in object form (and an alternative name it may also go by),
// and whether it must be present. Its index in the field list is its place in array form.
struct Field {
  const char* name;
  bool required = true;
  const char* alias = nullptr;
  // A field that is not required (its key may be left out, null may stand for it) but that the
  // array form must still hold: only fields with a default may be left off the array's end.
  bool keep_in_array = false;
};

// Variations of the array form of a record.
struct RecordRules {
  // More elements than fields: the fields are read first, then the extra element fails as
  // "trailing characters" (instead of an invalid length before anything is read).
  bool extra_elements_trail = false;
  // A short array names the position of the first field it lacks (instead of its own length).
  bool length_at_missing_field = false;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // `msg` followed by " at line L column C" for a byte offset in the text.
  std::string at(const std::string& msg, size_t pos) const;
  // How a value is named in messages: null, boolean `true`, integer `5`, floating point `1.5`,
  // string "x", sequence, map.
  static std::string describe(const Node& n);
  static std::string invalid_length(size_t len, const char* record_name, size_t count);

  // "invalid type: <describe>, expected <what>" at the value.
  std::string invalid_type(const Node& n, const std::string& what) const;
  std::string invalid_value(const Node& n, const std::string& what) const;

  Result<std::string, std::string> text(const Node& n) const;
  Result<std::optional<std::string>, std::string> opt_text(const Node& n) const;
  Result<bool, std::string> boolean(const Node& n) const;
  // An integer in [0, max]; `type_name` as in "expected u32".
  Result<uint64_t, std::string> unsigned_int(const Node& n, uint64_t max, const char* type_name) const;
  // An integer in [min, max].
  Result<int64_t, std::string> signed_int(const Node& n, int64_t min, int64_t max, const char* type_name) const;
  // Any number, integers included, as a double ("expected f32"/"f64").
  Result<double, std::string> number(const Node& n, const char* type_name) const;
  // A JSON array of values read one by one.
  Status sequence(const Node& n, const std::function<Status(const Node&)>& item) const;

  // Reads a record written as an object (fields by name, in any order) or as an array of its
  // field values in order (trailing optional fields may be left out). `set` stores field `index`;
  // it runs once per field present. Duplicate fields, missing required fields, arrays of the
  // wrong length and other kinds of value are errors named after `record_name`.
  Status record(const Node& n, const char* record_name, std::span<const Field> fields,
                const std::function<Status(size_t index, const Node& value)>& set) const;
  Status record(const Node& n, const char* record_name, std::span<const Field> fields, RecordRules rules,
                const std::function<Status(size_t index, const Node& value)>& set) const;

  // One name of an enumeration, as its index in `names`: the string itself, or an object whose only
  // key is the name and whose value is null. Names match exactly.
  Result<size_t, std::string> enumeration(const Node& n, std::span<const char* const> names) const;

 private:
  std::string_view text_;
};

}  // namespace zv::json
