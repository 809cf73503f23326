/*
 * Checks how a fixed set of voices is handed out, released and summed. note_on() fills a fresh
 * pool in index order, then takes the lowest released voice, and with all voices held takes voice
 * 0; it returns the index it used. note_off() and all_notes_off() only release, while reset()
 * makes voices idle at once, and render_frame() advances the voices and adds them up.
 */
#include <gtest/gtest.h>

#include "audio/signal.h"
#include "audio/synth/instrument_bank.h"
#include "audio/synth/voice_pool.h"

namespace zv::audio {
namespace {

// The parameter is the number of voices in the pool.
class VoicePoolTest : public ::testing::TestWithParam<size_t> {
 protected:
  InstrumentDefinition inst = testing::flat(Waveform::Square);
};

TEST_P(VoicePoolTest, FullPoolStealsVoiceZeroAgainAndAgain) {
  VoicePool pool(GetParam());
  for (size_t i = 0; i < pool.size(); ++i) EXPECT_EQ(pool.note_on(0, static_cast<uint8_t>(i % 128), 1.0, inst), i);
  EXPECT_EQ(pool.note_on(1, 100, 1.0, inst), 0u);
  // The stolen voice carries the new note and channel, and being the lowest index it is stolen
  // again by the next note.
  EXPECT_EQ(pool[0].note, 100);
  EXPECT_EQ(pool[0].channel, 1);
  EXPECT_EQ(pool.note_on(1, 101, 1.0, inst), 0u);
  EXPECT_EQ(pool[0].note, 101);
  EXPECT_EQ(pool[0].state, VoiceState::Held);
}

TEST_P(VoicePoolTest, ReleasedVoiceIsTakenBeforeStealing) {
  VoicePool pool(GetParam());
  for (size_t i = 0; i < pool.size(); ++i) pool.note_on(0, static_cast<uint8_t>(i), 1.0, inst);
  // 9 is released before 5, so taking 5 first shows that the index decides and not the order of
  // release.
  pool.note_off(0, 9);
  pool.note_off(0, 5);
  // choose_voice() only reports its choice: the note_on after it still gets voice 5.
  EXPECT_EQ(pool.choose_voice(), 5u);
  EXPECT_EQ(pool.note_on(2, 77, 1.0, inst), 5u);
  EXPECT_EQ(pool.note_on(2, 78, 1.0, inst), 9u);
  EXPECT_EQ(pool.note_on(2, 79, 1.0, inst), 0u);
}

TEST_P(VoicePoolTest, NoteOffReleasesTheFirstMatchingHeldVoiceOnly) {
  VoicePool pool(GetParam());
  pool.note_on(0, 60, 1.0, inst);
  pool.note_on(0, 60, 1.0, inst);
  pool.note_on(1, 60, 1.0, inst);
  pool.note_off(0, 61);  // no such note
  pool.note_off(5, 60);  // no such channel
  EXPECT_EQ(pool[0].state, VoiceState::Held);
  pool.note_off(0, 60);
  EXPECT_EQ(pool[0].state, VoiceState::Released);
  EXPECT_EQ(pool[1].state, VoiceState::Held);
  // Voice 0 holds the same note but is already released, so this second note-off passes over it
  // and reaches voice 1.
  pool.note_off(0, 60);
  EXPECT_EQ(pool[1].state, VoiceState::Released);
  EXPECT_EQ(pool[2].state, VoiceState::Held);
}

TEST_P(VoicePoolTest, AllNotesOffAndReset) {
  VoicePool pool(GetParam());
  pool.note_on(0, 60, 1.0, inst);
  pool.note_on(5, 64, 1.0, inst);
  pool.all_notes_off();
  EXPECT_EQ(pool[0].state, VoiceState::Released);
  EXPECT_EQ(pool[1].state, VoiceState::Released);
  // A held note is added and 100 frames rendered, so that reset() has to stop a voice that is
  // sounding.
  pool.note_on(3, 70, 1.0, inst);
  for (int i = 0; i < 100; ++i) pool.render_frame();
  pool.reset();
  for (size_t i = 0; i < pool.size(); ++i) EXPECT_EQ(pool[i].state, VoiceState::Idle);
  const StereoSample s = pool.render_frame();
  EXPECT_EQ(s.left, 0.0);
  EXPECT_EQ(s.right, 0.0);
}

TEST_P(VoicePoolTest, NoteOnAndOffBeforeTheFirstFrameMakesNoSound) {
  VoicePool pool(GetParam());
  pool.note_on(0, 69, 1.0, inst);
  // No frame is rendered in between, so the amplitude is still 0 at the release and there is
  // nothing to fade; the voice is idle within three frames.
  pool.note_off(0, 69);
  for (int i = 0; i < 3; ++i) {
    const StereoSample s = pool.render_frame();
    EXPECT_EQ(s.left, 0.0);
  }
  EXPECT_EQ(pool[0].state, VoiceState::Idle);
}

TEST_P(VoicePoolTest, FrameIsTheSumOfTheVoices) {
  VoicePool pool(GetParam());
  // Two voices outside the pool play the same notes and serve as the reference.
  Voice a = testing::play(inst, 60, 0.5), b = testing::play(inst, 67, 0.25);
  pool.note_on(0, 60, 0.5, inst);
  pool.note_on(0, 67, 0.25, inst);
  for (int i = 0; i < 300; ++i) {
    const StereoSample s = pool.render_frame();
    const StereoSample x = a.render_sample(), y = b.render_sample();
    // The match is exact, so idle voices must add nothing and the pool must not scale the sum by
    // its size or by the number of notes.
    ASSERT_EQ(s.left, 0.0 + x.left + y.left);
    ASSERT_EQ(s.right, 0.0 + x.right + y.right);
  }
}

// Each test above runs once with 32 voices and once with 64.
INSTANTIATE_TEST_SUITE_P(LiveAndOffline, VoicePoolTest, ::testing::Values(32, 64));

}  // namespace
}  // namespace zv::audio
