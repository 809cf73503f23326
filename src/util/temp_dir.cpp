/*
 * An empty path means that nothing is owned, so a moved-from or already removed object deletes
 * nothing. From creation until removal the path is also registered with the forced-exit cleanup,
 * which covers an exit that skips the destructor.
 */
#include "util/temp_dir.h"

#include "util/quit_signal.h"
#include "util/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace zv {

Result<TempDir> TempDir::create(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (prefix + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {  // mkdtemp creates the folder with mode 0700
    return err(std::string("cannot create a temporary folder: ") + util::errno_text(errno));
  }
  std::filesystem::path path(buf.data());
  util::remove_at_forced_exit(path);  // a signal's forced exit removes it too
  return TempDir(std::move(path));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // Must come before the path is overwritten, or the old folder would be left behind.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // does not follow symbolic links inside
  util::forget_at_forced_exit(path_);
  path_.clear();
}

}  // namespace zv
