// The resource-cache index of a local bundle: every file named by its content hash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assets/cache_entry.h"
#include "player/vurorizar.h"

namespace zv::player {

using assets::CacheEntry;
using assets::CacheManifest;

// "image", "audio", "font" or "other", from the text after the last "." of the path.
std::string cache_entry_type(std::string_view virtual_path);

// Every readable file of the bundle, keyed by content hash; files that fail to read are left
// out, and of files with the same content the later one in manifest order wins. `now_seconds`
// is the build time; without it the system clock is read (0 before 1970).
CacheManifest build_cache_index(const VurorIzar& bundle, std::optional<uint64_t> now_seconds = std::nullopt);

// The content of one bundle file as standard Base64, or nothing when it cannot be read.
std::optional<std::string> fetch_bundle_file_base64(const VurorIzar& bundle, std::string_view name);

// The index as a JSON object text: hash -> {"name","type","size","cachedAt"} in this order.
std::string cache_manifest_json(const CacheManifest& index);

}  // namespace zv::player
