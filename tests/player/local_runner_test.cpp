// The local runner as the player program runs it: messages, exit codes and the removal of the
// temporary folder of an extracted bundle on every path.
#include "player/local_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/friendly_error.h"
#include "player/vurorizar_writer.h"
#include "support/child_process.h"
#include "support/slurp.h"
#include "util/temp_dir.h"

namespace zv::player {
namespace {
namespace fs = std::filesystem;
using test_bundle::WriterFile;
using test_bundle::file;

// The suffix is matched without regard to case and only at the end of the last path component,
// with a name required before it: "a.b.vurorizar" counts, ".vurorizar" alone does not. A trailing
// slash doesn't change the answer, so a folder path can count as a bundle too.
TEST(LocalRunner, IsBundlePath) {
  struct C {
    const char* path;
    bool want;
  };
  for (const C& c : std::vector<C>{{"game.vurorizar", true},
                                   {"GAME.VURORIZAR", true},
                                   {"dir/Game.VurorIzar", true},
                                   {"a.b.vurorizar", true},
                                   {"game.vurorizar.bak", false},
                                   {"vurorizar", false},
                                   {".vurorizar", false},
                                   {"game.vurorizar/", true},
                                   {"game.vurorizarx", false},
                                   {"..", false},
                                   {"", false}})
    EXPECT_EQ(is_bundle_path(c.path), c.want) << c.path;
}

// The code stays -1 when the player could not be started, so a test that expects exit status 1
// fails instead of passing by accident.
struct RunResult {
  int code = -1;
  std::string err;
};

std::string player_binary() { return std::string(ZV_BINARY_DIR) + "/zovuveviduz"; }

// Runs the player with `args`, its temporary folder inside `tmpdir`, and collects standard error.
// The player gets no display, whatever the test's own environment has, so a game that starts stops
// on its window request.
RunResult run_player(const std::vector<std::string>& args, const fs::path& tmpdir, const fs::path& err_file,
                     const std::vector<std::string>& extra_env = {}) {
  testing::ChildOptions options;
  options.args = args;
  // The key tests pass ZOVUVEVIDUZ_BUNDLE_KEY through extra_env although it is also listed here,
  // so they rely on a name in both lists ending up set.
  options.unset = {"TMPDIR", "ZOVUVEVIDUZ_BUNDLE_KEY", "DISPLAY", "WAYLAND_DISPLAY"};
  options.set = extra_env;  // first, so that they win over the defaults below
  // A test that passes SDL_AUDIODRIVER=nosuchdriver therefore has two entries for that name, and
  // its own comes before the dummy one.
  options.set.insert(options.set.end(), {"TMPDIR=" + tmpdir.string(), "SDL_AUDIODRIVER=dummy"});
  options.stderr_path = err_file;
  testing::ChildProcess child;
  RunResult r;
  if (!child.start(player_binary(), options)) return r;
  r.code = child.wait();
  // Read only after the child has ended, when its output is complete.
  r.err = testing::slurp(err_file);
  return r;
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before a player is started on it. Missing parent folders are made first.
void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Gives each test its own root folder, with the player's TMPDIR as a subfolder. Games, bundles and
// captured output are kept beside that subfolder, so whatever turns up inside it was left by the
// player.
class LocalRunnerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp before work_ is set and the test body does not run, so
    // nothing calls root() on the null pointer.
    if (!fs::exists(player_binary())) GTEST_SKIP() << "player binary not built";
    work_ = std::make_unique<TempDir>(TempDir::create("zv-run-").value());
    fs::create_directories(tmp());
  }
  fs::path root() const { return work_->path(); }
  fs::path tmp() const { return root() / "tmp"; }
  // fs::is_empty throws when the folder does not exist, which is why SetUp creates it before any
  // run.
  bool tmp_is_empty() const { return fs::is_empty(tmp()); }
  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return run_player(args, tmp(), root() / "stderr.txt", env);
  }
  // Writes a bundle into root() and returns its path as the string that the error messages are
  // expected to repeat. The mutation is applied to the finished bytes, so checksums and encryption
  // are not redone to fit the change. An empty function leaves the bundle as built.
  std::string bundle(const std::string& name, const std::vector<WriterFile>& files,
                     const std::function<void(std::vector<uint8_t>&)>& mutate = {}) {
    auto built = test_bundle::write_bundle(files);
    if (mutate) mutate(built.bytes);
    fs::path p = root() / name;
    test_bundle::save(p, built.bytes);
    return p.string();
  }

  std::unique_ptr<TempDir> work_;
};

// The friendly line that the runner prints for an import error.
std::string friendly(const std::string& raw) { return core::friendly_import_error(raw) + "\n"; }

// What a game that loads and starts prints first on standard error. The player has no display here,
// so a game that starts then stops on its window request with the engine error (exit status 1).
constexpr const char* kNoEngine = "[native] Failed to create GfxEngine: ";
// Also serves as a marker in the case tables: a wanted text that equals it, or ends with it, means
// that the game is expected to start. It matches only runs that are given --no-splash.
const std::string kRuns = "[tivraplayer] Splash skipped (--no-splash flag)\n";

// Failures are compared with the whole of standard error, so an extra line fails the test too. A
// game that starts is checked by its first line and the fixed part of the engine error, because
// the rest of that error is not fixed here.
TEST_F(LocalRunnerRun, FolderMessages) {
  fs::path empty = root() / "empty";
  fs::create_directories(empty);
  fs::path only_bas = root() / "only_bas";
  write_text(only_bas / "main.bas", "PRINT 1\n");
  fs::path both = root() / "both";
  // The missing import shows which file was chosen: main.bas would have started, so the import
  // error can only come from main.tivra taking precedence.
  write_text(both / "main.tivra", "IMPORT \"missing\"\n");
  write_text(both / "main.bas", "PRINT 1\n");
  fs::path dir_main = root() / "dir_main";
  // A folder with the name of the main file: it is found under that name, and the error comes from
  // reading it.
  fs::create_directories(dir_main / "main.tivra");
  // A folder whose name ends like a bundle is handled as a bundle, so the message is about opening
  // it and not about a missing main file.
  fs::path levels = root() / "levels.vurorizar";
  fs::create_directories(levels);
  std::string nowhere = (root() / "nowhere").string();

  struct C {
    std::string arg;
    std::string want;
  };
  std::vector<C> cases = {
      {nowhere, "Error: " + nowhere + " is not a directory or vurorizar file\n"},
      {empty.string(), "Error: main.tivra or main.bas not found in " + empty.string() + "\n"},
      {only_bas.string(), kRuns},
      {both.string(), friendly("Import file not found: missing (tried missing.bas)")},
      {dir_main.string(), friendly("Cannot read 'main.tivra': Is a directory")},
      {levels.string(),
       "Error: Failed to open vurorizar " + levels.string() + ": IO error: Is a directory\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"--no-splash", c.arg});
    EXPECT_EQ(r.code, 1) << c.arg;
    if (c.want == kRuns) {
      EXPECT_EQ(r.err.rfind(c.want, 0), 0u) << c.arg << ": " << r.err;
      EXPECT_NE(r.err.find(kNoEngine), std::string::npos) << c.arg << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, c.want) << c.arg;
    }
  }
  EXPECT_TRUE(tmp_is_empty());
}

// Files the player opens by their fixed names are read only when they are regular files of a bounded
// size: a FIFO or a link to a device ends the start at once with a clear message, where the player
// once waited for ever or read without end.
TEST_F(LocalRunnerRun, FixedNameFilesThatAreNotRegularFilesEndTheStartAtOnce) {
  struct C {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> want;  // lines of standard error
  };
  const std::vector<C> cases = {
      {"main.tivra a FIFO", [](const fs::path& g) { ASSERT_EQ(::mkfifo((g / "main.tivra").c_str(), 0600), 0); },
       {friendly("Cannot read 'main.tivra': not a regular file")}},
      {"main.bas a link to /dev/zero", [](const fs::path& g) { fs::create_symlink("/dev/zero", g / "main.bas"); },
       {friendly("Cannot read 'main.bas': not a regular file")}},
      {"an imported file a link to /dev/zero",
       [](const fs::path& g) {
         write_text(g / "main.bas", "IMPORT \"lib\"\nPRINT 1\n");
         // The link leads out of the game folder, so the expected refusal is about the location
         // and not about the kind of file.
         fs::create_symlink("/dev/zero", g / "lib.bas");
       },
       {friendly("Access denied: path 'lib.bas' is outside the game directory")}},  // read as LOADTEXT reads
      {"iap.json a FIFO and music.tvm a link to /dev/zero",
       [](const fs::path& g) {
         // The main file is good here. The two other files only cause warnings, and the start line
         // is still expected.
         write_text(g / "main.bas", "PRINT 1\n");
         ASSERT_EQ(::mkfifo((g / "iap.json").c_str(), 0600), 0);
         fs::create_symlink("/dev/zero", g / "music.tvm");
       },
       {"[tivraplayer] Warning: Failed to read iap.json: not a regular file\n", kRuns,
        "[tivraplayer] Warning: Failed to read music.tvm: Access denied: path 'music.tvm' is outside the game "
        "directory\n"}},
  };
  for (const C& c : cases) {
    const fs::path game = root() / "fixed";
    // Clears what the case before left, since an old main.tivra would be chosen over a new
    // main.bas. Links are removed themselves, not followed to their targets.
    fs::remove_all(game);
    fs::create_directories(game);
    c.make(game);
    testing::ChildOptions options;
    options.args = {"--no-splash", game.string()};
    options.set = {"TMPDIR=" + tmp().string(), "SDL_AUDIODRIVER=dummy"};
    options.stderr_path = root() / "stderr.txt";
    testing::ChildProcess child;
    ASSERT_TRUE(child.start(player_binary(), options));
    // The run() helper waits without a limit; the limit here turns a player stuck on a FIFO or an
    // endless device into a failed test.
    const std::optional<int> code = child.wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value()) << c.what << ": the player did not end";
    EXPECT_EQ(*code, 1) << c.what;
    const std::string err = testing::slurp(root() / "stderr.txt");
    for (const std::string& line : c.want) EXPECT_NE(err.find(line), std::string::npos) << c.what << ": " << err;
  }
}

TEST_F(LocalRunnerRun, AudioWarningOnlyWithoutADevice) {
  fs::path game = root() / "game";
  write_text(game / "main.bas", "PRINT 1\n");
  RunResult silent = run({"--no-splash", game.string()}, {"SDL_AUDIODRIVER=nosuchdriver"});
  const std::string warning = "[tivraplayer] Warning: Failed to initialize audio: ";
  // rfind with position 0 can only match at the very start, so this is a "starts with" check.
  EXPECT_EQ(silent.err.rfind(warning, 0), 0u) << silent.err;
  // The first warning is at position 0, so a search from position 1 finds only a second one.
  EXPECT_EQ(silent.err.find(warning, 1), std::string::npos) << silent.err;
  EXPECT_NE(silent.err.find(kRuns), std::string::npos) << silent.err;
  RunResult with_device = run({"--no-splash", game.string()});
  EXPECT_EQ(with_device.err.find("audio"), std::string::npos) << with_device.err;
  // Missing audio adds a warning but leaves the exit status as it was.
  EXPECT_EQ(with_device.code, silent.code);
}

TEST_F(LocalRunnerRun, BrokenBundleMessages) {
  std::vector<WriterFile> game{file("main.bas", "PRINT 1\n")};
  struct C {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> mutate;
    std::string want;  // after "Error: Failed to open vurorizar <path>: "
  };
  // Each change is meant to reach a different check. With 95 bytes the file is refused for its
  // size; with 150 it passes that check and is cut off inside the metadata. One flipped bit at
  // byte 110 must fail authentication instead of giving altered contents.
  std::vector<C> cases = {
      {"small", [](auto& b) { b.resize(95); }, "Invalid format: VurorIzar file too small"},
      {"magic", [](auto& b) { b[0] = 'X'; }, "Invalid format: Invalid VurorIzar file: bad magic bytes"},
      {"version", [](auto& b) { test_bundle::put_u16(b, 8, 7); },
       "Invalid format: Unsupported VurorIzar version: 7"},
      {"truncated", [](auto& b) { b.resize(150); }, "Invalid format: Metadata section extends beyond file"},
      {"tampered", [](auto& b) { b[110] ^= 1; },
       "Decryption failed: Decryption failed: authentication failed"},
  };
  for (const auto& c : cases) {
    std::string p = bundle(std::string(c.name) + ".vurorizar", game, c.mutate);
    RunResult r = run({p});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err, "Error: Failed to open vurorizar " + p + ": " + c.want + "\n") << c.name;
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(LocalRunnerRun, TemporaryFolderIsRemovedOnEveryPath) {
  WriterFile bad_sum = file("data/level.json", "{}");
  // Replaces the checksum for this file, so extraction stops with a mismatch although a good file
  // comes before it in the list.
  bad_sum.checksum_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  struct C {
    const char* name;
    std::vector<WriterFile> files;
    std::string want;
  };
  std::vector<C> cases = {
      {"runs", {file("main.bas", "IMPORT \"lib/util\"\nPRINT 1\n"), file("lib/util.bas", "X = 1\n")}, kRuns},
      {"Game.VurorIzar", {file("main.tivra", "PRINT 1\n")}, kRuns},
      {"import fails",
       {file("main.bas", "IMPORT \"gone\"\n")},
       friendly("Import file not found: gone (tried gone.bas)")},
      {"no main", {file("readme.txt", "hi")}, "Error: main.tivra or main.bas not found in "},
      {"extract fails",
       {file("main.bas", "PRINT 1\n"), bad_sum},
       "Error: Failed to extract vurorizar: Checksum mismatch: Checksum mismatch for file: "
       "data/level.json\n"},
      {"traversal skipped",
       {file("../evil.bas", "X\n"), file("main.bas", "PRINT 1\n")},
       "[vurorizar] Skipping file with path traversal: ../evil.bas\n" + kRuns},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    // "import fails" becomes "import fails.vurorizar", while "Game.VurorIzar" has a dot already
    // and keeps its mixed case.
    if (name.find('.') == std::string::npos) name += ".vurorizar";
    std::string p = bundle(name, c.files);
    RunResult r = run({"--no-splash", p});
    // True when the wanted text ends with kRuns, as in "traversal skipped", where a warning comes
    // before it. The size test must come first: for a shorter text the unsigned subtraction would
    // wrap and compare would throw.
    const bool runs = c.want.size() >= kRuns.size() &&
                      c.want.compare(c.want.size() - kRuns.size(), kRuns.size(), kRuns) == 0;
    EXPECT_EQ(r.code, 1) << c.name;
    // Only the start is compared, because the "no main" message goes on with a folder name that
    // the test cannot know.
    EXPECT_EQ(r.err.rfind(c.want, 0), 0u) << c.name << ": " << r.err;
    // Checks both directions: the engine error must appear for games that start and must be absent
    // for the others.
    EXPECT_EQ(r.err.find(kNoEngine) != std::string::npos, runs) << c.name << ": " << r.err;
    EXPECT_TRUE(tmp_is_empty()) << c.name;
  }
  // A stray file inside tmp() would already fail the check in the loop; this looks in the folder
  // above it.
  EXPECT_FALSE(fs::exists(root() / "evil.bas"));
  EXPECT_FALSE(fs::exists(tmp().parent_path() / "evil.bas"));
}

TEST_F(LocalRunnerRun, InvalidKeySettingIsAStartUpError) {
  std::string p = bundle("g.vurorizar", {file("main.bas", "PRINT 1\n")});
  // One value is too short; another has the right length of 64 but uses a letter that is not a
  // hexadecimal digit. The message names no bundle path, unlike the errors from opening one.
  for (const std::string& value : std::vector<std::string>{"1234", std::string(64, 'g'), ""}) {
    RunResult r = run({p}, {"ZOVUVEVIDUZ_BUNDLE_KEY=" + value});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: ZOVUVEVIDUZ_BUNDLE_KEY must be exactly 64 hexadecimal digits\n");
  }
  // Another valid key opens nothing made with the default one.
  RunResult r = run({p}, {"ZOVUVEVIDUZ_BUNDLE_KEY=" + std::string(64, '7')});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: Failed to open vurorizar " + p +
                       ": Decryption failed: Decryption failed: authentication failed\n");
  // The key is a secret and must not be repeated in an error message.
  EXPECT_EQ(r.err.find(std::string(64, '7')), std::string::npos);
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace zv::player

namespace zv::player {
namespace {

// A process that dies without running any destructor still leaves no extracted files behind.
TEST(LocalRunnerCleanup, FolderIsRemovedAfterAnAbruptEnd) {
  auto dir = TempDir::create("zv-crash-");
  ASSERT_TRUE(dir.ok());
  fs::path victim = dir->path() / "victim";
  // The child registers the folder and then kills itself, while the parent outlives it and looks
  // at the result.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fs::create_directories(victim / "sub");
    std::ofstream(victim / "sub" / "secret.bas") << "PRINT 1\n";
    // Must come before the kill. On failure _exit ends the child at once, without running the
    // destructors and exit handlers it copied from the parent, and status 2 then fails the
    // WIFSIGNALED check below.
    if (!remove_after_exit(victim).ok()) ::_exit(2);
    ::kill(::getpid(), SIGKILL);  // no cleanup of any kind
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  bool gone = false;
  // The folder may go a little after the process has ended, so this polls up to 200 times with 10
  // ms pauses, about 2 seconds, and stops as soon as it is gone.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !fs::exists(victim);
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace zv::player
