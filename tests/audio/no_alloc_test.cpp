// Rendering runs on the mixer's thread: it must not allocate. This file counts the allocations
// that the calling thread makes while it is asked to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "audio/synth/instrument_bank.h"
#include "audio/synth/voice_pool.h"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
  delete new std::vector<double>(1);  // the counter sees allocations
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

}  // namespace
}  // namespace zv::audio
