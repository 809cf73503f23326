/*
 * Looks up, adds and counts hashes, each under its own hold of the mutex, so contains followed by
 * insert is not atomic.
 */
#include "assets/asset_cache.h"

namespace zv::assets {

bool AssetCache::contains(std::string_view hash) const {
  std::lock_guard<std::mutex> lock(mu_);
  return hashes_.count(std::string(hash)) != 0;
}

void AssetCache::insert(std::string hash) {
  std::lock_guard<std::mutex> lock(mu_);
  hashes_.insert(std::move(hash));
}

size_t AssetCache::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hashes_.size();
}

}  // namespace zv::assets
