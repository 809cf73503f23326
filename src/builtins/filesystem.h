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
// What a writer has written so far, to be read after with no lock held, whatever the writer does
// meanwhile (writes on, finishes, or is dropped).
class WrittenText {
 public:
  virtual ~WrittenText() = default;
  virtual Result<std::string> read() = 0;
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual Status write(std::string_view text) = 0;
  virtual Status finish() = 0;
  // The first `bytes` written so far (a game reads back the file it is writing).
  virtual Result<std::unique_ptr<WrittenText>> written(std::uint64_t bytes) const = 0;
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

// Whether whole files are written through unnamed temporary files where the system makes them (on
// by default); off, every save goes through a hidden named one, as on a system without them.
void use_unnamed_temporary_files(bool use);

// The local file system. With a root, every name is judged by util::judge_game_name (read from the
// root) and kept inside the root folder: every file is reached by walking down from the root one
// folder at a time, never through a link; a symbolic link met on the way is read and its target
// walked instead when it stays inside (links that lead out are refused, also for files and folders
// that do not exist yet), and hard-linked files are refused. A whole file is written to a temporary
// file beside it, flushed to the disk and renamed over it, with the owner (where the process may set
// it) and the permissions of the file it replaces: an interrupted or failed write leaves the old file.
// A file the process may not write is refused. Each save first removes the temporary files of saves
// cut short (by a killed process) in its folder, so none outlives the next save there.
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

 private:
  Result<Bytes> read_raw(std::string_view path, std::uint64_t max_bytes, util::LoadGate* gate = nullptr) const;
  std::optional<std::filesystem::path> game_dir_;
};

// A file the player reads itself from the game folder `game_dir` (iap.json, music.tvm): nothing when
// the folder has no entry of that name, else its text, read as the game's own files are (no link out
// of the folder, no hard link, at most `max_bytes`, UTF-8), or the reason it could not be.
Result<std::optional<std::string>> read_player_file(const std::filesystem::path& game_dir, std::string_view name,
                                                    std::uint64_t max_bytes);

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
