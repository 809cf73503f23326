#include "builtins/filesystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "util/game_name.h"
#include "util/temp_dir.h"
#include "util/text.h"
#include "support/bounded.h"
#include "support/game_names.h"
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
    fs::create_directories(game_ / "gfx");
    spit(game_ / "gfx" / "t.txt", "tile");
    fs::create_directory_symlink("gfx", game_ / "gfxlink");    // relative, inside
    fs::create_symlink("../outside/o.txt", game_ / "uplink");  // relative, out
    fs::create_symlink("gfx/../../secret.txt", game_ / "backlink");
  }
  std::optional<TempDir> tmp_;
  fs::path game_, outside_;
};

// Links as `ln -s` writes them from elsewhere, and as version control keeps them: their target passes
// through the game folder's parent and comes back in, or leaves it.
void make_links_through_the_parent(const fs::path& game) {
  fs::create_symlink("../game/in.txt", game / "current.txt");
  fs::create_directory_symlink("../game/gfx", game / "cur");
  fs::create_symlink("../../game/in.txt", game / "gfx" / "deep.txt");
  fs::create_symlink("../game/../outside/o.txt", game / "away.txt");
  fs::create_directory_symlink("../game/outlink", game / "roundabout");
  fs::create_symlink("../game/loop.txt", game / "loop.txt");  // comes back in to itself
}

TEST_F(SandboxTest, ReadsAreConfinedToTheGameFolder) {
  make_links_through_the_parent(game_);
  SandboxFs sfs(game_);
  struct Case {
    std::string path;
    std::optional<std::string> content;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"in.txt", "inside"},
      {"./in.txt", "inside"},
      {"/in.txt", std::nullopt},       // an absolute name is refused
      {"./sub/../in.txt", "inside"},   // ".." by its text, inside the folder
      {"innerlink", "inside"},         // a link that stays inside is followed
      {"gfxlink/t.txt", "tile"},       // so is a folder's link
      {"gfxlink/../in.txt", "inside"},
      {"../secret.txt", std::nullopt},
      {"secretlink", std::nullopt},
      {"outlink/o.txt", std::nullopt},
      {"uplink", std::nullopt},        // a link whose ".." leads out
      {"backlink", std::nullopt},
      {std::string("in.txt\0x", 8), std::nullopt},
      // Through the parent and back in: followed to where they really lead.
      {"current.txt", "inside"},
      {"cur/t.txt", "tile"},
      {"gfx/deep.txt", "inside"},
      {"cur/../in.txt", "inside"},
      // Through the parent and out, or back in and then out through another link: refused.
      {"away.txt", std::nullopt},
      {"roundabout/o.txt", std::nullopt},
      {"loop.txt", std::nullopt},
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
            "Invalid file name '../secret.txt': its '..' climbs above the game folder");
  EXPECT_EQ(sfs.read_text("secretlink").error(), "Access denied: path 'secretlink' is outside the game directory");
  EXPECT_EQ(sfs.read_text("uplink").error(), "Access denied: path 'uplink' is outside the game directory");
  EXPECT_EQ(sfs.read_text("away.txt").error(), "Access denied: path 'away.txt' is outside the game directory");
  EXPECT_NE(sfs.read_text("loop.txt").error().find("Cannot read 'loop.txt': "), std::string::npos);
  EXPECT_FALSE(sfs.exists("../secret.txt"));
  EXPECT_TRUE(sfs.exists("in.txt"));
}

TEST_F(SandboxTest, WritesAreConfinedAndNeverFollowLinksOut) {
  make_links_through_the_parent(game_);
  fs::create_symlink("../game/fresh.txt", game_ / "newlink.txt");  // comes back in to a file not there yet
  SandboxFs sfs(game_);
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"saves/first.txt", true},  // missing folder created
      {"/tmp/x.txt", false},      // an absolute name is refused
      {"../x.txt", false},
      {"notes..txt", true},               // ".." inside a name is only dots
      {"outlink/new.txt", false},         // through an existing link out
      {"outlink/deeper/new.txt", false},  // through a link out into folders not there yet
      {"dangling", false},                // a dangling link would create outside
      {"secretlink", false},
      {"uplink", false},
      {"gfxlink/new.txt", true},  // through a link that stays inside
      {"cur/cur.txt", true},      // through a link that passes the parent and comes back in
      {"newlink.txt", true},
      {"roundabout/new.txt", false},
      {"away.txt", false},
      {"loop.txt", false},
  };
  for (const auto& c : cases) {
    auto st = sfs.write_text(c.path, "data");
    EXPECT_EQ(st.ok(), c.ok) << c.path << (st.ok() ? "" : ": " + st.error());
  }
  EXPECT_EQ(slurp(game_ / "saves/first.txt"), "data");
  EXPECT_FALSE(fs::exists(game_ / "tmp"));
  EXPECT_FALSE(fs::exists(tmp_->path() / "x.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "deeper"));
  EXPECT_FALSE(fs::exists(tmp_->path() / "nowhere.txt"));
  EXPECT_EQ(slurp(tmp_->path() / "secret.txt"), "secret");
  EXPECT_EQ(slurp(game_ / "notes..txt"), "data");
  EXPECT_EQ(slurp(game_ / "gfx/new.txt"), "data");
  EXPECT_EQ(slurp(outside_ / "o.txt"), "outside");
  EXPECT_EQ(slurp(game_ / "gfx/cur.txt"), "data");
  EXPECT_EQ(slurp(game_ / "fresh.txt"), "data");
  EXPECT_TRUE(fs::is_symlink(game_ / "newlink.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
}

// A name that ends in "/" (or in a "." or ".." part) names a folder: a save or a load of it is refused
// with the reason, and no file named like the folder is made; FILEEXISTS still asks for the folder.
TEST_F(SandboxTest, ANameOfAFolderIsNoFileName) {
  SandboxFs sfs(game_);
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"saves/", "it ends in '/', so it names a folder, not a file"},
      {"gfx/", "it ends in '/', so it names a folder, not a file"},
      {"in.txt/", "it ends in '/', so it names a folder, not a file"},
      {".", "it ends in '.', so it names a folder, not a file"},
      {"gfx/..", "it ends in '..', so it names a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto st = sfs.write_text(c.name, "x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), std::string("Invalid file name '") + c.name + "': " + c.why);
    EXPECT_EQ(sfs.read_text(c.name).error(), st.error());
    EXPECT_FALSE(util::refused_name_tip(st.error()).empty());
  }
  EXPECT_FALSE(fs::exists(game_ / "saves"));
  EXPECT_EQ(slurp(game_ / "in.txt"), "inside");
  EXPECT_TRUE(sfs.exists("gfx/"));
  EXPECT_FALSE(sfs.exists("saves/"));
}

TEST_F(SandboxTest, HardLinkedFilesAreRefused) {
  ASSERT_EQ(::link((tmp_->path() / "secret.txt").c_str(), (game_ / "hard.txt").c_str()), 0);
  SandboxFs sfs(game_);
  EXPECT_EQ(sfs.read_text("hard.txt").error(),
            "Access denied: path 'hard.txt' is a hard-linked file (it has another name elsewhere); give the "
            "game a copy of its own");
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

// The names of the one table, written, read back and found in a game folder whose own name holds
// "..": only the game's name is judged, and a refusal says why.
TEST_F(SandboxTest, NamesOfTheTableThroughEveryOperation) {
  const fs::path quest = tmp_->path() / "Quest..Deluxe";
  fs::create_directories(quest);
  SandboxFs sfs(quest);
  for (const auto& c : zv::testing::game_name_cases()) {
    SCOPED_TRACE(util::printable(c.name));
    for (int round = 0; round < 2; ++round) {  // a name is judged the same new and existing
      const std::string text = "v" + std::to_string(round);
      auto st = sfs.write_text(c.name, text);
      if (!c.lands.empty()) {
        ASSERT_TRUE(st.ok()) << st.error();
        EXPECT_EQ(slurp(quest / c.lands), text);
        EXPECT_EQ(*sfs.read_text(c.name), text);
        EXPECT_TRUE(sfs.exists(c.name));
      } else {
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(st.error().starts_with("Invalid file name '")) << st.error();
        EXPECT_NE(st.error().find(c.why), std::string::npos) << st.error();
        EXPECT_EQ(sfs.read_text(c.name).error(), st.error());
        EXPECT_FALSE(sfs.exists(c.name));
      }
    }
  }
  EXPECT_FALSE(fs::exists(tmp_->path() / "x"));
  EXPECT_TRUE(sfs.exists("a/.."));  // the game folder itself
}

// No files but the ones written: a failed or finished write leaves no temporary file behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A write cut short (here by the process's file size limit, as a full disk would) leaves the old
// save whole and is reported; SIGXFSZ does not end the process.
TEST_F(SandboxTest, AnInterruptedWriteLeavesTheOldFile) {
  const fs::path folder = tmp_->path() / "w";
  fs::create_directories(folder);
  SandboxFs sfs(folder);
  DirectFs direct;
  ASSERT_TRUE(sfs.write_text("save.json", "{\"good\":1}").ok());
  ::signal(SIGXFSZ, SIG_IGN);
  struct Case {
    const char* name;
    std::function<Status()> write;
    std::string error;
  };
  const std::string big(256 * 1024, 'x');
  const std::vector<Case> cases = {
      {"whole text", [&] { return sfs.write_text("save.json", big); }, "Cannot write 'save.json': File too large"},
      {"unconfined", [&] { return direct.write_text((folder / "save.json").string(), big); }, "File too large"},
      {"in pieces",
       [&]() -> Status {
         auto w = sfs.start_write("save.json");
         if (!w.ok()) return err(w.error());
         for (int i = 0; i < 8; ++i)
           if (auto st = (*w)->write(big.substr(0, 64 * 1024)); !st.ok()) return st;
         return (*w)->finish();
       },
       "Cannot write 'save.json': File too large"},
      {"dropped before finishing",
       [&]() -> Status {
         auto w = sfs.start_write("save.json");
         if (!w.ok()) return err(w.error());
         if (auto st = (*w)->write("{\"half"); !st.ok()) return st;
         return err(std::string("dropped"));
       },
       "dropped"},
  };
  for (const auto& c : cases) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status st = c.write();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), c.error) << c.name;
    EXPECT_EQ(slurp(folder / "save.json"), "{\"good\":1}") << c.name;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"save.json"}) << c.name;
  }
  // Past the limit's end a save replaces the old one whole, keeping its permissions.
  ASSERT_EQ(::chmod((folder / "save.json").c_str(), 0600), 0);
  ASSERT_TRUE(sfs.write_text("save.json", big).ok());
  EXPECT_EQ(slurp(folder / "save.json"), big);
  EXPECT_EQ(fs::status(folder / "save.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"save.json"});
}

TEST_F(SandboxTest, WholeTextReadsAreBoundedBeforeReading) {
  // A sparse file past the bound costs nothing to make and is refused from its size.
  const fs::path big = game_ / "big.txt";
  { std::ofstream(big, std::ios::binary) << ""; }
  fs::resize_file(big, util::kMaxTextFileBytes + 1);
  SandboxFs sfs(game_);
  EXPECT_EQ(sfs.read_text("big.txt").error(), "Cannot read 'big.txt': the file is larger than 256 MiB");
  EXPECT_EQ(DirectFs().read_text(big.string()).error(), "the file is larger than 256 MiB");
}

std::vector<std::string> temporary_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& n : names_in(folder))
    if (n.starts_with(".zv-save-")) names.push_back(n);
  return names;
}

// A save killed part-way leaves its hidden temporary file where the system makes no unnamed ones; the
// next save into that folder removes it, and leaves alone the one a live save holds.
TEST_F(SandboxTest, AKilledSavesTemporaryFileGoesAtTheNextSave) {
  use_unnamed_temporary_files(false);
  const fs::path folder = game_ / "saves";
  fs::create_directories(folder);
  SandboxFs sfs(game_);
  ASSERT_TRUE(sfs.write_text("saves/slot.txt", "old").ok());
  for (int kill = 0; kill < 2; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto w = sfs.start_write("saves/slot.txt");
      if (w.ok()) (void)(*w)->write("half of a new save");
      ::kill(::getpid(), SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  // Each save began by removing what the one before it left: one file is left, the last one's.
  const std::vector<std::string> killed = temporary_files_in(folder);
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_EQ(slurp(folder / "slot.txt"), "old");

  auto live = sfs.start_write("saves/other.txt");  // a save under way keeps its file
  ASSERT_TRUE(live.ok());
  const std::vector<std::string> held = temporary_files_in(folder);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_NE(held, killed);
  ASSERT_TRUE((*live)->write("other").ok());
  ASSERT_TRUE(sfs.write_text("saves/slot.txt", "new").ok());
  EXPECT_EQ(temporary_files_in(folder), held);
  ASSERT_TRUE((*live)->finish().ok());
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"other.txt", "slot.txt"}));
  EXPECT_EQ(slurp(folder / "slot.txt"), "new");
  use_unnamed_temporary_files(true);
}

// Runs `work` as another user than root (nobody), in a child process when this one is root: a
// refusal of a permission is then a refusal, as for any player. The child's exit code is returned.
int as_a_user(const std::function<int()>& work) {
  if (::geteuid() != 0) return work();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(work());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A replaced file keeps its permissions, and its owner where the process may set it; a file the
// player may not write is refused with the reason, and stays.
TEST_F(SandboxTest, AReplacedFileKeepsItsOwnerAndModeAndAReadOnlyOneIsRefused) {
  const fs::path folder = tmp_->path() / "saves";
  fs::create_directories(folder);
  ::chmod(tmp_->path().c_str(), 0755);  // the user can reach the folder
  spit(folder / "mine.txt", "old");
  spit(folder / "locked.txt", "kept");
  ::chmod((folder / "mine.txt").c_str(), 0640);
  ::chmod((folder / "locked.txt").c_str(), 0444);
  if (::geteuid() == 0) {
    // A user's save written by root stays the user's.
    for (const char* name : {"", "mine.txt", "locked.txt"})
      ASSERT_EQ(::chown((folder / name).c_str(), 65534, 65534), 0);
    SandboxFs sfs(folder);
    ASSERT_TRUE(sfs.write_text("mine.txt", "by root").ok());
    struct stat st {};
    ASSERT_EQ(::stat((folder / "mine.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  const int code = as_a_user([&] {
    SandboxFs sfs(folder);
    auto refused = sfs.write_text("locked.txt", "new");
    if (refused.ok() || refused.error() != "Cannot write 'locked.txt': Permission denied") return 1;
    if (!sfs.write_text("mine.txt", "by the user").ok()) return 2;
    struct stat st {};
    if (::stat((folder / "mine.txt").c_str(), &st) != 0 || (st.st_mode & 07777) != 0640) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(slurp(folder / "locked.txt"), "kept");
  EXPECT_EQ(slurp(folder / "mine.txt"), "by the user");
  EXPECT_EQ(temporary_files_in(folder), std::vector<std::string>{});
}

}  // namespace
}  // namespace zv::builtins
