#include "interpreter/audio_bus.h"

#include <cctype>
#include <functional>
#include <span>
#include <iostream>

#include "assets/content_hash.h"
#include "audio/definitions.h"
#include "util/base64.h"

namespace zv::interpreter {

using audio::AudioCommand;
using audio::AudioEvent;
using audio::AudioFormat;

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

std::optional<std::pair<AudioFormat, const char*>> sound_format_of(const std::string& path, std::string& extension) {
  extension.clear();
  const size_t slash = path.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (last != ".." && dot != std::string::npos && dot != 0) {
    extension = last.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension == "wav") return std::pair{AudioFormat::Wav, "audio/wav"};
  if (extension == "mp3") return std::pair{AudioFormat::Mp3, "audio/mpeg"};
  if (extension == "ogg") return std::pair{AudioFormat::Ogg, "audio/ogg"};
  if (extension == "flac") return std::pair{AudioFormat::Flac, "audio/flac"};
  return std::nullopt;
}

Result<SoundFileData> AudioBus::read_sound_file(const std::string& path, const std::function<bool()>& stop) {
  if (!files_) return err("Failed to read audio file '" + path + "': no file system");
  auto bytes = files_->read_bytes_for_decoder(path, util::kMaxSoundFileBytes, stop);
  if (!bytes.ok())
    return err("Failed to read audio file '" + path + "': " + builtins::read_failure_reason(bytes.error(), path));
  std::string extension;
  auto format = sound_format_of(path, extension);
  if (!format) return err("Unsupported audio format: " + extension);
  SoundFileData out;
  out.file = std::make_shared<util::HeldBytes>(std::move(bytes).value());
  out.format = format->first;
  return out;
}

Status AudioBus::load_audio_data(const std::string& name, std::string data, AudioFormat format) {
  const std::optional<std::string> hash = assets::content_hash_of_data_url(data);
  return upload(name, hash, [&](bool with_data) {
    return AudioCommand::LoadAudioData{name, with_data ? std::optional(data) : std::nullopt, format, hash};
  }, nullptr);
}

Status AudioBus::load_sound_file(const std::string& name, SoundFileData file, const std::function<bool()>& stop) {
  if (!file.file) return err("Failed to read audio file: no data");
  const std::optional<std::string> hash = assets::content_hash_hex(std::span<const std::uint8_t>(file.file->bytes));
  return upload(name, hash, [&](bool with_data) {
    AudioCommand::LoadAudioData c{name, std::nullopt, file.format, hash};
    if (with_data) c.file = file.file;
    return c;
  }, stop);
}

Status AudioBus::upload(const std::string& name, const std::optional<std::string>& hash,
                        const std::function<AudioCommand::LoadAudioData(bool with_data)>& build,
                        const std::function<bool()>& stop) {
  if (Status s = ensure_initialized(); !s.ok()) return s;
  const bool known = hash && hashes_.contains(*hash);
  auto first = request_until(build(!known), stop);
  if (!first.ok()) return err(first.error());
  auto confirm = [&] {
    if (hash) hashes_.insert(*hash);
  };
  if (const auto* loaded = first->get<AudioEvent::SoundLoaded>(); loaded && loaded->name == name) {
    confirm();
    return {};
  }
  if (const auto* e = first->get<AudioEvent::SoundLoadError>()) return err(e->message);
  if (const auto* e = first->get<AudioEvent::Error>()) return err(e->message);
  if (!first->get<AudioEvent::CacheMiss>())
    return err("Unexpected response to LoadAudioData: " + audio::debug_text(*first));
  auto retry = request_until(build(true), stop);
  if (!retry.ok()) return err(retry.error());
  if (retry->get<AudioEvent::SoundLoaded>()) {
    confirm();
    return {};
  }
  if (const auto* e = retry->get<AudioEvent::SoundLoadError>()) return err(e->message);
  if (const auto* e = retry->get<AudioEvent::Error>()) return err(e->message);
  return err("Unexpected response to LoadAudioData retry: " + audio::debug_text(*retry));
}

Status AudioBus::load_instrument_bank(const std::string& path) {
  if (Status s = ensure_initialized(); !s.ok()) return s;
  // A bank is read with a music bank's bound.
  auto text = files_ ? files_->read_text_at_most(path, audio::kMaxMusicBankBytes)
                     : Result<std::string>(err("no file system"));
  if (!text.ok())
    return err("Failed to read instrument bank file '" + path + "': " + builtins::read_failure_reason(text.error(), path));
  return send_raw(AudioCommand::LoadInstrumentBank{std::move(text).value()});
}

Status AudioBus::play_wav(const std::string& name, bool looping, float volume, float pan_x, float pan_y) {
  return send(AudioCommand::PlayWav{name, looping, volume, pan_x, pan_y});
}

Status AudioBus::play_mp3(const std::string& name, bool looping, float volume, std::vector<float> cue_times) {
  return send(AudioCommand::PlayMp3{name, looping, volume, std::move(cue_times)});
}

Status AudioBus::stop_wav(std::optional<std::string> name) { return send(AudioCommand::StopWav{std::move(name)}); }
Status AudioBus::stop_mp3(std::optional<std::string> name) { return send(AudioCommand::StopMp3{std::move(name)}); }

Status AudioBus::fade_mp3(const std::string& name, const std::string& direction, float duration_secs) {
  return send(AudioCommand::FadeMp3{name, direction, duration_secs});
}

Status AudioBus::unload_sound(const std::string& name) { return send(AudioCommand::UnloadSound{name}); }

Status AudioBus::play_mml(const std::string& mml) {
  auto reply = request(AudioCommand::PlayMml{mml});
  if (!reply.ok()) return err(reply.error());
  if (reply->get<AudioEvent::MmlComplete>()) return {};
  if (const auto* e = reply->get<AudioEvent::Error>()) return err(e->message);
  return err("Unexpected response to PlayMml: " + audio::debug_text(*reply));
}

Status AudioBus::play_mml_background(const std::string& mml) {
  return send(AudioCommand::PlayMmlBackground{mml});
}

Status AudioBus::play_music(const std::string& song) { return send(AudioCommand::PlayMusic{song}); }

Status AudioBus::fade_music(const std::string& song, const std::string& direction, float duration_secs) {
  return send(AudioCommand::FadeMusic{song, direction, duration_secs});
}

void AudioBus::stop_all() {
  if (!is_initialized()) return;
  (void)stop_wav(std::nullopt);
  (void)stop_mp3(std::nullopt);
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

bool AudioBus::is_closed() const {
  std::shared_lock lock(send_mu_);
  return closed_;
}

}  // namespace zv::interpreter
