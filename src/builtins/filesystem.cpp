#include "builtins/filesystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/value.h"
#include "util/base64.h"
#include "util/file_read.h"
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

// The new content of the file `name` in the folder open at `dir`, written into a temporary file
// beside it: an unnamed one where the system makes them (nothing remains of it if the process is
// killed), else a hidden named one removed on every failure. commit() flushes it to the disk and
// renames it over `name` in one step, then flushes the folder.
class PendingFile {
 public:
  // `mode`: the permissions of the file replaced, or nothing for a new file.
  static Result<PendingFile, int> begin(Fd dir, std::string name, std::optional<mode_t> mode) {
    ignore_file_size_signal();
    PendingFile p;
    p.dir_ = std::move(dir);
    p.name_ = std::move(name);
    static const bool proc_fds = ::access("/proc/self/fd", X_OK) == 0;
    if (proc_fds) p.file_ = Fd(::openat(p.dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!p.file_.ok()) {
      if (proc_fds && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        return err(errno);
      for (int tries = 0; !p.file_.ok(); ++tries) {
        p.temp_ = temp_name();
        p.file_ = Fd(::openat(p.dir_.get(), p.temp_.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!p.file_.ok() && (errno != EEXIST || tries > 100)) {
          p.temp_.clear();
          return err(errno);
        }
      }
    }
    if (mode) (void)::fchmod(p.file_.get(), *mode & 07777);
    return p;
  }

  PendingFile(PendingFile&&) = default;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() { discard(); }

  int append(std::string_view text) {
    util::ForcedExitHold hold;  // a quit signal waits for the write
    return write_all(file_.get(), text);
  }

  int commit() {
    util::ForcedExitHold hold;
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
  Fd file_;
  std::string temp_;  // the temporary file's name in `dir_`, empty while it has none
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

 private:
  std::optional<PendingFile> file_;
  std::string prefix_;
  bool done_ = false;
};

// What replacing the entry `name` of the folder `dir` would replace: nothing for a new file, else the
// permissions of the regular file there. A link, a folder, a FIFO or a file with a second name is
// refused (as an errno, kNotRegularFile, or EMLINK for the second name).
Result<std::optional<mode_t>, int> replaced_file(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<mode_t>{};
    return err(errno);
  }
  if (S_ISLNK(st.st_mode)) return err(ELOOP);
  if (S_ISDIR(st.st_mode)) return err(EISDIR);
  if (!S_ISREG(st.st_mode)) return err(util::kNotRegularFile);
  if (st.st_nlink > 1) return err(EMLINK);
  return std::optional<mode_t>{st.st_mode};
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
  struct stat st {};
  std::optional<mode_t> mode;
  if (::fstatat(dir.get(), name.c_str(), &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) return err(EISDIR);
    if (!S_ISREG(st.st_mode)) return err(util::kNotRegularFile);
    mode = st.st_mode;
  } else if (errno != ENOENT) {
    return err(errno);
  }
  auto pending = PendingFile::begin(std::move(dir), name, mode);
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

 private:
  FileSystem& fs_;
  std::string path_;
  std::string text_;
};

bool is_device_name(std::string_view component) {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
         base[3] <= '9';
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Result<std::string> bytes_to_text(Bytes bytes, std::string_view path) {
  std::string text = text_of(bytes);
  if (!utf8::valid(text))
    return err("Cannot read '" + std::string(path) + "': stream did not contain valid UTF-8");
  return text;
}

}  // namespace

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

std::optional<std::string> game_name_refusal(std::string_view path) {
  const auto suffix = [] { return std::string("; name files relative to the game folder, with '/' between folders"); };
  if (path.empty()) return "the name is empty";
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return "it holds a control character or a line break";
  if (path.front() == '/') return "it is an absolute path" + suffix();
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    return "it names a drive" + suffix();
  if (path.front() == '~') return "'~' does not name a home folder here" + suffix();
  if (path.find('\\') != std::string_view::npos) return "it holds a backslash" + suffix();
  for (char c : std::string_view("<>:\"|?*"))
    if (path.find(c) != std::string_view::npos)
      return std::string("it holds the character ") + c + ", which some systems refuse in file names";
  std::string_view rest = path;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return "'..' would lead out of the game folder";
    if (!part.empty() && part != "." && (part.back() == '.' || part.back() == ' '))
      return "'" + std::string(part) + "' ends in a dot or a space, which some systems drop from file names";
    if (!part.empty() && is_device_name(part))
      return "'" + std::string(part) + "' is a device name on some systems";
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

namespace {

std::string invalid_name(std::string_view path, const std::string& why) {
  return "Invalid file name '" + std::string(path) + "': " + why;
}

std::string hard_link_refusal(std::string_view path) {
  return "Access denied: path '" + std::string(path) +
         "' is a hard-linked file (it has another name elsewhere); give the game a copy of its own";
}

// The folder that holds the last of `parts`, opened from `root` one folder at a time, never through
// a link; with `make`, missing folders are made. The failure is an errno and whether it came from
// making a folder.
struct Place {
  Fd dir;
  std::string name;
};
struct WalkFailure {
  int code;
  bool making;
};

Result<Place, WalkFailure> walk_to(const fs::path& root, const std::vector<std::string>& parts, bool make) {
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return err(WalkFailure{errno, false});
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    Fd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok() && errno == ENOENT && make) {
      if (::mkdirat(dir.get(), name, 0777) != 0 && errno != EEXIST) return err(WalkFailure{errno, true});
      next = Fd(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.ok()) return err(WalkFailure{errno, make});
    dir = std::move(next);
  }
  return Place{std::move(dir), parts.empty() ? std::string(".") : parts.back()};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// SandboxFs

Result<fs::path> SandboxFs::resolve_path(std::string_view path) const {
  const std::string shown(path);
  if (path.find('\0') != std::string_view::npos) return err("Invalid path: " + shown);
  if (auto why = game_name_refusal(path)) return err(invalid_name(path, *why));
  std::error_code ec;
  const fs::path root = fs::canonical(game_dir_.value_or(fs::path(".")), ec);
  if (ec) return err("Invalid sandbox directory: " + ec.message());
  const fs::path candidate = root / fs::path(shown);

  fs::path final_path;
  struct stat st {};
  if (::stat(candidate.c_str(), &st) == 0) {
    final_path = fs::canonical(candidate, ec);
    if (ec) return err("Cannot resolve path '" + shown + "': " + ec.message());
  } else {
    // The deepest part of the name that exists (as an entry, links not followed) decides where the rest
    // lands; a link there that leads nowhere could be created through, so it is refused.
    std::vector<fs::path> tail;
    fs::path existing = candidate;
    for (;;) {
      struct stat lst {};
      if (::lstat(existing.c_str(), &lst) == 0) break;
      if (errno != ENOENT) return err("Cannot resolve parent directory: " + reason(errno));
      tail.push_back(existing.filename());
      if (!existing.has_parent_path() || existing.parent_path() == existing)
        return err("Invalid path: " + shown);
      existing = existing.parent_path();
    }
    if (::stat(existing.c_str(), &st) != 0)
      return err("Access denied: path '" + shown + "' is outside the game directory");
    if (tail.empty() || tail.front().empty()) return err("Invalid filename in path: " + shown);
    final_path = fs::canonical(existing, ec);
    if (ec) return err("Cannot resolve parent directory: " + ec.message());
    for (auto it = tail.rbegin(); it != tail.rend(); ++it)
      if (*it != ".") final_path /= *it;
  }
  if (!is_within(final_path, root))
    return err("Access denied: path '" + shown + "' is outside the game directory");
  return final_path;
}

namespace {

// A file that is missing as written but whose folder holds one named the same but for capitals:
// " (did you mean hero.png?)" with the name as the program would write it; empty otherwise. Names
// are matched exactly on this system, so "Hero.png" is not "hero.png".
std::string other_capitals_hint(const fs::path& missing, std::string_view shown) {
  const std::string wanted = util::ascii_lower(missing.filename().string());
  if (wanted.empty()) return {};
  std::error_code ec;
  fs::directory_iterator it(missing.parent_path().empty() ? fs::path(".") : missing.parent_path(), ec);
  // A folder of many files is looked through only so far.
  constexpr int kLookedAt = 4096;
  for (int n = 0; !ec && it != fs::directory_iterator() && n < kLookedAt; it.increment(ec), ++n) {
    const std::string name = it->path().filename().string();
    if (util::ascii_lower(name) != wanted) continue;
    const std::size_t slash = shown.find_last_of("/\\");
    const std::string folder(slash == std::string_view::npos ? std::string_view() : shown.substr(0, slash + 1));
    return " (did you mean " + util::printable(folder + name) + "?)";
  }
  return {};
}

// The names of the folders and the file of `resolved` below `root`.
std::vector<std::string> parts_below(const fs::path& resolved, const fs::path& root) {
  std::vector<std::string> parts;
  for (const auto& part : resolved.lexically_relative(root))
    if (!part.empty() && part != ".") parts.push_back(part.string());
  return parts;
}

}  // namespace

Result<Bytes> SandboxFs::read_raw(std::string_view path, std::uint64_t max_bytes, util::LoadGate* gate) const {
  const std::string shown(path);
  auto reason = [max_bytes](int code) { return util::file_failure_text(code, max_bytes); };
  if (!game_dir_) {
    if (path.find('\0') != std::string_view::npos)
      return err("Cannot read '" + shown + "': " + reason(EINVAL));
    auto bytes = util::read_regular_file(fs::path(shown), max_bytes, 0, gate);
    if (!bytes.ok())
      return err("Cannot read '" + shown + "': " + reason(bytes.error()) +
                 (bytes.error() == ENOENT ? other_capitals_hint(fs::path(shown), shown) : std::string()));
    return std::move(bytes).value();
  }
  auto resolved = resolve_path(path);
  if (!resolved.ok()) return err(resolved.error());
  std::error_code ec;
  const fs::path root = fs::canonical(*game_dir_, ec);
  if (ec) return err("Invalid sandbox directory: " + ec.message());
  const auto parts = parts_below(*resolved, root);
  if (parts.empty()) return err("Cannot read '" + shown + "': " + reason(EISDIR));
  // Opened the way writes are, folder by folder with no link followed: a folder swapped for a link
  // since the name was resolved is not read through.
  auto place = walk_to(root, parts, false);
  if (!place.ok())
    return err("Cannot read '" + shown + "': " + reason(place.error().code) +
               (place.error().code == ENOENT ? other_capitals_hint(*resolved, shown) : std::string()));
  Fd fd(::openat(place->dir.get(), place->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) {
    const int e = errno;
    return err("Cannot read '" + shown + "': " + reason(open_failure(e)) +
               (e == ENOENT ? other_capitals_hint(*resolved, shown) : std::string()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err("Cannot read '" + shown + "': " + reason(errno));
  if (int e = regular_file_check(fd.get())) return err("Cannot read '" + shown + "': " + reason(e));
  if (st.st_nlink > 1) return err(hard_link_refusal(path));
  auto bytes = util::read_fd(fd.get(), max_bytes, gate);
  if (!bytes.ok()) return err("Cannot read '" + shown + "': " + reason(bytes.error()));
  return std::move(bytes).value();
}

Result<std::string> SandboxFs::read_text(std::string_view path) {
  return read_text_at_most(path, util::kMaxTextFileBytes);
}

Result<std::string> SandboxFs::read_text_at_most(std::string_view path, std::uint64_t max_bytes) {
  auto bytes = read_raw(path, max_bytes);
  if (!bytes.ok()) return err(bytes.error());
  return bytes_to_text(std::move(bytes).value(), path);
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
  auto resolved = resolve_path(path);
  if (!resolved.ok()) return false;
  std::error_code ec;
  const fs::path root = fs::canonical(*game_dir_, ec);
  if (ec) return false;
  const auto parts = parts_below(*resolved, root);
  if (parts.empty()) return true;  // the game folder itself
  auto place = walk_to(root, parts, false);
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
  auto resolved = resolve_path(path);
  if (!resolved.ok()) return err(resolved.error());
  std::error_code ec;
  const fs::path root = fs::canonical(*game_dir_, ec);
  if (ec) return err("Invalid sandbox directory: " + ec.message());
  const auto parts = parts_below(*resolved, root);
  if (parts.empty()) return err(failed + reason(EISDIR));

  // Walk down from the root one folder at a time, never through a link, making missing folders.
  auto place = walk_to(root, parts, true);
  if (!place.ok()) {
    if (place.error().making) return err("Cannot create directory for '" + shown + "': " + reason(place.error().code));
    return err(failed + reason(place.error().code));
  }
  auto mode = replaced_file(place->dir.get(), place->name);
  if (!mode.ok()) {
    if (mode.error() == EMLINK) return err(hard_link_refusal(path));
    return err(failed + reason(mode.error()));
  }
  auto pending = PendingFile::begin(std::move(place->dir), place->name, *mode);
  if (!pending.ok()) return err(failed + reason(pending.error()));
  return std::unique_ptr<FileWriter>(std::make_unique<LocalWriter>(std::move(pending).value(), failed));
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
  std::string text = text_of(*bytes);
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
