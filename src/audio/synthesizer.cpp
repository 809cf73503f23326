/*
 * Carries notes from any thread to the mixer's thread without making the mixer wait. A handle
 * looks up the instrument and queues a message; when a buffer is mixed, the render takes the slot,
 * swaps the queue's pending list for its own empty inbox, applies the messages in order and adds
 * the voices to the samples. Locks nest in one direction, slot before queue and queue before bank,
 * and replacing or shutting down a synthesizer frees its state after leaving the slot's lock.
 */
#include "audio/synthesizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "audio/synth/instrument_bank.h"

namespace zv::audio {

namespace {

// The one render slot of the process. It is never destroyed, so a mixer callback that runs while
// the process exits still finds it.
struct SynthSlot {
  std::mutex lock;
  std::unique_ptr<SynthState> state;
};

SynthSlot& slot() {
  static SynthSlot* s = new SynthSlot;
  return *s;
}

// Both the pending list and the inbox get this capacity, because drain swaps them: whichever one
// the senders push into next already has room for 1024 messages.
constexpr size_t kQueueReserve = 1024;
constexpr size_t kReservedLayers = 8;
constexpr size_t kReservedHarmonics = 64;

}  // namespace

SharedInstrumentBank::SharedInstrumentBank() {
  for (auto& [number, def] : build_default_instruments())
    builtin_.emplace(number, std::make_shared<const InstrumentDefinition>(std::move(def)));
}

std::shared_ptr<const InstrumentDefinition> SharedInstrumentBank::get(uint32_t number) const {
  std::lock_guard lock(lock_);
  if (auto it = game_.find(number); it != game_.end()) return it->second;
  if (auto it = builtin_.find(number); it != builtin_.end()) return it->second;
  return nullptr;
}

void SharedInstrumentBank::insert(uint32_t number, InstrumentDefinition def) {
  // Built before the lock is taken, so the allocation does not lengthen the wait of a concurrent
  // get.
  auto shared = std::make_shared<const InstrumentDefinition>(std::move(def));
  std::lock_guard lock(lock_);
  auto& entry = game_[number];
  if (entry) retired_.push_back(std::move(entry));
  entry = std::move(shared);
}

void SynthHandle::send(SynthMessage m) {
  std::lock_guard lock(queue_->lock);
  if (queue_->open) queue_->pending.push_back(std::move(m));
}

void SynthHandle::note_on(uint8_t channel, uint8_t note, double velocity, uint32_t instrument) {
  // Resolved on the sender's thread, so the message carries the definition itself and the mixer's
  // thread needs neither the bank's lock nor its maps.
  auto def = queue_->bank->get(instrument);
  if (!def) return;
  send({SynthMessage::Kind::NoteOn, channel, note, velocity, std::move(def)});
}
void SynthHandle::note_off(uint8_t channel, uint8_t note) { send({SynthMessage::Kind::NoteOff, channel, note, 0.0, {}}); }
void SynthHandle::all_notes_off(uint8_t channel) { send({SynthMessage::Kind::AllNotesOff, channel, 0, 0.0, {}}); }
void SynthHandle::reset() { send({SynthMessage::Kind::Reset, 0, 0, 0.0, {}}); }
void SynthHandle::set_volume(double volume) { send({SynthMessage::Kind::SetVolume, 0, 0, volume, {}}); }
void SynthHandle::define_instrument(uint32_t number, InstrumentDefinition def) {
  // Holding the queue's lock across the insert means that a shutdown cannot close the queue
  // between the check and the insert.
  std::lock_guard lock(queue_->lock);
  if (queue_->open) queue_->bank->insert(number, std::move(def));
}

SynthState::SynthState(std::shared_ptr<SynthQueue> q) : queue(std::move(q)), voices(kSynthVoices) {
  inbox.reserve(kQueueReserve);
  for (size_t i = 0; i < voices.size(); ++i) voices[i].reserve(kReservedLayers, kReservedHarmonics);
}

void SynthState::apply(const SynthMessage& m) noexcept {
  switch (m.kind) {
    case SynthMessage::Kind::NoteOn:
      if (m.instrument) voices.note_on(m.channel, m.note, m.value, *m.instrument);
      break;
    case SynthMessage::Kind::NoteOff: voices.note_off(m.channel, m.note); break;
    case SynthMessage::Kind::AllNotesOff: voices.all_notes_off(); break;
    case SynthMessage::Kind::Reset:
    case SynthMessage::Kind::Shutdown: voices.reset(); break;
    case SynthMessage::Kind::SetVolume:
      // NaN is caught first because clamp's comparisons are false for it and would let it through.
      volume = std::isnan(m.value) ? 0.0 : std::clamp(m.value, 0.0, 1.0);
      break;
  }
}

void SynthState::drain() noexcept {
  {
    std::unique_lock lock(queue->lock, std::try_to_lock);
    if (!lock.owns_lock()) return;  // a sender is queueing: the messages wait for the next buffer
    inbox.swap(queue->pending);
  }
  for (const SynthMessage& m : inbox) apply(m);
  inbox.clear();  // keeps its storage; the bank holds every definition, so nothing is freed here
}

// The bend starts with slope 1 at 0.5, so the two parts join without a kink; an input of 1.0 gives
// 0.5 + 0.5 * (1 - e^-1), about 0.816.
double soft_clip(double x) noexcept {
  const double a = std::fabs(x);
  if (a < 0.5) return x;
  return std::copysign(0.5 + 0.5 * (1.0 - std::exp(-2.0 * (a - 0.5))), x);
}

// With 30000 and 0.5, the scaled 16383.5 truncates to 16383 and the sum 46383 is clamped to 32767.
// A float outside the int32_t range is handled before the cast, which would be undefined for it,
// and the 64-bit sum cannot overflow.
int16_t add_and_clamp(int16_t sample, double value) noexcept {
  const float scaled = static_cast<float>(value) * 32767.0f;
  int32_t v;
  if (std::isnan(scaled)) v = 0;
  else if (scaled >= 2147483647.0f) v = std::numeric_limits<int32_t>::max();
  else if (scaled <= -2147483648.0f) v = std::numeric_limits<int32_t>::min();
  else v = static_cast<int32_t>(scaled);
  const int64_t sum = static_cast<int64_t>(sample) + v;
  return static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767));
}

void mix_voices(VoicePool& voices, double volume, int16_t* samples, size_t count) noexcept {
  size_t i = 0;
  while (i < count) {
    const StereoSample s = voices.render_frame();
    const double left = soft_clip(s.left * volume);
    const double right = soft_clip(s.right * volume);
    if (count - i < 2) break;
    samples[i] = add_and_clamp(samples[i], left);
    samples[i + 1] = add_and_clamp(samples[i + 1], right);
    i += 2;
  }
}

Result<std::unique_ptr<Synthesizer>> Synthesizer::create(AudioBackend& backend) {
  auto queue = std::make_shared<SynthQueue>();
  queue->pending.reserve(kQueueReserve);
  queue->bank = std::make_shared<SharedInstrumentBank>();
  auto state = std::make_unique<SynthState>(queue);
  std::unique_ptr<SynthState> old;
  {
    std::lock_guard lock(slot().lock);
    old = std::exchange(slot().state, std::move(state));
  }
  if (old) {
    std::lock_guard lock(old->queue->lock);
    old->queue->open = false;
  }
  old.reset();  // freed here, on this thread, outside the slot's lock
  if (Status s = backend.set_post_mix_1(&Synthesizer::render); !s.ok())
    return err("Failed to register mix callback: " + s.error());
  return std::unique_ptr<Synthesizer>(new Synthesizer(std::move(queue)));
}

Synthesizer::~Synthesizer() { shutdown(); }

void Synthesizer::shutdown() {
  if (!active_) return;
  SynthHandle(queue_).send({SynthMessage::Kind::Shutdown, 0, 0, 0.0, {}});
  std::unique_ptr<SynthState> mine;
  {
    // Waits for a render in progress, which holds this lock for its whole mix.
    std::lock_guard lock(slot().lock);
    // The queue identifies the owner: a synthesizer already replaced by a newer one must not take
    // that one's state.
    if (slot().state && slot().state->queue == queue_) mine = std::move(slot().state);
  }
  {
    std::lock_guard lock(queue_->lock);
    queue_->open = false;
    queue_->pending.clear();
  }
  mine.reset();
  active_ = false;
}

void Synthesizer::render(int16_t* samples, size_t count) noexcept {
  SynthSlot& s = slot();
  std::unique_lock lock(s.lock, std::try_to_lock);
  if (!lock.owns_lock() || !s.state) return;
  SynthState& st = *s.state;
  st.drain();
  mix_voices(st.voices, st.volume, samples, count);
}

}  // namespace zv::audio
