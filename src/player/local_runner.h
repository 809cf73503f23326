// The local game runner: turns the command line's game argument into a game folder (a folder
// or an extracted bundle), finds the main file and preprocesses the source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "player/preprocess.h"
#include "player/settings.h"
#include "util/temp_dir.h"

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
};

// Parses, builds and runs a loaded game (splash, then the game); returns the exit code.
int run_loaded_game(const LoadedGame& game, const PlayerSettings& settings);

}  // namespace zv::player
