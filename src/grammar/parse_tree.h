// The parse tree of a Tivra BASIC source and the parse entry.
//
// A successful parse yields one flat list of tokens in document order: each
// node is a start token and an end token, so nesting follows from the order
// alone. `Node` is a cheap view into that list; it stays valid as long as any
// copy of the `ParseTree` it came from is alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "grammar/rule.h"
#include "util/result.h"

namespace zv::grammar {

// One token of the flat node list.
//  start token: `pair` = index of its end token, `pos` = byte offset where the node begins.
//  end token:   `pair` = index of its start token, `pos` = byte offset where it ends (exclusive).
struct Token {
  std::uint32_t pair = 0;
  std::uint32_t pos = 0;
  Rule rule = Rule::EOI;
  bool is_end = false;
};

static_assert(std::is_trivially_copyable_v<Token>);

// The growing token list of a parse. It grows with realloc, so that a large list moves by remapping
// its pages instead of being copied next to a second, larger copy: a long program's parse costs the
// tokens it holds and not up to three times as much for a moment.
class TokenList {
 public:
  TokenList() = default;
  TokenList(const TokenList&) = delete;
  TokenList& operator=(const TokenList&) = delete;
  TokenList(TokenList&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  TokenList& operator=(TokenList&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = o.data_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
    }
    return *this;
  }
  ~TokenList() { std::free(data_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Token& operator[](std::size_t i) { return data_[i]; }
  const Token& operator[](std::size_t i) const { return data_[i]; }
  Token& back() { return data_[size_ - 1]; }
  Token* begin() { return data_; }
  Token* end() { return data_ + size_; }
  const Token* begin() const { return data_; }
  const Token* end() const { return data_ + size_; }

  void push_back(const Token& t) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = t;
  }
  // Appends copies of [first, last), which may lie in this list.
  void append(const Token* first, const Token* last) {
    const auto n = static_cast<std::size_t>(last - first);
    if (size_ + n > capacity_) {
      const auto offset = first - data_;
      const bool inside = first >= data_ && first < data_ + size_;
      grow(size_ + n);
      if (inside) first = data_ + offset;
    }
    for (std::size_t i = 0; i < n; ++i) data_[size_ + i] = first[i];
    size_ += n;
  }
  // Keeps the first `n` tokens (never grows the list).
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }
  // Room for `n` tokens at least, growing as push_back() does (so that reserving a little more each
  // time costs no more than pushing).
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }

 private:
  void grow(std::size_t needed) { reallocate(needed > capacity_ * 2 ? needed : capacity_ * 2); }
  void reallocate(std::size_t capacity) {
    void* p = std::realloc(data_, capacity * sizeof(Token));
    if (!p) throw std::bad_alloc();
    data_ = static_cast<Token*>(p);
    capacity_ = capacity;
  }

  Token* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// 1-based line and column; the column counts characters, not bytes.
struct LineCol {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const LineCol&, const LineCol&) = default;
};

// Line starts of a text, built once; answers line/column lookups by binary search.
// A line feed, or a carriage return directly followed by one, ends a line; a lone
// carriage return is an ordinary character.
class LineIndex {
 public:
  LineIndex() = default;
  explicit LineIndex(std::string_view text);
  LineCol line_col(std::size_t offset) const;
  // Byte offset where the line holding `offset` begins.
  std::size_t line_start(std::size_t offset) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

namespace detail {
struct TreeData {
  std::string source;
  TokenList tokens;
  LineIndex lines;
};
}  // namespace detail

class Node;

// The direct children of a node, in order; a forward range of `Node`.
class Children {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Node;
    iterator() = default;
    iterator(const detail::TreeData* d, std::uint32_t i) : d_(d), i_(i) {}
    Node operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

   private:
    const detail::TreeData* d_ = nullptr;
    std::uint32_t i_ = 0;
  };
  Children(const detail::TreeData* d, std::uint32_t first, std::uint32_t end)
      : d_(d), first_(first), end_(end) {}
  iterator begin() const { return {d_, first_}; }
  iterator end() const { return {d_, end_}; }
  bool empty() const { return first_ == end_; }
  std::size_t size() const;

 private:
  const detail::TreeData* d_;
  std::uint32_t first_, end_;
};

// A view of one node: its rule, byte span, text, children and location.
class Node {
 public:
  Node() = default;
  Node(const detail::TreeData* d, std::uint32_t start_index) : d_(d), i_(start_index) {}

  bool valid() const { return d_ != nullptr; }
  Rule rule() const { return d_->tokens[end_index()].rule; }
  std::string_view name() const { return rule_name(rule()); }
  std::size_t start() const { return d_->tokens[i_].pos; }
  std::size_t end() const { return d_->tokens[end_index()].pos; }
  std::string_view text() const { return std::string_view(d_->source).substr(start(), end() - start()); }

  Children children() const { return {d_, i_ + 1, end_index()}; }
  std::size_t child_count() const { return children().size(); }
  // The i-th direct child, or an invalid node when there is none.
  Node child(std::size_t i) const;
  // The first direct child with this rule, or an invalid node.
  Node find(Rule r) const;
  std::vector<Node> children_of(Rule r) const;
  // The next sibling inside the same parent (or at the top level), or an invalid node.
  Node next_sibling() const;

  LineCol line_col() const { return d_->lines.line_col(start()); }
  std::size_t line() const { return line_col().line; }
  std::size_t column() const { return line_col().column; }
  LineCol end_line_col() const { return d_->lines.line_col(end()); }

  std::uint32_t start_index() const { return i_; }
  std::uint32_t end_index() const { return d_->tokens[i_].pair; }
  friend bool operator==(const Node& a, const Node& b) { return a.d_ == b.d_ && a.i_ == b.i_; }

 private:
  const detail::TreeData* d_ = nullptr;
  std::uint32_t i_ = 0;
};

inline Node Children::iterator::operator*() const { return Node(d_, i_); }
inline Children::iterator& Children::iterator::operator++() {
  i_ = d_->tokens[i_].pair + 1;
  return *this;
}

class ParseTree {
 public:
  ParseTree() = default;
  explicit ParseTree(std::shared_ptr<const detail::TreeData> data) : d_(std::move(data)) {}

  std::string_view source() const { return d_->source; }
  const TokenList& tokens() const { return d_->tokens; }
  // The nodes at the top of the list (for `program`, exactly one).
  Children top_level() const { return {d_.get(), 0, static_cast<std::uint32_t>(d_->tokens.size())}; }
  // The first top-level node (the `program` node of a whole-program parse).
  Node root() const { return d_->tokens.empty() ? Node() : Node(d_.get(), 0); }
  LineCol line_col(std::size_t offset) const { return d_->lines.line_col(offset); }

  // Indented outline, one node per line: `rule [start,end) "text"`.
  std::string outline() const;

 private:
  std::shared_ptr<const detail::TreeData> d_;
};

// A failed parse: the furthest position reached and the rules expected and
// unexpected there (sorted by rule number, no duplicates).
struct ParseError {
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 1;
  std::string line_text;  // the source line holding `offset`, as the rendering shows it
  std::vector<Rule> expected;
  std::vector<Rule> unexpected;
  std::string message;    // "expected a, b, or c", "unexpected x; expected y", ...
  bool too_deep = false;  // the parse gave up because the input nests too deeply

  // The six-line text the friendly error layer reads.
  std::string render() const;
};

// Parses `source` (UTF-8) starting at `start`. The start rule is run once
// through the rule dispatch; from there rules call each other directly.
// On failure no partial tree is returned.
Result<ParseTree, ParseError> parse_entry(Rule start, std::string_view source);
// parse_entry(Rule::program, source).
Result<ParseTree, ParseError> parse_program(std::string_view source);
inline Result<ParseTree, ParseError> parse(std::string_view source, Rule start = Rule::program) {
  return parse_entry(start, source);
}

}  // namespace zv::grammar
