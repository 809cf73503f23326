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

// A whole file being written: its text is given in pieces and takes the place of the file only at
// finish(); a writer dropped before that leaves the file as it was.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual Status write(std::string_view text) = 0;
  virtual Status finish() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::string> read_text(std::string_view path) = 0;
  // Writes the whole file (created or replaced).
  virtual Status write_text(std::string_view path, std::string_view content) = 0;
  // Starts writing the whole file `path`; the name is checked now. The writer keeps a reference to
  // this file system. By default the text is held in memory and written at finish() by write_text.
  virtual Result<std::unique_ptr<FileWriter>> start_write(std::string_view path);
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

// Why a name a game wrote is refused inside its folder, or nothing when it is fine: names are relative
// to the game folder and mean the same on every platform, so an absolute name, a drive ("C:"), a
// home folder ("~"), a ".." component, a backslash, the characters < > : " | ? *, a control
// character, a name that ends in a dot or a space and the device names (CON, NUL, COM1, ...) are
// refused. ".." inside a name ("level..2.txt") is fine.
std::optional<std::string> game_name_refusal(std::string_view path);

// The local file system. With a root, every name is kept inside the root folder: names refused by
// game_name_refusal, symbolic links that lead out (also through folders that do not exist yet, and
// dangling links), hard-linked files and names containing NUL are refused. Every file is opened by
// walking down from the root one folder at a time, never through a link. A whole file is written to
// a temporary file beside it, flushed to the disk and renamed over it: an interrupted or failed write
// leaves the old file, and no temporary file stays behind.
class SandboxFs : public FileSystem {
 public:
  explicit SandboxFs(std::optional<std::filesystem::path> game_dir = std::nullopt)
      : game_dir_(std::move(game_dir)) {}

  Result<std::string> read_text(std::string_view path) override;
  Status write_text(std::string_view path, std::string_view content) override;
  Result<std::unique_ptr<FileWriter>> start_write(std::string_view path) override;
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
  Result<std::unique_ptr<FileWriter>> start_write(std::string_view path) override;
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

// Unconfined access with the bare system error texts; whole files are written as SandboxFs writes them.
class DirectFs : public FileSystem {
 public:
  Result<std::string> read_text(std::string_view path) override;
  Status write_text(std::string_view path, std::string_view content) override;
  Result<std::unique_ptr<FileWriter>> start_write(std::string_view path) override;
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
