/*
 * Makes shared arrays and carries out the reads and changes that go through an ArrayRef. A typical
 * method takes the cell's lock (shared to read, exclusive to write), tests the poisoned flag,
 * turns the indices into one row-major position and then works on the Array inside, which chooses
 * between its compact number form and its general form. The two try methods answer Busy where the
 * others wait, and skip the lock when the cell is held alone. ReadAccess keeps a record of the
 * read locks of each thread, so that nested reads of one container lock it once.
 */
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <new>

#include "core/value.h"
#include "core/value_cells.h"
#include "core/value_strings.h"
#include "util/memory_limit.h"

namespace zv::core {

using detail::cat;
using detail::CellAccess;
using detail::ReadAccess;
using detail::WriteAccess;

namespace detail {

// One record for each thread, so it needs no lock of its own and tells a thread only about the
// locks it holds itself.
HeldLocks& held_read_locks() {
  thread_local HeldLocks held;
  return held;
}

// A thread that already holds the read lock of `id` takes no second one: a second shared lock
// could wait behind a waiting writer, which in turn waits for the first to be released.
ReadAccess::ReadAccess(ContainerLock& mu, const void* id, Mode mode) : mu_(mu), id_(id) {
  auto& held = held_read_locks();
  if (held.contains(id)) {
    reentered_ = true;
    return;
  }
  if (mode == Mode::Try) {
    acquired_ = mu_.try_lock_shared();
  } else {
    mu_.lock_shared();
    acquired_ = true;
  }
  // Recorded only once the lock is really held. A failed try must leave no record, or the next
  // read by this thread would go ahead without a lock.
  if (acquired_) held.add(id_);
}

ReadAccess::~ReadAccess() {
  // A nested or failed access has nothing to release; the outermost access owns both the record
  // and the lock.
  if (!acquired_) return;
  held_read_locks().remove(id_);
  mu_.unlock_shared();
}


}  // namespace detail

namespace {

// The heap's block for `size` bytes: the size and the allocator's 8-byte header, in 16-byte steps.
constexpr std::uint64_t heap_block(std::uint64_t size) { return std::max<std::uint64_t>(32, (size + 8 + 15) / 16 * 16); }

// A record as DIM makes it: an object without fields (its copies need no walk).
bool is_empty_record(const Value& v) {
  const Object* o = v.as_object();
  return o && o->size() == 0 && !CellAccess::cell(*o).folded;
}

// Rounds up, so that a small need is not shown as nothing: 1 byte gives "1 MB" and 1048577 bytes
// give "2 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

}  // namespace

// One record element costs its Value in the array plus a heap block of its own for the object
// cell. A cell of 40 bytes, for example, would take a block of (40 + 23) / 16 * 16 = 48.
const std::uint64_t kRecordBytes = sizeof(Value) + heap_block(sizeof(ObjectCell));

// An estimate made before allocating, which follows the forms `new_filled` chooses. Floats add one
// mark bit each, so 1000 of them take 8000 + 125 bytes. For other kinds only the Value itself is
// counted, not what a copy may own besides.
std::uint64_t filled_array_bytes(std::uint64_t count, const Value& fill) {
  if (fill.as_integer()) return count * 8;
  if (fill.as_float()) return count * 8 + count / 8;
  if (is_empty_record(fill)) return count * kRecordBytes;
  return count * sizeof(Value);
}

// Each element gets its own copy, so that changing the record in one element does not show in the
// others. Reserving first means the vector never moves while it fills.
std::vector<Value> collect_deep_copies(const Value& fill, std::uint64_t count) {
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(count));
  if (is_empty_record(fill)) {
    for (std::uint64_t i = 0; i < count; ++i) out.emplace_back(Object::new_shared());
    return out;
  }
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(fill.deep_copy());
  return out;
}

// Checks the sizes, then the memory, and only then allocates. Dimensions {3, 4} give 12 elements;
// an empty list leaves the count at 1.
Result<ArrayRef> ArrayRef::new_filled(std::vector<std::uint64_t> dimensions, Value fill,
                                      std::uint64_t memory_ceiling) {
  std::uint64_t count = 1;
  // A zero anywhere makes the array empty, so the product of the other dimensions is not judged,
  // though each must still fit on its own.
  bool has_zero = std::find(dimensions.begin(), dimensions.end(), 0) != dimensions.end();
  for (std::uint64_t d : dimensions) {
    if (!array_fits(d)) {
      return err(cat("Array dimension ", std::to_string(d), " is too large (at most ",
                     std::to_string(kMaxArrayElements), ")"));
    }
    if (!has_zero) {
      // The overflow test comes first, since a product that wrapped around could look small enough
      // to pass `array_fits`.
      if (__builtin_mul_overflow(count, d, &count) || !array_fits(count)) return err(array_too_large_error());
    }
  }
  if (has_zero) count = 0;
  // Refused before anything is made when it could not fit beside what the process holds.
  if (const std::uint64_t bytes = filled_array_bytes(count, fill); memory_ceiling != 0 && bytes >= kCheckedArrayBytes) {
    // Capped at the ceiling so that the unsigned subtraction below cannot wrap: with a ceiling of
    // 100 MB and 120 MB held, the room left is 0.
    const std::uint64_t held = std::min(util::resident_bytes(), memory_ceiling);
    if (bytes > memory_ceiling - held)
      return err(cat("Not enough memory for an array of ", std::to_string(count), " elements: it would take ",
                     megabytes(bytes), ", and the player may use ", megabytes(memory_ceiling - held), " more"));
  }
  auto cell = ArrayCellPtr(new ArrayCell());
  // The estimate does not promise that the allocation succeeds, so running out of memory here
  // becomes an error result too.
  try {
    if (const std::int64_t* i = fill.as_integer()) {
      cell->contents.numbers.assign(static_cast<std::size_t>(count), *i);
      cell->contents.compact = true;
    } else if (const double* d = fill.as_float()) {
      // Floats share the integer storage as raw bits; the marks set on the next line are what make
      // `at` read them back as Floats.
      cell->contents.numbers.assign(static_cast<std::size_t>(count), std::bit_cast<std::int64_t>(*d));
      cell->contents.floats.resize(static_cast<std::size_t>(count), true);
      cell->contents.compact = true;
    } else {
      cell->contents.data = collect_deep_copies(fill, count);
    }
  } catch (const std::bad_alloc&) {
    return err(cat("Not enough memory for an array of ", std::to_string(count), " elements"));
  }
  cell->contents.dimensions = std::move(dimensions);
  return ArrayRef(std::move(cell));
}

// The size is read before the elements are moved away. The result has one dimension and stays in
// the general form, even when all its elements are numbers.
ArrayRef ArrayRef::from_vec(std::vector<Value> elements) {
  auto cell = ArrayCellPtr(new ArrayCell());
  cell->contents.dimensions = {static_cast<std::uint64_t>(elements.size())};
  cell->contents.data = std::move(elements);
  return ArrayRef(std::move(cell));
}

// Goes from the last index, which varies fastest, to the first: with dimensions {3, 4}, indices
// {2, 1} give 1 * 1 + 2 * 4 = 9. Expects as many indices as the array has dimensions.
std::optional<std::size_t> detail::element_position_of_many(const Array& a, std::span<const std::uint64_t> indices) {
  std::uint64_t pos = 0, stride = 1;
  for (std::size_t k = indices.size(); k-- > 0;) {
    if (indices[k] >= a.dimensions[k]) return std::nullopt;
    pos += indices[k] * stride;
    stride *= a.dimensions[k];
  }
  // Needed because `pop` and `dequeue` shorten the contents of a many-dimensional array but leave
  // its dimensions: a 2 by 3 array popped once has 5 elements, so {1, 2}, position 5, is refused.
  if (pos >= a.size()) return std::nullopt;
  return static_cast<std::size_t>(pos);
}


TrimmedVector<Value>& Array::values() {
  if (compact) {
    data.reserve(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) data.push_back(at(i));
    numbers.release();
    floats.release();
    // Cleared only after the copying, because `at` reads from `numbers` while it is set.
    compact = false;
  }
  return data;
}

namespace {
// The 8-byte form of a number for a compact array, and whether it is a Float; none for other kinds.
std::optional<std::pair<std::int64_t, bool>> compact_number(const Value& value) {
  if (const std::int64_t* n = value.as_integer()) return std::pair{*n, false};
  if (const double* d = value.as_float()) return std::pair{std::bit_cast<std::int64_t>(*d), true};
  return std::nullopt;
}
}  // namespace

Value Array::replace(std::size_t i, Value value) {
  if (compact) {
    if (auto n = compact_number(value)) {
      Value old = at(i);
      numbers[i] = n->first;
      // The first Float stored among integers brings in the marks, all clear, one for each number.
      // From then on an integer must clear its mark as well, or its bits would be read as a Float.
      if (n->second && floats.empty()) floats.resize(numbers.size(), false);
      if (!floats.empty()) floats.set(i, n->second);
      return old;
    }
    (void)values();
  }
  std::swap(data[i], value);
  return value;
}

void Array::push_back(Value value) {
  if (compact) {
    if (auto n = compact_number(value)) {
      // Marks are kept once any Float was stored: also for a Float pushed onto an empty array.
      if (n->second || !floats.empty()) {
        // Must run before the number is added: pushing 2.5 onto 1 and 2 first gives two clear
        // marks, then a set one, which matches the three numbers.
        floats.resize(numbers.size(), false);
        floats.push_back(n->second);
      }
      numbers.push_back(n->first);
      return;
    }
    (void)values();
  }
  data.push_back(std::move(value));
}

// The value is read before anything is dropped, as `at` needs both the number and its mark. The
// two lists shrink together to keep their positions matched.
Value Array::take_back() {
  if (compact) {
    Value out = at(numbers.size() - 1);
    numbers.pop_back();
    if (!floats.empty()) floats.pop_back();
    return out;
  }
  Value out = std::move(data.back());
  data.pop_back();
  return out;
}

Value Array::take_front() {
  if (compact) {
    Value out = at(0);
    (void)numbers.take_front();
    if (!floats.empty()) floats.take_front();
    return out;
  }
  return data.take_front();
}

std::optional<Value> ArrayRef::get(std::span<const std::uint64_t> indices) const {
  const ArrayCell& cell = *cell_;
  return cell_->read_briefly([&](const Array& a) -> std::optional<Value> {
    if (cell.poisoned.load()) return std::nullopt;
    auto pos = detail::element_position(a, indices);
    if (!pos) return std::nullopt;
    return a.at(*pos);
  });
}

// False means that the array is poisoned or the indices are out of bounds, and nothing was stored.
// The inner block ends the lock first, since freeing the old element may take down a whole nested
// value.
bool ArrayRef::set(std::span<const std::uint64_t> indices, Value value) const {
  Value old;  // released after the lock
  {
    WriteAccess write = cell_->write();
    if (cell_->poisoned.load()) return false;
    auto pos = detail::element_position(cell_->contents, indices);
    if (!pos) return false;
    old = cell_->contents.replace(*pos, std::move(value));
  }
  return true;
}

namespace {
// The element of a compact or general array at `indices`, the array's lock (or sole holding) held.
ArrayRef::Attempt element_at(const ArrayCell& cell, std::span<const std::uint64_t> indices, Value& out) {
  if (cell.poisoned.load()) return ArrayRef::Attempt::Missing;
  const Array& a = cell.contents;
  auto pos = detail::element_position(a, indices);
  if (!pos) return ArrayRef::Attempt::Missing;
  // With no marks the number must be an integer, so the checks in `at` can be skipped.
  if (a.compact && a.floats.empty()) out = Value(a.numbers[*pos]);
  else out = a.at(*pos);
  return ArrayRef::Attempt::Done;
}

// Stores `value` at `indices`, leaving the replaced element in `value`, the array's write lock (or sole
// holding) held.
ArrayRef::Attempt store_element(ArrayCell& cell, std::span<const std::uint64_t> indices, Value& value) {
  if (cell.poisoned.load()) return ArrayRef::Attempt::Missing;
  Array& a = cell.contents;
  auto pos = detail::element_position(a, indices);
  if (!pos) return ArrayRef::Attempt::Missing;
  if (a.compact) {
    // The two short ways cover stores that change neither the form nor the presence of marks. An
    // integer among marked numbers, or the first Float, goes through `replace`, which looks after
    // the marks.
    if (const std::int64_t* n = value.as_integer(); n && a.floats.empty()) {
      value = Value(std::exchange(a.numbers[*pos], *n));  // an integer among integers
      return ArrayRef::Attempt::Done;
    }
    if (const double* d = value.as_float(); d && !a.floats.empty()) {  // a Float among marked numbers
      const std::int64_t old = std::exchange(a.numbers[*pos], std::bit_cast<std::int64_t>(*d));
      // The old mark is tested before the new one is set, because it tells how the old bits are to
      // be read.
      value = a.floats.test(*pos) ? Value(std::bit_cast<double>(old)) : Value(old);
      a.floats.set(*pos);
      return ArrayRef::Attempt::Done;
    }
  }
  try {
    value = a.replace(*pos, std::move(value));
  } catch (...) {
    cell.poisoned.store(true);  // as a writer leaving by an exception does
    throw;
  }
  return ArrayRef::Attempt::Done;
}

}  // namespace

// Busy means that the lock was taken elsewhere and nothing was read. When `held_alone` confirms a
// sole holding, no lock is needed.
ArrayRef::Attempt ArrayRef::try_get(std::span<const std::uint64_t> indices, Value& out, bool binding_held) const {
  ArrayCell& cell = *cell_;
  if (cell.held_alone(binding_held)) return element_at(cell, indices, out);
  if (!cell.mu.try_lock_shared()) return Attempt::Busy;
  std::shared_lock<detail::ContainerLock> lock(cell.mu, std::adopt_lock);
  return element_at(cell, indices, out);
}

// On Busy or Missing `value` is left as it was, so the caller can try again with it. On Done it
// holds the replaced element, which the caller drops after the lock has gone.
ArrayRef::Attempt ArrayRef::try_set(std::span<const std::uint64_t> indices, Value& value, bool binding_held) const {
  ArrayCell& cell = *cell_;
  if (cell.held_alone(binding_held)) return store_element(cell, indices, value);
  if (!cell.mu.try_lock()) return Attempt::Busy;
  std::unique_lock<detail::ContainerLock> lock(cell.mu, std::adopt_lock);
  return store_element(cell, indices, value);
}

// False means only that the array is full. A poisoned array drops the value and returns true.
bool ArrayRef::push(Value value) const {
  WriteAccess write = cell_->write();
  if (cell_->poisoned.load()) return true;
  Array& a = cell_->contents;
  if (!array_fits(std::uint64_t{a.size()} + 1)) return false;
  a.push_back(std::move(value));
  // Only a single dimension follows the element count; an array with more keeps its dimensions as
  // they were made.
  if (a.dimensions.size() == 1) a.dimensions[0] = a.size();
  return true;
}

std::optional<Value> ArrayRef::pop() const {
  WriteAccess write = cell_->write();
  Array& a = cell_->contents;
  if (cell_->poisoned.load() || a.size() == 0) return std::nullopt;
  Value out = a.take_back();
  if (a.dimensions.size() == 1) a.dimensions[0] = a.size();
  return out;
}

// After this the former second element is at index 0. An empty and a poisoned array both give
// nothing, which also meets the rule that `take_front` needs an element.
std::optional<Value> ArrayRef::dequeue() const {
  WriteAccess write = cell_->write();
  Array& a = cell_->contents;
  if (cell_->poisoned.load() || a.size() == 0) return std::nullopt;
  Value out = a.take_front();
  if (a.dimensions.size() == 1) a.dimensions[0] = a.size();
  return out;
}

// Returns a copy, since the list may change as soon as the lock is released.
std::vector<std::uint64_t> ArrayRef::dimensions() const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return {};
  return cell_->contents.dimensions;
}

std::size_t ArrayRef::size() const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return 0;
  return cell_->contents.size();
}

bool ArrayRef::poisoned() const { return cell_->poisoned.load(); }

// `fn` runs with the write lock held and gets the contents directly. Nothing recomputes the
// dimensions afterwards, so an `fn` that changes the element count must adjust them itself.
bool ArrayRef::modify(const std::function<void(Array&)>& fn) const {
  WriteAccess write = cell_->write();
  if (cell_->poisoned.load()) return false;
  fn(cell_->contents);
  return true;
}

// The reference passed to `fn` is protected only during the call and must not be kept.
bool ArrayRef::inspect(const std::function<void(const Array&)>& fn) const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return false;
  fn(cell_->contents);
  return true;
}

// The bounds shown are sizes, not last indices: `a(3) - valid bounds are (3)` is an error because
// the indices run from 0 to 2.
std::string array_index_error_message(std::string_view array_name, const std::vector<std::uint64_t>& indices,
                                      const std::optional<std::vector<std::uint64_t>>& dimensions) {
  auto list = [](const std::vector<std::uint64_t>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += std::to_string(v[i]);
    }
    return out;
  };
  std::string msg = cat("Array index out of bounds: ", array_name, "(", list(indices), ")");
  if (dimensions) msg += cat(" - valid bounds are (", list(*dimensions), ")");
  return msg;
}

}  // namespace zv::core
