/*
 * Plays sounds through SDL_mixer and lets two callbacks work on the finished mix. Sound data is
 * decoded to the mixer's own format and kept in numbered slots, which own the samples while the
 * mixer merely points at them. The device has to be open before a chunk can be added, and playing
 * a chunk returns the channel that the other controls take. Both callbacks hang on one hook that
 * runs on the audio thread, so removing them and closing down follow a fixed order.
 */
#include "audio/sdl/sdl_backend.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "audio/engine.h"
#include "audio/sdl/sound_decoder.h"

namespace zv::audio {

namespace {

// The two callbacks, shared by every back end and the hook. It lives for the whole process, so a
// hook call during exit still finds it.
struct MixState {
  // Guards both pointers. Setters and clearers wait for it, while the audio thread just tries it.
  std::mutex lock;
  PostMixCallback callback_1 = nullptr;
  PostMixCallback callback_2 = nullptr;
};

// Made on first use; the language makes that safe even when two threads arrive together.
MixState& mix_state() {
  static MixState* s = new MixState;
  return *s;
}

// On SDL_mixer's audio thread: never waits; a buffer that arrives while the state is busy goes out
// as the mixer made it.
void post_mix_hook(void*, Uint8* stream, int len) noexcept {
  MixState& m = mix_state();
  std::unique_lock lock(m.lock, std::try_to_lock);
  if (!lock.owns_lock() || len <= 0) return;
  auto* samples = reinterpret_cast<int16_t*>(stream);
  // Bytes to 16-bit samples, counting both sides of the stereo pair: 4096 bytes are 2048 samples.
  const size_t count = static_cast<size_t>(len) / 2;
  // Runs with the lock held, so a callback must not set or clear callbacks itself: the mutex is
  // not recursive. The second callback gets the buffer as the first one left it. An exception from
  // either would end the process, since the hook is noexcept.
  if (m.callback_1) m.callback_1(samples, count);
  if (m.callback_2) m.callback_2(samples, count);
}

// How long to wait after unhooking, so that a hook call already under way can finish.
constexpr auto kHookSettle = std::chrono::milliseconds(50);

std::string sdl_error() { return SDL_GetError(); }

}  // namespace

// SDL_mixer's full volume is 128, so 0.5 becomes 64. NaN means silence, and values beyond int are
// limited because casting them would be undefined.
int mixer_volume(float volume) {
  if (std::isnan(volume)) return 0;
  const double v = static_cast<double>(volume) * 128.0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Only the side away from the pan is turned down: 0.5 gives left 127 and right 255. Centre, also
// used for NaN, is 255 on both sides, for which SDL_mixer drops the panning effect.
Panning mixer_panning(float pan) {
  const double p = std::isnan(pan) ? 0.0 : std::clamp(static_cast<double>(pan), -1.0, 1.0);
  const double left = std::clamp((1.0 - std::max(p, 0.0)) * 255.0, 0.0, 255.0);
  const double right = std::clamp((1.0 + std::min(p, 0.0)) * 255.0, 0.0, 255.0);
  return {static_cast<uint8_t>(left), static_cast<uint8_t>(right)};
}

// The object is made only once the audio subsystem has started, so the quit in the destructor
// always has an init to match.
Result<std::unique_ptr<Sdl2MixerBackend>> Sdl2MixerBackend::create() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return err("Failed to initialize SDL2: " + sdl_error());
  return std::unique_ptr<Sdl2MixerBackend>(new Sdl2MixerBackend());
}

Sdl2MixerBackend::~Sdl2MixerBackend() {
  // Must come before the subsystem is shut down, as it still uses the mixer and the device.
  close();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  for (Chunk& c : chunks_) release(c);
}

Status Sdl2MixerBackend::open(int32_t sample_rate, int32_t channels) {
  if (Mix_Init(MIX_INIT_MP3) != 0) Mix_Quit();
  // The sample format is fixed at 16 bits because the hook reads the buffer as int16_t. The 2 is
  // for stereo output; `channels` is the number of sounds that can be mixed at once.
  if (Mix_OpenAudio(sample_rate, AUDIO_S16LSB, 2, 1024) != 0) return err("Failed to open audio device: " + sdl_error());
  Mix_AllocateChannels(channels);
  open_ = true;
  return {};
}

// Asks the mixer for its actual format, which may differ from the one requested. The two functions
// hold a copy of it and no pointer to this object, so they can be used apart from it. Empty when
// the device is not open.
std::optional<SampleDecoder> Sdl2MixerBackend::sample_decoder() {
  int rate = 0, channels = 0;
  Uint16 format = 0;
  if (!open_ || Mix_QuerySpec(&rate, &format, &channels) == 0) return std::nullopt;
  const MixerFormat mixer{rate, format, channels};
  SampleDecoder d;
  d.declared_bytes = [mixer](std::span<const uint8_t> data) { return declared_sound_bytes(data, mixer); };
  d.decode = [mixer](std::span<const uint8_t> data) -> Result<std::vector<uint8_t>> {
    auto samples = decode_sound(data, mixer);
    if (!samples.ok()) return err("Failed to load audio chunk: " + samples.error());
    return samples;
  };
  return d;
}

Result<uint32_t> Sdl2MixerBackend::load_chunk(std::span<const uint8_t> data) {
  auto decoder = sample_decoder();
  if (!decoder) return err("Failed to load audio chunk: " + sdl_error());
  auto samples = decoder->decode(data);
  if (!samples.ok()) return err(samples.error());
  return add_chunk(std::move(samples).value());
}

// Expects samples already in the mixer's format, as the decoder delivers them. An empty sound
// becomes one silent frame, 16 / 8 × 2 = 4 zero bytes in 16-bit stereo.
Result<uint32_t> Sdl2MixerBackend::add_chunk(std::vector<uint8_t> samples) {
  int rate = 0, channels = 0;
  Uint16 format = 0;
  if (!open_ || Mix_QuerySpec(&rate, &format, &channels) == 0) return err("Failed to load audio chunk: " + sdl_error());
  // The chunk plays from these samples and never frees them: the slot owns them.
  if (samples.empty()) samples.resize(static_cast<size_t>(SDL_AUDIO_BITSIZE(format) / 8 * channels));
  // The chunk keeps the raw address of the samples. Moving the vector into its slot below hands
  // over the same buffer, so the address stays good; a copy would break it.
  Mix_Chunk* chunk = Mix_QuickLoad_RAW(samples.data(), static_cast<Uint32>(samples.size()));
  if (!chunk) return err("Failed to load audio chunk: " + sdl_error());
  // Ids count up and close() does not reset them, so an id from before a reopening is not found
  // rather than naming another sound.
  const uint32_t id = next_id_++;
  if (chunks_.size() < static_cast<size_t>(id) + 1) chunks_.resize(static_cast<size_t>(id) + 1);
  release(chunks_[id]);
  chunks_[id] = Chunk{chunk, std::move(samples)};
  return id;
}

uint64_t Sdl2MixerBackend::chunk_bytes(uint32_t id) const {
  return id < chunks_.size() && chunks_[id].chunk ? chunks_[id].samples.size() : 0;
}

// The mixer has to let go of the chunk before the slot is reset, because the reset frees the
// samples it plays from.
void Sdl2MixerBackend::release(Chunk& c) {
  if (c.chunk) Mix_FreeChunk(c.chunk);  // halts every channel that plays it first
  c = Chunk{};
}

// Empties the slot but keeps its place, so other ids still fit. Unknown ids and a second call do
// nothing.
void Sdl2MixerBackend::free_chunk(uint32_t id) {
  if (id < chunks_.size()) release(chunks_[id]);
}

Result<int32_t> Sdl2MixerBackend::play(uint32_t id, int32_t loops, float volume, float pan) {
  if (id >= chunks_.size() || !chunks_[id].chunk) return err("Sound handle not found");
  // The first -1 asks for any free channel, and having none is an error; the last -1 sets no time
  // limit. `loops` counts repeats: 0 plays once, -1 repeats without end.
  const int channel = Mix_PlayChannelTimed(-1, chunks_[id].chunk, loops, -1);
  if (channel == -1) return err("Failed to play audio: " + sdl_error());
  // Set on every play, because a channel keeps the volume of the sound it played before. The
  // channel is known only after the start, so this cannot come earlier.
  Mix_Volume(channel, mixer_volume(volume));
  const Panning p = mixer_panning(pan);
  (void)Mix_SetPanning(channel, p.left, p.right);
  return channel;
}

// Checks the mixer as well as the own flag: the query returns how many times the device is open, 0
// for closed.
bool Sdl2MixerBackend::guard() const {
  if (!open_) return false;
  int freq = 0, chans = 0;
  Uint16 format = 0;
  return Mix_QuerySpec(&freq, &format, &chans) != 0;
}

void Sdl2MixerBackend::halt(int32_t channel) { Mix_HaltChannel(channel); }
void Sdl2MixerBackend::halt_all() {
  // Channel -1 stands for all channels, here and in the calls below.
  if (guard()) Mix_HaltChannel(-1);
}
void Sdl2MixerBackend::pause(int32_t channel) {
  if (guard()) Mix_Pause(channel);
}
void Sdl2MixerBackend::resume(int32_t channel) {
  if (guard()) Mix_Resume(channel);
}
void Sdl2MixerBackend::pause_all() {
  if (guard()) Mix_Pause(-1);
}
void Sdl2MixerBackend::resume_all() {
  if (guard()) Mix_Resume(-1);
}
void Sdl2MixerBackend::set_volume(int32_t channel, float volume) { Mix_Volume(channel, mixer_volume(volume)); }
// Writes the same volume to all channels, replacing their own; a sound played later sets its own
// again.
void Sdl2MixerBackend::set_master_volume(float volume) { Mix_Volume(-1, mixer_volume(volume)); }
// A paused channel still counts as playing.
bool Sdl2MixerBackend::is_playing(int32_t channel) { return Mix_Playing(channel) != 0; }

Status Sdl2MixerBackend::set_post_mix_1(PostMixCallback callback) {
  {
    std::lock_guard lock(mix_state().lock);
    mix_state().callback_1 = callback;
  }
  // SDL_mixer has room for one hook, so installing the same one again changes nothing and both
  // callbacks share it.
  Mix_SetPostMix(post_mix_hook, nullptr);
  return {};
}

Status Sdl2MixerBackend::set_post_mix_2(PostMixCallback callback) {
  {
    std::lock_guard lock(mix_state().lock);
    mix_state().callback_2 = callback;
  }
  Mix_SetPostMix(post_mix_hook, nullptr);
  return {};
}

// The hook comes off only when the other callback is unset; otherwise it stays and passes over the
// empty pointer. Taking the lock at the end waits for a running callback, so once this returns the
// callback is neither running nor called again.
void Sdl2MixerBackend::clear_post_mix_1() {
  bool other_empty;
  {
    std::lock_guard lock(mix_state().lock);
    other_empty = mix_state().callback_2 == nullptr;
  }
  if (other_empty) {
    Mix_SetPostMix(nullptr, nullptr);
    std::this_thread::sleep_for(kHookSettle);
  }
  std::lock_guard lock(mix_state().lock);
  mix_state().callback_1 = nullptr;
}

void Sdl2MixerBackend::clear_post_mix_2() {
  bool other_empty;
  {
    std::lock_guard lock(mix_state().lock);
    // Emptied under the lock, so from here on the hook no longer calls it, whether or not the hook
    // itself comes off below.
    mix_state().callback_2 = nullptr;
    other_empty = mix_state().callback_1 == nullptr;
  }
  if (other_empty) {
    Mix_SetPostMix(nullptr, nullptr);
    std::this_thread::sleep_for(kHookSettle);
  }
}

// Takes things down in reverse: hook, callbacks, chunks, then the device, so nothing is still in
// use when it goes. Blocks for the settling time; a second call returns at once.
void Sdl2MixerBackend::close() {
  if (!open_) return;
  Mix_SetPostMix(nullptr, nullptr);
  std::this_thread::sleep_for(kHookSettle);
  {
    std::lock_guard lock(mix_state().lock);
    mix_state().callback_1 = nullptr;
    mix_state().callback_2 = nullptr;
  }
  for (Chunk& c : chunks_) release(c);
  chunks_.clear();
  Mix_CloseAudio();
  open_ = false;
}

// create() starts the audio subsystem but does not open the device. The engine takes over the back
// end.
Result<std::unique_ptr<AudioEngine>> AudioEngine::new_sdl2(AudioEngineOptions options) {
  auto backend = Sdl2MixerBackend::create();
  if (!backend.ok()) return err(backend.error());
  return AudioEngine::create(std::move(backend).value(), std::move(options));
}

}  // namespace zv::audio
