// Test-only bundle writer: packs files into a bundle that the player's reader accepts, and can
// also produce every kind of broken bundle the reader must refuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "player/vurorizar.h"

namespace zv::test_bundle {

struct WriterFile {
  std::string virtual_path;
  std::string content;
  bool zstd = false;
  size_t chunk_size = 1 << 20;     // content bytes per chunk (the last one may be shorter)
  int frames_per_chunk = 1;        // zstd frames per chunk
  bool extra_empty_chunk = false;  // one more chunk whose sealed plaintext is empty
  size_t nonce_len = 12;           // bytes of the stored nonce (only the first 8 are used)
  size_t truncate_zstd = 0;        // bytes cut from the end of each compressed chunk
  // Overrides of what the manifest says.
  std::optional<uint64_t> original_size;
  std::optional<std::string> checksum_b64;
  std::optional<std::string> nonce_b64;
  std::optional<uint32_t> chunk_count;
};

struct WriterOptions {
  std::string magic = "TVRACART";
  uint16_t version = 1;
  std::string game_id = "test-game";
  std::optional<player::BundleKey> input_key;  // default: the configured bundle key
  // Changes the generated manifest before it is sealed.
  std::function<void(nlohmann::json&)> edit_manifest;
  // Sealed instead of the generated manifest.
  std::optional<std::string> manifest_text;
};

struct BuiltBundle {
  std::vector<uint8_t> bytes;
  uint64_t meta_offset = 0;
  uint64_t meta_length = 0;
  std::vector<uint64_t> data_offsets;  // per file; the file data ends the bundle
};

BuiltBundle write_bundle(const std::vector<WriterFile>& files, const WriterOptions& options = {});

// A file of a bundle under its virtual path.
WriterFile file(std::string path, std::string content, bool zstd = false);
// A bundle of `files`, written and opened again with the configured key (a failure fails the test).
player::VurorIzar open_bundle(const std::vector<WriterFile>& files);

// Every regular file below `folder`, with its relative path as virtual path.
std::vector<WriterFile> files_from_folder(const std::filesystem::path& folder, bool zstd = false);

void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Little-endian helpers for patching headers in tests.
void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v);
void put_u64(std::vector<uint8_t>& b, size_t at, uint64_t v);

}  // namespace zv::test_bundle
