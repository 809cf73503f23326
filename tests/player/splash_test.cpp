/*
 * Checks how run_splash() plays the splash before a game: what it hands to the program, what it
 * clears afterwards, and how a closed window or a parse error changes the outcome. A fake
 * interpreter runs a lambda from the test in place of the BASIC program and records what it was
 * given. The rig passes run_splash() a factory for that fake, together with its own channels and
 * engines, and returns the result, where true means quit.
 */
#include "player/splash.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame_loop_fakes.h"

namespace zv::player::loop_testing {
namespace {

// A splash interpreter whose "program" is a lambda speaking the channels.
class FakeSplash : public SplashInterpreter {
 public:
  FakeSplash(InterpreterChannels ch, VfsFiles files,
             std::function<void(InterpreterChannels&, std::atomic<bool>&)> body,
             std::optional<std::string> parse_error)
      : ch_(std::move(ch)), body_(std::move(body)), parse_error_(std::move(parse_error)) {
    seen_files = std::move(files);
  }
  QuitFlag quit_flag() override { return quit_; }
  void run_program() override { body_(ch_, *quit_); }
  bool has_ended() const override { return true; }
  void set_variable(std::string_view name, double value) override { variables.emplace_back(name, value); }
  Status load_program(std::string_view source) override {
    loaded_source = std::string(source);
    if (parse_error_) return err(*parse_error_);
    return {};
  }

  // Static because the test supplies a factory and never holds the interpreter itself. The values
  // last from one test to the next: run_splash_with() empties `variables`, while the other two are
  // overwritten when a new interpreter is built and loaded.
  static inline VfsFiles seen_files;
  static inline std::vector<std::pair<std::string, double>> variables;
  static inline std::string loaded_source;

 private:
  InterpreterChannels ch_;
  std::function<void(InterpreterChannels&, std::atomic<bool>&)> body_;
  std::optional<std::string> parse_error_;
  QuitFlag quit_ = std::make_shared<std::atomic<bool>>(false);
};

struct SplashRig : LoopRig {
  bool run_splash_with(std::function<void(InterpreterChannels&, std::atomic<bool>&)> body,
                       std::optional<std::string> parse_error = std::nullopt) {
    FakeSplash::variables.clear();
    // The factory captures by reference, so it is usable only during this call; `body` is copied
    // into the interpreter.
    SplashInterpreterFactory factory = [&](const InterpreterChannels& ch, VfsFiles files) {
      return std::make_unique<FakeSplash>(ch, std::move(files), body, parse_error);
    };
    return run_splash(factory, chans, mains, engine, audio_engine, {}, false, true, env);
  }
};

TEST(Splash, NormalEndClearsWhatTheSplashLeftBehind) {
  SplashRig rig;
  FakeAudioEngine audio(rig.log);
  rig.audio_engine = &audio;
  const bool quit = rig.run_splash_with([](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.gfx->send_blocking(create_window(640, 480));
  });
  EXPECT_FALSE(quit);
  EXPECT_EQ(FakeSplash::variables, (std::vector<std::pair<std::string, double>>{{"SPLASHDURATION", 3.0},
                                                                                {"SPLASHSKIPAFTER", -1.0}}));
  EXPECT_EQ(FakeSplash::loaded_source, splash_source());
  ASSERT_NE(rig.fake, nullptr);
  ASSERT_FALSE(rig.fake->received.empty());
  EXPECT_TRUE(rig.fake->received.back().is<gfx::GfxCommand::ResetAllLayers>());
  ASSERT_FALSE(audio.received.empty());
  EXPECT_TRUE(audio.received.back().is<audio::AudioCommand::StopAll>());
  EXPECT_EQ(rig.input_resets, 1);
  EXPECT_NE(rig.err_stream.str().find("[tivraplayer] Splash complete, starting game\n"), std::string::npos);
}

TEST(Splash, ClosingTheWindowIsAQuitWithoutClearing) {
  SplashRig rig;
  // The close event is queued as soon as the engine exists, and the program then waits for the
  // quit flag; returning at once would look like a normal end.
  rig.on_engine_created = [](FakeGfxEngine& e) { e.batches.push_back({GfxEvent::WindowClosed{}}); };
  const bool quit = rig.run_splash_with([](InterpreterChannels& ch, std::atomic<bool>& q) {
    (void)ch.gfx->send_blocking(create_window(640, 480));
    wait_for_quit(q);
  });
  EXPECT_TRUE(quit);
  EXPECT_EQ(rig.input_resets, 0);
  EXPECT_EQ(rig.err_stream.str().find("Splash complete"), std::string::npos);
  for (const auto& c : rig.fake->received) EXPECT_FALSE(c.is<gfx::GfxCommand::ResetAllLayers>());
}

TEST(Splash, ParseErrorSkipsTheSplash) {
  SplashRig rig;
  bool ran = false;
  const bool quit =
      rig.run_splash_with([&](InterpreterChannels&, std::atomic<bool>&) { ran = true; }, "bad text");
  EXPECT_FALSE(quit);
  EXPECT_FALSE(ran);
  // The whole text is compared, so a further line such as "Splash complete" would fail here too.
  EXPECT_EQ(rig.err_stream.str(),
            "[tivraplayer] Splash parse error: bad text\n[tivraplayer] Skipping splash due to parse error\n");
  EXPECT_EQ(rig.input_resets, 0);
}

TEST(Splash, PictureIsA640By480RgbaPngServedAsVfsFile) {
  SplashRig rig;
  // The parse error keeps the program from running, yet the files are already recorded: the
  // factory hands them to the constructor, before load_program().
  rig.run_splash_with([](InterpreterChannels&, std::atomic<bool>&) {}, "skip");
  ASSERT_EQ(FakeSplash::seen_files.size(), 1u);
  const std::vector<uint8_t>& png = FakeSplash::seen_files.at("splash.png");
  auto img = splash_image_png();
  ASSERT_EQ(png, std::vector<uint8_t>(img.begin(), img.end()));
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 for length, 4 for type, 13 of
  // data, 4 of checksum.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), 0);
  // PNG stores numbers high byte first: 640 is 00 00 02 80, that is 2 * 256 + 128.
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), 640u);
  EXPECT_EQ(be32(20), 480u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA
}

TEST(Splash, ProgramUsesTheInjectedVariablesAndTheVfsPicture) {
  // Only the source text is searched; nothing runs here, so this ties the names injected above to
  // the program that reads them.
  const std::string_view src = splash_source();
  for (const char* part : {"SCREEN 640, 480", "\"vfs://splash.png\"", "SPLASHDURATION", "SPLASHSKIPAFTER",
                           "Powered by Tivra BASIC", "YIELD", "END"})
    EXPECT_NE(src.find(part), std::string_view::npos) << part;
}

}  // namespace
}  // namespace zv::player::loop_testing
