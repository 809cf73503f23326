/*
 * Runs one parse from source text to either a shared tree or a located error. The source is copied
 * into the tree data, a parser is set up over that copy with the limits from the options, and the
 * start rule is dispatched. On success the parser's node queue moves into the tree. Otherwise the
 * limit flags, or else the failure position and its rule sets, decide the error's offset and
 * message, and the line, column and line text follow from that offset.
 */
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "grammar/parse_tree.h"
#include "grammar/parser.h"

namespace zv::grammar {

namespace {

// Two names give "a or b", three give "a, b, or c"; an empty list gives an empty string.
std::string join_names(const std::vector<Rule>& rules) {
  std::string out;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
    out += rule_name(rules[i]);
  }
  return out;
}

// The source line holding `offset`, as the error shows it.
std::string error_line(std::string_view src, const LineIndex& lines, std::size_t offset) {
  std::size_t start = lines.line_start(offset);
  std::size_t end = src.find('\n', offset);
  end = end == std::string_view::npos ? src.size() : end + 1;
  std::string_view line = src.substr(start, end - start);
  // Line endings are drawn as symbols only when the error sits on one: for "ab\r\n", offset 2
  // shows both symbols, while offset 0 shows just "ab".
  const bool visible = offset < src.size() && (src[offset] == '\n' || src[offset] == '\r');
  std::string out;
  for (char c : line) {
    if (c == '\r' || c == '\n') {
      if (visible) out += c == '\r' ? "\u240D" : "\u240A";
    } else {
      out += c;
    }
  }
  return out;
}

// Lowest stack address a parse on this thread may use, keeping a reserve for
// the unwinding and for whatever runs after the guard fires.
std::uintptr_t stack_floor() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || size == 0) return 0;
  // The quarter cap matters for stacks under 1 MiB: a 512 KiB stack reserves 128 KiB, an 8 MiB one
  // the full 256 KiB.
  const std::size_t reserve = std::min<std::size_t>(256 * 1024, size / 4);
  return reinterpret_cast<std::uintptr_t>(low) + reserve;
}

std::string parse_error_message(const std::vector<Rule>& expected, const std::vector<Rule>& unexpected) {
  if (!unexpected.empty() && !expected.empty())
    return "unexpected " + join_names(unexpected) + "; expected " + join_names(expected);
  if (!unexpected.empty()) return "unexpected " + join_names(unexpected);
  if (!expected.empty()) return "expected " + join_names(expected);
  return "unknown parsing error";
}

// 100000 as "100,000".
std::string with_separators(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 commas go in at i = 1 and i = 4, with 6 and 3 digits left.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

Result<ParseTree, ParseError> parse_entry(Rule start, std::string_view source) {
  return parse_with_options(start, source, ParseOptions{});
}

Result<ParseTree, ParseError> parse_with_options(Rule start, std::string_view source,
                                                 const ParseOptions& options) {
  if (source.size() >= std::numeric_limits<std::uint32_t>::max()) {
    // Node offsets are 32-bit; refuse rather than wrap.
    ParseError e;
    e.message = "the source is too large to parse (4 GiB or more)";
    return err(std::move(e));
  }
  auto data = std::make_shared<detail::TreeData>();
  data->source = std::string(source);
  // The parser and the line index view this copy, not the caller's text; it sits in the shared
  // tree data, so moving the pointer later leaves the views valid.
  std::string_view src = data->source;
  Parser p(src, options.max_depth, stack_floor());
  p.memo_enabled = options.memo;
  if (options.max_rule_calls != 0) p.call_limit = options.max_rule_calls;
  p.max_values = options.max_values;
  p.max_data_values = options.max_data_values;
  p.set_first_sweep(options.memo_first_sweep);
  // Typical programs yield about one node per source byte.
  p.queue.reserve(src.size() + 16);
  const bool ok = dispatch(start, p);
  // Written before the outcome is looked at, so failed parses report them too, but a source
  // refused for its size does not.
  if (options.rule_calls) *options.rule_calls = p.rule_calls;
  if (options.call_limit_hit) *options.call_limit_hit = p.call_limit_hit;
  // A true result is not enough: with too_deep set, the nodes are dropped and an error is
  // returned.
  if (ok && !p.too_deep) {
    data->nodes = std::move(p.queue);
    data->lines = LineIndex(src);
    return ParseTree(std::move(data));
  }
  LineIndex lines(src);
  ParseError e;
  // The specific limits are tested before plain depth, so their message wins when too_deep is set
  // as well.
  if (p.call_limit_hit) {
    e.offset = p.too_deep_pos;
    e.message = "the parse was stopped after " + std::to_string(p.call_limit) + " rule calls";
  } else if (p.too_many_data_values) {
    e.offset = p.too_deep_pos;
    e.message = "the program's DATA blocks hold more than " + with_separators(p.max_data_values) +
                " values in all";
  } else if (p.too_many_values) {
    e.offset = p.too_deep_pos;
    e.message = "this line holds more than " + with_separators(p.max_values) +
                " values (list items, arguments and expressions); split it over several lines";
  } else if (p.too_deep) {
    e.too_deep = true;
    e.offset = p.too_deep_pos;
    e.message = "the program nests too deeply here (more than " + std::to_string(p.max_depth()) +
                " levels of rules); split the expression or block into smaller parts";
  } else {
    e.offset = p.fail_pos;
    e.expected = p.rules_of(p.expected);
    e.unexpected = p.rules_of(p.unexpected);
    e.message = parse_error_message(e.expected, e.unexpected);
  }
  LineCol lc = lines.line_col(e.offset);
  e.line = lc.line;
  e.column = lc.column;
  e.line_text = error_line(src, lines, e.offset);
  return err(std::move(e));
}

}  // namespace zv::grammar
