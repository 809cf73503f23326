// The audio engine over a fake back end and a hand-moved clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

#include "audio/engine.h"
#include "util/base64.h"

namespace zv::audio {
namespace {

namespace fs = std::filesystem;
using C = AudioCommand;
using E = AudioEvent;

// Records what the engine asks of the device. Chunks are the bytes' text; "bad" fails to decode.
struct FakeBackend : AudioBackend {
  // What the device holds and was told. It is shared, so that a test can still read it once the
  // engine owns the back end.
  struct Log {
    std::map<uint32_t, std::string> chunks;
    std::vector<uint32_t> freed;
    // The channels that sound. A test clears this set to let sounds end by themselves, since
    // is_playing looks nowhere else.
    std::set<int32_t> sounding;
    // The last volume given to each channel; an entry stays after its channel is halted.
    std::map<int32_t, float> volumes;
    // Plays, halts, pauses and resumes of single channels, in the order in which they came.
    std::vector<std::string> calls;
    // Channels are numbered upwards and not reused, so the second sound played in a test is on
    // channel 1. Chunk ids are given out the same way.
    int32_t next_channel = 0;
    uint32_t next_id = 0;
    bool fail_play = false;
    float master = 1.0f;
  };
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // Makes the first post-mix callback fail to register, and with it the making of the synthesizer.
  bool refuse_callback = false;
  Status open(int32_t, int32_t) override { return {}; }
  Result<uint32_t> load_chunk(std::span<const uint8_t> d) override {
    std::string s(d.begin(), d.end());
    if (s == "bad") return err("cannot decode");
    log->chunks[log->next_id] = s;
    return log->next_id++;
  }
  void free_chunk(uint32_t id) override {
    log->freed.push_back(id);
    log->chunks.erase(id);
  }
  // The size is the length of the chunk's text, which lets the song tests fill the budget to the
  // byte; an unknown id holds 0.
  uint64_t chunk_bytes(uint32_t id) const override {
    auto it = log->chunks.find(id);
    return it == log->chunks.end() ? 0 : it->second.size();
  }
  // The refusals come before a channel is taken, so a failed play uses up no channel number.
  Result<int32_t> play(uint32_t id, int32_t loops, float volume, float) override {
    if (!log->chunks.count(id)) return err("Sound handle not found");
    if (log->fail_play) return err("no channel");
    const int32_t ch = log->next_channel++;
    log->sounding.insert(ch);
    log->volumes[ch] = volume;
    log->calls.push_back("play " + log->chunks[id] + " loops " + std::to_string(loops));
    return ch;
  }
  void halt(int32_t ch) override {
    log->sounding.erase(ch);
    log->calls.push_back("halt " + std::to_string(ch));
  }
  void halt_all() override { log->sounding.clear(); }
  void pause(int32_t ch) override { log->calls.push_back("pause " + std::to_string(ch)); }
  void resume(int32_t ch) override { log->calls.push_back("resume " + std::to_string(ch)); }
  void pause_all() override {}
  void resume_all() override {}
  void set_volume(int32_t ch, float v) override { log->volumes[ch] = v; }
  void set_master_volume(float v) override { log->master = v; }
  bool is_playing(int32_t ch) override { return log->sounding.count(ch) > 0; }
  Status set_post_mix_1(PostMixCallback) override {
    if (refuse_callback) return err("refused");
    return {};
  }
  void clear_post_mix_1() override {}
  Status set_post_mix_2(PostMixCallback) override { return {}; }
  void clear_post_mix_2() override {}
  void close() override {}
};

// Songs "Theme" and "Slow"; a rendering of Slow waits until `release` is set (or it is cancelled),
// and one of "Broken" fails.
struct FakeMusic : MusicManager {
  // These are atomic because the render job uses them away from the test's thread.
  std::atomic<int> renders{0};
  std::atomic<bool> release{false};
  std::atomic<bool> cancelled{false};
  Status load_bank(const std::string&) override { return {}; }
  // "Theme" and "theme" both exist, so that one song can be asked for in two spellings.
  bool song_exists(const std::string& n) const override {
    return n == "Theme" || n == "theme" || n == "Slow" || n == "Broken";
  }
  // Nothing is rendered here: the work is in the job handed back. The job holds `this`, so the
  // manager has to outlive it.
  Result<RenderJob> prepare_render(const std::string& n) override {
    return RenderJob([this, n](const std::atomic<bool>& cancel) -> Result<std::vector<uint8_t>> {
      ++renders;
      if (n == "Broken") return err(std::string("no memory for the song"));
      while (n == "Slow" && !release.load()) {
        if (cancel.load()) {
          // Shows the test that the job ended by being cancelled and not by `release`.
          cancelled = true;
          return err(std::string("cancelled"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // The text "song" makes the play readable in the log: "play song loops -1".
      return std::vector<uint8_t>{'s', 'o', 'n', 'g'};
    });
  }
  bool song_loops(const std::string&) const override { return true; }
  uint32_t song_length(const std::string&) const override { return 8; }
  bool playing() const override { return false; }
  uint64_t position_ms() const override { return 0; }
  void set_paused(bool) override {}
  void stop() override {}
};

// One call to the engine's timer. The fake timer records it and leaves the sink alone, so no time
// has to pass in the note tests.
struct Timed {
  uint8_t channel, note;
  uint64_t ms;
};

// An engine over a FakeBackend and a clock that moves in advance() alone, so that fades land on
// known values. The engine owns the back end and the music manager; tests look at them through
// `log` and `music`, which are taken before ownership passes on.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<FakeBackend>();
    log = backend->log;
    AudioEngineOptions o;
    // Reads the member at each call, so moving `now` moves the engine's time.
    o.clock = [this] { return now; };
    o.timer = [this](std::shared_ptr<NoteSink>, uint8_t ch, uint8_t note, uint64_t ms) {
      timers.push_back({ch, note, ms});
    };
    o.music = [this](SynthHandle, std::shared_ptr<SharedInstrumentBank>) -> Result<std::unique_ptr<MusicManager>> {
      auto m = std::make_unique<FakeMusic>();
      // Stays null until the engine asks for a manager, and is valid for as long as the engine
      // keeps it.
      music = m.get();
      return std::unique_ptr<MusicManager>(std::move(m));
    };
    // Without a folder the engine reads no sound files: ReplyRows expects "access denied" from
    // LoadWav.
    if (with_folder) o.folder = folder;
    engine = std::move(AudioEngine::create(std::move(backend), std::move(o))).value();
  }
  // Gives the immediate reply alone; the outcome's ticket and events are dropped, so tests that
  // need those call handle_command themselves.
  std::optional<E> run(C c) { return engine->handle_command(std::move(c)).reply; }
  // Updates (without moving the clock) until no song waits for its rendering; the updates' events.
  std::vector<E> settle() {
    std::vector<E> events;
    // About ten seconds at most, so a rendering that does not end cannot hang the test.
    for (int i = 0; i < 10000; ++i) {
      // Updating comes before the check so that the events of the last update, such as a failed
      // rendering's error, are kept.
      for (E& e : engine->update()) events.push_back(std::move(e));
      if (!engine->music_waiting()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return events;
  }
  void load(const std::string& name, const std::string& bytes, std::optional<std::string> hash = std::nullopt) {
    ASSERT_EQ(run(C::LoadAudioData{name, base64::encode(bytes), AudioFormat::Wav, hash}), E(E::SoundLoaded{name}));
  }
  std::vector<E> advance(double seconds) {
    // The clock takes its own whole units, so the seconds are converted, with any fraction of a
    // unit cut off.
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    return engine->update();
  }

  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<FakeBackend::Log> log;
  std::vector<Timed> timers;
  FakeMusic* music = nullptr;
  bool with_folder = false;
  fs::path folder;
  // Declared last and so destroyed first, while the clock and the timer list that its callbacks
  // use still exist.
  std::unique_ptr<AudioEngine> engine;
};

TEST_F(EngineTest, LoadAudioDataHandshakeComparesHashes) {
  // a, then b, under one name: a request that offers only a's hash must not be told b is a.
  load("clip", "AAAA", "hash-a");
  load("clip", "BBBB", "hash-b");
  // The second load put hash-b in the place of hash-a, so a's bytes would have to be sent again.
  EXPECT_EQ(run(C::LoadAudioData{"clip", std::nullopt, AudioFormat::Wav, "hash-a"}), E(E::CacheMiss{"hash-a"}));
  EXPECT_EQ(run(C::LoadAudioData{"clip", std::nullopt, AudioFormat::Wav, "hash-b"}), E(E::SoundLoaded{"clip"}));
  // With neither bytes nor hash, the name is enough for a sound already loaded; for an unknown
  // name the same request is an error.
  EXPECT_EQ(run(C::LoadAudioData{"clip", std::nullopt, AudioFormat::Wav, std::nullopt}), E(E::SoundLoaded{"clip"}));
  EXPECT_EQ(run(C::LoadAudioData{"new", std::nullopt, AudioFormat::Wav, "h"}), E(E::CacheMiss{"h"}));
  EXPECT_EQ(run(C::LoadAudioData{"new", std::nullopt, AudioFormat::Wav, std::nullopt}),
            E(E::SoundLoadError{"new", "No audio data provided"}));
}

TEST_F(EngineTest, LoadAudioDataTexts) {
  // The URL says wav and the command says Ogg, and the sound still loads: the chunk is whatever
  // the base64 part decodes to.
  EXPECT_EQ(run(C::LoadAudioData{"u", "data:audio/wav;base64," + base64::encode("WAVE"), AudioFormat::Ogg, {}}),
            E(E::SoundLoaded{"u"}));
  EXPECT_EQ(log->chunks.at(0), "WAVE");
  auto r = run(C::LoadAudioData{"x", "QUJD", AudioFormat::Wav, {}});
  EXPECT_EQ(r, E(E::SoundLoaded{"x"}));
  // "QUI" lacks the '=' that would fill its group of four, so it is refused.
  r = run(C::LoadAudioData{"x", "QUI", AudioFormat::Wav, {}});
  ASSERT_TRUE(r && r->is<E::SoundLoadError>());
  // rfind with position 0 looks at the start alone, so this tests for the prefix and leaves the
  // decoder's own words open.
  EXPECT_EQ(r->get<E::SoundLoadError>()->message.rfind("Failed to decode base64 audio data: ", 0), 0u);
  EXPECT_EQ(run(C::LoadAudioData{"y", base64::encode("bad"), AudioFormat::Wav, {}}),
            E(E::SoundLoadError{"y", "Failed to decode audio data: cannot decode"}));
  // A sound the device cannot decode must leave no entry behind, or a later play would find a name
  // without a chunk.
  EXPECT_FALSE(engine->sounds().count("y"));
}

TEST_F(EngineTest, ReloadHaltsAndFreesTheReplacedChunk) {
  load("s", "one");
  run(C::PlayWav{"s", true, 1.0f, 0.0f, 0.0f});
  load("s", "two");
  // Chunk 0 held "one". The channel that played it is halted as well, since its data is gone, and
  // "two" does not start by itself.
  EXPECT_EQ(log->freed, std::vector<uint32_t>{0});
  EXPECT_TRUE(log->sounding.empty());
  EXPECT_FALSE(engine->playing().count("s"));
  run(C::UnloadSound{"s"});
  EXPECT_EQ(log->freed, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(run(C::PlayWav{"s", false, 1, 0, 0}), E(E::Error{"Audio clip 's' not found"}));
}

TEST_F(EngineTest, PlaybackCompleteOnceAndNeverForStoppedOrLooping) {
  load("a", "a");
  load("b", "b");
  load("c", "c");
  run(C::PlayWav{"a", false, 1, 0, 0});
  run(C::PlayWav{"b", true, 1, 0, 0});
  run(C::PlayMp3{"c", false, 1, {}});
  run(C::StopWav{"c"});
  log->sounding.clear();  // every channel ends by itself
  // a ended by itself, b loops and c was stopped: a's end alone is reported, and the next update
  // does not report it again.
  EXPECT_EQ(advance(0.1), std::vector<E>{E::PlaybackComplete{"a"}});
  EXPECT_TRUE(advance(0.1).empty());
  // A looping sound stays listed although its channel no longer sounds.
  EXPECT_TRUE(engine->playing().count("b"));
}

TEST_F(EngineTest, ReplyRows) {
  struct Row {
    C command;
    // nullopt wants no reply at all, which differs from a reply that says false or 0.
    std::optional<E> reply;
  };
  // Queries about things that are not there answer false or 0, and stopping what does not play
  // gives no reply. A fade in has to start the sound, so an unknown name is an error; a fade out
  // of it has nothing to do.
  const std::vector<Row> rows = {
      {C::Init{}, std::nullopt},
      {C::QueryPlaying{"never"}, E::PlayingState{"never", false}},
      {C::QueryMmlPlaying{}, E::MmlPlayingState{false}},
      {C::StopPlay{}, std::nullopt},
      {C::StopNote{"C4", 0}, std::nullopt},
      {C::AllNotesOff{0}, std::nullopt},
      {C::ResetSynth{}, std::nullopt},
      {C::SetSynthVolume{0.5f}, std::nullopt},
      {C::QueryMusicPlaying{}, E::MusicPlayingState{false}},
      {C::QueryMusicPosition{}, E::MusicPosition{0}},
      {C::QueryMusicLength{"x"}, E::MusicLength{"x", 0}},
      {C::PlayWav{"nope", false, 1, 0, 0}, E::Error{"Audio clip 'nope' not found"}},
      {C::FadeMp3{"nope", "in", 1}, E::Error{"Audio clip 'nope' not found"}},
      {C::FadeMp3{"nope", "out", 1}, std::nullopt},
      {C::LoadWav{"a.wav", "a"}, E::SoundLoadError{"a", "Failed to read audio file 'a.wav': access denied"}},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.command), row.reply) << row.command.tag();
  // None of these made a synthesizer.
  EXPECT_FALSE(engine->has_synth());
  // "-3" is no note, yet the synthesizer is made before the note is looked at, as the next line
  // shows.
  EXPECT_EQ(run(C::PlayNote{"-3", 1, 0, 0, 0}), E(E::Error{"Invalid note: -3"}));
  EXPECT_TRUE(engine->has_synth());
}

TEST_F(EngineTest, MasterVolumeClampsAndScalesLaterSounds) {
  // Volumes outside 0..1 are brought to the nearer end.
  run(C::SetMasterVolume{1.5f});
  EXPECT_EQ(engine->master_volume(), 1.0f);
  run(C::SetMasterVolume{-0.2f});
  EXPECT_EQ(engine->master_volume(), 0.0f);
  run(C::SetMasterVolume{0.5f});
  EXPECT_EQ(log->master, 0.5f);
  load("a", "a");
  run(C::PlayWav{"a", false, 0.8f, 0, 0});
  // The sound's own volume is multiplied by the master volume: 0.8 * 0.5 = 0.4.
  EXPECT_FLOAT_EQ(log->volumes[0], 0.4f);
}

TEST_F(EngineTest, FadesRunOnTheClock) {
  load("a", "a");
  run(C::PlayWav{"a", true, 1.0f, 0, 0});
  run(C::FadeMp3{"a", "out", 2.0f});
  advance(1.0);
  // One second into a two-second fade from 1.0 leaves 0.5. The next second completes it, and the
  // sound is halted and dropped from the list.
  EXPECT_NEAR(log->volumes[0], 0.5f, 1e-5);
  EXPECT_TRUE(advance(1.0).empty());  // a faded-out sound gives no event
  EXPECT_FALSE(engine->playing().count("a"));
  EXPECT_TRUE(log->sounding.empty());

  // Fade in of a loaded sound starts it looping at 0 and reaches the master volume.
  run(C::FadeMp3{"a", "in", 1.0f});
  // A loop count of -1 stands for playing without end. This is the second play of the test, so its
  // volume is found under channel 1.
  EXPECT_EQ(log->calls.back(), "play a loops -1");
  EXPECT_EQ(log->volumes[1], 0.0f);
  advance(0.25);
  // A quarter of the one-second fade gives a quarter of the master volume. The next update falls
  // at 1.25 s, past the end, and must leave exactly 1.0 and no fade.
  EXPECT_NEAR(log->volumes[1], 0.25f, 1e-5);
  advance(1.0);
  EXPECT_EQ(log->volumes[1], 1.0f);
  EXPECT_FALSE(engine->playing().at("a").fade);

  // Only the exact "in" fades in.
  for (const char* dir : {"In", "IN", " in", ""}) {
    // Starts the sound anew for each direction, so that the fade found below belongs to this pass.
    run(C::PlayWav{"a", true, 1.0f, 0, 0});
    run(C::FadeMp3{"a", dir, 1.0f});
    // ASSERT, because the next line reads through the fade.
    ASSERT_TRUE(engine->playing().at("a").fade) << dir;
    EXPECT_EQ(engine->playing().at("a").fade->direction, FadeDirection::Out) << dir;
  }
}

TEST_F(EngineTest, FadeWithoutPositiveDurationCompletesAtNextUpdate) {
  load("a", "a");
  // Dividing the elapsed time by such a duration gives no usable progress. NaN also makes every
  // ordered comparison false, so a test for d <= 0 would let it through.
  for (float d : {0.0f, -1.0f, std::nanf("")}) {
    run(C::PlayWav{"a", true, 1.0f, 0, 0});
    // dispatch is used because handle_command runs an update of its own; here the one update is
    // the call below.
    engine->dispatch(C::FadeMp3{"a", "out", d});
    // The clock has not moved since the fade began, so it must complete because of its duration
    // and not because time has passed.
    engine->update();
    EXPECT_FALSE(engine->playing().count("a")) << d;
  }
}

TEST_F(EngineTest, NotesBeepAndSound) {
  EXPECT_EQ(run(C::PlayNote{"+069", 1.0f, 0, 250, 3}), std::nullopt);
  EXPECT_EQ(run(C::PlayNote{"C#4", 1.0f, 0, 0, 0}), std::nullopt);
  EXPECT_EQ(run(C::PlaySound{440.0, 18.2}), std::nullopt);
  EXPECT_EQ(run(C::Beep{}), std::nullopt);
  // Four commands but three timers: C#4 has a duration of 0 and starts none.
  ASSERT_EQ(timers.size(), 3u);
  EXPECT_EQ(timers[0].note, 69);
  // The channel is the command's last number, and "+069" is note 69 in spite of its sign and
  // leading zero.
  EXPECT_EQ(timers[0].channel, 3);
  EXPECT_EQ(timers[0].ms, 250u);
  // 440 Hz is note 69, the A above middle C, and 18.2 clock ticks make one second.
  EXPECT_EQ(timers[1].note, 69);
  EXPECT_EQ(timers[1].ms, 1000u);
  // Beep takes no arguments: its note is 79 and it lasts 200 ms.
  EXPECT_EQ(timers[2].note, 79);
  EXPECT_EQ(timers[2].ms, 200u);
  // Notes and beeps are not tunes, so the MML query still answers false.
  EXPECT_EQ(run(C::QueryMmlPlaying{}), E(E::MmlPlayingState{false}));
}

TEST_F(EngineTest, ForegroundTunesAnswerWhenTheyEndAndNeverHoldTheEngine) {
  using Clock = std::chrono::steady_clock;
  // Four legato whole notes at the slowest tempo: half a minute that once held the engine's thread.
  const auto before = Clock::now();
  core::CommandOutcome<AudioEvent> first = engine->handle_command(C::PlayMml{"T32 ML L1 C D E F"});
  core::CommandOutcome<AudioEvent> second = engine->handle_command(C::PlayMml{"T255 L64 C"});
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(first.reply, std::nullopt);
  // A foreground tune gives a ticket in `later` in place of a reply; take_late_replies pairs the
  // same ticket with the answer once the tune has ended.
  ASSERT_TRUE(first.later && second.later);
  EXPECT_NE(*first.later, *second.later);
  EXPECT_TRUE(engine->take_late_replies().empty());  // the tunes play one after the other
  // STOP PLAY ends the tune and the one queued after it: both answer.
  EXPECT_EQ(run(C::StopPlay{}), std::nullopt);
  std::vector<uint64_t> answered;
  // The answers need not be there when StopPlay returns, so they are polled for, with about two
  // seconds as the limit.
  for (int i = 0; i < 2000 && answered.size() < 2; ++i) {
    for (auto& [ticket, reply] : engine->take_late_replies()) {
      EXPECT_EQ(reply, E(E::MmlComplete{}));
      answered.push_back(ticket);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The answers come in the order in which the tunes were queued.
  EXPECT_EQ(answered, (std::vector<uint64_t>{*first.later, *second.later}));
  // Five seconds is far less than the half minute the first tune takes to play out, so it must
  // have been cut short.
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
  // A short tune answers by itself once it has played.
  const uint64_t short_tune = *engine->handle_command(C::PlayMml{"T255 L64 C"}).later;
  std::vector<core::LateReply<AudioEvent>> got;
  for (int i = 0; i < 2000 && got.empty(); ++i) {
    got = engine->take_late_replies();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, short_tune);
}

TEST_F(EngineTest, SongsRenderAwayFromTheEngine) {
  // The rendering waits for `release`; the engine answers meanwhile and the song starts afterwards.
  EXPECT_EQ(run(C::PlayMusic{"Slow"}), std::nullopt);
  EXPECT_TRUE(engine->music_waiting());
  // A song counts as playing from the command on, although playing() has no entry until the
  // rendering is done.
  EXPECT_EQ(run(C::QueryMusicPlaying{}), E(E::MusicPlayingState{true}));
  EXPECT_TRUE(engine->update().empty());
  EXPECT_TRUE(engine->playing().empty());
  // Waits for the job to begin, so that the stop below has a rendering under way to cancel and not
  // just one in a queue.
  for (int i = 0; i < 2000 && music->renders.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stopping the music drops the song that waits, and its rendering under way ends.
  run(C::StopMusic{});
  EXPECT_FALSE(engine->music_waiting());
  // The job looks at its cancel flag each millisecond, so its end is waited for too.
  for (int i = 0; i < 2000 && !music->cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(music->cancelled.load());
  // Played again, it renders again and starts when done.
  music->release = true;
  EXPECT_EQ(run(C::FadeMusic{"Slow", "in", 1.0f}), std::nullopt);
  EXPECT_TRUE(settle().empty());
  // The key is a fixed prefix and the song's name in capitals, so spellings that differ in case
  // share one entry.
  ASSERT_TRUE(engine->playing().count("__music__SLOW"));
  EXPECT_TRUE(engine->playing().at("__music__SLOW").fade);
  // A rendering that fails is reported by the update, as an error event.
  // (It may already have failed by the update the command itself runs.)
  core::CommandOutcome<AudioEvent> broken = engine->handle_command(C::PlayMusic{"Broken"});
  EXPECT_EQ(broken.reply, std::nullopt);
  // Joins the later updates' events to those of the command, so the error is counted once wherever
  // it turned up.
  for (E& e : settle()) broken.events.push_back(std::move(e));
  EXPECT_EQ(broken.events, std::vector<E>{E::Error{"no memory for the song"}});
  EXPECT_FALSE(engine->playing().count("__music__BROKEN"));
}

TEST_F(EngineTest, MusicPlaysUnderOneKeyAndRendersOnce) {
  EXPECT_EQ(run(C::PlayMusic{"Nope"}), E(E::Error{"Song 'Nope' not found in music bank"}));
  EXPECT_EQ(run(C::PlayMusic{"Theme"}), std::nullopt);
  EXPECT_TRUE(settle().empty());
  // Another spelling of the same key: the rendering already held is played again, and the count of
  // renderings stays at 1.
  EXPECT_EQ(run(C::PlayMusic{"theme"}), std::nullopt);
  EXPECT_EQ(music->renders.load(), 1);
  EXPECT_EQ(engine->playing().size(), 1u);
  EXPECT_TRUE(engine->playing().count("__music__THEME"));
  EXPECT_EQ(log->calls.back(), "play song loops -1");
  load("fx", "fx");
  run(C::PlayWav{"fx", false, 1, 0, 0});
  run(C::PauseMusic{});
  // The two plays of the song took channels 0 and 1 and "fx" took 2, so the pause went to the
  // music alone.
  EXPECT_EQ(log->calls.back(), "pause 1");
  run(C::StopMusic{});
  EXPECT_EQ(engine->playing().size(), 1u);
  EXPECT_TRUE(engine->playing().count("fx"));
}

// Every song exists; a song renders to `song_bytes` bytes (its name's text, repeated).
struct SizedMusic : MusicManager {
  size_t song_bytes = 0;
  // Counted when a rendering is prepared and not inside the job, so a plain int will do.
  int renders = 0;
  Status load_bank(const std::string&) override { return {}; }
  bool song_exists(const std::string&) const override { return true; }
  Result<RenderJob> prepare_render(const std::string& n) override {
    ++renders;
    // The job copies the name and the size and needs nothing of the manager while it runs.
    return RenderJob([n, size = song_bytes](const std::atomic<bool>&) -> Result<std::vector<uint8_t>> {
      std::vector<uint8_t> wav(size);
      for (size_t i = 0; i < size; ++i) wav[i] = static_cast<uint8_t>(n[i % n.size()]);
      return wav;
    });
  }
  bool song_loops(const std::string&) const override { return false; }
  uint32_t song_length(const std::string&) const override { return 8; }
  bool playing() const override { return false; }
  uint64_t position_ms() const override { return 0; }
  void set_paused(bool) override {}
  void stop() override {}
};

// Songs played in turn keep at most the playing one and the most recently played renderings, within
// the sound budget beside the sounds loaded, and a small sound loads after any number of songs: the
// renderings that are not playing give way to it, least recently played first.
TEST(EngineSongs, RenderingsKeptAreBoundedInCountAndBytes) {
  // "fx" takes 1,000 of these bytes below, which leaves 9,000 for songs.
  constexpr uint64_t kBudget = 10'000;
  const struct Shape {
    const char* what;
    size_t song_bytes;
    int songs;
    // Of the 9,000 bytes left beside "fx", two songs of 4,500 take all, and one of 6,000 leaves no
    // room for a second. For the smaller songs the limit is the count, kMaxKeptSongs.
    size_t most_kept;  // renderings held at most after a song started
  } shapes[] = {
      {"small songs", 100, 20, kMaxKeptSongs},
      {"songs of a third of the budget", 3'000, 12, kMaxKeptSongs},
      {"songs of half the budget", 4'500, 8, 2},
      {"songs that leave room for only one", 6'000, 6, 1},
  };
  for (const Shape& shape : shapes) {
    auto backend = std::make_unique<FakeBackend>();
    auto log = backend->log;
    SizedMusic* music = nullptr;
    AudioEngineOptions o;
    o.sound_budget = kBudget;
    o.music = [&](SynthHandle, std::shared_ptr<SharedInstrumentBank>) -> Result<std::unique_ptr<MusicManager>> {
      auto m = std::make_unique<SizedMusic>();
      // Set as the manager is made, before a song can be prepared.
      m->song_bytes = shape.song_bytes;
      music = m.get();
      return std::unique_ptr<MusicManager>(std::move(m));
    };
    auto engine = std::move(AudioEngine::create(std::move(backend), std::move(o))).value();
    // Plays a song and updates until it has been rendered. No event is expected on the way, so one
    // that comes fails the test with its message.
    auto play = [&](const std::string& song) {
      EXPECT_EQ(engine->handle_command(C::PlayMusic{song}).reply, std::nullopt) << shape.what;
      for (int i = 0; i < 10000 && engine->music_waiting(); ++i) {
        for (const E& e : engine->update()) ADD_FAILURE() << shape.what << ": " << e.get<E::Error>()->message;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    // sounds() lists renderings beside the sounds loaded; the prefix tells them apart and is cut
    // off here.
    auto kept = [&] {
      std::vector<std::string> songs;
      for (const auto& [name, id] : engine->sounds())
        if (name.rfind(kMusicPrefix, 0) == 0) songs.push_back(name.substr(std::strlen(kMusicPrefix)));
      return songs;
    };
    ASSERT_EQ(engine->handle_command(C::LoadAudioData{"fx", base64::encode(std::string(1000, 'x')), AudioFormat::Wav,
                                                      std::nullopt}).reply,
              E(E::SoundLoaded{"fx"}));
    for (int n = 0; n < shape.songs; ++n) {
      const std::string song = "S" + std::to_string(n);
      play(song);
      ASSERT_TRUE(engine->playing().count(kMusicPrefix + song)) << shape.what << ": " << song;
      // Songs are named by number, so the names tell how recent they are: with two kept after S5,
      // nothing below 5 + 1 - 2 = 4 may be left.
      const std::vector<std::string> songs = kept();
      EXPECT_LE(songs.size(), shape.most_kept) << shape.what << " after " << song;
      EXPECT_LE(engine->held_sound_bytes(), kBudget) << shape.what << " after " << song;
      // What the engine counts is what the device holds.
      uint64_t device = 0;
      for (const auto& [id, chunk] : log->chunks) device += chunk.size();
      // A rendering dropped from the list but not freed on the device, or freed and still counted,
      // would show here.
      EXPECT_EQ(engine->held_sound_bytes(), device) << shape.what << " after " << song;
      // The most recently played are the ones kept.
      for (const std::string& k : songs) EXPECT_GE(std::stoi(k.substr(1)), n + 1 - static_cast<int>(shape.most_kept)) << shape.what;
    }
    EXPECT_EQ(music->renders, shape.songs) << shape.what;
    // A kept song plays again without rendering; the one played before it is kept too.
    if (shape.most_kept >= 2) {
      // The last but one song, which is still held wherever two renderings fit.
      const std::string earlier = "S" + std::to_string(shape.songs - 2);
      play(earlier);
      EXPECT_EQ(music->renders, shape.songs) << shape.what;
    }
    // A sound that needs the room the idle renderings take is loaded; the playing song stays.
    const std::string playing = engine->playing().begin()->first;
    // Fills the budget to the byte with "fx" and the playing song: for the small songs 1,000 +
    // 8,900 + 100 = 10,000. The other renderings held must therefore go.
    const size_t big = kBudget - 1000 - shape.song_bytes;
    EXPECT_EQ(engine->handle_command(C::LoadAudioData{"big", base64::encode(std::string(big, 'b')), AudioFormat::Wav,
                                                      std::nullopt}).reply,
              E(E::SoundLoaded{"big"}))
        << shape.what;
    EXPECT_EQ(kept(), std::vector<std::string>{playing.substr(std::strlen(kMusicPrefix))}) << shape.what;
    EXPECT_EQ(engine->held_sound_bytes(), kBudget) << shape.what;
    // One byte more finds no room: the playing song is not given up.
    auto refused = engine->handle_command(
        C::LoadAudioData{"more", base64::encode(std::string(1, 'm')), AudioFormat::Wav, std::nullopt});
    // ASSERT, because the next line reads the error out of the reply.
    ASSERT_TRUE(refused.reply && refused.reply->is<E::SoundLoadError>()) << shape.what;
    EXPECT_NE(refused.reply->get<E::SoundLoadError>()->message.find("no room for a sound"), std::string::npos);
    EXPECT_TRUE(engine->playing().count(playing)) << shape.what;
  }
}

// The engine with its own music manager: the bank's songs play, and the playing state follows
// the music from its start to whatever ends it.
class EngineBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<FakeBackend>();
    log = backend->log;
    AudioEngineOptions o;
    o.clock = [this] { return now; };
    // No music manager is given in the options, so the engine makes its own and renders the bank
    // below for real.
    engine = std::move(AudioEngine::create(std::move(backend), std::move(o))).value();
    // Tracks are in array form: channel, instrument, volume, pan, notes. Loop lasts two quarter
    // notes, 1000 ms at the default tempo of 120, and Once lasts one, 500 ms. Quiet holds just a
    // rest, so it has no note to play.
    const std::string bank = R"({"songs":{
      "Loop":{"name":"l","loop":true,"patterns":{"p":{"tracks":[[1,0,100,0,"ML C C"]]}},"arrangement":[{"pattern":"p"}]},
      "Once":{"name":"o","patterns":{"p":{"tracks":[[1,0,100,0,"C"]]}},"arrangement":[{"pattern":"p"}]},
      "Quiet":{"name":"q","patterns":{"p":{"tracks":[[1,0,100,0,"R"]]}},"arrangement":[{"pattern":"p"}]}}})";
    ASSERT_EQ(run(C::LoadMusicBank{bank}), std::nullopt);
  }
  std::optional<E> run(C c) { return engine->handle_command(std::move(c)).reply; }
  void advance(double seconds) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    engine->update();
  }
  // Asks through the command and not through engine->playing(), since a song still being rendered
  // counts as well.
  bool playing() { return run(C::QueryMusicPlaying{}) == E(E::MusicPlayingState{true}); }
  // Runs a music command and updates, without moving the clock, until its song has been rendered.
  std::optional<E> run_music(C c) {
    std::optional<E> reply = run(std::move(c));
    // The clock stands still during this wait, so a song's position starts from 0 however long the
    // rendering took.
    for (int i = 0; i < 10000 && engine->music_waiting(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      engine->update();
    }
    return reply;
  }
  // The 1000 ms song is 8 ticks long, so a tick is 125 ms in these tests.
  uint32_t ticks() { return run(C::QueryMusicPosition{})->get<E::MusicPosition>()->position_ticks; }

  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<FakeBackend::Log> log;
  std::unique_ptr<AudioEngine> engine;
};

TEST_F(EngineBankTest, SongsPlayAndAnswerTheQueries) {
  EXPECT_EQ(run(C::QueryMusicLength{"loop"}), E(E::MusicLength{"loop", 8}));
  EXPECT_EQ(run(C::QueryMusicLength{"nope"}), E(E::MusicLength{"nope", 0}));
  EXPECT_FALSE(playing());
  EXPECT_EQ(run_music(C::PlayMusic{"loop"}), std::nullopt);
  ASSERT_TRUE(engine->playing().count("__music__LOOP"));
  EXPECT_EQ(log->calls.back().substr(0, 4), "play");
  // The log has the chunk's bytes between "play" and "loops", here a whole rendering, so just the
  // two ends of the entry are compared.
  EXPECT_EQ(log->calls.back().substr(log->calls.back().size() - 8), "loops -1");
  EXPECT_TRUE(playing());
  EXPECT_EQ(ticks(), 0u);
  advance(0.5);
  // 500 ms at 125 ms a tick.
  EXPECT_EQ(ticks(), 4u);
  run(C::PauseMusic{});
  advance(0.5);
  // A pause holds the position while the clock runs on, and a paused song still counts as playing.
  EXPECT_EQ(ticks(), 4u);
  EXPECT_TRUE(playing());
  run(C::ResumeMusic{});
  advance(0.75);
  // The half second of the pause is left out: 500 + 750 = 1250 ms, which is 250 ms into the second
  // pass, or 2 ticks.
  EXPECT_EQ(ticks(), 2u);  // 1250 ms into a song of 1000 ms
  run(C::StopMusic{});
  EXPECT_FALSE(playing());
  EXPECT_EQ(ticks(), 0u);
  // The missing notes are found before a rendering starts, so the error is the command's own reply
  // and not a later event.
  EXPECT_EQ(run(C::PlayMusic{"Quiet"}), E(E::Error{"Song has no notes"}));
  EXPECT_EQ(run(C::PlayMusic{"Nope"}), E(E::Error{"Song 'Nope' not found in music bank"}));
  EXPECT_EQ(run(C::LoadMusicBank{"{}"}),
            E(E::Error{"Failed to parse music bank: missing field `songs` at line 1 column 2"}));
}

TEST_F(EngineBankTest, ALaterBankReplacesARenderedSong) {
  ASSERT_EQ(run_music(C::PlayMusic{"once"}), std::nullopt);
  run(C::StopMusic{});
  // The two renderings are told apart by size: the later bank has C1, a whole note, in place of
  // the quarter note.
  const size_t before = log->chunks.at(engine->sounds().at("__music__ONCE")).size();
  const std::string bank = R"({"songs":{"Once":{"name":"o","patterns":{"p":{"tracks":[[1,0,100,0,"C1"]]}},)"
                           R"("arrangement":[{"pattern":"p"}]}}})";
  ASSERT_EQ(run(C::LoadMusicBank{bank}), std::nullopt);
  // Loading a bank drops the old rendering; kept, it would be played under the same key in place
  // of the new song.
  EXPECT_FALSE(engine->sounds().count("__music__ONCE"));
  ASSERT_EQ(run_music(C::PlayMusic{"once"}), std::nullopt);
  EXPECT_GT(log->chunks.at(engine->sounds().at("__music__ONCE")).size(), before);
}

TEST_F(EngineBankTest, EndsOfTheMusic) {
  struct Row {
    const char* what;
    // Ends the music; the loop below then checks that it no longer counts as playing.
    std::function<void()> end;
  };
  const std::vector<Row> rows = {
      {"stop all", [&] { run(C::StopAll{}); }},
      {"stop every sound", [&] { run(C::StopWav{}); }},
      {"shut down", [&] { run(C::Shutdown{}); }},
      {"fade out", [&] {
         // The fade lasts one second: at 0.5 s the song still plays, and at 1.1 s it has ended.
         run(C::FadeMusic{"loop", "out", 1.0f});
         advance(0.5);
         EXPECT_TRUE(playing());
         advance(0.6);
       }},
  };
  for (const Row& row : rows) {
    // Each row starts the song again, including the row after "shut down", so an engine that was
    // shut down must still play.
    ASSERT_EQ(run_music(C::PlayMusic{"LOOP"}), std::nullopt) << row.what;
    ASSERT_TRUE(playing()) << row.what;
    row.end();
    EXPECT_FALSE(playing()) << row.what;
  }
}

TEST_F(EngineBankTest, FadeInStartsAndAShortSongEnds) {
  // Uses run and not run_music, so that the next line can ask before the rendering has been waited
  // for.
  EXPECT_EQ(run(C::FadeMusic{"once", "in", 1.0f}), std::nullopt);
  EXPECT_TRUE(playing());  // already while it is rendered
  // The query changes nothing here; it is sent for the wait that run_music does after it.
  run_music(C::QueryMusicPlaying{});
  EXPECT_TRUE(playing());
  advance(0.25);
  // 250 ms after the start, at 125 ms a tick.
  EXPECT_EQ(ticks(), 2u);
  log->sounding.clear();  // the song's chunk ends by itself
  advance(0.1);
  // Once does not loop, so the end of its channel ends the music too.
  EXPECT_FALSE(playing());
}

TEST_F(EngineBankTest, InstrumentDefinitions) {
  EXPECT_EQ(run(C::LoadInstrument{70, R"({"name":"x","layers":[],"envelope":[0,0,1,0]})"}), std::nullopt);
  // The same text without its envelope; column 24 is the closing brace, where the field is found
  // missing.
  auto bad = run(C::LoadInstrument{70, R"({"name":"x","layers":[]})"});
  ASSERT_TRUE(bad && bad->is<E::Error>());
  EXPECT_EQ(bad->get<E::Error>()->message,
            "Invalid instrument definition: missing field `envelope` at line 1 column 24");
}

TEST(EngineSynth, CreationFailureIsEveryNeedingCommandsError) {
  auto backend = std::make_unique<FakeBackend>();
  // Set before the back end is moved into the engine, which is the last chance to reach it here.
  backend->refuse_callback = true;
  auto engine = std::move(AudioEngine::create(std::move(backend))).value();
  const E want = E::Error{"Failed to register mix callback: refused"};
  // Each of these needs the synthesizer, so each has to report why it could not be made. The error
  // must not be given once and then forgotten, nor a half-made synthesizer kept.
  for (C c : {C(C::PlayNote{"60", 1, 0, 0, 0}), C(C::Beep{}), C(C::PlaySound{440, 1}), C(C::PlayMml{"C"}),
              C(C::PlayMmlBackground{"C"})})
    EXPECT_EQ(engine->handle_command(c).reply, want) << c.tag();
  EXPECT_FALSE(engine->has_synth());
}

TEST(EngineNotes, ParseNote) {
  // A number may have one '+' and leading zeros and must fit 0..255; "A4" is read as a note name.
  // Whatever is neither gives nullopt.
  EXPECT_EQ(parse_note("0"), 0);
  EXPECT_EQ(parse_note("+255"), 255);
  EXPECT_EQ(parse_note("0060"), 60);
  EXPECT_EQ(parse_note("A4"), 69);
  EXPECT_EQ(parse_note("256"), std::nullopt);
  EXPECT_EQ(parse_note("++1"), std::nullopt);
  EXPECT_EQ(parse_note(""), std::nullopt);
}

// Builds a game folder with one sound inside and secret.wav beside it, to which a symbolic link
// and a hard link within the folder lead.
class ConfinedClipTest : public EngineTest {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time out of each other's files; what an earlier
    // run left under this name is removed first.
    base = fs::temp_directory_path() / ("zv_audio_" + std::to_string(::getpid()));
    fs::remove_all(base);
    folder = base / "game";
    fs::create_directories(folder / "sfx");
    std::ofstream(folder / "sfx" / "ok.wav") << "okay";
    std::ofstream(base / "secret.wav") << "secret";
    fs::create_symlink(base / "secret.wav", folder / "link.wav");
    // A hard link has no target to resolve: its path stays inside the folder, so checking where
    // the path leads is not enough to refuse it.
    fs::create_hard_link(base / "secret.wav", folder / "hard.wav");
    with_folder = true;
    // Comes last because the base class makes the engine from `folder` and `with_folder`, which
    // have to be set by then.
    EngineTest::SetUp();
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
};

TEST_F(ConfinedClipTest, ReadsOnlyInsideTheGameFolder) {
  EXPECT_EQ(run(C::LoadWav{"sfx/ok.wav", "ok"}), E(E::SoundLoaded{"ok"}));
  // ".." is accepted as long as the path stays inside the folder.
  EXPECT_EQ(run(C::LoadMp3{"sfx/../sfx/ok.wav", "ok2"}), E(E::SoundLoaded{"ok2"}));
  EXPECT_EQ(log->chunks.at(0), "okay");
  // The paths lead upwards, are absolute, go through either link, or name a directory or a missing
  // file. The text is the same for all six, so a reply does not tell whether something exists
  // outside the folder.
  for (std::string path : {std::string("../secret.wav"), (base / "secret.wav").string(), std::string("link.wav"),
                           std::string("hard.wav"), std::string("sfx"), std::string("missing.wav")}) {
    EXPECT_EQ(run(C::LoadWav{path, "x"}),
              E(E::SoundLoadError{"x", "Failed to read audio file '" + path + "': access denied"}))
        << path;
  }
}

}  // namespace
}  // namespace zv::audio
