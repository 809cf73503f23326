// The contents of an array: its elements in row-major order, kept compact while they are all numbers.
// Only the code that reaches into a container (core's cells, the walks over values, a few readers
// that inspect or modify an array) needs it; everything else handles arrays through core::ArrayRef.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/dynamic_bitset.hpp>

#include "core/value.h"
#include "util/large_block_allocator.h"

namespace zv::core {

// The elements of an array in row-major order. An array that holds only numbers keeps them as plain
// 8-byte numbers (`numbers`, `compact` set; a Float's bits where `floats` has a set bit, `floats` being
// empty while no Float was stored) and takes the general form (`data`) for good when any other kind
// of value is stored into it; which form is in use is invisible to programs.
struct Array {
  std::vector<Value> data;
  std::vector<std::int64_t, LargeBlockAllocator<std::int64_t>> numbers;
  boost::dynamic_bitset<std::uint64_t> floats;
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
  Value take_front();  // the array is not empty
  // The general form, with every element a Value.
  std::vector<Value>& values();

  std::string display() const;
};

}  // namespace zv::core
