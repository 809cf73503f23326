#include <algorithm>
#include <new>

#include "core/builtin_context.h"
#include "core/value.h"
#include "core/value_cells.h"
#include "core/value_strings.h"

namespace zv::core {

using detail::cat;
using detail::CellAccess;
using detail::ReadAccess;
using detail::WriteAccess;

namespace detail {

std::unordered_set<const void*>& held_read_locks() {
  thread_local std::unordered_set<const void*> held;
  return held;
}

ReadAccess::ReadAccess(std::shared_mutex& mu, const void* id, Mode mode) : mu_(mu), id_(id) {
  auto& held = held_read_locks();
  if (held.count(id)) {
    reentered_ = true;
    return;
  }
  if (mode == Mode::Try) {
    acquired_ = mu_.try_lock_shared();
  } else {
    mu_.lock_shared();
    acquired_ = true;
  }
  if (acquired_) held.insert(id_);
}

ReadAccess::~ReadAccess() {
  if (!acquired_) return;
  held_read_locks().erase(id_);
  mu_.unlock_shared();
}


}  // namespace detail

std::vector<Value> collect_deep_copies(const Value& fill, std::uint64_t count) {
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(fill.deep_copy());
  return out;
}

Result<ArrayRef> ArrayRef::new_filled(std::vector<std::uint64_t> dimensions, Value fill) {
  std::uint64_t count = 1;
  bool has_zero = std::find(dimensions.begin(), dimensions.end(), 0) != dimensions.end();
  for (std::uint64_t d : dimensions) {
    if (d > kMaxArrayElements) {
      return err(cat("Array dimension ", std::to_string(d), " is too large (at most ",
                     std::to_string(kMaxArrayElements), ")"));
    }
    if (!has_zero) {
      if (__builtin_mul_overflow(count, d, &count) || count > kMaxArrayElements) {
        return err(cat("Array is too large: more than ", std::to_string(kMaxArrayElements), " elements"));
      }
    }
  }
  if (has_zero) count = 0;
  auto cell = std::make_shared<ArrayCell>();
  try {
    cell->contents.data = collect_deep_copies(fill, count);
  } catch (const std::bad_alloc&) {
    return err(cat("Not enough memory for an array of ", std::to_string(count), " elements"));
  }
  cell->contents.dimensions = std::move(dimensions);
  return ArrayRef(std::move(cell));
}

ArrayRef ArrayRef::from_vec(std::vector<Value> elements) {
  auto cell = std::make_shared<ArrayCell>();
  cell->contents.dimensions = {static_cast<std::uint64_t>(elements.size())};
  cell->contents.data = std::move(elements);
  return ArrayRef(std::move(cell));
}

namespace {
// The flat row-major position of `indices`, or none when they do not address an element.
std::optional<std::size_t> flat_position(const Array& a, const std::vector<std::uint64_t>& indices) {
  if (indices.size() != a.dimensions.size()) return std::nullopt;
  std::uint64_t pos = 0, stride = 1;
  for (std::size_t k = indices.size(); k-- > 0;) {
    if (indices[k] >= a.dimensions[k]) return std::nullopt;
    pos += indices[k] * stride;
    stride *= a.dimensions[k];
  }
  if (pos >= a.data.size()) return std::nullopt;
  return static_cast<std::size_t>(pos);
}
}  // namespace

std::optional<Value> ArrayRef::get(const std::vector<std::uint64_t>& indices) const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return std::nullopt;
  auto pos = flat_position(cell_->contents, indices);
  if (!pos) return std::nullopt;
  return cell_->contents.data[*pos];
}

bool ArrayRef::set(const std::vector<std::uint64_t>& indices, Value value) const {
  Value old;  // released after the lock
  {
    WriteAccess write = cell_->write();
    if (cell_->poisoned.load()) return false;
    auto pos = flat_position(cell_->contents, indices);
    if (!pos) return false;
    old = std::move(cell_->contents.data[*pos]);
    cell_->contents.data[*pos] = std::move(value);
  }
  return true;
}

void ArrayRef::push(Value value) const {
  WriteAccess write = cell_->write();
  if (cell_->poisoned.load()) return;
  Array& a = cell_->contents;
  a.data.push_back(std::move(value));
  if (a.dimensions.size() == 1) a.dimensions[0] = a.data.size();
}

std::optional<Value> ArrayRef::pop() const {
  WriteAccess write = cell_->write();
  Array& a = cell_->contents;
  if (cell_->poisoned.load() || a.data.empty()) return std::nullopt;
  Value out = std::move(a.data.back());
  a.data.pop_back();
  if (a.dimensions.size() == 1) a.dimensions[0] = a.data.size();
  return out;
}

std::optional<Value> ArrayRef::dequeue() const {
  WriteAccess write = cell_->write();
  Array& a = cell_->contents;
  if (cell_->poisoned.load() || a.data.empty()) return std::nullopt;
  Value out = std::move(a.data.front());
  a.data.erase(a.data.begin());
  if (a.dimensions.size() == 1) a.dimensions[0] = a.data.size();
  return out;
}

std::vector<std::uint64_t> ArrayRef::dimensions() const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return {};
  return cell_->contents.dimensions;
}

std::size_t ArrayRef::size() const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return 0;
  return cell_->contents.data.size();
}

bool ArrayRef::poisoned() const { return cell_->poisoned.load(); }

bool ArrayRef::modify(const std::function<void(Array&)>& fn) const {
  WriteAccess write = cell_->write();
  if (cell_->poisoned.load()) return false;
  fn(cell_->contents);
  return true;
}

bool ArrayRef::inspect(const std::function<void(const Array&)>& fn) const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return false;
  fn(cell_->contents);
  return true;
}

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
