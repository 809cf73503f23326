// The walks through nested arrays and objects: release, display, equality and deep copy. Each keeps
// its own stack or work list, so a chain of containers nested 100,000 deep costs linear time and no
// native stack depth.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/value.h"
#include "core/value_cells.h"
#include "core/value_strings.h"

namespace zv::core {

using detail::CellAccess;
using detail::ReadAccess;

namespace {

bool is_container(const Value& v) {
  ValueKind k = v.kind();
  return k == ValueKind::Array || k == ValueKind::Object;
}

// The work list of the release running on this thread; null when none runs.
thread_local std::vector<Value>* release_list = nullptr;

template <typename Each>
void release_with(Each&& each) {
  if (release_list) {
    each([](Value& v) { release_list->push_back(std::move(v)); });
    return;
  }
  // The outermost release lets its containers go one at a time, as it meets them (an array of a
  // million records needs no list of a million first); the containers inside one whose last holder it
  // was join the list instead of being released inside it.
  std::vector<Value> list;
  release_list = &list;
  each([](Value& v) { Value gone = std::move(v); });
  while (!list.empty()) {
    Value last = std::move(list.back());
    list.pop_back();
    // `last` goes here; when it held the final reference, its container's destructor adds the
    // containers inside it to `list`.
  }
  release_list = nullptr;
}

const void* lock_id(const void* cell) { return cell; }

}  // namespace

namespace detail {

void release_nested(TrimmedVector<Value>& values) {
  release_with([&values](auto&& take) {
    for (Value& v : values)
      if (is_container(v)) take(v);
  });
}

void release_nested(FieldMap& fields) {
  release_with([&fields](auto&& take) {
    for (auto& entry : fields)
      if (is_container(entry.second)) take(entry.second);
  });
}

}  // namespace detail

ArrayCell::~ArrayCell() { detail::release_nested(contents.data); }
ObjectCell::~ObjectCell() { detail::release_nested(contents); }

void intrusive_ptr_add_ref(ArrayCell* cell) noexcept { cell->holders.fetch_add(1, std::memory_order_relaxed); }
void intrusive_ptr_release(ArrayCell* cell) noexcept {
  if (cell->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete cell;
}
void intrusive_ptr_add_ref(ObjectCell* cell) noexcept { cell->holders.fetch_add(1, std::memory_order_relaxed); }
void intrusive_ptr_release(ObjectCell* cell) noexcept {
  if (cell->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete cell;
}

// ---- display ----

namespace {

class DisplayWalk {
 public:
  explicit DisplayWalk(std::string& out, std::uint64_t limit = UINT64_MAX) : out_(out), limit_(limit) {}

  // False when the text grew past the limit (it is left unfinished).
  bool run(const Value& root) {
    open(root);
    return drain();
  }
  void run(const Array& root) {
    open_array(root, false);
    drain();
  }

 private:
  enum class Shape { List, Matrix, Fields };
  struct Frame {
    Shape shape;
    bool locked;  // holds an entry of locks_
    const Array* array = nullptr;
    const FieldMap* fields = nullptr;
    std::size_t at = 0;  // List: next element
    std::uint64_t row = 0, col = 0, rows = 0, cols = 0;
    bool in_row = false;
    FieldMap::const_iterator it{}, end{};
    bool first = true;
  };

  void open(const Value& v) {
    if (const ArrayRef* a = v.as_array()) {
      ArrayCell& cell = CellAccess::cell(*a);
      locks_.emplace_back(cell.mu, lock_id(static_cast<LockedCell<Array>*>(&cell)));
      if (locks_.back().reentered()) {
        out_ += "[...]";  // the array contains itself
        locks_.pop_back();
      } else if (cell.poisoned.load()) {
        out_ += "[locked]";
        locks_.pop_back();
      } else {
        open_array(cell.contents, true);
      }
      return;
    }
    if (const Object* o = v.as_object()) {
      ObjectCell& cell = CellAccess::cell(*o);
      locks_.emplace_back(cell.mu, lock_id(static_cast<LockedCell<FieldMap>*>(&cell)));
      if (locks_.back().reentered()) {
        out_ += "{...}";  // the object contains itself
        locks_.pop_back();
      } else if (cell.poisoned.load()) {
        out_ += "{}";
        locks_.pop_back();
      } else {
        out_ += '{';
        Frame f{Shape::Fields, true};
        f.fields = &cell.contents;
        f.it = cell.contents.begin();
        f.end = cell.contents.end();
        frames_.push_back(f);
      }
      return;
    }
    // A text is checked before it is copied, so a limited walk never holds much more than the limit.
    if (const std::string* s = v.as_string()) {
      if (s->size() > limit_ - std::min<std::uint64_t>(out_.size(), limit_))
        over_ = true;
      else
        out_ += *s;
      return;
    }
    out_ += v.display();
  }

  void open_array(const Array& a, bool locked) {
    if (a.dimensions.size() == 1) {
      out_ += '[';
      Frame f{Shape::List, locked};
      f.array = &a;
      frames_.push_back(f);
      return;
    }
    if (a.dimensions.size() == 2 && a.dimensions[0] > 0) {
      out_ += '[';
      Frame f{Shape::Matrix, locked};
      f.array = &a;
      f.rows = a.dimensions[0];
      f.cols = a.dimensions[1];
      frames_.push_back(f);
      return;
    }
    if (a.dimensions.size() == 2) {
      out_ += "[]";
    } else {
      std::string dims, items;
      for (std::size_t i = 0; i < a.dimensions.size(); ++i) {
        if (i) dims += ", ";
        dims += std::to_string(a.dimensions[i]);
      }
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) items += ", ";
        items += a.at(i).debug_text();
      }
      out_ += detail::cat("Array[", dims, "][", items, "]");
    }
    if (locked) locks_.pop_back();
  }

  void close(char bracket) {
    out_ += bracket;
    if (frames_.back().locked) locks_.pop_back();
    frames_.pop_back();
  }

  bool drain() {
    while (!frames_.empty()) {
      if (over_ || out_.size() > limit_) return false;
      Frame& f = frames_.back();
      const Value* next = nullptr;
      switch (f.shape) {
        case Shape::List:
          if (f.at < f.array->size()) {
            if (f.at) out_ += ", ";
            next = f.array->element(f.at++, scratch_);
          } else {
            close(']');
          }
          break;
        case Shape::Matrix: {
          if (f.row >= f.rows) {
            close(']');
            break;
          }
          if (!f.in_row) {
            if (f.row) out_ += ", ";
            out_ += '[';
            f.in_row = true;
            f.col = 0;
          }
          // Positions past the end of the list (after a pop or dequeue) are left out.
          std::uint64_t at = f.row * f.cols + f.col;
          if (f.col < f.cols && at < f.array->size()) {
            if (f.col) out_ += ", ";
            next = f.array->element(static_cast<std::size_t>(at), scratch_);
            ++f.col;
          } else {
            out_ += ']';
            f.in_row = false;
            ++f.row;
          }
          break;
        }
        case Shape::Fields:
          if (f.it != f.end) {
            if (!f.first) out_ += ", ";
            f.first = false;
            out_ += f.it->first;
            out_ += ": ";
            next = &f.it->second;
            ++f.it;
          } else {
            close('}');
          }
          break;
      }
      if (next) open(*next);  // may grow frames_: `f` is not used after this
    }
    return !over_ && out_.size() <= limit_;
  }

  std::string& out_;
  const std::uint64_t limit_;
  bool over_ = false;  // a text was left out because it would pass the limit
  std::vector<Frame> frames_;
  Value scratch_;  // the element of a compact array being written
  std::deque<ReadAccess> locks_;
};

}  // namespace

Result<std::string> Value::display_within_limit() const {
  if (kind() != ValueKind::Array && kind() != ValueKind::Object) return display();
  std::string out;
  if (!DisplayWalk(out, kMaxRepeatBytes).run(*this)) return err(text_too_long_error());
  return out;
}

std::string Value::display() const {
  switch (kind()) {
    case ValueKind::String:
      return *as_string();
    case ValueKind::Integer:
      return std::to_string(*as_integer());
    case ValueKind::Float:
      return format_float(*as_float());
    case ValueKind::Range:
      return as_range()->display();
    case ValueKind::Mutation:
      return as_mutation()->display();
    case ValueKind::Coordinate:
      return as_coordinate()->display();
    case ValueKind::Array:
    case ValueKind::Object:
      break;
  }
  std::string out;
  DisplayWalk(out).run(*this);
  return out;
}

std::string Array::display() const {
  std::string out;
  DisplayWalk(out).run(*this);
  return out;
}

std::string ArrayRef::display() const { return Value(*this).display(); }
std::string Object::display() const { return Value(*this).display(); }

// ---- debug text ----

namespace {

// The diagnostic text of nested arrays and objects, written with its own stack of open containers:
// "<cycle>" for a container this thread is already inside, "<locked>" while a writer holds one.
class DebugWalk {
 public:
  explicit DebugWalk(std::string& out) : out_(out) {}

  void run(const Value& root) {
    open(root);
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      const Value* next = nullptr;
      if (f.array) {
        if (f.at < f.array->size()) {
          if (f.at) out_ += ", ";
          next = f.array->element(f.at++, scratch_);
        } else {
          out_ += "], dimensions: [";
          for (std::size_t i = 0; i < f.array->dimensions.size(); ++i) {
            if (i) out_ += ", ";
            out_ += std::to_string(f.array->dimensions[i]);
          }
          out_ += "] }";
          close();
        }
      } else if (f.it != f.end) {
        if (!f.first) out_ += ", ";
        f.first = false;
        out_ += debug_quote(f.it->first);
        out_ += ": ";
        next = &f.it->second;
        ++f.it;
      } else {
        out_ += '}';
        close();
      }
      if (next) open(*next);  // may grow frames_: `f` is not used after this
    }
  }

 private:
  struct Frame {
    const Array* array = nullptr;  // else the fields of an object
    std::size_t at = 0;
    FieldMap::const_iterator it{}, end{};
    bool first = true;
    const std::atomic<bool>* poisoned = nullptr;
  };

  void open(const Value& v) {
    if (const ArrayRef* a = v.as_array()) {
      ArrayCell& cell = CellAccess::cell(*a);
      out_ += "Array(ArrayRef { inner: RwLock { data: ";
      if (enter(cell.mu, static_cast<LockedCell<Array>*>(&cell), cell.poisoned)) {
        out_ += "Array { data: [";
        Frame f;
        f.array = &cell.contents;
        f.poisoned = &cell.poisoned;
        frames_.push_back(f);
      }
      return;
    }
    if (const Object* o = v.as_object()) {
      ObjectCell& cell = CellAccess::cell(*o);
      out_ += "Object(Object { data: RwLock { data: ";
      if (enter(cell.mu, static_cast<LockedCell<FieldMap>*>(&cell), cell.poisoned)) {
        out_ += '{';
        Frame f;
        f.it = cell.contents.begin();
        f.end = cell.contents.end();
        f.poisoned = &cell.poisoned;
        frames_.push_back(f);
      }
      return;
    }
    out_ += v.debug_text();
  }

  // Takes the container's read lock for its frame; false (its whole text written) when it cannot.
  bool enter(detail::ContainerLock& mu, const void* id, const std::atomic<bool>& poisoned) {
    locks_.emplace_back(mu, lock_id(id), ReadAccess::Mode::Try);
    const bool reentered = locks_.back().reentered();
    if (!reentered && locks_.back().acquired()) return true;
    locks_.pop_back();
    out_ += reentered ? "<cycle>" : "<locked>";
    tail(poisoned);
    return false;
  }

  void tail(const std::atomic<bool>& poisoned) {
    out_ += ", poisoned: ";
    out_ += poisoned.load() ? "true" : "false";
    out_ += ", .. } })";
  }

  void close() {
    locks_.pop_back();
    tail(*frames_.back().poisoned);
    frames_.pop_back();
  }

  std::string& out_;
  std::vector<Frame> frames_;
  Value scratch_;  // the element of a compact array being written
  std::deque<ReadAccess> locks_;
};

}  // namespace

namespace detail {

std::string container_debug_text(const Value& value) {
  std::string out;
  DebugWalk(out).run(value);
  return out;
}

}  // namespace detail

// ---- equality ----

namespace {

// Two containers are equal when they are of one kind and shape and their elements (fields) are equal
// in turn. The walk remembers each pair of containers it has opened, that very pair and nothing
// built from it: a pair met again is either still being compared further out, and counts as equal
// while it is (so a cycle ends), or was found equal already. No class of containers is formed from
// the pairs, for `=` is not transitive (1 equals the texts 1 and 1.0, which differ): the lists
// (a, b, a) and (b, c, c) compare b with c as a pair of its own. A mismatch anywhere makes the whole
// answer false, so what the open pairs assumed is never relied on then. Each pair is opened once, so
// the walk is linear in the pairs it opens (a chain whose every level refers to the next twice opens
// each level once).
class EqualityWalk {
 public:
  explicit EqualityWalk(WalkMeter* meter) : meter_(meter) {}
  ~EqualityWalk() {
    while (!frames_.empty()) pop();
  }

  bool run(const Value& a, const Value& b) {
    if (!step(a, b)) return false;
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      const Value* x = nullptr;
      const Value* y = nullptr;
      if (f.left_array) {
        if (f.at < f.left_array->size()) {
          x = f.left_array->element(f.at, left_scratch_);
          y = f.right_array->element(f.at, right_scratch_);
          ++f.at;
        }
      } else if (f.it != f.left_fields->end()) {
        auto found = f.right_fields->find(f.it->first);
        if (found == f.right_fields->end()) return false;
        x = &f.it->second;
        y = &found->second;
        ++f.it;
      }
      if (!x) {
        pop();
        continue;
      }
      if (++steps_ == kWalkStepsPerCheck) {
        steps_ = 0;
        if (meter_ && !meter_->go_on(kWalkStepsPerCheck)) return false;
      }
      if (!step(*x, *y)) return false;  // may grow frames_: `f` is not used after this
    }
    return true;
  }

 private:
  struct Frame {
    const Array* left_array = nullptr;
    const Array* right_array = nullptr;
    const FieldMap* left_fields = nullptr;
    const FieldMap* right_fields = nullptr;
    std::size_t at = 0;
    FieldMap::const_iterator it{};
  };

  // Compares two values; containers of one kind are opened as a frame and count as equal so far.
  bool step(const Value& a, const Value& b) {
    const ArrayRef* la = a.as_array();
    const ArrayRef* ra = b.as_array();
    if (la && ra) {
      ArrayCell& l = CellAccess::cell(*la);
      ArrayCell& r = CellAccess::cell(*ra);
      if (&l == &r) return !l.poisoned.load();
      if (!opened_.insert({&l, &r}).second) return true;  // being compared further out, or found equal
      lock(l.mu, static_cast<LockedCell<Array>*>(&l), r.mu, static_cast<LockedCell<Array>*>(&r));
      if (l.poisoned.load() || r.poisoned.load() || l.contents.size() != r.contents.size() ||
          l.contents.dimensions != r.contents.dimensions) {
        unlock();
        return false;
      }
      Frame f;
      f.left_array = &l.contents;
      f.right_array = &r.contents;
      frames_.push_back(f);
      return true;
    }
    const Object* lo = a.as_object();
    const Object* ro = b.as_object();
    if (lo && ro) {
      ObjectCell& l = CellAccess::cell(*lo);
      ObjectCell& r = CellAccess::cell(*ro);
      if (&l == &r) return !l.poisoned.load();
      if (!opened_.insert({&l, &r}).second) return true;
      lock(l.mu, static_cast<LockedCell<FieldMap>*>(&l), r.mu, static_cast<LockedCell<FieldMap>*>(&r));
      if (l.poisoned.load() || r.poisoned.load() || l.contents.size() != r.contents.size()) {
        unlock();
        return false;
      }
      Frame f;
      f.left_fields = &l.contents;
      f.right_fields = &r.contents;
      f.it = l.contents.begin();
      frames_.push_back(f);
      return true;
    }
    return a.equals(b);  // not two containers of one kind: no nesting to follow
  }

  void lock(detail::ContainerLock& lm, const void* lid, detail::ContainerLock& rm, const void* rid) {
    locks_.emplace_back(lm, lock_id(lid));
    locks_.emplace_back(rm, lock_id(rid));
  }
  void unlock() {
    locks_.pop_back();
    locks_.pop_back();
  }
  void pop() {
    frames_.pop_back();
    unlock();
  }

  WalkMeter* meter_;
  std::uint64_t steps_ = 0;  // elements and fields compared since the meter was last told
  std::vector<Frame> frames_;
  Value left_scratch_, right_scratch_;  // the elements of compact arrays being compared
  std::deque<ReadAccess> locks_;
  struct PairHash {
    std::size_t operator()(const std::pair<const void*, const void*>& p) const noexcept {
      std::uint64_t h = reinterpret_cast<std::uintptr_t>(p.first) * 0x9E3779B97F4A7C15ULL;
      h ^= reinterpret_cast<std::uintptr_t>(p.second) + (h >> 29);
      return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL ^ (h >> 31));
    }
  };
  // The pairs opened (left cell, right cell), in that order: (a, b) and (b, a) are two pairs.
  std::unordered_set<std::pair<const void*, const void*>, PairHash> opened_;
};

}  // namespace

bool ArrayRef::equals(const ArrayRef& other) const { return EqualityWalk(nullptr).run(Value(*this), Value(other)); }
bool Object::equals(const Object& other) const { return EqualityWalk(nullptr).run(Value(*this), Value(other)); }

bool equal_values(const Value& a, const Value& b, WalkMeter& meter) {
  if (!is_container(a) || !is_container(b)) return a.equals(b);
  return EqualityWalk(&meter).run(a, b);
}

// ---- deep copy ----

namespace {

class CopyWalk {
 public:
  explicit CopyWalk(detail::CopyMemo& memo) : memo_(memo) {}

  // The copy of `v`: scalars as they are, containers as a new empty container whose contents are
  // filled in by finish().
  Value shell(const Value& v) {
    if (const ArrayRef* a = v.as_array()) {
      ArrayCell* src = &CellAccess::cell(*a);
      if (auto it = memo_.done.find(src); it != memo_.done.end()) return it->second;
      auto cell = ArrayCellPtr(new ArrayCell());
      Value copy(CellAccess::wrap(cell));
      memo_.done.emplace(src, copy);
      arrays_.emplace_back(src, cell.get());
      return copy;
    }
    if (const Object* o = v.as_object()) {
      ObjectCell* src = &CellAccess::cell(*o);
      if (auto it = memo_.done.find(src); it != memo_.done.end()) return it->second;
      auto cell = ObjectCellPtr(new ObjectCell());
      Value copy(CellAccess::wrap(cell));
      memo_.done.emplace(src, copy);
      objects_.emplace_back(src, cell.get());
      return copy;
    }
    return v;
  }

  void finish() {
    while (!arrays_.empty() || !objects_.empty()) {
      if (!arrays_.empty()) {
        auto [src, dst] = arrays_.back();
        arrays_.pop_back();
        Array built;
        {
          ReadAccess read = src->read();
          if (src->poisoned.load()) {
            built.dimensions = {0};
          } else {
            built.dimensions = src->contents.dimensions;
            if (src->contents.compact) {
              built.numbers = src->contents.numbers;
              built.floats = src->contents.floats;
              built.compact = true;
            } else {
              built.data.reserve(src->contents.data.size());
              for (const Value& v : src->contents.data) built.data.push_back(shell(v));
            }
          }
        }
        dst->contents = std::move(built);
      } else {
        auto [src, dst] = objects_.back();
        objects_.pop_back();
        FieldMap built;
        std::unique_ptr<FoldedNames> folded;
        {
          ReadAccess read = src->read();
          if (!src->poisoned.load()) {
            for (const auto& [name, value] : src->contents) built.emplace(name, shell(value));
            if (src->folded) folded = std::make_unique<FoldedNames>(*src->folded);
          }
        }
        dst->contents = std::move(built);
        dst->folded = std::move(folded);
      }
    }
  }

 private:
  detail::CopyMemo& memo_;
  // Copies made but not filled yet; the memo keeps them alive.
  std::vector<std::pair<ArrayCell*, ArrayCell*>> arrays_;
  std::vector<std::pair<ObjectCell*, ObjectCell*>> objects_;
};

}  // namespace

Value detail::deep_copy_with(const Value& value, CopyMemo& memo) {
  CopyWalk walk(memo);
  Value copy = walk.shell(value);
  walk.finish();
  return copy;
}

Value Value::deep_copy() const {
  detail::CopyMemo memo;
  return detail::deep_copy_with(*this, memo);
}

ArrayRef ArrayRef::deep_copy() const { return *Value(*this).deep_copy().as_array(); }
Object Object::deep_copy() const { return *Value(*this).deep_copy().as_object(); }

}  // namespace zv::core
