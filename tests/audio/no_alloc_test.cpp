// Rendering runs on the mixer's thread: it must not allocate. This file counts the allocations
// that the calling thread makes while it is asked to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "audio/synth/instrument_bank.h"
#include "audio/synth/voice_pool.h"
#include "audio/synthesizer.h"
#include "util/inline.h"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

// Not inlined, as the deletes below: GCC would otherwise pair malloc with a sized delete and warn.
ZV_NOINLINE void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The non-throwing form too (std::stable_sort's buffer), so that every delete frees what malloc gave.
ZV_NOINLINE void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(n ? n : 1);
}
// Not inlined: GCC would otherwise see free() on memory from a new-expression and warn.
ZV_NOINLINE void operator delete(void* p) noexcept { std::free(p); }
ZV_NOINLINE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
ZV_NOINLINE void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zv::audio {
namespace {

TEST(Render, AllocatesNothing) {
  const InstrumentBank bank = InstrumentBank::new_default();
  InstrumentDefinition custom = InstrumentDefinition::make_default();
  custom.layers[0].wave = Waveform::Custom;
  custom.layers[0].harmonics = std::vector<double>{1.0, 0.5, 0.25};
  VoicePool pool(32);
  for (uint32_t i = 0; i < 31; ++i) pool.note_on(0, static_cast<uint8_t>(40 + i), 0.5, *bank.get(i * 2 + 4));
  pool.note_on(0, 90, 0.5, custom);
  counting = true;
  allocations = 0;
  // The counter sees allocations (kept in a volatile so that the new-expression is not optimised away).
  std::vector<double>* volatile probe = new std::vector<double>(1);
  delete probe;
  EXPECT_EQ(allocations, 2);
  allocations = 0;
  double sink = 0.0;
  for (int i = 0; i < 44100; ++i) {
    if (i == 20000) pool.all_notes_off();
    sink += pool.render_frame().left;
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_TRUE(std::isfinite(sink));
}

// The live synthesizer's buffer: draining the queued notes (instruments with several layers and
// custom harmonics included) and mixing allocate nothing on the mixer's thread.
TEST(Render, SynthBufferAllocatesNothing) {
  auto queue = std::make_shared<SynthQueue>();
  queue->bank = std::make_shared<SharedInstrumentBank>();
  SynthHandle handle(queue);
  SynthState state(queue);
  InstrumentDefinition custom = InstrumentDefinition::make_default();
  custom.layers.assign(4, custom.layers[0]);
  for (auto& l : custom.layers) {
    l.wave = Waveform::Custom;
    l.harmonics = std::vector<double>(32, 0.1);
  }
  handle.define_instrument(200, custom);
  std::vector<int16_t> buffer(2048, 0);
  for (int round = 0; round < 3; ++round) {
    for (uint8_t n = 0; n < 40; ++n) handle.note_on(1, static_cast<uint8_t>(30 + n), 0.7, n % 2 ? 200 : n);
    handle.note_off(1, 31);
    handle.set_volume(0.9);
    counting = true;
    allocations = 0;
    state.drain();
    mix_voices(state.voices, state.volume, buffer.data(), buffer.size());
    counting = false;
    EXPECT_EQ(allocations, 0) << round;
  }
}

}  // namespace
}  // namespace zv::audio
