/*
 * Drives run_game with a scripted program in place of the interpreter and checks what the run
 * prints, which commands the audio engine gets and in what order. GameRig supplies a factory that
 * builds a FakeProgram around a test's lambda, and the lambda talks to the run through the
 * interpreter's channels. The program and the fake audio engine write to the same call log, which
 * is how the tests see that the music bank comes before the program and the shutdown after it.
 * Tests set up the folder and the rig's audio engine first, then run, then read the results.
 */
#include "player/program_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "audio/definitions.h"
#include "frame_loop_fakes.h"

namespace zv::player::loop_testing {
namespace {

// Stands in for the interpreter: its whole program is the lambda it was given. It keeps its own
// copy of the channels, so they stay referenced until it is destroyed, which the last test
// measures.
class FakeProgram : public ProgramInterpreter {
 public:
  FakeProgram(InterpreterChannels ch, std::function<void(InterpreterChannels&, std::atomic<bool>&)> body,
              std::shared_ptr<CallLog> log)
      : ch_(std::move(ch)), body_(std::move(body)), log_(std::move(log)) {}
  // Returns a shared handle to the same flag that the body receives by reference, so a stop
  // requested from outside is visible to the body.
  QuitFlag quit_flag() override { return quit_; }
  void run_program() override {
    // Logged before the body runs, so the entry marks the start of the program in the shared log.
    log_->add("run_program");
    body_(ch_, *quit_);
  }
  bool has_ended() const override { return true; }

 private:
  InterpreterChannels ch_;
  std::function<void(InterpreterChannels&, std::atomic<bool>&)> body_;
  std::shared_ptr<CallLog> log_;
  QuitFlag quit_ = std::make_shared<std::atomic<bool>>(false);
};

struct GameRig : LoopRig {
  // Runs one game to its end with `body` as the program. Pass `iap` to receive the purchase
  // requests, and `notes` to choose which music bank messages are printed.
  void run_game_with(std::function<void(InterpreterChannels&, std::atomic<bool>&)> body,
                     const std::filesystem::path& dir, std::optional<IapCommandSender> iap = std::nullopt,
                     MusicBankNotes notes = MusicBankNotes::Every) {
    // Captures the arguments by reference, so it is valid only during this call. The body is
    // copied into the program it makes.
    ProgramInterpreterFactory factory = [&](const InterpreterChannels& ch) {
      return std::make_unique<FakeProgram>(ch, body, log);
    };
    run_game(factory, chans, mains, engine, audio_engine, {}, false, true, std::move(iap), env, dir, nullptr, notes);
  }
};

struct TempDir {
  TempDir() {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place with the name it picked.
    char tmpl[] = "/tmp/zv_run_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(ProgramRun, MusicBankLoadedBeforeTheProgramAndShutdownAfter) {
  // Without a file the audio engine gets the shutdown alone. With one, `reply` decides the
  // outcome: no event counts as loaded, an Error event becomes the warning with its text.
  const struct {
    bool file;
    std::optional<audio::AudioEvent> reply;
    std::string printed;
  } cases[] = {
      {false, std::nullopt, ""},
      {true, std::nullopt, "[tivraplayer] Loaded music.tvm\n"},
      {true, audio::AudioEvent::Error{"bad bank"},
       "[tivraplayer] Warning: Failed to load music.tvm: bad bank\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) std::ofstream(dir.path / "music.tvm") << "{\"songs\":[]}";
    GameRig rig;
    FakeAudioEngine audio(rig.log);
    // Gives the same reply to whatever command arrives. In the third row the expected output still
    // holds a single warning, the one for the bank.
    audio.respond = [&](const audio::AudioCommand&) {
      return CommandOutcome<audio::AudioEvent>{{}, c.reply};
    };
    rig.audio_engine = &audio;
    rig.run_game_with([](InterpreterChannels&, std::atomic<bool>&) {}, dir.path);
    EXPECT_EQ(rig.err_stream.str(), c.printed);
    auto calls = rig.log->snapshot();
    ASSERT_GE(audio.received.size(), 1u);
    if (c.file) {
      ASSERT_EQ(audio.received.size(), 2u);
      // The bank is handed over as the text of the file, unchanged.
      EXPECT_EQ(audio.received[0].get<audio::AudioCommand::LoadMusicBank>()->json, "{\"songs\":[]}");
      EXPECT_EQ(calls.front(), "audio_handle");  // before the program started
      // The search starts after the first entry, so it finds run_program only if it was logged
      // later than the loading of the bank.
      EXPECT_NE(std::find(calls.begin() + 1, calls.end(), "run_program"), calls.end());
    }
    // The last command is the shutdown and the last log entry is the audio engine's, so together
    // they place the shutdown after the program.
    EXPECT_TRUE(audio.received.back().is<audio::AudioCommand::Shutdown>());
    EXPECT_EQ(calls.back(), "audio_handle");
  }
}

// music.tvm that is a FIFO, a link out of the game folder or past the bank's limit is refused at once,
// unread: it is read as the game's own files are. A bank whose tree would take too much is refused by
// the bank's reader with a message.
TEST(ProgramRun, MusicBankFilesThatAreNotRegularOrTooLargeAreRefused) {
  // Declared ahead of the table, whose link row refers to it. It holds the same text that loads in
  // the test above, so that row is refused for its location and not for its content.
  TempDir outside;
  std::ofstream(outside.path / "music.tvm") << "{\"songs\":[]}";
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string printed;
  } cases[] = {
      {"a FIFO", [](const std::filesystem::path& d) { ASSERT_EQ(::mkfifo((d / "music.tvm").c_str(), 0600), 0); },
       "[tivraplayer] Warning: Failed to read music.tvm: not a regular file\n"},
      {"a link to /dev/zero", [](const std::filesystem::path& d) { std::filesystem::create_symlink("/dev/zero", d / "music.tvm"); },
       "[tivraplayer] Warning: Failed to read music.tvm: Access denied: path 'music.tvm' is outside the game "
       "directory\n"},
      {"a link to a bank outside",
       [&](const std::filesystem::path& d) { std::filesystem::create_symlink(outside.path / "music.tvm", d / "music.tvm"); },
       "[tivraplayer] Warning: Failed to read music.tvm: Access denied: path 'music.tvm' is outside the game "
       "directory\n"},
      {"a file of 16 MiB and one byte",
       [](const std::filesystem::path& d) {
         // Written small and then extended to one byte over the limit, so that only the size can
         // be the reason for the refusal.
         std::ofstream(d / "music.tvm") << "{}";
         std::filesystem::resize_file(d / "music.tvm", audio::kMaxMusicBankBytes + 1);
       },
       "[tivraplayer] Warning: Failed to read music.tvm: the file is larger than 16 MiB\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir.path);
    GameRig rig;
    FakeAudioEngine audio(rig.log);
    rig.audio_engine = &audio;
    rig.run_game_with([](InterpreterChannels&, std::atomic<bool>&) {}, dir.path);
    EXPECT_EQ(rig.err_stream.str(), c.printed) << c.what;
    // A count of one shows that no bank was handed over; the size is asserted because back() on an
    // empty list is undefined.
    ASSERT_EQ(audio.received.size(), 1u) << c.what;  // the shutdown only
    EXPECT_TRUE(audio.received.back().is<audio::AudioCommand::Shutdown>()) << c.what;
  }
}

// The debug adapter's run says only that a bank was rejected: a bank that loads, one that cannot be
// read and one that is not UTF-8 pass without a line (the last two are not handed over).
TEST(ProgramRun, TheDebugRunReportsOnlyARejectedBank) {
  // Whether a bank loads or is rejected is decided by `reply`, not by the text in the file. Two
  // commands handed over are the bank and the shutdown, one is the shutdown alone, so the count
  // tells a silent success from a file that was silently skipped.
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::optional<audio::AudioEvent> reply;
    std::string printed;
    size_t handed;  // commands the audio engine got, the shutdown included
  } cases[] = {
      {"a bank that loads", [](const std::filesystem::path& d) { std::ofstream(d / "music.tvm") << "{\"songs\":{}}"; },
       std::nullopt, "", 2},
      {"a bank that is rejected", [](const std::filesystem::path& d) { std::ofstream(d / "music.tvm") << "{}"; },
       audio::AudioEvent::Error{"bad bank"}, "[tivraplayer] Warning: Failed to load music.tvm: bad bank\n", 2},
      {"a bank that is not UTF-8", [](const std::filesystem::path& d) { std::ofstream(d / "music.tvm") << "{\"\xff\"}"; },
       std::nullopt, "", 1},
      {"a bank that cannot be read", [](const std::filesystem::path& d) { ASSERT_EQ(::mkfifo((d / "music.tvm").c_str(), 0600), 0); },
       std::nullopt, "", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir.path);
    GameRig rig;
    FakeAudioEngine audio(rig.log);
    audio.respond = [&](const audio::AudioCommand&) { return CommandOutcome<audio::AudioEvent>{{}, c.reply}; };
    rig.audio_engine = &audio;
    // The nullopt fills the purchase argument so that `notes` can be given after it.
    rig.run_game_with([](InterpreterChannels&, std::atomic<bool>&) {}, dir.path, std::nullopt,
                      MusicBankNotes::RejectedOnly);
    EXPECT_EQ(rig.err_stream.str(), c.printed) << c.what;
    EXPECT_EQ(audio.received.size(), c.handed) << c.what;
  }
}

// A music.tvm is present but the rig gets no audio engine. The exact comparison of the output
// shows that the bank is passed over without a line, loaded or failed.
TEST(ProgramRun, WithoutAudioEngineNoMusicAndNoShutdown) {
  TempDir dir;
  std::ofstream(dir.path / "music.tvm") << "{}";
  GameRig rig;
  rig.run_game_with([](InterpreterChannels& ch,
                       std::atomic<bool>&) { (void)ch.system->send(core::SystemMessage::Exit{2}); },
                    dir.path);
  // The program's exit code is only printed.
  EXPECT_EQ(rig.err_stream.str(),
            "[tivraplayer] Program exited with code 2 (the player's exit status is 0)\n");
}

TEST(ProgramRun, PurchaseRequestsReachTheClientOfTheRun) {
  TempDir dir;
  GameRig rig;
  std::vector<IapRequest> sent;
  std::optional<core::SystemEvent> reply;
  // The program's body waits in send_blocking for the answer, while the sender stores the request.
  // Both locals are read after the run has returned.
  rig.run_game_with(
      [&](InterpreterChannels& ch, std::atomic<bool>&) {
        reply = *ch.system->send_blocking(core::SystemMessage::Purchase{"gem"});
      },
      dir.path, IapCommandSender([&](IapRequest r) -> std::optional<std::string> {
        sent.push_back(std::move(r));
        return std::nullopt;
      }));
  // Compared as an optional, so a run that gave no answer fails here instead of being
  // dereferenced.
  EXPECT_EQ(reply, core::SystemEvent(core::SystemEvent::HandedToServer{}));
  EXPECT_EQ(sent, (std::vector<IapRequest>{{IapRequest::Purchase{"gem"}}}));
}

// program_thread_body takes over the program and must destroy it before returning. The program
// holds a copy of the channels, so a program kept alive would leave the count on gfx above one.
TEST(ProgramRun, ThreadBodiesReleaseTheInterpreter) {
  auto log = std::make_shared<CallLog>();
  auto [ch, mains] = create_channels();
  auto prog = std::make_unique<FakeProgram>(
      ch, [](InterpreterChannels&, std::atomic<bool>&) {}, log);
  EXPECT_TRUE(program_thread_body(std::move(prog)));
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"run_program"}));
  // Only the test's own handle remains on the channel.
  EXPECT_EQ(ch.gfx.use_count(), 1);
}

}  // namespace
}  // namespace zv::player::loop_testing
