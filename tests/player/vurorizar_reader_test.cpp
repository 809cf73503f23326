// Bundle reader: header checks in order, key derivation, manifest sealing and every way a
// packed file can be broken.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "player/vurorizar.h"
#include "player/vurorizar_writer.h"
#include "util/base64.h"
#include "util/crypto.h"

namespace zv::player {
namespace {

using test_bundle::BuiltBundle;
using test_bundle::put_u16;
using test_bundle::put_u64;
using test_bundle::write_bundle;
using test_bundle::WriterFile;
using test_bundle::WriterOptions;

// Fills in path and content first and runs the tweak last, so a case can override anything set
// here; fields nobody touches keep the defaults of WriterFile.
WriterFile wf(std::string path, std::string content, const std::function<void(WriterFile&)>& tweak = {}) {
  WriterFile f;
  f.virtual_path = std::move(path);
  f.content = std::move(content);
  if (tweak) tweak(f);
  return f;
}

// Lets a test state just the options it changes, inside one expression, with the other options
// left at their defaults.
WriterOptions opts(const std::function<void(WriterOptions&)>& tweak) {
  WriterOptions o;
  tweak(o);
  return o;
}

// write_bundle calls fn once per layout round, each time on a freshly built manifest that already
// holds the data offsets. So fn must make the same change on each call, and it may override
// dataOffset as well.
WriterOptions edit(std::function<void(nlohmann::json&)> fn) {
  WriterOptions o;
  o.edit_manifest = std::move(fn);
  return o;
}

// Opens the bytes with the key from the current setting and turns the outcome into one string, so
// that success ("opened") and the exact displayed error can stand in the same table column.
// Bundles sealed under another key end up here as a decryption error.
std::string open_error(std::vector<uint8_t> bytes) {
  auto key = bundle_input_key();
  EXPECT_TRUE(key.ok());
  auto r = VurorIzar::from_bytes(std::move(bytes), key.value());
  if (r) return "opened";
  return r.error().display();
}

std::string b64(std::string_view s) { return base64::encode(s); }

// Hashes the content and encodes the first keep bytes of the digest. keep must not exceed 32, the
// size of a SHA-256 digest, because encode reads that many bytes from its buffer; a smaller value
// gives a digest that is too short, such as the 31-byte case below.
std::string digest_b64(std::string_view content, size_t keep = 32) {
  auto d = crypto::sha256(content);
  return base64::encode(d.data(), keep);
}

// One short file is enough for the header and manifest tests, which never read its content. Salt
// and nonces are random, so two calls with equal options still give different bytes.
BuiltBundle small_bundle(WriterOptions options = {}) {
  return write_bundle({wf("main.bas", "PRINT 1\n")}, options);
}

// One damaged header or metadata section. mutate gets a private copy of the bytes plus the
// undamaged bundle, whose meta_offset and meta_length tell it where to cut or flip.
struct HeaderCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&, const BuiltBundle&)> mutate;
  std::string want;
};

TEST(VurorIzarOpen, HeaderChecksInOrder) {
  // A failed authentication shows the phrase twice: once from the error's kind and once from its
  // message. The zstd failures further down show it once, so the repetition is part of the
  // expected text.
  const std::string kDecrypt = "Decryption failed: Decryption failed: ";
  // The short lengths probe the 12-byte nonce and 16-byte tag: 11 is refused by size, 12 leaves
  // nothing after the nonce, and 27 leaves 15 bytes, one short of a tag. In the first wrapping
  // case the offset is 2^64 - 6, so a plain 64-bit sum with the length would come out as length -
  // 6 and look as if it were inside the file. The flips in salt, nonce, ciphertext and tag must
  // all end in the same authentication error.
  std::vector<HeaderCase> cases = {
      {"intact", [](auto&, auto&) {}, "opened"},
      {"empty file", [](auto& b, auto&) { b.clear(); }, "Invalid format: VurorIzar file too small"},
      {"95 bytes", [](auto& b, auto&) { b.resize(95); }, "Invalid format: VurorIzar file too small"},
      {"95 bytes of garbage", [](auto& b, auto&) { b.assign(95, 0xAB); },
       "Invalid format: VurorIzar file too small"},
      {"96 bytes pass the size check",
       [](auto& b, auto&) {
         // With offset and length both zero the section lies inside the 96 bytes, so neither the
         // file size check nor the bounds check fires, and the minimum section size is the first
         // rule to fail.
         b.resize(96);
         put_u64(b, 0x10, 0);
         put_u64(b, 0x18, 0);
       },
       "Invalid format: Metadata section too small"},
      {"bad magic", [](auto& b, auto&) { b[7] = 'X'; },
       "Invalid format: Invalid VurorIzar file: bad magic bytes"},
      {"lower-case magic", [](auto& b, auto&) { b[0] = 't'; },
       "Invalid format: Invalid VurorIzar file: bad magic bytes"},
      {"version 0", [](auto& b, auto&) { put_u16(b, 8, 0); }, "opened"},
      {"version 2", [](auto& b, auto&) { put_u16(b, 8, 2); }, "opened"},
      {"version 3", [](auto& b, auto&) { put_u16(b, 8, 3); },
       "Invalid format: Unsupported VurorIzar version: 3"},
      {"version 65535", [](auto& b, auto&) { put_u16(b, 8, 65535); },
       "Invalid format: Unsupported VurorIzar version: 65535"},
      {"version before bounds",
       [](auto& b, auto&) {
         // Two fields are wrong at once. The expected text names the version, which proves that it
         // is checked before the metadata bounds.
         put_u16(b, 8, 3);
         put_u64(b, 0x10, ~uint64_t{0});
       },
       "Invalid format: Unsupported VurorIzar version: 3"},
      {"reserved bytes ignored",
       [](auto& b, auto&) {
         // Covers 0x0A to 0x0F and 0x40 to 0x5F. The offset, length and salt lie between these
         // ranges and must stay untouched, or the bundle would no longer open.
         for (size_t i = 0x0A; i < 0x10; ++i) b[i] = 0xFF;
         for (size_t i = 0x40; i < 0x60; ++i) b[i] = 0xEE;
       },
       "opened"},
      {"metadata one byte past the end",
       [](auto& b, const BuiltBundle& bb) { put_u64(b, 0x10, b.size() - bb.meta_length + 1); },
       "Invalid format: Metadata section extends beyond file"},
      {"metadata ends exactly at the end",
       [](auto& b, const BuiltBundle& bb) {
         // Move the metadata section to the very end of the file.
         std::vector<uint8_t> section(b.begin() + static_cast<ptrdiff_t>(bb.meta_offset),
                                      b.begin() + static_cast<ptrdiff_t>(bb.meta_offset + bb.meta_length));
         // Must come before the insert, while b.size() is still the position where the copied
         // section will start. The length field is unchanged, so offset plus length equals the new
         // file size exactly, the largest sum allowed.
         put_u64(b, 0x10, b.size());
         b.insert(b.end(), section.begin(), section.end());
       },
       "opened"},
      {"offset plus length wraps", [](auto& b, auto&) { put_u64(b, 0x10, ~uint64_t{0} - 5); },
       "Invalid format: Metadata section extends beyond file"},
      {"length wraps", [](auto& b, auto&) { put_u64(b, 0x18, ~uint64_t{0}); },
       "Invalid format: Metadata section extends beyond file"},
      {"metadata 11 bytes", [](auto& b, auto&) { put_u64(b, 0x18, 11); },
       "Invalid format: Metadata section too small"},
      {"metadata 12 bytes", [](auto& b, auto&) { put_u64(b, 0x18, 12); }, kDecrypt + "authentication failed"},
      {"metadata 27 bytes", [](auto& b, auto&) { put_u64(b, 0x18, 27); }, kDecrypt + "authentication failed"},
      {"flipped salt", [](auto& b, auto&) { b[0x25] ^= 1; }, kDecrypt + "authentication failed"},
      {"flipped manifest nonce", [](auto& b, const BuiltBundle& bb) { b[bb.meta_offset + 3] ^= 0x80; },
       kDecrypt + "authentication failed"},
      {"flipped manifest byte", [](auto& b, const BuiltBundle& bb) { b[bb.meta_offset + 20] ^= 0x01; },
       kDecrypt + "authentication failed"},
      {"flipped manifest tag",
       [](auto& b, const BuiltBundle& bb) { b[bb.meta_offset + bb.meta_length - 1] ^= 0x01; },
       kDecrypt + "authentication failed"},
      {"truncated inside the manifest", [](auto& b, const BuiltBundle& bb) { b.resize(bb.meta_offset + 20); },
       "Invalid format: Metadata section extends beyond file"},
  };
  // One bundle serves all cases. Each works on its own copy of the bytes, so damage doesn't carry
  // over into the next case.
  BuiltBundle bb = small_bundle();
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = bb.bytes;
    c.mutate(bytes, bb);
    EXPECT_EQ(open_error(bytes), c.want) << c.name;
  }
}

// Checks both directions: a bundle sealed under another input key is refused with the key from the
// setting, and the same bytes open once that other key is passed in. The second half shows that
// the first failure came from the key and not from a broken bundle.
TEST(VurorIzarOpen, OtherInputKeyFailsToDecrypt) {
  BundleKey other{};
  other.fill(0x42);
  BuiltBundle bb = small_bundle(opts([&](WriterOptions& o) { o.input_key = other; }));
  EXPECT_EQ(open_error(bb.bytes), "Decryption failed: Decryption failed: authentication failed");
  auto r = VurorIzar::from_bytes(bb.bytes, other);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->manifest().game_id, "test-game");
}

// The writer seals each faulty text correctly, so decryption succeeds and the failure comes from
// the step after it: first the UTF-8 check, then the JSON parser.
TEST(VurorIzarOpen, ManifestMustBeUtf8AndValid) {
  auto starts = [](const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; };
  std::string not_utf8 = open_error(
      small_bundle(opts([](WriterOptions& o) { o.manifest_text = "{\"gameId\":\"\xff\"}"; })).bytes);
  // Just the prefix is compared here and below, since the rest of the message is detail from the
  // decoder or parser.
  EXPECT_TRUE(starts(not_utf8, "Invalid format: Invalid manifest UTF-8: ")) << not_utf8;
  // This text is well-formed JSON, but gameId is a number and files is absent, so it is the
  // manifest's shape that gets refused. The error must still carry a line and column.
  std::string bad_json =
      open_error(small_bundle(opts([](WriterOptions& o) { o.manifest_text = "{\"gameId\": 1}"; })).bytes);
  EXPECT_TRUE(starts(bad_json, "Invalid format: Invalid manifest JSON: ")) << bad_json;
  EXPECT_NE(bad_json.find("line 1 column"), std::string::npos) << bad_json;
  // The first object is a complete manifest by itself; the second one after it must make the whole
  // text invalid instead of being ignored.
  std::string trailing = open_error(small_bundle(opts([](WriterOptions& o) {
                                      o.manifest_text = "{\"gameId\":\"g\",\"files\":[]} {}";
                                    })).bytes);
  EXPECT_TRUE(starts(trailing, "Invalid format: Invalid manifest JSON: ")) << trailing;
}

// The version compared here is the text field that the writer puts in the manifest, unrelated to
// the format version in the header.
TEST(VurorIzarOpen, ManifestFieldsAreKept) {
  BuiltBundle bb = small_bundle(opts([&](WriterOptions& o) { o.game_id = "space-race"; }));
  auto r = VurorIzar::from_bytes(bb.bytes, bundle_input_key().value());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->manifest().game_id, "space-race");
  EXPECT_EQ(r->manifest().version, "1.0.0");
  ASSERT_EQ(r->manifest().files.size(), 1u);
  EXPECT_EQ(r->manifest().files[0].virtual_path, "main.bas");
}

// ---- Reading packed files ----

struct ReadCase {
  const char* name;
  WriterFile file;
  std::string want;  // the content, or "error:" and the displayed error
  // Damage done to the finished bytes, after sealing and before opening. Cases without it are
  // broken, if at all, through the WriterFile fields.
  std::function<void(std::vector<uint8_t>&, const BuiltBundle&)> mutate = nullptr;
};

// Makes repeatable test content without a random source. Every seventh byte, starting with index
// 0, is bits 16 to 23 of a linear congruential state, and the others follow the alphabet: index 1
// gives 'b', index 27 gives 'b' again. The mix compresses, yet isn't a plain repetition.
std::string pattern(size_t n) {
  std::string s;
  s.reserve(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned 32-bit arithmetic wraps by definition, so the sequence is the same on every
    // platform. The state advances for each index, also for those that emit a letter.
    x = x * 1103515245 + 12345;
    s.push_back(static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 26));
  }
  return s;
}

TEST(VurorIzarRead, ContentAndErrors) {
  const std::string body = pattern(10000);
  const std::string kFmt = "error:Invalid format: ";
  // Each case packs a single file. The bad nonce, checksum and count cases change the manifest
  // entry and leave the sealed chunks in order. The short nonce case without chunks shows that the
  // nonce is checked even if nothing has to be decrypted. One chunk too many runs off the end
  // because the writer puts file data last.
  std::vector<ReadCase> cases = {
      {"one raw chunk", wf("f", "hello"), "hello"},
      {"raw chunks", wf("f", body, [&](WriterFile& f) { f.chunk_size = 1000; }), body},
      {"zstd chunks",
       wf("f", body,
          [&](WriterFile& f) {
            // 10000 bytes in steps of 3000 give four chunks, the last one holding 1000 bytes.
            f.zstd = true;
            f.chunk_size = 3000;
          }),
       body},
      {"zstd chunks of several frames",
       wf("f", body,
          [&](WriterFile& f) {
            // Chunks of 4000, 4000 and 2000 bytes, each compressed as three frames in a row; the
            // first is split into 1334, 1334 and 1332 bytes. A reader that stopped after the first
            // frame would lose the rest of the chunk.
            f.zstd = true;
            f.chunk_size = 4000;
            f.frames_per_chunk = 3;
          }),
       body},
      {"zstd with an empty chunk",
       wf("f", body,
          [&](WriterFile& f) {
            // Two full chunks and then a third with no bytes. The writer doesn't compress an empty
            // chunk, so the reader gets zero bytes there and not an empty zstd frame.
            f.zstd = true;
            f.chunk_size = 5000;
            f.extra_empty_chunk = true;
          }),
       body},
      {"raw with an empty chunk", wf("f", "abc", [&](WriterFile& f) { f.extra_empty_chunk = true; }), "abc"},
      {"no chunks", wf("f", ""), ""},
      {"16-byte nonce",
       wf("f", body,
          [&](WriterFile& f) {
            // Ten chunks of 999 bytes leave 10 bytes for an eleventh. The stored nonce is longer
            // than 12 bytes, but chunk nonces are still built from its first eight.
            f.chunk_size = 999;
            f.nonce_len = 16;
          }),
       body},
      {"cut to originalSize",
       wf("f", "hello world",
          [&](WriterFile& f) {
            // The chunks are "hell", "o wo" and "rld", so the cut at 5 falls inside the second
            // one. The checksum has to be given by hand, because the writer would hash the whole
            // content while the reader checks what remains after the cut.
            f.chunk_size = 4;
            f.original_size = 5;
            f.checksum_b64 = digest_b64("hello");
          }),
       "hello"},
      {"zstd cut to originalSize",
       wf("f", body,
          [&](WriterFile& f) {
            // The cut at 4500 falls in the middle of the second 3000-byte chunk, so it applies to
            // decompressed bytes.
            f.zstd = true;
            f.chunk_size = 3000;
            f.original_size = 4500;
            f.checksum_b64 = digest_b64(std::string_view(body).substr(0, 4500));
          }),
       body.substr(0, 4500)},
      {"shorter than originalSize stays", wf("f", "abc", [&](WriterFile& f) { f.original_size = 100; }),
       "abc"},
      {"checksum over the uncut content fails after cutting",
       wf("f", "hello world", [&](WriterFile& f) { f.original_size = 5; }),
       "error:Checksum mismatch: Checksum mismatch for file: f"},
      {"wrong checksum", wf("dir/f.png", "abc", [&](WriterFile& f) { f.checksum_b64 = digest_b64("abd"); }),
       "error:Checksum mismatch: Checksum mismatch for file: dir/f.png"},
      {"checksum of 31 bytes", wf("f", "abc", [&](WriterFile& f) { f.checksum_b64 = digest_b64("abc", 31); }),
       "error:Checksum mismatch: Checksum mismatch for file: f"},
      {"checksum of 33 bytes",
       wf("f", "abc", [&](WriterFile& f) { f.checksum_b64 = b64(std::string(33, 'x')); }),
       "error:Checksum mismatch: Checksum mismatch for file: f"},
      {"checksum not base64", wf("f", "abc", [&](WriterFile& f) { f.checksum_b64 = "abc"; }),
       kFmt + "Invalid checksum base64: invalid Base64 text"},
      {"nonce not base64", wf("f", "abc", [&](WriterFile& f) { f.nonce_b64 = "AAAA AAAA"; }),
       kFmt + "Invalid nonce base64: invalid Base64 text"},
      {"nonce unpadded", wf("f", "abc", [&](WriterFile& f) { f.nonce_b64 = "AAAAAAAAAAAAAAA"; }),
       kFmt + "Invalid nonce base64: invalid Base64 text"},
      {"short nonce", wf("f", "abc", [&](WriterFile& f) { f.nonce_b64 = b64("12345678901"); }),
       kFmt + "Nonce too short"},
      {"short nonce without chunks", wf("f", "", [&](WriterFile& f) { f.nonce_b64 = b64("1234"); }),
       kFmt + "Nonce too short"},
      {"one chunk too many", wf("f", "abc", [&](WriterFile& f) { f.chunk_count = 2; }),
       kFmt + "Unexpected end of data reading chunk length"},
      {"truncated last chunk", wf("f", "abcdef", [&](WriterFile& f) { f.chunk_size = 3; }),
       kFmt + "Unexpected end of data reading chunk", [](auto& b, auto&) { b.resize(b.size() - 1); }},
      {"length field cut", wf("f", "abc"), kFmt + "Unexpected end of data reading chunk length",
       [](auto& b, const BuiltBundle& bb) { b.resize(bb.data_offsets[0] + 3); }},
      {"flipped chunk byte", wf("f", "abcdef"),
       "error:Decryption failed: Decryption failed: authentication failed",
       [](auto& b, const BuiltBundle& bb) { b[bb.data_offsets[0] + 6] ^= 0x10; }},
      {"chunks swapped", wf("f", "abcdef", [&](WriterFile& f) { f.chunk_size = 3; }),
       "error:Decryption failed: Decryption failed: authentication failed",
       [](auto& b, const BuiltBundle& bb) {
         // One chunk takes 23 bytes: a 4-byte length, 3 bytes of ciphertext and a 16-byte tag.
         // Both chunks have this size, so swapping leaves the framing valid. Only the chunk index
         // in each nonce gives the exchange away.
         size_t at = bb.data_offsets[0], len = 4 + 3 + 16;
         std::swap_ranges(b.begin() + static_cast<ptrdiff_t>(at),
                          b.begin() + static_cast<ptrdiff_t>(at + len),
                          b.begin() + static_cast<ptrdiff_t>(at + len));
       }},
      {"truncated zstd frame",
       wf("f", body,
          [&](WriterFile& f) {
            // The writer drops the last 3 bytes of each compressed chunk before sealing it.
            // Authentication therefore passes and the error comes from zstd.
            f.zstd = true;
            f.chunk_size = 5000;
            f.truncate_zstd = 3;
          }),
       "error:Decryption failed: Zstd decompression failed: "},
  };
  for (const auto& c : cases) {
    BuiltBundle bb = write_bundle({c.file});
    if (c.mutate) c.mutate(bb.bytes, bb);
    auto bundle = VurorIzar::from_bytes(bb.bytes, bundle_input_key().value());
    // Opening must succeed even for damaged file data, since only the manifest is decrypted at
    // this point. Chunk damage shows up later, in read_file.
    ASSERT_TRUE(bundle.ok()) << c.name << ": " << bundle.error().display();
    auto r = bundle->read_file(c.file.virtual_path);
    std::string got = r ? std::string(r->begin(), r->end()) : "error:" + r.error().display();
    // The tail of this message is the zstd library's own wording, so the case compares the prefix
    // alone. Building a std::string makes this a comparison of text and not of pointers.
    if (c.name == std::string("truncated zstd frame")) {
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

// The manifest edit happens before sealing, so the bundle is authentic and only its claim about
// compression is false. It also uses the number 1 where the writer stores the string "zstd".
// Decompression trouble is reported under the DecryptionFailed kind.
TEST(VurorIzarRead, RawBytesMarkedZstdFailToDecompress) {
  BuiltBundle bb = write_bundle({wf("f", "not compressed")},
                                edit([](nlohmann::json& m) { m["files"][0]["compressionType"] = 1; }));
  auto bundle = VurorIzar::from_bytes(bb.bytes, bundle_input_key().value());
  ASSERT_TRUE(bundle.ok());
  auto r = bundle->read_file("f");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VurorIzarError::Kind::DecryptionFailed);
  EXPECT_EQ(r.error().display().rfind("Decryption failed: Zstd decompression failed: ", 0), 0u);
}

// The offset is 2^64 - 2. Adding the 4 bytes of a length field would wrap around to 2, which lies
// inside the header, so the bounds check must not rely on that sum.
TEST(VurorIzarRead, DataOffsetNearTheTopDoesNotWrap) {
  BuiltBundle bb = write_bundle(
      {wf("f", "abc")}, edit([](nlohmann::json& m) { m["files"][0]["dataOffset"] = ~uint64_t{0} - 1; }));
  auto bundle = VurorIzar::from_bytes(bb.bytes, bundle_input_key().value());
  ASSERT_TRUE(bundle.ok());
  EXPECT_EQ(bundle->read_file("f").error().display(),
            "Invalid format: Unexpected end of data reading chunk length");
}

// The manifest keeps all three entries while the lookup table has two keys, with "a.png" pointing
// to the later entry. Leading slashes and letter case count as part of the path: "/b.png" is
// found, "b.png" isn't.
TEST(VurorIzarRead, LookupIsByExactPathAndLaterDuplicateWins) {
  BuiltBundle bb = write_bundle({wf("a.png", "first"), wf("/b.png", "slash"), wf("a.png", "second")});
  auto bundle = VurorIzar::from_bytes(bb.bytes, bundle_input_key().value());
  ASSERT_TRUE(bundle.ok());
  EXPECT_EQ(bundle->manifest().files.size(), 3u);
  EXPECT_EQ(bundle->files_by_path().size(), 2u);
  auto a = bundle->read_file("a.png");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(std::string(a->begin(), a->end()), "second");
  EXPECT_EQ(bundle->read_file("/a.png").error().display(), "Invalid format: File not found: /a.png");
  EXPECT_EQ(bundle->read_file("b.png").error().display(), "Invalid format: File not found: b.png");
  EXPECT_EQ(bundle->read_file("A.PNG").error().display(), "Invalid format: File not found: A.PNG");
  EXPECT_TRUE(bundle->read_file("/b.png").ok());
}

TEST(VurorIzarRead, ChunkNonceUsesOnlyTheFirstEightNonceBytes) {
  // Changing bytes 8 and beyond of the stored nonce changes nothing.
  BuiltBundle bb = write_bundle({wf("f", "abcdef",
                                    [&](WriterFile& f) {
                                      // Two bytes per chunk make three chunks, so the nonce's
                                      // counter part is exercised beyond index zero.
                                      f.chunk_size = 2;
                                      f.nonce_len = 16;
                                    })},
                                edit([](nlohmann::json& m) {
                                  auto n = base64::decode(m["files"][0]["nonce"].get<std::string>()).value();
                                  // Bytes 0 to 7 stay as they were when the chunks were sealed.
                                  // The array keeps its 16 bytes, so the nonce still passes the
                                  // length check.
                                  for (size_t i = 8; i < n.size(); ++i) n[i] ^= 0xFF;
                                  m["files"][0]["nonce"] = base64::encode(n);
                                }));
  auto bundle = VurorIzar::from_bytes(bb.bytes, bundle_input_key().value());
  ASSERT_TRUE(bundle.ok());
  auto r = bundle->read_file("f");
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(std::string(r->begin(), r->end()), "abcdef");
}

// ---- The input key setting ----

class ScopedEnv {
 public:
  // Sets a variable for the lifetime of the object, or removes it when value is null. The
  // environment belongs to the whole process, so scopes for the same name have to nest.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old text is copied before setenv or unsetenv runs, because the pointer from getenv may
    // not survive the change.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // An unset variable and one set to an empty text are different states; the optional keeps them
  // apart, so the destructor puts back exactly what was there.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Holds the pointer, not a copy, so the name must outlive the object. String literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BundleKeySetting, ParsesExactlySixtyFourHexDigits) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The "zz" and leading-space cases are 64 characters long, so they pass a length check and must
  // be caught by the digit check.
  std::vector<Case> cases = {{std::string(kDefaultBundleKeyHex), true},
                             {std::string(64, 'A'), true},
                             {std::string(64, 'f'), true},
                             {std::string(63, 'a'), false},
                             {std::string(65, 'a'), false},
                             {std::string(62, 'a') + "zz", false},
                             {" " + std::string(63, 'a'), false},
                             {"", false}};
  for (const auto& c : cases) {
    auto r = parse_bundle_key(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "ZOVUVEVIDUZ_BUNDLE_KEY must be exactly 64 hexadecimal digits");
      // The message must not repeat the rejected text, which may be a mistyped key. Empty input is
      // left out because find returns 0 for an empty string and never npos.
      if (!c.text.empty()) {
        EXPECT_EQ(r.error().find(c.text), std::string::npos);
      }
    }
  }
  // Digit pairs fill the key from the front, so the final "a1" lands in byte 31.
  auto k = parse_bundle_key(std::string(62, '0') + "a1");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k.value()[31], 0xa1);
  EXPECT_EQ(k.value()[0], 0x00);
}

TEST(BundleKeySetting, EnvironmentOverridesTheDefault) {
  {
    // Removes any value inherited from the caller's environment, so that the built-in default is
    // what gets tested.
    ScopedEnv env("ZOVUVEVIDUZ_BUNDLE_KEY", nullptr);
    auto k = bundle_input_key();
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(crypto::to_hex(k.value()), kDefaultBundleKeyHex);
  }
  // Sealed before the next scope changes the setting, so the key read there must fail to open it.
  BuiltBundle with_default = small_bundle();
  {
    // Mixes lower-case and upper-case digits, which the parser accepts alike.
    ScopedEnv env("ZOVUVEVIDUZ_BUNDLE_KEY",
                  "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef");
    auto k = bundle_input_key();
    ASSERT_TRUE(k.ok());
    EXPECT_FALSE(VurorIzar::from_bytes(with_default.bytes, k.value()).ok());
    BuiltBundle with_setting = small_bundle();  // the writer follows the same setting
    EXPECT_TRUE(VurorIzar::from_bytes(with_setting.bytes, k.value()).ok());
  }
  {
    // A malformed setting must give an error and not fall back silently to the default key.
    ScopedEnv env("ZOVUVEVIDUZ_BUNDLE_KEY", "not-a-key");
    EXPECT_FALSE(bundle_input_key().ok());
  }
}

TEST(BundleKeySetting, DerivationIsHkdfSha256OverTheLabel) {
  // RFC 5869 extract-and-expand for one block, written out with HMAC.
  BundleKey ikm{};
  // The input bytes 00 to 1f are all different, so a mix-up in their order would change the
  // result.
  for (size_t i = 0; i < ikm.size(); ++i) ikm[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> salt(32, 0x5A);
  auto prk = crypto::hmac_sha256(salt, ikm);
  std::vector<uint8_t> info(kBundleKeyLabel.begin(), kBundleKeyLabel.end());
  // The trailing 1 is the block counter. One HMAC-SHA-256 block gives 32 bytes, so no second round
  // is needed.
  info.push_back(1);
  auto want = crypto::hmac_sha256(prk, info);
  BundleKey got = derive_bundle_key(ikm, salt);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
}

}  // namespace
}  // namespace zv::player
