// The shared containers behind ArrayRef and Object, and the lock helpers that keep a thread from
// locking a container it already holds (a container that contains itself, directly or not).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/array.h"
#include "core/value.h"
// Its inlining and branch hints are of core's groups, each measured as a whole (registry.h).
#include "util/inline.h"

namespace zv::core {

namespace detail {

// The read-write lock of one container, one atomic word: readers share it, a writer holds it alone, and
// a reader is let in while a writer waits (as the system's read-write lock does by default). Waiters
// sleep on the word after marking it; releasing wakes them only when the mark is there, so an
// uncontended release is one atomic operation. A woken waiter marks the word again before it sleeps
// again, so clearing the mark together with the wake loses no one.
class ContainerLock {
 public:
  bool try_lock_shared() noexcept {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while (!(s & kWriter))
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return false;
  }
  void lock_shared() noexcept {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (s & kWriter) {
        s = wait_marked(s);
      } else if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
    }
  }
  void unlock_shared() noexcept {
    const std::uint32_t before = state_.fetch_sub(1, std::memory_order_release);
    if ((before & ~kWaiting) == 1 && (before & kWaiting)) wake_all();  // the last reader out: a writer waits
  }
  bool try_lock() noexcept {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while (!(s & ~kWaiting))
      if (state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return false;
  }
  void lock() noexcept {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (s & ~kWaiting) {
        s = wait_marked(s);
      } else if (state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
    }
  }
  void unlock() noexcept {
    if (state_.exchange(0, std::memory_order_release) & kWaiting) state_.notify_all();
  }

 private:
  // Marks the word as waited on and sleeps while it stays as seen; returns the word as it is now.
  std::uint32_t wait_marked(std::uint32_t s) noexcept {
    if (!(s & kWaiting) &&
        !state_.compare_exchange_strong(s, s | kWaiting, std::memory_order_relaxed, std::memory_order_relaxed))
      return s;  // changed meanwhile: look again
    state_.wait(s | kWaiting, std::memory_order_relaxed);
    return state_.load(std::memory_order_relaxed);
  }
  void wake_all() noexcept {
    state_.fetch_and(~kWaiting, std::memory_order_relaxed);
    state_.notify_all();
  }

  static constexpr std::uint32_t kWriter = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kWaiting = std::uint32_t{1} << 30;
  std::atomic<std::uint32_t> state_{0};  // the writer bit, the waiting mark and the count of readers
};

// The containers whose read lock the calling thread holds through ReadAccess. Few at a time as a rule,
// kept in a short list; a hash set joins in while a deep walk holds many.
class HeldLocks {
 public:
  bool contains(const void* id) const {
    if (!many_.empty()) return many_.count(id) != 0;
    for (const void* held : order_)
      if (held == id) return true;
    return false;
  }
  void add(const void* id) {
    order_.push_back(id);
    if (order_.size() > kFew) {
      if (many_.empty()) many_.insert(order_.begin(), order_.end());
      else many_.insert(id);
    }
  }
  void remove(const void* id) {
    for (auto it = order_.end(); it != order_.begin();) {
      if (*--it == id) {
        order_.erase(it);
        break;
      }
    }
    if (!many_.empty()) {
      many_.erase(id);
      if (order_.size() <= kFew) many_.clear();
    }
  }

 private:
  static constexpr std::size_t kFew = 16;
  std::vector<const void*> order_;
  std::unordered_set<const void*> many_;
};
HeldLocks& held_read_locks();

// Read access to a container. When the calling thread already holds the container's read lock further
// out, no lock is taken again and reentered() is true.
class ReadAccess {
 public:
  enum class Mode { Wait, Try };
  ReadAccess(ContainerLock& mu, const void* id, Mode mode = Mode::Wait);
  ~ReadAccess();
  ReadAccess(const ReadAccess&) = delete;
  ReadAccess& operator=(const ReadAccess&) = delete;

  bool reentered() const { return reentered_; }
  // False only in Try mode when a writer held the lock.
  bool acquired() const { return acquired_ || reentered_; }

 private:
  ContainerLock& mu_;
  const void* id_;
  bool reentered_ = false;
  bool acquired_ = false;
};

// Write access; leaving the scope by an exception marks the container poisoned for good.
class WriteAccess {
 public:
  WriteAccess(ContainerLock& mu, std::atomic<bool>& poisoned)
      : lock_(mu), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~WriteAccess() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_.store(true);
  }
  WriteAccess(const WriteAccess&) = delete;
  WriteAccess& operator=(const WriteAccess&) = delete;

 private:
  std::unique_lock<ContainerLock> lock_;
  std::atomic<bool>& poisoned_;
  int exceptions_;
};

}  // namespace detail

// A shared container: its contents behind a read-write lock, poisoned for good when a writer
// leaves by an exception.
template <typename Contents>
struct LockedCell {
  std::atomic<std::uint32_t> holders{0};  // the handles that share the container
  detail::ContainerLock mu;
  std::atomic<bool> poisoned{false};
  Contents contents;

  detail::ReadAccess read(detail::ReadAccess::Mode mode = detail::ReadAccess::Mode::Wait) {
    return detail::ReadAccess(mu, this, mode);
  }
  detail::WriteAccess write() { return detail::WriteAccess(mu, poisoned); }

  // True when the caller reached this container through something it holds alone (a global under that
  // global's lock, an element of a container it holds alone) and that is the container's one handle:
  // no other thread can reach the contents, so their lock is not needed. The acquiring read orders
  // every access made through handles released since.
  bool held_alone(bool reached_alone) const {
    return reached_alone && holders.load(std::memory_order_acquire) == 1;
  }

  // Runs `fn` on the contents under the read lock and returns its result. For short reads that call
  // out to nothing that locks: the lock is tried first without consulting the thread's held locks,
  // which are only needed (to avoid locking again what this thread holds) when the try fails.
  template <typename F>
  auto read_briefly(F&& fn) {
    if (mu.try_lock_shared()) {
      std::shared_lock<detail::ContainerLock> lock(mu, std::adopt_lock);
      return fn(static_cast<const Contents&>(contents));
    }
    detail::ReadAccess access = read();
    return fn(static_cast<const Contents&>(contents));
  }
};

// The destructors hand nested arrays and objects to release_nested, so that freeing a long chain
// of containers never recurses.
struct ArrayCell : LockedCell<Array> {
  ArrayCell() = default;
  ~ArrayCell();
};
using FoldedNames = std::unordered_map<std::string, std::string, FieldNameHash, std::equal_to<>>;
struct ObjectCell : LockedCell<FieldMap> {
  ObjectCell() = default;
  ~ObjectCell();
  // For objects read from outside data: the upper-cased form of each stored name that is not
  // upper case itself, mapped to the stored name it reaches (guarded by the same lock); none for
  // every other object, most of all the records a program makes.
  std::unique_ptr<FoldedNames> folded;
};

namespace detail {

struct CellAccess {
  static ArrayCell& cell(const ArrayRef& a) { return *a.cell_; }
  static ObjectCell& cell(const Object& o) { return *o.cell_; }
  static ArrayRef wrap(ArrayCellPtr c) { return ArrayRef(std::move(c)); }
  static Object wrap(ObjectCellPtr c) { return Object(std::move(c)); }
};

// The flat row-major position of three or more indices, or none when they address no element.
std::optional<std::size_t> element_position_of_many(const Array& a, std::span<const std::uint64_t> indices);

// The flat row-major position of `indices` in `a`, or kNoElement when they address no element (as
// get/set find it). One and two indices, the usual cases, are worked out in place. A plain number,
// so that the answer stays in a register.
inline constexpr std::size_t kNoElement = static_cast<std::size_t>(-1);
ZV_ALWAYS_INLINE inline std::size_t element_index(const Array& a, std::span<const std::uint64_t> indices) {
  const std::size_t n = indices.size();
  if (n != a.dimensions.size()) return kNoElement;
  std::uint64_t pos = 0;
  if (n == 1) {
    pos = indices[0];
    if (pos >= a.dimensions[0]) return kNoElement;
  } else if (n == 2) {
    if (indices[0] >= a.dimensions[0] || indices[1] >= a.dimensions[1]) return kNoElement;
    pos = indices[0] * a.dimensions[1] + indices[1];
  } else {
    return element_position_of_many(a, indices).value_or(kNoElement);
  }
  if (pos >= a.size()) return kNoElement;
  return static_cast<std::size_t>(pos);
}
// element_index as an optional.
ZV_ALWAYS_INLINE inline std::optional<std::size_t> element_position(const Array& a,
                                                                         std::span<const std::uint64_t> indices) {
  const std::size_t pos = element_index(a, indices);
  if (pos == kNoElement) return std::nullopt;
  return pos;
}

}  // namespace detail

// ArrayRef::try_get and try_set made in place for their usual case: an array of numbers (compact)
// reached through a binding its caller holds alone (`binding_held`, as for try_get) and held by nothing
// else, so that no lock is needed. Busy when try_get or try_set must decide: the array shared, poisoned
// or of other values, or (for a store) indices that address no element or a kind of number the array
// keeps another way.
// compact_number reads without making a Value: the number's bits, an Integer's or a Float's.
enum class CompactRead : std::uint8_t { Busy, Missing, Integer, Float };
ZV_ALWAYS_INLINE inline CompactRead compact_number(const ArrayRef& ref, std::span<const std::uint64_t> indices,
                                                         bool binding_held, std::int64_t& bits) {
  const ArrayCell& cell = detail::CellAccess::cell(ref);
  if (!cell.held_alone(binding_held) || cell.poisoned.load(std::memory_order_relaxed)) return CompactRead::Busy;
  const Array& a = cell.contents;
  if (!a.compact) return CompactRead::Busy;
  std::size_t pos = 0;
  if (indices.size() == 1 && a.dimensions.size() == 1) {  // a list, the usual case
    pos = indices[0];
    if (pos >= a.numbers.size() || pos >= a.dimensions[0]) return CompactRead::Missing;
  } else {
    pos = detail::element_index(a, indices);
    if (pos == detail::kNoElement) return CompactRead::Missing;
  }
  bits = a.numbers[pos];
  if (a.floats.empty()) [[likely]]
    return CompactRead::Integer;
  return a.floats.test(pos) ? CompactRead::Float : CompactRead::Integer;
}
ZV_ALWAYS_INLINE inline ArrayRef::Attempt compact_get(const ArrayRef& ref, std::span<const std::uint64_t> indices,
                                                            bool binding_held, Value& out) {
  std::int64_t bits = 0;
  switch (compact_number(ref, indices, binding_held, bits)) {
    case CompactRead::Integer:
      out = Value(bits);
      return ArrayRef::Attempt::Done;
    case CompactRead::Float:
      out = Value(std::bit_cast<double>(bits));
      return ArrayRef::Attempt::Done;
    case CompactRead::Missing:
      return ArrayRef::Attempt::Missing;
    case CompactRead::Busy:
      break;
  }
  return ArrayRef::Attempt::Busy;
}
// compact_set of a number given by its bits, an Integer's or (`is_float`) a Float's.
ZV_ALWAYS_INLINE inline ArrayRef::Attempt compact_set_bits(const ArrayRef& ref,
                                                                 std::span<const std::uint64_t> indices,
                                                                 bool binding_held, std::int64_t bits, bool is_float) {
  ArrayCell& cell = detail::CellAccess::cell(ref);
  if (!cell.held_alone(binding_held) || cell.poisoned.load(std::memory_order_relaxed)) return ArrayRef::Attempt::Busy;
  Array& a = cell.contents;
  if (!a.compact) return ArrayRef::Attempt::Busy;
  std::size_t pos = 0;
  if (indices.size() == 1 && a.dimensions.size() == 1) {  // a list, the usual case
    pos = indices[0];
    if (pos >= a.numbers.size() || pos >= a.dimensions[0]) return ArrayRef::Attempt::Busy;
  } else {
    pos = detail::element_index(a, indices);
    if (pos == detail::kNoElement) return ArrayRef::Attempt::Busy;
  }
  if (is_float == a.floats.empty()) return ArrayRef::Attempt::Busy;  // an Integer among Floats, or the first Float
  a.numbers[pos] = bits;
  if (is_float) a.floats[pos] = true;  // by reference: a few instructions in place
  return ArrayRef::Attempt::Done;
}
ZV_ALWAYS_INLINE inline ArrayRef::Attempt compact_set(const ArrayRef& ref, std::span<const std::uint64_t> indices,
                                                            bool binding_held, const Value& number) {
  if (const std::int64_t* i = number.as_integer()) return compact_set_bits(ref, indices, binding_held, *i, false);
  if (const double* d = number.as_float())
    return compact_set_bits(ref, indices, binding_held, std::bit_cast<std::int64_t>(*d), true);
  return ArrayRef::Attempt::Busy;
}

namespace detail {

// Releases the arrays and objects among `values` (moved out, the rest left as they are) without
// recursion: the outermost call on a thread keeps a work list and frees one container at a time; a
// container freed meanwhile adds its own nested containers to that list instead of recursing.
void release_nested(TrimmedVector<Value>& values);
void release_nested(FieldMap& fields);

// Containers already copied by the deep copy in progress, so that a cycle is copied once.
struct CopyMemo {
  std::unordered_map<const void*, Value> done;
};

Value deep_copy_with(const Value& value, CopyMemo& memo);
// The debug text of an array or object, nested containers included, without recursion.
std::string container_debug_text(const Value& value);

}  // namespace detail
}  // namespace zv::core
