// The audio module's builtins. MUSICPLAYING, MUSICPOSITION and MUSICLENGTH ask the audio engine and
// wait for its answer: 1 or 0, and positions and lengths in ticks of 125 ms. Whatever goes wrong
// (no audio, no engine, an unexpected answer) they give 0 and never fail.
#include "audio/commands.h"
#include "builtins/host.h"
#include "builtins/modules.h"

namespace zv::builtins {

namespace {

using audio::AudioCommand;
using audio::AudioEvent;

core::Value integer(std::int64_t v) { return core::Value(v); }

core::Value music_playing(BuiltinHost& host, std::vector<core::Value>) {
  auto reply = host.audio_request(AudioCommand::QueryMusicPlaying{});
  if (!reply.ok()) return integer(0);
  const auto* state = reply->get<AudioEvent::MusicPlayingState>();
  return integer(state && state->playing ? 1 : 0);
}

core::Value music_position(BuiltinHost& host, std::vector<core::Value>) {
  auto reply = host.audio_request(AudioCommand::QueryMusicPosition{});
  if (!reply.ok()) return integer(0);
  const auto* pos = reply->get<AudioEvent::MusicPosition>();
  return integer(pos ? pos->position_ticks : 0);
}

core::Value music_length(BuiltinHost& host, std::vector<core::Value> args) {
  const std::string song = args.empty() ? std::string() : args[0].display();
  auto reply = host.audio_request(AudioCommand::QueryMusicLength{song});
  if (!reply.ok()) return integer(0);
  const auto* len = reply->get<AudioEvent::MusicLength>();
  return integer(len ? len->length_ticks : 0);
}

}  // namespace

std::span<const BuiltinRow> audio_builtins() {
  static constexpr BuiltinRow kRows[] = {
      {.name = "MUSICPLAYING", .body = music_playing, .neutral = Neutral::Zero},
      {.name = "MUSICPOSITION", .body = music_position, .neutral = Neutral::Zero},
      {.name = "MUSICLENGTH", .params = {"song"}, .body = music_length, .neutral = Neutral::Zero},
  };
  return kRows;
}

}  // namespace zv::builtins
