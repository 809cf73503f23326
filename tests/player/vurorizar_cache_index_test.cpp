// The resource-cache index of a bundle and file fetches for remote mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/cache_index.h"
#include "player/vurorizar_writer.h"

namespace zv::player {
namespace {
using test_bundle::WriterFile;
using test_bundle::file;
using test_bundle::open_bundle;

// Keys the index must use for content that is empty, "abc" and "hello". A key follows from the
// bytes of a file and not from its path.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kHello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

TEST(CacheIndex, EntryTypes) {
  struct C {
    const char* path;
    const char* want;
  };
  // The results fit a rule that takes the text after the last dot, or the whole name when there is
  // no dot, and ignores case. So "png" alone is an image, "dir.png/file" has the extension
  // "png/file" and is "other", and "trailing." has an empty one.
  for (const C& c : std::vector<C>{{"a.png", "image"},
                                   {"a.PNG", "image"},
                                   {"x/b.JpEg", "image"},
                                   {"c.gif", "image"},
                                   {"d.bmp", "image"},
                                   {"e.jpg", "image"},
                                   {"s.wav", "audio"},
                                   {"s.Mp3", "audio"},
                                   {"s.ogg", "audio"},
                                   {"f.ttf", "font"},
                                   {"f.OTF", "font"},
                                   {"level.json", "other"},
                                   {"README", "other"},
                                   {"dir.png/file", "other"},
                                   {"trailing.", "other"},
                                   {"png", "image"},
                                   {"music.tvm", "other"}})
    EXPECT_EQ(cache_entry_type(c.path), c.want) << c.path;
}

TEST(CacheIndex, IndexByContentHash) {
  WriterFile broken = file("broken.png", "zzz");
  // This checksum does not match "zzz", so the file counts as damaged in the index.
  broken.checksum_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  VurorIzar bundle = open_bundle({file("img/one.png", "hello"), file("music/a.Mp3", "abc", true),
                                  file("img/two.png", "hello"), file("empty.ttf", ""), broken});
  // Five files give three entries. The two "hello" files share one key and the later path,
  // img/two.png, wins; broken.png is left out without failing the rest.
  CacheManifest index = build_cache_index(bundle, 1700000000);
  EXPECT_EQ(index, (CacheManifest{{kHello, CacheEntry{"img/two.png", "image", 5, 1700000000}},
                                  {kAbc, CacheEntry{"music/a.Mp3", "audio", 3, 1700000000}},
                                  {kEmpty, CacheEntry{"empty.ttf", "font", 0, 1700000000}}}));
  // One entry is enough to pin the exact text, including the order of the keys and the lack of
  // spaces.
  EXPECT_EQ(cache_manifest_json(CacheManifest{{kAbc, index.at(kAbc)}}),
            std::string("{\"") + kAbc +
                "\":{\"name\":\"music/a.Mp3\",\"type\":\"audio\",\"size\":3,\"cachedAt\":1700000000}}");

  // With no time given the build picks its own, so only a lower bound can be checked.
  CacheManifest now = build_cache_index(bundle);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_GT(now.begin()->second.cached_at, 1700000000u);
}

TEST(CacheIndex, FetchAsBase64) {
  WriterFile broken = file("broken.png", "zzz");
  broken.checksum_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  VurorIzar bundle = open_bundle({file("a.png", "hello", true), file("e.bin", ""), broken});
  EXPECT_EQ(fetch_bundle_file_base64(bundle, "a.png"), "aGVsbG8=");
  // An empty file gives a present but empty string, which differs from the nullopt of a failed
  // fetch.
  EXPECT_EQ(fetch_bundle_file_base64(bundle, "e.bin"), "");
  EXPECT_EQ(fetch_bundle_file_base64(bundle, "broken.png"), std::nullopt);
  // The fetch wants the name as the bundle lists it: a leading "/" is not stripped here.
  EXPECT_EQ(fetch_bundle_file_base64(bundle, "/a.png"), std::nullopt);
}

}  // namespace
}  // namespace zv::player
