#include "builtins/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "util/temp_dir.h"
#include "support/bounded.h"
#include "support/slurp.h"

namespace zv::builtins {
namespace {

namespace fs = std::filesystem;

using ::zv::testing::slurp;
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A game folder inside a scratch folder, with a secret file beside it (outside the game folder).
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = TempDir::create("zv-sandbox-");
    ASSERT_TRUE(t.ok());
    tmp_.emplace(std::move(t).value());
    game_ = tmp_->path() / "game";
    outside_ = tmp_->path() / "outside";
    fs::create_directories(game_);
    fs::create_directories(outside_);
    spit(tmp_->path() / "secret.txt", "secret");
    spit(outside_ / "o.txt", "outside");
    spit(game_ / "in.txt", "inside");
    fs::create_directory_symlink(outside_, game_ / "outlink");
    fs::create_symlink(tmp_->path() / "secret.txt", game_ / "secretlink");
    fs::create_symlink(tmp_->path() / "nowhere.txt", game_ / "dangling");
    fs::create_symlink(game_ / "in.txt", game_ / "innerlink");
  }
  std::optional<TempDir> tmp_;
  fs::path game_, outside_;
};

TEST_F(SandboxTest, ReadsAreConfinedToTheGameFolder) {
  SandboxFs sfs(game_);
  struct Case {
    std::string path;
    std::optional<std::string> content;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"in.txt", "inside"},
      {"/in.txt", "inside"},              // absolute names stay inside
      {"./sub/../in.txt", std::nullopt},  // missing folder: traversal text refused
      {"innerlink", "inside"},            // a link that stays inside is followed
      {"../secret.txt", std::nullopt},
      {"secretlink", std::nullopt},
      {"outlink/o.txt", std::nullopt},
      {std::string("in.txt\0x", 8), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = sfs.read_text(c.path);
    if (c.content) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
      EXPECT_EQ(*r, *c.content) << c.path;
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
    }
  }
  EXPECT_EQ(sfs.read_text("../secret.txt").error(),
            "Access denied: path '../secret.txt' is outside the game directory");
  EXPECT_FALSE(sfs.exists("../secret.txt"));
  EXPECT_TRUE(sfs.exists("in.txt"));
}

TEST_F(SandboxTest, WritesAreConfinedAndNeverFollowLinksOut) {
  SandboxFs sfs(game_);
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"saves/first.txt", true},  // missing folder created
      {"/tmp/x.txt", true},       // lands inside as tmp/x.txt
      {"../x.txt", false},
      {"notes..txt", false},              // textual traversal test for new names
      {"outlink/new.txt", false},         // through an existing link out
      {"outlink/deeper/new.txt", false},  // through a link out into folders not there yet
      {"dangling", false},                // a dangling link would create outside
      {"secretlink", false},
  };
  for (const auto& c : cases) {
    auto st = sfs.write_text(c.path, "data");
    EXPECT_EQ(st.ok(), c.ok) << c.path << (st.ok() ? "" : ": " + st.error());
  }
  EXPECT_EQ(slurp(game_ / "saves/first.txt"), "data");
  EXPECT_EQ(slurp(game_ / "tmp/x.txt"), "data");
  EXPECT_FALSE(fs::exists(tmp_->path() / "x.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "deeper"));
  EXPECT_FALSE(fs::exists(tmp_->path() / "nowhere.txt"));
  EXPECT_EQ(slurp(tmp_->path() / "secret.txt"), "secret");
  EXPECT_EQ(sfs.write_text("notes..txt", "x").error(), "Path traversal not allowed: notes..txt");
}

TEST_F(SandboxTest, HardLinkedFilesAreRefused) {
  ASSERT_EQ(::link((tmp_->path() / "secret.txt").c_str(), (game_ / "hard.txt").c_str()), 0);
  SandboxFs sfs(game_);
  EXPECT_FALSE(sfs.read_text("hard.txt").ok());
  EXPECT_FALSE(sfs.write_text("hard.txt", "overwritten").ok());
  EXPECT_EQ(slurp(tmp_->path() / "secret.txt"), "secret");
}

TEST_F(SandboxTest, OnlyRegularFilesAreReadOrWritten) {
  // Opening a FIFO would wait for a peer for ever; it is refused at once.
  ASSERT_EQ(::mkfifo((game_ / "pipe").c_str(), 0600), 0);
  SandboxFs sfs(game_);
  SandboxFs unrooted;
  const std::string pipe = (game_ / "pipe").string();
  for (auto* fs_ : {static_cast<FileSystem*>(&sfs), static_cast<FileSystem*>(&unrooted)}) {
    const std::string name = fs_ == &sfs ? "pipe" : pipe;
    auto text = fs_->read_text(name);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "Cannot read '" + name + "': not a regular file");
    EXPECT_FALSE(fs_->read_bytes(name).ok());
    auto written = fs_->write_text(name, "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Cannot write '" + name + "': not a regular file");
  }
  DirectFs direct;
  EXPECT_EQ(direct.read_bytes(pipe).error(), "not a regular file");
  EXPECT_EQ(direct.write_text(pipe, "x").error(), "not a regular file");
  EXPECT_EQ(direct.read_bytes("/dev/zero").error(), "not a regular file");  // a device never ends
  // Regular files are unchanged, written and emptied as before.
  ASSERT_TRUE(unrooted.write_text((game_ / "w.txt").string(), "long text").ok());
  ASSERT_TRUE(unrooted.write_text((game_ / "w.txt").string(), "s").ok());
  EXPECT_EQ(slurp(game_ / "w.txt"), "s");
}

TEST_F(SandboxTest, TextBytesAndBase64) {
  spit(game_ / "bin", std::string("\xff\x00\x01", 3));
  SandboxFs sfs(game_);
  EXPECT_FALSE(sfs.read_text("bin").ok());
  EXPECT_EQ(sfs.read_bytes("bin")->size(), 3u);
  EXPECT_EQ(*sfs.read_base64("bin"), "/wAB");
  ASSERT_TRUE(sfs.write_text("empty.txt", "").ok());
  EXPECT_EQ(*sfs.read_text("empty.txt"), "");
  EXPECT_EQ(*sfs.read_base64("empty.txt"), "");
  EXPECT_EQ(sfs.read_text("missing.txt").error().rfind("Cannot read 'missing.txt': ", 0), 0u);
}

// A 3 GB sparse file named pic.png (no disk used) is refused from its size, before a byte is read,
// by every reader of local files, with the game folder as root and without one (the player's game
// run); a file within the cap is read whole. In a child of 64 MiB and 10 s: reading it took 52 s and
// 3.2 GB.
TEST_F(SandboxTest, FilesOverTheirKindsCapAreRefusedBeforeReading) {
  const fs::path big = game_ / "pic.png";
  {
    std::ofstream touch(big);
  }
  ASSERT_EQ(::truncate(big.c_str(), std::int64_t{3} << 30), 0);
  spit(game_ / "small.png", "png");
  SandboxFs rooted(game_);
  SandboxFs plain;
  DirectFs direct;
  VfsOverlayFs overlay({}, std::make_shared<SandboxFs>(game_));
  const std::string refusal = "Cannot read 'pic.png': the file is larger than 256 MiB";
  struct Read {
    const char* what;
    std::function<Result<std::string>()> read;
    std::string error;
  };
  const Read reads[] = {
      {"rooted base64", [&] { return rooted.read_base64_at_most("pic.png", util::kMaxPictureFileBytes); }, refusal},
      {"rooted bytes",
       [&]() -> Result<std::string> {
         auto b = rooted.read_bytes_at_most("pic.png", util::kMaxPictureFileBytes);
         if (!b.ok()) return err(b.error());
         return std::string(b->begin(), b->end());
       },
       refusal},
      {"rooted text", [&] { return rooted.read_text_at_most("pic.png", util::kMaxMapFileBytes); },
       "Cannot read 'pic.png': the file is larger than 128 MiB"},
      {"through the overlay", [&] { return overlay.read_base64_at_most("pic.png", util::kMaxPictureFileBytes); },
       refusal},
      {"without a root", [&] { return plain.read_base64_at_most(big.string(), util::kMaxSoundFileBytes); },
       "Cannot read '" + big.string() + "': the file is larger than 256 MiB"},
      {"direct", [&] { return direct.read_base64_at_most(big.string(), util::kMaxPictureFileBytes); },
       "the file is larger than 256 MiB"},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.what);
    const auto run = ::zv::testing::run_bounded([&] { return !r.read().ok(); }, 64, 10);
    EXPECT_TRUE(run.finished) << run.why;
    auto got = r.read();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), r.error);
  }
  auto small = rooted.read_base64_at_most("small.png", util::kMaxPictureFileBytes);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(*small, "cG5n");
  EXPECT_FALSE(rooted.read_base64_at_most("small.png", 2).ok());
}

// A read for a decoder takes the file's room among the waiting bytes before it reads, keeps it while
// its bytes live, and gives up when the run ends while it waits for room.
TEST_F(SandboxTest, ReadsForADecoderHoldTheirRoomAndGiveUpWhenStopped) {
  spit(game_ / "a.png", std::string(1000, 'x'));
  SandboxFs rooted(game_);
  DirectFs direct;
  VfsOverlayFs overlay({}, std::make_shared<SandboxFs>(game_));
  util::ByteBudget& waiting = util::waiting_load_bytes();
  const std::uint64_t before = waiting.held();
  struct Read {
    const char* what;
    std::function<Result<util::HeldBytes>(const std::function<bool()>&)> read;
  };
  const Read reads[] = {
      {"rooted", [&](const auto& stop) { return rooted.read_bytes_for_decoder("a.png", 4096, stop); }},
      {"direct", [&](const auto& stop) { return direct.read_bytes_for_decoder((game_ / "a.png").string(), 4096, stop); }},
      {"through the overlay", [&](const auto& stop) { return overlay.read_bytes_for_decoder("a.png", 4096, stop); }},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.what);
    {
      auto held = r.read(nullptr);
      ASSERT_TRUE(held.ok()) << held.error();
      EXPECT_EQ(held->bytes.size(), 1000u);
      EXPECT_EQ(held->hold.bytes(), 1000u);
      EXPECT_EQ(waiting.held(), before + 1000);
      // While the budget is full, another read waits; a stopped run ends the wait without reading.
      auto filler = waiting.take(waiting.limit() - waiting.held(), nullptr);
      ASSERT_TRUE(filler);
      auto stopped = r.read([] { return true; });
      ASSERT_FALSE(stopped.ok());
      EXPECT_NE(stopped.error().find("the program has ended"), std::string::npos) << stopped.error();
    }
    EXPECT_EQ(waiting.held(), before);
  }
  auto too_big = rooted.read_bytes_for_decoder("a.png", 10, nullptr);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "Cannot read 'a.png': the file is larger than 10 bytes");
  EXPECT_EQ(waiting.held(), before);
}

TEST(FileCaps, PicturesSoundsAndFontsAreKnownByTheirNames) {
  EXPECT_EQ(util::file_cap_for_name("art/Hero.PNG"), util::kMaxPictureFileBytes);
  EXPECT_EQ(util::file_cap_for_name("a.aseprite"), util::kMaxPictureFileBytes);
  EXPECT_EQ(util::file_cap_for_name("music/theme.flac"), util::kMaxSoundFileBytes);
  EXPECT_EQ(util::file_cap_for_name("fonts/x.ttf"), util::kMaxFontFileBytes);
  EXPECT_EQ(util::file_cap_for_name("levels/one.json"), std::nullopt);
  EXPECT_EQ(util::file_cap_for_name("dir.png/readme"), std::nullopt);
}

TEST(VfsOverlay, ServesVfsNamesAndPassesTheRestOn) {
  static const std::uint8_t png[] = {1, 2, 3};
  auto inner = std::make_shared<SandboxFs>(fs::path("/nonexistent-root-for-test"));
  VfsOverlayFs vfs({{"splash.png", std::span<const std::uint8_t>(png)}}, inner);
  EXPECT_EQ(vfs.read_bytes("vfs://splash.png")->size(), 3u);
  EXPECT_TRUE(vfs.exists("vfs://splash.png"));
  EXPECT_FALSE(vfs.exists("vfs://other.png"));
  EXPECT_FALSE(vfs.read_bytes("VFS://splash.png").ok());
  EXPECT_EQ(vfs.write_text("vfs://x", "y").error(), "Cannot write to VFS path 'vfs://x'");
}

TEST(HostStorage, MapsRepliesAndRejectsTheWrongKind) {
  auto cb = std::make_shared<HostFileCallback>([](HostFileRequest req) -> Result<HostFileReply> {
    if (std::holds_alternative<HostFileRequest::Exists>(req.request))
      return HostFileReply{HostFileReply::Exists{true}};
    if (std::holds_alternative<HostFileRequest::WriteText>(req.request))
      return HostFileReply{HostFileReply::Error{"full"}};
    return HostFileReply{HostFileReply::Deleted{}};
  });
  HostStorageFs host(cb);
  EXPECT_TRUE(host.exists("a"));
  EXPECT_EQ(host.write_text("a", "b").error(), "full");
  EXPECT_EQ(host.read_text("a").error(), "Unexpected VFS response for ReadText: Deleted");
  EXPECT_EQ(HostFileReply{HostFileReply::Exists{true}}.debug_text(), "Exists { exists: true }");
}

}  // namespace
}  // namespace zv::builtins
