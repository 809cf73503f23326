// The audio bus over a scripted main-thread end, and the audio statements and music builtins of
// programs run with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "assets/content_hash.h"
#include "interpreter/audio_bus.h"
#include "interpreter/audio_statements.h"
#include "interpreter/interpreter.h"
#include "interpreter/pattern.h"
#include "interpreter/playback.h"
#include "interpreter/runtime.h"
#include "program_support.h"
#include "util/base64.h"

namespace zv::interpreter {
namespace {

using audio::AudioCommand;
using audio::AudioEvent;
using namespace std::chrono_literals;

// How a command shows in the logs: its variant name and the fields that matter here.
std::string shown(const AudioCommand& cmd) {
  using C = AudioCommand;
  // The quotes keep a sound's name apart from an absent one: stopping "m" shows as StopMp3 "m",
  // while stopping without a name shows as StopMp3 none.
  auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("none"); };
  // Default stream formatting keeps six significant digits, so a float such as 0.1f, which widens
  // to 0.10000000149..., still shows as 0.1 and the expected logs can use the numbers written in
  // the programs.
  auto num = [](double v) {
    std::ostringstream o;
    o << v;
    return o.str();
  };
  if (cmd.get<C::Init>()) return "Init";
  if (const auto* c = cmd.get<C::LoadInstrumentBank>()) return "LoadInstrumentBank " + c->json;
  // Of a data URL only the part up to and including the comma is shown, which keeps the payload
  // out of the log. Text without a comma shows as "..." alone, because npos + 1 wraps to 0 and
  // substr(0, 0) is empty. Inline data takes precedence over a file, for which only the byte count
  // appears.
  if (const auto* c = cmd.get<C::LoadAudioData>())
    return "LoadAudioData " + c->name + " format " + std::to_string(int(c->format)) + " data " +
           (c->data   ? c->data->substr(0, c->data->find(',') + 1) + "..."
            : c->file ? std::to_string(c->file->bytes.size()) + " bytes"
                      : std::string("none")) +
           " hash " + (c->hash ? "yes" : "no");
  if (const auto* c = cmd.get<C::PlayWav>())
    return "PlayWav " + c->name + " " + (c->looping ? "loop" : "once") + " " + num(c->volume) + " " + num(c->pan_x) +
           " " + num(c->pan_y);
  // Cue times follow the word cues, separated by spaces, so 1.5 and 3 give "cues 1.5 3" and a
  // command without cues ends in the bare word.
  if (const auto* c = cmd.get<C::PlayMp3>()) {
    std::string s = "PlayMp3 " + c->name + " " + (c->looping ? "loop" : "once") + " " + num(c->volume) + " cues";
    for (float t : c->events_on) s += " " + num(t);
    return s;
  }
  if (const auto* c = cmd.get<C::StopWav>()) return "StopWav " + opt(c->name);
  if (const auto* c = cmd.get<C::StopMp3>()) return "StopMp3 " + opt(c->name);
  if (const auto* c = cmd.get<C::UnloadSound>()) return "UnloadSound " + c->name;
  if (const auto* c = cmd.get<C::FadeMp3>()) return "FadeMp3 " + c->name + " " + c->direction + " " + num(c->duration_secs);
  if (const auto* c = cmd.get<C::FadeMusic>())
    return "FadeMusic " + c->song_name + " " + c->direction + " " + num(c->duration_secs);
  if (const auto* c = cmd.get<C::PlayMml>()) return "PlayMml " + c->mml;
  if (const auto* c = cmd.get<C::PlayMmlBackground>()) return "PlayMmlBackground " + c->mml;
  if (cmd.get<C::StopPlay>()) return "StopPlay";
  // Seventeen digits identify a double exactly, so 18.2 appears as 18.199999999999999. Any
  // rounding of the duration on its way to the command would therefore show, which the six digits
  // of num would hide.
  if (const auto* c = cmd.get<C::PlaySound>()) {
    std::ostringstream o;
    o.precision(17);
    o << "PlaySound " << c->frequency << " " << c->duration_ticks;
    return o.str();
  }
  if (cmd.get<C::Beep>()) return "Beep";
  if (const auto* c = cmd.get<C::PlayMusic>()) return "PlayMusic " + c->song_name;
  if (cmd.get<C::StopMusic>()) return "StopMusic";
  if (cmd.get<C::PauseMusic>()) return "PauseMusic";
  if (cmd.get<C::ResumeMusic>()) return "ResumeMusic";
  if (cmd.get<C::QueryMusicPlaying>()) return "QueryMusicPlaying";
  if (cmd.get<C::QueryMusicPosition>()) return "QueryMusicPosition";
  if (const auto* c = cmd.get<C::QueryMusicLength>()) return "QueryMusicLength " + c->song_name;
  // A command with no branch above still leaves an entry, under its variant number, so an
  // unforeseen one makes a log comparison fail instead of going unnoticed.
  return "command " + std::to_string(cmd.tag());
}

// The main thread's end of the audio channel, served by a thread of its own: every command is
// logged in arrival order and every request answered by `answer`.
class FakeAudio {
 public:
  using Answer = std::function<AudioEvent(const AudioCommand&)>;

  // The thread starts last because serve() uses main_ at once. Starting it in the body also means
  // that the members declared after thread_, such as the mutex and the log, are already
  // constructed.
  FakeAudio() {
    auto [end, main] = core::AudioChannel::create();
    channel = std::move(end);
    main_.emplace(std::move(main));
    thread_ = std::thread([this] { serve(); });
  }
  // The join must finish before the members go, since serve() uses them until it next sees stop_.
  // A request sent after this point gets no reply from here.
  ~FakeAudio() {
    stop_ = true;
    thread_.join();
  }

  // Stands for an engine where everything works. It is static so that a test's own answer can
  // handle one case and pass the rest on to it. The 12 and 17 are what programs print for
  // MUSICPOSITION and MUSICLENGTH, and a request not foreseen here gets an error.
  static AudioEvent default_answer(const AudioCommand& cmd) {
    if (const auto* c = cmd.get<AudioCommand::LoadAudioData>()) return AudioEvent::SoundLoaded{c->name};
    if (cmd.get<AudioCommand::PlayMml>()) return AudioEvent::MmlComplete{};
    if (cmd.get<AudioCommand::QueryMusicPlaying>()) return AudioEvent::MusicPlayingState{true};
    if (cmd.get<AudioCommand::QueryMusicPosition>()) return AudioEvent::MusicPosition{12};
    if (const auto* c = cmd.get<AudioCommand::QueryMusicLength>()) return AudioEvent::MusicLength{c->song_name, 17};
    return AudioEvent::Error{"unexpected"};
  }
  // The serving thread calls answer_ while holding the same mutex, so once this returns the
  // previous answer is no longer running and whatever it captured by reference may go. For the
  // same reason an answer must not call log(), requests() or set_answer(): the mutex is not
  // recursive.
  void set_answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  void send_event(AudioEvent e) { main_->send_event(std::move(e)); }
  // Every command so far (requests marked with "? ").
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::vector<AudioCommand> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until `n` commands have arrived (fire-and-forget ones travel without waiting).
  std::vector<std::string> log_when(size_t n) {
    // Gives up after 400 rounds of 5 ms, about two seconds, and returns whatever has arrived, so a
    // missing command shows as a failed comparison and not as a hang. The result can also hold
    // more than n entries.
    for (int i = 0; i < 400 && log().size() < n; ++i) std::this_thread::sleep_for(5ms);
    return log();
  }

  std::shared_ptr<core::AudioChannel> channel;

 private:
  void serve() {
    while (!stop_) {
      for (AudioCommand& c : main_->drain_commands()) {
        std::lock_guard lock(mu_);
        log_.push_back(shown(c));
      }
      for (core::AudioRequest& r : main_->drain_requests()) {
        AudioEvent reply;
        {
          std::lock_guard lock(mu_);
          // The entry is made before the reply goes out, so a test whose request has returned
          // finds it in log() without waiting. The reply itself is sent after the lock is
          // released.
          log_.push_back("? " + shown(r.command));
          requests_.push_back(r.command);
          reply = answer_(r.command);
        }
        (void)core::AudioChannelMain::reply(std::move(r.reply), std::move(reply));
      }
      // Both queues are polled, and the pause keeps an idle fake from using a whole core.
      std::this_thread::sleep_for(1ms);
    }
  }

  // Optional because this end only exists once the constructor body has created the channel pair.
  std::optional<core::AudioChannelMain> main_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Answer answer_ = default_answer;
  std::vector<std::string> log_;
  std::vector<AudioCommand> requests_;
};

using Log = std::vector<std::string>;

// Gives the tests a bus over the fake engine and the test's game folder. The bus and the file
// system are made at first use and then kept, so repeated bus() calls within a test see the same
// started or unstarted state. Since bus_ is declared after fake, it is destroyed first, while the
// fake is still serving.
class AudioBusTest : public ::zv::testing::GameFolderTest {
 protected:
  const builtins::FileSystemRef& files() {
    if (!files_) files_ = std::make_shared<builtins::SandboxFs>(game_);
    return files_;
  }
  AudioBus& bus() {
    if (!bus_) bus_ = std::make_unique<AudioBus>(fake.channel, files());
    return *bus_;
  }
  FakeAudio fake;
  builtins::FileSystemRef files_;
  std::unique_ptr<AudioBus> bus_;
};

TEST_F(AudioBusTest, InitAndTheInstrumentBankComeFirst) {
  write("instruments.tvi", "{\"bank\":1}");
  bus().stop_all();  // never started: sends nothing
  // The same command goes out twice to show that Init and the bank precede the first one only: two
  // sends give four entries, not six.
  ASSERT_TRUE(bus().send(AudioCommand::PlayMusic{"Theme"}).ok());
  ASSERT_TRUE(bus().send(AudioCommand::PlayMusic{"Theme"}).ok());
  EXPECT_EQ(fake.log_when(4), (Log{"Init", "LoadInstrumentBank {\"bank\":1}", "PlayMusic Theme", "PlayMusic Theme"}));
  // On a started bus a stop is three commands, one for each kind of playback, which takes the log
  // from four entries to seven.
  bus().stop_all();
  EXPECT_EQ(fake.log_when(7).size(), 7u);
  EXPECT_EQ(fake.log()[4], "StopWav none");
  EXPECT_EQ(fake.log()[5], "StopMp3 none");
  EXPECT_EQ(fake.log()[6], "StopPlay");
}

TEST_F(AudioBusTest, AnUnreadableInstrumentBankIsOnlyLogged) {
  // A directory under the bank's name exists but cannot be read as a file, which gives a read
  // failure as opposed to a bank that is simply absent.
  std::filesystem::create_directories(game_ / "instruments.tvi");
  ::testing::internal::CaptureStderr();
  const Status s = bus().send(AudioCommand::PlayWav{"a", false, 1, 0, 0});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.ok());
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The rest of the message is the system's own wording of the cause and is left open.
  EXPECT_EQ(err.rfind("[AudioBus] Warning: Failed to load instruments.tvi: Failed to read instrument bank file "
                      "'instruments.tvi': ",
                      0),
            0u)
      << err;
  // The failed bank leaves no entry of its own, and the command that triggered the start still
  // goes through.
  EXPECT_EQ(fake.log_when(2), (Log{"Init", "PlayWav a once 1 0 0"}));
}

TEST_F(AudioBusTest, SoundFilesByExtension) {
  write("a.WAV", "RIFF");
  write("b.Mp3", "ID3");
  write("c.mid", "MThd");
  write("noext", "x");
  write(".ogg", "x");
  struct Case {
    const char* path;
    const char* result;  // the file's bytes and format, or the error
  };
  // The extension is matched without regard to case, and a leading dot as in .ogg begins a name,
  // not an extension. The last case has an unsupported extension and still reports the failed
  // read, so the file is read before its format is judged.
  const Case cases[] = {
      {"a.WAV", "RIFF 0"},
      {"b.Mp3", "ID3 1"},
      {"c.mid", "Unsupported audio format: mid"},
      {"noext", "Unsupported audio format: "},
      {".ogg", "Unsupported audio format: "},
      {"missing.xm", "Failed to read audio file 'missing.xm': "},
  };
  for (const Case& c : cases) {
    auto r = read_sound_file(files(), c.path);
    const std::string got =
        r.ok() ? std::string(r->file->bytes.begin(), r->file->bytes.end()) + " " + std::to_string(int(r->format))
               : r.error();
    // Compared as a prefix, because the message for the missing file goes on with the system's
    // cause.
    EXPECT_EQ(got.rfind(c.result, 0), 0u) << c.path << ": " << got;
  }
  EXPECT_TRUE(fake.log().empty());  // reading a file starts nothing
}

TEST_F(AudioBusTest, UploadsOfKnownContentOfferTheHashFirst) {
  const std::string data = "data:audio/wav;base64," + base64::encode("RIFF....WAVE");
  std::atomic<int> miss{0};
  fake.set_answer([&](const AudioCommand& cmd) -> AudioEvent {
    const auto* c = cmd.get<AudioCommand::LoadAudioData>();
    // The order of the tests matters: miss is counted only for a load that carries no data. The
    // full upload of "one" leaves it at 0, the hash-only offer of "two" is refused and raises it
    // to 1, and the offer of "three" then reaches the default answer.
    if (c && !c->data && miss++ == 0) return AudioEvent::CacheMiss{*c->hash};
    return FakeAudio::default_answer(cmd);
  });
  ASSERT_TRUE(load_audio_data(bus(), "one", data, audio::AudioFormat::Wav).ok());
  ASSERT_TRUE(load_audio_data(bus(), "two", data, audio::AudioFormat::Wav).ok());   // hash first, then a retry
  ASSERT_TRUE(load_audio_data(bus(), "three", data, audio::AudioFormat::Wav).ok());  // hash alone suffices
  EXPECT_EQ(fake.log(), (Log{"Init", "? LoadAudioData one format 0 data data:audio/wav;base64,... hash yes",
                             "? LoadAudioData two format 0 data none hash yes",
                             "? LoadAudioData two format 0 data data:audio/wav;base64,... hash yes",
                             "? LoadAudioData three format 0 data none hash yes"}));
  // The very first upload already carries the hash beside its data, and that hash must equal the
  // one computed from the whole data URL, since later offers rely on it.
  const auto requests = fake.requests();
  EXPECT_EQ(*requests[0].get<AudioCommand::LoadAudioData>()->hash,
            *assets::content_hash_of_data_url(data));
}

TEST_F(AudioBusTest, RepliesToALoad) {
  struct Case {
    std::vector<AudioEvent> replies;  // to the first request, then to the retry
    std::string result;               // "ok" or the error
  };
  // On the first request a SoundLoaded for another name is an error, while after a cache miss the
  // retry accepts it. A second cache miss ends the load with an error, so there is one retry and
  // no loop.
  const std::vector<Case> cases = {
      {{AudioEvent::SoundLoaded{"other"}}, "Unexpected response to LoadAudioData: SoundLoaded { name: \"other\" }"},
      {{AudioEvent::CacheMiss{"h"}, AudioEvent::SoundLoaded{"other"}}, "ok"},
      {{AudioEvent::CacheMiss{"h"}, AudioEvent::CacheMiss{"h"}},
       "Unexpected response to LoadAudioData retry: CacheMiss { hash: \"h\" }"},
      {{AudioEvent::SoundLoadError{"x", "cannot decode"}}, "cannot decode"},
      {{AudioEvent::CacheMiss{"h"}, AudioEvent::Error{"engine says no"}}, "engine says no"},
      {{AudioEvent::MmlComplete{}}, "Unexpected response to LoadAudioData: MmlComplete"},
  };
  for (const Case& c : cases) {
    std::atomic<size_t> n{0};
    // The last reply repeats once the list is used up: with two replies the indexes run 0, 1, 1.
    // The counter is atomic because this runs on the fake's thread.
    fake.set_answer([&](const AudioCommand&) { return c.replies.at(std::min(n++, c.replies.size() - 1)); });
    const Status s = load_audio_data(bus(), "s", "AAAA", audio::AudioFormat::Wav);
    EXPECT_EQ(s.ok() ? "ok" : s.error(), c.result);
  }
  // An Error reply is passed on word for word, whereas a reply of the wrong kind, as below, is
  // reported together with the request it answered.
  fake.set_answer([](const AudioCommand&) { return AudioEvent::Error{"Audio not available"}; });
  EXPECT_EQ(play_mml(bus(), "C").error(), "Audio not available");
  fake.set_answer([](const AudioCommand&) { return AudioEvent::Ready{}; });
  EXPECT_EQ(play_mml(bus(), "C").error(), "Unexpected response to PlayMml: Ready");
}

// Programs run with the fake as their audio engine.
class AudioStatementTest : public testing::ProgramTest {
 protected:
  // The bus is built on the interpreter's own file system, so LOADWAV finds what the test wrote to
  // its folder. Each run gets a new bus and thus a new Init, while the fake's log carries on
  // across runs of the same test.
  testing::Outcome run_audio(const std::string& source) {
    return run(source, "", [this](Interpreter& in) {
      in.shared().audio_channel = fake.channel;
      in.shared().audio_bus = std::make_shared<AudioBus>(fake.channel, in.shared().file_system);
    });
  }
  // The commands after Init.
  Log sent(size_t n) {
    // Waits for one entry more than asked, to allow for Init, and then drops the first entry. The
    // check for an empty log is needed because EXPECT does not stop the test and erasing from an
    // empty vector is undefined. Only the first Init is removed, so this suits a test's first run.
    Log log = fake.log_when(n + 1);
    EXPECT_FALSE(log.empty());
    if (!log.empty()) log.erase(log.begin());
    return log;
  }
  FakeAudio fake;
};

TEST_F(AudioStatementTest, OperandsBecomeCommands) {
  write("boom.wav", "RIFF");
  // The load shows that the format follows the file's extension and not the keyword: LOADMP3 of
  // boom.wav gives format 0, which is Wav. A number used as a name becomes its text, and FREE
  // sends a stop before the unload.
  const auto o = run_audio(
      "LOADMP3 \"boom.wav\", 7\n"
      "PLAYWAV \"a\"\n"
      "PLAYWAV 7, 1, 0.5 AT (-1, 0)\n"
      "PLAYMP3 \"m\" LOOP VOLUME (0.3) EVENTSON (1.5, 3)\n"
      "PLAYMP3 \"m\", 0, 0.1\n"
      "FADEMP3 OUT \"m\" DURATION 2\n"
      "FADEMUSIC IN \"song\" DURATION 0.1\n"
      "STOPWAV\nSTOPMP3 \"m\"\nFREE WAV \"a\"\nFREE MP3 7\n"
      "PLAY \"O2\"\nPLAY BACKGROUND \"C\"\nSOUND 440, 18.2\nBEEP\nSTOP PLAY\n"
      "PLAYMUSIC \"Theme\"\nPAUSEMUSIC\nRESUMEMUSIC\nSTOPMUSIC\n"
      "PRINT MUSICPLAYING(); MUSICPOSITION(); MUSICLENGTH(\"Theme\")\n");
  EXPECT_EQ(o.run.error_reports, std::vector<std::string>{});
  // The numbers come from the fake's default answers, with the playing state true printed as 1.
  EXPECT_EQ(o.out, "1 12 17\n");
  // The program accounts for 25 entries, as each FREE gives two, and the stop at the end of the
  // run adds three.
  EXPECT_EQ(sent(28), (Log{"? LoadAudioData 7 format 0 data 4 bytes hash yes",
                           "PlayWav a once 1 0 0",
                           "PlayWav 7 loop 0.5 -1 0",
                           "PlayMp3 m loop 0.3 cues 1.5 3",
                           "PlayMp3 m once 0.1 cues",
                           "FadeMp3 m out 2",
                           "FadeMusic song in 0.1",
                           "StopWav none",
                           "StopMp3 \"m\"",
                           "StopWav \"a\"",
                           "UnloadSound a",
                           "StopMp3 \"7\"",
                           "UnloadSound 7",
                           "? PlayMml O2",
                           "PlayMmlBackground C",
                           "PlaySound 440 18.199999999999999",
                           "Beep",
                           "StopPlay",
                           "PlayMusic Theme",
                           "PauseMusic",
                           "ResumeMusic",
                           "StopMusic",
                           "? QueryMusicPlaying",
                           "? QueryMusicPosition",
                           "? QueryMusicLength Theme",
                           // the end of the run stops everything
                           "StopWav none", "StopMp3 none", "StopPlay"}));
}

TEST_F(AudioStatementTest, FailuresEndTheRunWithTheKeyword) {
  write("tune.xm", "x");
  struct Case {
    std::string source;
    std::string keyword, message;
  };
  const std::vector<Case> cases = {
      {"LOADWAV \"nope.wav\", \"n\"", "LOADWAV", "Failed to read audio file 'nope.wav': No such file or directory"},
      {"LOADMP3 \"tune.xm\", \"n\"", "LOADMP3", "Unsupported audio format: xm"},
      {"LOADWAV \"tune.xm\", \"n\"", "LOADWAV", "Unsupported audio format: xm"},
  };
  for (const Case& c : cases) {
    // The PRINT after the failing statement must not run, which the empty output below confirms.
    const auto o = run_audio(c.source + "\nPRINT \"after\"\n");
    const auto report = o.error();
    ASSERT_FALSE(report.is_null()) << c.source;
    EXPECT_EQ(report["keyword"], c.keyword);
    EXPECT_EQ(report["message"], c.message);  // the file and its cause named once each
    EXPECT_FALSE(report.contains("hint")) << report.dump();
    EXPECT_EQ(o.out, "");
  }
  // This answer stays in place for the rest of the test, so the music queries further down are
  // refused with it as well.
  fake.set_answer([](const AudioCommand&) { return AudioEvent::Error{"tune refused"}; });
  const auto o = run_audio("PLAY \"C\"\n");
  EXPECT_EQ(o.error()["keyword"], "PLAY");
  EXPECT_EQ(o.error()["message"], "tune refused");
  // A failed query is 0, never an error.
  const auto q = run_audio("PRINT MUSICPLAYING(); MUSICPOSITION(); MUSICLENGTH(1)\n");
  EXPECT_EQ(q.out, "0 0 0\n");
  EXPECT_TRUE(q.error().is_null());
}

TEST_F(AudioStatementTest, WithoutABusOnlyTheStoppingStatementsGoQuietly) {
  // Taking the bus away after the interpreter is set up leaves the statements with nothing to send
  // to.
  auto no_bus = [](Interpreter& in) { in.shared().audio_bus.reset(); };
  const auto quiet = run("STOPWAV\nSTOPMP3 \"x\"\nSTOP PLAY\nSTOPMUSIC\nPAUSEMUSIC\nRESUMEMUSIC\nPRINT MUSICPLAYING()\n", "",
                         no_bus);
  EXPECT_EQ(quiet.out, "0\n");
  EXPECT_TRUE(quiet.error().is_null());
  // Each statement needs a run of its own, because the first error ends the program.
  for (const char* stmt : {"PLAYMUSIC \"x\"", "PLAYWAV \"x\"", "LOADWAV \"a.wav\", \"a\"", "BEEP", "SOUND 1, 1",
                           "FREE WAV \"a\"", "PLAY \"C\"", "FADEMUSIC OUT \"x\" DURATION 1"}) {
    const auto o = run(std::string(stmt) + "\n", "", no_bus);
    const auto report = o.error();
    ASSERT_FALSE(report.is_null()) << stmt;
    EXPECT_EQ(report["message"], "Audio not available") << stmt;
    EXPECT_EQ(report["hint"],
              "Check that a sound device is connected and that no other program holds it, then start the "
              "game again.")
        << stmt;
  }
}

TEST_F(AudioStatementTest, ARuntimeErrorStopsTheSounds) {
  write("loop.wav", "RIFF");
  const auto o = run_audio("LOADWAV \"loop.wav\", \"l\"\nPLAYWAV \"l\", 1\nX = 1 / 0\n");
  ASSERT_FALSE(o.error().is_null());
  // Five entries are looked at: the load, the play and the three stops. Asking for six keeps the
  // wait going until its time runs out if nothing else arrives.
  const Log log = sent(6);
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[1], "PlayWav l loop 1 0 0");
  // The stops must come directly after the looping sound, which would otherwise play on after the
  // program has ended.
  EXPECT_EQ(Log(log.begin() + 2, log.begin() + 5), (Log{"StopWav none", "StopMp3 none", "StopPlay"}));
}

// After a runtime error the bus, like the graphics bus, sends one stop and then nothing: a thread
// still looping PLAYWAV (it stops only at its next statement) is not heard after the stop.
TEST_F(AudioStatementTest, AfterARuntimeErrorTheStopIsTheLastCommand) {
  const auto o = run_audio(
      "SUB LOOPER()\n"
      "  DO\n"
      "    PLAYWAV \"a\"\n"
      "    PLAYWAV \"b\"\n"
      "    ROUNDS = ROUNDS + 1\n"
      "  LOOP\n"
      "END SUB\n"
      "ROUNDS = 0\n"
      "CALL THREAD LOOPER() AS \"t\"\n"
      "DO WHILE ROUNDS < 3\n"  // however slow the machine, the thread has sent something
      "  DELAY 5\n"
      "LOOP\n"
      "X = 1 / 0\n");
  ASSERT_FALSE(o.error().is_null());
  EXPECT_EQ(o.error()["message"], "Division by zero");
  std::this_thread::sleep_for(200ms);  // room for a late send to arrive
  const Log log = fake.log();
  // Init, at least one PlayWav and the three stops make five. This log still includes Init, so
  // index 1 is the thread's first command.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[1].rfind("PlayWav ", 0), 0u);  // the thread did run
  EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{"StopWav none", "StopMp3 none", "StopPlay"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "StopPlay"), 1);  // one stop, not one per raise
  // A request after the error fails at once instead of waiting for the engine.
  auto bus = std::make_shared<AudioBus>(fake.channel, nullptr);
  // The first send starts this second bus, so the closing is tried on one that is already running.
  // It also shows that a bus without a file system can send.
  ASSERT_TRUE(bus->send(AudioCommand::PlayWav{"c", false, 1, 0, 0}).ok());
  bus->close_after_error();
  EXPECT_TRUE(bus->send(AudioCommand::PlayWav{"c", false, 1, 0, 0}).ok());  // dropped, as the graphics bus drops
  // A dropped command can report success because nobody waits for it, but a request owes its
  // caller an answer, so it has to fail.
  EXPECT_EQ(play_mml(*bus, "C").error(), "The program has ended");
}

// The cue name "drop" reaches the handler registered as "drop_CUE", and the handler's argument is
// the cue's time stamp. T starts at -1, a value the cue does not carry, so a change proves that
// the handler ran.
TEST(AudioCues, AQueuedCueFiresItsEventWithTheTimeStamp) {
  // Declared before the interpreter so that it is destroyed after it, which keeps the main-thread
  // end in place for as long as the interpreter may use the channel.
  FakeAudio fake;
  InterpreterOptions options;
  options.audio_channel = fake.channel;
  std::shared_ptr<Interpreter> in = Interpreter::create(std::move(options));
  auto program = load_program("T = -1\nSUB ONDROP(TS)\n T = TS\nEND SUB\nCALL EVENT ONDROP() AS \"drop_CUE\"\n",
                              "main.bas");
  ASSERT_TRUE(program.ok()) << program.error();
  in->set_program_keep_alive(*program);
  for (const auto& st : (*program)->statements) execute_lone_statement(st, *in);
  fake.send_event(AudioEvent::SoundLoaded{"x"});  // other events are dropped
  fake.send_event(AudioEvent::Mp3Cue{"drop", 1.5f});
  // Both events were sent before this single tick, so it has to pass over the SoundLoaded and
  // still deliver the cue.
  run_behavior_tick(*in);
  bool fired = false;
  // The handler need not have finished when the tick returns, so T is polled for up to about two
  // seconds. Comparing with == is exact here because 1.5 has an exact binary form.
  for (int i = 0; i < 400 && !fired; ++i) {
    fired = in->get_variable("T").to_number() == 1.5;
    if (!fired) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(fired);
  EXPECT_TRUE(in->get_variable("T").as_float());
  // The threads are told to stop and the quit flag is set before the wait, so that a handler still
  // running can end. The wait is limited to five seconds.
  in->stop_threads();
  in->quit_flag().store(true);
  (void)in->shared().context_threads->wait_idle(5s);
}

}  // namespace
}  // namespace zv::interpreter

namespace zv {
namespace {

// tivra-run has no audio engine: requests are answered that the runner has no sound.
class TivraRunAudio : public testing::GameFolderTest {};

TEST_F(TivraRunAudio, WithoutAnEngine) {
  write("a.wav", "RIFF");
  write("tune.xm", "x");
  struct Case {
    std::string source;
    std::string out;
    std::string keyword, message;  // none when the run ends without an error
  };
  // Commands that expect no reply pass quietly and the queries give 0, so only statements that
  // wait for the engine fail. The last two cases show that the file and its format are checked
  // first: their own error is reported, not the lack of sound.
  const std::vector<Case> cases = {
      {"PLAYWAV \"a\"\nSTOPMUSIC\nPLAY BACKGROUND \"C\"\nPRINT MUSICPLAYING(); MUSICLENGTH(\"x\")\n", "0 0\n", "", ""},
      {"LOADWAV \"a.wav\", \"a\"\nPRINT 1\n", "", "LOADWAV", "There is no sound in the headless runner"},
      {"PLAY \"C\"\n", "", "PLAY", "There is no sound in the headless runner"},
      {"LOADWAV \"missing.wav\", \"a\"\n", "", "LOADWAV", "Failed to read audio file 'missing.wav': "},
      {"LOADMP3 \"tune.xm\", \"a\"\n", "", "LOADMP3", "Unsupported audio format: xm"},
  };
  for (const Case& c : cases) {
    auto r = run_game(c.source);
    EXPECT_EQ(r.exit_code, c.keyword.empty() ? 0 : 1) << c.source;  // 1 after a runtime error
    EXPECT_EQ(r.out, c.out) << c.source;
    // The report is parsed before the branch because a run meant to succeed must have none, and a
    // failing one must have it before its fields are read.
    auto j = first_report(r.err);
    if (c.keyword.empty()) {
      EXPECT_TRUE(j.is_null()) << r.err;
      continue;
    }
    ASSERT_FALSE(j.is_null()) << c.source << r.err;
    EXPECT_EQ(j["keyword"], c.keyword);
    // A prefix match again, since the missing file's message ends with the system's cause.
    EXPECT_EQ(j["message"].get<std::string>().rfind(c.message, 0), 0u) << j.dump();
    EXPECT_FALSE(j.contains("hint")) << j.dump();
    if (c.message != "There is no sound in the headless runner") continue;
    // The person learns that the runner never has sound, not to look for a sound device or to call
    // SCREEN.
    const std::string friendly = j["friendly_message"].get<std::string>();
    EXPECT_NE(friendly.find("`tivra-run` draws nothing and plays nothing"), std::string::npos) << friendly;
    EXPECT_EQ(friendly.find("sound device"), std::string::npos) << friendly;
    EXPECT_EQ(friendly.find("SCREEN"), std::string::npos) << friendly;
  }
}

}  // namespace
}  // namespace zv
