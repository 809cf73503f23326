// Reader of VurorIzar bundles: one encrypted file that packs a whole game folder. The format's name
// (and the ".vurorizar" file ending) is what authors' packing tools write, so it stays as it is.
//
// Layout (little-endian): a 96-byte header ("TVRACART", version, metadata offset and length,
// 32-byte key salt), a metadata section (12-byte nonce, then the AES-256-GCM sealed JSON
// manifest) and, per file, length-prefixed AES-256-GCM sealed chunks, each raw or one zstd
// stream. The bundle key is derived with HKDF-SHA-256 from the input key and the salt.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "player/manifest.h"
#include "util/result.h"

namespace zv::player {

using BundleKey = std::array<uint8_t, 32>;

inline constexpr char kBundleMagic[8] = {'T', 'V', 'R', 'A', 'C', 'A', 'R', 'T'};
inline constexpr size_t kBundleHeaderSize = 96;
inline constexpr uint16_t kBundleMaxVersion = 2;
// The HKDF label of the bundle format (17 ASCII bytes).
inline constexpr std::string_view kBundleKeyLabel = "ZVCART-bundle-key";
static_assert(kBundleKeyLabel.size() == 17);
// Most bytes a bundle may unpack to, summed over its files (each file's declared size counts).
inline constexpr uint64_t kMaxBundleContentBytes = uint64_t{1} << 30;
// Most files a bundle may list. Each costs its manifest record read into memory (some 3 KB) and a
// file written when the bundle is unpacked; a game has a few thousand files at most.
inline constexpr uint64_t kMaxBundleFiles = 16384;

// The setting that holds the bundle input key, and the value used when it is not set.
inline constexpr const char* kBundleKeyVariable = "ZOVUVEVIDUZ_BUNDLE_KEY";
inline constexpr std::string_view kDefaultBundleKeyHex =
    "ef3a92c07ad146e4961465e02b1e03c27bdd96d2ff53b82c0239b1e7735a40de";

// The bundle input key from ZOVUVEVIDUZ_BUNDLE_KEY (64 hexadecimal digits), or the default
// when it is unset. The error text never contains the value.
Result<BundleKey, std::string> bundle_input_key();
// Parses 64 hexadecimal digits (either case).
Result<BundleKey, std::string> parse_bundle_key(std::string_view hex);

// The 32-byte bundle key for an input key and a header salt.
BundleKey derive_bundle_key(const BundleKey& input_key, std::span<const uint8_t> salt);

struct VurorIzarError {
  enum class Kind { Io, InvalidFormat, DecryptionFailed, ChecksumMismatch };
  Kind kind = Kind::InvalidFormat;
  std::string message;

  static VurorIzarError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static VurorIzarError invalid_format(std::string m) { return {Kind::InvalidFormat, std::move(m)}; }
  static VurorIzarError decryption_failed(std::string m) { return {Kind::DecryptionFailed, std::move(m)}; }
  static VurorIzarError checksum_mismatch(std::string m) { return {Kind::ChecksumMismatch, std::move(m)}; }

  // "IO error: ...", "Invalid format: ...", "Decryption failed: ..." or "Checksum mismatch: ...".
  std::string display() const;
};

using Bytes = std::vector<uint8_t>;

// Opens a sealed part (ciphertext followed by its 16-byte tag).
Result<Bytes, VurorIzarError> aes_gcm_decrypt(std::span<const uint8_t> sealed, const BundleKey& key,
                                              std::span<const uint8_t> nonce);

class VurorIzar {
 public:
  // Reads the whole file and opens it with the configured input key (bundle_input_key()). Only a
  // regular file is read; running out of memory is an error like any other.
  static Result<VurorIzar, VurorIzarError> open(const std::filesystem::path& path);
  static Result<VurorIzar, VurorIzarError> open(const std::filesystem::path& path,
                                                const BundleKey& input_key);
  static Result<VurorIzar, VurorIzarError> from_bytes(Bytes data, const BundleKey& input_key);

  // The content of the file listed under exactly `virtual_path` (no normalisation). A file that
  // declares more than kMaxBundleContentBytes is refused before anything is unpacked.
  Result<Bytes, VurorIzarError> read_file(std::string_view virtual_path) const;
  static Result<Bytes, VurorIzarError> read_entry(std::span<const uint8_t> data, const FileEntry& entry,
                                                  const BundleKey& key);

  // Writes every listed file below `destination`, in manifest order. Leading "/" are removed;
  // names containing ".." are skipped with a message on standard error; nothing is ever
  // written outside `destination` and links are never followed. Refused before writing anything
  // when the declared sizes add up to more than kMaxBundleContentBytes.
  Result<Unit, VurorIzarError> extract_all(const std::filesystem::path& destination) const;

  const VurorIzarManifest& manifest() const { return manifest_; }
  const std::unordered_map<std::string, FileEntry>& files_by_path() const { return files_by_path_; }
  const Bytes& data() const { return data_; }

 private:
  VurorIzar() = default;
  static Result<VurorIzar, VurorIzarError> read_open_file(int fd, const BundleKey& input_key);
  static Result<VurorIzar, VurorIzarError> from_bytes_unchecked(Bytes data, const BundleKey& input_key);
  static Result<Bytes, VurorIzarError> unpack_entry(std::span<const uint8_t> data, const FileEntry& entry,
                                                    const BundleKey& key);

  Bytes data_;
  VurorIzarManifest manifest_;
  std::unordered_map<std::string, FileEntry> files_by_path_;
  BundleKey key_{};
};

}  // namespace zv::player
