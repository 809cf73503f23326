// The parser state and the small set of matching combinators the rule
// functions are written with. Internal to the grammar library.
//
// Every element is a callable `bool(Parser&)`. An element that fails leaves
// the position and the node list exactly as it found them.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grammar/parse_tree.h"
#include "grammar/rule.h"

namespace zv::grammar {

enum class Lookahead : std::uint8_t { None, Positive, Negative };

// One entry of the expected or unexpected list. What a memoised call added to a
// list comes back as a single entry standing for the whole run (`many`, with the
// set of rules in it): the tracking never cuts a list back into such a run, and of
// its length it only ever asks whether exactly one entry was added, so a run of two
// or more needs no more than its set. A run of one is kept as that one entry.
struct Recorded {
  Rule rule = Rule::EOI;
  bool many = false;
  std::uint32_t set = 0;  // index of the run's rule set, when `many`
};
using RuleSet = std::array<std::uint64_t, (kRuleCount + 63) / 64>;

class Parser {
 public:
  // Deepest nesting of rule calls before the parse gives up with a clean error.
  static constexpr std::size_t kDefaultMaxDepth = 3000;
  // Most values one statement (one line of a DATA block) may hold: its list items, arguments and
  // expressions, each parenthesised one counting too. Each is kept in the memo until the statement
  // ends, so a longer line is refused at once, before it takes memory for every item.
  static constexpr std::size_t kDefaultMaxValues = 100'000;
  // Most values the DATA blocks of one program may hold together. Each becomes a node of the parse
  // tree, an expression of the syntax tree and a value of the run, all made before the program's
  // first statement runs, so the parse stops at the value past it.
  static constexpr std::size_t kDefaultMaxDataValues = std::size_t{1} << 20;

  // `stack_floor`: the lowest stack address the parse may reach (0 = no check);
  // below it the parse stops with the nesting error instead of overflowing.
  explicit Parser(std::string_view source, std::size_t max_depth = kDefaultMaxDepth,
                  std::uintptr_t stack_floor = 0)
      : src(source), max_depth_(max_depth), stack_floor_(stack_floor) {}

  std::string_view src;
  std::size_t pos = 0;
  NodeList queue;
  Lookahead lookahead = Lookahead::None;
  bool atomic = false;

  // Error tracking: the furthest position at which a rule was recorded, and
  // the rules expected / unexpected there, in the order of recording.
  std::size_t fail_pos = 0;
  std::vector<Recorded> expected;
  std::vector<Recorded> unexpected;
  // The rules of a list, sorted by rule number, each once.
  std::vector<Rule> rules_of(const std::vector<Recorded>& list) const;

  // Set when the nesting guard fired; every match fails from then on.
  bool too_deep = false;
  std::size_t too_deep_pos = 0;
  std::size_t max_depth() const { return max_depth_; }
  // Set, with `too_deep`, when a statement held more than `max_values` values.
  bool too_many_values = false;
  std::size_t max_values = kDefaultMaxValues;
  // The DATA values parsed so far, each line counted once however often the parse passes it
  // (`data_end` is where the last line counted ends), and those of the line being read (with where
  // its first value past the bound starts); `too_many_data_values` is set with `too_deep` when there
  // are more than `max_data_values`.
  std::size_t data_values = 0;
  std::size_t data_end = 0;
  std::size_t line_data_values = 0;
  std::size_t line_data_over = 0;
  std::size_t max_data_values = kDefaultMaxDataValues;
  bool too_many_data_values = false;

  // Number of rule calls made, a call answered from the memo counting as one.
  std::uint64_t rule_calls = 0;
  // Tests and benchmarks may cap the number of rule calls; past the cap the parse
  // stops like the nesting guard and `call_limit_hit` is set.
  std::uint64_t call_limit = std::numeric_limits<std::uint64_t>::max();
  bool call_limit_hit = false;

  // Memoisation of the rules that alternatives re-enter at the same position (the
  // expressions): a rule evaluated once at a position, in one look-ahead mode, is
  // answered from the memo afterwards with the same nodes and the same effect on
  // the error tracking as evaluating it again. The memo holds one statement's
  // entries at most: each statement starts it afresh.
  bool memo_enabled = true;
  void clear_memo();
  // Entries holding logged calls before the memo first looks for those it can free (tests lower it).
  static constexpr std::size_t kDefaultFirstSweep = 1024;
  void set_first_sweep(std::size_t entries) { first_sweep_ = next_sweep_ = std::max<std::size_t>(entries, 1); }
  template <typename F>
  bool memoized(Rule r, const F& body) {
    if (!memo_enabled || too_deep || atomic) return call(r, body, false);
    const std::uint64_t key = memo_key(pos, r, lookahead);
    if (auto it = memo_index_.find(key); it != memo_index_.end()) {
      const std::uint32_t index = it->second;
      // The nesting guard must fire wherever evaluating the rule again would fire it.
      if (depth_ + memo_[index].depth <= max_depth_) {
        ++rule_calls;
        if (depth_ + memo_[index].depth > peak_depth_) peak_depth_ = depth_ + memo_[index].depth;
        reuse(index);
        return memo_[index].ok;
      }
    }
    if (memo_.size() >= max_values) {
      // One more value than a statement may hold: stop the parse here, like the nesting guard.
      too_many_values = true;
      too_deep = true;
      too_deep_pos = pos;
      return false;
    }
    const std::size_t ev0 = events_.size();
    const std::size_t q0 = queue.size();
    const std::size_t outer_peak = peak_depth_;
    peak_depth_ = depth_;
    const Level outer = level_;
    level_ = Level{ev0, 0, false};
    ++recording_;
    const bool ok = call(r, body, false);
    --recording_;
    level_ = outer;
    const std::size_t depth = peak_depth_ - depth_;
    if (outer_peak > peak_depth_) peak_depth_ = outer_peak;
    if (too_deep) return false;
    store(key, r, ok, q0, ev0, depth);
    return ok;
  }

  // ----- rule calls -----
  template <typename F>
  bool normal(Rule r, const F& body) {
    return call(r, body, false);
  }
  template <typename F>
  bool atomic_rule(Rule r, const F& body) {
    return call(r, body, true);
  }

  // ----- terminals -----
  bool at_end() const { return pos >= src.size(); }
  bool lit(std::string_view s) {
    if (src.substr(pos, s.size()) != s) return false;
    pos += s.size();
    return true;
  }
  bool ilit(std::string_view s) {
    if (src.size() - pos < s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (fold(src[pos + i]) != fold(s[i])) return false;
    pos += s.size();
    return true;
  }
  bool range(char lo, char hi) {
    if (at_end() || src[pos] < lo || src[pos] > hi) return false;
    ++pos;
    return true;
  }
  // One whole UTF-8 character (a stray byte counts as one character).
  bool any() {
    if (at_end()) return false;
    pos += char_len(static_cast<unsigned char>(src[pos]));
    if (pos > src.size()) pos = src.size();
    return true;
  }
  // Implicit whitespace between sequence elements: blanks and tabs, never in
  // an atomic context.
  void skip() {
    if (atomic) return;
    while (pos < src.size() && (src[pos] == ' ' || src[pos] == '\t')) ++pos;
  }
  void restore(std::size_t p, std::size_t q) {
    pos = p;
    cut_queue(q);
  }
  // Gives back the tokens past the first `q` (never grows the list). A memo entry whose tokens are
  // among them keeps its own copy from then on.
  void cut_queue(std::size_t q) {
    while (!in_queue_.empty() && in_queue_.back().end > q) keep_tokens();
    queue.truncate(q);
  }

 private:
  static char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
  static std::size_t char_len(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
  }

  template <typename F>
  bool call(Rule r, const F& body, bool is_atomic) {
    if (too_deep) return false;
    if (++rule_calls > call_limit) {
      call_limit_hit = true;
      too_deep = true;
      too_deep_pos = pos;
      return false;
    }
    const std::size_t start = pos;
    const std::size_t n = queue.size();
    std::size_t e0 = 0, u0 = 0;
    if (start == fail_pos) {
      e0 = expected.size();
      u0 = unexpected.size();
    }
    const bool emit = lookahead == Lookahead::None && !atomic;
    if (emit) queue.open(static_cast<std::uint32_t>(start), r);
    char probe = 0;
    if (++depth_ > max_depth_ || reinterpret_cast<std::uintptr_t>(&probe) < stack_floor_) {
      too_deep = true;
      too_deep_pos = start;
      --depth_;
      return false;
    }
    if (depth_ > peak_depth_) peak_depth_ = depth_;
    const bool log = recording_ != 0 && !atomic;
    if (log) {
      open_.push_back(events_.size());
      events_.push_back(Event{Event::Enter, lookahead, r, 0, start});
    }
    bool ok;
    if (is_atomic) {
      const bool was_atomic = atomic;
      atomic = true;
      ok = body(*this);
      atomic = was_atomic;
    } else {
      ok = body(*this);
    }
    --depth_;
    if (too_deep) {
      if (log) open_.pop_back();
      return false;
    }
    const bool tracked = ok ? lookahead == Lookahead::Negative : lookahead != Lookahead::Negative;
    if (log) {
      if (tracked) advance(start);
      const std::size_t enter = open_.back();
      open_.pop_back();
      if (!tracked && enter + 1 == events_.size())
        events_.pop_back();  // entered and left with nothing recorded: no effect on any replay
      else
        events_.push_back(Event{tracked ? Event::Track : Event::Leave, lookahead, r, 0, start});
    }
    if (tracked && !atomic) record(fail_pos, expected, unexpected, r, start, e0, u0, lookahead);
    if (emit) {
      if (ok) {
        queue.close(n, static_cast<std::uint32_t>(pos));
      } else {
        cut_queue(n);
      }
    }
    if (!ok) pos = start;
    return ok;
  }

  // Records the failure of rule `r` that started at `at`; e0/u0 are the list
  // lengths noted when it started there (0 when it started elsewhere).
  static void record(std::size_t& fail_pos, std::vector<Recorded>& expected,
                     std::vector<Recorded>& unexpected, Rule r, std::size_t at, std::size_t e0,
                     std::size_t u0, Lookahead mode) {
    if (at == fail_pos) {
      // The lists only ever shrink back to lengths noted at this position.
      assert(expected.size() >= e0 && unexpected.size() >= u0);
      // Exactly one attempt recorded by the rules inside at this position: that
      // more precise entry stands for this rule.
      if (expected.size() + unexpected.size() == e0 + u0 + 1 &&
          !(expected.size() > e0 ? expected.back() : unexpected.back()).many)
        return;
      expected.resize(e0);
      unexpected.resize(u0);
    } else if (at > fail_pos) {
      expected.clear();
      unexpected.clear();
      fail_pos = at;
    } else {
      return;  // a rule inside got further
    }
    (mode == Lookahead::Negative ? unexpected : expected).push_back(Recorded{r, false, 0});
  }

  // One rule call as the error tracking saw it, logged while a memoised rule
  // runs; `Sub` stands for a nested memoised call (its entry in `sub`).
  struct Event {
    enum Kind : std::uint8_t { Enter, Leave, Track, Sub };
    Kind kind;
    Lookahead mode;
    Rule rule;
    std::uint32_t sub;
    std::size_t pos;
  };
  // What a memoised call does to the error tracking, for one starting furthest
  // position: it either resets the lists (F moves to `fail_pos`) or appends to
  // them; what it leaves in each list is one entry at most (see `Recorded`).
  struct Effect {
    std::size_t from_fail_pos = 0;
    bool reset = false;
    std::size_t fail_pos = 0;
    bool has_expected = false, has_unexpected = false;
    Recorded expected, unexpected;
  };
  struct MemoEntry {
    bool ok = false;
    // While `in_queue`, the call's tokens are still those of the queue from `first_token` on (their
    // `next` indices absolute); else `tokens` holds them.
    bool in_queue = false;
    std::uint32_t first_token = 0, token_count = 0;
    std::size_t end = 0;
    std::size_t depth = 0;  // deepest nesting of rule calls inside, the rule itself counting 1
    // Where the rules recorded by the call (nested memoised calls included) started,
    // lowest and highest, once a replay has asked; `tracks` is false when it records nothing.
    bool span_known = false;
    bool tracks = false;
    std::size_t first_track = 0, last_track = 0;
    std::vector<NodeRecord> tokens;  // `next` relative to the first token
    std::vector<Event> events;
    std::vector<Effect> effects;  // cache, one per starting furthest position seen
  };

  static std::uint64_t memo_key(std::size_t at, Rule r, Lookahead mode) {
    return (static_cast<std::uint64_t>(at) << 11) | (static_cast<std::uint64_t>(r) << 2) |
           static_cast<std::uint64_t>(mode);
  }
  void store(std::uint64_t key, Rule r, bool ok, std::size_t q0, std::size_t ev0, std::size_t depth);
  // The newest memo entry whose tokens are still in the queue takes its own copy of them.
  void keep_tokens();
  // Frees the logged calls (and cached effects) of the entries whose every record lies behind the
  // furthest position: `fail_pos` never moves back, so no replay can reach them again. Only where they
  // recorded still counts, for the entries that logged them as a `Sub`.
  void drop_spent_events();
  // Logs a nested memoised call (`Sub`) in the recording under way.
  void log_sub(std::uint32_t index, Rule r);
  // A rule recorded at `at`: when that is further than anything the recording under way recorded,
  // the calls it finished before can have no effect on any replay (every record of theirs lies
  // behind `at`), and only the Enter events of the calls still under way are kept.
  void advance(std::size_t at);
  void find_span(std::uint32_t index);
  void reuse(std::uint32_t index);
  Effect effect_of(std::uint32_t index, std::size_t from_fail_pos);
  // Folds a list into one entry, false when it is empty.
  bool fold_run(const std::vector<Recorded>& list, Recorded& out);

  std::unordered_map<std::uint64_t, std::uint32_t> memo_index_;
  std::vector<MemoEntry> memo_;
  // The entries whose tokens are still in the queue, by where their tokens end (never decreasing).
  struct InQueue {
    std::uint32_t index;
    std::size_t end;
  };
  std::vector<InQueue> in_queue_;
  // The entries that may still hold logged calls, and how many of them wait for the next sweep.
  std::vector<std::uint32_t> with_events_;
  std::size_t first_sweep_ = kDefaultFirstSweep;
  std::size_t next_sweep_ = kDefaultFirstSweep;
  std::vector<Event> events_;
  // The indices in `events_` of the Enter events of the logged calls under way, outermost first.
  std::vector<std::size_t> open_;
  // The recording under way: where its events start, and the furthest position it recorded at.
  struct Level {
    std::size_t first_event = 0;
    std::size_t furthest = 0;
    bool tracks = false;
  };
  Level level_;
  std::size_t recording_ = 0;
  std::vector<RuleSet> sets_;  // the rule sets of folded runs
  std::size_t peak_depth_ = 0;

  std::size_t depth_ = 0;
  std::size_t max_depth_;
  std::uintptr_t stack_floor_;
};

// Knobs for tests and benchmarks; parse_entry uses the defaults.
struct ParseOptions {
  bool memo = true;
  std::size_t max_depth = Parser::kDefaultMaxDepth;
  std::uint64_t* rule_calls = nullptr;  // receives the number of rule calls made
  // Stops the parse after this many rule calls (0: no cap); `call_limit_hit` then
  // receives true and the result is an error.
  std::uint64_t max_rule_calls = 0;
  bool* call_limit_hit = nullptr;
  std::size_t max_values = Parser::kDefaultMaxValues;  // values one statement may hold
  std::size_t max_data_values = Parser::kDefaultMaxDataValues;  // values all DATA blocks may hold
  std::size_t memo_first_sweep = Parser::kDefaultFirstSweep;
};
Result<ParseTree, ParseError> parse_with_options(Rule start, std::string_view source,
                                                 const ParseOptions& options);

// Runs the rule named by `r` at the parser's position.
bool dispatch(Rule r, Parser& p);

// ----- combinators -----
namespace peg {

using P = Parser;

struct Lit {
  std::string_view s;
  bool operator()(P& p) const { return p.lit(s); }
};
// Case-free text (ASCII letters only), which also matches the start of a longer word: a statement's
// first word run together with the next (SETLAYER), or a clause word its value follows directly
// (ALPHA0.5). A statement's own words end with `W` below, so a name that begins with them stays a name.
struct Kw {
  std::string_view s;
  bool operator()(P& p) const { return p.ilit(s); }
};
// Case-free text that ends where its word ends: no letter, digit, "_" or "$" directly after it, so
// the text at the start of a longer name does not match.
struct Word {
  std::string_view s;
  bool operator()(P& p) const {
    const std::size_t p0 = p.pos;
    if (!p.ilit(s)) return false;
    if (!p.at_end() && is_word_char(p.src[p.pos])) {
      p.pos = p0;
      return false;
    }
    return true;
  }
  static bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  }
};
struct Range {
  char lo, hi;
  bool operator()(P& p) const { return p.range(lo, hi); }
};
struct Any {
  bool operator()(P& p) const { return p.any(); }
};
struct Fail {
  bool operator()(P&) const { return false; }
};
struct Soi {
  bool operator()(P& p) const { return p.pos == 0; }
};

inline Lit L(std::string_view s) { return {s}; }
inline Kw K(std::string_view s) { return {s}; }
inline Word W(std::string_view s) { return {s}; }
inline Range R(char lo, char hi) { return {lo, hi}; }
inline constexpr Any ANY{};
inline constexpr Fail FAIL{};
inline constexpr Soi SOI{};

template <typename E>
bool run(const E& e, P& p) {
  return e(p);
}

// Sequence with implicit whitespace between elements.
template <typename... Es>
auto seq(Es... es) {
  return [=](P& p) {
    const std::size_t p0 = p.pos, q0 = p.queue.size();
    std::size_t i = 0;
    const bool ok = ([&] {
      if (i++ != 0) p.skip();
      return run(es, p);
    }() && ...);
    if (!ok) p.restore(p0, q0);
    return ok;
  };
}

// Ordered choice.
template <typename... Es>
auto alt(Es... es) {
  return [=](P& p) { return (run(es, p) || ...); };
}

template <typename E>
auto opt(E e) {
  return [=](P& p) {
    run(e, p);
    return true;
  };
}

// Zero or more; whitespace skipped before each further round is given back
// when that round fails.
template <typename E>
auto star(E e) {
  return [=](P& p) {
    if (!run(e, p)) return true;
    for (;;) {
      const std::size_t p0 = p.pos, q0 = p.queue.size();
      p.skip();
      if (!run(e, p)) {
        p.restore(p0, q0);
        break;
      }
      if (p.pos == p0) break;  // an empty round would repeat forever
    }
    return true;
  };
}

template <typename E>
auto plus(E e) {
  return seq(e, star(e));
}

// Negative look-ahead.
template <typename E>
auto neg(E e) {
  return [=](P& p) {
    const Lookahead saved = p.lookahead;
    p.lookahead = saved == Lookahead::Negative ? Lookahead::Positive : Lookahead::Negative;
    const std::size_t p0 = p.pos;
    const bool matched = run(e, p);
    p.pos = p0;
    p.lookahead = saved;
    return !matched && !p.too_deep;
  };
}

// Positive look-ahead.
template <typename E>
auto ahead(E e) {
  return [=](P& p) {
    const Lookahead saved = p.lookahead;
    p.lookahead = saved == Lookahead::Negative ? Lookahead::Negative : Lookahead::Positive;
    const std::size_t p0 = p.pos;
    const bool matched = run(e, p);
    p.pos = p0;
    p.lookahead = saved;
    return matched;
  };
}

// Line break: "\n" | "\r\n" | "\r".
inline bool NL(P& p) { return p.lit("\n") || p.lit("\r\n") || p.lit("\r"); }

}  // namespace peg

}  // namespace zv::grammar
