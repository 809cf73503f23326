// BuiltinHost: what a builtin function's body may use of the interpreter context that calls it. The
// interpreter implements it; builtin bodies live below the interpreter and see only this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "builtins/filehandle.h"
#include "builtins/filesystem.h"
#include "core/builtin_context.h"
#include "audio/channel.h"
#include "audio/commands.h"
#include "util/result.h"
#include "core/registry.h"

namespace zv::builtins {

class FunctionRegistry;

class BuiltinHost : public core::BuiltinContext {
 public:
  ~BuiltinHost() override = default;

  virtual core::VariableRegistry& variables() const = 0;
  virtual FunctionRegistry& functions() const = 0;
  virtual FileHandleTable& file_handles() const = 0;
  virtual FileSystem& file_system() const = 0;
  // The run's random number generator (shared by every context of the run).
  virtual double random_f64() = 0;
  virtual void reseed_random(std::uint64_t seed) = 0;
  // Null when the run has no audio channel.
  virtual core::AudioChannel* audio_channel() const = 0;
  // Asks the audio engine and waits for its answer (the music queries); an error without audio.
  virtual Result<audio::AudioEvent> audio_request(audio::AudioCommand) { return err("Audio not available"); }
  // True once the run is ending (the program ended or the player quits); long builtins stop early.
  virtual bool should_stop() const = 0;
  // The calling context's state name (SET STATE), none before its first SET STATE; and whether the
  // context is inside the handler of its current state (or never set one), for INSTATE$.
  virtual std::optional<std::string> current_state() const { return std::nullopt; }
  virtual bool in_current_state() const { return true; }
  // The pattern playing on a sprite (HASPATTERN, SPRITEPATTERN$).
  virtual bool sprite_has_pattern(std::uint16_t) const { return false; }
  virtual std::optional<std::string> sprite_pattern_name(std::uint16_t) const { return std::nullopt; }
  // True once the run has a window.
  virtual bool has_window() const { return false; }
  // The text of the last key pressed in the window ("" when none).
  virtual std::string last_key() const { return {}; }
  // The logical screen size in pixels (0 x 0 before any screen exists).
  virtual std::pair<std::uint32_t, std::uint32_t> screen_size() const { return {0, 0}; }

  // ---- What the input builtins ask of the calling context ----
  // The player slot the context runs for (networked games); none for the local player.
  virtual std::optional<std::uint8_t> player_slot() const { return std::nullopt; }
  // The context's current drawing target (a layer below 100, an image slot from 100).
  virtual std::uint8_t drawing_target() const { return 0; }
  // Graphics-side questions: whether the host is a mobile device, the frame count held for an
  // image or sprite sheet (none when the name is unknown), and whether a name is a known image or
  // resource (compared without regard to case).
  virtual bool is_mobile_device() const { return false; }
  virtual std::optional<std::uint32_t> image_frame_count(std::string_view) const { return std::nullopt; }
  virtual bool graphics_resource_exists(std::string_view) const { return false; }

  // ---- Names that can never match ----
  // Notes `text` (the calling statement's file and line put before it) on the terminal and in the
  // launcher's notes, once a run for each `name` of a `family`, and for at most a few names of a
  // family. The program goes on as before.
  virtual void note_once(std::string_view /*family*/, std::string_view /*name*/, std::string_view /*text*/) {}
  // Whether a GAMEPAD MAP of this run made `upper` (an upper-cased name) the key of a button.
  virtual bool is_mapped_key(std::string_view /*upper*/) const { return false; }
};

}  // namespace zv::builtins
