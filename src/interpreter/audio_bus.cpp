#include "interpreter/audio_bus.h"

#include <functional>
#include <iostream>
#include <utility>

#include "audio/definitions.h"

namespace zv::interpreter {

using audio::AudioCommand;
using audio::AudioEvent;

AudioBus::AudioBus(std::shared_ptr<core::AudioChannel> channel, builtins::FileSystemRef files)
    : channel_(std::move(channel)), files_(std::move(files)) {}

bool AudioBus::is_initialized() const {
  std::lock_guard lock(init_mu_);
  return initialized_;
}

Status AudioBus::send_raw(AudioCommand command) {
  if (!channel_) return err("AudioChannel send failed: no audio channel");
  std::shared_lock lock(send_mu_);
  if (closed_) return {};
  return channel_->send(std::move(command));
}

Status AudioBus::ensure_initialized() {
  if (is_initialized()) return {};
  // The flag is not held across the send: a second Init from another thread is harmless.
  if (Status s = send_raw(AudioCommand::Init{}); !s.ok()) return s;
  {
    std::lock_guard lock(init_mu_);
    initialized_ = true;
  }
  if (files_ && files_->exists("instruments.tvi")) {
    if (Status s = load_instrument_bank("instruments.tvi"); !s.ok())
      std::cerr << "[AudioBus] Warning: Failed to load instruments.tvi: " << s.error() << std::endl;
  }
  return {};
}

Status AudioBus::send(AudioCommand command) {
  if (Status s = ensure_initialized(); !s.ok()) return s;
  return send_raw(std::move(command));
}

Result<AudioEvent> AudioBus::request(AudioCommand command) { return request_until(std::move(command), nullptr); }

Result<AudioEvent> AudioBus::request_until(AudioCommand command, const std::function<bool()>& stop) {
  if (Status s = ensure_initialized(); !s.ok()) return err(s.error());
  if (!channel_) return err("AudioChannel send_blocking failed: no audio channel");
  auto sent = [&]() -> Result<core::chan::Receiver<AudioEvent>> {
    std::shared_lock lock(send_mu_);
    if (closed_) return err(std::string(core::kProgramEnded));
    return channel_->send_request(std::move(command));
  }();
  if (!sent.ok()) return err(sent.error());
  // The reply is awaited without the lock: a foreground PLAY may take as long as its tune.
  if (stop) return core::AudioChannel::await_reply_until(sent.value(), stop, core::kProgramEnded);
  return core::AudioChannel::await_reply(sent.value());
}

Status AudioBus::load_instrument_bank(const std::string& path) {
  // A bank is read with a music bank's bound.
  auto text = files_ ? files_->read_text_at_most(path, audio::kMaxMusicBankBytes)
                     : Result<std::string>(err("no file system"));
  if (!text.ok())
    return err("Failed to read instrument bank file '" + path + "': " + builtins::read_failure_reason(text.error(), path));
  return send_raw(AudioCommand::LoadInstrumentBank{std::move(text).value()});
}

void AudioBus::stop_all() {
  if (!is_initialized()) return;
  (void)send(AudioCommand::StopWav{std::nullopt});
  (void)send(AudioCommand::StopMp3{std::nullopt});
  (void)send(AudioCommand::StopPlay{});
}

void AudioBus::close_after_error() {
  std::unique_lock lock(send_mu_);
  if (closed_) return;
  closed_ = true;
  if (!is_initialized() || !channel_) return;
  // Straight onto the channel: the lock is held, and nothing may come between the stop and the close.
  (void)channel_->send(AudioCommand::StopWav{std::nullopt});
  (void)channel_->send(AudioCommand::StopMp3{std::nullopt});
  (void)channel_->send(AudioCommand::StopPlay{});
}

}  // namespace zv::interpreter
