// The built-in shaders as the player holds them: every file of the shaders folder, byte for byte
// as it stands in the source tree (a file edited since the last build, or one the embedding
// garbled, shows here).
#include "shaders/builtin_shaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace zv::shaders {
namespace {

const std::filesystem::path kShaderFolder = std::filesystem::path(ZV_SOURCE_DIR) / "src/shaders";

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BuiltinShaders, EveryFileOfTheFolderIsBuiltInAsItStands) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kShaderFolder)) {
    if (entry.path().extension() != ".wgsl") continue;
    const std::string name = entry.path().stem().string();
    files.insert(name);
    const auto* built = std::find_if(std::begin(files::kAll), std::end(files::kAll),
                                     [&](const files::File& f) { return f.name == name; });
    ASSERT_NE(built, std::end(files::kAll)) << name << ".wgsl is not built in";
    EXPECT_EQ(*built->text, file_text(entry.path())) << name << ".wgsl";
  }
  EXPECT_GE(files.size(), 3u);
  EXPECT_EQ(files.size(), std::size(files::kAll)) << "a built-in shader has no file any more";
}

}  // namespace
}  // namespace zv::shaders
