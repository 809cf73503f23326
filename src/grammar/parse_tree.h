// The parse tree of a Tivra BASIC source and the parse entry.
//
// A successful parse yields one flat list of nodes in document order, each node
// before its children and knowing where its subtree ends, so nesting follows
// from the order alone. `Node` is a cheap view into that list; it stays valid
// as long as any copy of the `ParseTree` it came from is alive.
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

// One node of the flat node list, as its fields read together. The list holds every node in document
// order, a node before its children: the nodes after it up to `next` are its subtree.
struct NodeRecord {
  std::uint32_t start = 0;  // byte offset where the node begins
  std::uint32_t end = 0;    // byte offset where it ends (exclusive)
  std::uint32_t next = 0;   // index just past its subtree: its next sibling, if it has one
  Rule rule = Rule::EOI;
  friend bool operator==(const NodeRecord&, const NodeRecord&) = default;
};

// The node list of a parse: the spans and the rules in two arrays (14 bytes a node). Both grow with
// realloc, so that a large list moves by remapping its pages instead of being copied next to a second,
// larger copy: a long program's parse costs the nodes it holds and not up to three times as much for
// a moment.
class NodeList {
 public:
  NodeList() = default;
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;
  NodeList(NodeList&& o) noexcept { take(o); }
  NodeList& operator=(NodeList&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~NodeList() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint32_t start(std::size_t i) const { return spans_[i].start; }
  std::uint32_t end(std::size_t i) const { return spans_[i].end; }
  std::uint32_t next(std::size_t i) const { return spans_[i].next; }
  Rule rule(std::size_t i) const { return rules_[i]; }
  NodeRecord operator[](std::size_t i) const {
    return NodeRecord{spans_[i].start, spans_[i].end, spans_[i].next, rules_[i]};
  }

  // Opens a node at `start`; close() or truncate() settles it.
  void open(std::uint32_t start, Rule rule) { push_back(NodeRecord{start, start, 0, rule}); }
  // Closes the open node `i` at `end`: its subtree is what was added after it.
  void close(std::size_t i, std::uint32_t end) {
    spans_[i].end = end;
    spans_[i].next = static_cast<std::uint32_t>(size_);
  }
  void push_back(const NodeRecord& n) {
    if (size_ == capacity_) grow(size_ + 1);
    spans_[size_] = Span{n.start, n.end, n.next};
    rules_[size_] = n.rule;
    ++size_;
  }
  // Keeps the first `n` nodes (never grows the list).
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }
  // Room for `n` nodes at least, growing as push_back() does (so that reserving a little more each
  // time costs no more than pushing).
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }

 private:
  struct Span {
    std::uint32_t start, end, next;
  };
  static_assert(std::is_trivially_copyable_v<Span> && std::is_trivially_copyable_v<Rule>);

  void grow(std::size_t needed) { reallocate(needed > capacity_ * 2 ? needed : capacity_ * 2); }
  void reallocate(std::size_t capacity) {
    void* spans = std::realloc(spans_, capacity * sizeof(Span));
    if (!spans) throw std::bad_alloc();
    spans_ = static_cast<Span*>(spans);
    void* rules = std::realloc(rules_, capacity * sizeof(Rule));
    if (!rules) throw std::bad_alloc();  // the spans keep their larger block: still consistent
    rules_ = static_cast<Rule*>(rules);
    capacity_ = capacity;
  }
  void take(NodeList& o) {
    spans_ = o.spans_;
    rules_ = o.rules_;
    size_ = o.size_;
    capacity_ = o.capacity_;
    o.spans_ = nullptr;
    o.rules_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  void release() {
    std::free(spans_);
    std::free(rules_);
  }

  Span* spans_ = nullptr;
  Rule* rules_ = nullptr;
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
  NodeList nodes;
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
    iterator(const detail::TreeData* d, std::uint32_t i, std::uint32_t limit) : d_(d), i_(i), limit_(limit) {}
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
    std::uint32_t limit_ = 0;  // where the parent's subtree ends
  };
  Children(const detail::TreeData* d, std::uint32_t first, std::uint32_t end)
      : d_(d), first_(first), end_(end) {}
  iterator begin() const { return {d_, first_, end_}; }
  iterator end() const { return {d_, end_, end_}; }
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
  // The node at `index`, inside a parent whose subtree ends at `limit` (the list's size at the top).
  Node(const detail::TreeData* d, std::uint32_t index, std::uint32_t limit) : d_(d), i_(index), limit_(limit) {}

  bool valid() const { return d_ != nullptr; }
  Rule rule() const { return d_->nodes.rule(i_); }
  std::string_view name() const { return rule_name(rule()); }
  std::size_t start() const { return d_->nodes.start(i_); }
  std::size_t end() const { return d_->nodes.end(i_); }
  std::string_view text() const { return std::string_view(d_->source).substr(start(), end() - start()); }

  Children children() const { return {d_, i_ + 1, d_->nodes.next(i_)}; }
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

  friend bool operator==(const Node& a, const Node& b) { return a.d_ == b.d_ && a.i_ == b.i_; }

 private:
  const detail::TreeData* d_ = nullptr;
  std::uint32_t i_ = 0;
  std::uint32_t limit_ = 0;
};

inline Node Children::iterator::operator*() const { return Node(d_, i_, limit_); }
inline Children::iterator& Children::iterator::operator++() {
  i_ = d_->nodes.next(i_);
  return *this;
}

class ParseTree {
 public:
  ParseTree() = default;
  explicit ParseTree(std::shared_ptr<const detail::TreeData> data) : d_(std::move(data)) {}

  std::string_view source() const { return d_->source; }
  const NodeList& nodes() const { return d_->nodes; }
  // The first top-level node (the `program` node of a whole-program parse).
  Node root() const {
    return d_->nodes.empty() ? Node() : Node(d_.get(), 0, static_cast<std::uint32_t>(d_->nodes.size()));
  }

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
