// The audio engine as the frame loop drives it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "audio/engine.h"
#include "player/frame_loop_engines.h"

namespace zv::player {

// Fits an owned audio::AudioEngine to the AudioEngineApi interface by forwarding each call. What
// changes is the shape of results: the parts of a command's outcome are moved into a
// CommandOutcome, and late replies become pairs of ticket and reply in the engine's order. The
// engine pointer is dereferenced unchecked, so it must not be null.
class AudioEngineAdapter : public AudioEngineApi {
 public:
  explicit AudioEngineAdapter(std::unique_ptr<audio::AudioEngine> engine) : engine_(std::move(engine)) {}
  CommandOutcome<audio::AudioEvent> handle_command(audio::AudioCommand command) override {
    audio::AudioEngine::Outcome out = engine_->handle_command(std::move(command));
    return {std::move(out.events), std::move(out.reply), out.later};
  }
  std::vector<audio::AudioEvent> update() override { return engine_->update(); }
  std::vector<std::pair<uint64_t, audio::AudioEvent>> take_late_replies() override {
    std::vector<std::pair<uint64_t, audio::AudioEvent>> out;
    for (audio::AudioEngine::LateReply& r : engine_->take_late_replies()) out.emplace_back(r.ticket, std::move(r.reply));
    return out;
  }
  void drop_late_replies() override { engine_->drop_late_replies(); }

 private:
  std::unique_ptr<audio::AudioEngine> engine_;
};

}  // namespace zv::player
