// Large pictures and sounds loaded by many game threads at once, through the frame loop and the real
// engines (the graphics engine over a recording renderer, the audio engine on SDL's silent driver),
// each decoding off the loop's thread as in the player. Each run is a child process whose time and
// peak memory the parent bounds: the bytes waiting for the decoders are bounded across the threads,
// and the end of the program does not wait for loads under way.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "frame_loop_fakes.h"
#include "gfx/aseprite_writer.h"
#include "gfx/engine.h"
#include "gfx/recording_renderer.h"
#include "gfx_statements/install.h"
#include "interpreter/headless.h"
#include "player/local_engine.h"
#include "player/program_run.h"
#include "player_process.h"
#include "support/bounded.h"
#include "util/temp_dir.h"

namespace zv::player::loop_testing {
namespace {

// The graphics engine as the player drives it, drawing into a recording renderer.
class RecordingGfxEngine final : public RecordingGfxEngineApi {
 public:
  RecordingGfxEngine() : RecordingGfxEngineApi(paced) {}
  void update_and_render() override {
    ++turns_rendered;
    RecordingGfxEngineApi::update_and_render();
  }
  // The frame loop's turns that drew, over every engine made in this process.
  static inline std::atomic<int> turns_rendered{0};
  // Whether the engines made from now on keep a display's pace of 60 Hz, as a window does.
  static inline std::atomic<bool> paced{false};
};

void append_chunk(std::string& png, const char* type, const std::string& data) {
  const auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  be32(static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A side x side RGBA PNG; `level` 0 stores its rows as they are (a file as large as its picture),
// 9 squeezes the blank rows into a few hundred kilobytes that take their decoder a while. The rows
// are made and packed one at a time.
void write_png(const std::filesystem::path& path, std::uint32_t side, int level) {
  const std::size_t row_bytes = std::size_t{side} * 4 + 1;
  std::string row(row_bytes, '\0');
  std::string packed, out(1 << 16, '\0');
  z_stream z{};
  ::deflateInit(&z, level);
  for (std::uint32_t y = 0; y <= side; ++y) {
    const bool last = y == side;
    if (!last && level == 0)
      for (std::size_t i = 1; i < row_bytes; ++i) row[i] = static_cast<char>((i * 131 + y) >> 3);
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row_bytes);
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = ::deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      packed.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  ::deflateEnd(&z);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  for (std::uint32_t v : {side, side})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xFF));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  append_chunk(png, "IHDR", ihdr);
  append_chunk(png, "IDAT", packed);
  packed = {};
  append_chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
}

// A stereo 16-bit WAV of `seconds` at 44.1 kHz (a file as large as its sound).
void write_wav(const std::filesystem::path& path, std::uint32_t seconds) {
  const std::uint32_t data_bytes = 44100u * 4u * seconds;
  std::string wav;
  const auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  wav += "RIFF";
  le(36 + data_bytes, 4);
  wav += "WAVEfmt ";
  le(16, 4);
  le(1, 2);
  le(2, 2);
  le(44100, 4);
  le(44100 * 4, 4);
  le(4, 2);
  le(16, 2);
  wav += "data";
  le(data_bytes, 4);
  std::ofstream out(path, std::ios::binary);
  out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  for (std::uint32_t left = data_bytes; left > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(block.size()));
    out.write(block.data(), n);
    left -= n;
  }
}

// `threads` game threads each run `load` (with $FILE the file's path); the program ends once all have.
std::string threads_loading(int threads, const std::string& load) {
  std::string p = "SCREEN 320, 240\nDIM D(" + std::to_string(threads + 1) + ") AS INTEGER\nSUB LOADER(I)\n  " + load +
                  "\n  D(I) = 1\nEND SUB\n";
  for (int i = 1; i <= threads; ++i)
    p += "CALL THREAD LOADER(" + std::to_string(i) + ") AS \"t" + std::to_string(i) + "\"\n";
  p += "N = 0\nDO WHILE N < " + std::to_string(threads) + "\n  DELAY 10\n  N = 0\n  FOR K = 1 TO " +
       std::to_string(threads) + "\n    N = N + D(K)\n  NEXT K\nLOOP\nEND\n";
  return p;
}

// The game's files are named inside its folder.
std::string with_file(std::string text, const std::filesystem::path& file) {
  const std::string quoted = "\"" + file.filename().string() + "\"";
  for (std::size_t at; (at = text.find("$FILE")) != std::string::npos;) text.replace(at, 5, quoted);
  return text;
}

// Runs the game through the frame loop with the real engines; true when it ended without an error.
// With `close_after`, the run is told to end that long after it starts, as a closed window or a
// signal tells it.
bool run_through_engines(const std::string& source, const std::filesystem::path& dir, bool with_audio,
                         std::optional<std::chrono::milliseconds> close_after = std::nullopt) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  gfx_statements::install_graphics();
  auto program = interpreter::load_program(source, "main.bas");
  if (!program.ok()) {
    std::fprintf(stderr, "%s\n", program.error().c_str());
    return false;
  }
  LoopRig rig;
  rig.env.create_engine = []() -> Result<std::unique_ptr<GfxEngineApi>> {
    return std::unique_ptr<GfxEngineApi>(std::make_unique<RecordingGfxEngine>());
  };
  std::unique_ptr<AudioEngineApi> audio;
  if (with_audio) {
    auto made = audio::AudioEngine::new_sdl2();
    if (!made.ok()) return false;
    audio = std::move(made).value();
  }
  RunStarted close = nullptr;
  if (close_after)
    close = [wait = *close_after](const QuitFlag& quit) {
      std::thread([quit, wait] {
        std::this_thread::sleep_for(wait);
        quit->store(true);
      }).detach();
    };
  run_game(game_interpreter_factory(std::move(program).value(), dir), rig.chans, rig.mains, rig.engine, audio.get(),
           {}, false, true, std::nullopt, rig.env, dir, close);
  const std::string err = rig.err_stream.str();
  if (err.find("rror") != std::string::npos) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  return true;
}

// A game that loads its pictures one after another waits for each; answered one a turn, each load
// cost a frame (500 small pictures took 12 s). The turn now answers every load whose decode has ended
// and the next one the game sends: at a display's pace, a burst of loads takes a few turns, and
// every load still returns its picture, in order (a failed one would be an error).
TEST(ConcurrentLoads, ABurstOfSmallLoadsSharesTurns) {
  auto dir = zv::TempDir::create("zv-loads-");
  ASSERT_TRUE(dir.ok());
  write_png(dir->path() / "one.png", 1, 9);
  struct Case {
    const char* what;
    const char* load;
    int count;
  };
  for (const Case& c : {Case{"pictures", "LOADPNG \"one.png\", \"p\" + STR$(I)", 200},
                        Case{"one name again and again", "LOADPNG \"one.png\", \"same\"", 200},
                        Case{"sheets", "LOADPNG \"one.png\", \"s\" + STR$(I) AS SPRITESHEET(1, 1)", 100}}) {
    SCOPED_TRACE(c.what);
    const std::string source =
        "SCREEN 320, 240\nFOR I = 1 TO " + std::to_string(c.count) + "\n  " + c.load + "\nNEXT I\nEND\n";
    RecordingGfxEngine::turns_rendered = 0;
    RecordingGfxEngine::paced = true;
    const bool ran = run_through_engines(source, dir->path(), false);
    RecordingGfxEngine::paced = false;
    ASSERT_TRUE(ran);
    const int turns = RecordingGfxEngine::turns_rendered.load();
    std::printf("[ figures ] %d loads of %s: %d turns\n", c.count, c.what, turns);
    EXPECT_LT(turns, c.count / 4);
  }
}

struct LoadCase {
  const char* name;
  const char* load;
  bool audio;
};

// Eight threads each load a 64 MiB file under one name (each load replaces the last, so the pictures
// and sounds kept stay within their budgets). Their bytes used to wait for the decoder all at once,
// each as Base64 text beside the file: some 700 MB for the eight. Now they wait for room (at most
// 256 MiB between them) before they are read.
TEST(ConcurrentLoads, EightThreadsLoadingLargeFilesHoldTheWaitingBudgetAtMost) {
  if (!testing::kMemoryLimited) GTEST_SKIP() << "memory figures mean nothing under the sanitizers";
  auto dir = zv::TempDir::create("zv-loads-");
  ASSERT_TRUE(dir.ok());
  write_png(dir->path() / "big.png", 4096, 0);
  write_wav(dir->path() / "big.wav", 380);
  for (const LoadCase& c : {LoadCase{"pictures", "LOADPNG $FILE, \"pic\"", false},
                            LoadCase{"sounds", "LOADWAV $FILE, \"snd\"", true}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir->path() / (c.audio ? "big.wav" : "big.png");
    const std::string source = with_file(threads_loading(8, c.load), file);
    // The address-space limit is generous (each game thread reserves a deep stack); the resident
    // peak is what counts.
    const auto run = testing::run_bounded([&] { return run_through_engines(source, dir->path(), c.audio); },
                                          16 * 1024, 120);
    EXPECT_TRUE(run.finished) << run.why;
    std::printf("[ figures ] %s: %.2f s, peak %ld KiB\n", c.name, run.seconds, run.peak_kib);
    // The budget of waiting bytes, the one decoded and the one kept, with room to spare (some 350
    // to 500 MB are measured); the eight files and their Base64 at once took about 1.5 GB.
    EXPECT_LT(run.peak_kib, 640 * 1024) << c.name;
  }
}

// END while game threads wait for their loads: the program ends at once, as closing the window does;
// the decodes under way are dropped, not waited for.
TEST(ConcurrentLoads, EndWhileThreadsLoadEndsTheRunAtOnce) {
  auto dir = zv::TempDir::create("zv-loads-");
  ASSERT_TRUE(dir.ok());
  // 64 million blank pixels from a file of a few hundred kilobytes: a second or so to decode each.
  write_png(dir->path() / "slow.png", 8192, 9);
  std::string source = "SCREEN 320, 240\nSUB LOADER(I)\n  LOADPNG $FILE, \"pic\"\nEND SUB\n";
  for (int i = 1; i <= 3; ++i) source += "CALL THREAD LOADER(" + std::to_string(i) + ") AS \"t" + std::to_string(i) + "\"\n";
  source += "DELAY 100\nEND\n";
  source = with_file(source, dir->path() / "slow.png");
  const auto run = testing::run_bounded([&] { return run_through_engines(source, dir->path(), false); },
                                        16 * 1024, 60);
  EXPECT_TRUE(run.finished) << run.why;
  std::printf("[ figures ] END during loads: %.2f s, peak %ld KiB\n", run.seconds, run.peak_kib);
  // The DELAY, the start and the end: well under the seconds the three decodes take.
  EXPECT_LT(run.seconds, 1.0 * testing::kSlowExitFactor);
}

// An Aseprite file of 24 half-transparent layers of 1024 x 1024, each shown in 16 frames: some 400
// million pixels blended (within the reader's bound), seconds of work for the decoder, from a file of
// about 100 KB.
void write_slow_aseprite(const std::filesystem::path& path) {
  using namespace gfx::ase_testing;
  AseSpec s;
  s.width = s.height = 1024;
  s.frames = 16;
  s.layers.assign(24, LayerSpec{});
  std::vector<std::uint8_t> pixels(std::size_t{1024} * 1024 * 4, 0);
  for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 200, pixels[i + 3] = 128;
  const auto stream = deflate_bytes(pixels);
  for (std::uint16_t l = 0; l < 24; ++l) {
    s.cels.push_back(CelSpec{0, l, 0, 0, 255, CelKind::Compressed, 1024, 1024, {}, 0, stream});
    for (std::uint32_t f = 1; f < s.frames; ++f)
      s.cels.push_back(CelSpec{f, l, 0, 0, 255, CelKind::Linked, 0, 0, {}, 0, std::nullopt});
  }
  const auto file = write_aseprite(s);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// END while game threads wait for an Aseprite file to be made into its sheet, and a closed window
// while the main program waits for one: the reader runs on the engine's decoder, not on the game
// thread, so the run ends at once (it used to wait for all the blending), and the decode is told to
// stop.
TEST(ConcurrentLoads, AnEndDuringALongAsepriteLoadEndsTheRunAtOnce) {
  auto dir = zv::TempDir::create("zv-loads-");
  ASSERT_TRUE(dir.ok());
  write_slow_aseprite(dir->path() / "slow.ase");
  std::string threads = "SCREEN 320, 240\nSUB LOADER(I)\n  LOADPNG $FILE, \"pic\" + STR$(I)\nEND SUB\n";
  for (int i = 1; i <= 3; ++i) threads += "CALL THREAD LOADER(" + std::to_string(i) + ") AS \"t" + std::to_string(i) + "\"\n";
  threads += "DELAY 100\nEND\n";
  const struct Case {
    const char* what;
    std::string source;
    std::optional<std::chrono::milliseconds> close_after;
  } cases[] = {
      {"END while game threads load", threads, std::nullopt},
      {"a close while the main program loads", "SCREEN 320, 240\nLOADPNG $FILE, \"pic\"\nPRINT \"loaded\"\n",
       std::chrono::milliseconds(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string game = with_file(c.source, dir->path() / "slow.ase");
    const auto run = testing::run_bounded(
        [&] { return run_through_engines(game, dir->path(), false, c.close_after); }, 16 * 1024, 60);
    EXPECT_TRUE(run.finished) << run.why;
    std::printf("[ figures ] %s: %.2f s, peak %ld KiB\n", c.what, run.seconds, run.peak_kib);
    EXPECT_LT(run.seconds, 1.0 * testing::kSlowExitFactor);
  }
}

// The sound loads under way when a run ends are dropped: no reply comes for them and their sounds
// are not kept (the next run could otherwise find them).
TEST(ConcurrentLoads, ADroppedSoundLoadIsNeitherAnsweredNorKept) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto made = audio::AudioEngine::new_sdl2();
  if (!made.ok()) GTEST_SKIP() << made.error();
  std::unique_ptr<audio::AudioEngine> engine = std::move(made).value();
  auto dir = zv::TempDir::create("zv-loads-");
  ASSERT_TRUE(dir.ok());
  write_wav(dir->path() / "one.wav", 1);
  std::ifstream in(dir->path() / "one.wav", std::ios::binary);
  const std::vector<std::uint8_t> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto load = [&](const std::string& name) {
    audio::AudioCommand::LoadAudioData c{name, std::nullopt, audio::AudioFormat::Wav, std::nullopt};
    c.file = std::make_shared<util::HeldBytes>(util::HeldBytes{wav, {}});
    return engine->handle_command(std::move(c)).later;
  };
  ASSERT_TRUE(load("dropped"));
  engine->drop_late_replies();
  const auto kept = load("kept");
  ASSERT_TRUE(kept);
  // The decodes run in order: once the second has answered, the first has ended too.
  std::vector<std::pair<uint64_t, audio::AudioEvent>> replies;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (replies.empty() && std::chrono::steady_clock::now() < give_up) {
    replies = engine->take_late_replies();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, *kept);
  EXPECT_EQ(engine->sounds().count("kept"), 1u);
  EXPECT_EQ(engine->sounds().count("dropped"), 0u);
}

}  // namespace
}  // namespace zv::player::loop_testing
