#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/value.h"
#include "core/value_cells.h"
#include "core/value_strings.h"
#include "util/text.h"

namespace zv::core {

using detail::cat;
using detail::CellAccess;
using detail::ReadAccess;
using detail::WriteAccess;

std::string to_upper(std::string_view text) {
  bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

namespace {

// Names up to this length are upper-cased on the stack.
constexpr std::size_t kShortName = 64;

// The upper-cased form of a field name: written into `buf` when short and plain ASCII, else into
// `spill` through the full Unicode mapping (`name` itself when it needs neither).
std::string_view upper_name_of_mixed(std::string_view name, char (&buf)[kShortName], std::string& spill) {
  bool ascii = true, lower = false;
  for (char c : name) {
    ascii &= static_cast<unsigned char>(c) < 0x80;
    lower |= c >= 'a' && c <= 'z';
  }
  if (ascii && !lower) return name;
  if (ascii && name.size() <= kShortName) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      buf[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return std::string_view(buf, name.size());
  }
  spill = to_upper(name);
  return spill;
}

// The same, answering at once for a plain upper-case name: the usual case, as the member names in a
// program's tree are upper-cased when the tree is built.
inline std::string_view upper_name(std::string_view name, char (&buf)[kShortName], std::string& spill) {
  return util::is_plain_upper(name) ? name : upper_name_of_mixed(name, buf, spill);
}

}  // namespace

Value& FieldMap::at(std::string_view name) {
  const std::size_t i = position(name);
  if (i == entries_.size()) throw std::out_of_range("no field " + std::string(name));
  return entries_[i].second;
}

const Value& FieldMap::at(std::string_view name) const { return const_cast<FieldMap&>(*this).at(name); }

std::size_t FieldMap::indexed_position(std::string_view name) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = FieldNameHash{}(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = index_[slot];
    if (held == kEmpty) return entries_.size();
    if (entries_[held - 1].first == name) return held - 1;
  }
}

void FieldMap::add_to_index(std::size_t at) {
  if (at > std::numeric_limits<std::uint32_t>::max() - 2) throw std::length_error("too many fields");
  if (entries_.size() * 2 > index_.size()) {  // kept at most half full: rebuilt twice as long
    std::size_t length = 16;
    while (length < entries_.size() * 4) length *= 2;
    index_.assign(length, kEmpty);
    at = 0;  // every entry again, this one included
  }
  const std::size_t mask = index_.size() - 1;
  for (; at < entries_.size(); ++at) {
    std::size_t slot = FieldNameHash{}(entries_[at].first) & mask;
    while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(at + 1);
  }
}

bool Value::set_field(std::string_view name, Value value) const {
  const Object* o = as_object();
  if (!o) return false;
  o->set_field(name, std::move(value));
  return true;
}

Object Object::new_shared() { return Object(ObjectCellPtr(new ObjectCell())); }

Object Object::from_map(FieldMap fields) {
  auto cell = ObjectCellPtr(new ObjectCell());
  cell->contents = std::move(fields);
  return Object(std::move(cell));
}

Object Object::from_document(std::vector<std::pair<std::string, Value>> fields) {
  auto cell = ObjectCellPtr(new ObjectCell());
  cell->contents.reserve(fields.size());
  for (auto& [name, value] : fields) {
    std::string upper = to_upper(name);
    if (upper != name) {
      if (!cell->folded) cell->folded = std::make_unique<FoldedNames>();
      cell->folded->try_emplace(std::move(upper), name);  // the first one stays
    }
    cell->contents.insert_or_assign(std::move(name), std::move(value));
  }
  return Object(std::move(cell));
}

namespace {

// The stored name that `upper` reaches: itself when stored, else the outside name folded to it.
// Called under the cell's lock.
std::string_view stored_name(const ObjectCell& cell, std::string_view upper) {
  if (!cell.folded || cell.contents.find(upper) != cell.contents.end()) return upper;
  auto it = cell.folded->find(upper);
  return it == cell.folded->end() ? upper : std::string_view(it->second);
}

}  // namespace

std::optional<Value> Object::get_field(std::string_view name) const {
  char buf[kShortName];
  std::string spill;
  std::string_view key = upper_name(name, buf, spill);
  const ObjectCell& cell = *cell_;
  return cell_->read_briefly([&](const FieldMap& fields) -> std::optional<Value> {
    if (cell.poisoned.load()) return std::nullopt;
    auto it = fields.find(stored_name(cell, key));
    if (it == fields.end()) return std::nullopt;
    return it->second;
  });
}

namespace {

// Stores `value` as the field `key` (upper-cased) under the cell's write lock; the value it replaces
// is moved to `old`, for the caller to release after the lock.
void store_field(ObjectCell& cell, std::string_view key, Value& value, Value& old) {
  WriteAccess write = cell.write();
  if (cell.poisoned.load()) return;
  std::string_view stored = stored_name(cell, key);
  auto it = cell.contents.find(stored);
  if (it == cell.contents.end()) {
    cell.contents.emplace(std::string(stored), std::move(value));
    return;
  }
  old = std::move(it->second);
  it->second = std::move(value);
}

}  // namespace

void Object::set_field(std::string_view name, Value value) const {
  char buf[kShortName];
  std::string spill;
  std::string_view key = upper_name(name, buf, spill);
  Value old;  // released after the lock
  store_field(*cell_, key, value, old);
}

std::optional<Value> element_field(const ArrayRef& array, std::span<const std::uint64_t> indices,
                                   std::string_view name, std::optional<Value>& element) {
  char buf[kShortName];
  std::string spill;
  std::string_view key = upper_name(name, buf, spill);
  ArrayCell& acell = CellAccess::cell(array);
  element.reset();
  return acell.read_briefly([&](const Array& a) -> std::optional<Value> {
    if (acell.poisoned.load()) return std::nullopt;
    auto pos = detail::element_position(a, indices);
    if (!pos) return std::nullopt;
    const Object* o = a.compact ? nullptr : a.data[*pos].as_object();
    if (!o) {
      element = a.at(*pos);
      return std::nullopt;
    }
    // The object's read lock is taken inside the array's: readers never wait for each other, and no
    // writer holds an object's lock while it waits for an array's.
    ObjectCell& ocell = CellAccess::cell(*o);
    return ocell.read_briefly([&](const FieldMap& fields) -> Value {
      if (ocell.poisoned.load()) return Value(std::int64_t{0});
      auto it = fields.find(stored_name(ocell, key));
      return it == fields.end() ? Value(std::int64_t{0}) : it->second;
    });
  });
}

bool set_element_field(const ArrayRef& array, std::span<const std::uint64_t> indices, std::string_view name,
                       Value value) {
  char buf[kShortName];
  std::string spill;
  std::string_view key = upper_name(name, buf, spill);
  ArrayCell& acell = CellAccess::cell(array);
  Value old;  // released after both locks
  return acell.read_briefly([&](const Array& a) {
    if (acell.poisoned.load()) return false;
    auto pos = detail::element_position(a, indices);
    if (!pos || a.compact) return false;
    const Object* o = a.data[*pos].as_object();
    if (!o) return false;
    store_field(CellAccess::cell(*o), key, value, old);
    return true;
  });
}

namespace {

// The object at `indices` of an array the caller may read; null when there is none.
const Object* object_at(const Array& a, std::span<const std::uint64_t> indices) {
  if (a.compact) return nullptr;
  auto pos = detail::element_position(a, indices);
  return pos ? a.data[*pos].as_object() : nullptr;
}

// Runs `fn` on the field map of the object at `indices`, the array read-locked (or held alone) and the
// object locked as `fn` needs (or held alone); Missing when the indices address no object, Busy when
// a lock is not free at once.
template <bool Write, typename F>
ArrayRef::Attempt with_element_object(const ArrayRef& array, std::span<const std::uint64_t> indices,
                                      bool binding_held, F&& fn) {
  ArrayCell& acell = CellAccess::cell(array);
  const bool array_alone = acell.held_alone(binding_held);
  std::shared_lock<detail::ContainerLock> alock;
  if (!array_alone) {
    if (!acell.mu.try_lock_shared()) return ArrayRef::Attempt::Busy;
    alock = std::shared_lock<detail::ContainerLock>(acell.mu, std::adopt_lock);
  }
  if (acell.poisoned.load()) return ArrayRef::Attempt::Missing;
  const Object* o = object_at(acell.contents, indices);
  if (!o) return ArrayRef::Attempt::Missing;
  ObjectCell& ocell = CellAccess::cell(*o);
  if (ocell.held_alone(array_alone)) {
    fn(ocell);
    return ArrayRef::Attempt::Done;
  }
  if constexpr (Write) {
    if (!ocell.mu.try_lock()) return ArrayRef::Attempt::Busy;
    std::unique_lock<detail::ContainerLock> olock(ocell.mu, std::adopt_lock);
    fn(ocell);
  } else {
    if (!ocell.mu.try_lock_shared()) return ArrayRef::Attempt::Busy;
    std::shared_lock<detail::ContainerLock> olock(ocell.mu, std::adopt_lock);
    fn(ocell);
  }
  return ArrayRef::Attempt::Done;
}

}  // namespace

ArrayRef::Attempt try_element_field(const ArrayRef& array, std::span<const std::uint64_t> indices,
                                    std::string_view name, Value& out, bool binding_held) {
  char buf[kShortName];
  std::string spill;
  std::string_view key = upper_name(name, buf, spill);
  return with_element_object<false>(array, indices, binding_held, [&](const ObjectCell& ocell) {
    if (ocell.poisoned.load()) {
      out = Value(std::int64_t{0});
      return;
    }
    auto it = ocell.contents.find(stored_name(ocell, key));
    out = it == ocell.contents.end() ? Value(std::int64_t{0}) : it->second;
  });
}

namespace {

// For the one-index forms below: the object at `index` of a list of objects, when the usual case
// holds: a plain upper-case name, the list held by the caller's binding alone and the object by its
// element alone, with names of its own (none from a document). Then neither needs a lock. Missing when
// the index addresses no object; null with Busy when the general way must answer. `plain`: the name
// is known to be plain.
inline ObjectCell* lone_element_object(const ArrayRef& array, std::uint64_t index, bool plain,
                                       bool binding_held, ArrayRef::Attempt& missing) {
  missing = ArrayRef::Attempt::Busy;
  ArrayCell& acell = CellAccess::cell(array);
  if (!(acell.held_alone(binding_held) & plain)) return nullptr;
  missing = ArrayRef::Attempt::Missing;
  if (acell.poisoned.load()) return nullptr;
  const Array& a = acell.contents;
  if (a.compact || a.dimensions.size() != 1 || index >= a.dimensions[0] || index >= a.size()) return nullptr;
  const Object* o = a.data[index].as_object();
  if (!o) return nullptr;
  ObjectCell& ocell = CellAccess::cell(*o);
  missing = ArrayRef::Attempt::Busy;
  if (!ocell.held_alone(true) || ocell.folded) return nullptr;
  return &ocell;
}

inline ArrayRef::Attempt element_field_at(const ArrayRef& array, std::uint64_t index, std::string_view name,
                                          std::uint64_t tag, Value& out, bool binding_held) {
  auto attempt = ArrayRef::Attempt::Busy;
  const ObjectCell* ocell = lone_element_object(array, index, tag != 0, binding_held, attempt);
  if (!ocell)
    return attempt == ArrayRef::Attempt::Missing ? attempt
                                                 : try_element_field(array, {&index, 1}, name, out, binding_held);
  if (ocell->poisoned.load()) {
    out = Value(std::int64_t{0});
    return ArrayRef::Attempt::Done;
  }
  auto it = ocell->contents.find(name, tag);
  if (it == ocell->contents.end())
    out = Value(std::int64_t{0});
  else
    out = it->second;
  return ArrayRef::Attempt::Done;
}

inline ArrayRef::Attempt set_element_field_at(const ArrayRef& array, std::uint64_t index,
                                              std::string_view name, std::uint64_t tag, Value& value,
                                              bool binding_held) {
  auto attempt = ArrayRef::Attempt::Busy;
  if (ObjectCell* ocell = lone_element_object(array, index, tag != 0, binding_held, attempt);
      ocell && !ocell->poisoned.load()) {
    if (auto it = ocell->contents.find(name, tag); it != ocell->contents.end()) {
      swap(it->second, value);  // the old value goes back to the caller, to release after its lock
      return ArrayRef::Attempt::Done;
    }
  } else if (attempt == ArrayRef::Attempt::Missing) {
    return attempt;
  }
  return try_set_element_field(array, {&index, 1}, name, value, binding_held);  // a new field, or locks
}

// The tag of a name not known to be plain: 0 unless it is.
std::uint64_t tag_if_plain(std::string_view name) {
  return util::is_plain_upper(name) ? util::name_tag(name) : 0;
}

}  // namespace

FieldMap* lone_element_fields(const ArrayRef& array, std::uint64_t index, bool binding_held) {
  auto attempt = ArrayRef::Attempt::Busy;
  ObjectCell* ocell = lone_element_object(array, index, true, binding_held, attempt);
  if (!ocell || ocell->poisoned.load()) return nullptr;
  return &ocell->contents;
}

ArrayRef::Attempt try_element_field_at(const ArrayRef& array, std::uint64_t index, std::string_view name,
                                       Value& out, bool binding_held) {
  return element_field_at(array, index, name, tag_if_plain(name), out, binding_held);
}

ArrayRef::Attempt try_plain_element_field_at(const ArrayRef& array, std::uint64_t index, std::string_view name,
                                             std::uint64_t tag, Value& out, bool binding_held) {
  return element_field_at(array, index, name, tag, out, binding_held);
}

ArrayRef::Attempt try_set_element_field_at(const ArrayRef& array, std::uint64_t index, std::string_view name,
                                           Value& value, bool binding_held) {
  return set_element_field_at(array, index, name, tag_if_plain(name), value, binding_held);
}

ArrayRef::Attempt try_set_plain_element_field_at(const ArrayRef& array, std::uint64_t index,
                                                 std::string_view name, std::uint64_t tag, Value& value,
                                                 bool binding_held) {
  return set_element_field_at(array, index, name, tag, value, binding_held);
}

ArrayRef::Attempt try_set_element_field(const ArrayRef& array, std::span<const std::uint64_t> indices,
                                        std::string_view name, Value& value, bool binding_held) {
  char buf[kShortName];
  std::string spill;
  std::string_view key = upper_name(name, buf, spill);
  Value old;
  auto attempt = with_element_object<true>(array, indices, binding_held, [&](ObjectCell& ocell) {
    if (ocell.poisoned.load()) return;
    std::string_view stored = stored_name(ocell, key);
    auto it = ocell.contents.find(stored);
    if (it != ocell.contents.end()) {
      old = std::exchange(it->second, std::move(value));
      return;
    }
    try {
      ocell.contents.emplace(std::string(stored), std::move(value));
    } catch (...) {
      ocell.poisoned.store(true);  // as a writer leaving by an exception does
      throw;
    }
  });
  if (attempt == ArrayRef::Attempt::Done) value = std::move(old);
  return attempt;
}

std::vector<std::string> Object::field_names() const {
  ReadAccess read = cell_->read();
  std::vector<std::string> out;
  if (cell_->poisoned.load()) return out;
  out.reserve(cell_->contents.size());
  for (const auto& entry : cell_->contents) out.push_back(entry.first);
  return out;
}

std::size_t Object::size() const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return 0;
  return cell_->contents.size();
}

bool Object::poisoned() const { return cell_->poisoned.load(); }

bool Object::modify(const std::function<void(FieldMap&)>& fn) const {
  WriteAccess write = cell_->write();
  if (cell_->poisoned.load()) return false;
  fn(cell_->contents);
  return true;
}

bool Object::inspect(const std::function<void(const FieldMap&)>& fn) const {
  ReadAccess read = cell_->read();
  if (cell_->poisoned.load()) return false;
  fn(cell_->contents);
  return true;
}

}  // namespace zv::core
