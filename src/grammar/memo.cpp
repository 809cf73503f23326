// Memoised rule calls and the replay of their effect on error tracking.
#include <algorithm>
#include <cassert>

#include "grammar/parser.h"

namespace zv::grammar {

namespace {

void add_rule(RuleSet& set, Rule r) {
  const auto i = static_cast<std::size_t>(r);
  set[i / 64] |= std::uint64_t{1} << (i % 64);
}

}  // namespace

void Parser::clear_memo() {
  if (recording_ != 0 || memo_.empty()) return;
  // A large statement leaves large tables behind: free them (and do not clear every
  // bucket for each later statement).
  in_queue_.clear();
  with_events_.clear();
  next_sweep_ = first_sweep_;
  if (memo_index_.bucket_count() > 1024) {
    memo_index_ = {};
  } else {
    memo_index_.clear();
  }
  if (memo_.capacity() > 1024) {
    memo_ = {};
  } else {
    memo_.clear();
  }
  if (events_.capacity() > 16384) events_ = {};
  // The lists may outlive the statement; keep only the rule sets they still use.
  if (sets_.size() > 256) {
    std::vector<RuleSet> kept;
    for (auto* list : {&expected, &unexpected})
      for (Recorded& rec : *list)
        if (rec.many) {
          kept.push_back(sets_[rec.set]);
          rec.set = static_cast<std::uint32_t>(kept.size() - 1);
        }
    sets_.swap(kept);
  }
}

std::vector<Rule> Parser::rules_of(const std::vector<Recorded>& list) const {
  RuleSet set{};
  for (const Recorded& rec : list) {
    if (!rec.many) {
      add_rule(set, rec.rule);
    } else {
      for (std::size_t w = 0; w < set.size(); ++w) set[w] |= sets_[rec.set][w];
    }
  }
  std::vector<Rule> out;
  for (std::size_t i = 0; i < kRuleCount; ++i)
    if (set[i / 64] >> (i % 64) & 1) out.push_back(static_cast<Rule>(i));
  return out;
}

bool Parser::fold_run(const std::vector<Recorded>& list, Recorded& out) {
  if (list.empty()) return false;
  if (list.size() == 1) {
    out = list.front();
    return true;
  }
  RuleSet set{};
  for (const Recorded& rec : list) {
    if (!rec.many) {
      add_rule(set, rec.rule);
    } else {
      for (std::size_t w = 0; w < set.size(); ++w) set[w] |= sets_[rec.set][w];
    }
  }
  sets_.push_back(set);
  out = Recorded{Rule::EOI, true, static_cast<std::uint32_t>(sets_.size() - 1)};
  return true;
}

void Parser::store(std::uint64_t key, Rule r, bool ok, std::size_t q0, std::size_t ev0, std::size_t depth) {
  const auto index = static_cast<std::uint32_t>(memo_.size());
  MemoEntry e;
  e.ok = ok;
  e.end = pos;
  e.depth = depth;
  if (ok && queue.size() > q0) {
    // The tokens stay where they are until the queue gives them back (usually never).
    e.in_queue = true;
    e.first_token = static_cast<std::uint32_t>(q0);
    e.token_count = static_cast<std::uint32_t>(queue.size() - q0);
    in_queue_.push_back(InQueue{index, queue.size()});
  }
  e.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(ev0), events_.end());
  memo_.push_back(std::move(e));
  memo_index_[key] = index;
  if (!memo_.back().events.empty()) {
    with_events_.push_back(index);
    if (with_events_.size() >= next_sweep_) drop_spent_events();
  }
  // The enclosing recording keeps a reference instead of the events themselves.
  events_.resize(ev0);
  if (recording_ != 0) log_sub(index, r);
}

void Parser::drop_spent_events() {
  std::size_t kept = 0;
  for (const std::uint32_t index : with_events_) {
    find_span(index);
    MemoEntry& e = memo_[index];
    if (!e.tracks || e.last_track < fail_pos) {
      std::vector<Event>().swap(e.events);
      std::vector<Effect>().swap(e.effects);
    } else {
      with_events_[kept++] = index;
    }
  }
  with_events_.resize(kept);
  // Sweep again once as many entries more hold calls: each entry is looked at a bounded number of times.
  next_sweep_ = std::max(first_sweep_, 2 * kept);
}

void Parser::keep_tokens() {
  MemoEntry& e = memo_[in_queue_.back().index];
  in_queue_.pop_back();
  e.tokens.resize(e.token_count);
  for (std::uint32_t i = 0; i < e.token_count; ++i) {
    e.tokens[i] = queue[e.first_token + i];
    e.tokens[i].next -= e.first_token;
  }
  e.in_queue = false;
}

void Parser::log_sub(std::uint32_t index, Rule r) {
  find_span(index);
  if (memo_[index].tracks) advance(memo_[index].last_track);
  events_.push_back(Event{Event::Sub, lookahead, r, index, 0});
}

void Parser::advance(std::size_t at) {
  if (level_.tracks && at <= level_.furthest) return;
  level_.tracks = true;
  level_.furthest = at;
  // Keep the Enter events of this recording's calls under way, in order, and nothing else.
  std::size_t k = open_.size();
  while (k > 0 && open_[k - 1] >= level_.first_event) --k;
  std::size_t w = level_.first_event;
  for (; k < open_.size(); ++k, ++w) {
    events_[w] = events_[open_[k]];
    open_[k] = w;
  }
  events_.resize(w);
}

void Parser::reuse(std::uint32_t index) {
  const Effect fx = effect_of(index, fail_pos);
  if (fx.reset) {
    fail_pos = fx.fail_pos;
    expected.clear();
    unexpected.clear();
  }
  if (fx.has_expected) expected.push_back(fx.expected);
  if (fx.has_unexpected) unexpected.push_back(fx.unexpected);
  if (recording_ != 0) log_sub(index, Rule::EOI);
  const MemoEntry& e = memo_[index];
  if (e.ok) {
    const std::size_t base = queue.size();
    if (e.in_queue) {
      queue.reserve(base + e.token_count);
      for (std::uint32_t i = 0; i < e.token_count; ++i) {
        NodeRecord t = queue[e.first_token + i];
        t.next = t.next - e.first_token + static_cast<std::uint32_t>(base);
        queue.push_back(t);
      }
    } else {
      queue.reserve(base + e.tokens.size());
      for (NodeRecord t : e.tokens) {
        t.next += static_cast<std::uint32_t>(base);
        queue.push_back(t);
      }
    }
    pos = e.end;
  }
}

void Parser::find_span(std::uint32_t index) {
  if (memo_[index].span_known) return;
  bool tracks = false;
  std::size_t first = 0, last = 0;
  auto note = [&](std::size_t a, std::size_t b) {
    first = tracks ? std::min(first, a) : a;
    last = tracks ? std::max(last, b) : b;
    tracks = true;
  };
  for (const Event& ev : memo_[index].events) {
    if (ev.kind == Event::Track) note(ev.pos, ev.pos);
    if (ev.kind == Event::Sub) {
      find_span(ev.sub);
      if (memo_[ev.sub].tracks) note(memo_[ev.sub].first_track, memo_[ev.sub].last_track);
    }
  }
  MemoEntry& e = memo_[index];
  e.span_known = true;
  e.tracks = tracks;
  e.first_track = first;
  e.last_track = last;
}

// Runs the logged calls of an entry against a tracking state that starts at
// `from_fail_pos` with lists whose earlier contents are never looked at: the
// calls only ever cut the lists back to lengths noted during the call, or
// clear them when they get further.
//
// Only where F stands among the positions the call records at matters: past all
// of them the call changes nothing, and before all of them its first record
// empties the lists and moves F, whatever F was.
Parser::Effect Parser::effect_of(std::uint32_t index, std::size_t from_fail_pos) {
  find_span(index);
  const MemoEntry& entry = memo_[index];
  if (!entry.tracks || from_fail_pos > entry.last_track) {
    Effect none;
    none.fail_pos = from_fail_pos;
    return none;
  }
  if (from_fail_pos < entry.first_track) from_fail_pos = entry.first_track - 1;
  for (const Effect& fx : entry.effects)
    if (fx.from_fail_pos == from_fail_pos) return fx;

  Effect fx;
  fx.from_fail_pos = from_fail_pos;
  fx.fail_pos = from_fail_pos;
  std::vector<Recorded> exp, unexp;
  struct Snapshot {
    std::size_t e0, u0;
  };
  std::vector<Snapshot> stack;
  for (const Event& ev : entry.events) {
    switch (ev.kind) {
      case Event::Enter:
        stack.push_back(ev.pos == fx.fail_pos ? Snapshot{exp.size(), unexp.size()} : Snapshot{0, 0});
        break;
      case Event::Leave:
        stack.pop_back();
        break;
      case Event::Track: {
        const Snapshot snap = stack.back();
        stack.pop_back();
        const std::size_t before = fx.fail_pos;
        record(fx.fail_pos, exp, unexp, ev.rule, ev.pos, snap.e0, snap.u0, ev.mode);
        if (fx.fail_pos != before) fx.reset = true;
        break;
      }
      case Event::Sub: {
        const Effect sub = effect_of(ev.sub, fx.fail_pos);
        if (sub.reset) {
          fx.reset = true;
          fx.fail_pos = sub.fail_pos;
          exp.clear();
          unexp.clear();
        }
        if (sub.has_expected) exp.push_back(sub.expected);
        if (sub.has_unexpected) unexp.push_back(sub.unexpected);
        break;
      }
    }
  }
  assert(stack.empty());
  fx.has_expected = fold_run(exp, fx.expected);
  fx.has_unexpected = fold_run(unexp, fx.unexpected);
  memo_[index].effects.push_back(fx);
  return fx;
}

}  // namespace zv::grammar
