// FileSystem: every game-file access goes through one of these. SandboxFs confines names to the game
// folder; VfsOverlayFs serves "vfs://" names from memory; HostStorageFs forwards to a host callback;
// DirectFs is plain access to the host's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/file_read.h"  // the caps of the reads below
#include "util/load_budget.h"
#include "util/result.h"

namespace zv::builtins {

using Bytes = std::vector<std::uint8_t>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::string> read_text(std::string_view path) = 0;
  // Writes the whole file (created or replaced).
  virtual Status write_text(std::string_view path, std::string_view content) = 0;
  // Never fails: every failure reads as false.
  virtual bool exists(std::string_view path) = 0;
  virtual Result<std::string> read_base64(std::string_view path) = 0;
  virtual Result<Bytes> read_bytes(std::string_view path) = 0;

  // The same reads of a file that may hold at most `max_bytes`: a larger one fails with the read
  // failure "the file is larger than ..." (those that read local files know it before reading).
  virtual Result<std::string> read_text_at_most(std::string_view path, std::uint64_t max_bytes);
  virtual Result<Bytes> read_bytes_at_most(std::string_view path, std::uint64_t max_bytes);
  virtual Result<std::string> read_base64_at_most(std::string_view path, std::uint64_t max_bytes);
  // A capped read for a decoder: the file's room among the bytes waiting for a decoder
  // (util::waiting_load_bytes) is taken before its bytes are read, and the read gives up with "the
  // program has ended" when `stop` turns true meanwhile. Those that read local files size the file
  // first; the others read it, then wait for its room.
  virtual Result<util::HeldBytes> read_bytes_for_decoder(std::string_view path, std::uint64_t max_bytes,
                                                         const std::function<bool()>& stop);
};

using FileSystemRef = std::shared_ptr<FileSystem>;

// The reason in a file system's failure text for `path`: "Cannot read 'p': why" gives "why", so that
// a caller who names the file in its own message names it once. Any other text is returned whole.
std::string read_failure_reason(std::string_view error, std::string_view path);

// The local file system. With a root, every name is kept inside the root folder: ".." that leaves it,
// symbolic links that lead out (also through folders that do not exist yet, and dangling links),
// hard-linked files and names containing NUL are refused; absolute names are taken relative to the
// root; writes never follow a final link and missing folders are made one level at a time.
class SandboxFs : public FileSystem {
 public:
  explicit SandboxFs(std::optional<std::filesystem::path> game_dir = std::nullopt)
      : game_dir_(std::move(game_dir)) {}

  Result<std::string> read_text(std::string_view path) override;
  Status write_text(std::string_view path, std::string_view content) override;
  bool exists(std::string_view path) override;
  Result<std::string> read_base64(std::string_view path) override;
  Result<Bytes> read_bytes(std::string_view path) override;
  Result<std::string> read_text_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<Bytes> read_bytes_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<std::string> read_base64_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<util::HeldBytes> read_bytes_for_decoder(std::string_view path, std::uint64_t max_bytes,
                                                 const std::function<bool()>& stop) override;

  // The platform path that `path` names inside the root (the root must be set).
  Result<std::filesystem::path> resolve_path(std::string_view path) const;
  const std::optional<std::filesystem::path>& game_dir() const { return game_dir_; }

 private:
  Result<Bytes> read_raw(std::string_view path, std::uint64_t max_bytes, util::LoadGate* gate = nullptr) const;
  std::optional<std::filesystem::path> game_dir_;
};

// Serves names that begin "vfs://" from an in-memory table; everything else goes to `inner`.
class VfsOverlayFs : public FileSystem {
 public:
  VfsOverlayFs(std::map<std::string, std::span<const std::uint8_t>> files, FileSystemRef inner)
      : files_(files.begin(), files.end()), inner_(std::move(inner)) {}

  Result<std::string> read_text(std::string_view path) override;
  Status write_text(std::string_view path, std::string_view content) override;
  bool exists(std::string_view path) override;
  Result<std::string> read_base64(std::string_view path) override;
  Result<Bytes> read_bytes(std::string_view path) override;
  Result<std::string> read_text_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<Bytes> read_bytes_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<std::string> read_base64_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<util::HeldBytes> read_bytes_for_decoder(std::string_view path, std::uint64_t max_bytes,
                                                 const std::function<bool()>& stop) override;

 private:
  // The table entry of a VFS name; nothing for other names and missing keys.
  const std::span<const std::uint8_t>* lookup(std::string_view path) const;
  static bool is_vfs_name(std::string_view path);
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files_;
  FileSystemRef inner_;
};

struct HostFileRequest {
  struct ReadText {
    std::string path;
  };
  struct ReadBinary {
    std::string path;
  };
  struct WriteText {
    std::string path;
    std::string content;
  };
  struct Exists {
    std::string path;
  };
  std::variant<ReadText, ReadBinary, WriteText, Exists> request;
};

struct HostFileReply {
  struct Text {
    std::string content;
  };
  struct Binary {
    Bytes data;
  };
  struct Written {};
  struct Exists {
    bool exists = false;
  };
  struct Deleted {};
  struct Error {
    std::string message;
  };
  std::variant<Text, Binary, Written, Exists, Deleted, Error> reply;

  // The variant's name, with its field in braces: Exists { exists: true }.
  std::string debug_text() const;
};

using HostFileCallback = std::function<Result<HostFileReply>(HostFileRequest)>;

class HostStorageFs : public FileSystem {
 public:
  explicit HostStorageFs(std::shared_ptr<HostFileCallback> callback) : callback_(std::move(callback)) {}

  Result<std::string> read_text(std::string_view path) override;
  Status write_text(std::string_view path, std::string_view content) override;
  bool exists(std::string_view path) override;
  Result<std::string> read_base64(std::string_view path) override;
  Result<Bytes> read_bytes(std::string_view path) override;

 private:
  std::shared_ptr<HostFileCallback> callback_;
};

// Unconfined access with the bare system error texts.
class DirectFs : public FileSystem {
 public:
  Result<std::string> read_text(std::string_view path) override;
  Status write_text(std::string_view path, std::string_view content) override;
  bool exists(std::string_view path) override;
  Result<std::string> read_base64(std::string_view path) override;
  Result<Bytes> read_bytes(std::string_view path) override;
  Result<std::string> read_text_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<Bytes> read_bytes_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<std::string> read_base64_at_most(std::string_view path, std::uint64_t max_bytes) override;
  Result<util::HeldBytes> read_bytes_for_decoder(std::string_view path, std::uint64_t max_bytes,
                                                 const std::function<bool()>& stop) override;
};

}  // namespace zv::builtins
