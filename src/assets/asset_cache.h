// The set of content hashes that the engine side is known to hold already, shared by the
// threads of one interpreter run.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace zv::assets {

class AssetCache {
 public:
  AssetCache() = default;
  AssetCache(const AssetCache&) = delete;
  AssetCache& operator=(const AssetCache&) = delete;

  // True when the set holds exactly this text (hashes compare as exact text).
  bool contains(std::string_view hash) const;
  void insert(std::string hash);

  // Afterwards the set holds exactly the keys of `manifest` (any map keyed by hash text,
  // such as CacheManifest); the values are not looked at. Done under one hold of the lock.
  template <typename Map>
  void replace_all(Map manifest) {
    std::lock_guard<std::mutex> lock(mu_);
    hashes_.clear();
    for (auto& kv : manifest) hashes_.insert(std::string(kv.first));
  }

  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_set<std::string> hashes_;
};

}  // namespace zv::assets
