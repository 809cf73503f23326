// FileHandleTable: the numbered file handles (#0 .. #255) and the named DATA blocks of one program run.
// A file opened FOR INPUT is kept as its text and read line by line from it. An output file's text
// goes to a FileWriter as it is printed (on the local file system, a temporary file beside it);
// CLOSE, or the program's own end, puts it in the file's place in one step. A run stopped part-way
// writes no file opened FOR OUTPUT, and an APPEND file takes the whole lines printed to it so far.
// Each handle belongs to the context that opened it (the main program, a thread, a timer, an event
// handler, a render callback): when that context ends, its handles are closed as a stop closes them.
// No lock is held while a file is read, copied or put in place: a quit waits for none of them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "builtins/filesystem.h"
#include "core/value.h"
#include "util/result.h"

namespace zv::builtins {

enum class FileMode : std::uint8_t { Input = 0, Output = 1, Append = 2 };

// All the files open for output or append together hold at most this many bytes (what APPEND keeps
// of a file counts too): past it PRINT # is refused.
inline constexpr std::uint64_t kMaxOpenOutputBytes = std::uint64_t{1} << 28;

struct OpenFileHandle {
  std::string filename;
  bool is_input = false;
  // FOR INPUT: the file's text, read from `offset` on; `position` lines of `line_count` read so far.
  std::string text;
  std::size_t offset = 0;
  std::size_t position = 0;
  // FOR OUTPUT and APPEND: the file's new text, written as it is printed.
  std::unique_ptr<FileWriter> writer;
  std::uint64_t line_count = 0;  // the lines the file holds so far (FOR INPUT: in all)
  std::uint64_t bytes = 0;       // the bytes the file holds so far
  std::string key;               // FOR OUTPUT and APPEND: the file, as file_key gives it
  std::string line_end = "\n";   // "\r\n" when the file appended to has them
  bool needs_break = false;      // the file appended to ends without a line break
  bool write_back = false;       // OUTPUT always replaces the file; APPEND once printed to
  bool append = false;           // opened FOR APPEND
};

struct OpenDataHandle {
  std::string block;  // upper case
  std::size_t position = 0;
};

using OpenHandle = std::variant<OpenFileHandle, OpenDataHandle>;

// Splits file text into lines: "\n" ends a line, one "\r" before it is dropped, and a final "\n"
// starts no empty last line. A printed line is written with a line break after it.
std::vector<std::string> split_file_lines(std::string_view text);
// The number of lines split_file_lines would give, counted without making them.
std::uint64_t count_file_lines(std::string_view text);

// The one spelling of a game's file name that two handles, or a handle and a whole-file read or write,
// compare by: its parts below the game folder ("./a//b.txt" and "a/b.txt" are one file); a name that
// is refused stays as written (what it names is refused anyway).
std::string file_key(std::string_view name);

// The context a handle belongs to: the main program is kMainContext, every other context of the run
// has a number of its own.
using ContextId = std::uint64_t;
inline constexpr ContextId kMainContext = 0;

// How a run ended, for the files still open: by itself (END, or its last statement), or stopped
// part-way (a closed window, a quit signal, a runtime error, the statement budget).
enum class RunEnd : std::uint8_t { Normal, Stopped };

// What closing the files still open at the end of a run did.
struct ClosedAtEnd {
  std::vector<std::string> failures;                            // the files that could not be written
  std::vector<std::pair<std::uint8_t, std::string>> unwritten;  // OUTPUT files left as they were
};

class FileHandleTable {
 public:
  // `max_output`: the bound of the bytes all open output files hold together.
  explicit FileHandleTable(std::uint64_t max_output = kMaxOpenOutputBytes) : max_output_(max_output) {}

  // Opens the handle for `owner`. The file is read (FOR INPUT, FOR APPEND) with no lock held, and the
  // number is looked at again before it is taken.
  Status open_file(std::uint8_t handle, const std::string& filename, FileMode mode, FileSystem& fs,
                   ContextId owner = kMainContext);
  Status open_data(std::uint8_t handle, std::string_view block_name, ContextId owner = kMainContext);
  // Removes the handle (a number not in use does nothing); an output file takes its new text (a
  // failure leaves the file as it was and is returned).
  Status close(std::uint8_t handle);
  // Closes the handles `owner` opened, as a stop closes them: a file opened FOR OUTPUT keeps what it
  // held and is named among `unwritten`, an APPEND file takes the lines printed to it so far (after
  // its old text). The context has ended (its last statement, END, a stop, an error).
  ClosedAtEnd close_owned(ContextId owner);
  // Closes every open handle at the end of a run. At a normal end every output file the main program
  // opened takes its new text; at a stop, and for a handle of any other context still open, a file
  // opened FOR OUTPUT keeps what it held and an APPEND file takes its printed lines, as close_owned.
  ClosedAtEnd close_all(RunEnd end);
  // The handles `owner` has open, in number order (a bare CLOSE closes them).
  std::vector<std::uint8_t> handles_of(ContextId owner) const;
  // A game reads what it writes: while a file is open FOR OUTPUT or APPEND, the game's own reads of
  // it (LOADTEXT, LOADJSON, OPEN FOR INPUT, FILEEXISTS) see the text printed so far, read with no lock
  // held; the file on disk changes only at CLOSE. Nothing when no handle writes that file.
  std::optional<Result<std::string>> written_text(std::string_view filename) const;
  bool being_written(std::string_view filename) const;
  // A second writer of a file open for writing loses one's text at the later CLOSE, so it is
  // refused: the message for `statement` ("SAVETEXT") naming the handle open on the file, or nothing.
  std::optional<std::string> refusal_while_written(std::string_view filename, std::string_view statement) const;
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
  // Takes the handles `closing` picks out of the table (under the lock), then closes them with none
  // held: the main program's by `end`, every other as a stop.
  template <typename Pick>
  ClosedAtEnd close_picked(RunEnd end, Pick closing);
  // The handle open for writing on the file `key`, under handles_mu_.
  std::optional<std::uint8_t> writer_of(const std::string& key) const;

  mutable std::shared_mutex handles_mu_;
  std::map<std::uint8_t, OpenHandle> handles_;
  std::map<std::uint8_t, ContextId> owners_;  // under handles_mu_: who opened each handle
  const std::uint64_t max_output_;
  std::uint64_t output_bytes_ = 0;  // under handles_mu_: the bytes of the files open for output
  mutable std::shared_mutex blocks_mu_;
  std::unordered_map<std::string, std::vector<core::Value>> data_blocks_;
};

}  // namespace zv::builtins
