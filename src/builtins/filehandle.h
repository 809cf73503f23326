// FileHandleTable: the numbered file handles (#1 .. #255) and the named DATA blocks of one program run.
// Output files live in memory until CLOSE (or the end of the run) writes them through the FileSystem.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "builtins/filesystem.h"
#include "core/value.h"
#include "util/result.h"

namespace zv::builtins {

enum class FileMode : std::uint8_t { Input = 0, Output = 1, Append = 2 };

struct OpenFileHandle {
  std::string filename;
  std::vector<std::string> lines;
  std::uint64_t bytes = 0;  // of the lines joined: what closing writes (output and append)
  std::size_t position = 0;
  bool is_input = false;
  bool modified = false;
};

struct OpenDataHandle {
  std::string block;  // upper case
  std::size_t position = 0;
};

using OpenHandle = std::variant<OpenFileHandle, OpenDataHandle>;

// Splits file text into lines: "\n" ends a line, one "\r" before it is dropped, and a final "\n"
// starts no empty last line.
std::vector<std::string> split_file_lines(std::string_view text);

class FileHandleTable {
 public:
  Status open_file(std::uint8_t handle, const std::string& filename, FileMode mode, FileSystem& fs);
  Status open_data(std::uint8_t handle, std::string_view block_name);
  // Removes the handle; a printed-to output file is written back (a failure only warns on stderr).
  bool close(std::uint8_t handle, FileSystem& fs);
  // Writes back and removes every open handle (the end of a run).
  void close_all(FileSystem& fs);
  Status write_line(std::uint8_t handle, std::string text);
  // A line, or nothing at the end of the file.
  Result<std::optional<std::string>> read_line(std::uint8_t handle);
  Result<core::Value> read_value(std::uint8_t handle);
  bool is_data_handle(std::uint8_t handle) const;
  bool is_file_handle(std::uint8_t handle) const;
  bool is_open(std::uint8_t handle) const;
  void register_data_block(std::string_view name, std::vector<core::Value> values);
  void restore(std::optional<std::uint8_t> handle);
  bool eof(std::uint8_t handle) const;
  std::int64_t position(std::uint8_t handle) const;
  std::int64_t length(std::uint8_t handle) const;
  std::optional<std::vector<core::Value>> data_block_values(std::string_view name) const;

 private:
  std::size_t block_length(const std::string& block) const;  // takes the data_blocks read lock

  mutable std::shared_mutex handles_mu_;
  std::map<std::uint8_t, OpenHandle> handles_;
  mutable std::shared_mutex blocks_mu_;
  std::unordered_map<std::string, std::vector<core::Value>> data_blocks_;
};

}  // namespace zv::builtins
