/*
 * Estimates the memory a JSON text would take by running the parser over it with a handler that
 * only adds up costs. Each callback returns true to go on or false to end the parse, so the first
 * bound passed stops the work at once. The reason is kept as a verdict, which the caller reads
 * after the parse and can turn into words.
 */
#include "util/json_size.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/file_read.h"

namespace zv::json {

namespace {

// Adds up the costs of each value as the parser meets it, without keeping any of them.
class Reckoner : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Costs, bounds and `stop` are kept as references, so they must outlive the parse.
  Reckoner(const DocumentCosts& costs, const DocumentBounds& bounds, std::size_t max_depth,
           const std::function<bool()>& stop)
      : costs_(costs), bounds_(bounds), max_depth_(max_depth), stop_(stop) {}

  DocumentSize verdict() const { return verdict_; }

  bool null() override { return item() && add(costs_.value); }
  bool boolean(bool) override { return item() && add(costs_.value); }
  bool number_integer(number_integer_t) override { return item() && add(costs_.value); }
  bool number_unsigned(number_unsigned_t) override { return item() && add(costs_.value); }
  bool number_float(number_float_t, const string_t&) override { return item() && add(costs_.value); }
  bool string(string_t& s) override { return item() && add(costs_.value + costs_.text + heap(s)); }
  bool binary(binary_t& b) override { return item() && add(costs_.value + costs_.container + b.size()); }
  bool start_object(std::size_t) override { return open(true) && add(costs_.value + costs_.container); }
  // A key only adds its cost; the value after it goes through item(), so a member is not counted
  // twice towards the stop check.
  bool key(string_t& k) override { return add(costs_.member + costs_.key_copies * heap(k)); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false) && add(costs_.value + costs_.container); }
  bool end_array() override { return close(); }
  // Ends the parse but leaves the verdict alone, so broken text counts as Fits unless a bound was
  // passed before the error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // 15 characters cost nothing more; 16 cost 16 + 32 = 48.
  static std::uint64_t heap(const std::string& s) { return s.size() > kInlineText ? s.size() + kHeapText : 0; }

  // A value inside an array counts among its elements (an object's members are not counted).
  bool item() {
    // With max_items 3, the fourth element of an array raises its count to 4 and is refused. A
    // value at the top level has no open container to count in.
    if (!counts_.empty() && !in_object_.back() && ++counts_.back() > bounds_.max_items)
      return fail(DocumentSize::TooManyItems);
    if (--until_check_ == 0) {
      until_check_ = kStopCheckEvery;
      if (stop_ && stop_()) return fail(DocumentSize::Stopped);
    }
    return true;
  }
  bool open(bool object) {
    // Runs before the push, so a nested container counts as an element of the one around it, not
    // of itself.
    if (!item()) return false;
    // With max_depth 2, "[[" opens at sizes 0 and 1, and a third "[" meets size 2 and is refused.
    if (counts_.size() >= max_depth_) return fail(DocumentSize::TooDeep);
    counts_.push_back(0);
    in_object_.push_back(object);
    return true;
  }
  bool close() {
    counts_.pop_back();
    in_object_.pop_back();
    return true;
  }
  bool add(std::uint64_t n) {
    // By kJsonDomCosts, {"a":[1,"hi"]} adds 88 for the object, 96 for the key, 88 for the array,
    // 24 for the number and 72 for the text: 368 in all. A total equal to max_bytes still fits.
    bytes_ += n;
    return bytes_ <= bounds_.max_bytes || fail(DocumentSize::TooLarge);
  }
  bool fail(DocumentSize why) {
    verdict_ = why;
    return false;
  }

  const DocumentCosts& costs_;
  const DocumentBounds& bounds_;
  const std::size_t max_depth_;
  const std::function<bool()>& stop_;
  std::uint64_t bytes_ = 0;
  std::uint32_t until_check_ = kStopCheckEvery;
  std::vector<std::uint64_t> counts_;  // the items of each open container, innermost last
  // Pushed and popped together with `counts_`, so the last entry of each describes the same
  // container.
  std::vector<bool> in_object_;
  DocumentSize verdict_ = DocumentSize::Fits;
};

}  // namespace

DocumentSize reckon_document(std::string_view text, const DocumentCosts& costs, const DocumentBounds& bounds,
                             const std::function<bool()>& stop) {
  // The limits keep their default depth of SIZE_MAX, so nesting is in effect unbounded here. The
  // temporary lives until the call returns, long enough for the references to it.
  return admit_document(text, DocumentLimits{costs, bounds}, stop);
}

DocumentSize admit_document(std::string_view text, const DocumentLimits& limits, const std::function<bool()>& stop) {
  Reckoner reckoner(limits.costs, limits.bounds, limits.max_depth, stop);
  (void)nlohmann::json::sax_parse(text, &reckoner);  // a text that is not JSON is described by its reader
  return reckoner.verdict();
}

// The numbers quoted come from `limits`, so these must be the ones the verdict was reached with.
std::string document_refusal(DocumentSize size, const DocumentLimits& limits) {
  switch (size) {
    case DocumentSize::TooLarge:
      return "it would take more than " + util::byte_size_text(limits.bounds.max_bytes) + " once read";
    case DocumentSize::TooManyItems:
      return "a list in it has more than " + std::to_string(limits.bounds.max_items) + " elements";
    case DocumentSize::TooDeep:
      return "it nests deeper than " + std::to_string(limits.max_depth) + " levels";
    case DocumentSize::Fits:
    case DocumentSize::Stopped:
      break;
  }
  return {};
}

}  // namespace zv::json
