// The SDL2_mixer back end and the engine on it, without a sound card: SDL's dummy driver, and its
// disk driver to capture what the device would have played.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include <unistd.h>

#include "audio/engine.h"
#include "audio/sdl/sdl_backend.h"
#include "audio/sdl/sound_files.h"
#include "util/base64.h"

namespace zv::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 16-bit stereo WAV file of a sine at `hz`.
std::vector<uint8_t> sine_wav(double hz, double seconds, double amplitude = 0.5) {
  const uint32_t rate = 44100, frames = static_cast<uint32_t>(seconds * rate), data = frames * 4;
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (char c : std::string("RIFF")) out.push_back(static_cast<uint8_t>(c));
  u32(36 + data);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
  for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
  u32(data);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / rate)));
    u16(static_cast<uint16_t>(s)), u16(static_cast<uint16_t>(s));
  }
  return out;
}

// Runs a command and gives its reply: at once, or, for a load decoded off the engine's thread, when
// the engine gives it (none after ten seconds).
std::optional<AudioEvent> reply_of(AudioEngine& engine, AudioCommand command) {
  core::CommandOutcome<AudioEvent> out = engine.handle_command(std::move(command));
  if (out.reply || !out.later) return out.reply;
  for (int i = 0; i < 10000; ++i) {
    for (auto& [ticket, reply] : engine.take_late_replies())
      if (ticket == *out.later) return std::move(reply);
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

class DummyDevice : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  std::unique_ptr<Sdl2MixerBackend> open_backend() {
    auto b = Sdl2MixerBackend::create();
    EXPECT_TRUE(b.ok()) << b.error();
    auto backend = std::move(b).value();
    Status s = backend->open(44100, 32);
    EXPECT_TRUE(s.ok()) << s.error();
    return backend;
  }
};

TEST_F(DummyDevice, ChunkIdsAreNeverReused) {
  auto b = open_backend();
  const auto wav = sine_wav(440, 0.05);
  EXPECT_EQ(*b->load_chunk(wav), 0u);
  EXPECT_EQ(*b->load_chunk(wav), 1u);
  b->free_chunk(0);
  EXPECT_EQ(*b->load_chunk(wav), 2u);
  EXPECT_EQ(b->play(0, 0, 1.0f, 0.0f).error(), "Sound handle not found");
  b->free_chunk(0);
  b->free_chunk(99);
  auto bad = b->load_chunk(std::vector<uint8_t>{'n', 'o', 'p', 'e'});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to load audio chunk: ", 0), 0u);
  auto ch = b->play(1, -1, 0.5f, 0.5f);
  ASSERT_TRUE(ch.ok()) << ch.error();
  EXPECT_TRUE(b->is_playing(*ch));
  b->halt(*ch);
  EXPECT_FALSE(b->is_playing(*ch));
  // Closing frees every chunk; ids continue after reopening.
  b->close();
  ASSERT_TRUE(b->open(44100, 32).ok());
  EXPECT_EQ(b->play(1, 0, 1.0f, 0.0f).error(), "Sound handle not found");
  EXPECT_EQ(*b->load_chunk(wav), 3u);
}

TEST_F(DummyDevice, GuardedOperationsBeforeOpenDoNothing) {
  auto made = Sdl2MixerBackend::create();
  ASSERT_TRUE(made.ok());
  auto b = std::move(made).value();
  b->pause_all();
  b->resume_all();
  b->halt_all();
  b->pause(0);
  b->close();
  EXPECT_FALSE(b->device_open());
}

TEST(MixerConversions, VolumeAndPanTables) {
  struct V {
    float in;
    int out;
  };
  for (V v : {V{1.0f, 128}, V{0.5f, 64}, V{std::nanf(""), 0}, V{2.0f, 256}, V{-1.0f, -128}, V{1e12f, INT32_MAX}})
    EXPECT_EQ(mixer_volume(v.in), v.out) << v.in;
  struct P {
    float in;
    int left, right;
  };
  for (P p : {P{0, 255, 255}, P{std::nanf(""), 255, 255}, P{-1, 255, 0}, P{-3, 255, 0}, P{1, 0, 255},
              P{0.5f, 127, 255}}) {
    const Panning got = mixer_panning(p.in);
    EXPECT_EQ(got.left, p.left) << p.in;
    EXPECT_EQ(got.right, p.right) << p.in;
  }
}

TEST_F(DummyDevice, EngineOnTheDevice) {
  auto made = AudioEngine::new_sdl2();
  ASSERT_TRUE(made.ok()) << made.error();
  auto engine = std::move(made).value();
  using C = AudioCommand;
  using E = AudioEvent;
  EXPECT_EQ(reply_of(*engine, C::LoadAudioData{"t", base64::encode(sine_wav(440, 0.1)), AudioFormat::Wav, "h"}),
            E(E::SoundLoaded{"t"}));
  EXPECT_EQ(engine->handle_command(C::PlayWav{"t", false, 1.0f, 0.0f, 0.0f}).reply, std::nullopt);
  EXPECT_EQ(engine->handle_command(C::QueryPlaying{"t"}).reply, E(E::PlayingState{"t", true}));
  EXPECT_EQ(engine->handle_command(C::Beep{}).reply, std::nullopt);
  EXPECT_EQ(engine->handle_command(C::PlayMmlBackground{"T240 L16 CDE"}).reply, std::nullopt);
  std::vector<E> done;
  for (int i = 0; i < 100 && done.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    done = engine->update();
  }
  EXPECT_EQ(done, std::vector<E>{E::PlaybackComplete{"t"}});
  engine->handle_command(C::Shutdown{});
  EXPECT_EQ(engine->handle_command(C::PlayWav{"t", false, 1.0f, 0.0f, 0.0f}).reply,
            E(E::Error{"Failed to play audio: Sound handle not found"}));
}

// Sounds decode off the engine's thread: a load answers later, the loads answer in the order they
// came, and what was sent after a load's reply sees the sound.
TEST_F(DummyDevice, LoadsDecodeElsewhereAndAnswerInTheirOrder) {
  auto made = AudioEngine::new_sdl2();
  ASSERT_TRUE(made.ok()) << made.error();
  auto engine = std::move(made).value();
  using C = AudioCommand;
  using E = AudioEvent;
  // The first takes longest to decode (a minute at 8 kHz, resampled), the second is short.
  const std::string slow = "data:audio/flac;base64," + base64::encode(sound_files::silent_flac(8000, 60));
  const std::string quick = base64::encode(sine_wav(440, 0.1));
  std::vector<uint64_t> tickets;
  for (auto& [name, data] : {std::pair{"slow", slow}, std::pair{"quick", quick}, std::pair{"bad", std::string("aGk")}}) {
    core::CommandOutcome<AudioEvent> out = engine->handle_command(C::LoadAudioData{name, data, AudioFormat::Wav, std::nullopt});
    EXPECT_EQ(out.reply, std::nullopt) << name;
    ASSERT_TRUE(out.later) << name;
    tickets.push_back(*out.later);
  }
  EXPECT_TRUE(engine->sounds().empty());
  std::vector<core::LateReply<AudioEvent>> got;
  for (int i = 0; i < 10000 && got.size() < 3; ++i) {
    for (auto& r : engine->take_late_replies()) got.push_back(std::move(r));
    if (got.size() < 3) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, tickets[0]);
  EXPECT_EQ(got[0].second, E(E::SoundLoaded{"slow"}));
  EXPECT_EQ(got[1].first, tickets[1]);
  EXPECT_EQ(got[1].second, E(E::SoundLoaded{"quick"}));
  EXPECT_EQ(got[2].first, tickets[2]);
  const auto* bad = got[2].second.get<E::SoundLoadError>();
  ASSERT_NE(bad, nullptr);
  EXPECT_TRUE(bad->message.starts_with("Failed to decode base64 audio data: ")) << bad->message;
  EXPECT_EQ(engine->handle_command(C::PlayWav{"slow", false, 1.0f, 0.0f, 0.0f}).reply, std::nullopt);
  EXPECT_EQ(engine->handle_command(C::QueryPlaying{"slow"}).reply, E(E::PlayingState{"slow", true}));
  engine->handle_command(C::Shutdown{});
}

// One budget of decoded sound for every sound loaded: the same long sound under many names is
// refused once the budget is full (before decoding, when its header gives its length), with a text
// that names the budget; freeing a sound, or replacing one, gives its share back.
TEST_F(DummyDevice, LoadedSoundsShareOneBudget) {
  AudioEngineOptions options;
  options.sound_budget = 3u << 20;  // room for two of the sounds below
  auto made = AudioEngine::new_sdl2(std::move(options));
  ASSERT_TRUE(made.ok()) << made.error();
  auto engine = std::move(made).value();
  using C = AudioCommand;
  using E = AudioEvent;
  const std::string sound = base64::encode(sine_wav(440, 6.0));  // 1,058,400 bytes decoded
  auto load = [&](const std::string& name, const std::string& data = "") {
    return reply_of(*engine, C::LoadAudioData{name, data.empty() ? sound : data, AudioFormat::Wav, std::nullopt});
  };
  EXPECT_EQ(load("s0"), E(E::SoundLoaded{"s0"}));
  EXPECT_EQ(load("s1"), E(E::SoundLoaded{"s1"}));
  EXPECT_EQ(engine->held_sound_bytes(), 2u * 1058400u);
  const std::string refused =
      "Failed to load audio data: no room for a sound of 1.0 MiB decoded: the sounds held take 2.0 MiB of the 3.0 "
      "MiB of decoded sound a game may keep (free sounds it no longer needs)";
  for (const char* name : {"s2", "s3", "s4"}) EXPECT_EQ(load(name), E(E::SoundLoadError{name, refused})) << name;
  // Ten minutes at 8 kHz in a few kilobytes: its header's length alone refuses it.
  const std::string long_flac = "data:audio/flac;base64," + base64::encode(sound_files::silent_flac(8000, 599));
  auto refused_long = load("long", long_flac);
  ASSERT_TRUE(refused_long && refused_long->get<E::SoundLoadError>());
  EXPECT_TRUE(refused_long->get<E::SoundLoadError>()->message.starts_with(
      "Failed to load audio data: no room for a sound of 100.8 MiB decoded"))
      << refused_long->get<E::SoundLoadError>()->message;
  EXPECT_EQ(load("s1"), E(E::SoundLoaded{"s1"}));  // a replacement takes the place of the sound it replaces
  engine->handle_command(C::UnloadSound{"s0"});     // FREE
  EXPECT_EQ(engine->held_sound_bytes(), 1058400u);
  EXPECT_EQ(load("s2"), E(E::SoundLoaded{"s2"}));
  EXPECT_EQ(engine->sounds().size(), 2u);
  engine->handle_command(C::Shutdown{});
}

// Zero crossings per second of one channel of `frames` stereo frames from `start`.
double crossing_rate(const std::vector<int16_t>& s, size_t start, size_t frames) {
  int crossings = 0;
  for (size_t i = start + 1; i < start + frames; ++i) {
    const int16_t a = s[2 * (i - 1)], b = s[2 * i];
    if ((a < 0 && b >= 0) || (a >= 0 && b < 0)) ++crossings;
  }
  return crossings / 2.0 * 44100.0 / static_cast<double>(frames);
}

// The samples the disk driver wrote to `file`, which is removed; the dummy driver is back in place.
std::vector<int16_t> take_capture(const fs::path& file) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(file);
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

TEST(DiskCapture, BeepThenWavThenSilence) {
  const fs::path file = fs::temp_directory_path() / ("zv_audio_capture_" + std::to_string(::getpid()) + ".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  {
    auto made = AudioEngine::new_sdl2();
    ASSERT_TRUE(made.ok()) << made.error();
    auto engine = std::move(made).value();
    engine->handle_command(AudioCommand::Beep{});
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(reply_of(*engine, AudioCommand::LoadAudioData{"a", base64::encode(sine_wav(440, 0.5)),
                                                            AudioFormat::Wav, {}}),
              AudioEvent(AudioEvent::SoundLoaded{"a"}));
    engine->handle_command(AudioCommand::PlayWav{"a", false, 1.0f, 0.0f, 0.0f});
    std::this_thread::sleep_for(900ms);
    engine->handle_command(AudioCommand::Shutdown{});
  }
  const std::vector<int16_t> s = take_capture(file);
  const size_t window = 2205;  // 50 ms
  double beep_s = 0, wav_s = 0;
  size_t first_beep = SIZE_MAX, first_wav = SIZE_MAX;
  for (size_t w = 0; (w + 1) * window <= s.size() / 2; ++w) {
    const double rate = crossing_rate(s, w * window, window);
    if (std::abs(rate - 784) < 25) {
      beep_s += 0.05;
      first_beep = std::min(first_beep, w);
    } else if (std::abs(rate - 440) < 15) {
      wav_s += 0.05;
      first_wav = std::min(first_wav, w);
    }
  }
  RecordProperty("beep_ms", static_cast<int>(beep_s * 1000));
  RecordProperty("wav_ms", static_cast<int>(wav_s * 1000));
  EXPECT_GE(beep_s, 0.15);
  EXPECT_LE(beep_s, 0.45);
  EXPECT_GE(wav_s, 0.4);
  EXPECT_LE(wav_s, 0.6);
  EXPECT_LT(first_beep, first_wav);
  // The end is silence.
  ASSERT_GT(s.size(), 2 * window);
  for (size_t i = s.size() - 2 * window; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << i;
}

// A song is rendered away from the engine's thread and then heard: PlayMusic returns at once, the
// song starts at a later update and its notes reach the device.
TEST(DiskCapture, ASongRenderedInTheBackgroundIsHeard) {
  const fs::path file = fs::temp_directory_path() / ("zv_audio_song_" + std::to_string(::getpid()) + ".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  double play_took = 1e9;
  bool started = false;
  {
    auto made = AudioEngine::new_sdl2();
    ASSERT_TRUE(made.ok()) << made.error();
    auto engine = std::move(made).value();
    const std::string bank = R"({"songs":{"Tune":{"name":"t","patterns":{"p":{"tracks":[[1,0,120,0,"T120 L4 A A A"]]}},)"
                             R"("arrangement":[{"pattern":"p"}]}}})";
    ASSERT_EQ(engine->handle_command(AudioCommand::LoadMusicBank{bank}).reply, std::nullopt);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->handle_command(AudioCommand::PlayMusic{"tune"}).reply, std::nullopt);
    play_took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    for (int i = 0; i < 500 && !started; ++i) {
      std::this_thread::sleep_for(10ms);
      engine->update();
      started = engine->playing().count("__music__TUNE") > 0;
    }
    std::this_thread::sleep_for(1200ms);
    engine->handle_command(AudioCommand::Shutdown{});
  }
  const std::vector<int16_t> s = take_capture(file);
  EXPECT_LT(play_took, 1.0);  // only a bound against a hang: a loaded machine may be slow
  ASSERT_TRUE(started);
  int peak = 0;
  for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 1000);  // the notes were heard
}

}  // namespace
}  // namespace zv::audio
