#include "builtins/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/value.h"
#include "util/base64.h"
#include "util/file_read.h"
#include "util/utf8.h"
#include "util/text.h"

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

// Opens a file outside the sandbox for writing (created or emptied); only a regular file is written.
Result<Fd, int> open_for_writing(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd.ok()) return err(open_failure(errno));
  if (int e = regular_file_check(fd.get())) return err(e);
  if (::ftruncate(fd.get(), 0) != 0) return err(errno);
  return fd;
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

// ---------------------------------------------------------------------------------------------------
// SandboxFs

Result<fs::path> SandboxFs::resolve_path(std::string_view path) const {
  const std::string shown(path);
  if (path.find('\0') != std::string_view::npos) return err("Invalid path: " + shown);
  std::error_code ec;
  const fs::path root = fs::canonical(game_dir_.value_or(fs::path(".")), ec);
  if (ec) return err("Invalid sandbox directory: " + ec.message());

  std::string_view rel = path;
  if (!rel.empty() && rel.front() == '/') {
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    while (!rel.empty() && rel.front() == '\\') rel.remove_prefix(1);
  }
  const fs::path candidate = rel.empty() ? root : root / fs::path(std::string(rel));

  fs::path final_path;
  struct stat st {};
  if (::stat(candidate.c_str(), &st) == 0) {
    final_path = fs::canonical(candidate, ec);
    if (ec) return err("Cannot resolve path '" + shown + "': " + ec.message());
  } else {
    if (!candidate.has_parent_path()) return err("Invalid path: " + shown);
    if (candidate.string().find("..") != std::string::npos)
      return err("Path traversal not allowed: " + shown);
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
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) final_path /= *it;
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
  Fd fd(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) {
    const int e = errno;
    return err("Cannot read '" + shown + "': " + reason(open_failure(e)) +
               (e == ENOENT ? other_capitals_hint(*resolved, shown) : std::string()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err("Cannot read '" + shown + "': " + reason(errno));
  if (int e = regular_file_check(fd.get())) return err("Cannot read '" + shown + "': " + reason(e));
  if (st.st_nlink > 1)
    return err("Access denied: path '" + shown + "' is a hard-linked file");
  auto bytes = util::read_fd(fd.get(), max_bytes, gate);
  if (!bytes.ok()) return err("Cannot read '" + shown + "': " + reason(bytes.error()));
  return std::move(bytes).value();
}

Result<std::string> SandboxFs::read_text(std::string_view path) { return read_text_at_most(path, util::kNoFileCap); }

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
  return resolved.ok() && ::stat(resolved->c_str(), &st) == 0;
}

Status SandboxFs::write_text(std::string_view path, std::string_view content) {
  const std::string shown(path);
  if (!game_dir_) {
    if (path.find('\0') != std::string_view::npos)
      return err("Cannot write '" + shown + "': " + reason(EINVAL));
    const fs::path p(shown);
    std::error_code ec;
    if (p.has_parent_path() && !fs::exists(p.parent_path(), ec)) {
      fs::create_directories(p.parent_path(), ec);
      if (ec) return err("Cannot create directory for '" + shown + "': " + ec.message());
    }
    auto fd = open_for_writing(p.string());
    if (!fd.ok()) return err("Cannot write '" + shown + "': " + reason(fd.error()));
    if (int e = write_all(fd->get(), content)) return err("Cannot write '" + shown + "': " + reason(e));
    return {};
  }
  auto resolved = resolve_path(path);
  if (!resolved.ok()) return err(resolved.error());
  std::error_code ec;
  const fs::path root = fs::canonical(*game_dir_, ec);
  if (ec) return err("Invalid sandbox directory: " + ec.message());
  const fs::path rel = resolved->lexically_relative(root);
  std::vector<std::string> parts;
  for (const auto& part : rel)
    if (!part.empty() && part != ".") parts.push_back(part.string());
  if (parts.empty()) return err("Cannot write '" + shown + "': " + reason(EISDIR));

  // Walk down from the root one folder at a time, never through a link, making missing folders.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return err("Cannot write '" + shown + "': " + reason(errno));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    Fd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok() && errno == ENOENT) {
      if (::mkdirat(dir.get(), name, 0777) != 0 && errno != EEXIST)
        return err("Cannot create directory for '" + shown + "': " + reason(errno));
      next = Fd(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.ok()) return err("Cannot create directory for '" + shown + "': " + reason(errno));
    dir = std::move(next);
  }
  Fd file(::openat(dir.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                   0666));
  if (!file.ok()) return err("Cannot write '" + shown + "': " + reason(open_failure(errno)));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return err("Cannot write '" + shown + "': " + reason(errno));
  if (int e = regular_file_check(file.get())) return err("Cannot write '" + shown + "': " + reason(e));
  if (st.st_nlink > 1) return err("Access denied: path '" + shown + "' is a hard-linked file");
  if (::ftruncate(file.get(), 0) != 0) return err("Cannot write '" + shown + "': " + reason(errno));
  if (int e = write_all(file.get(), content)) return err("Cannot write '" + shown + "': " + reason(e));
  return {};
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

Result<std::string> DirectFs::read_text(std::string_view path) { return read_text_at_most(path, util::kNoFileCap); }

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
  if (path.find('\0') != std::string_view::npos) return err(reason(EINVAL));
  auto fd = open_for_writing(std::string(path));
  if (!fd.ok()) return err(reason(fd.error()));
  if (int e = write_all(fd->get(), content)) return err(reason(e));
  return {};
}

bool DirectFs::exists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace zv::builtins
