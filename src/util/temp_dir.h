// A private temporary folder (mode 0700) that is removed with everything in it when the
// owner goes away.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace zv {

class TempDir {
 public:
  // Creates a fresh folder under the system temporary folder, named `prefix` plus a unique tail.
  static Result<TempDir> create(const std::string& prefix = "zovuveviduz-");

  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now; later calls do nothing.
  void remove();

 private:
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace zv
