/*
 * Reads the flat node list as a tree and turns offsets into lines, columns and printable text.
 * Sibling steps follow each node's next index, so a whole subtree is skipped at once, and the
 * outline rebuilds nesting from the same indexes. Line lookups search a sorted list of line
 * starts, and error rendering places its marker by the character column found that way.
 */
#include "grammar/parse_tree.h"

#include <algorithm>

namespace zv::grammar {

namespace {

// Number of UTF-8 characters in `s` (continuation bytes are not counted).
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

LineIndex::LineIndex(std::string_view text) : text_(text) {
  // This entry keeps upper_bound past begin() for every offset, so stepping back one is valid even
  // for an empty text.
  starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts_.push_back(i + 1);
}

std::size_t LineIndex::line_start(std::size_t offset) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return *(it - 1);
}

LineCol LineIndex::line_col(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  std::size_t line = static_cast<std::size_t>(it - starts_.begin());
  std::size_t start = *(it - 1);
  return {line, 1 + count_chars(text_.substr(start, offset - start))};
}

std::size_t Children::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

Node Node::child(std::size_t i) const {
  for (Node n : children()) {
    if (i == 0) return n;
    --i;
  }
  return {};
}

Node Node::find(Rule r) const {
  for (Node n : children())
    if (n.rule() == r) return n;
  return {};
}

std::vector<Node> Node::children_of(Rule r) const {
  std::vector<Node> out;
  for (Node n : children())
    if (n.rule() == r) out.push_back(n);
  return out;
}

Node Node::next_sibling() const {
  const std::uint32_t next = d_->nodes.next(i_);
  // For a last child, next equals the parent's end, so the node there belongs outside the parent
  // and must not be returned.
  if (next < limit_) return Node(d_, next, limit_);
  return {};
}

std::string ParseTree::outline() const {
  std::string out;
  if (!d_) return out;
  std::vector<std::uint32_t> open;  // where the subtrees of the nodes around the current one end
  const NodeList& nodes = d_->nodes;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    while (!open.empty() && open.back() <= i) open.pop_back();
    const NodeRecord n = nodes[i];
    // The ends still open belong to this node's ancestors, so their count is its depth.
    out.append(open.size() * 2, ' ');
    out += rule_name(n.rule);
    out += " [" + std::to_string(n.start) + "," + std::to_string(n.end) + ") \"";
    append_escaped(out, std::string_view(d_->source).substr(n.start, n.end - n.start));
    out += "\"\n";
    open.push_back(n.next);
  }
  return out;
}

std::string ParseError::render() const {
  std::string l = std::to_string(line);
  std::string s(l.size(), ' ');
  std::string underline;
  std::size_t taken = 0;
  // Column 3 pads two characters. Continuation bytes add no padding, and tabs are copied so that
  // the marker lines up with the text above.
  for (std::size_t i = 0; i < line_text.size() && taken + 1 < column; ++i) {
    unsigned char c = static_cast<unsigned char>(line_text[i]);
    if ((c & 0xC0) == 0x80) continue;
    underline += c == '\t' ? '\t' : ' ';
    ++taken;
  }
  underline += "^---";
  std::string out;
  out += s + "--> " + l + ":" + std::to_string(column) + "\n";
  out += s + " |\n";
  out += l + " | " + line_text + "\n";
  out += s + " | " + underline + "\n";
  out += s + " |\n";
  out += s + " = " + message;
  return out;
}

Result<ParseTree, ParseError> parse_program(std::string_view source) {
  return parse_entry(Rule::program, source);
}

}  // namespace zv::grammar
