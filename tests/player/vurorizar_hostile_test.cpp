// Crafted bundles: sizes that would unpack to gigabytes, paths that are not regular files, and
// names that carry terminal control sequences into the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "player/vurorizar.h"
#include "player/vurorizar_writer.h"
#include "util/temp_dir.h"

namespace zv::player {
namespace {

namespace fs = std::filesystem;
using test_bundle::write_bundle;
using test_bundle::WriterFile;

WriterFile zeros(std::string path, std::size_t bytes, std::optional<uint64_t> claimed) {
  WriterFile f;
  f.virtual_path = std::move(path);
  f.content = std::string(bytes, '\0');
  f.zstd = true;
  f.original_size = claimed;
  return f;
}

TEST(VurorIzarHostile, DeclaredSizesAreBoundedBeforeUnpacking) {
  // A few kilobytes of compressed zeros that claim 4 GiB.
  auto bomb = VurorIzar::from_bytes(write_bundle({zeros("big", 1 << 20, uint64_t{4} << 30)}).bytes,
                                    bundle_input_key().value());
  ASSERT_TRUE(bomb.ok());
  auto read = bomb->read_file("big");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(),
            "Invalid format: File big declares 4294967296 bytes, more than the limit of 1073741824 bytes");

  // Each file under the limit, together over it: refused before anything is written.
  auto two = VurorIzar::from_bytes(
      write_bundle({zeros("a", 10, uint64_t{600} << 20), zeros("b", 10, uint64_t{600} << 20)}).bytes,
      bundle_input_key().value());
  ASSERT_TRUE(two.ok());
  auto dir = TempDir::create("zv-bomb-");
  ASSERT_TRUE(dir.ok());
  auto extracted = two->extract_all(dir->path() / "out");
  ASSERT_FALSE(extracted.ok());
  EXPECT_EQ(extracted.error().display(),
            "Invalid format: The bundle's files declare more than the limit of 1073741824 bytes");
  EXPECT_FALSE(fs::exists(dir->path() / "out" / "a"));

  // Output past a file's declared size is never kept.
  auto longer = VurorIzar::from_bytes(write_bundle({zeros("z", 3 << 20, uint64_t{1} << 20)}).bytes,
                                      bundle_input_key().value());
  ASSERT_TRUE(longer.ok());
  auto cut = longer->read_file("z");
  ASSERT_FALSE(cut.ok());  // the checksum is of all of it
  EXPECT_EQ(cut.error().kind, VurorIzarError::Kind::ChecksumMismatch);
}

// The files a bundle lists are counted before its manifest is read (the manifest's tree and records
// took some 3 KB a file, and unpacking wrote every one): 16,385 records, one file's over and over, are
// refused at once, whether the manifest is written as objects or as arrays.
TEST(VurorIzarHostile, FilesListedAreBoundedBeforeTheManifestIsRead) {
  std::string record;
  test_bundle::WriterOptions capture;
  capture.edit_manifest = [&](nlohmann::json& m) { record = m["files"][0].dump(); };
  const WriterFile sprite = test_bundle::file("a/b/sprite.png", "x");
  write_bundle({sprite}, capture);
  ASSERT_FALSE(record.empty());
  auto bundle_of = [&](const std::string& head, const std::string& one, uint64_t records) {
    std::string manifest = head;
    manifest.reserve(manifest.size() + records * (one.size() + 1) + 2);
    for (uint64_t i = 0; i < records; ++i) (manifest += i ? "," : "") += one;
    manifest += "]}";
    if (head.front() == '[') manifest.back() = ']';
    test_bundle::WriterOptions crafted;
    crafted.manifest_text = std::move(manifest);
    return write_bundle({sprite}, crafted).bytes;
  };
  // The same record as an array of its fields in order.
  const auto fields = nlohmann::json::parse(record);
  nlohmann::json row = nlohmann::json::array();
  for (const char* k : {"virtualPath", "originalSize", "compressedSize", "compressionType", "chunkSize", "dataOffset",
                        "chunkCount", "nonce", "checksum"})
    row.push_back(fields.at(k));
  const std::string as_array = row.dump();
  const struct {
    const char* what;
    std::string head, record;
  } forms[] = {{"objects", R"({"gameId":"g","files":[)", record}, {"arrays", R"(["g",[)", as_array}};
  for (const auto& f : forms) {
    auto few = VurorIzar::from_bytes(bundle_of(f.head, f.record, 3), bundle_input_key().value());
    ASSERT_TRUE(few.ok()) << f.what << ": " << few.error().display();
    EXPECT_EQ(few->manifest().files.size(), 3u) << f.what;
    auto past = VurorIzar::from_bytes(bundle_of(f.head, f.record, kMaxBundleFiles + 1), bundle_input_key().value());
    ASSERT_FALSE(past.ok()) << f.what;
    EXPECT_EQ(past.error().display(), "Invalid format: The bundle lists more than 16384 files, the limit") << f.what;
  }
}

TEST(VurorIzarHostile, OnlyRegularFilesAreOpened) {
  auto dir = TempDir::create("zv-fifo-");
  ASSERT_TRUE(dir.ok());
  const fs::path fifo = dir->path() / "game.vurorizar";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {fifo, fs::path("/dev/zero")}) {
    auto r = VurorIzar::open(p, bundle_input_key().value());
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().display(), "IO error: not a regular file") << p;
  }
}

TEST(VurorIzarHostile, ControlCharactersInNamesAreEscapedInTheLog) {
  WriterFile f;
  f.virtual_path = "../\x1b[2J\x1b[31mError: forged";
  f.content = "x";
  auto bundle = VurorIzar::from_bytes(write_bundle({f}).bytes, bundle_input_key().value());
  ASSERT_TRUE(bundle.ok());
  auto dir = TempDir::create("zv-esc-");
  ASSERT_TRUE(dir.ok());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(bundle->extract_all(dir->path()).ok());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_NE(log.find("../\\x1b[2J\\x1b[31mError: forged"), std::string::npos) << log;

  auto missing = bundle->read_file("\x1b[2Jnone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "Invalid format: File not found: \\x1b[2Jnone");
}

}  // namespace
}  // namespace zv::player
