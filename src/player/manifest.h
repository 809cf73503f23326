// The records of a bundle's manifest and their strict JSON decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::player {

enum class CompressionType { None, Zstd };

struct FileEntry {
  std::string virtual_path;
  uint64_t original_size = 0;
  uint64_t compressed_size = 0;
  CompressionType compression_type = CompressionType::None;
  uint64_t chunk_size = 1048576;
  uint64_t data_offset = 0;
  uint32_t chunk_count = 0;
  std::string nonce;     // Base64
  std::string checksum;  // Base64 of the SHA-256 digest of the content
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct VurorIzarManifest {
  std::string game_id;
  std::vector<FileEntry> files;
  uint32_t manifest_version = 0;
  std::optional<std::string> game_name;
  std::optional<std::string> orientation;
  std::optional<std::string> author;
  std::optional<std::string> version;
  std::optional<std::string> description;
  friend bool operator==(const VurorIzarManifest&, const VurorIzarManifest&) = default;
};

// Decodes a manifest from its JSON text. The reader is strict: duplicate fields, values of the
// wrong kind, integers out of range, misplaced nulls and trailing text are errors; unknown keys
// are skipped. Each record may also be written as an array of its field values in order. The
// error text names the line and column where the problem was found.
Result<VurorIzarManifest, std::string> parse_manifest(std::string_view json);

}  // namespace zv::player
