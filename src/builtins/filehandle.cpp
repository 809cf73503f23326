/*
 * Keeps the table of open numbers, their owners and their shared output total, and moves text
 * between a running program and its files. Opening a file builds the whole entry outside the lock,
 * then checks number, file and total again before inserting it; closing takes the entry out under
 * the lock and finishes the write afterwards. handles_mu_ guards handles, owners and total, which
 * have to change together, while blocks_mu_ guards the DATA blocks. Code that needs both takes
 * handles_mu_ first, and keeping that order avoids a deadlock. The total never passes max_output_,
 * so the bound checks can subtract without wrapping.
 */
#include "builtins/filehandle.h"

#include <mutex>

#include "util/file_read.h"
#include "util/game_name.h"
#include "util/text.h"

namespace zv::builtins {

namespace {
std::string handle_text(std::uint8_t h) { return "Handle #" + std::to_string(h); }

// Shared by the open and the print path; the bound covers all output files together, so closing
// any one that holds bytes makes room.
std::string output_bound_error(std::uint64_t bound) {
  return "The files open for output would hold more than " + util::byte_size_text(bound) +
         " together; close one first";
}

// Puts the printed text in the file's place; a file opened FOR APPEND and never printed to is left.
Status write_back(OpenFileHandle& f) {
  // Success without finish() leaves the writer unfinished, so its text is dropped with the handle
  // and the file on disk is not touched.
  if (!f.writer || !f.write_back) return {};
  return f.writer->finish();
}
}  // namespace

// For example "a\r\n\nb" gives "a", "" and "b": the first break is at 2 and the "\r" at 1 is cut,
// the second line is empty, and the rest has no break and is taken as it stands.
std::vector<std::string> split_file_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // The end > start test keeps an empty line from looking at the character before it, which at
    // the start of the text would be outside the string.
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::string file_key(std::string_view name) {
  auto parts = util::judge_game_name(name);
  return parts.ok() ? util::join_name_parts(*parts) : std::string(name);
}

// The caller must already hold handles_mu_, shared or exclusive. Input handles have no writer and
// are passed over. open_file lets in one writer per key, so the first match is the only one.
std::optional<std::uint8_t> FileHandleTable::writer_of(const std::string& key) const {
  for (const auto& [h, entry] : handles_)
    if (const auto* f = std::get_if<OpenFileHandle>(&entry); f && f->writer && f->key == key) return h;
  return std::nullopt;
}

bool FileHandleTable::being_written(std::string_view filename) const {
  // The key is worked out before locking, since it depends on the name alone.
  const std::string key = file_key(filename);
  std::shared_lock lock(handles_mu_);
  return writer_of(key).has_value();
}

// Works in two steps: under the lock it takes a reader limited to the bytes counted so far, then
// it reads through that. A line printed in between lies past the limit and is not seen. An outer
// nullopt means nobody writes the file, while an inner error means somebody does but the text
// could not be had.
std::optional<Result<std::string>> FileHandleTable::written_text(std::string_view filename) const {
  const std::string key = file_key(filename);
  std::unique_ptr<WrittenText> text;
  {
    std::shared_lock lock(handles_mu_);
    const auto h = writer_of(key);
    if (!h) return std::nullopt;
    const auto& f = std::get<OpenFileHandle>(handles_.at(*h));
    auto so_far = f.writer->written(f.bytes);
    if (!so_far.ok()) return Result<std::string>(err(so_far.error()));
    text = std::move(so_far).value();
  }
  return text->read();  // read with no lock held
}

// Takes handles_mu_ itself, so it must not be called with that lock held: a shared_mutex cannot be
// locked twice by one thread.
std::optional<std::string> FileHandleTable::refusal_while_written(std::string_view filename,
                                                                  std::string_view statement) const {
  const std::string key = file_key(filename);
  std::shared_lock lock(handles_mu_);
  const auto h = writer_of(key);
  if (!h) return std::nullopt;
  const std::string n = std::to_string(*h);
  return "'" + util::printable(filename) + "' is open for writing as #" + n + ": " + std::string(statement) +
         " would write it a second time, and one of the two would be lost; CLOSE #" + n + " first";
}

std::vector<std::uint8_t> FileHandleTable::handles_of(ContextId owner) const {
  std::vector<std::uint8_t> out;
  std::shared_lock lock(handles_mu_);
  for (const auto& [h, o] : owners_)
    if (o == owner) out.push_back(h);
  return out;
}

std::uint64_t count_file_lines(std::string_view text) {
  std::uint64_t lines = 0;
  // Counts the breaks, then adds one for a last line without one: "a\nb" gives 1 + 1 = 2, "a\n"
  // gives 1, and empty text gives 0.
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++lines;
  return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Every early return destroys the local entry along with its unfinished writer, so a refused open
// leaves no handle, no owner and no bytes in the total.
Status FileHandleTable::open_file(std::uint8_t handle, const std::string& filename, FileMode mode,
                                  FileSystem& fs, ContextId owner) {
  // Looked at before the file is read, so that a number in use reads nothing; the file is read and
  // copied with no lock held, so that a quit (which closes the files) never waits for it.
  if (is_open(handle)) return err(handle_text(handle) + " already in use");
  const char* const statement = mode == FileMode::Output ? "OPEN FOR OUTPUT" : "OPEN FOR APPEND";
  if (mode != FileMode::Input)
    if (auto refused = refusal_while_written(filename, statement)) return err(std::move(*refused));
  OpenFileHandle f;
  f.filename = filename;
  f.is_input = mode == FileMode::Input;
  if (mode == FileMode::Input) {
    // The text alone is kept: a line is cut from it as it is read. A file the game is writing reads
    // as what it has printed so far.
    auto written = written_text(filename);
    // An error from the text being written is reported as it is; the older content on disk is not
    // read in its stead.
    auto text = written ? std::move(*written) : fs.read_text(filename);
    if (!text.ok()) return err(text.error());
    f.text = std::move(text).value();
    f.line_count = count_file_lines(f.text);
  } else {
    std::string kept;
    // APPEND to a file that does not exist skips this and starts empty, like OUTPUT.
    if (mode == FileMode::Append && fs.exists(filename)) {
      // What the file holds is kept as it is: a file that cannot be read as text is refused rather
      // than replaced.
      auto text = fs.read_text(filename);
      if (!text.ok())
        return err(text.error() + " (APPEND keeps what a file holds, so it only adds to a text file it can read)");
      kept = std::move(text).value();
      std::shared_lock lock(handles_mu_);
      // An early refusal, before a writer is started and the old text copied. The total can still
      // grow after this lock is released, so the same test is made again before the handle is
      // inserted.
      if (kept.size() > max_output_ - output_bytes_) return err(output_bound_error(max_output_));
    }
    auto writer = fs.start_write(filename);
    if (!writer.ok()) return err(writer.error());
    f.writer = std::move(writer).value();
    if (!kept.empty()) {
      // finish() replaces the whole file, so the old text has to go into the writer before any
      // printed line.
      if (auto st = f.writer->write(kept); !st.ok()) return st;
      // One "\r\n" anywhere in the old text is enough to choose that ending for the new lines.
      // With "a\r\nb" kept, bytes is 4, line_count is 2 and needs_break is true, as the last
      // character is 'b'.
      if (kept.find("\r\n") != std::string::npos) f.line_end = "\r\n";
      f.needs_break = kept.back() != '\n';
      f.line_count = count_file_lines(kept);
      f.bytes = kept.size();
    }
    f.write_back = mode == FileMode::Output;
    f.append = mode == FileMode::Append;
    f.key = file_key(filename);
  }
  std::unique_lock lock(handles_mu_);
  // Another context may have taken the number, or begun writing the file, while it was read.
  if (handles_.count(handle)) return err(handle_text(handle) + " already in use");
  if (!f.is_input)
    if (const auto other = writer_of(f.key)) {
      // Released first because the next call locks the same mutex. The other handle may be closed
      // in that gap, in which case no message comes back and the plainer one below is used.
      lock.unlock();
      if (auto refused = refusal_while_written(filename, statement)) return err(std::move(*refused));
      return err(handle_text(*other) + " already writes '" + util::printable(filename) + "'");
    }
  // For an input handle bytes is 0, so this never refuses one.
  if (f.bytes > max_output_ - output_bytes_) return err(output_bound_error(max_output_));
  output_bytes_ += f.bytes;
  handles_.emplace(handle, std::move(f));
  owners_[handle] = owner;
  return {};
}

// The block is looked up under its own lock, which is released before handles_mu_ is taken. The
// answer stays true in between, because blocks are added or replaced but never removed.
Status FileHandleTable::open_data(std::uint8_t handle, std::string_view block_name, ContextId owner) {
  const std::string upper = core::to_upper(block_name);
  {
    std::shared_lock lock(blocks_mu_);
    if (!data_blocks_.count(upper)) return err("DATA block '" + std::string(block_name) + "' not found");
  }
  std::unique_lock lock(handles_mu_);
  if (handles_.count(handle)) return err(handle_text(handle) + " already in use");
  handles_.emplace(handle, OpenDataHandle{upper, 0});
  owners_[handle] = owner;
  return {};
}

// The entry is moved out before it is erased, so the writer outlives its place in the table. Its
// bytes leave the total even if the write then fails.
Status FileHandleTable::close(std::uint8_t handle) {
  std::optional<OpenHandle> gone;
  {
    std::unique_lock lock(handles_mu_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return {};
    if (auto* f = std::get_if<OpenFileHandle>(&it->second)) output_bytes_ -= f->bytes;
    gone.emplace(std::move(it->second));
    handles_.erase(it);
    owners_.erase(handle);
  }
  // Put in place with no lock held: the number is free at once, and nobody waits for the write.
  if (auto* f = std::get_if<OpenFileHandle>(&*gone)) return write_back(*f);
  return {};
}

template <typename Pick>
ClosedAtEnd FileHandleTable::close_picked(RunEnd end, Pick closing) {
  struct Taken {
    std::uint8_t handle;
    ContextId owner;
    OpenHandle open;
  };
  std::vector<Taken> taken;
  {
    std::unique_lock lock(handles_mu_);
    for (auto it = handles_.begin(); it != handles_.end();) {
      const auto owner_it = owners_.find(it->first);
      // A handle without a recorded owner counts as the main program's.
      const ContextId owner = owner_it == owners_.end() ? kMainContext : owner_it->second;
      if (!closing(owner)) {
        ++it;
        continue;
      }
      if (auto* f = std::get_if<OpenFileHandle>(&it->second)) output_bytes_ -= f->bytes;
      taken.push_back({it->first, owner, std::move(it->second)});
      if (owner_it != owners_.end()) owners_.erase(owner_it);
      it = handles_.erase(it);
    }
  }
  ClosedAtEnd closed;
  for (Taken& t : taken) {
    auto* f = std::get_if<OpenFileHandle>(&t.open);
    if (!f || !f->writer) continue;
    // Even at a normal end a handle of another context is treated as stopped: a timer's OUTPUT
    // file is listed as unwritten, while the main program's is finished.
    const bool stopped = end == RunEnd::Stopped || t.owner != kMainContext;
    if (stopped && !f->append) {
      closed.unwritten.emplace_back(t.handle, f->filename);
      f->writer.reset();  // its temporary file goes; the file keeps what it held
      continue;
    }
    // Reached by finished OUTPUT files and by APPEND files in either case; one failure is noted
    // and the remaining files are still closed.
    if (auto st = write_back(*f); !st.ok()) closed.failures.push_back(st.error());
  }
  return closed;
}

ClosedAtEnd FileHandleTable::close_owned(ContextId owner) {
  return close_picked(RunEnd::Stopped, [owner](ContextId o) { return o == owner; });
}

ClosedAtEnd FileHandleTable::close_all(RunEnd end) {
  return close_picked(end, [](ContextId) { return true; });
}

Status FileHandleTable::write_line(std::uint8_t handle, std::string text) {
  std::unique_lock lock(handles_mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return err(handle_text(handle) + " not open");
  auto* f = std::get_if<OpenFileHandle>(&it->second);
  if (!f) return err("Cannot write to DATA block handle #" + std::to_string(handle));
  if (f->is_input) return err(handle_text(handle) + " not open for output");
  std::string out;
  // Ends the old last line once, before the first print. After "a\r\nb", printing "c" sends
  // "\r\nc\r\n", 5 bytes, which brings bytes from 4 to 9 and line_count from 2 to 3.
  if (f->needs_break) out += f->line_end;
  out += text;
  out += f->line_end;
  // Tested on the whole output, breaks included, before anything is written, so a line over the
  // bound is refused entire and the counts stay as they were.
  if (out.size() > max_output_ - output_bytes_) return err(output_bound_error(max_output_));
  if (auto st = f->writer->write(out); !st.ok()) return st;
  output_bytes_ += out.size();
  f->bytes += out.size();
  f->needs_break = false;
  ++f->line_count;
  f->write_back = true;
  return {};
}

Result<std::optional<std::string>> FileHandleTable::read_line(std::uint8_t handle) {
  // Exclusive although it reads, because it moves offset and position; two readers of one handle
  // each get a different line.
  std::unique_lock lock(handles_mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return err(handle_text(handle) + " not open");
  auto* f = std::get_if<OpenFileHandle>(&it->second);
  if (!f) return err("Use read_value for DATA blocks");
  if (!f->is_input) return err(handle_text(handle) + " not open for input");
  if (f->offset >= f->text.size()) return std::optional<std::string>{};
  const std::string_view rest = std::string_view(f->text).substr(f->offset);
  const std::size_t nl = rest.find('\n');
  // Without a break nl is npos, and substr then takes the whole rest. From "ab\r\ncd" the first
  // call finds the break at 3, moves offset to 4 and returns "ab"; the second returns "cd" and
  // sets offset to 6, the end.
  std::string_view line = rest.substr(0, nl);
  f->offset = nl == std::string_view::npos ? f->text.size() : f->offset + nl + 1;
  if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  ++f->position;
  return std::optional<std::string>{std::string(line)};
}

Result<core::Value> FileHandleTable::read_value(std::uint8_t handle) {
  std::unique_lock lock(handles_mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return err(handle_text(handle) + " not open");
  auto* d = std::get_if<OpenDataHandle>(&it->second);
  if (!d) return err("Use read_line for file handles");
  std::shared_lock blocks(blocks_mu_);
  auto block = data_blocks_.find(d->block);
  if (block == data_blocks_.end() || d->position >= block->second.size()) return err("Read past end of DATA");
  // The position advances only when a value is handed out, so reading past the end fails again on
  // the next try. The clone leaves the block's own value in place for later reads.
  return block->second[d->position++].clone();
}

bool FileHandleTable::is_data_handle(std::uint8_t handle) const {
  std::shared_lock lock(handles_mu_);
  auto it = handles_.find(handle);
  return it != handles_.end() && std::holds_alternative<OpenDataHandle>(it->second);
}

bool FileHandleTable::is_file_handle(std::uint8_t handle) const {
  std::shared_lock lock(handles_mu_);
  auto it = handles_.find(handle);
  return it != handles_.end() && std::holds_alternative<OpenFileHandle>(it->second);
}

bool FileHandleTable::is_open(std::uint8_t handle) const {
  std::shared_lock lock(handles_mu_);
  return handles_.count(handle) != 0;
}

// Handles refer to a block by name and position, so one already open goes on at its position in
// the new values.
void FileHandleTable::register_data_block(std::string_view name, std::vector<core::Value> values) {
  // Declared outside the locked scope so that the replaced values are destroyed after the lock is
  // released.
  std::vector<core::Value> old;
  {
    std::unique_lock lock(blocks_mu_);
    auto& slot = data_blocks_[core::to_upper(name)];
    old.swap(slot);
    slot = std::move(values);
  }
}

// With a number, only that DATA handle is rewound, and a closed number or a file handle is left
// alone. Without one, every open DATA handle goes back to its first value.
void FileHandleTable::restore(std::optional<std::uint8_t> handle) {
  std::unique_lock lock(handles_mu_);
  if (handle) {
    auto it = handles_.find(*handle);
    if (it != handles_.end())
      if (auto* d = std::get_if<OpenDataHandle>(&it->second)) d->position = 0;
    return;
  }
  for (auto& [h, entry] : handles_)
    if (auto* d = std::get_if<OpenDataHandle>(&entry)) d->position = 0;
}

std::size_t FileHandleTable::block_length(const std::string& block) const {
  std::shared_lock lock(blocks_mu_);
  auto it = data_blocks_.find(block);
  return it == data_blocks_.end() ? 0 : it->second.size();
}

// A number not in use counts as at its end. An output handle is at its end only while its file
// holds no line, and a DATA handle once its position reaches the block's length.
bool FileHandleTable::eof(std::uint8_t handle) const {
  std::shared_lock lock(handles_mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return true;
  if (auto* f = std::get_if<OpenFileHandle>(&it->second))
    return f->is_input ? f->offset >= f->text.size() : f->line_count == 0;
  const auto& d = std::get<OpenDataHandle>(it->second);
  return d.position >= block_length(d.block);
}

// Counts lines read or values taken, not bytes, and gives -1 for a number not in use. Printing
// does not move it, so it stays 0 for an output handle.
std::int64_t FileHandleTable::position(std::uint8_t handle) const {
  std::shared_lock lock(handles_mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -1;
  if (auto* f = std::get_if<OpenFileHandle>(&it->second)) return static_cast<std::int64_t>(f->position);
  return static_cast<std::int64_t>(std::get<OpenDataHandle>(it->second).position);
}

std::int64_t FileHandleTable::length(std::uint8_t handle) const {
  std::shared_lock lock(handles_mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -1;
  if (auto* f = std::get_if<OpenFileHandle>(&it->second))
    return static_cast<std::int64_t>(f->line_count);
  return static_cast<std::int64_t>(block_length(std::get<OpenDataHandle>(it->second).block));
}

// nullopt means no such block, while a block without values gives an empty vector. The values are
// cloned under the lock, so the caller's copy is separate from later registrations.
std::optional<std::vector<core::Value>> FileHandleTable::data_block_values(std::string_view name) const {
  std::shared_lock lock(blocks_mu_);
  auto it = data_blocks_.find(core::to_upper(name));
  if (it == data_blocks_.end()) return std::nullopt;
  std::vector<core::Value> out;
  out.reserve(it->second.size());
  for (const auto& v : it->second) out.push_back(v.clone());
  return out;
}

}  // namespace zv::builtins
