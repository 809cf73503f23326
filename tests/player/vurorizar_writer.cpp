/*
 * Builds packed bundles in memory, both correct ones and ones with chosen defects. A bundle
 * consists of a plain header, the manifest nonce, the sealed JSON manifest and finally the sealed
 * file chunks. write_bundle derives one key from the input key and a random salt, seals the chunks
 * first, then fits the manifest around their offsets and returns the section positions together
 * with the bytes. The other public functions prepare its file list, patch header fields, save the
 * bytes or open the result with the reader. Failed random, sealing, compression and writing steps
 * throw std::runtime_error.
 */
#include "player/vurorizar_writer.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

#include "util/base64.h"
#include "util/crypto.h"

namespace zv::test_bundle {
namespace {

// Zero bytes need no call to RAND_bytes. n must fit an int, the type of its length argument.
std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> out(n);
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
  return out;
}

// HKDF-SHA-256 written out with HMAC, as a cross-check of the reader's derivation.
player::BundleKey derive(const player::BundleKey& ikm, std::span<const uint8_t> salt) {
  // The salt is the HMAC key and the input key is the message; exchanging them would give another
  // result.
  crypto::Digest prk = crypto::hmac_sha256(salt, ikm);
  std::vector<uint8_t> info(player::kBundleKeyLabel.begin(), player::kBundleKeyLabel.end());
  info.push_back(0x01);
  crypto::Digest okm = crypto::hmac_sha256(prk, info);
  player::BundleKey key{};
  std::copy(okm.begin(), okm.end(), key.begin());
  return key;
}

// The result is 16 bytes longer than the plain text because the tag is included. The layout loop
// in write_bundle counts on that.
std::vector<uint8_t> seal(const player::BundleKey& key, std::span<const uint8_t> nonce,
                          std::string_view plain) {
  auto r = crypto::aes256gcm_seal(key, nonce, crypto::as_bytes(plain));
  if (!r) throw std::runtime_error(r.error());
  return std::move(r).value();
}

// Splits the text into pieces of rounded-up size and joins their compressed frames. Ten bytes in
// three frames give pieces of 4, 4 and 2. A count of one or less gives a single frame.
std::string zstd_frames(std::string_view plain, int frames) {
  std::string out;
  size_t per = frames > 1 ? (plain.size() + static_cast<size_t>(frames) - 1) / static_cast<size_t>(frames)
                          : plain.size();
  size_t pos = 0;
  for (int f = 0; f < std::max(frames, 1); ++f) {
    // Rounding up can move pos past the end, where substr would throw. Five bytes in four frames
    // use pieces of 2, so the last pos is 6; it is held at 5 and yields an empty frame.
    std::string_view part = plain.substr(std::min(pos, plain.size()), per);
    pos += per;
    std::string buf(ZSTD_compressBound(part.size()), '\0');
    size_t n = ZSTD_compress(buf.data(), buf.size(), part.data(), part.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.append(buf.data(), n);
  }
  return out;
}

}  // namespace

// Stores the low byte first, as do the two functions below: 3 becomes 03 00. They overwrite in
// place, so the bytes must already exist.
void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

BuiltBundle write_bundle(const std::vector<WriterFile>& files, const WriterOptions& options) {
  player::BundleKey input_key{};
  if (options.input_key) {
    input_key = *options.input_key;
  } else {
    auto k = player::bundle_input_key();
    if (!k) throw std::runtime_error(k.error());
    input_key = k.value();
  }
  BuiltBundle out;
  std::vector<uint8_t>& b = out.bytes;
  b.assign(player::kBundleHeaderSize, 0);
  // A magic shorter than eight bytes leaves zeros behind it, and a longer one is cut.
  std::copy_n(options.magic.begin(), std::min<size_t>(8, options.magic.size()), b.begin());
  put_u16(b, 0x08, options.version);
  std::vector<uint8_t> salt = random_bytes(32);
  std::copy(salt.begin(), salt.end(), b.begin() + 0x20);
  player::BundleKey key = derive(input_key, salt);

  std::vector<uint8_t> manifest_nonce = random_bytes(12);
  // Each file's nonces share an 8-byte prefix that no other file and not the manifest uses.
  auto prefix_of = [](const std::vector<uint8_t>& n) {
    uint64_t p = 0;
    for (size_t i = 0; i < 8; ++i) p = p << 8 | n[i];
    return p;
  };
  std::set<uint64_t> used_prefixes{prefix_of(manifest_nonce)};

  // File data goes last, so that reading past a file's chunks runs into the end of the bundle.
  std::vector<uint8_t> data;
  std::vector<uint64_t> rel_offsets;
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& f : files) {
    std::vector<uint8_t> nonce;
    do {
      // At least eight bytes are drawn, since the prefix needs them even if the manifest is to
      // store fewer. The draw repeats until the prefix is new: all chunks share one key, and
      // AES-GCM must not see a nonce twice.
      nonce = random_bytes(std::max<size_t>(f.nonce_len, 8));
    } while (!used_prefixes.insert(prefix_of(nonce)).second);
    // Offsets count from the start of the data area, as its place depends on the manifest's
    // length, which isn't known yet.
    rel_offsets.push_back(data.size());
    std::vector<std::string> chunks;
    // Empty content gives no chunks at all. chunk_size must be above zero, or pos would never
    // advance.
    for (size_t pos = 0; pos < f.content.size(); pos += f.chunk_size)
      chunks.push_back(f.content.substr(pos, f.chunk_size));
    if (f.extra_empty_chunk) chunks.emplace_back();
    uint64_t compressed = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      std::string plain =
          f.zstd && !chunks[i].empty() ? zstd_frames(chunks[i], f.frames_per_chunk) : chunks[i];
      if (f.truncate_zstd && f.zstd && !plain.empty())
        plain.resize(plain.size() - std::min(plain.size(), f.truncate_zstd));
      std::vector<uint8_t> chunk_nonce(nonce.begin(), nonce.begin() + 8);
      // The chunk index follows the prefix with its low byte first, so chunk 258 ends in 02 01 00
      // 00.
      for (int k = 0; k < 4; ++k) chunk_nonce.push_back(static_cast<uint8_t>(i >> (8 * k)));
      std::vector<uint8_t> sealed = seal(key, chunk_nonce, plain);
      size_t at = data.size();
      data.resize(at + 4);
      // The stored length includes the tag: three plain bytes are recorded as 19.
      put_u32(data, at, static_cast<uint32_t>(sealed.size()));
      data.insert(data.end(), sealed.begin(), sealed.end());
      compressed += plain.size();
    }
    // Hashes the full content even if original_size asks for a cut, so such files need their own
    // checksum to read correctly.
    crypto::Digest digest = crypto::sha256(f.content);
    nlohmann::json e;
    e["virtualPath"] = f.virtual_path;
    e["originalSize"] = f.original_size.value_or(f.content.size());
    e["compressedSize"] = compressed;
    e["compressionType"] = f.zstd ? "zstd" : "none";
    e["chunkSize"] = f.chunk_size;
    e["chunkCount"] = f.chunk_count.value_or(static_cast<uint32_t>(chunks.size()));
    e["nonce"] = f.nonce_b64.value_or(base64::encode(
        std::vector<uint8_t>(nonce.begin(), nonce.begin() + static_cast<ptrdiff_t>(f.nonce_len))));
    e["checksum"] = f.checksum_b64.value_or(base64::encode(digest.data(), digest.size()));
    entries.push_back(std::move(e));
  }

  // The data offsets depend on the sealed manifest's length and the other way round: repeat
  // until the length settles.
  uint64_t meta_length = 12 + 16;
  std::string text;
  // A longer manifest moves the data, which can add digits to the offsets and lengthen the
  // manifest again. With a fixed manifest_text the second round already matches.
  for (int round = 0; round < 16; ++round) {
    uint64_t base = player::kBundleHeaderSize + meta_length;
    // Starts from the untouched entries, so edits from an earlier round don't pile up.
    nlohmann::json list = entries;
    for (size_t i = 0; i < list.size(); ++i) list[i]["dataOffset"] = base + rel_offsets[i];
    nlohmann::json manifest{{"gameId", options.game_id},
                            {"files", list},
                            {"manifestVersion", 1},
                            {"gameName", "Test Game"},
                            {"version", "1.0.0"}};
    if (options.edit_manifest) options.edit_manifest(manifest);
    text = options.manifest_text ? *options.manifest_text : manifest.dump();
    uint64_t need = 12 + text.size() + 16;
    // Stops only if the offsets just written were computed from this same length.
    if (need == meta_length) break;
    meta_length = need;
  }
  std::vector<uint8_t> sealed = seal(key, manifest_nonce, text);
  out.meta_offset = b.size();
  out.meta_length = 12 + sealed.size();
  b.insert(b.end(), manifest_nonce.begin(), manifest_nonce.end());
  b.insert(b.end(), sealed.begin(), sealed.end());
  // At this point b ends where the data will start, so these are the true positions, even if an
  // edit changed dataOffset in the manifest.
  for (uint64_t rel : rel_offsets) out.data_offsets.push_back(b.size() + rel);
  b.insert(b.end(), data.begin(), data.end());
  put_u64(b, 0x10, out.meta_offset);
  put_u64(b, 0x18, out.meta_length);
  return out;
}

std::vector<WriterFile> files_from_folder(const std::filesystem::path& folder, bool zstd) {
  std::vector<WriterFile> files;
  for (const auto& it : std::filesystem::recursive_directory_iterator(folder)) {
    if (!it.is_regular_file()) continue;
    std::ifstream in(it.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriterFile f;
    // Paths are relative to the folder and use forward slashes on every platform.
    f.virtual_path = std::filesystem::relative(it.path(), folder).generic_string();
    f.content = std::move(content);
    f.zstd = zstd;
    f.chunk_size = 4096;
    files.push_back(std::move(f));
  }
  // Directory iteration has no guaranteed order; sorting makes the file order repeatable.
  std::sort(files.begin(), files.end(),
            [](const WriterFile& a, const WriterFile& c) { return a.virtual_path < c.virtual_path; });
  return files;
}

void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // Binary mode prevents newline translation, and truncation removes the rest of a longer older
  // file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

WriterFile file(std::string path, std::string content, bool zstd) {
  WriterFile f;
  f.virtual_path = std::move(path);
  f.content = std::move(content);
  f.zstd = zstd;
  return f;
}

// Writes and opens with the key from the same setting, so the environment must not change in
// between.
player::VurorIzar open_bundle(const std::vector<WriterFile>& files) {
  auto built = write_bundle(files);
  auto r = player::VurorIzar::from_bytes(built.bytes, player::bundle_input_key().value());
  EXPECT_TRUE(r.ok()) << r.error().message;
  return std::move(r).value();
}

}  // namespace zv::test_bundle
