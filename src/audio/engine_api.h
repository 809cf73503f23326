// The audio engine as the frame loop drives it: the engine implements this, tests use fakes.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/commands.h"
#include "core/command_outcome.h"

namespace zv::audio {

class AudioEngineApi {
 public:
  virtual ~AudioEngineApi() = default;
  virtual core::CommandOutcome<AudioEvent> handle_command(AudioCommand command) = 0;
  // Advances fades and removes finished sounds.
  virtual std::vector<AudioEvent> update() = 0;
  // The replies announced by a ticket that have come since the last call.
  virtual std::vector<core::LateReply<AudioEvent>> take_late_replies() { return {}; }
  // The run that waits for those replies has ended: the sounds still being decoded are not kept.
  virtual void drop_late_replies() {}
};

}  // namespace zv::audio
