/*
 * Shares a fixed set of voices among notes: note_on() picks and starts one, note_off() finds it
 * again by channel and note, and render_frame() adds them all up, unscaled.
 */
#include "audio/synth/voice_pool.h"

namespace zv::audio {

VoicePool::VoicePool(size_t size, double sample_rate) : voices_(size, Voice(sample_rate)) {}

// Idle voices come first, then released ones, by lowest index; failing both, voice 0 is cut off
// even while held.
size_t VoicePool::choose_voice() const {
  for (size_t i = 0; i < voices_.size(); ++i)
    if (voices_[i].state == VoiceState::Idle) return i;
  for (size_t i = 0; i < voices_.size(); ++i)
    if (voices_[i].state == VoiceState::Released) return i;
  return 0;
}

size_t VoicePool::note_on(uint8_t channel, uint8_t note, double velocity, const InstrumentDefinition& instrument) {
  if (voices_.empty()) return 0;
  const size_t i = choose_voice();
  voices_[i].start(instrument);
  voices_[i].trigger(channel, note, velocity);
  return i;
}

void VoicePool::note_off(uint8_t channel, uint8_t note) {
  for (Voice& v : voices_) {
    // When a note is held twice, each call releases one voice, as a released one no longer
    // matches.
    if (v.state == VoiceState::Held && v.channel == channel && v.note == note) {
      v.release();
      return;
    }
  }
}

void VoicePool::all_notes_off() {
  for (Voice& v : voices_)
    if (v.state == VoiceState::Held) v.release();
}

void VoicePool::reset() {
  for (Voice& v : voices_) v.reset();
}

StereoSample VoicePool::render_frame() {
  StereoSample sum;
  for (Voice& v : voices_) {
    const StereoSample s = v.render_sample();
    sum.left += s.left;
    sum.right += s.right;
  }
  return sum;
}

}  // namespace zv::audio
