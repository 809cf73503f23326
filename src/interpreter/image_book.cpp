/*
 * Keeps the run's image names in one map and answers for them. record and forget change an entry,
 * exists and frame_count read it under the upper-cased key, and may_draw and drawable_names go by
 * the spellings stored in it. Where a call needs the key, it makes it before taking the lock, so
 * the upper-casing holds up no other thread. LoadUnderWay raises the load count while it lives.
 */
#include "interpreter/image_book.h"

#include <algorithm>

#include "core/value.h"

namespace zv::interpreter {

void ImageBook::record(std::string_view name, const Made& made) {
  std::string key = core::to_upper(name);
  std::lock_guard lock(mu_);
  Entry& entry = entries_[std::move(key)];
  entry.spellings.emplace(name);
  if (made.exists) entry.exists = true;
  if (made.frames) entry.frames = made.frames;
}

void ImageBook::forget(std::string_view name, const Forgotten& forgotten) {
  const std::string key = core::to_upper(name);
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  if (auto spelling = entry.spellings.find(name); spelling != entry.spellings.end())
    entry.spellings.erase(spelling);
  // An image no spelling of which the engine holds any longer is gone: EXISTS answers 0 for it.
  if (forgotten.exists_and_frames || entry.spellings.empty()) {
    // With "Cat" and "CAT" both recorded, forgetting "Cat" with exists_and_frames false leaves
    // this alone, as "CAT" is still held; forgetting "CAT" next empties the spellings and clears
    // both.
    entry.exists = false;
    entry.frames.reset();
  }
  if (entry.empty()) entries_.erase(it);
}

bool ImageBook::exists(std::string_view name) const {
  const std::string key = core::to_upper(name);
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.exists;
}

std::uint32_t ImageBook::frame_count(std::string_view name) const {
  const std::string key = core::to_upper(name);
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? 1 : it->second.frames.value_or(1);
}

bool ImageBook::may_draw(std::string_view name) const {
  const std::string key = core::to_upper(name);
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.spellings.find(name) != it->second.spellings.end();
}

std::vector<std::string> ImageBook::drawable_names() const {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, entry] : entries_)
      names.insert(names.end(), entry.spellings.begin(), entry.spellings.end());
  }
  // The map runs by upper-cased key, which is not byte order of the spellings: "a" (key "A") comes
  // out before "B", and the sort puts "B" first.
  std::sort(names.begin(), names.end());
  return names;
}

bool ImageBook::loads_under_way() const {
  std::lock_guard lock(mu_);
  return loads_ != 0;
}

ImageBook::LoadUnderWay::LoadUnderWay(ImageBook& book, std::string_view name) : book_(book), name_(name) {
  std::lock_guard lock(book_.mu_);
  ++book_.loads_;
}

ImageBook::LoadUnderWay::~LoadUnderWay() {
  std::lock_guard lock(book_.mu_);
  --book_.loads_;
}

void ImageBook::LoadUnderWay::made() {
  std::string key = core::to_upper(name_);
  std::lock_guard lock(book_.mu_);
  book_.entries_[std::move(key)].spellings.insert(name_);
}

std::optional<std::size_t> ImageBook::first_note_of(std::string_view name, std::size_t limit) {
  std::lock_guard lock(mu_);
  // With a limit of 2, two different names return 1 and 2, and a third returns nothing and is not
  // stored.
  if (noted_.size() >= limit || noted_.find(name) != noted_.end()) return std::nullopt;
  noted_.emplace(name);
  return noted_.size();
}

}  // namespace zv::interpreter
