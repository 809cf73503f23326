// Loading a local game: turns a game argument into a game folder (a folder or an extracted
// bundle), finds the main file, preprocesses the source and builds the program. Kept apart from the
// windowed player, so that the headless runner links none of the window, sound or launcher libraries.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "player/iap_config.h"
#include "player/preprocess.h"
#include "util/result.h"
#include "util/temp_dir.h"

namespace zv::syntax {
struct Program;
}

namespace zv::player {

// True when the extension of the last component is "vurorizar" in any ASCII case.
bool is_bundle_path(const std::filesystem::path& path);

// Starts a small helper process that removes `dir` once this process has ended, however it
// ends (signals and crashes included); the normal paths remove it themselves first. Call it
// before any thread is started.
Status remove_after_exit(const std::filesystem::path& dir);

// What the loading steps hand to the parse and run step.
struct LoadedGame {
  std::filesystem::path game_folder;  // also the current directory
  std::string main_file;              // "main.tivra" or "main.bas", relative
  PreprocessedSource source;
  std::optional<IapConfig> iap_config;  // the game's iap.json, when read and valid
};

// The loading steps of a local run: a bundle is extracted into `temp_dir` (which the caller keeps
// until the run is over), a folder is taken as it is; the game folder becomes the current
// directory; the main file (`main_file`, else main.tivra, else main.bas) is read with its imports
// expanded. With `with_purchases` the game's iap.json is read first (reported on standard error).
// The error is the text to print.
Result<LoadedGame> load_local_game(const std::filesystem::path& game_path, std::optional<TempDir>& temp_dir,
                                   const std::optional<std::string>& main_file, bool with_purchases = false);

// Parses and builds the loaded source; the error is the friendly parse error (or the build error).
Result<std::shared_ptr<const syntax::Program>> build_game_program(const LoadedGame& game);

}  // namespace zv::player
