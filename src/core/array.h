// The contents of an array: its elements in row-major order, kept compact while they are all numbers.
// Only the code that reaches into a container (core's cells, the walks over values, a few readers
// that inspect or modify an array) needs it; everything else handles arrays through core::ArrayRef.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/dynamic_bitset.hpp>

#include "core/value.h"
#include "util/large_block_allocator.h"

namespace zv::core {

// A vector that also gives up its first element in amortised constant time (DEQUEUE): the elements
// taken from the front stay behind as a dead prefix, unseen, until they are at least as many as the
// live ones; then they go in one move. Indices, sizes and iteration cover the live elements only.
template <typename T, typename Alloc = std::allocator<T>>
class TrimmedVector {
 public:
  using Storage = std::vector<T, Alloc>;
  using value_type = T;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  TrimmedVector() = default;
  TrimmedVector(Storage v) : v_(std::move(v)) {}  // implicit: a vector's elements become the live ones

  std::size_t size() const { return v_.size() - head_; }
  bool empty() const { return v_.size() == head_; }
  T& operator[](std::size_t i) { return v_[head_ + i]; }
  const T& operator[](std::size_t i) const { return v_[head_ + i]; }
  iterator begin() { return v_.begin() + static_cast<std::ptrdiff_t>(head_); }
  iterator end() { return v_.end(); }
  const_iterator begin() const { return v_.begin() + static_cast<std::ptrdiff_t>(head_); }
  const_iterator end() const { return v_.end(); }
  T& back() { return v_.back(); }

  void reserve(std::size_t n) { v_.reserve(head_ + n); }
  void assign(std::size_t n, const T& value) {
    v_.assign(n, value);
    head_ = 0;
  }
  void push_back(T value) { v_.push_back(std::move(value)); }
  void pop_back() {
    v_.pop_back();
    if (v_.size() == head_) clear();
  }
  void clear() {
    v_.clear();
    head_ = 0;
  }
  // Gives up the storage too.
  void release() {
    Storage().swap(v_);
    head_ = 0;
  }
  // Takes the first element out (the container is not empty).
  T take_front() {
    T out = std::move(v_[head_]);
    ++head_;
    if (v_.size() == head_) {
      clear();
    } else if (head_ >= v_.size() - head_) {
      v_.erase(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return out;
  }

 private:
  Storage v_;
  std::size_t head_ = 0;  // dead elements before the first live one
};

// The bit set beside a TrimmedVector: the same dead prefix, given up the same way.
class TrimmedBits {
 public:
  using Bits = boost::dynamic_bitset<std::uint64_t>;
  using reference = Bits::reference;

  std::size_t size() const { return bits_.size() - head_; }
  bool empty() const { return bits_.size() == head_; }
  bool test(std::size_t i) const { return bits_.test(head_ + i); }
  reference operator[](std::size_t i) { return bits_[head_ + i]; }
  void set(std::size_t i, bool value = true) { bits_.set(head_ + i, value); }
  void resize(std::size_t n, bool value = false) { bits_.resize(head_ + n, value); }
  void push_back(bool value) { bits_.push_back(value); }
  void pop_back() {
    bits_.pop_back();
    if (bits_.size() == head_) release();
  }
  void release() {
    Bits().swap(bits_);
    head_ = 0;
  }
  void take_front() {
    ++head_;
    if (bits_.size() == head_) {
      release();
    } else if (head_ >= bits_.size() - head_) {
      bits_ >>= head_;
      bits_.resize(bits_.size() - head_);
      head_ = 0;
    }
  }

 private:
  Bits bits_;
  std::size_t head_ = 0;
};

// The elements of an array in row-major order. An array that holds only numbers keeps them as plain
// 8-byte numbers (`numbers`, `compact` set; a Float's bits where `floats` has a set bit, `floats` being
// empty while no Float was stored) and takes the general form (`data`) for good when any other kind
// of value is stored into it; which form is in use is invisible to programs.
struct Array {
  TrimmedVector<Value> data;
  TrimmedVector<std::int64_t, LargeBlockAllocator<std::int64_t>> numbers;
  TrimmedBits floats;
  bool compact = false;
  std::vector<std::uint64_t> dimensions;

  std::size_t size() const { return compact ? numbers.size() : data.size(); }
  Value at(std::size_t i) const {
    if (!compact) return data[i];
    if (!floats.empty() && floats.test(i)) return Value(std::bit_cast<double>(numbers[i]));
    return Value(numbers[i]);
  }
  // A pointer to element `i`: into the array, or to `scratch` holding the integer of a compact array.
  const Value* element(std::size_t i, Value& scratch) const {
    if (!compact) return &data[i];
    scratch = at(i);
    return &scratch;
  }
  // Stores `value` at `i`, returning the element it replaces.
  Value replace(std::size_t i, Value value);
  void push_back(Value value);
  Value take_back();   // the array is not empty
  Value take_front();  // the array is not empty; amortised constant time
  // The general form, with every element a Value.
  TrimmedVector<Value>& values();

  std::string display() const;
};

}  // namespace zv::core
