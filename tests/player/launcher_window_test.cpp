// The launcher on a private X server: real clicks through xdotool, a stand-in for the file dialog
// program first on PATH, and the relaunched player running the chosen game.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "player/cli.h"
#include "player/display_check.h"
#include "player/launcher.h"
#include "player/player_process.h"
#include "player_window.h"
#include "support/sanitizers.h"
#include "support/xvfb.h"
#include "util/temp_dir.h"
// Last: the X11 headers define macros that clash with other code.
#include "support/x11_window.h"

namespace zv::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the tests click, in window points. The launcher's layout is fixed; InProcess checks that
// each point lies on its widget, so a layout change shows there first.
struct ClickPoint {
  int x, y;
};
constexpr ClickPoint kBrowseAt{431, 477};
constexpr ClickPoint kSizeListAt{615, 477};
constexpr ClickPoint kSize1280x720At{600, 412};  // the fourth entry of the list, which opens upwards
constexpr ClickPoint kLaunchAt{823, 477};

// Runs xdotool with these arguments; true when it succeeded.
bool run_xdotool(const std::vector<std::string>& args) {
  testing::ChildOptions o;
  o.args = args;
  o.search_path = true;
  testing::ChildProcess xdo("xdotool", o);
  return xdo.wait() == 0;
}

// Moves the pointer onto the visible launcher window at `at` and clicks the left button.
bool click_launcher(ClickPoint at) {
  return run_xdotool({"search", "--onlyvisible", "--name", "^ZovuvEviduz$", "mousemove", "--window", "%1",
                      std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

// The size of every viewable top-level window.
std::vector<std::pair<int, int>> viewable_window_sizes() {
  std::vector<std::pair<int, int>> sizes;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return sizes;
  ::Window root_ret = 0, parent_ret = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) sizes.emplace_back(a.width, a.height);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return sizes;
}

bool has_window(int w, int h) {
  for (auto [ww, hh] : viewable_window_sizes())
    if (ww == w && hh == h) return true;
  return false;
}

// Asks the launcher's window to close as a window manager's close button does.
bool close_launcher_window() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool sent = false;
  ::Window root_ret = 0, parent_ret = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n && !sent; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width != 1024 ||
          a.height != 576)
        continue;
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = children[i];
      ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
      ev.xclient.data.l[1] = CurrentTime;
      sent = XSendEvent(d, children[i], False, NoEventMask, &ev) != 0;
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

struct Rgb8 {
  int r = -1, g = -1, b = -1;
  bool near(Rgb8 o, int tolerance = 3) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};

// One pixel of the launcher's window (read back from the X server); all -1 without the window.
Rgb8 launcher_pixel(ClickPoint at) {
  Rgb8 out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  ::Window root_ret = 0, parent_ret = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n && out.r < 0; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width != 1024 ||
          a.height != 576)
        continue;
      if (XImage* img = XGetImage(d, children[i], at.x, at.y, 1, 1, AllPlanes, ZPixmap)) {
        const unsigned long p = XGetPixel(img, 0, 0);
        out = {static_cast<int>((p & img->red_mask) >> 16), static_cast<int>((p & img->green_mask) >> 8),
               static_cast<int>(p & img->blue_mask)};
        XDestroyImage(img);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

// What the launcher's window tells the window manager: its icon's size (from _NET_WM_ICON) and
// its smallest and largest sizes.
struct WindowHints {
  unsigned long icon_width = 0, icon_height = 0;
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};
std::optional<WindowHints> launcher_hints() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<WindowHints> out;
  ::Window root_ret = 0, parent_ret = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n && !out; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width != 1024 ||
          a.height != 576)
        continue;
      WindowHints h;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, children[i], XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, AnyPropertyType,
                             &type, &format, &items, &after, &data) == 0 &&
          data && format == 32 && items == 2) {
        h.icon_width = reinterpret_cast<unsigned long*>(data)[0];
        h.icon_height = reinterpret_cast<unsigned long*>(data)[1];
      }
      if (data) XFree(data);
      XSizeHints size{};
      long supplied = 0;
      if (XGetWMNormalHints(d, children[i], &size, &supplied)) {
        if (size.flags & PMinSize) h.min_width = size.min_width, h.min_height = size.min_height;
        if (size.flags & PMaxSize) h.max_width = size.max_width, h.max_height = size.max_height;
      }
      out = h;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

// The "stable" badge's green, at the right end of the badge: once it shows, a frame was drawn.
constexpr ClickPoint kBadgeAt{1011, 561};
constexpr Rgb8 kBadgeGreen{40, 167, 69};
// A point of the open size list (its first, selected entry, drawn blue) above the band, where the
// closed launcher shows the purple hills (more red than green).
constexpr ClickPoint kOpenListAt{543, 350};
bool size_list_open() {
  const Rgb8 c = launcher_pixel(kOpenListAt);
  return c.r >= 0 && c.g > c.r;
}

// Clicks at `at` until `done` holds: a click that lands while the window is still busy (a slow
// first frame) is not lost for the test, it is repeated.
bool click_until(ClickPoint at, const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    click_launcher(at);
    if (wait_until(done, 3s)) return true;
  }
  return false;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a stand-in for the file dialog program into `dir`: it records its arguments, one a line,
// in `dir`/dialog-args and answers `answer`, or cancels (status 1) when `answer` is empty.
void write_stand_in_dialog(const fs::path& dir, const std::string& answer) {
  const fs::path program = dir / kFileDialogProgram;
  {
    std::ofstream f(program);
    // Written aside and renamed: a test that sees the file sees all of it.
    const std::string args = (dir / "dialog-args").string();
    f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args << ".part'\nmv '" << args << ".part' '" << args << "'\n";
    if (answer.empty()) {
      f << "exit 1\n";
    } else {
      f << "printf '%s\\n' '" << answer << "'\n";
    }
  }
  fs::permissions(program, fs::perms::owner_all);
}

const char* const kDialogArgs =
    "--file-selection\n--title\nSelect Game\n"
    "--file-filter\nVurorIzar | *.vurorizar\n"
    "--file-filter\nTivra BASIC | *.tivra *.bas\n"
    "--file-filter\nAll Files | *\n";

class LauncherDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = TempDir::create("zv-dialog-");
    ASSERT_TRUE(t.ok());
    dir_.emplace(std::move(t).value());
    if (const char* p = getenv("PATH")) old_path_ = p;
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  void use_path(const std::string& path) { setenv("PATH", path.c_str(), 1); }

  std::optional<TempDir> dir_;
  std::string old_path_;
};

TEST_F(LauncherDialog, RunsTheDialogProgramWithTitleAndFiltersAndTakesItsAnswer) {
  write_stand_in_dialog(dir_->path(), "/home/p/My Game/space.vurorizar");
  use_path(dir_->path().string() + ":" + old_path_);
  std::ostringstream err;
  EXPECT_EQ(choose_game_file(err), "/home/p/My Game/space.vurorizar");
  EXPECT_EQ(read_text(dir_->path() / "dialog-args"), kDialogArgs);
  EXPECT_EQ(err.str(), "");
}

TEST_F(LauncherDialog, CancelledOrMissingDialogChangesNothing) {
  write_stand_in_dialog(dir_->path(), "");
  use_path(dir_->path().string() + ":" + old_path_);
  std::ostringstream err;
  EXPECT_EQ(choose_game_file(err), std::nullopt);
  EXPECT_EQ(err.str(), "");

  // Without the program: one line that says what is missing and what still works.
  fs::remove(dir_->path() / kFileDialogProgram);
  use_path(dir_->path().string());
  EXPECT_EQ(choose_game_file(err), std::nullopt);
  EXPECT_EQ(err.str(),
            "Browse...: the file dialog needs the program 'zenity', which was not found; drop a game file or "
            "folder on the window instead\n");
}

// The error view's Close button, and a point of its text box that no text reaches.
constexpr ClickPoint kCloseAt{933, 541};
constexpr ClickPoint kTextBoxAt{700, 400};

// The process the launcher started (its one child), or 0.
pid_t child_of(pid_t parent) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}


class LauncherWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new testing::Xvfb(1920, 1080); }
  static void TearDownTestSuite() {
    if (keep_alive_) XCloseDisplay(keep_alive_);
    keep_alive_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_ && xvfb_->ok()) << "Xvfb did not start";
    // The X server resets when its last client leaves and refuses connections meanwhile: one
    // connection held for the whole suite keeps a test's end from failing the next one's start.
    ASSERT_TRUE(wait_until(
        [] {
          if (!keep_alive_) keep_alive_ = XOpenDisplay(nullptr);
          return keep_alive_ != nullptr;
        },
        10s));
    auto t = TempDir::create("zv-launcher-");
    ASSERT_TRUE(t.ok());
    dir_.emplace(std::move(t).value());
    fs::create_directories(dir_->path() / "bin");
    if (const char* p = getenv("PATH")) path_ = p;
  }

  // Starts the player without arguments, the stand-in dialog first on PATH.
  std::unique_ptr<testing::PlayerProcess> start_launcher() {
    return std::make_unique<testing::PlayerProcess>(
        std::string(ZV_BINARY_DIR) + "/zovuveviduz", std::vector<std::string>{},
        std::set<std::string>{"EGL_PLATFORM", "WAYLAND_DISPLAY"},
        std::vector<std::string>{"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "PATH=" + (dir_->path() / "bin").string() + ":" + path_});
  }

  // Waits until the launcher's window has drawn a frame, then a moment more: a click reaches a
  // widget only once the window has drawn it.
  bool launcher_shown() {
    if (!wait_until([] { return launcher_pixel(kBadgeAt).near(kBadgeGreen); }, 60s)) return false;
    std::this_thread::sleep_for(300ms);
    return true;
  }

  // Starts the launcher, launches a game of this source through it and waits until that game has
  // ended; the launcher, still running, or null after a failure (the test has failed then).
  std::unique_ptr<testing::PlayerProcess> play_through_launcher(const std::string& source) {
    const fs::path game = dir_->path() / "game";
    fs::create_directories(game);
    std::ofstream(game / "main.bas") << source;
    write_stand_in_dialog(dir_->path() / "bin", game.string());
    auto launcher = start_launcher();
    if (!launcher->started() || !launcher_shown()) {
      ADD_FAILURE() << "the launcher did not show: " << launcher->err();
      return nullptr;
    }
    pid_t child = 0;
    if (click_until(kBrowseAt, [&] { return fs::exists(dir_->path() / "bin" / "dialog-args"); }))
      click_until(kLaunchAt, [&] { return (child = child_of(launcher->pid())) != 0; });
    if (child == 0 || !wait_until([&] { return !fs::exists("/proc/" + std::to_string(child)); }, 90s)) {
      ADD_FAILURE() << "the game did not start or did not end: " << launcher->err();
      return nullptr;
    }
    return launcher;
  }

  static testing::Xvfb* xvfb_;
  static Display* keep_alive_;
  std::optional<TempDir> dir_;
  std::string path_;
};
testing::Xvfb* LauncherWindow::xvfb_ = nullptr;
Display* LauncherWindow::keep_alive_ = nullptr;

TEST_F(LauncherWindow, InProcessDroppedFolderIsWhatLaunchReturns) {
  const fs::path game = dir_->path() / "rocket game";
  fs::create_directories(game);
  std::vector<std::string> problems;
  int step = 0, step_frame = 0;
  LauncherHooks hooks;
  hooks.before_frame = [&](int frame, const LauncherState& s, const LauncherLayout& layout) {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) problems.push_back(what);
    };
    auto next = [&] {
      ++step;
      step_frame = frame;
    };
    if (frame > 900) {  // about 15 seconds: give up
      problems.push_back("timed out at step " + std::to_string(step));
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      return;
    }
    if (frame - step_frame < 10) return;  // let the clicks of the last step arrive
    switch (step) {
      case 0:
        check(layout.browse.contains(kBrowseAt.x, kBrowseAt.y), "Browse... is not at kBrowseAt");
        check(layout.size_list.contains(kSizeListAt.x, kSizeListAt.y), "the size list is not at kSizeListAt");
        check(layout.launch.contains(kLaunchAt.x, kLaunchAt.y), "Launch is not at kLaunchAt");
        check(layout.launch.right - layout.launch.left == 100 && layout.launch.bottom - layout.launch.top == 30,
              "Launch is not 100 by 30");
        check(layout.game_box.right - layout.game_box.left == 280, "the game box is not 280 wide");
        check(s.game_label() == "No file selected", "start label");
        click_launcher(kLaunchAt);  // disabled: nothing happens
        next();
        break;
      case 1: {
        check(!s.choice() && !s.close_requested(), "the disabled Launch answered");
        // Two items dropped at once: the folder first.
        for (const std::string& p : {game.string(), (dir_->path() / "other.vurorizar").string()}) {
          SDL_Event drop{};
          drop.type = SDL_DROPFILE;
          drop.drop.file = SDL_strdup(p.c_str());
          SDL_PushEvent(&drop);
        }
        next();
        break;
      }
      case 2:
        check(s.selected_path() == game.string(), "the dropped folder was not selected");
        check(s.game_label() == "rocket game", "the game box does not show the folder's name");
        click_launcher(kSizeListAt);
        next();
        break;
      case 3:
        click_launcher(kSize1280x720At);
        next();
        break;
      case 4:
        check(s.window_size_index() == 3, "the list did not select 1280x720 at kSize1280x720At");
        click_launcher(kLaunchAt);
        next();
        break;
      default:
        break;
    }
  };
  const LauncherOutcome out = run_launcher_window(hooks);
  for (const auto& p : problems) ADD_FAILURE() << p;
  ASSERT_TRUE(out.choice);
  EXPECT_EQ(*out.choice, (LaunchChoice{game.string(), WindowSize{1280, 720}, false}));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_FALSE(has_window(1024, 576)) << "the window is still open";
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL's video was not released";
}

TEST_F(LauncherWindow, BrowseSizeAndLaunchRunTheGameAndTheParentEndsWithItsStatus) {
  const fs::path game = dir_->path() / "game";
  fs::create_directories(game);
  // The game runs until the test has seen its window (the file "seen"), then ends.
  std::ofstream(game / "main.bas") << "SAVETEXT \"ran.txt\", \"played\"\n"
                                      "DO WHILE FILEEXISTS(\"seen\") = 0\n  DELAY 20\nLOOP\n";
  // The dialog answers the source file: the relay starts its folder.
  write_stand_in_dialog(dir_->path() / "bin", (game / "main.bas").string());
  auto player = start_launcher();
  ASSERT_TRUE(player->started());
  ASSERT_TRUE(launcher_shown()) << player->err();

  ASSERT_TRUE(click_until(kBrowseAt, [&] { return fs::exists(dir_->path() / "bin" / "dialog-args"); }));
  EXPECT_EQ(read_text(dir_->path() / "bin" / "dialog-args"), kDialogArgs);
  ASSERT_TRUE(click_until(kSizeListAt, size_list_open));
  ASSERT_TRUE(click_until(kSize1280x720At, [] { return !size_list_open(); }));
  ASSERT_TRUE(click_until(kLaunchAt, [] { return !has_window(1024, 576); }));

  // The launcher closes and the game runs in a window of the chosen size.
  EXPECT_TRUE(wait_until([&] { return fs::exists(game / "ran.txt"); }, 90s)) << player->err();
  EXPECT_TRUE(wait_until([] { return has_window(1280, 720); }, 10s));
  EXPECT_FALSE(has_window(1024, 576));
  EXPECT_EQ(read_text(game / "ran.txt"), "played");
  std::ofstream(game / "seen") << "";
  EXPECT_EQ(player->wait_for(60s), 0) << player->err();
}

// A game that cannot start (here: no main file) leaves its message in the launcher's window until it
// is dismissed; then the launcher ends with the game's status.
TEST_F(LauncherWindow, AGameFolderWithoutMainFileIsShownAndEndsTheParentWithOne) {
  const fs::path empty = dir_->path() / "empty";
  fs::create_directories(empty);
  write_stand_in_dialog(dir_->path() / "bin", empty.string());
  auto player = start_launcher();
  ASSERT_TRUE(player->started());
  ASSERT_TRUE(launcher_shown()) << player->err();
  ASSERT_TRUE(click_until(kBrowseAt, [&] { return fs::exists(dir_->path() / "bin" / "dialog-args"); }));
  // The launcher's window goes while the game starts; on a quiet machine the game fails and the window
  // is back with its message before the test looks, so either one shows that Launch was taken.
  const auto message_shown = [] { return launcher_pixel(kCloseAt).b > launcher_pixel(kCloseAt).r + 40; };
  ASSERT_FALSE(message_shown());
  ASSERT_TRUE(click_until(kLaunchAt, [&] { return !has_window(1024, 576) || message_shown(); }));
  // The child wrote on the inherited standard error, and the message came back on screen.
  ASSERT_TRUE(wait_until(message_shown, 60s)) << player->err();
  EXPECT_NE(player->err().find("Error: main.tivra or main.bas not found in " + empty.string()), std::string::npos)
      << player->err();
  EXPECT_FALSE(player->wait_for(0ms));
  ASSERT_TRUE(click_until(kCloseAt, [] { return !has_window(1024, 576); }));
  EXPECT_EQ(player->wait_for(60s), 1);
}

TEST_F(LauncherWindow, ClosingTheWindowEndsWithZeroAndStartsNothing) {
  const fs::path game = dir_->path() / "game";
  fs::create_directories(game);
  std::ofstream(game / "main.bas") << "SAVETEXT \"ran.txt\", \"played\"\n";
  write_stand_in_dialog(dir_->path() / "bin", game.string());
  auto player = start_launcher();
  ASSERT_TRUE(player->started());
  ASSERT_TRUE(launcher_shown()) << player->err();
  // The window carries its icon and cannot be resized.
  const auto hints = launcher_hints();
  ASSERT_TRUE(hints);
  EXPECT_EQ(hints->icon_width, 1024u);
  EXPECT_EQ(hints->icon_height, 1024u);
  EXPECT_EQ(hints->min_width, 1024);
  EXPECT_EQ(hints->min_height, 576);
  EXPECT_EQ(hints->max_width, 1024);
  EXPECT_EQ(hints->max_height, 576);
  // A game chosen, then the window closed.
  ASSERT_TRUE(click_until(kBrowseAt, [&] { return fs::exists(dir_->path() / "bin" / "dialog-args"); }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(close_launcher_window());
  EXPECT_EQ(player->wait_for(30s), 0) << player->err();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(game / "ran.txt"));
  EXPECT_EQ(player->err(), "");
}

// A game that ends with a runtime error leaves its friendly message in the launcher's window, with
// its file and line, until the player closes it; the report's JSON line still reaches standard error.
TEST_F(LauncherWindow, ARuntimeErrorStaysOnScreenUntilClosed) {
  auto launcher = play_through_launcher("SCREEN 320, 200\nCLS 1\nx = 0\nPRINT 1 / x\n");
  ASSERT_TRUE(launcher);

  // The error view: the dark box of the text and the Close button, until Close is pressed.
  ASSERT_TRUE(wait_until([] { return launcher_pixel(kCloseAt).b > launcher_pixel(kCloseAt).r + 40; }, 30s))
      << launcher->err();
  const Rgb8 box = launcher_pixel(kTextBoxAt);
  EXPECT_TRUE(box.r < 60 && box.g < 60 && box.b < 70) << box.r << "," << box.g << "," << box.b;
  if (const char* keep = getenv("ZV_SCREENSHOT_DIR")) {
    testing::ChildOptions o;
    o.args = {"-window", "root", (fs::path(keep) / "launcher_error.png").string()};
    testing::ChildProcess shot("/usr/bin/import", o);
    shot.wait();
  }
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(has_window(1024, 576)) << "the message did not stay";
  EXPECT_FALSE(launcher->wait_for(0ms));
  const std::string err = launcher->err();
  EXPECT_NE(err.find("{\"type\":\"runtime_error\",\"message\":\"Division by zero\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"file\":\"main.bas\",\"line\":4"), std::string::npos) << err;

  ASSERT_TRUE(click_until(kCloseAt, [] { return !has_window(1024, 576); }));
  EXPECT_EQ(launcher->wait_for(30s), 0) << launcher->err();
}

// When the game it started has ended, the launcher ends too, at once and with the game's status.
TEST_F(LauncherWindow, EndsPromptlyAfterItsGame) {
  auto launcher = play_through_launcher("SCREEN 320, 200\nCLS 2\nDELAY 1000\n");
  ASSERT_TRUE(launcher);
  const auto game_gone = std::chrono::steady_clock::now();
  EXPECT_EQ(launcher->wait_for(30s), 0) << launcher->err();
  EXPECT_LT(std::chrono::steady_clock::now() - game_gone, 2s) << "the launcher outlived its game";
  EXPECT_FALSE(has_window(1024, 576));
}

TEST(LauncherNoDisplay, WithoutAWindowTheReasonIsWrittenAndTheExitCodeIsOne) {
  // Without a display SDL falls back to drivers that show nothing; the launcher takes none of them.
  testing::PlayerProcess player(std::string(ZV_BINARY_DIR) + "/zovuveviduz", {},
                                {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
  ASSERT_TRUE(player.started());
  EXPECT_EQ(player.wait_for(30s), 1);
  // (SDL's own probing may write a line of its own before ours.)
  const std::string reason = "Error: cannot open the launcher window: " + std::string(kNoDisplay) +
                             ": DISPLAY is not set, WAYLAND_DISPLAY is not set\n";
  const std::string err = player.err();
  EXPECT_TRUE(err.size() >= reason.size() && err.compare(err.size() - reason.size(), reason.size(), reason) == 0)
      << err;
}

TEST(LauncherNoDisplay, AnUnreachableDisplayIsNamedWithTheReasonsGiven) {
  // A display whose server is not there: the launcher and a game both name the variable's value, the
  // system's error for its socket and SDL's own error, whether SDL fell back to a driver that shows
  // nothing or was asked for X11 by name.
  auto game = TempDir::create("zv-nodisplay-");
  ASSERT_TRUE(game.ok());
  std::ofstream(game->path() / "main.bas") << "PRINT 1\n";
  const std::string socket =
      "DISPLAY is \":9999\" (cannot connect to /tmp/.X11-unix/X9999: No such file or directory";
  const std::string after_fallback = socket + "; SDL: x11 not available), WAYLAND_DISPLAY is not set";
  struct Case {
    std::vector<std::string> args, env;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {{},
            {"DISPLAY=:9999", "SDL_VIDEODRIVER=x11"},
            "Error: cannot open the launcher window: x11 not available: " + socket +
                "), WAYLAND_DISPLAY is not set"},
           {{},
            {"DISPLAY=:9999"},
            "Error: cannot open the launcher window: " + std::string(kNoDisplay) + ": " + after_fallback},
           {{"--no-splash", game->path().string()},
            {"DISPLAY=:9999"},
            "Failed to create event loop: " + std::string(kNoDisplay) + ": " + after_fallback},
       }) {
    testing::PlayerProcess player(std::string(ZV_BINARY_DIR) + "/zovuveviduz", c.args,
                                  {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, c.env);
    ASSERT_TRUE(player.started());
    EXPECT_EQ(player.wait_for(30s), 1) << player.err();
    EXPECT_NE(player.err().find(c.expected), std::string::npos) << player.err();
  }
}

}  // namespace
}  // namespace zv::player

namespace zv::player {
namespace {

// The launcher comes back with the message of every game that failed, also on a window system with no
// other client (one that resets whenever its last client leaves): ten launches in a row, each game
// stopping before it runs, each message read back from the error view as it was drawn.
TEST(LauncherRelay, ShowsTheMessageOfEveryFailedGameTenTimesInARow) {
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  auto t = TempDir::create("zv-relay-");
  ASSERT_TRUE(t.ok());
  const fs::path broken = t.value().path() / "broken", empty = t.value().path() / "empty";
  fs::create_directories(broken);
  fs::create_directories(empty);
  std::ofstream(broken / "main.bas") << "PRINT 1\nIF x THEN GOTO done\n";
  const char* keep = getenv("ZV_SCREENSHOT_DIR");
  // Between two launches this test holds a connection of its own (in life a desktop always has
  // clients); from the moment the launcher's window shows, the launcher's are the only ones.
  Display* between = nullptr;
  // Ten in a row in the release build; one of each kind under the sanitizers, where each launch
  // costs seconds.
#if ZV_ASAN
  constexpr int kLaunches = 2;
#else
  constexpr int kLaunches = 10;
#endif
  for (int i = 0; i < kLaunches; ++i) {
    const fs::path game = i % 2 == 0 ? broken : empty;
    ASSERT_TRUE(wait_until([&] { return (between = XOpenDisplay(nullptr)) != nullptr; }, 10s));
    LauncherHooks hooks;
    hooks.before_frame = [&](int frame, LauncherState& s, const LauncherLayout&) {
      if (frame == 0 && between) {
        XCloseDisplay(between);
        between = nullptr;
      }
      if (frame == 1) {
        s.choose(game.string());
        s.launch();
      }
    };
    std::optional<std::string> heading, text;
    ErrorViewHooks error_hooks;
    error_hooks.after_frame = [&](const ErrorViewFrame& f) {
      heading = f.heading;
      text = f.text;
      if (keep && f.frame == 3 && i < 2) {
        testing::ChildOptions o;
        o.args = {"-window", "root", (fs::path(keep) / ("launcher_start_error_" + std::to_string(i) + ".png")).string()};
        testing::ChildProcess shot("/usr/bin/import", o);
        shot.wait();
      }
      return f.frame >= (keep && i < 2 ? 4 : 1);  // drawn, then dismissed
    };
    EXPECT_EQ(relay_launch(std::string(ZV_BINARY_DIR) + "/zovuveviduz", hooks, error_hooks), 1) << "launch " << i;
    ASSERT_TRUE(text) << "launch " << i << ": the launcher did not come back";
    EXPECT_EQ(*heading, "The game could not start");
    if (game == broken) {
      EXPECT_NE(text->find("Location: main.bas, line 2, column "), std::string::npos) << *text;
      EXPECT_EQ(text->find_first_of("`*#<"), std::string::npos) << *text;
    } else {
      EXPECT_EQ(*text, "Error: main.tivra or main.bas not found in " + empty.string() + "\n");
    }
  }
}

// What the launcher's notes view showed for a game that ran to its end.
struct NotesShown {
  int status = -1;
  std::optional<std::string> heading, text;
};

// Launches a game of `source` from the launcher under a private X server and reads the view it comes
// back to (with ZV_SHOT_DIR set, a picture of it is kept as `shot`).
NotesShown notes_of_a_run(const std::string& source, const char* shot) {
  NotesShown shown;
  testing::Xvfb xvfb;
  if (!xvfb.ok()) {
    ADD_FAILURE() << "Xvfb did not start";
    return shown;
  }
  auto t = TempDir::create("zv-relay-");
  if (!t.ok()) {
    ADD_FAILURE() << "no temporary folder";
    return shown;
  }
  const fs::path game = t.value().path() / "game";
  fs::create_directories(game);
  std::ofstream(game / "main.bas") << source;
  const char* keep = getenv("ZV_SHOT_DIR");
  LauncherHooks hooks;
  hooks.before_frame = [&](int frame, LauncherState& s, const LauncherLayout&) {
    if (frame == 1) {
      s.choose(game.string());
      s.launch();
    }
  };
  ErrorViewHooks error_hooks;
  error_hooks.after_frame = [&](const ErrorViewFrame& f) {
    shown.heading = f.heading;
    shown.text = f.text;
    if (keep && f.frame == 3) {
      if (auto picture = testing::window_shot(1024, 576)) keep_shot(*picture, shot);
    }
    return f.frame >= (keep ? 4 : 1);
  };
  shown.status = relay_launch(std::string(ZV_BINARY_DIR) + "/zovuveviduz", hooks, error_hooks);
  return shown;
}

// A game that runs to its end but drew with an image name that no load made: its standard error may be
// nowhere a person looks, so the launcher shows the note when the game has ended.
TEST(LauncherRelay, TheNotesOfAGameThatRanAreShownWhenItEnds) {
  const auto shown = notes_of_a_run(
      "SCREEN 320, 200\nNEWIMAGE 16, 16, 14, \"hero\"\nPUTIMAGE (100, 100), \"heor\"\n", "launcher_notes");
  EXPECT_EQ(shown.status, 0);
  ASSERT_TRUE(shown.text) << "the launcher did not come back";
  EXPECT_EQ(*shown.heading, "The game ran, with notes");
  EXPECT_EQ(*shown.text,
            "main.bas, line 3: PUTIMAGE names \"heor\", an image that no load made, so nothing is drawn with it. "
            "Images loaded: \"hero\".\n");
}

// A key name that is no key is noted once, through the launcher's notes; a real key's name is not.
TEST(LauncherRelay, AKeyNameThatIsNoKeyIsNotedOnceInTheNotesView) {
  const auto shown = notes_of_a_run("SCREEN 320, 200\nFOR i = 1 TO 3\n  IF KEYDOWN(\"SPCAE\") THEN n = n + 1\n"
                                    "  IF KEYDOWN(\"SPACE\") THEN n = n + 1\n  YIELD\nNEXT i\n",
                                    "launcher_key_note");
  EXPECT_EQ(shown.status, 0);
  ASSERT_TRUE(shown.text) << "the launcher did not come back";
  const std::string& text = *shown.text;
  EXPECT_EQ(*shown.heading, "The game ran, with notes");
  EXPECT_TRUE(text.starts_with("main.bas, line 3: KEYDOWN(\"SPCAE\") names no key, so it is never true. Did you "
                               "mean \"SPACE\"? Keys are named LEFT, RIGHT, UP, DOWN, SPACE,"))
      << text;
  EXPECT_EQ(text.find("KEYDOWN(", text.find("KEYDOWN(") + 1), std::string::npos) << text;  // once, not for SPACE
}

}  // namespace
}  // namespace zv::player
