// Value: the one run-time value of Tivra BASIC, with its conversions, texts, comparisons and operators.
// Arrays and objects are shared containers: copying a Value copies the handle, not the container.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

// Its inlining and branch hints are of core's groups, each measured as a whole (registry.h).
#include "util/inline.h"
#include "util/text.h"
#include "util/result.h"

namespace zv::core {

class Value;
namespace detail {
struct CellAccess;
}

// Kinds of values; the numbers are fixed (Integer and Float are 1 and 2, the kinds without a pointer).
enum class ValueKind : std::uint8_t {
  String = 0,
  Integer = 1,
  Float = 2,
  Range = 3,
  Array = 4,
  Mutation = 5,
  Coordinate = 6,
  Object = 7,
};

const char* kind_name(ValueKind kind);

struct Range {
  std::vector<std::int64_t> start;
  std::vector<std::int64_t> end;

  std::string display() const;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Coord2D {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Coord2D&, const Coord2D&) = default;
};

struct Mutation {
  std::vector<Coord2D> coords;
  std::optional<std::string> name;
  bool registered = false;

  std::string display() const;
  // The points of `left` followed by those of `right`, with `left`'s name and registered flag.
  static Mutation concat(Mutation left, const Mutation& right);
  friend bool operator==(const Mutation&, const Mutation&) = default;
};

struct Coordinate {
  std::vector<double> components;

  std::string display() const;
};

std::vector<double> coordinate_add(const std::vector<double>& a, const std::vector<double>& b);
std::vector<double> coordinate_sub(const std::vector<double>& a, const std::vector<double>& b);

// Largest element count an array may have; larger sizes (they come from the program or from outside
// data) are refused, by DIM and by every builtin that makes an array, with array_too_large_error.
inline constexpr std::uint64_t kMaxArrayElements = std::uint64_t{1} << 24;
inline bool array_fits(std::uint64_t elements) { return elements <= kMaxArrayElements; }
// The runtime error text of an array whose element count would exceed kMaxArrayElements.
std::string array_too_large_error();
// What an element of an array costs, by what it holds: a number 8 bytes (8 and a bit for a Float), any
// other value 16 (texts share their characters), and a record (a TYPE instance as DIM makes it, with
// no field stored yet) kRecordBytes.
std::uint64_t filled_array_bytes(std::uint64_t count, const Value& fill);
extern const std::uint64_t kRecordBytes;
// Arrays that may take this much or more are checked against the memory the player may use.
inline constexpr std::uint64_t kCheckedArrayBytes = std::uint64_t{16} << 20;
// Largest text that an operation may build (`+`, `*`, STRING$, REPLACE$, JOIN$, …), in bytes.
inline constexpr std::uint64_t kMaxRepeatBytes = std::uint64_t{1} << 28;
// True when a text of `have` bytes may grow by `added` bytes within kMaxRepeatBytes.
inline bool text_fits(std::uint64_t have, std::uint64_t added) {
  return have <= kMaxRepeatBytes && added <= kMaxRepeatBytes - have;
}
// The runtime error text of a text operation whose result would exceed kMaxRepeatBytes.
std::string text_too_long_error();

struct Array;  // core/array.h
struct ArrayCell;
struct ObjectCell;
// The shared containers count their holders themselves, so that a handle is one pointer wide.
void intrusive_ptr_add_ref(ArrayCell* cell) noexcept;
void intrusive_ptr_release(ArrayCell* cell) noexcept;
void intrusive_ptr_add_ref(ObjectCell* cell) noexcept;
void intrusive_ptr_release(ObjectCell* cell) noexcept;
using ArrayCellPtr = boost::intrusive_ptr<ArrayCell>;
using ObjectCellPtr = boost::intrusive_ptr<ObjectCell>;

// A shared handle to one array behind a read-write lock with a poisoned mark.
class ArrayRef {
 public:
  // A new array of the given dimensions, every element an independent deep copy of `fill`.
  // Refused when the element count overflows or exceeds kMaxArrayElements, and, when a
  // `memory_ceiling` is given, when its elements (filled_array_bytes) would take more than the room
  // the process has below it (checked from kCheckedArrayBytes on, before anything is made).
  static Result<ArrayRef> new_filled(std::vector<std::uint64_t> dimensions, Value fill,
                                     std::uint64_t memory_ceiling = 0);
  static ArrayRef from_vec(std::vector<Value> elements);

  // The element at `indices` (one per dimension); none when they address no element or the array is
  // poisoned. Neither reading nor writing allocates.
  std::optional<Value> get(std::span<const std::uint64_t> indices) const;
  bool set(std::span<const std::uint64_t> indices, Value value) const;
  std::optional<Value> get(std::initializer_list<std::uint64_t> indices) const;
  bool set(std::initializer_list<std::uint64_t> indices, Value value) const;
  // get and set for callers that hold another lock: they give up (Busy) rather than wait for the
  // array's lock. Missing: the indices address no element or the array is poisoned. try_set leaves the
  // replaced element in `value`, for the caller to release once its own lock is let go.
  // `binding_held`: the caller holds, for the whole call, the lock through which alone other threads can
  // reach this handle; when the handle is then also the array's only holder, no other thread can reach
  // the array at all and its own lock is not taken.
  enum class Attempt : std::uint8_t { Done, Missing, Busy };
  Attempt try_get(std::span<const std::uint64_t> indices, Value& out, bool binding_held = false) const;
  Attempt try_set(std::span<const std::uint64_t> indices, Value& value, bool binding_held = false) const;
  // Adds an element at the end; false, with nothing added, when the array holds kMaxArrayElements
  // already (array_too_large_error says so). Nothing is added to a poisoned array either.
  bool push(Value value) const;
  std::optional<Value> pop() const;
  std::optional<Value> dequeue() const;
  std::vector<std::uint64_t> dimensions() const;
  std::size_t size() const;  // element count; 0 when poisoned
  ArrayRef deep_copy() const;

  std::string display() const;
  bool equals(const ArrayRef& other) const;
  bool poisoned() const;
  bool same_as(const ArrayRef& other) const { return cell_ == other.cell_; }

  // Runs `fn` on the array under the write lock; if `fn` ends by throwing, the lock is marked poisoned
  // for good and the exception goes on. Does nothing on a poisoned array (returns false).
  bool modify(const std::function<void(Array&)>& fn) const;
  // Runs `fn` on the array under the read lock; false (and no call) when poisoned.
  bool inspect(const std::function<void(const Array&)>& fn) const;

  const void* identity() const { return cell_.get(); }

 private:
  explicit ArrayRef(ArrayCellPtr cell) : cell_(std::move(cell)) {}
  friend class Value;
  friend struct detail::CellAccess;
  ArrayCellPtr cell_;
};

// Field names hash as text, so that a map of them is searched by a string_view without a copy.
struct FieldNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
class FieldMap;  // defined after Value

// A shared handle to one `TYPE` instance: a map from field name to value behind a read-write lock.
class Object {
 public:
  static Object new_shared();
  // Keeps the names of `fields` as they are.
  static Object from_map(FieldMap fields);
  // An object read from outside data (JSON): the names are kept as written, in the order given,
  // and are also found by their upper-cased form, so any letter case reaches them. Where several
  // names have the same upper-cased form, a name that is its own upper case wins, else the first.
  static Object from_document(std::vector<std::pair<std::string, Value>> fields);

  // Field names are upper-cased (full Unicode mapping) before lookup and storage; on an object
  // from outside data a name missing in upper case reaches the document's name of any case.
  std::optional<Value> get_field(std::string_view name) const;
  void set_field(std::string_view name, Value value) const;
  std::vector<std::string> field_names() const;
  std::size_t size() const;  // field count; 0 when poisoned
  Object deep_copy() const;

  std::string display() const;
  bool equals(const Object& other) const;
  bool poisoned() const;
  bool same_as(const Object& other) const { return cell_ == other.cell_; }

  bool modify(const std::function<void(FieldMap&)>& fn) const;
  bool inspect(const std::function<void(const FieldMap&)>& fn) const;

  const void* identity() const { return cell_.get(); }

 private:
  explicit Object(ObjectCellPtr cell) : cell_(std::move(cell)) {}
  friend class Value;
  friend struct detail::CellAccess;
  ObjectCellPtr cell_;
};

// Fields of an object held in an array, reached under the array's read lock without copying the
// object's handle. `name` is looked up as Object::get_field/set_field look it up.
// element_field: the field's value (0 when the object lacks it) when the element at `indices` is an
// object; otherwise none, and `element` receives that element (none when `indices` address none).
std::optional<Value> element_field(const ArrayRef& array, std::span<const std::uint64_t> indices,
                                   std::string_view name, std::optional<Value>& element);
// set_element_field: sets the field when the element at `indices` is an object; false (and nothing
// set) when it is not or when `indices` address no element.
bool set_element_field(const ArrayRef& array, std::span<const std::uint64_t> indices, std::string_view name,
                       Value value);
// The same without waiting, for a caller that holds another lock: Busy when the array or the object is
// held by a writer (or, for a store, by anyone), Missing when `indices` address no object. After a done
// store, `value` holds the field's old value (or nothing), for the caller to release after its lock.
// `binding_held` as for ArrayRef::try_get; an object that the array's element alone holds is then not
// locked either.
ArrayRef::Attempt try_element_field(const ArrayRef& array, std::span<const std::uint64_t> indices,
                                    std::string_view name, Value& out, bool binding_held = false);
ArrayRef::Attempt try_set_element_field(const ArrayRef& array, std::span<const std::uint64_t> indices,
                                        std::string_view name, Value& value, bool binding_held = false);
// try_element_field and try_set_element_field for one index, quicker in the usual case.
ArrayRef::Attempt try_element_field_at(const ArrayRef& array, std::uint64_t index, std::string_view name,
                                       Value& out, bool binding_held = false);
ArrayRef::Attempt try_set_element_field_at(const ArrayRef& array, std::uint64_t index, std::string_view name,
                                           Value& value, bool binding_held = false);
// The fields of the object at `index` of a list of one dimension, when the list is held by the caller's
// binding alone (`binding_held` as above) and the object by its element alone, with names of its own
// (none from a document) and not poisoned: the caller may then read and change them in place, without
// a lock, for as long as it holds that binding, provided it adds no field and stores only values that
// need no release (numbers). Null otherwise: the general way decides.
FieldMap* lone_element_fields(const ArrayRef& array, std::uint64_t index, bool binding_held);
// The same for a name the caller knows to be plain upper-case ASCII (util::is_plain_upper), given with
// its util::name_tag, so that the name is not looked at again.
ArrayRef::Attempt try_plain_element_field_at(const ArrayRef& array, std::uint64_t index, std::string_view name,
                                             std::uint64_t tag, Value& out, bool binding_held = false);
ArrayRef::Attempt try_set_plain_element_field_at(const ArrayRef& array, std::uint64_t index,
                                                 std::string_view name, std::uint64_t tag, Value& value,
                                                 bool binding_held = false);

// Full Unicode upper-casing (root locale) of UTF-8 text; ß becomes SS.
std::string to_upper(std::string_view text);

// The text of a String value: one immutable buffer shared by every copy, so that copying or reading a
// String value does not copy its characters. Only a holder of the sole reference changes it in place.
class SharedText {
 public:
  explicit SharedText(std::string s) : text_(new Text(std::move(s))) {}
  const std::string& text() const { return text_->text; }
  // The text, for changing in place; copied first when another value shares it.
  std::string& unique_text() {
    if (text_->use_count() != 1) text_ = new Text(text_->text);
    return text_->text;
  }

 private:
  struct Text : boost::intrusive_ref_counter<Text, boost::thread_safe_counter> {
    explicit Text(std::string s) : text(std::move(s)) {}
    std::string text;
  };
  boost::intrusive_ptr<Text> text_;
};

// One rarely used large value held behind a pointer, so that it does not widen every Value: copies are
// deep, as if the value were held inline. A moved-from box holds nothing.
template <typename T>
class Boxed {
 public:
  explicit Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  T* get() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

class Value {
 public:
  Value() : kind_(ValueKind::Integer) { p_.i = 0; }
  Value(std::string s) : kind_(ValueKind::String) { new (&p_.text) SharedText(std::move(s)); }
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(std::int64_t i) : kind_(ValueKind::Integer) { p_.i = i; }
  Value(int i) : kind_(ValueKind::Integer) { p_.i = i; }
  Value(double d) : kind_(ValueKind::Float) { p_.d = d; }
  Value(Range r) : kind_(ValueKind::Range) { new (&p_.range) Boxed<Range>(std::move(r)); }
  Value(ArrayRef a) : kind_(ValueKind::Array) { new (&p_.array) ArrayRef(std::move(a)); }
  Value(Mutation m) : kind_(ValueKind::Mutation) { new (&p_.mutation) Boxed<Mutation>(std::move(m)); }
  Value(Coordinate c) : kind_(ValueKind::Coordinate) { new (&p_.coordinate) Boxed<Coordinate>(std::move(c)); }
  Value(Object o) : kind_(ValueKind::Object) { new (&p_.object) Object(std::move(o)); }

  // Numbers are copied as plain bits; only the kinds that hold a pointer take the out-of-line path.
  Value(const Value& other) : kind_(other.kind_) {
    if (other.plain()) p_.bits = other.p_.bits;
    else copy_from(other);
  }
  // A moved-from number keeps its value; a moved-from value of another kind is the Integer 0.
  Value(Value&& other) noexcept : kind_(other.kind_) {
    p_.bits = other.p_.bits;
    if (!other.plain()) other.forget();
  }
  Value& operator=(const Value& other) {
    if (plain() && other.plain()) {
      kind_ = other.kind_;
      p_.bits = other.p_.bits;
    } else if (this != &other) {
      assign_from(other);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    // Taken before the old contents go: `other` may live inside a container this value releases.
    ValueKind k = other.kind_;
    std::uint64_t bits = other.p_.bits;
    if (!other.plain()) other.forget();
    if (!plain()) release();
    kind_ = k;
    p_.bits = bits;
    return *this;
  }
  ~Value() {
    if (!plain()) release();
  }
  // Exchanges the two values as they are: no count changes, nothing released.
  friend void swap(Value& a, Value& b) noexcept {
    std::swap(a.kind_, b.kind_);
    std::swap(a.p_.bits, b.p_.bits);
  }

  ValueKind kind() const { return kind_; }
  bool is_string() const { return kind_ == ValueKind::String; }
  bool is_integer() const { return kind_ == ValueKind::Integer; }
  bool is_float() const { return kind_ == ValueKind::Float; }

  const std::string* as_string() const { return is_string() ? &p_.text.text() : nullptr; }
  const std::int64_t* as_integer() const { return is_integer() ? &p_.i : nullptr; }
  const double* as_float() const { return is_float() ? &p_.d : nullptr; }
  // A Float's number, to rewrite where the value is stored (it stays a Float).
  double* as_float() { return is_float() ? &p_.d : nullptr; }
  const Range* as_range() const { return kind_ == ValueKind::Range ? p_.range.get() : nullptr; }
  const ArrayRef* as_array() const { return kind_ == ValueKind::Array ? &p_.array : nullptr; }
  const Mutation* as_mutation() const { return kind_ == ValueKind::Mutation ? p_.mutation.get() : nullptr; }
  const Coordinate* as_coordinate() const {
    return kind_ == ValueKind::Coordinate ? p_.coordinate.get() : nullptr;
  }
  const Object* as_object() const { return kind_ == ValueKind::Object ? &p_.object : nullptr; }
  Mutation* as_mutation() { return kind_ == ValueKind::Mutation ? p_.mutation.get() : nullptr; }

  // A copy that shares arrays and objects (the same as the copy constructor).
  Value clone() const { return *this; }
  // A copy with new containers at every depth; a container that contains itself is copied once, so
  // the copy contains itself in the same way.
  Value deep_copy() const;

  // Numbers convert inline; the other kinds take the out-of-line path.
  ZV_ALWAYS_INLINE double to_number() const {
    if (kind_ == ValueKind::Integer) return static_cast<double>(p_.i);
    if (kind_ == ValueKind::Float) return p_.d;
    return to_number_general();
  }
  ZV_ALWAYS_INLINE std::int64_t to_integer() const {
    if (kind_ == ValueKind::Integer) return p_.i;
    if (kind_ == ValueKind::Float) return float_to_integer(p_.d);
    return to_integer_general();
  }
  ZV_ALWAYS_INLINE bool is_truthy() const {
    if (kind_ == ValueKind::Integer) return p_.i != 0;
    if (kind_ == ValueKind::Float) return p_.d != 0.0;
    return is_truthy_general();
  }
  // A Float truncated toward zero; NaN is 0 and values beyond the Integer range saturate.
  ZV_ALWAYS_INLINE static std::int64_t float_to_integer(double v) {
    // ±2^63 are exactly representable; everything at or beyond them saturates. NaN fails both tests.
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) [[likely]]
      return static_cast<std::int64_t>(v);
    if (v != v) return 0;
    return v > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  std::string display() const;
  // display(), refused with text_too_long_error() when it would exceed kMaxRepeatBytes (an array or
  // object stops being written there).
  Result<std::string> display_within_limit() const;
  std::string debug_text() const;
  // Two numbers of either kind compare inline: an Integer beside a Float is taken as a Float.
  bool equals(const Value& other) const {
    if (kind_ == ValueKind::Integer && other.kind_ == ValueKind::Integer) return p_.i == other.p_.i;
    if (plain() && other.plain()) return plain_number() == other.plain_number();
    return equals_general(other);
  }
  // less, equivalent, greater or unordered
  std::partial_ordering compare(const Value& other) const {
    if (kind_ == ValueKind::Integer && other.kind_ == ValueKind::Integer) return p_.i <=> other.p_.i;
    if (plain() && other.plain()) return plain_number() <=> other.plain_number();
    return compare_general(other);
  }
  // True for the two number kinds, Integer and Float.
  bool is_number() const { return plain(); }

  // true when this is an object and the field was set
  bool set_field(std::string_view name, Value value) const;

  // Fails only when a joined text would exceed kMaxRepeatBytes.
  static Result<Value> add(Value left, Value right);
  // The append of a text's `+`, for a new value (add) and for a variable updated in place alike: `right`
  // (a text, any other value as it displays) appended to this text, in place where the text is not
  // shared. Refused with text_too_long_error(), this text left as it was, when the result would exceed
  // kMaxRepeatBytes. This value must be a text.
  Status append_text(const Value& right);
  static Value sub(Value left, Value right);
  // Fails only when a text repetition would exceed kMaxRepeatBytes.
  static Result<Value> mul(Value left, Value right);
  static Value div(Value left, Value right);
  static Value neg(Value operand);

 private:
  // Integer and Float hold no pointer: copying and destroying them is plain.
  bool plain() const {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind_) - 1) < 2;
  }
  void copy_from(const Value& other);    // constructs from a value of a pointer kind
  void assign_from(const Value& other);  // assignment where either side holds a pointer
  void release();                        // destroys the pointer kind held
  // Drops the payload without releasing it (it was moved elsewhere), leaving the Integer 0.
  void forget() {
    kind_ = ValueKind::Integer;
    p_.bits = 0;
  }
  // An Integer or a Float as a Float.
  ZV_ALWAYS_INLINE double plain_number() const {
    return kind_ == ValueKind::Integer ? static_cast<double>(p_.i) : p_.d;
  }
  double to_number_general() const;
  std::int64_t to_integer_general() const;
  bool is_truthy_general() const;
  bool equals_general(const Value& other) const;
  std::partial_ordering compare_general(const Value& other) const;

  union Payload {
    Payload() : bits(0) {}
    ~Payload() {}
    std::uint64_t bits;
    std::int64_t i;
    double d;
    SharedText text;
    Boxed<Range> range;
    ArrayRef array;
    Boxed<Mutation> mutation;
    Boxed<Coordinate> coordinate;
    Object object;
  };
  Payload p_;
  ValueKind kind_;
};
static_assert(sizeof(Value) <= 16, "a Value is one pointer-sized payload and its kind");
// A Value moves by copying its payload's bits: every kind must be one pointer or number wide.
static_assert(sizeof(SharedText) == 8 && sizeof(ArrayRef) == 8 && sizeof(Object) == 8 &&
              sizeof(Boxed<Range>) == 8 && sizeof(Boxed<Mutation>) == 8 && sizeof(Boxed<Coordinate>) == 8);

inline std::optional<Value> ArrayRef::get(std::initializer_list<std::uint64_t> indices) const {
  return get(std::span<const std::uint64_t>(indices.begin(), indices.size()));
}
inline bool ArrayRef::set(std::initializer_list<std::uint64_t> indices, Value value) const {
  return set(std::span<const std::uint64_t>(indices.begin(), indices.size()), std::move(value));
}

// A vector kept behind a pointer, 8 bytes while it is empty (it never holds an empty vector), copied
// as a value: the field index that most records never need.
template <typename T>
class BoxedVector {
 public:
  BoxedVector() = default;
  BoxedVector(const BoxedVector& o) : v_(o.v_ ? std::make_unique<std::vector<T>>(*o.v_) : nullptr) {}
  BoxedVector& operator=(const BoxedVector& o) {
    if (this != &o) v_ = o.v_ ? std::make_unique<std::vector<T>>(*o.v_) : nullptr;
    return *this;
  }
  BoxedVector(BoxedVector&&) noexcept = default;
  BoxedVector& operator=(BoxedVector&&) noexcept = default;

  bool empty() const { return !v_; }
  std::size_t size() const { return v_ ? v_->size() : 0; }
  T& operator[](std::size_t i) { return (*v_)[i]; }
  const T& operator[](std::size_t i) const { return (*v_)[i]; }
  // n is not 0.
  void assign(std::size_t n, const T& value) {
    if (!v_) v_ = std::make_unique<std::vector<T>>();
    v_->assign(n, value);
  }
  void clear() { v_.reset(); }

 private:
  std::unique_ptr<std::vector<T>> v_;
};

// The fields of an object, by name, in the order they were first stored. The entries sit side by
// side: an object of a few fields is searched by comparing the names' tags (util::name_tag), kept beside
// the entries, in turn. Past kLinear fields an index of positions, keyed by the name's hash, finds a
// name instead. A name is stored once; fields are never removed one by one (clear empties the map).
class FieldMap {
 public:
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  FieldMap() = default;
  // As for a map: of several entries with one name, the first stays.
  FieldMap(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    for (const auto& [name, value] : entries) emplace(name, value);
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  ZV_ALWAYS_INLINE iterator find(std::string_view name) { return entries_.begin() + position(name); }
  ZV_ALWAYS_INLINE const_iterator find(std::string_view name) const {
    return entries_.begin() + position(name);
  }
  // As find, with the name's util::name_tag worked out beforehand.
  ZV_ALWAYS_INLINE iterator find(std::string_view name, std::uint64_t tag) {
    return entries_.begin() + position(name, tag);
  }
  ZV_ALWAYS_INLINE const_iterator find(std::string_view name, std::uint64_t tag) const {
    return entries_.begin() + position(name, tag);
  }
  Value& at(std::string_view name);
  const Value& at(std::string_view name) const;
  // The field's value, a new Integer 0 field when there is none.
  Value& operator[](std::string_view name) { return emplace(std::string(name), Value()).first->second; }

  // Adds the field unless the name is stored already; the entry either way, and whether it was added.
  template <typename V>
  std::pair<iterator, bool> emplace(std::string name, V&& value) {
    const std::size_t at = position(name);
    if (at != entries_.size()) return {entries_.begin() + at, false};
    if (at < kLinear) tags_[at] = util::name_tag(name);
    entries_.emplace_back(std::move(name), Value(std::forward<V>(value)));
    if (!index_.empty() || entries_.size() > kLinear) {
      try {
        add_to_index(entries_.size() - 1);
      } catch (...) {
        entries_.pop_back();  // a field the index cannot find is not kept
        throw;
      }
    }
    return {entries_.end() - 1, true};
  }
  template <typename V>
  std::pair<iterator, bool> try_emplace(std::string name, V&& value) {
    return emplace(std::move(name), std::forward<V>(value));
  }
  std::pair<iterator, bool> insert_or_assign(std::string name, Value value) {
    auto [it, added] = emplace(std::move(name), Value());
    it->second = std::move(value);
    return {it, added};
  }

 private:
  static constexpr std::size_t kLinear = 8;
  static constexpr std::uint32_t kEmpty = 0;  // index slots hold a position + 1

  // The position of the field named `name` (whose util::name_tag is `tag`), or size() when there is none.
  ZV_ALWAYS_INLINE std::size_t position(std::string_view name) const {
    return position(name, util::name_tag(name));
  }
  ZV_ALWAYS_INLINE std::size_t position(std::string_view name, std::uint64_t tag) const {
    if (index_.empty()) {
      const std::size_t n = entries_.size();  // at most kLinear while there is no index
      for (std::size_t i = 0; i < n; ++i)
        if (tags_[i] == tag && (name.size() < 8 || entries_[i].first == name)) return i;
      return n;
    }
    return indexed_position(name);
  }
  std::size_t indexed_position(std::string_view name) const;
  void add_to_index(std::size_t at);

  std::vector<value_type> entries_;
  BoxedVector<std::uint32_t> index_;  // open addressing, a power of two long; empty up to kLinear fields
  std::array<std::uint64_t, kLinear> tags_{};  // the first kLinear names' tags, by position
};

// Integer `\` and `MOD`: truncating division and its remainder (the sign of the dividend). None for a
// zero divisor; the most negative integer divided by -1 wraps to itself (remainder 0) instead of trapping.
std::optional<std::int64_t> integer_divide(std::int64_t dividend, std::int64_t divisor);
std::optional<std::int64_t> integer_modulo(std::int64_t dividend, std::int64_t divisor);

// What a long walk over values answers to as it goes: told of every kWalkStepsPerCheck steps it takes
// (an element or a field compared), it says whether the walk goes on.
class WalkMeter {
 public:
  virtual ~WalkMeter() = default;
  virtual bool go_on(std::uint64_t steps) = 0;
};
inline constexpr std::uint64_t kWalkStepsPerCheck = 4096;
// a.equals(b), whose walk through two containers answers to `meter`: a walk it stops answers false
// (the caller, which stopped it, ends the run). The walk opens fewer pairs of containers than there
// are containers, however they share their parts.
bool equal_values(const Value& a, const Value& b, WalkMeter& meter);

// `count` independent deep copies of `fill` (the caller bounds `count`).
std::vector<Value> collect_deep_copies(const Value& fill, std::uint64_t count);

// Number parsing used by the conversions; each accepts the whole text only, without trimming.
std::optional<double> parse_float(std::string_view text);
// The decimal forms of `parse_float` only: an optional sign, digits with an optional point and
// fraction, an optional exponent; the words inf, infinity and nan are no number here.
std::optional<double> parse_decimal_float(std::string_view text);
std::optional<std::int64_t> parse_integer(std::string_view text);

// Float texts: `format_float` is the display form (plain positional, shortest round trip),
// `format_float_debug` the diagnostic one (whole values keep ".0"; exponent form far from 1).
std::string format_float(double value);
std::string format_float_debug(double value);
// The diagnostic notation of a text: quoted, with escapes.
std::string debug_quote(std::string_view text);

// The runtime error for a failed element assignment.
std::string array_index_error_message(std::string_view array_name, const std::vector<std::uint64_t>& indices,
                                      const std::optional<std::vector<std::uint64_t>>& dimensions);
inline constexpr const char* kArrayIndexHint =
    "You can check array size with `UBOUND()` first: `IF i <= UBOUND(arr) THEN value = arr(i)`";

}  // namespace zv::core
