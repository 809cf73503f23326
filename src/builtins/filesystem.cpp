#include "builtins/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>

#include "core/value.h"
#include "util/base64.h"
#include "util/file_read.h"
#include "util/game_name.h"
#include "util/quit_signal.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zv::builtins {

namespace fs = std::filesystem;

namespace {

using util::open_failure;
using util::regular_file_check;

std::string reason(int code) { return util::file_failure_text(code); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A file past the process's size limit makes write(2) fail with EFBIG rather than end the process.
void ignore_file_size_signal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGXFSZ, SIG_IGN); });
}


std::string temp_name() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t mix = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(
                          std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (counter.fetch_add(1) << 40);
  char buf[40];
  std::snprintf(buf, sizeof buf, ".zv-save-%016llx.tmp", static_cast<unsigned long long>(mix));
  return buf;
}

bool is_temp_name(std::string_view name) {
  return name.size() > 13 && name.starts_with(".zv-save-") && name.ends_with(".tmp");
}

std::atomic<bool> g_unnamed_temps{true};

// Held while this process makes a named temporary file and locks it, and while it tries the lock of
// a file it may remove: no sweep of this process sees one of its own files unlocked.
std::mutex& temp_files_mu() {
  static std::mutex mu;
  return mu;
}

// A listing of the folder open at `dir` (which stays open), or null.
DIR* open_listing(int dir) {
  Fd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.ok()) return nullptr;
  DIR* listing = ::fdopendir(own.get());
  if (listing) (void)own.release();  // closed with the listing
  return listing;
}

bool same_file(int dir, const char* name, int fd) {
  struct stat named {}, held {};
  return ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Removes the temporary files that earlier saves left in the folder open at `dir`. A save holds a
// lock on its temporary file from its making to its rename, so one that nobody locks was left by a
// process that ended in the middle of a save. A file whose lock cannot be tried is left alone.
void sweep_stale_temps(int dir) {
  std::vector<std::string> names;
  {
    DIR* listing = open_listing(dir);
    if (!listing) return;
    while (const dirent* e = ::readdir(listing))
      if (is_temp_name(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(listing);
  }
  for (const std::string& name : names) {
    std::lock_guard lock(temp_files_mu());
    Fd f(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.ok()) f = Fd(::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.ok() || regular_file_check(f.get()) != 0) continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save under way
    if (same_file(dir, name.c_str(), f.get())) (void)::unlinkat(dir, name.c_str(), 0);
  }
}

// What replacing a file keeps of it.
struct ReplacedFile {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

// The new content of the file `name` in the folder open at `dir`, written into a temporary file
// beside it: an unnamed one where the system makes them, else a hidden named one removed on every
// failure. The temporary file is locked while it lives, so that the next save into the folder, of
// this process or another, removes it only once its writer has gone. commit() gives it the owner
// and permissions of the file it replaces, flushes it to the disk and renames it over `name` in one
// step, then flushes the folder.
class PendingFile {
 public:
  static Result<PendingFile, int> begin(Fd dir, std::string name, std::optional<ReplacedFile> replaced) {
    ignore_file_size_signal();
    sweep_stale_temps(dir.get());
    PendingFile p;
    p.dir_ = std::move(dir);
    p.name_ = std::move(name);
    p.replaced_ = replaced;
    static const bool proc_fds = ::access("/proc/self/fd", X_OK) == 0;
    if (proc_fds && g_unnamed_temps.load()) {
      p.file_ = Fd(::openat(p.dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
      if (!p.file_.ok() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        return err(errno);
      if (p.file_.ok()) (void)::flock(p.file_.get(), LOCK_EX);  // nobody else can see it yet
    }
    for (int tries = 0; !p.file_.ok(); ++tries) {
      if (tries > 100) return err(EEXIST);
      std::lock_guard lock(temp_files_mu());
      p.temp_ = temp_name();
      // Read and write: the game may read back what it has printed so far (PendingFile::reader).
      p.file_ = Fd(::openat(p.dir_.get(), p.temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (!p.file_.ok()) {
        const int e = errno;
        p.temp_.clear();
        if (e == EEXIST) continue;
        return err(e);
      }
      // Another process's sweep may have taken the file between its making and its lock: it removes
      // it, and another is made. Where locks cannot be taken, no sweep takes it either.
      const bool taken = ::flock(p.file_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (taken || !same_file(p.dir_.get(), p.temp_.c_str(), p.file_.get())) {
        p.file_.reset();
        p.temp_.clear();
      }
    }
    return p;
  }

  PendingFile(PendingFile&&) = default;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() { discard(); }

  // A quit does not wait for it: until commit() nothing is in the file's place, and a temporary file
  // cut short is swept by the next save. (write_whole holds the quit from the first byte on.)
  int append(std::string_view text) { return write_all(file_.get(), text); }

  // A second descriptor of the temporary file, which stays readable whatever becomes of this one.
  Fd reader() const { return Fd(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0)); }

  int commit() {
    util::ForcedExitHold hold;
    if (replaced_) {
      // The owner where the process may set it (the group alone where only that is allowed), then
      // the permissions, which a change of owner may have cleared.
      if (::fchown(file_.get(), replaced_->uid, replaced_->gid) != 0)
        (void)::fchown(file_.get(), static_cast<uid_t>(-1), replaced_->gid);
      (void)::fchmod(file_.get(), replaced_->mode & 07777);
    }
    if (::fsync(file_.get()) != 0) return errno;
    if (temp_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
      for (int tries = 0;; ++tries) {
        temp_ = temp_name();
        if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        const int e = errno;
        temp_.clear();
        if (e != EEXIST || tries > 100) return e;
      }
    }
    if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) return errno;
    temp_.clear();
    file_.reset();
    (void)::fsync(dir_.get());  // the rename itself is done; some file systems cannot flush a folder
    return 0;
  }

 private:
  PendingFile() = default;
  void discard() {
    if (!temp_.empty() && dir_.ok()) (void)::unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
  }

  Fd dir_;
  std::string name_;
  std::optional<ReplacedFile> replaced_;
  Fd file_;
  std::string temp_;  // the temporary file's name in `dir_`, empty while it has none
};

// The first `bytes` of a temporary file, read through a descriptor of its own.
class TempFileText : public WrittenText {
 public:
  TempFileText(Fd fd, std::uint64_t bytes, std::string prefix)
      : fd_(std::move(fd)), bytes_(bytes), prefix_(std::move(prefix)) {}
  Result<std::string> read() override {
    std::string text(bytes_, '\0');
    std::uint64_t at = 0;
    while (at < bytes_) {
      const ssize_t n = ::pread(fd_.get(), text.data() + at, bytes_ - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(prefix_ + reason(errno));
      if (n == 0) break;
      at += static_cast<std::uint64_t>(n);
    }
    text.resize(at);
    return text;
  }

 private:
  Fd fd_;
  std::uint64_t bytes_;
  std::string prefix_;
};

// Text kept in memory, for WrittenText.
class HeldText : public WrittenText {
 public:
  explicit HeldText(std::string text) : text_(std::move(text)) {}
  Result<std::string> read() override { return std::move(text_); }

 private:
  std::string text_;
};

// A whole file written through a PendingFile; failures read "<prefix><reason>".
class LocalWriter : public FileWriter {
 public:
  LocalWriter(PendingFile file, std::string prefix) : file_(std::move(file)), prefix_(std::move(prefix)) {}
  Status write(std::string_view text) override {
    if (done_) return err(prefix_ + reason(EBADF));
    if (int e = file_->append(text)) {
      file_.reset();
      done_ = true;
      return err(prefix_ + reason(e));
    }
    return {};
  }
  Status finish() override {
    if (done_) return err(prefix_ + reason(EBADF));
    done_ = true;
    const int e = file_->commit();
    file_.reset();
    if (e) return err(prefix_ + reason(e));
    return {};
  }
  Result<std::unique_ptr<WrittenText>> written(std::uint64_t bytes) const override {
    if (done_) return err(prefix_ + reason(EBADF));
    Fd fd = file_->reader();
    if (!fd.ok()) return err(prefix_ + reason(errno));
    return std::unique_ptr<WrittenText>(std::make_unique<TempFileText>(std::move(fd), bytes, prefix_));
  }

 private:
  std::optional<PendingFile> file_;
  std::string prefix_;
  bool done_ = false;
};

// What replacing the entry `name` of the folder `dir` would replace: nothing for a new file, else
// what the regular file there keeps. A link (unless `at_flags` follows it), a folder, a FIFO, a file
// the process may not write, and in a game folder a file with a second name (EMLINK) are refused,
// as an errno or kNotRegularFile.
Result<std::optional<ReplacedFile>, int> replaced_file(int dir, const std::string& name, int at_flags,
                                                       bool in_game_folder) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, at_flags) != 0) {
    if (errno == ENOENT) return std::optional<ReplacedFile>{};
    return err(errno);
  }
  if (S_ISLNK(st.st_mode)) return err(ELOOP);
  if (S_ISDIR(st.st_mode)) return err(EISDIR);
  if (!S_ISREG(st.st_mode)) return err(util::kNotRegularFile);
  if (in_game_folder && st.st_nlink > 1) return err(EMLINK);
  if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS | (at_flags & AT_SYMLINK_NOFOLLOW)) != 0) return err(errno);
  return std::optional<ReplacedFile>{ReplacedFile{st.st_mode, st.st_uid, st.st_gid}};
}

// A writer for a file outside any sandbox: its folder is opened as the platform finds it; a final
// link is written through to the file it names.
Result<std::unique_ptr<FileWriter>, int> start_unconfined_write(const fs::path& path, std::string prefix) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    target = fs::weakly_canonical(target, ec);
    if (ec) return err(ec.value());
  }
  if (!target.has_filename()) return err(EISDIR);
  const fs::path parent = target.parent_path();
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return err(errno);
  const std::string name = target.filename().string();
  auto replaced = replaced_file(dir.get(), name, 0, false);
  if (!replaced.ok()) return err(replaced.error());
  auto pending = PendingFile::begin(std::move(dir), name, *replaced);
  if (!pending.ok()) return err(pending.error());
  return std::unique_ptr<FileWriter>(std::make_unique<LocalWriter>(std::move(pending).value(), std::move(prefix)));
}

Status write_whole(Result<std::unique_ptr<FileWriter>> writer, std::string_view content) {
  if (!writer.ok()) return err(writer.error());
  util::ForcedExitHold hold;  // from the first byte to the rename
  if (auto st = (*writer)->write(content); !st.ok()) return st;
  return (*writer)->finish();
}

// Text held in memory until finish() writes it whole through `fs`.
class BufferedWriter : public FileWriter {
 public:
  BufferedWriter(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  Status write(std::string_view text) override {
    text_ += text;
    return {};
  }
  Status finish() override { return fs_.write_text(path_, text_); }
  Result<std::unique_ptr<WrittenText>> written(std::uint64_t bytes) const override {
    return std::unique_ptr<WrittenText>(std::make_unique<HeldText>(text_.substr(0, bytes)));
  }

 private:
  FileSystem& fs_;
  std::string path_;
  std::string text_;
};

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string bytes_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Result<std::string> bytes_to_text(Bytes bytes, std::string_view path) {
  std::string text = bytes_text(bytes);
  if (!utf8::valid(text))
    return err("Cannot read '" + std::string(path) + "': stream did not contain valid UTF-8");
  return text;
}

}  // namespace

void use_unnamed_temporary_files(bool use) { g_unnamed_temps.store(use); }

// The reads with a cap, for the file systems that have their files in memory or from a host: the
// file is taken whole, then measured.
Result<std::string> FileSystem::read_text_at_most(std::string_view path, std::uint64_t max_bytes) {
  auto text = read_text(path);
  if (text.ok() && text->size() > max_bytes)
    return err("Cannot read '" + std::string(path) + "': " + util::file_failure_text(util::kFileTooLarge, max_bytes));
  return text;
}

Result<Bytes> FileSystem::read_bytes_at_most(std::string_view path, std::uint64_t max_bytes) {
  auto bytes = read_bytes(path);
  if (bytes.ok() && bytes->size() > max_bytes)
    return err("Cannot read '" + std::string(path) + "': " + util::file_failure_text(util::kFileTooLarge, max_bytes));
  return bytes;
}

Result<std::string> FileSystem::read_base64_at_most(std::string_view path, std::uint64_t max_bytes) {
  auto text = read_base64(path);
  if (text.ok() && text->size() / 4 * 3 > max_bytes + 2)  // the bytes it holds, give or take the padding
    return err("Cannot read '" + std::string(path) + "': " + util::file_failure_text(util::kFileTooLarge, max_bytes));
  return text;
}

Result<util::HeldBytes> FileSystem::read_bytes_for_decoder(std::string_view path, std::uint64_t max_bytes,
                                                          const std::function<bool()>& stop) {
  auto bytes = read_bytes_at_most(path, max_bytes);
  if (!bytes.ok()) return err(bytes.error());
  auto hold = util::waiting_load_bytes().take(bytes->size(), stop);
  if (!hold)
    return err("Cannot read '" + std::string(path) + "': " + util::file_failure_text(util::kReadStopped));
  return util::HeldBytes{std::move(bytes).value(), std::move(*hold)};
}

namespace {

// The capped Base64 read of the file systems that read local files: sized before it is read.
template <typename Fs>
Result<std::string> base64_of_capped_read(Fs& fs, std::string_view path, std::uint64_t max_bytes) {
  auto bytes = fs.read_bytes_at_most(path, max_bytes);
  if (!bytes.ok()) return err(bytes.error());
  return base64::encode(*bytes);
}

}  // namespace

std::string read_failure_reason(std::string_view error, std::string_view path) {
  const std::string prefix = "Cannot read '" + std::string(path) + "': ";
  if (error.starts_with(prefix)) error.remove_prefix(prefix.size());
  return std::string(error);
}

Result<std::unique_ptr<FileWriter>> FileSystem::start_write(std::string_view path) {
  return std::unique_ptr<FileWriter>(std::make_unique<BufferedWriter>(*this, std::string(path)));
}

namespace {

std::string hard_link_refusal(std::string_view path) {
  return "Access denied: path '" + std::string(path) +
         "' is a hard-linked file (it has another name elsewhere); give the game a copy of its own";
}

std::string outside_refusal(std::string_view path) {
  return "Access denied: path '" + std::string(path) + "' is outside the game directory";
}

// The names of the folders and the file of `resolved` below `root`.
std::vector<std::string> parts_below(const fs::path& resolved, const fs::path& root) {
  std::vector<std::string> parts;
  for (const auto& part : resolved.lexically_relative(root))
    if (!part.empty() && part != ".") parts.push_back(part.string());
  return parts;
}

// Where a name lands inside the game folder: the folder that holds it, open, and its last part's name
// there ("." when the name is a folder: the game folder itself, or one a link's ".." leads to).
struct Place {
  Fd dir;
  std::string name;
};

// Why a name could not be placed: a refusal's whole text, or the errno of a step of the walk (and
// whether it came from making a folder).
struct PlaceFailure {
  std::string refusal;
  int code = 0;
  bool making = false;
};

constexpr int kMaxLinkHops = 40;

// Walks down from `root` to the place of `parts`, one folder at a time and never through a link:
// a symbolic link met on the way (the last part included) is read and followed to where it really
// leads, its target walked instead (a target that passes above the root, `../game/slots`, is resolved
// as a whole and walked from the root when it comes back in); a link that leads out of the root
// refuses the name. With `make`, missing folders are made. The last part need not exist.
Result<Place, PlaceFailure> walk_in_root(const fs::path& root, const std::vector<std::string>& parts, bool make,
                                         std::string_view shown) {
  std::vector<Fd> dirs;
  dirs.emplace_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirs.back().ok()) return err(PlaceFailure{"Invalid sandbox directory: " + reason(errno)});
  std::deque<std::string> rest(parts.begin(), parts.end());
  int hops = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {  // only from a link's target: the game's own name is judged by its text
      if (dirs.size() > 1) {
        dirs.pop_back();
        continue;
      }
      // A link's target that passes through the game folder's parent, as `ln -s` and version control
      // write it (`../game/slots/slot1.txt`): where it really leads decides, and only a place outside
      // the game folder refuses the name.
      fs::path full = root.parent_path();
      for (const std::string& step : rest) full /= step;
      std::error_code ec;
      full = fs::weakly_canonical(full, ec);
      if (ec) return err(PlaceFailure{{}, ec.value()});  // a link that loops, say
      if (!is_within(full, root)) return err(PlaceFailure{outside_refusal(shown)});
      const std::vector<std::string> below = parts_below(full, root);
      rest.assign(below.begin(), below.end());
      continue;
    }
    const int here = dirs.back().get();
    struct stat st {};
    const bool present = ::fstatat(here, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && errno != ENOENT) return err(PlaceFailure{{}, errno});
    if (present && S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops) return err(PlaceFailure{{}, ELOOP});
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
      const ssize_t n = ::readlinkat(here, part.c_str(), target.data(), target.size());
      if (n < 0) return err(PlaceFailure{{}, errno});
      target.resize(static_cast<std::size_t>(n));
      std::vector<std::string> steps;
      if (target.starts_with('/')) {
        std::error_code ec;
        const fs::path full = fs::weakly_canonical(fs::path(target), ec);
        if (ec || !is_within(full, root)) return err(PlaceFailure{outside_refusal(shown)});
        dirs.resize(1);
        steps = parts_below(full, root);
      } else {
        for (std::size_t start = 0; start <= target.size();) {
          std::size_t slash = target.find('/', start);
          if (slash == std::string::npos) slash = target.size();
          steps.push_back(target.substr(start, slash - start));
          start = slash + 1;
        }
      }
      rest.insert(rest.begin(), steps.begin(), steps.end());
      continue;
    }
    if (rest.empty()) return Place{std::move(dirs.back()), part};
    Fd next(::openat(here, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool made = false;
    if (!next.ok() && errno == ENOENT && make) {
      made = true;
      if (::mkdirat(here, part.c_str(), 0777) != 0 && errno != EEXIST) return err(PlaceFailure{{}, errno, true});
      next = Fd(::openat(here, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.ok()) return err(PlaceFailure{{}, errno, made});
    dirs.push_back(std::move(next));
  }
  return Place{std::move(dirs.back()), "."};
}

// A file that is missing as written but whose folder (open at `dir`) holds one named the same but
// for capitals: " (did you mean hero.png?)" with the name as the program would write it; empty
// otherwise. Names are matched exactly on this system, so "Hero.png" is not "hero.png".
std::string other_capitals_hint(int dir, const std::string& missing, std::string_view shown) {
  const std::string wanted = util::ascii_lower(missing);
  if (wanted.empty() || wanted == ".") return {};
  DIR* listing = open_listing(dir);
  if (!listing) return {};
  std::string found;
  // A folder of many files is looked through only so far.
  constexpr int kLookedAt = 4096;
  int n = 0;
  while (const dirent* e = ::readdir(listing)) {
    if (++n > kLookedAt) break;
    if (util::ascii_lower(e->d_name) == wanted) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(listing);
  if (found.empty()) return {};
  const std::size_t slash = shown.find_last_of('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view() : shown.substr(0, slash + 1));
  return " (did you mean " + util::printable(folder + found) + "?)";
}

// The same for a name outside any game folder.
std::string other_capitals_hint(const fs::path& missing, std::string_view shown) {
  const fs::path folder = missing.parent_path().empty() ? fs::path(".") : missing.parent_path();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return {};
  return other_capitals_hint(dir.get(), missing.filename().string(), shown);
}

// The one way to a game's file: the name judged, then walked to inside the root. `failed` starts the
// text of a failure of the walk. `file`: the name must name a file (a read or a write), not a folder.
Result<Place, std::string> locate(const fs::path& game_dir, std::string_view path, bool make,
                                  std::string_view failed, bool file = true) {
  auto parts = file ? util::judge_game_file_name(path) : util::judge_game_name(path);
  if (!parts.ok()) return err(util::refused_name_text(path, parts.error()));
  std::error_code ec;
  const fs::path root = fs::canonical(game_dir, ec);
  if (ec) return err("Invalid sandbox directory: " + ec.message());
  auto place = walk_in_root(root, *parts, make, path);
  if (place.ok()) return std::move(place).value();
  const PlaceFailure& f = place.error();
  if (!f.refusal.empty()) return err(f.refusal);
  if (f.making) return err("Cannot create directory for '" + std::string(path) + "': " + reason(f.code));
  return err(std::string(failed) + reason(f.code));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// SandboxFs

namespace {

// The file `path` names in the game folder `game_dir`, open for reading: reached by the walk, never
// through a link, a regular file with one name. Failures read "Cannot read 'path': why".
Result<Fd, std::string> open_game_file(const fs::path& game_dir, std::string_view path, std::uint64_t max_bytes) {
  const std::string failed = "Cannot read '" + std::string(path) + "': ";
  auto reason = [max_bytes](int code) { return util::file_failure_text(code, max_bytes); };
  auto place = locate(game_dir, path, false, failed);
  if (!place.ok()) return err(place.error());
  // Opened with no link followed: a file swapped for a link since the walk is not read through.
  Fd fd(::openat(place->dir.get(), place->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) {
    const int e = errno;
    return err(failed + reason(open_failure(e)) +
               (e == ENOENT ? other_capitals_hint(place->dir.get(), place->name, path) : std::string()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(failed + reason(errno));
  if (int e = regular_file_check(fd.get())) return err(failed + reason(e));
  if (st.st_nlink > 1) return err(hard_link_refusal(path));
  return fd;
}

}  // namespace

Result<Bytes> SandboxFs::read_raw(std::string_view path, std::uint64_t max_bytes, util::LoadGate* gate) const {
  const std::string shown(path);
  const std::string failed = "Cannot read '" + shown + "': ";
  auto reason = [max_bytes](int code) { return util::file_failure_text(code, max_bytes); };
  if (!game_dir_) {
    if (path.find('\0') != std::string_view::npos) return err(failed + reason(EINVAL));
    auto bytes = util::read_regular_file(fs::path(shown), max_bytes, 0, gate);
    if (!bytes.ok())
      return err(failed + reason(bytes.error()) +
                 (bytes.error() == ENOENT ? other_capitals_hint(fs::path(shown), shown) : std::string()));
    return std::move(bytes).value();
  }
  auto fd = open_game_file(*game_dir_, path, max_bytes);
  if (!fd.ok()) return err(fd.error());
  auto bytes = util::read_fd(fd->get(), max_bytes, gate);
  if (!bytes.ok()) return err(failed + reason(bytes.error()));
  return std::move(bytes).value();
}

Result<std::string> SandboxFs::read_text(std::string_view path) {
  return read_text_at_most(path, util::kMaxTextFileBytes);
}

Result<std::string> SandboxFs::read_text_at_most(std::string_view path, std::uint64_t max_bytes) {
  if (!game_dir_) {
    auto bytes = read_raw(path, max_bytes);
    if (!bytes.ok()) return err(bytes.error());
    return bytes_to_text(std::move(bytes).value(), path);
  }
  // Read straight into the text: a long file is held once.
  auto fd = open_game_file(*game_dir_, path, max_bytes);
  if (!fd.ok()) return err(fd.error());
  auto text = util::read_fd_text(fd->get(), max_bytes);
  if (!text.ok()) return err("Cannot read '" + std::string(path) + "': " + util::file_failure_text(text.error(), max_bytes));
  if (!utf8::valid(*text))
    return err("Cannot read '" + std::string(path) + "': stream did not contain valid UTF-8");
  return std::move(text).value();
}

Result<Bytes> SandboxFs::read_bytes(std::string_view path) { return read_raw(path, util::kNoFileCap); }

Result<Bytes> SandboxFs::read_bytes_at_most(std::string_view path, std::uint64_t max_bytes) {
  return read_raw(path, max_bytes);
}

Result<util::HeldBytes> SandboxFs::read_bytes_for_decoder(std::string_view path, std::uint64_t max_bytes,
                                                         const std::function<bool()>& stop) {
  util::LoadGate gate{util::waiting_load_bytes(), stop, {}};
  auto bytes = read_raw(path, max_bytes, &gate);
  if (!bytes.ok()) return err(bytes.error());
  return util::HeldBytes{std::move(bytes).value(), std::move(gate.hold)};
}

Result<std::string> SandboxFs::read_base64(std::string_view path) { return read_base64_at_most(path, util::kNoFileCap); }

Result<std::string> SandboxFs::read_base64_at_most(std::string_view path, std::uint64_t max_bytes) {
  return base64_of_capped_read(*this, path, max_bytes);
}

bool SandboxFs::exists(std::string_view path) {
  struct stat st {};
  if (!game_dir_) {
    if (path.find('\0') != std::string_view::npos) return false;
    return ::stat(std::string(path).c_str(), &st) == 0;
  }
  auto place = locate(*game_dir_, path, false, {}, false);  // "saves/" asks whether the folder is there
  return place.ok() && ::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Status SandboxFs::write_text(std::string_view path, std::string_view content) {
  return write_whole(start_write(path), content);
}

Result<std::unique_ptr<FileWriter>> SandboxFs::start_write(std::string_view path) {
  const std::string shown(path);
  const std::string failed = "Cannot write '" + shown + "': ";
  if (!game_dir_) {
    if (path.find('\0') != std::string_view::npos) return err(failed + reason(EINVAL));
    const fs::path p(shown);
    std::error_code ec;
    if (p.has_parent_path() && !fs::exists(p.parent_path(), ec)) {
      fs::create_directories(p.parent_path(), ec);
      if (ec) return err("Cannot create directory for '" + shown + "': " + ec.message());
    }
    auto writer = start_unconfined_write(p, failed);
    if (!writer.ok()) return err(failed + reason(writer.error()));
    return std::move(writer).value();
  }
  // Missing folders are made on the way; links are never followed out.
  auto place = locate(*game_dir_, path, true, failed);
  if (!place.ok()) return err(place.error());
  auto replaced = replaced_file(place->dir.get(), place->name, AT_SYMLINK_NOFOLLOW, true);
  if (!replaced.ok()) {
    if (replaced.error() == EMLINK) return err(hard_link_refusal(path));
    return err(failed + reason(replaced.error()));
  }
  auto pending = PendingFile::begin(std::move(place->dir), place->name, *replaced);
  if (!pending.ok()) return err(failed + reason(pending.error()));
  return std::unique_ptr<FileWriter>(std::make_unique<LocalWriter>(std::move(pending).value(), failed));
}

Result<std::optional<std::string>> read_player_file(const fs::path& game_dir, std::string_view name,
                                                    std::uint64_t max_bytes) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, (game_dir / std::string(name)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::optional<std::string>{};  // no entry (or none the player may look at): not there
  SandboxFs files(game_dir);
  auto text = files.read_text_at_most(name, max_bytes);
  if (!text.ok()) return err(read_failure_reason(text.error(), name));
  return std::optional<std::string>{std::move(text).value()};
}

// ---------------------------------------------------------------------------------------------------
// VfsOverlayFs

bool VfsOverlayFs::is_vfs_name(std::string_view path) {
  return path.size() >= 6 && path.substr(0, 6) == "vfs://";
}

const std::span<const std::uint8_t>* VfsOverlayFs::lookup(std::string_view path) const {
  if (!is_vfs_name(path)) return nullptr;
  auto it = files_.find(path.substr(6));
  return it == files_.end() ? nullptr : &it->second;
}

Result<std::string> VfsOverlayFs::read_text(std::string_view path) {
  if (const auto* data = lookup(path)) {
    std::string text(data->begin(), data->end());
    if (!utf8::valid(text))
      return err("VFS asset '" + std::string(path) + "' is not valid UTF-8: invalid utf-8 sequence");
    return text;
  }
  return inner_->read_text(path);
}

Status VfsOverlayFs::write_text(std::string_view path, std::string_view content) {
  if (is_vfs_name(path)) return err("Cannot write to VFS path '" + std::string(path) + "'");
  return inner_->write_text(path, content);
}

Result<std::unique_ptr<FileWriter>> VfsOverlayFs::start_write(std::string_view path) {
  if (is_vfs_name(path)) return err("Cannot write to VFS path '" + std::string(path) + "'");
  return inner_->start_write(path);
}

bool VfsOverlayFs::exists(std::string_view path) {
  if (is_vfs_name(path)) return lookup(path) != nullptr;
  return inner_->exists(path);
}

Result<std::string> VfsOverlayFs::read_base64(std::string_view path) {
  if (const auto* data = lookup(path)) return base64::encode(data->data(), data->size());
  return inner_->read_base64(path);
}

Result<Bytes> VfsOverlayFs::read_bytes(std::string_view path) {
  if (const auto* data = lookup(path)) return Bytes(data->begin(), data->end());
  return inner_->read_bytes(path);
}

Result<std::string> VfsOverlayFs::read_text_at_most(std::string_view path, std::uint64_t max_bytes) {
  if (lookup(path)) return FileSystem::read_text_at_most(path, max_bytes);
  return inner_->read_text_at_most(path, max_bytes);
}

Result<Bytes> VfsOverlayFs::read_bytes_at_most(std::string_view path, std::uint64_t max_bytes) {
  if (lookup(path)) return FileSystem::read_bytes_at_most(path, max_bytes);
  return inner_->read_bytes_at_most(path, max_bytes);
}

Result<util::HeldBytes> VfsOverlayFs::read_bytes_for_decoder(std::string_view path, std::uint64_t max_bytes,
                                                            const std::function<bool()>& stop) {
  if (lookup(path)) return FileSystem::read_bytes_for_decoder(path, max_bytes, stop);
  return inner_->read_bytes_for_decoder(path, max_bytes, stop);
}

Result<std::string> VfsOverlayFs::read_base64_at_most(std::string_view path, std::uint64_t max_bytes) {
  if (lookup(path)) return FileSystem::read_base64_at_most(path, max_bytes);
  return inner_->read_base64_at_most(path, max_bytes);
}

// ---------------------------------------------------------------------------------------------------
// HostStorageFs


std::string HostFileReply::debug_text() const {
  struct V {
    std::string operator()(const Text& t) const {
      return "Text { content: " + core::debug_quote(t.content) + " }";
    }
    std::string operator()(const Binary& b) const {
      std::string s = "Binary { data: [";
      for (std::size_t i = 0; i < b.data.size(); ++i) s += (i ? ", " : "") + std::to_string(b.data[i]);
      return s + "] }";
    }
    std::string operator()(const Written&) const { return "Written"; }
    std::string operator()(const Exists& e) const {
      return std::string("Exists { exists: ") + (e.exists ? "true" : "false") + " }";
    }
    std::string operator()(const Deleted&) const { return "Deleted"; }
    std::string operator()(const Error& e) const {
      return "Error { message: " + core::debug_quote(e.message) + " }";
    }
  };
  return std::visit(V{}, reply);
}

Result<std::string> HostStorageFs::read_text(std::string_view path) {
  auto r = (*callback_)(HostFileRequest{HostFileRequest::ReadText{std::string(path)}});
  if (!r.ok()) return err(r.error());
  if (auto* t = std::get_if<HostFileReply::Text>(&r->reply)) return t->content;
  if (auto* e = std::get_if<HostFileReply::Error>(&r->reply)) return err(e->message);
  return err("Unexpected VFS response for ReadText: " + r->debug_text());
}

Result<Bytes> HostStorageFs::read_bytes(std::string_view path) {
  auto r = (*callback_)(HostFileRequest{HostFileRequest::ReadBinary{std::string(path)}});
  if (!r.ok()) return err(r.error());
  if (auto* b = std::get_if<HostFileReply::Binary>(&r->reply)) return b->data;
  if (auto* e = std::get_if<HostFileReply::Error>(&r->reply)) return err(e->message);
  return err("Unexpected VFS response for ReadBinary: " + r->debug_text());
}

Result<std::string> HostStorageFs::read_base64(std::string_view path) {
  auto bytes = read_bytes(path);
  if (!bytes.ok()) return err(bytes.error());
  return base64::encode(*bytes);
}

Status HostStorageFs::write_text(std::string_view path, std::string_view content) {
  auto r = (*callback_)(HostFileRequest{HostFileRequest::WriteText{std::string(path), std::string(content)}});
  if (!r.ok()) return err(r.error());
  if (std::holds_alternative<HostFileReply::Written>(r->reply)) return {};
  if (auto* e = std::get_if<HostFileReply::Error>(&r->reply)) return err(e->message);
  return err("Unexpected VFS response for WriteText: " + r->debug_text());
}

bool HostStorageFs::exists(std::string_view path) {
  auto r = (*callback_)(HostFileRequest{HostFileRequest::Exists{std::string(path)}});
  if (!r.ok()) return false;
  if (auto* e = std::get_if<HostFileReply::Exists>(&r->reply)) return e->exists;
  return false;
}

// ---------------------------------------------------------------------------------------------------
// DirectFs

Result<std::string> DirectFs::read_text(std::string_view path) {
  return read_text_at_most(path, util::kMaxTextFileBytes);
}

Result<std::string> DirectFs::read_text_at_most(std::string_view path, std::uint64_t max_bytes) {
  auto bytes = read_bytes_at_most(path, max_bytes);
  if (!bytes.ok()) return err(bytes.error());
  std::string text = bytes_text(*bytes);
  if (!utf8::valid(text)) return err(std::string("stream did not contain valid UTF-8"));
  return text;
}

Result<Bytes> DirectFs::read_bytes(std::string_view path) { return read_bytes_at_most(path, util::kNoFileCap); }

Result<Bytes> DirectFs::read_bytes_at_most(std::string_view path, std::uint64_t max_bytes) {
  if (path.find('\0') != std::string_view::npos) return err(reason(EINVAL));
  auto bytes = util::read_regular_file(fs::path(std::string(path)), max_bytes);
  if (!bytes.ok()) return err(util::file_failure_text(bytes.error(), max_bytes));
  return std::move(bytes).value();
}

Result<util::HeldBytes> DirectFs::read_bytes_for_decoder(std::string_view path, std::uint64_t max_bytes,
                                                        const std::function<bool()>& stop) {
  if (path.find('\0') != std::string_view::npos) return err(reason(EINVAL));
  util::LoadGate gate{util::waiting_load_bytes(), stop, {}};
  auto bytes = util::read_regular_file(fs::path(std::string(path)), max_bytes, 0, &gate);
  if (!bytes.ok()) return err(util::file_failure_text(bytes.error(), max_bytes));
  return util::HeldBytes{std::move(bytes).value(), std::move(gate.hold)};
}

Result<std::string> DirectFs::read_base64(std::string_view path) { return read_base64_at_most(path, util::kNoFileCap); }

Result<std::string> DirectFs::read_base64_at_most(std::string_view path, std::uint64_t max_bytes) {
  return base64_of_capped_read(*this, path, max_bytes);
}

Status DirectFs::write_text(std::string_view path, std::string_view content) {
  return write_whole(start_write(path), content);
}

Result<std::unique_ptr<FileWriter>> DirectFs::start_write(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return err(reason(EINVAL));
  auto writer = start_unconfined_write(fs::path(std::string(path)), "");
  if (!writer.ok()) return err(reason(writer.error()));
  return std::move(writer).value();
}

bool DirectFs::exists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace zv::builtins
