/*
 * Takes a file from its path to its bytes and turns failure codes into words. A path is opened
 * without waiting, the open descriptor is checked, and one shared loop reads it into a vector or a
 * string. That loop treats the size from fstat as a forecast: it reserves memory and charges the
 * gate by it, yet goes on until the end of the file or the cap. Codes pass up unchanged as ints
 * until the text reader words them.
 */
#include "util/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/text.h"

namespace zv::util {

// The largest unit that divides the size exactly is used, so nothing is rounded: 1536 gives "1536
// bytes" and 1572864 gives "1536 KiB". The lower bounds keep 0, a multiple of every unit, at "0
// bytes".
std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::optional<std::uint64_t> file_cap_for_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot followed by a slash belongs to a folder: "v1.2/readme" has no extension, while
  // "pics/Cat.PNG" goes on as "png".
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return std::nullopt;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  for (const char* e : {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "ico", "webp", "ase", "aseprite"})
    if (ext == e) return kMaxPictureFileBytes;
  for (const char* e : {"wav", "mp3", "ogg", "flac"})
    if (ext == e) return kMaxSoundFileBytes;
  for (const char* e : {"ttf", "otf"})
    if (ext == e) return kMaxFontFileBytes;
  return std::nullopt;
}

// The refusals are negative and errno values positive, so one int carries both without a clash.
std::string file_failure_text(int code, std::uint64_t max_bytes) {
  if (code == kNotRegularFile) return "not a regular file";
  if (code == kFileTooLarge) return "the file is larger than " + byte_size_text(max_bytes);
  if (code == kReadStopped) return "the program has ended";
  return errno_text(code);
}

int regular_file_check(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
}

int open_failure(int errnum) { return errnum == ENXIO ? kNotRegularFile : errnum; }

namespace {

// The rest of the file open at `fd` into a buffer of bytes or of characters.
template <typename Buffer>
Result<Buffer, int> read_fd_into(int fd, std::uint64_t max_bytes, LoadGate* gate) {
  using Unit = typename Buffer::value_type;
  Buffer out;
  // Stays 0 when fstat fails or reports no length, as for files under /proc; the buffered half of
  // the loop then reads everything.
  std::uint64_t size = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return err(kFileTooLarge);
    size = static_cast<std::uint64_t>(st.st_size);
  }
  if (gate) {
    // Room is taken before the buffer is reserved, so a read that waits here holds no memory for
    // the file yet. Moved into the gate, the hold outlasts this call.
    auto hold = gate->budget.take(size, gate->stop);
    if (!hold) return err(kReadStopped);
    gate->hold = std::move(*hold);
  }
  out.reserve(static_cast<std::size_t>(size));
  // Pieces of a few MiB: a read for a decoder looks at its stop between them.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  Unit buf[65536];
  for (;;) {
    if (gate && gate->stop && gate->stop()) return err(kReadStopped);
    if (out.size() < size) {
      // Straight into the buffer while the file is as long as its size said.
      const std::size_t had = out.size();
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - had));
      out.resize(had + want);
      ssize_t n = ::read(fd, out.data() + had, want);
      if (n < 0) {
        out.resize(had);
        if (errno == EINTR) continue;
        return err(errno);
      }
      // The buffer was grown by `want`, so it is cut back to the bytes that came. A short read
      // goes round again; 0 means the file ended before its reported size.
      out.resize(had + static_cast<std::size_t>(n));
      if (n == 0) break;
      continue;
    }
    // One byte past the cap is enough to know the file is too long.
    const std::uint64_t room = max_bytes == kNoFileCap ? sizeof buf : max_bytes - out.size() + 1;
    // With no cap, adding 1 to the maximum would wrap to 0 and the empty read would look like the
    // end of the file, hence the fixed size. With a cap of 10 and 10 bytes held, `room` is 1:
    // reading 0 bytes ends the file, reading 1 exceeds the 0 left and is refused.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno);
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) return err(kFileTooLarge);
    out.insert(out.end(), buf, buf + n);
  }
  // The length read can differ from the one fstat gave, so the hold is set to what the buffer
  // really has.
  if (gate) gate->hold.resize(out.size());
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, int> read_fd(int fd, std::uint64_t max_bytes, LoadGate* gate) {
  return read_fd_into<std::vector<std::uint8_t>>(fd, max_bytes, gate);
}

Result<std::string, int> read_fd_text(int fd, std::uint64_t max_bytes) {
  return read_fd_into<std::string>(fd, max_bytes, nullptr);
}

Result<std::vector<std::uint8_t>, int> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                         int extra_open_flags, LoadGate* gate) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer. Such an open succeeds, so the
  // check on the descriptor is what refuses it; asking the descriptor, not the path, also ensures
  // that the file checked is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_open_flags);
  if (fd < 0) return err(open_failure(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (int e = regular_file_check(fd)) return err(e);
  return read_fd(fd, max_bytes, gate);
}

Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto bytes = read_regular_file(path, max_bytes);
  if (!bytes.ok()) return err(file_failure_text(bytes.error(), max_bytes));
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace zv::util
