/*
 * Decodes manifest text in two steps: json::parse builds a node tree, then read_manifest walks it
 * and calls read_file_entry for the items of the file list. Each record has a table of fields
 * whose positions are the indexes its callback switches on, so table and switch have to change
 * together. Errors travel up as Result values, and a partly filled record is not returned.
 */
#include "player/manifest.h"

#include <utility>

#include "util/strict_json.h"

namespace zv::player {
namespace {

using json::Field;
using json::Node;

// Text must match exactly, and an unknown word is an error. Numbers are looser: only the lowest
// byte counts, and a byte other than 1 means None, so 1 and 257 (0x101) give Zstd while 2 and 256
// give None.
Result<CompressionType, std::string> read_compression(const json::Reader& r, const Node& n) {
  switch (n.kind) {
    case Node::Kind::String:
      if (n.s == "none" || n.s == "0") return CompressionType::None;
      if (n.s == "zstd" || n.s == "1") return CompressionType::Zstd;
      return err(r.at("unknown variant `" + n.s + "`, expected one of `none`, `zstd`, `0`, `1`", n.pos));
    case Node::Kind::Int:
      // The cast makes the masking of negative numbers well defined: -255 ends in the byte 0x01
      // and so gives Zstd.
      return (static_cast<uint64_t>(n.i) & 0xFF) == 1 ? CompressionType::Zstd : CompressionType::None;
    case Node::Kind::UInt:
      return (n.u & 0xFF) == 1 ? CompressionType::Zstd : CompressionType::None;
    default:
      return err(r.invalid_type(n, "a string or integer representing compression type"));
  }
}

// Stores a read value into `slot`, or passes the error on.
template <typename T, typename U>
Status store(Result<T, std::string> r, U& slot) {
  if (!r) return err(std::move(r).error());
  // The cast can narrow without notice, so the range has to be checked during reading, as
  // chunkCount does by passing UINT32_MAX. On an error the slot is left untouched.
  slot = static_cast<U>(std::move(r).value());
  return {};
}

Result<FileEntry, std::string> read_file_entry(const json::Reader& r, const Node& n) {
  static constexpr Field kFields[] = {{"virtualPath"}, {"originalSize"},      {"compressedSize"},
                                      {"compressionType", false}, {"chunkSize", false}, {"dataOffset"},
                                      {"chunkCount"},  {"nonce"},             {"checksum"}};
  // Members the callback does not store into keep their initial values, such as 1048576 for
  // chunk_size.
  FileEntry e;
  auto s = r.record(n, "FileEntry", kFields, [&](size_t idx, const Node& v) -> Status {
    switch (idx) {
      case 0:
        return store(r.text(v), e.virtual_path);
      case 1:
        return store(r.unsigned_int(v, UINT64_MAX, "u64"), e.original_size);
      case 2:
        return store(r.unsigned_int(v, UINT64_MAX, "u64"), e.compressed_size);
      case 3:
        return store(read_compression(r, v), e.compression_type);
      case 4:
        return store(r.unsigned_int(v, UINT64_MAX, "u64"), e.chunk_size);
      case 5:
        return store(r.unsigned_int(v, UINT64_MAX, "u64"), e.data_offset);
      case 6:
        return store(r.unsigned_int(v, UINT32_MAX, "u32"), e.chunk_count);
      case 7:
        return store(r.text(v), e.nonce);
      // Index 8, the checksum, lands here; a field added to the table after it needs its own case.
      default:
        return store(r.text(v), e.checksum);
    }
  });
  if (!s) return err(std::move(s).error());
  return e;
}

Result<VurorIzarManifest, std::string> read_manifest(const json::Reader& r, const Node& n) {
  static constexpr Field kFields[] = {{"gameId"},
                                      {"files"},
                                      {"manifestVersion", false},
                                      {"gameName", false, "name"},
                                      {"orientation", false},
                                      {"author", false},
                                      {"version", false},
                                      {"description", false}};
  VurorIzarManifest man;
  auto s = r.record(n, "VurorIzarManifest", kFields, [&](size_t idx, const Node& v) -> Status {
    switch (idx) {
      case 0:
        return store(r.text(v), man.game_id);
      case 1:
        return r.sequence(v, [&](const Node& item) -> Status {
          auto e = read_file_entry(r, item);
          if (!e) return err(std::move(e).error());
          // Entries are appended as they are visited, and repeated virtual paths are all kept.
          man.files.push_back(std::move(e).value());
          return {};
        });
      case 2:
        return store(r.unsigned_int(v, UINT32_MAX, "u32"), man.manifest_version);
      default: {
        std::optional<std::string>* slots[] = {&man.game_name, &man.orientation, &man.author, &man.version,
                                               &man.description};
        // Indexes 3 to 7 map to slots 0 to 4, so version, at index 6, goes to slots[3]. The slots
        // must keep the table's order.
        return store(r.opt_text(v), *slots[idx - 3]);
      }
    }
  });
  if (!s) return err(std::move(s).error());
  return man;
}

}  // namespace

Result<VurorIzarManifest, std::string> parse_manifest(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return err(std::move(root).error());
  // Nodes carry only a position, so the Reader needs the same text that was parsed to place an
  // error.
  return read_manifest(json::Reader(text), *root.value());
}

}  // namespace zv::player
