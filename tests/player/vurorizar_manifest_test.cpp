// Strict decoding of the bundle manifest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/manifest.h"

namespace zv::player {
namespace {

// Leaves out compressionType and chunkSize, the two fields of an entry that have defaults.
const char* kEntry =
    R"({"virtualPath":"a.png","originalSize":5,"compressedSize":7,"dataOffset":96,"chunkCount":1,)"
    R"("nonce":"AAAAAAAAAAAAAAAA","checksum":"c3VtCg=="})";

// The entry is pasted in as raw text without any check, so cases can also pass a string, an array
// or an incomplete object.
std::string manifest_with_entry(const std::string& entry) {
  return R"({"gameId":"g","files":[)" + entry + "]}";
}

// An entry with one field replaced (or removed when `value` is empty).
std::string entry_with(const std::string& key, const std::string& value) {
  // Values are JSON text, so strings carry their own quotes: "5" becomes a number and "\"5\"" a
  // string.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"virtualPath", "\"a.png\""}, {"originalSize", "5"}, {"compressedSize", "7"},
      {"dataOffset", "96"},         {"chunkCount", "1"},   {"nonce", "\"AAAAAAAAAAAAAAAA\""},
      {"checksum", "\"c3VtCg==\""}};
  bool found = false;
  std::string out = "{";
  for (auto& [k, v] : fields) {
    if (k == key) {
      found = true;
      // Skipping before the comma is added keeps the JSON valid when a field is removed, even the
      // first one.
      if (value.empty()) continue;
      v = value;
    }
    // A size above 1 means that something follows the opening brace, so the first field written
    // gets no comma.
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  // A key outside the list, such as compressionType, goes to the end. The seven listed fields are
  // all present in that case, so the leading comma is right. An unknown key with an empty value
  // changes nothing.
  if (!found && !value.empty()) out += ",\"" + key + "\":" + value;
  return out + "}";
}

TEST(ManifestParse, MinimalManifestTakesDefaults) {
  auto r = parse_manifest(R"({"gameId":"g","files":[]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->game_id, "g");
  EXPECT_TRUE(r->files.empty());
  EXPECT_EQ(r->manifest_version, 0u);
  // The fields are joined with ||, so this passes only when all five are unset.
  EXPECT_FALSE(r->game_name || r->orientation || r->author || r->version || r->description);
}

TEST(ManifestParse, FullManifestAndEntry) {
  // The text also has a space before the object and a newline after it, which must be accepted.
  // The version 4294967295 is the largest 32-bit value, so a signed or narrower type would show.
  auto r = parse_manifest(
      R"( {"gameId":"id","manifestVersion":4294967295,"gameName":"Name","orientation":"landscape",)"
      R"("author":"A","version":"2.1","description":"D","files":[)" +
      entry_with("compressionType", "\"zstd\"") + "]}\n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->manifest_version, 4294967295u);
  EXPECT_EQ(r->game_name, "Name");
  EXPECT_EQ(r->orientation, "landscape");
  EXPECT_EQ(r->author, "A");
  EXPECT_EQ(r->version, "2.1");
  EXPECT_EQ(r->description, "D");
  ASSERT_EQ(r->files.size(), 1u);
  const FileEntry& e = r->files[0];
  // chunkSize is not in the JSON; 1048576 is its default. Both base64 texts stay encoded at this
  // stage.
  EXPECT_EQ(
      e, (FileEntry{"a.png", 5, 7, CompressionType::Zstd, 1048576, 96, 1, "AAAAAAAAAAAAAAAA", "c3VtCg=="}));
}

struct ManifestCase {
  const char* name;
  std::string json;
  std::string want_error;  // empty: must decode
};

class ManifestErrors : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestErrors, Decode) {
  const ManifestCase& c = GetParam();
  auto r = parse_manifest(c.json);
  if (c.want_error.empty()) {
    EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
  } else {
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.want_error), std::string::npos) << c.name << ": " << r.error();
    // Each refusal must also give a position in the text, on top of its own reason.
    EXPECT_NE(r.error().find("line "), std::string::npos) << c.name << ": " << r.error();
  }
}

// "name" and "gameName" fill the same field, so having both is a duplicate. Null is accepted for
// an optional field and refused for a required one. With several fields missing, the first is
// reported, so {} names gameId. Numbers are tried on both sides of their limits: 4294967295 fits a
// u32 and 4294967296 does not, while 18446744073709551616 is past u64 and is read as floating
// point. The "duplicate in entry" case puts a second nonce inside the value text. Nesting is
// limited even below an unknown key that is otherwise skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestErrors,
    ::testing::Values(
        ManifestCase{"name in place of gameName", R"({"gameId":"g","files":[],"name":"N"})", ""},
        ManifestCase{"gameName and name", R"({"gameId":"g","files":[],"gameName":"N","name":"M"})",
             "duplicate field `gameName`"},
        ManifestCase{"duplicate gameId", R"({"gameId":"g","gameId":"h","files":[]})", "duplicate field `gameId`"},
        ManifestCase{"duplicate in entry",
             manifest_with_entry(entry_with("nonce", "\"AAAAAAAAAAAAAAAA\",\"nonce\":\"x\"")),
             "duplicate field `nonce`"},
        ManifestCase{"unknown keys skipped", R"({"gameId":"g","extra":{"a":[1,{"b":null}]},"files":[],"x":null})",
             ""},
        ManifestCase{"unknown key in entry", manifest_with_entry(entry_with("whatever", "[1,2,{}]")), ""},
        ManifestCase{"gameName null", R"({"gameId":"g","files":[],"gameName":null})", ""},
        ManifestCase{"gameId null", R"({"gameId":null,"files":[]})", "invalid type: null, expected a string"},
        ManifestCase{"files null", R"({"gameId":"g","files":null})", "invalid type: null"},
        ManifestCase{"files object", R"({"gameId":"g","files":{}})", "invalid type: map"},
        ManifestCase{"missing gameId", R"({"files":[]})", "missing field `gameId`"},
        ManifestCase{"missing both reports gameId", R"({})", "missing field `gameId`"},
        ManifestCase{"missing files", R"({"gameId":"g"})", "missing field `files`"},
        ManifestCase{"missing nonce", manifest_with_entry(entry_with("nonce", "")), "missing field `nonce`"},
        ManifestCase{"missing virtualPath first", manifest_with_entry(R"({"chunkCount":1})"),
             "missing field `virtualPath`"},
        ManifestCase{"chunkCount too large", manifest_with_entry(entry_with("chunkCount", "4294967296")),
             "invalid value: integer `4294967296`, expected u32"},
        ManifestCase{"chunkCount at the top", manifest_with_entry(entry_with("chunkCount", "4294967295")), ""},
        ManifestCase{"negative size", manifest_with_entry(entry_with("originalSize", "-1")),
             "invalid value: integer `-1`, expected u64"},
        ManifestCase{"fractional size", manifest_with_entry(entry_with("originalSize", "10.0")),
             "invalid type: floating point `10.0`, expected u64"},
        ManifestCase{"exponent size", manifest_with_entry(entry_with("originalSize", "1e3")),
             "invalid type: floating point"},
        ManifestCase{"size as text", manifest_with_entry(entry_with("originalSize", "\"5\"")),
             "invalid type: string \"5\", expected u64"},
        ManifestCase{"largest u64", manifest_with_entry(entry_with("dataOffset", "18446744073709551615")), ""},
        ManifestCase{"past u64", manifest_with_entry(entry_with("dataOffset", "18446744073709551616")),
             "invalid type: floating point"},
        ManifestCase{"manifestVersion negative", R"({"gameId":"g","files":[],"manifestVersion":-3})",
             "invalid value: integer `-3`, expected u32"},
        ManifestCase{"compression ZSTD", manifest_with_entry(entry_with("compressionType", "\"ZSTD\"")),
             "unknown variant `ZSTD`, expected one of `none`, `zstd`, `0`, `1`"},
        ManifestCase{"compression null", manifest_with_entry(entry_with("compressionType", "null")),
             "expected a string or integer representing compression type"},
        ManifestCase{"compression float", manifest_with_entry(entry_with("compressionType", "1.0")),
             "expected a string or integer representing compression type"},
        ManifestCase{"compression bool", manifest_with_entry(entry_with("compressionType", "true")),
             "expected a string or integer representing compression type"},
        ManifestCase{"entry as string", manifest_with_entry("\"x\""), "expected struct FileEntry"},
        ManifestCase{"manifest as number", "5", "expected struct VurorIzarManifest"},
        ManifestCase{"trailing value", R"({"gameId":"g","files":[]} {"gameId":"h","files":[]})", "line 1"},
        ManifestCase{"trailing garbage", R"({"gameId":"g","files":[]}x)", "line 1"},
        ManifestCase{"syntax error", "{\"gameId\":\"g\",\n\"files\":[,]}", "line 2"},
        ManifestCase{"empty text", "", "line 1"},
        ManifestCase{"short entry array", manifest_with_entry(R"(["a",1,2])"),
             "invalid length 3, expected struct FileEntry with 9 elements"},
        ManifestCase{"long manifest array", R"(["g",[],0,null,null,null,null,null,1])",
             "invalid length 9, expected struct VurorIzarManifest with 8 elements"},
        ManifestCase{"one-element manifest array", R"(["g"])",
             "invalid length 1, expected struct VurorIzarManifest with 8 elements"},
        ManifestCase{"deep nesting refused",
             R"({"gameId":"g","files":[],"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
             "recursion limit exceeded"}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores here, so "gameId null" becomes
      // "gameId_null". Names must still differ after this change, or the suite cannot be
      // registered. The cast is needed because isalnum is undefined for negative char values.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ManifestParse, CompressionKinds) {
  struct Kind {
    std::string json;
    CompressionType want;
  };
  // Integers behave as if cut to their lowest byte, where 1 means zstd and the rest mean none: 257
  // - 256 = 1 and -255 + 256 = 1 give Zstd, while -1 becomes 255 and gives None. An unknown number
  // is thus accepted, unlike an unknown text such as "ZSTD".
  std::vector<Kind> kinds = {{"\"none\"", CompressionType::None}, {"\"0\"", CompressionType::None},
                             {"\"zstd\"", CompressionType::Zstd}, {"\"1\"", CompressionType::Zstd},
                             {"0", CompressionType::None},        {"1", CompressionType::Zstd},
                             {"2", CompressionType::None},        {"257", CompressionType::Zstd},
                             {"-255", CompressionType::Zstd},     {"-1", CompressionType::None}};
  for (const auto& k : kinds) {
    auto r = parse_manifest(manifest_with_entry(entry_with("compressionType", k.json)));
    ASSERT_TRUE(r.ok()) << k.json << ": " << r.error();
    EXPECT_EQ(r->files[0].compression_type, k.want) << k.json;
  }
  // kEntry has no compressionType at all, which must mean None; an explicit null is an error
  // instead.
  auto absent = parse_manifest(manifest_with_entry(kEntry));
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->files[0].compression_type, CompressionType::None);
}

TEST(ManifestParse, ArrayForms) {
  // In array form the position decides the field: gameId, files, manifestVersion, gameName and
  // then the other optional ones. The manifest may stop early, here after four of eight elements,
  // and the rest stay unset. The entry inside gives all nine of its values, with chunkSize 100 in
  // fifth place instead of the default.
  auto r = parse_manifest(R"(["g",[["p",5,7,"zstd",100,96,2,"bm9uY2U=","Y2s="]],3,"Name"])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->game_id, "g");
  EXPECT_EQ(r->manifest_version, 3u);
  EXPECT_EQ(r->game_name, "Name");
  EXPECT_FALSE(r->author);
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->files[0], (FileEntry{"p", 5, 7, CompressionType::Zstd, 100, 96, 2, "bm9uY2U=", "Y2s="}));
  // Two elements are the least a manifest array can have, since gameId and files have no default.
  auto minimal = parse_manifest(R"(["g",[]])");
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_EQ(minimal->manifest_version, 0u);
}

TEST(ManifestParse, TextsAreKeptAsWritten) {
  auto r = parse_manifest(manifest_with_entry(entry_with("virtualPath", R"(" /Dir\\x\u00e9.PNG ")")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->files[0].virtual_path, " /Dir\\x\xc3\xa9.PNG ");
}

}  // namespace
}  // namespace zv::player
