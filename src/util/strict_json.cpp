/*
 * Parses JSON text through nlohmann's SAX interface into a tree of Node, and reads typed values
 * out of that tree. run_parser feeds the text through a counting iterator, and the handlers read
 * the shared count to note positions. TreeBuilder makes the tree for parse and parse_first, while
 * ShapeChecker only finds where the first value ends, for check_first. Reader then checks kinds,
 * ranges and fields. It turns a stored position into line and column by scanning its text again,
 * so it must hold the text the tree came from.
 */
#include "util/strict_json.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/file_read.h"

namespace zv::json {
namespace {

// An input iterator that reports how far the lexer has read.
class CountingIter {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIter() = default;
  // The parser copies its iterators, so the count lives outside them, behind a pointer the copies
  // share. A null `consumed` counts nothing.
  CountingIter(const char* p, const char* base, size_t* consumed) : p_(p), base_(base), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIter& operator++() {
    ++p_;
    // Counts the characters stepped past, so a position lies just behind the last character read.
    if (consumed_) *consumed_ = static_cast<size_t>(p_ - base_);
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  // Compares only the place in the text, so the counting iterator can meet an end iterator that
  // has no counter.
  friend bool operator==(const CountingIter& a, const CountingIter& b) { return a.p_ == b.p_; }
  friend bool operator!=(const CountingIter& a, const CountingIter& b) { return a.p_ != b.p_; }

 private:
  const char* p_ = nullptr;
  const char* base_ = nullptr;
  size_t* consumed_ = nullptr;
};

// The library's description of a parse error without its "[json.exception...] " tag; the rest names
// line and column.
std::string library_error(const nlohmann::detail::exception& ex) {
  std::string what = ex.what();
  if (!what.empty() && what[0] == '[') {
    size_t close_pos = what.find("] ");
    if (close_pos != std::string::npos) what = what.substr(close_pos + 2);
  }
  return what;
}

// What the tree takes as it is built: a node and its allocation with its slot in its parent's list
// (twice the slot, the room a growing list may hold), an object member's entry likewise, and the
// storage of a long text or key.
constexpr std::uint64_t kNodeBytes = sizeof(Node) + 16 + 2 * sizeof(std::unique_ptr<Node>);
constexpr std::uint64_t kMemberBytes = 2 * sizeof(Member);
// A text of 15 characters adds nothing; one of 16 adds 16 + 1 + 16 = 33 bytes.
std::uint64_t text_bytes(const std::string& s) { return s.size() > 15 ? s.size() + 1 + 16 : 0; }

// Builds the tree from the parser's events. A value goes into the innermost open container, the
// last of `stack_`, or becomes the root when none is open. In an object, key() first appends a
// member without a value, and the next place() fills it.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(const size_t* consumed, size_t max_depth, std::uint64_t max_bytes)
      : consumed_(consumed), max_depth_(max_depth), max_bytes_(max_bytes) {}

  bool null() override { return leaf(Node::Kind::Null); }
  bool boolean(bool v) override {
    auto n = make(Node::Kind::Bool);
    n->b = v;
    return place(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    auto n = make(Node::Kind::Int);
    n->i = v;
    return place(std::move(n));
  }
  // The library reports integers without a minus sign here and those with one in number_integer;
  // an integer too large for 64 bits arrives in number_float.
  bool number_unsigned(number_unsigned_t v) override {
    auto n = make(Node::Kind::UInt);
    n->u = v;
    return place(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    auto n = make(Node::Kind::Float);
    n->f = v;
    return place(std::move(n));
  }
  bool string(string_t& v) override {
    // Charges only the text's own storage, as place() charges the node: 20 characters cost 20 + 1
    // + 16 = 37 bytes beside kNodeBytes.
    if (!charge(text_bytes(v))) return false;
    auto n = make(Node::Kind::String);
    n->s = std::move(v);
    return place(std::move(n));
  }
  // JSON text has no binary values, but the interface requires the method.
  bool binary(binary_t&) override { return leaf(Node::Kind::Null); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& k) override {
    if (!charge(kMemberBytes + text_bytes(k))) return false;
    Member m;
    m.key = std::move(k);
    // Just past the key's closing quote; errors about the key itself point here.
    m.key_pos = *consumed_;
    stack_.back()->members.push_back(std::move(m));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  // Leaves positioned_error_ false: the library's text already names line and column, and
  // run_parser must not add them again.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = library_error(ex);
    return false;
  }

  std::unique_ptr<Node> take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }
  size_t error_pos() const { return error_pos_; }
  bool has_positioned_error() const { return positioned_error_; }

 private:
  std::unique_ptr<Node> make(Node::Kind k) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    // How far the lexer has read when it hands over the value; for a string, just past its closing
    // quote.
    n->pos = *consumed_;
    return n;
  }
  bool leaf(Node::Kind k) { return place(make(k)); }
  // Counts `bytes` more of the tree; false (with the error) past the bound.
  bool charge(std::uint64_t bytes) {
    // The total only grows. A tree of exactly max_bytes_ still passes.
    taken_ += bytes;
    if (taken_ <= max_bytes_) return true;
    error_ = "the document would take more than " + util::byte_size_text(max_bytes_) + " once read";
    return false;
  }
  bool place(std::unique_ptr<Node> n) {
    if (!charge(kNodeBytes)) return false;
    if (stack_.empty()) {
      root_ = std::move(n);
    } else if (stack_.back()->kind == Node::Kind::Array) {
      stack_.back()->items.push_back(std::move(n));
    } else {
      // key() has appended this member, so the last one is the one still waiting for its value.
      stack_.back()->members.back().value = std::move(n);
    }
    return true;
  }
  bool open(Node::Kind k) {
    // Tested before the new container is counted: with a limit of 2, `[[` opens and a third `[` is
    // refused. Scalars are not limited.
    if (stack_.size() >= max_depth_) {
      error_ = "recursion limit exceeded";
      error_pos_ = *consumed_;
      positioned_error_ = true;
      return false;
    }
    auto n = make(k);
    Node* raw = n.get();
    place(std::move(n));
    stack_.push_back(raw);
    return true;
  }
  bool close() {
    // Moves the position from the opening bracket to just past the closing one. Errors about a
    // whole container therefore point to its end, and parse_first learns from the root where the
    // value ended.
    stack_.back()->pos = *consumed_;
    stack_.pop_back();
    return true;
  }

  const size_t* consumed_;
  size_t max_depth_;
  std::uint64_t max_bytes_;
  std::uint64_t taken_ = 0;
  std::vector<Node*> stack_;  // open containers; each is owned by its parent or the root
  std::unique_ptr<Node> root_;
  std::string error_;
  size_t error_pos_ = 0;
  bool positioned_error_ = false;
};

// What TreeBuilder checks, with nothing built: the depth limit, and where the value ends.
class ShapeChecker : public nlohmann::json_sax<nlohmann::json> {
 public:
  ShapeChecker(const size_t* consumed, size_t max_depth) : consumed_(consumed), max_depth_(max_depth) {}

  bool null() override { return leaf(); }
  bool boolean(bool) override { return leaf(); }
  bool number_integer(number_integer_t) override { return leaf(); }
  bool number_unsigned(number_unsigned_t) override { return leaf(); }
  bool number_float(number_float_t, const string_t&) override { return leaf(); }
  bool string(string_t&) override { return leaf(); }
  bool binary(binary_t&) override { return leaf(); }
  bool start_object(std::size_t) override { return open(); }
  // A key never completes a value, so there is nothing to note.
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = library_error(ex);
    return false;
  }

  const std::string& error() const { return error_; }
  size_t error_pos() const { return error_pos_; }
  bool has_positioned_error() const { return positioned_error_; }
  bool done() const { return done_; }
  size_t end() const { return end_; }

 private:
  bool leaf() {
    // Only a scalar outside every container is the whole first value; in `[1]` the 1 comes at
    // depth 1 and is passed over.
    if (depth_ == 0) finish();
    return true;
  }
  bool open() {
    // The same limit and wording as in TreeBuilder, so check_first and parse_first refuse the same
    // nesting.
    if (depth_ >= max_depth_) {
      error_ = "recursion limit exceeded";
      error_pos_ = *consumed_;
      positioned_error_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    // For `[[1],2] x` the depth goes 1, 2, 1, 0, and the value ends at 7, just past the last
    // bracket.
    if (--depth_ == 0) finish();
    return true;
  }
  void finish() {
    done_ = true;
    end_ = *consumed_;
  }

  const size_t* consumed_;
  size_t max_depth_;
  size_t depth_ = 0;
  bool done_ = false;
  size_t end_ = 0;
  std::string error_;
  size_t error_pos_ = 0;
  bool positioned_error_ = false;
};

// Runs the library's parser over `text` with `handler`; the error text when it fails.
template <class Handler>
std::optional<std::string> run_parser(std::string_view text, size_t& consumed, Handler& handler, bool whole) {
  const char* base = text.data();
  CountingIter first(base, base, &consumed);
  // Marks the end and is never advanced, so it needs no counter.
  CountingIter last(base + text.size(), base, nullptr);
  // With `whole` set, anything but whitespace after the value is an error; otherwise parsing stops
  // after the first value.
  if (nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, whole))
    return std::nullopt;
  // Only the depth error still needs its line and column. The other errors are returned as the
  // handler worded them.
  if (handler.has_positioned_error()) return Reader(text).at(handler.error(), handler.error_pos());
  return handler.error().empty() ? std::string("invalid JSON") : handler.error();
}

}  // namespace

bool nests_deeper_than(std::string_view text, size_t limit) {
  bool deeper = false;
  // The callback notes the answer and returns its opposite: with a limit of 2, depth 2 gives true
  // and depth 3 gives false. The answer holds only if the walk ends at that false, since a further
  // call would overwrite `deeper`.
  walk_json_brackets(text, [&](size_t depth) { return !(deeper = depth > limit); });
  return deeper;
}

// Searches in document order, so the first of several equal keys wins. The returned value stays
// owned by this node; a node without members gives null.
const Node* Node::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return m.value.get();
  return nullptr;
}

namespace {

Result<std::unique_ptr<Node>, std::string> parse_text(std::string_view text, size_t max_depth, bool whole,
                                                      std::uint64_t max_bytes) {
  // Declared before the builder, which reads it through a pointer during the whole parse.
  size_t consumed = 0;
  TreeBuilder builder(&consumed, max_depth, max_bytes);
  if (auto failed = run_parser(text, consumed, builder, whole)) return err(std::move(*failed));
  auto root = builder.take_root();
  if (!root) return err(std::string("EOF while parsing a value"));
  return root;
}

}  // namespace

Result<std::unique_ptr<Node>, std::string> parse(std::string_view text, size_t max_depth, std::uint64_t max_bytes) {
  return parse_text(text, max_depth, true, max_bytes);
}

// Builds no tree, so the depth is bounded but no memory limit applies. `end` is written only on
// success.
Status check_first(std::string_view text, size_t& end, size_t max_depth) {
  size_t consumed = 0;
  ShapeChecker checker(&consumed, max_depth);
  if (auto failed = run_parser(text, consumed, checker, false)) return err(std::move(*failed));
  if (!checker.done()) return err(std::string("EOF while parsing a value"));
  end = std::min(checker.end(), text.size());
  return {};
}

Result<std::unique_ptr<Node>, std::string> parse_first(std::string_view text, size_t& end, size_t max_depth) {
  auto root = parse_text(text, max_depth, false, kDefaultMaxTreeBytes);
  // The root's position doubles as the end of the value: `{} []` gives 2. On failure `end` keeps
  // what it had.
  if (root) end = std::min(root.value()->pos, text.size());
  return root;
}

std::string Reader::at(const std::string& msg, size_t pos) const {
  size_t line = 1, col = 0;
  for (size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return msg + " at line " + std::to_string(line) + " column " + std::to_string(col);
}

std::string Reader::describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return std::string("boolean `") + (n.b ? "true" : "false") + "`";
    case Node::Kind::Int:
      return "integer `" + std::to_string(n.i) + "`";
    case Node::Kind::UInt:
      return "integer `" + std::to_string(n.u) + "`";
    case Node::Kind::Float: {
      char buf[64];
      // Gives the shortest text that reads back as the same double.
      auto r = std::to_chars(buf, buf + sizeof buf, n.f);
      std::string t(buf, r.ptr);
      // A whole number comes out bare, so 3.0 would read "3" like an integer and gets its ".0"
      // back. "1e+100" is left alone because of its e, and inf and nan because of their n.
      if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
      return "floating point `" + t + "`";
    }
    case Node::Kind::String:
      return "string \"" + n.s + "\"";
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

// Carries no position; record() adds it through at(). With 1, "P" and 3 it reads "invalid length
// 1, expected struct P with 3 elements".
std::string Reader::invalid_length(size_t len, const char* record_name, size_t count) {
  return "invalid length " + std::to_string(len) + ", expected struct " + record_name + " with " +
         std::to_string(count) + " elements";
}

std::string Reader::invalid_type(const Node& n, const std::string& what) const {
  return at("invalid type: " + describe(n) + ", expected " + what, n.pos);
}

std::string Reader::invalid_value(const Node& n, const std::string& what) const {
  return at("invalid value: " + describe(n) + ", expected " + what, n.pos);
}

Result<std::string, std::string> Reader::text(const Node& n) const {
  if (n.kind == Node::Kind::String) return n.s;
  return err(invalid_type(n, "a string"));
}

Result<std::optional<std::string>, std::string> Reader::opt_text(const Node& n) const {
  // Null is a valid answer here, an empty optional; any other kind but a string is still an error.
  if (n.kind == Node::Kind::Null) return std::optional<std::string>{};
  auto t = text(n);
  if (!t) return err(std::move(t).error());
  return std::optional<std::string>(std::move(t).value());
}

Result<bool, std::string> Reader::boolean(const Node& n) const {
  if (n.kind == Node::Kind::Bool) return n.b;
  return err(invalid_type(n, "a boolean"));
}

// A wrong kind is an invalid type, while an integer outside 0 to `max` is an invalid value. A
// Float is refused even when it is whole, such as 3.0.
Result<uint64_t, std::string> Reader::unsigned_int(const Node& n, uint64_t max, const char* type_name) const {
  if (n.kind == Node::Kind::UInt) {
    if (n.u <= max) return n.u;
    return err(invalid_value(n, type_name));
  }
  if (n.kind == Node::Kind::Int) {
    // The sign is tested before the cast, which would turn -1 into a huge number. An Int can still
    // be valid here, as `-0` arrives as Int 0.
    if (n.i >= 0 && static_cast<uint64_t>(n.i) <= max) return static_cast<uint64_t>(n.i);
    return err(invalid_value(n, type_name));
  }
  return err(invalid_type(n, type_name));
}

Result<int64_t, std::string> Reader::signed_int(const Node& n, int64_t min, int64_t max, const char* type_name) const {
  if (n.kind == Node::Kind::Int) {
    if (n.i >= min && n.i <= max) return n.i;
    return err(invalid_value(n, type_name));
  }
  if (n.kind == Node::Kind::UInt) {
    // A negative `max` must be ruled out first: cast to unsigned it would let nearly every value
    // through.
    if (max >= 0 && n.u <= static_cast<uint64_t>(max)) return static_cast<int64_t>(n.u);
    return err(invalid_value(n, type_name));
  }
  return err(invalid_type(n, type_name));
}

// Accepts integers as well; beyond 2^53 the conversion to double may round them.
Result<double, std::string> Reader::number(const Node& n, const char* type_name) const {
  switch (n.kind) {
    case Node::Kind::Float:
      return n.f;
    case Node::Kind::Int:
      return static_cast<double>(n.i);
    case Node::Kind::UInt:
      return static_cast<double>(n.u);
    default:
      return err(invalid_type(n, type_name));
  }
}

// Stops at the first item that fails and passes its error on; the items before it have already
// been handled.
Status Reader::sequence(const Node& n, const std::function<Status(const Node&)>& item) const {
  if (n.kind != Node::Kind::Array) return err(invalid_type(n, "a sequence"));
  for (const auto& it : n.items)
    if (auto s = item(*it); !s) return s;
  return {};
}

Status Reader::record(const Node& n, const char* record_name, std::span<const Field> fields,
                      const std::function<Status(size_t index, const Node& value)>& set) const {
  return record(n, record_name, fields, RecordRules{}, set);
}

// Reads a record written as an object, by name, or as an array, by place. `set` gets the field's
// index in `fields` and runs while the record is still being checked, so on an error some fields
// may already be set.
Status Reader::record(const Node& n, const char* record_name, std::span<const Field> fields, RecordRules rules,
                      const std::function<Status(size_t index, const Node& value)>& set) const {
  const size_t count = fields.size();
  if (n.kind == Node::Kind::Object) {
    std::vector<bool> seen(count, false);
    for (const auto& m : n.members) {
      // `count` stands for "not found"; the search ends as soon as a field matches.
      size_t idx = count;
      for (size_t k = 0; k < count && idx == count; ++k)
        if (m.key == fields[k].name || (fields[k].alias && m.key == fields[k].alias)) idx = k;
      // Unknown keys are ignored, even when repeated.
      if (idx == count) continue;
      // Name and alias lead to the same index, so giving a field once under each is a duplicate
      // too.
      if (seen[idx]) return err(at(std::string("duplicate field `") + fields[idx].name + "`", m.key_pos));
      if (auto s = set(idx, *m.value); !s) return s;
      seen[idx] = true;
    }
    // Only after all members is it known what is missing; the first missing required field in the
    // order of `fields` is reported, at the object's end.
    for (size_t k = 0; k < count; ++k)
      if (fields[k].required && !seen[k])
        return err(at(std::string("missing field `") + fields[k].name + "`", n.pos));
    return {};
  }
  if (n.kind == Node::Kind::Array) {
    const size_t len = n.items.size();
    // Without extra_elements_trail, too long an array is refused before `set` is called at all.
    if (len > count && !rules.extra_elements_trail)
      return err(at(invalid_length(len, record_name, count), n.pos));
    for (size_t k = 0; k < len && k < count; ++k)
      if (auto s = set(k, *n.items[k]); !s) return s;
    // Fields past the array's end may be absent only if neither required nor keep_in_array. With
    // one element, an optional second field and a required third, the error gives length 2 under
    // length_at_missing_field and 1 otherwise.
    for (size_t k = len; k < count; ++k)
      if (fields[k].required || fields[k].keep_in_array)
        return err(at(invalid_length(rules.length_at_missing_field ? k : len, record_name, count), n.pos));
    // Reached only with extra_elements_trail: the known fields have been set, and the error points
    // to the first extra element.
    if (len > count) return err(at("trailing characters", n.items[count]->pos));
    return {};
  }
  return err(invalid_type(n, std::string("struct ") + record_name));
}

// Gives the index in `names` of a variant written either as a string, "a", or as an object with a
// null value, {"a": null}.
Result<size_t, std::string> Reader::enumeration(const Node& n, std::span<const char* const> names) const {
  auto expected = [&] {
    std::string list;
    for (size_t k = 0; k < names.size(); ++k) {
      // Three names give `a`, `b` or `c`: a comma before the second, "or" before the last.
      if (k) list += k + 1 == names.size() ? " or " : ", ";
      list += std::string("`") + names[k] + "`";
    }
    return list;
  };
  auto lookup = [&](const std::string& name, size_t pos) -> Result<size_t, std::string> {
    for (size_t k = 0; k < names.size(); ++k)
      if (name == names[k]) return k;
    return err(at("unknown variant `" + name + "`, expected one of " + expected(), pos));
  };
  if (n.kind == Node::Kind::String) return lookup(n.s, n.pos);
  // An empty object names no variant and falls through to the invalid type error.
  if (n.kind == Node::Kind::Object && !n.members.empty()) {
    const Member& m = n.members.front();
    auto k = lookup(m.key, m.key_pos);
    // The checks follow the text: first the name, then its value, then a second member, so the
    // earliest mistake is the one reported.
    if (!k) return k;
    if (m.value->kind != Node::Kind::Null) return err(invalid_type(*m.value, "unit variant"));
    if (n.members.size() > 1) return err(at("expected value", n.members[1].key_pos));
    return k;
  }
  return err(invalid_type(n, "an enum"));
}

}  // namespace zv::json
