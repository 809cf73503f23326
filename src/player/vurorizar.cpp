/*
 * Opens an encrypted game bundle in memory and hands out its files. Opening reads the whole file,
 * derives the bundle's key from the input key and the header's salt, decrypts the manifest and
 * indexes its entries by path. Contents stay sealed until read_file or extract_all asks for them;
 * both go through read_entry, which checks the declared size, and unpack_entry, which decrypts
 * chunk by chunk, decompresses if needed and compares the checksum. Numbers in the file are
 * little-endian. Running out of memory while opening or unpacking becomes an IO error.
 */
#include "player/vurorizar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <system_error>

#include "util/base64.h"
#include "util/crypto.h"
#include "util/file_read.h"
#include "util/game_name.h"
#include "util/strict_json.h"
#include "util/utf8.h"
#include "util/text.h"

namespace zv::player {
using util::errno_text;
using util::printable;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxSealedCiphertext = (uint64_t{1} << 36) + 16;

// Low byte first: bytes 34 12 (hex) give 0x1234. The three readers do not check bounds, so the
// caller must know that the bytes exist.
uint16_t read_u16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

uint32_t read_u32(std::span<const uint8_t> d, size_t at) {
  // Each byte is widened before its shift; a byte promoted to int and shifted by 24 could run into
  // the sign bit.
  return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
         (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

uint64_t read_u64(std::span<const uint8_t> d, size_t at) {
  uint64_t v = 0;
  // Starts at the highest byte, so that the byte at `at` ends up lowest.
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[at + static_cast<size_t>(i)];
  return v;
}

// a + b > limit, without wrap-around.
bool sum_exceeds(uint64_t a, uint64_t b, uint64_t limit) { return a > limit || b > limit - a; }

// The records a manifest lists: the arrays and objects three deep (the manifest, its file list, a
// file's record, in the object form and the array form alike), brackets inside strings not counted.
// Counted before the manifest is read, which costs memory for each record; stops past `limit`.
uint64_t manifest_records(std::string_view text, uint64_t limit) {
  uint64_t records = 0;
  // The walk ends when the callback returns false. With a limit of 5 the sixth record makes
  // records 6 and stops it, so a result above the limit means "too many", not the full count.
  json::walk_json_brackets(text, [&](size_t depth) { return depth != 3 || ++records <= limit; });
  return records;
}

VurorIzarError out_of_memory() { return VurorIzarError::io("Not enough memory to open the bundle"); }


// Decodes one character at a time and checks each piece by itself; the reported offset counts from
// 0, so "ab" followed by a bad byte reports byte 2.
std::string first_invalid_utf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    utf8::decode(s, pos);
    if (!utf8::valid(s.substr(start, pos - start)))
      return "invalid utf-8 sequence starting at byte " + std::to_string(start);
  }
  return "invalid utf-8";
}

// Lets unique_ptr free the context on each early return of the decompressor.
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// Decompresses one zstd stream (one or more frames) and appends at most `budget` bytes of the
// output to `out`; output past the budget is still decoded (so errors are found) but dropped.
Result<Unit, std::string> zstd_decompress_append(std::span<const uint8_t> src, Bytes& out, uint64_t& budget) {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return err(std::string("cannot allocate a decompression context"));
  std::vector<uint8_t> buf(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{src.data(), src.size(), 0};
  for (;;) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    size_t r = ZSTD_decompressStream(dctx.get(), &ob, &in);
    if (ZSTD_isError(r)) return err(std::string(ZSTD_getErrorName(r)));
    uint64_t keep = std::min<uint64_t>(ob.pos, budget);
    out.insert(out.end(), buf.data(), buf.data() + keep);
    budget -= keep;
    // A result of 0 means that a frame is decoded and flushed. With input left, the loop goes on
    // to the next frame.
    if (in.pos == in.size) {
      if (r == 0) break;                                                       // last frame complete
      // A full output buffer may mean that decoded bytes still wait in the context, so the loop
      // runs again without new input. Room left over means that the frame was cut off.
      if (ob.pos < ob.size) return err(std::string("incomplete zstd frame"));  // input ran out mid-frame
    }
  }
  return Unit{};
}

Status write_file_nofollow(const fs::path& target, const Bytes& content) {
  // O_NOFOLLOW refuses a link only as the last part of the path; make_dirs_below checks the
  // folders above it. An existing file is emptied and written anew.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return err(errno_text(errno));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return err(errno_text(errno));
  return {};
}

// Creates every folder of `rel_dir` below `base`, refusing anything that is not a real
// folder (a link in particular).
Status make_dirs_below(const fs::path& base, const fs::path& rel_dir) {
  fs::path cur = base;
  for (const auto& comp : rel_dir) {
    if (comp.empty() || comp == ".") continue;
    cur /= comp;
    // EEXIST is also reported for a file or a link of that name, so it is let through here and
    // lstat, which does not follow links, decides.
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return err(errno_text(errno));
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) return err(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return err(errno_text(ENOTDIR));
  }
  return {};
}

}  // namespace

std::string VurorIzarError::display() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + message;
    case Kind::InvalidFormat:
      return "Invalid format: " + message;
    case Kind::DecryptionFailed:
      return "Decryption failed: " + message;
    case Kind::ChecksumMismatch:
      return "Checksum mismatch: " + message;
  }
  return message;
}

// The error names the variable but does not repeat the text given, so a mistyped key is not
// printed.
Result<BundleKey, std::string> parse_bundle_key(std::string_view hex) {
  auto bad = [] { return err(std::string(kBundleKeyVariable) + " must be exactly 64 hexadecimal digits"); };
  if (hex.size() != 64) return bad();
  auto bytes = crypto::from_hex(hex);
  if (!bytes || bytes->size() != 32) return bad();
  BundleKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Only an unset variable selects the default. One that is set but empty has length 0 and is
// refused.
Result<BundleKey, std::string> bundle_input_key() {
  const char* value = std::getenv(kBundleKeyVariable);
  if (value == nullptr) return parse_bundle_key(kDefaultBundleKeyHex);
  return parse_bundle_key(value);
}

// The salt comes from the bundle's header, so bundles with different salts get different keys from
// the same input key.
BundleKey derive_bundle_key(const BundleKey& input_key, std::span<const uint8_t> salt) {
  auto okm = crypto::hkdf_sha256(input_key, salt, crypto::as_bytes(kBundleKeyLabel), 32);
  BundleKey key{};
  if (okm && okm->size() == 32) std::copy(okm->begin(), okm->end(), key.begin());
  return key;
}

Result<Bytes, VurorIzarError> aes_gcm_decrypt(std::span<const uint8_t> sealed, const BundleKey& key,
                                              std::span<const uint8_t> nonce) {
  // One text for every cause: a failed tag check cannot tell a wrong key from altered bytes.
  auto fail = [] {
    return err(VurorIzarError::decryption_failed("Decryption failed: authentication failed"));
  };
  // Has to come first: for input shorter than the tag, the subtraction in the next test would wrap
  // to a huge number.
  if (sealed.size() < crypto::kGcmTagSize) return fail();
  if (sealed.size() - crypto::kGcmTagSize > kMaxSealedCiphertext) return fail();
  auto plain = crypto::aes256gcm_open(key, nonce, sealed);
  if (!plain) return fail();
  return std::move(plain).value();
}

Result<VurorIzar, VurorIzarError> VurorIzar::open(const fs::path& path) {
  auto key = bundle_input_key();
  if (!key) return err(VurorIzarError::invalid_format(key.error()));
  return open(path, key.value());
}

Result<VurorIzar, VurorIzarError> VurorIzar::open(const fs::path& path, const BundleKey& input_key) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the check below refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(VurorIzarError::io(errno_text(errno)));
  // Asks about the open descriptor and not the path, so the check and the later reads concern the
  // same file.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(VurorIzarError::io(errno_text(e)));
  }
  if (!S_ISREG(st.st_mode)) {  // a FIFO or a device may never end
    ::close(fd);
    return err(VurorIzarError::io(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file"));
  }
  // Growing the read buffer may throw while the descriptor is still open, so the handler closes
  // it. from_bytes reports its own memory failures as errors instead.
  try {
    return read_open_file(fd, input_key);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return err(out_of_memory());
  }
}

// Takes over the descriptor and closes it after the last read or a failed one, before the bytes
// are parsed.
Result<VurorIzar, VurorIzarError> VurorIzar::read_open_file(int fd, const BundleKey& input_key) {
  Bytes data;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(VurorIzarError::io(errno_text(e)));
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  ::close(fd);
  return from_bytes(std::move(data), input_key);
}

// Both size limits are applied to the declared size before anything is decrypted. The declared
// size later caps the output, so content cannot grow past what was accepted here.
Result<Bytes, VurorIzarError> VurorIzar::read_entry(std::span<const uint8_t> data, const FileEntry& entry,
                                                    const BundleKey& key) {
  if (entry.original_size > kMaxBundleContentBytes)
    return err(VurorIzarError::invalid_format("File " + printable(entry.virtual_path) + " declares " +
                                              std::to_string(entry.original_size) + " bytes, more than the limit of " +
                                              std::to_string(kMaxBundleContentBytes) + " bytes"));
  // A picture, sound or font in a bundle may be no larger than the game's own file of its kind.
  if (const auto cap = util::file_cap_for_name(entry.virtual_path); cap && entry.original_size > *cap)
    return err(VurorIzarError::invalid_format("File " + printable(entry.virtual_path) + " declares " +
                                              std::to_string(entry.original_size) + " bytes, more than the limit of " +
                                              std::to_string(*cap) + " bytes for its kind"));
  try {
    return unpack_entry(data, entry, key);
  } catch (const std::bad_alloc&) {
    return err(out_of_memory());
  }
}

Result<VurorIzar, VurorIzarError> VurorIzar::from_bytes(Bytes data, const BundleKey& input_key) {
  try {
    return from_bytes_unchecked(std::move(data), input_key);
  } catch (const std::bad_alloc&) {
    return err(out_of_memory());
  }
}

// "Unchecked" concerns memory only: the format is checked here, while bad_alloc is left for
// from_bytes to catch.
Result<VurorIzar, VurorIzarError> VurorIzar::from_bytes_unchecked(Bytes data, const BundleKey& input_key) {
  std::span<const uint8_t> d(data);
  // The fixed offsets below reach up to 0x40 (the salt, 32 bytes at 0x20), so the header size must
  // cover at least 64 bytes.
  if (d.size() < kBundleHeaderSize) return err(VurorIzarError::invalid_format("VurorIzar file too small"));
  if (std::memcmp(d.data(), kBundleMagic, sizeof kBundleMagic) != 0)
    return err(VurorIzarError::invalid_format("Invalid VurorIzar file: bad magic bytes"));
  uint16_t version = read_u16(d, 0x08);
  if (version > kBundleMaxVersion)
    return err(VurorIzarError::invalid_format("Unsupported VurorIzar version: " + std::to_string(version)));
  uint64_t meta_offset = read_u64(d, 0x10);
  uint64_t meta_length = read_u64(d, 0x18);
  BundleKey key = derive_bundle_key(input_key, d.subspan(0x20, 32));
  // In a file of 1000 bytes, offset 900 with length 100 passes and length 101 is refused. Only
  // after this do the casts and subspan below stay in range.
  if (sum_exceeds(meta_offset, meta_length, d.size()))
    return err(VurorIzarError::invalid_format("Metadata section extends beyond file"));
  // The section starts with its nonce, which is split off below; the rest is ciphertext and tag.
  if (meta_length < crypto::kGcmNonceSize)
    return err(VurorIzarError::invalid_format("Metadata section too small"));
  auto section = d.subspan(static_cast<size_t>(meta_offset), static_cast<size_t>(meta_length));
  auto plain =
      aes_gcm_decrypt(section.subspan(crypto::kGcmNonceSize), key, section.first(crypto::kGcmNonceSize));
  if (!plain) return err(std::move(plain).error());
  std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  if (!utf8::valid(text))
    return err(VurorIzarError::invalid_format("Invalid manifest UTF-8: " + first_invalid_utf8(text)));
  if (manifest_records(text, kMaxBundleFiles) > kMaxBundleFiles)
    return err(VurorIzarError::invalid_format("The bundle lists more than " + std::to_string(kMaxBundleFiles) +
                                              " files, the limit"));
  auto manifest = parse_manifest(text);
  if (!manifest) return err(VurorIzarError::invalid_format("Invalid manifest JSON: " + manifest.error()));

  VurorIzar bundle;
  // Moved only now because d and section are views into data. The manifest text lies in its own
  // buffer.
  bundle.data_ = std::move(data);
  bundle.manifest_ = std::move(manifest).value();
  // When a path is listed twice, the later entry wins in the index. extract_all writes in manifest
  // order, so there too the later one remains.
  for (const auto& entry : bundle.manifest_.files)
    bundle.files_by_path_.insert_or_assign(entry.virtual_path, entry);
  bundle.key_ = key;
  return bundle;
}

// The path must match the manifest's spelling exactly; a leading "/" is not removed here as it is
// in extract_all.
Result<Bytes, VurorIzarError> VurorIzar::read_file(std::string_view virtual_path) const {
  auto it = files_by_path_.find(std::string(virtual_path));
  if (it == files_by_path_.end())
    return err(VurorIzarError::invalid_format("File not found: " + printable(virtual_path)));
  return read_entry(data_, it->second, key_);
}

Result<Bytes, VurorIzarError> VurorIzar::unpack_entry(std::span<const uint8_t> data, const FileEntry& entry,
                                                      const BundleKey& key) {
  auto nonce = base64::decode(entry.nonce);
  if (!nonce) return err(VurorIzarError::invalid_format("Invalid nonce base64: invalid Base64 text"));
  // A longer nonce is accepted, since only its first 8 bytes are used.
  if (nonce->size() < crypto::kGcmNonceSize) return err(VurorIzarError::invalid_format("Nonce too short"));
  auto checksum = base64::decode(entry.checksum);
  if (!checksum) return err(VurorIzarError::invalid_format("Invalid checksum base64: invalid Base64 text"));

  Bytes content;
  // Shared by all chunks: with originalSize 10 and two chunks of 6 bytes, the first leaves 4 and
  // the second adds only 4.
  uint64_t budget = entry.original_size;  // content past originalSize is cut
  uint64_t pos = entry.data_offset;
  const uint64_t size = data.size();
  std::array<uint8_t, 12> chunk_nonce{};
  std::copy(nonce->begin(), nonce->begin() + 8, chunk_nonce.begin());
  // Each chunk is a 4-byte length followed by that many sealed bytes, so a chunk_count that is too
  // high ends in an error at the end of the data.
  for (uint32_t i = 0; i < entry.chunk_count; ++i) {
    if (sum_exceeds(pos, 4, size))
      return err(VurorIzarError::invalid_format("Unexpected end of data reading chunk length"));
    uint32_t len = read_u32(data, static_cast<size_t>(pos));
    // pos + 4 cannot wrap, because the check above has shown that it lies within the data.
    if (sum_exceeds(pos + 4, len, size))
      return err(VurorIzarError::invalid_format("Unexpected end of data reading chunk"));
    // The last four nonce bytes are the chunk's index, low byte first: chunk 258 gives 2, 1, 0, 0.
    // No two chunks of a file share a nonce, and chunks that changed places fail to decrypt.
    for (int b = 0; b < 4; ++b) chunk_nonce[8 + static_cast<size_t>(b)] = static_cast<uint8_t>(i >> (8 * b));
    auto plain = aes_gcm_decrypt(data.subspan(static_cast<size_t>(pos + 4), len), key, chunk_nonce);
    if (!plain) return err(std::move(plain).error());
    if (entry.compression_type == CompressionType::Zstd) {
      // An empty chunk holds no frame, and the decompressor would report it as an incomplete one.
      if (!plain->empty()) {
        // Each call makes a new context, so a frame has to end in the chunk where it began.
        auto r = zstd_decompress_append(*plain, content, budget);
        if (!r) return err(VurorIzarError::decryption_failed("Zstd decompression failed: " + r.error()));
      }
    } else {
      uint64_t keep = std::min<uint64_t>(plain->size(), budget);
      content.insert(content.end(), plain->begin(), plain->begin() + static_cast<ptrdiff_t>(keep));
      budget -= keep;
    }
    pos += 4 + uint64_t{len};
  }
  // Taken over the content after decompression and cutting. The sizes are compared first because
  // std::equal reads as many checksum bytes as the digest has.
  crypto::Digest digest = crypto::sha256(content);
  if (checksum->size() != digest.size() || !std::equal(digest.begin(), digest.end(), checksum->begin()))
    return err(VurorIzarError::checksum_mismatch("Checksum mismatch for file: " + printable(entry.virtual_path)));
  return content;
}

// An entry with an unusable name is reported and skipped, while any other failure ends the
// extraction and leaves the files already written in place.
Result<Unit, VurorIzarError> VurorIzar::extract_all(const fs::path& destination) const {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err(VurorIzarError::io(ec.message()));
  // Sizes are added up before the first file is written, so a bundle over the total limit leaves
  // nothing but the destination folder.
  uint64_t declared = 0;
  for (const auto& entry : manifest_.files) {
    if (sum_exceeds(declared, entry.original_size, kMaxBundleContentBytes))
      return err(VurorIzarError::invalid_format("The bundle's files declare more than the limit of " +
                                                std::to_string(kMaxBundleContentBytes) + " bytes"));
    declared += entry.original_size;
  }
  for (const auto& entry : manifest_.files) {
    // A bundle's names may start with "/" (the bundle's root); the rest is judged as every name of a
    // game file is, so that an entry lands where the game's own reads look for it.
    std::string_view rel = entry.virtual_path;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    auto parts = util::judge_game_name(rel);
    // No parts at all means that the name stands for the destination itself, which cannot be
    // written as a file.
    if (!parts.ok() || parts->empty()) {
      if (!parts.ok() && parts.error().fault == util::NameFault::ClimbsOut)
        std::cerr << "[vurorizar] Skipping file with path traversal: " << printable(entry.virtual_path) << std::endl;
      else
        std::cerr << "[vurorizar] Skipping file with unsafe path: " << printable(entry.virtual_path) << " ("
                  << (parts.ok() ? std::string("it names the game folder itself") : parts.error().reason) << ")"
                  << std::endl;
      continue;
    }
    const fs::path rel_path(util::join_name_parts(*parts));
    fs::path target = destination / rel_path;
    if (auto s = make_dirs_below(destination, rel_path.parent_path()); !s)
      return err(VurorIzarError::io(s.error()));
    // The content is complete and its checksum compared before the target is opened, so a damaged
    // entry does not empty a file that is already there.
    auto content = read_entry(data_, entry, key_);
    if (!content) return err(std::move(content).error());
    if (auto s = write_file_nofollow(target, content.value()); !s) return err(VurorIzarError::io(s.error()));
  }
  return Unit{};
}

}  // namespace zv::player
