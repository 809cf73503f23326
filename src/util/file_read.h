// Reading whole files that come from outside: only regular files are read (a FIFO, a device or a
// socket could block the reader or never end), opening never waits, and a file longer than the
// caller's cap is refused before its bytes are taken in. Failures are codes: an errno value or one
// of the two refusals below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "util/load_budget.h"
#include "util/result.h"

namespace zv::util {

inline constexpr int kNotRegularFile = -1;
inline constexpr int kFileTooLarge = -2;
inline constexpr int kReadStopped = -3;
inline constexpr std::uint64_t kNoFileCap = std::numeric_limits<std::uint64_t>::max();

// The largest file of each kind a game may load, far past any real game's: a larger one is refused
// from its size, before its bytes are read (a sparse file of gigabytes costs nothing to make). Bundle
// entries obey the same caps.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxSoundFileBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxFontFileBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxMapFileBytes = std::uint64_t{128} << 20;
// A file read whole as text (LOADTEXT, LOADJSON, OPEN FOR INPUT and FOR APPEND): the largest text.
inline constexpr std::uint64_t kMaxTextFileBytes = std::uint64_t{1} << 28;

// The cap of a file named `name` by its extension (pictures, sounds and fonts); none for other names.
std::optional<std::uint64_t> file_cap_for_name(std::string_view name);

// The reason a failure code stands for; `max_bytes` is the cap that kFileTooLarge refers to.
std::string file_failure_text(int code, std::uint64_t max_bytes = kNoFileCap);

// A size for people: "16 MiB", "512 KiB", or a number of bytes.
std::string byte_size_text(std::uint64_t bytes);

// 0 when `fd` is open on a regular file, else EISDIR, kNotRegularFile or fstat's errno.
int regular_file_check(int fd);

// The code for an errno of open(2) made with O_NONBLOCK: ENXIO (a FIFO without a reader) is a
// refusal like any other file that is not regular.
int open_failure(int errnum);

// A read for a decoder: before the bytes are taken in, room for the file's size is taken in
// `budget` (waiting for it), and the read gives up with kReadStopped when `stop` turns true while it
// waits or reads. `hold` receives the room.
struct LoadGate {
  ByteBudget& budget;
  std::function<bool()> stop;
  ByteBudget::Hold hold;
};

// The rest of the file open at `fd`, or kFileTooLarge when it holds more than `max_bytes`.
Result<std::vector<std::uint8_t>, int> read_fd(int fd, std::uint64_t max_bytes = kNoFileCap,
                                               LoadGate* gate = nullptr);

// The same into a text, its bytes unchecked: no copy of a long file is made on the way.
Result<std::string, int> read_fd_text(int fd, std::uint64_t max_bytes = kNoFileCap);

// Opens `path` for reading (with `extra_open_flags` added, such as O_NOFOLLOW), checks that it is
// a regular file and reads it whole.
Result<std::vector<std::uint8_t>, int> read_regular_file(const std::filesystem::path& path,
                                                         std::uint64_t max_bytes = kNoFileCap,
                                                         int extra_open_flags = 0, LoadGate* gate = nullptr);

// The same as text, with the failure's reason as the error.
Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace zv::util
