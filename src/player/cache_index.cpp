/*
 * Builds an index of a bundle's files and writes it as JSON, and also serves single files as
 * Base64. The index is filled by reading and hashing the content of each file the manifest lists,
 * so its cost grows with the size of the bundle. The JSON writer works from the finished index
 * alone and needs no bundle.
 */
#include "player/cache_index.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "assets/content_hash.h"
#include "util/base64.h"

namespace zv::player {

std::string cache_entry_type(std::string_view virtual_path) {
  size_t dot = virtual_path.rfind('.');
  // With no dot the whole path counts as the extension, so a file named just "png" is an "image";
  // "a.b/c" yields "b/c" and thus "other".
  std::string ext(dot == std::string_view::npos ? virtual_path : virtual_path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "bmp") return "image";
  if (ext == "wav" || ext == "ogg" || ext == "mp3") return "audio";
  if (ext == "ttf" || ext == "otf") return "font";
  return "other";
}

CacheManifest build_cache_index(const VurorIzar& bundle, std::optional<uint64_t> now_seconds) {
  uint64_t now = 0;
  if (now_seconds) {
    now = *now_seconds;
  } else {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    now = secs > 0 ? static_cast<uint64_t>(secs) : 0;
  }
  CacheManifest index;
  for (const auto& entry : bundle.manifest().files) {
    auto content = bundle.read_file(entry.virtual_path);
    if (!content) continue;
    std::string hash =
        assets::content_hash_hex(std::span<const uint8_t>(content->data(), content->size()));
    // A repeated hash replaces the whole entry, name and type included, so identical files share
    // one entry. Each entry gets the same time, taken once before the loop.
    index.insert_or_assign(
        std::move(hash),
        CacheEntry{entry.virtual_path, cache_entry_type(entry.virtual_path), content->size(), now});
  }
  return index;
}

std::optional<std::string> fetch_bundle_file_base64(const VurorIzar& bundle, std::string_view name) {
  auto content = bundle.read_file(name);
  if (!content) return std::nullopt;
  return base64::encode(content.value());
}

std::string cache_manifest_json(const CacheManifest& index) {
  // Member order of each entry matters, so the text is put together here.
  std::string out = "{";
  bool first = true;
  for (const auto& [hash, e] : index) {
    if (!first) out += ",";
    first = false;
    out += nlohmann::json(hash).dump();
    // By default dump throws on invalid UTF-8; the replace handler substitutes such bytes in a
    // file name, so one odd name cannot stop the whole index from being written.
    out +=
        ":{\"name\":" + nlohmann::json(e.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ",\"type\":" + nlohmann::json(e.type).dump();
    out += ",\"size\":" + std::to_string(e.size);
    out += ",\"cachedAt\":" + std::to_string(e.cached_at) + "}";
  }
  out += "}";
  return out;
}

}  // namespace zv::player
