// Memoised rule calls and the replay of their effect on error tracking.
#include <cassert>

#include "grammar/parser.h"

namespace zv::grammar {

void Parser::store(Rule r, std::size_t start, bool ok, std::size_t q0, std::size_t ev0) {
  const auto index = static_cast<std::uint32_t>(memo_.size());
  MemoEntry e;
  e.rule = r;
  e.ok = ok;
  e.end = pos;
  if (ok) {
    e.tokens.assign(queue.begin() + static_cast<std::ptrdiff_t>(q0), queue.end());
    for (Token& t : e.tokens) t.pair -= static_cast<std::uint32_t>(q0);
  }
  e.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(ev0), events_.end());
  memo_.push_back(std::move(e));
  memo_index_[start] = index;
  // The enclosing recording keeps a reference instead of the events themselves.
  events_.resize(ev0);
  if (recording_ != 0) events_.push_back(Event{Event::Sub, Lookahead::None, r, index, start});
}

void Parser::reuse(std::uint32_t index) {
  const Effect& fx = effect_of(index, fail_pos);
  if (fx.reset) {
    fail_pos = fx.fail_pos;
    expected = fx.expected;
    unexpected = fx.unexpected;
  } else {
    expected.insert(expected.end(), fx.expected.begin(), fx.expected.end());
    unexpected.insert(unexpected.end(), fx.unexpected.begin(), fx.unexpected.end());
  }
  if (recording_ != 0) events_.push_back(Event{Event::Sub, Lookahead::None, memo_[index].rule, index, pos});
  const MemoEntry& e = memo_[index];
  if (e.ok) {
    const auto base = static_cast<std::uint32_t>(queue.size());
    for (Token t : e.tokens) {
      t.pair += base;
      queue.push_back(t);
    }
    pos = e.end;
  }
}

// Runs the logged calls of an entry against a tracking state that starts at
// `from_fail_pos` with lists whose earlier contents are never looked at: the
// calls only ever cut the lists back to lengths noted during the call, or
// clear them when they get further.
const Parser::Effect& Parser::effect_of(std::uint32_t index, std::size_t from_fail_pos) {
  for (const Effect& fx : memo_[index].effects)
    if (fx.from_fail_pos == from_fail_pos) return fx;

  Effect fx{from_fail_pos, false, from_fail_pos, {}, {}};
  struct Snapshot {
    std::size_t e0, u0, a0;
  };
  std::vector<Snapshot> stack;
  const std::vector<Event> events = memo_[index].events;  // effect_of may grow memo_
  for (const Event& ev : events) {
    switch (ev.kind) {
      case Event::Enter:
        if (ev.pos == fx.fail_pos) {
          const std::size_t e0 = fx.expected.size(), u0 = fx.unexpected.size();
          stack.push_back({e0, u0, e0 + u0});
        } else {
          stack.push_back({0, 0, 0});
        }
        break;
      case Event::Leave:
        stack.pop_back();
        break;
      case Event::Track: {
        const Snapshot snap = stack.back();
        stack.pop_back();
        const std::size_t at = ev.pos;
        const std::size_t a1 = at == fx.fail_pos ? fx.expected.size() + fx.unexpected.size() : 0;
        if (a1 > snap.a0 && a1 - snap.a0 == 1) break;
        if (at == fx.fail_pos) {
          fx.expected.resize(snap.e0);
          fx.unexpected.resize(snap.u0);
        } else if (at > fx.fail_pos) {
          fx.expected.clear();
          fx.unexpected.clear();
          fx.fail_pos = at;
          fx.reset = true;
        }
        if (at == fx.fail_pos)
          (ev.mode == Lookahead::Negative ? fx.unexpected : fx.expected).push_back(ev.rule);
        break;
      }
      case Event::Sub: {
        const Effect sub = effect_of(ev.sub, fx.fail_pos);
        if (sub.reset) {
          fx.reset = true;
          fx.fail_pos = sub.fail_pos;
          fx.expected = sub.expected;
          fx.unexpected = sub.unexpected;
        } else {
          fx.expected.insert(fx.expected.end(), sub.expected.begin(), sub.expected.end());
          fx.unexpected.insert(fx.unexpected.end(), sub.unexpected.begin(), sub.unexpected.end());
        }
        break;
      }
    }
  }
  assert(stack.empty());
  memo_[index].effects.push_back(std::move(fx));
  return memo_[index].effects.back();
}

}  // namespace zv::grammar
