// One file of a resource cache as it is announced to the other side: the asset maps of the
// remote cache index and of the engine's cache manifests are maps from content hash to this.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "util/field_list.h"

namespace zv::assets {

struct CacheEntry {
  std::string name;        // the file's path in the bundle
  std::string type;        // "image", "font", "audio" or "other"
  uint64_t size = 0;       // content length in bytes
  uint64_t cached_at = 0;  // seconds since 1970-01-01 00:00:00 UTC ("cachedAt" in JSON)
  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
  ZV_MESSAGE(CacheEntry, "CacheEntryProto", ZV_FIELD(1, name), ZV_FIELD_AS(2, type, "asset_type"),
             ZV_FIELD(3, size), ZV_FIELD(4, cached_at))
};

// Content hash to entry.
using CacheManifest = std::map<std::string, CacheEntry>;

}  // namespace zv::assets
