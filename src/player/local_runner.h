// The local game runner: loads the command line's game (player/game_loading.h) and runs it with
// the window and sound.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "player/game_loading.h"
#include "player/settings.h"
#include "player/system_service.h"

namespace zv::syntax {
struct Program;
}

namespace zv::player {

// Starts the purchase server's client when the configuration names the server for this desktop
// and gives its endpoint (reported on `log`); the sender of its requests, or nothing.
std::optional<IapCommandSender> start_purchase_client(const std::optional<IapConfig>& config,
                                                      core::SystemChannelMain& system, std::ostream& log);

// Parses, builds and runs a loaded game (splash, then the game); returns the exit code.
int run_loaded_game(const LoadedGame& game, const PlayerSettings& settings);

}  // namespace zv::player
