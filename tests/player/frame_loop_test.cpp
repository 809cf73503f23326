#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include "frame_loop_fakes.h"

namespace zv::player::loop_testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FrameLoopCreateWindow, RewritesScaleAndFullScreen) {
  const struct {
    WindowSize size;
    bool fullscreen;
    uint32_t w, h;
    bool asked_fullscreen;
    float sx, sy;
  } cases[] = {
      {{1280, 720}, true, 640, 480, false, 2.0f, 1.5f},  {{1280, 720}, false, 640, 480, true, 2.0f, 1.5f},
      {{640, 480}, false, 320, 240, false, 2.0f, 2.0f},  {{640, 480}, false, 640, 480, false, 1.0f, 1.0f},
      {{640, 480}, false, 1280, 960, false, 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    LoopRig rig;
    rig.on_engine_created = [](FakeGfxEngine& e) {
      e.respond = [](const GfxCommand&) { return CommandOutcome<GfxEvent>{{}, GfxEvent::Ready{}}; };
    };
    std::optional<GfxEvent> reply;
    rig.run(
        [&](InterpreterChannels& ch, std::atomic<bool>&) {
          reply = *ch.gfx->send_blocking(create_window(c.w, c.h, c.asked_fullscreen));
        },
        c.size, c.fullscreen);
    ASSERT_EQ(rig.engines_created, 1);
    ASSERT_EQ(rig.fake->received.size(), 1u);
    const auto* cw = rig.fake->received[0].get<GfxCommand::CreateWindow>();
    ASSERT_NE(cw, nullptr);
    EXPECT_FLOAT_EQ(cw->scale_x, c.sx);
    EXPECT_FLOAT_EQ(cw->scale_y, c.sy);
    EXPECT_EQ(cw->fullscreen, c.fullscreen);
    EXPECT_EQ(cw->width, c.w);
    EXPECT_EQ(cw->height, c.h);
    EXPECT_EQ(cw->title, "Game");
    EXPECT_TRUE(reply && reply->is<GfxEvent::Ready>());
    EXPECT_EQ(rig.err_stream.str(), "[native] Creating WgpuRenderer...\n");
  }
}

TEST(FrameLoopCreateWindow, LaterWindowRequestsUseTheSameEngine) {
  LoopRig rig;
  rig.run([](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.gfx->send_blocking(create_window(640, 480));
    (void)ch.gfx->send_blocking(create_window(320, 240));
    ASSERT_TRUE(ch.gfx->send(create_window(100, 100)).ok());  // a command: unchanged
    // Commands are handled before the requests of the same pass.
    (void)ch.gfx->send_blocking(GfxCommand::SetWindowTitle{"t"});
  });
  EXPECT_EQ(rig.engines_created, 1);
  ASSERT_EQ(rig.fake->received.size(), 4u);
  EXPECT_FLOAT_EQ(rig.fake->received[1].get<GfxCommand::CreateWindow>()->scale_x, 2.0f);
  EXPECT_FLOAT_EQ(rig.fake->received[2].get<GfxCommand::CreateWindow>()->scale_x, 1.0f);
}

TEST(FrameLoopConsole, RequestsBeforeAnyWindowAndPrintsToStandardOutput) {
  LoopRig rig;
  std::optional<GfxEvent> reply;
  rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    ASSERT_TRUE(ch.gfx->send(print_cmd("hello")).ok());
    ASSERT_TRUE(ch.gfx->send(print_cmd("a", true)).ok());
    ASSERT_TRUE(ch.gfx->send(print_cmd("b")).ok());
    ASSERT_TRUE(ch.gfx->send(GfxCommand::Cls{}).ok());  // discarded without an engine
    reply = *ch.gfx->send_blocking(GfxCommand::LoadTexture{"t", std::nullopt, std::nullopt});
  });
  EXPECT_EQ(rig.out.str(), "hello\nab\n");
  ASSERT_TRUE(reply && reply->is<GfxEvent::Error>());
  GfxEvent::Error want;
  want.message = "Graphics engine not initialized";
  want.friendly_message = "Hold on — I need a screen to draw on first! Use `SCREEN` to set one up.";
  EXPECT_EQ(*reply->get<GfxEvent::Error>(), want);
  EXPECT_EQ(rig.engines_created, 0);
}

TEST(FrameLoopConsole, LineInputReadsStandardInput) {
  LoopRig rig;
  rig.in.str("  two spaces  \t\r\nsecond\n");
  std::vector<std::string> got;
  rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    for (int i = 0; i < 3; ++i) {
      auto r =
          ch.gfx->send_blocking(line_input_cmd(i == 0 ? std::optional<std::string>("Name? ") : std::nullopt));
      got.push_back(r->get<GfxEvent::LineInputComplete>()->text);
    }
  });
  EXPECT_EQ(got, (std::vector<std::string>{"  two spaces", "second", ""}));  // end of input: empty
  EXPECT_EQ(rig.out.str(), "Name? ");
}

TEST(FrameLoopEngine, EngineCreationFailureAnswersAndEndsPromptly) {
  LoopRig rig;
  rig.engine_error = "no display";
  std::optional<Result<GfxEvent>> reply;
  const auto start = Clock::now();
  const bool user_quit = rig.run([&](InterpreterChannels& ch, std::atomic<bool>& quit) {
    reply = ch.gfx->send_blocking(create_window(640, 480));
    // An endless program loop: it only stops through the quit flag.
    while (!quit.load()) {
      (void)ch.gfx->send(print_cmd("frame"));
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_LT(Clock::now() - start, 3s);  // well under; generous for loaded machines
  EXPECT_FALSE(user_quit);
  EXPECT_TRUE(rig.quit->load());
  EXPECT_EQ(rig.err_stream.str(),
            "[native] Creating WgpuRenderer...\n[native] Failed to create GfxEngine: no display\n");
  ASSERT_TRUE(reply && reply->ok());
  GfxEvent::Error want;
  want.message = "no display";
  want.friendly_message = "I ran into trouble setting up the graphics: no display";
  want.operation = "CreateWindow";
  want.hint = "Check that your graphics drivers are up to date";
  EXPECT_EQ(*(*reply)->get<GfxEvent::Error>(), want);
  EXPECT_EQ(rig.engine, nullptr);
}

TEST(FrameLoopEngine, ErrorRepliesAreLoggedAndMissingRepliesFilledIn) {
  const struct {
    std::optional<GfxEvent> engine_reply;
    std::string log;
    GfxEvent answer;
  } cases[] = {
      {GfxEvent::Error{"tech", "friendly", "Op", std::nullopt},
       "[native] GFX ERROR: friendly\n[native] Technical: tech\n",
       GfxEvent::Error{"tech", "friendly", "Op", std::nullopt}},
      {GfxEvent::Error{"only tech", std::nullopt, std::nullopt, std::nullopt},
       "[native] GFX ERROR: only tech\n",
       GfxEvent::Error{"only tech", std::nullopt, std::nullopt, std::nullopt}},
      {std::nullopt, "",
       GfxEvent::Error{"No response from graphics engine", std::nullopt, std::nullopt, std::nullopt}},
      {GfxEvent::Ack{}, "", GfxEvent::Ack{}},
  };
  for (const auto& c : cases) {
    LoopRig rig;
    rig.on_engine_created = [&](FakeGfxEngine& e) {
      e.respond = [&](const GfxCommand& cmd) {
        if (cmd.is<GfxCommand::CreateWindow>()) return CommandOutcome<GfxEvent>{{}, GfxEvent::Ready{}};
        return CommandOutcome<GfxEvent>{{GfxEvent::ResourceLoaded{"t", 1, 1}}, c.engine_reply};
      };
    };
    std::optional<GfxEvent> answer;
    rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
      (void)ch.gfx->send_blocking(create_window(640, 480));
      answer = *ch.gfx->send_blocking(GfxCommand::LoadTexture{"t", std::string("AAAA"), std::nullopt});
    });
    EXPECT_EQ(rig.err_stream.str(), "[native] Creating WgpuRenderer...\n" + c.log);
    EXPECT_EQ(answer, c.answer);
    // The produced event is routed after the reply: input state, then the program.
    EXPECT_EQ(rig.applied, (std::vector<GfxEvent>{GfxEvent::ResourceLoaded{"t", 1, 1}}));
    EXPECT_EQ(rig.received_events(), (std::vector<GfxEvent>{GfxEvent::ResourceLoaded{"t", 1, 1}}));
  }
}

// An interpreter that opens a window and then runs until the quit flag is set.
void open_window_and_run(InterpreterChannels& ch, std::atomic<bool>& quit) {
  (void)ch.gfx->send_blocking(create_window(640, 480));
  wait_for_quit(quit);
}

TEST(FrameLoopWindowEvents, WindowClosedEndsTheLoopAndDropsTheRestOfTheBatch) {
  LoopRig rig;
  rig.on_engine_created = [](FakeGfxEngine& e) {
    e.batches.push_back({});
    e.batches.push_back({key_down("A"), GfxEvent::WindowClosed{}, key_down("B")});
  };
  const bool user_quit = rig.run(open_window_and_run);
  EXPECT_TRUE(user_quit);
  EXPECT_TRUE(rig.quit->load());
  EXPECT_EQ(rig.applied, (std::vector<GfxEvent>{key_down("A")}));
  EXPECT_EQ(rig.received_events(), (std::vector<GfxEvent>{key_down("A")}));
  EXPECT_NE(rig.engine, nullptr);  // the engine stays in the runner's slot
}

// A game that reads no event (as none does) keeps only the newest window of them queued, however many
// the window sends: every one still reaches the input state, which is what the game reads.
TEST(FrameLoopWindowEvents, EventsNobodyReadsStayWithinTheQueuesWindow) {
  constexpr int kBatches = 6, kPerBatch = 1000;
  LoopRig rig;
  rig.on_engine_created = [](FakeGfxEngine& e) {
    e.batches.push_back({});
    for (int b = 0; b < kBatches; ++b) {
      std::vector<GfxEvent> batch;
      for (int i = 0; i < kPerBatch; i += 4) {
        const int n = b * kPerBatch + i;
        batch.push_back(GfxEvent::MouseMove{n, 0});
        batch.push_back(GfxEvent::MouseWheel{0, 1});
        batch.push_back(GfxEvent::GamepadAxis{0, 0, 0.0f});  // physical gamepads: every turn
        batch.push_back(key_down("A"));
      }
      e.batches.push_back(std::move(batch));
    }
    e.batches.push_back({GfxEvent::WindowClosed{}});
  };
  EXPECT_TRUE(rig.run(open_window_and_run));
  EXPECT_EQ(rig.applied.size(), std::size_t{kBatches * kPerBatch});
  const std::vector<GfxEvent> queued = rig.received_events();
  ASSERT_EQ(queued.size(), core::kEngineEventWindow);
  EXPECT_EQ(queued.back(), key_down("A"));
  EXPECT_EQ(queued[queued.size() - 4], (GfxEvent::MouseMove{kBatches * kPerBatch - 4, 0}));
}

// Escape opens the prompt; the keys typed right behind it, in the same batch of window events, are
// the prompt's up to the one that answers it (a `y` or `n`), and never reach the game; those after
// that answer do.
TEST(FrameLoopWindowEvents, EscapePrompt) {
  const struct {
    bool escape_exit;
    bool confirm;  // the prompt's answer when no key typed ahead answers it
    std::vector<std::string> batch;
    bool user_quit;
    std::vector<std::string> seen_keys;  // what the game gets
    std::vector<std::string> typed_ahead;  // what the prompt is given
    int dialogs;
  } cases[] = {
      // Declined: the keys typed behind the Escape were the prompt's (only "Escape" exactly opens it).
      {true, false, {"Escape", "x", "escape"}, false, {}, {"x", "escape"}, 1},
      {true, true, {"Escape", "x", "escape"}, true, {}, {"x", "escape"}, 1},  // confirmed: as a window close
      {false, true, {"Escape", "x", "escape"}, false, {"Escape", "x", "escape"}, {}, 0},  // an ordinary key
      {true, true, {"Escape", "n", "x"}, false, {"x"}, {"n", "x"}, 1},  // the n typed ahead says no
      {true, false, {"Escape", "y", "x"}, true, {}, {"y", "x"}, 1},     // the y typed ahead says yes
  };
  for (const auto& c : cases) {
    LoopRig rig;
    rig.on_engine_created = [&](FakeGfxEngine& e) {
      e.exit_answer = c.confirm;
      std::vector<GfxEvent> batch;
      for (const auto& k : c.batch) batch.push_back(key_down(k));
      e.batches.push_back(batch);
    };
    const bool user_quit = rig.run(
        [&](InterpreterChannels& ch, std::atomic<bool>& quit) {
          (void)ch.gfx->send_blocking(create_window(640, 480));
          if (c.user_quit) {
            wait_for_quit(quit);
            return;
          }
          // Wait until the batch has been handled (the prompt asked, the keys it left seen), then end.
          for (std::size_t seen = 0; seen < c.seen_keys.size();) {
            auto ev = ch.gfx->recv_event();
            if (ev.ok()) ++seen;
          }
          for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
               std::chrono::steady_clock::now() < until;) {
            const auto calls = rig.log->snapshot();
            if (std::count(calls.begin(), calls.end(), "exit_dialog") >= c.dialogs) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        },
        {}, false, c.escape_exit);
    EXPECT_EQ(user_quit, c.user_quit);
    std::vector<GfxEvent> want;
    if (!c.user_quit)
      for (const auto& k : c.seen_keys) want.push_back(key_down(k));
    EXPECT_EQ(rig.applied, want);
    auto calls = rig.log->snapshot();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "exit_dialog"), c.dialogs);
    EXPECT_EQ(rig.fake->exit_typed_ahead, c.typed_ahead);
    // The engine knows too: with the prompt, Escape during line input comes as the key.
    EXPECT_EQ(rig.fake->escape_exit, std::optional<bool>(c.escape_exit));
  }
}

TEST(FrameLoopLineInput, AnsweredByTheEngineOrCancelled) {
  const struct {
    GfxEvent finish;
    std::string text;
  } cases[] = {
      {GfxEvent::LineInputComplete{"typed"}, "typed"},
      {GfxEvent::LineInputCancelled{}, ""},
  };
  for (const auto& c : cases) {
    LoopRig rig;
    rig.on_engine_created = [&](FakeGfxEngine& e) {
      e.respond = [&e, &c](const GfxCommand& cmd) {
        if (cmd.is<GfxCommand::StartLineInput>()) {
          e.batches.push_back({GfxEvent::TypingStarted{}});
          e.batches.push_back(
              {c.finish, GfxEvent::LineInputCancelled{}});  // the second one finds nothing pending
        }
        return CommandOutcome<GfxEvent>{{GfxEvent::TypingStarted{}}, GfxEvent::Ack{}};
      };
    };
    std::optional<GfxEvent> answer;
    rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
      (void)ch.gfx->send_blocking(create_window(640, 480));
      answer = *ch.gfx->send_blocking(line_input_cmd("? "));
    });
    EXPECT_EQ(answer, GfxEvent(GfxEvent::LineInputComplete{c.text}));
    for (const GfxEvent& ev : rig.received_events()) {
      EXPECT_FALSE(ev.is<GfxEvent::LineInputComplete>() || ev.is<GfxEvent::LineInputCancelled>());
    }
    EXPECT_EQ(rig.out.str(), "");  // the prompt is the engine's business
  }
}

TEST(FrameLoopLineInput, ASecondRequestReplacesTheFirst) {
  LoopRig rig;
  std::atomic<int> started{0};
  rig.on_engine_created = [&](FakeGfxEngine& e) {
    e.respond = [&e, &started](const GfxCommand& cmd) {
      if (cmd.is<GfxCommand::StartLineInput>() && ++started == 2)
        e.batches.push_back({GfxEvent::LineInputComplete{"second"}});
      return CommandOutcome<GfxEvent>{};
    };
  };
  std::optional<Result<GfxEvent>> first, second;
  rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.gfx->send_blocking(create_window(640, 480));
    std::thread other([&, gfx = ch.gfx] { first = gfx->send_blocking(line_input_cmd()); });
    while (started.load() < 1) std::this_thread::sleep_for(1ms);
    second = ch.gfx->send_blocking(line_input_cmd());
    other.join();
  });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->error(), "GfxChannel recv response failed: receiving on a closed channel");
  EXPECT_EQ(second->value(), GfxEvent(GfxEvent::LineInputComplete{"second"}));
}

TEST(FrameLoopLineInput, ClosingTheWindowDuringLineInputDoesNotHang) {
  LoopRig rig;
  rig.on_engine_created = [](FakeGfxEngine& e) {
    e.respond = [&e](const GfxCommand& cmd) {
      if (cmd.is<GfxCommand::StartLineInput>()) e.batches.push_back({GfxEvent::WindowClosed{}});
      return CommandOutcome<GfxEvent>{};
    };
  };
  std::optional<Result<GfxEvent>> answer;
  EXPECT_TRUE(rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.gfx->send_blocking(create_window(640, 480));
    answer = ch.gfx->send_blocking(line_input_cmd());
  }));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());
}

TEST(FrameLoopLineInput, AQuitFromOutsideReleasesAWaitingLineInput) {
  // A debugger's terminate sets the run's quit flag while the program waits for a typed line.
  LoopRig rig;
  std::atomic<bool> waiting{false};
  rig.on_engine_created = [&](FakeGfxEngine& e) {
    e.respond = [&](const GfxCommand& cmd) {
      if (cmd.is<GfxCommand::StartLineInput>()) waiting = true;
      return CommandOutcome<GfxEvent>{};
    };
  };
  std::optional<Result<GfxEvent>> answer;
  std::thread terminate([&] {
    while (!waiting.load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    rig.quit->store(true);
  });
  EXPECT_FALSE(rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.gfx->send_blocking(create_window(640, 480));
    answer = ch.gfx->send_blocking(line_input_cmd());
  }));
  terminate.join();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());
}

TEST(FrameLoopPass, StepsRunInOrder) {
  LoopRig rig;
  FakeAudioEngine audio(rig.log);
  rig.audio_engine = &audio;
  auto engine = std::make_unique<FakeGfxEngine>(rig.log);
  engine->batches.push_back({key_down("k")});
  engine->taken.push_back(GfxEvent::TransitionFinished{1});
  FakeGfxEngine* fake = engine.get();
  rig.engine = std::move(engine);
  // Everything of one pass is queued before the loop starts; the exit message ends it after that pass.
  auto ch = rig.chans;
  ASSERT_TRUE(ch.system->send(core::SystemMessage::Exit{0}).ok());
  ASSERT_TRUE(ch.audio->send(audio::AudioCommand::StopAll{}).ok());
  ASSERT_TRUE(ch.gfx->send(GfxCommand::Cls{}).ok());
  std::thread req([gfx = ch.gfx] { (void)gfx->send_blocking(GfxCommand::SetWindowTitle{"t"}); });
  std::thread areq([a = ch.audio] { (void)a->send_blocking(audio::AudioCommand::StopPlay{}); });
  std::this_thread::sleep_for(50ms);
  rig.run([](InterpreterChannels&, std::atomic<bool>& quit) { wait_for_quit(quit); });
  req.join();
  areq.join();
  EXPECT_EQ(rig.log->snapshot(),
            (std::vector<std::string>{"poll_events", "handle:Cls", "handle:SetWindowTitle", "audio_handle",
                                      "audio_handle", "update_and_render", "present", "take_events",
                                      "audio_update"}));
  EXPECT_EQ(rig.applied, (std::vector<GfxEvent>{key_down("k"), GfxEvent::TransitionFinished{1}}));
  EXPECT_EQ(fake->received.size(), 2u);
  EXPECT_EQ(audio.received.size(), 2u);
}

// Presents that return at once are spaced by the display's refresh period; without a display
// the loop does not wait.
TEST(FrameLoopPass, FastPresentsKeepThePaceOfTheDisplay) {
  for (const std::optional<double> hz : {std::optional<double>(50.0), std::optional<double>()}) {
    LoopRig rig;
    auto engine = std::make_unique<FakeGfxEngine>(rig.log);
    engine->display_hz = hz;
    FakeGfxEngine* fake = engine.get();
    rig.engine = std::move(engine);
    const auto start = Clock::now();
    rig.run([](InterpreterChannels&, std::atomic<bool>&) { std::this_thread::sleep_for(400ms); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (hz) {
      // At most one present per period (20 ms), whatever the machine's speed.
      EXPECT_LE(fake->presents.load(), seconds * 50 + 2) << seconds << " s";
      EXPECT_GE(fake->presents.load(), 2);
    } else {
      EXPECT_GT(fake->presents.load(), seconds * 50 + 2) << "a fake without a display is not paced";
    }
  }
}

// A frame as the graphics bus sends it: BeginFrame, a drawing, EndFrame. A paced one (END FRAME) has
// a ticket on its EndFrame; the returned FrameShown learns when the loop lets go of it.
std::shared_ptr<gfx::FrameShown> send_frame(core::GfxChannel& gfx, bool paced) {
  auto shown = std::make_shared<gfx::FrameShown>();
  EXPECT_TRUE(gfx.send(GfxCommand::BeginFrame{}).ok());
  EXPECT_TRUE(gfx.send(GfxCommand::Cls{}).ok());
  GfxCommand::EndFrame end;
  if (paced) end.ticket = std::make_shared<gfx::FrameTicket>(shown);
  EXPECT_TRUE(gfx.send(std::move(end)).ok());
  return shown;
}

// The positions of one call in the log.
std::vector<size_t> positions(const std::vector<std::string>& log, const std::string& call) {
  std::vector<size_t> out;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == call) out.push_back(i);
  return out;
}

// Two finished frames queued at once: a pass handles every automatic one, but only one paced frame,
// so that each paced frame is presented (the rest waits in the queue for the next pass).
TEST(FrameLoopPacing, APassPresentsEachPacedFrameAndAllAutomaticOnes) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "automatic");
    LoopRig rig;
    rig.engine = std::make_unique<FakeGfxEngine>(rig.log);
    auto ch = rig.chans;
    const auto first = send_frame(*ch.gfx, paced);
    const auto second = send_frame(*ch.gfx, paced);
    ASSERT_TRUE(ch.system->send(core::SystemMessage::Exit{0}).ok());  // the loop ends after one pass
    rig.run([](InterpreterChannels&, std::atomic<bool>& quit) { wait_for_quit(quit); });
    std::vector<std::string> expected{"poll_events", "handle:BeginFrame", "handle:Cls", "handle:EndFrame"};
    if (!paced) expected.insert(expected.end(), {"handle:BeginFrame", "handle:Cls", "handle:EndFrame"});
    expected.insert(expected.end(), {"update_and_render", "present", "take_events"});
    EXPECT_EQ(rig.log->snapshot(), expected);
    if (paced) {
      // Nobody waits for a frame for ever: the one presented, and the one dropped at the end.
      EXPECT_TRUE(first->is_marked());
      EXPECT_TRUE(second->is_marked());
    }
  }
}

// The game's thread runs one frame ahead at most, as END FRAME does; every frame is presented, and
// a request queued behind a held frame is answered after that frame's commands, not before.
TEST(FrameLoopPacing, EveryPacedFrameIsPresentedAndRequestsKeepTheirPlace) {
  LoopRig rig;
  rig.engine = std::make_unique<FakeGfxEngine>(rig.log);
  auto ch = rig.chans;
  auto before = send_frame(*ch.gfx, true);
  (void)send_frame(*ch.gfx, true);  // a second finished frame, queued while the first waits
  std::thread req([gfx = ch.gfx] { (void)gfx->send_blocking(GfxCommand::SetWindowTitle{"t"}); });
  std::this_thread::sleep_for(50ms);
  constexpr int kFrames = 20;
  rig.run([&](InterpreterChannels& c, std::atomic<bool>& quit) {
    for (int i = 0; i < kFrames && !quit.load(); ++i) {
      auto shown = send_frame(*c.gfx, true);
      while (!before->wait_for(10ms) && !quit.load()) {
      }
      before = shown;
    }
    while (!before->wait_for(10ms) && !quit.load()) {
    }
  });
  req.join();
  const auto log = rig.log->snapshot();
  const auto ends = positions(log, "handle:EndFrame");
  const auto presents = positions(log, "present");
  ASSERT_EQ(ends.size(), kFrames + 2u);
  for (size_t i = 0; i + 1 < ends.size(); ++i) {
    EXPECT_TRUE(std::any_of(presents.begin(), presents.end(), [&](size_t p) { return p > ends[i] && p < ends[i + 1]; }))
        << "frames " << i << " and " << i + 1 << " were handled without a present between them";
  }
  const auto title = positions(log, "handle:SetWindowTitle");
  ASSERT_EQ(title.size(), 1u);
  EXPECT_GT(title[0], ends[1]) << "the request overtook the frame queued before it";
}

// A frame batch still open when the queue runs dry is waited for within the pass's period, so that
// its end is presented in the same pass; an end that comes later does not hold the pass longer.
TEST(FrameLoopPacing, APassWaitsForAnOpenFrameWithinItsPeriod) {
  struct Case {
    std::chrono::milliseconds end_after;
    bool same_pass;
  };
  for (const Case c : {Case{20ms, true}, Case{400ms, false}}) {
    SCOPED_TRACE(c.end_after.count());
    LoopRig rig;
    auto engine = std::make_unique<FakeGfxEngine>(rig.log);
    engine->display_hz = 10.0;  // a pass every 100 ms
    FakeGfxEngine* fake = engine.get();
    rig.engine = std::move(engine);
    auto ch = rig.chans;
    std::thread late;
    int polls = 0;
    fake->on_poll = [&] {
      if (++polls != 3) return;
      // The game opens its frame now and ends it a little later, from its own thread.
      ASSERT_TRUE(ch.gfx->send(GfxCommand::BeginFrame{}).ok());
      ASSERT_TRUE(ch.gfx->send(GfxCommand::Cls{}).ok());
      late = std::thread([gfx = ch.gfx, d = c.end_after] {
        std::this_thread::sleep_for(d);
        (void)gfx->send(GfxCommand::EndFrame{});
      });
    };
    const auto start = Clock::now();
    rig.run([](InterpreterChannels&, std::atomic<bool>&) { std::this_thread::sleep_for(900ms); });
    if (late.joinable()) late.join();
    EXPECT_LT(Clock::now() - start, 10s);
    const auto log = rig.log->snapshot();
    const auto begin = positions(log, "handle:BeginFrame"), end = positions(log, "handle:EndFrame");
    ASSERT_EQ(begin.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    const auto presents = positions(log, "present");
    const bool presented_between =
        std::any_of(presents.begin(), presents.end(), [&](size_t p) { return p > begin[0] && p < end[0]; });
    EXPECT_EQ(presented_between, !c.same_pass);
  }
}

TEST(FrameLoopEnd, InterpreterEndSleepsOnceAndReturns) {
  LoopRig rig;
  const auto start = Clock::now();
  EXPECT_FALSE(rig.run([](InterpreterChannels&, std::atomic<bool>&) {}));
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_TRUE(rig.quit->load());
}

TEST(FrameLoopEnd, AnExceptionInTheInterpreterThreadEndsTheRunNormally) {
  LoopRig rig;
  EXPECT_FALSE(rig.run([](InterpreterChannels&, std::atomic<bool>&) { throw std::runtime_error("boom"); }));
  EXPECT_EQ(rig.err_stream.str(), "");
}

TEST(FrameLoopEnd, ExitMessageEndsTheLoopAndTheProgramMayStillBeSending) {
  LoopRig rig;
  std::atomic<int> failed_requests{0};
  const auto start = Clock::now();
  rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.system->send(core::SystemMessage::Exit{3});
    // Ignores the quit flag: fills the bounded queue and keeps asking.
    for (int i = 0; i < 2000; ++i) (void)ch.gfx->send(print_cmd("x"));
    for (int i = 0; i < 5; ++i)
      if (!ch.gfx->send_blocking(GfxCommand::Cls{}).ok()) ++failed_requests;
  });
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_NE(
      rig.err_stream.str().find("[tivraplayer] Program exited with code 3 (the player's exit status is 0)\n"),
      std::string::npos);
  EXPECT_GE(failed_requests.load(), 1);
}

TEST(FrameLoopEnd, ReportsSentJustBeforeTheEndAreStillPrinted) {
  LoopRig rig;
  rig.run([](InterpreterChannels& ch, std::atomic<bool>&) {
    core::RuntimeErrorReport r;
    r.message = "m";
    (void)ch.system->send(core::SystemMessage::ErrorReport{r});
    (void)ch.system->send(core::SystemMessage::Exit{1});
    (void)ch.gfx->send(print_cmd("last words"));
  });
  EXPECT_EQ(rig.err_stream.str(),
            "{\"type\":\"runtime_error\",\"message\":\"m\",\"line\":0,\"column\":0}\n"
            "[tivraplayer] Program exited with code 1 (the player's exit status is 0)\n");
  EXPECT_EQ(rig.out.str(), "last words\n");
}

TEST(FrameLoopAudio, RequestsWithAndWithoutAnAudioEngine) {
  using audio::AudioCommand;
  using audio::AudioEvent;
  {
    LoopRig rig;
    std::vector<AudioEvent> answers;
    rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
      (void)ch.audio->send(AudioCommand::StopAll{});  // discarded
      answers.push_back(*ch.audio->send_blocking(AudioCommand::LoadWav{"a.wav", "boom"}));
      answers.push_back(*ch.audio->send_blocking(AudioCommand::LoadMp3{"a.mp3", "song"}));
      answers.push_back(*ch.audio->send_blocking(AudioCommand::LoadAudioData{"data", std::nullopt, audio::AudioFormat::Wav, "h"}));
      answers.push_back(*ch.audio->send_blocking(AudioCommand::StopPlay{}));
    });
    EXPECT_EQ(answers, (std::vector<AudioEvent>{AudioEvent::SoundLoadError{"boom", "Audio not available"},
                                                AudioEvent::SoundLoadError{"song", "Audio not available"},
                                                AudioEvent::SoundLoadError{"data", "Audio not available"},
                                                AudioEvent::Error{"Audio not available"}}));
  }
  {
    LoopRig rig;
    FakeAudioEngine audio(rig.log);
    int n = 0;
    audio.respond = [&](const AudioCommand&) {
      ++n;
      CommandOutcome<AudioEvent> out;
      out.events = {AudioEvent::PlaybackComplete{std::to_string(n)}};
      if (n == 1) out.reply = AudioEvent::SoundLoadError{"boom", "bad file"};
      if (n == 2) out.reply = AudioEvent::Error{"oops"};
      if (n == 4) out.reply = AudioEvent::SoundLoaded{"ok"};
      return out;
    };
    rig.audio_engine = &audio;
    std::vector<AudioEvent> answers;
    rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
      for (int i = 0; i < 4; ++i) answers.push_back(*ch.audio->send_blocking(AudioCommand::StopPlay{}));
    });
    EXPECT_EQ(answers,
              (std::vector<AudioEvent>{
                  AudioEvent::SoundLoadError{"boom", "bad file"}, AudioEvent::Error{"oops"},
                  AudioEvent::Error{"No response from audio engine"}, AudioEvent::SoundLoaded{"ok"}}));
    EXPECT_EQ(rig.err_stream.str(),
              "[native] AUDIO ERROR: Failed to load 'boom': bad file\n[native] AUDIO ERROR: oops\n");
    std::vector<AudioEvent> events;
    for (;;) {
      auto e = rig.chans.audio->try_recv_event();
      if (!e.ok() || !e->has_value()) break;
      events.push_back(**e);
    }
    EXPECT_EQ(events.size(), 4u);
  }
}

// Nobody waits for a command's reply or an update's events: their failures reach the log.
TEST(FrameLoopAudio, FailuresOfCommandsAndOfTheUpdateAreLogged) {
  using audio::AudioCommand;
  using audio::AudioEvent;
  LoopRig rig;
  FakeAudioEngine audio(rig.log);
  audio.respond = [&](const AudioCommand& c) {
    CommandOutcome<AudioEvent> out;
    if (c.is<AudioCommand::PlayMusic>()) out.reply = AudioEvent::Error{"Song 'Wide' is too large to render"};
    else if (c.is<AudioCommand::FadeMusic>()) audio.updates.push_back(AudioEvent::Error{"no memory for the song"});
    else out.reply = AudioEvent::MusicPlayingState{false};
    return out;
  };
  rig.audio_engine = &audio;
  rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.audio->send(AudioCommand::PlayMusic{"Wide"});
    (void)ch.audio->send(AudioCommand::FadeMusic{"Slow", "in", 1.0f});
    (void)ch.audio->send_blocking(AudioCommand::QueryMusicPlaying{});  // both commands are handled by now
  });
  EXPECT_EQ(rig.err_stream.str(),
            "[native] AUDIO ERROR: Song 'Wide' is too large to render\n[native] AUDIO ERROR: no memory for the song\n");
}

// A foreground PLAY is answered when its tune has ended, while the loop goes on serving the window
// and the other requests; a run that ends meanwhile releases the waiting PLAY.
TEST(FrameLoopAudio, LateRepliesComeWhenTheEngineGivesThemAndTheLoopGoesOnMeanwhile) {
  using audio::AudioCommand;
  using audio::AudioEvent;
  LoopRig rig;
  FakeAudioEngine audio(rig.log);
  std::atomic<bool> tune_requested{false};
  audio.respond = [&](const AudioCommand& c) {
    CommandOutcome<AudioEvent> out;
    if (c.is<AudioCommand::PlayMml>()) {
      out.later = 7;
      tune_requested = true;
    } else {
      out.reply = AudioEvent::MmlPlayingState{false};
    }
    return out;
  };
  rig.audio_engine = &audio;
  // The PLAY waits on a thread of its own, which owns what it touches: should the reply never come,
  // the run's end releases it.
  auto tune = std::make_shared<std::promise<std::optional<AudioEvent>>>();
  std::future<std::optional<AudioEvent>> tune_answer = tune->get_future();
  std::optional<AudioEvent> other_answer;
  rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    std::thread([tune, audio_channel = ch.audio] {
      auto r = audio_channel->send_blocking(AudioCommand::PlayMml{"T32 ML L1 C"});
      tune->set_value(r.ok() ? std::optional<AudioEvent>(*r) : std::nullopt);
    }).detach();
    // While the tune plays, the window and the other requests are served.
    EXPECT_TRUE(ch.gfx->send_blocking(create_window(64, 48)).ok());
    auto other = ch.audio->send_blocking(AudioCommand::QueryMmlPlaying{});
    if (other.ok()) other_answer = *other;
    for (int i = 0; i < 10000 && !tune_requested; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(tune_requested);
    EXPECT_EQ(tune_answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
      std::lock_guard lock(audio.late_mu);
      audio.late.emplace_back(99, AudioEvent::MmlComplete{});  // no request waits for this one
      audio.late.emplace_back(7, AudioEvent::MmlComplete{});
    }
    ASSERT_EQ(tune_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  });
  ASSERT_EQ(tune_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(tune_answer.get(), AudioEvent(AudioEvent::MmlComplete{}));
  EXPECT_EQ(other_answer, AudioEvent(AudioEvent::MmlPlayingState{false}));

  // The run ends (the window closes) while the tune plays: the PLAY's wait ends too.
  LoopRig closing;
  FakeAudioEngine silent(closing.log);
  silent.respond = [&](const AudioCommand&) {
    closing.fake->batches.push_back({GfxEvent::WindowClosed{}});  // the next turn closes the window
    CommandOutcome<AudioEvent> out;
    out.later = 1;
    return out;
  };
  closing.audio_engine = &silent;
  bool failed = false;
  closing.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.gfx->send_blocking(create_window(64, 48));
    failed = !ch.audio->send_blocking(AudioCommand::PlayMml{"C"}).ok();
  });
  EXPECT_TRUE(failed);
}

// A picture decoded off the window's thread: its load is answered when the engine gives the reply,
// while the loop keeps presenting and answering the other requests; a window closed meanwhile ends
// the run at once, releases the waiting load and drops the loads under way.
TEST(FrameLoopGraphics, LoadsDecodedElsewhereAreAnsweredLaterWhileTheLoopGoesOn) {
  LoopRig rig;
  std::atomic<bool> load_requested{false};
  rig.on_engine_created = [&](FakeGfxEngine& e) {
    e.respond = [&](const GfxCommand& c) {
      CommandOutcome<GfxEvent> out;
      if (c.is<GfxCommand::LoadTexture>()) {
        out.later = 5;
        load_requested = true;
      } else if (const auto* t = c.get<GfxCommand::TextToImage>()) {
        out.reply = GfxEvent::ResourceLoaded{t->name, 1u, 1u};
      }
      return out;
    };
  };
  auto load = std::make_shared<std::promise<std::optional<GfxEvent>>>();
  std::future<std::optional<GfxEvent>> load_answer = load->get_future();
  std::optional<GfxEvent> other_answer;
  int presents_meanwhile = 0;
  rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.gfx->send_blocking(create_window(64, 48));
    std::thread([load, gfx = ch.gfx] {
      auto r = gfx->send_blocking(GfxCommand::LoadTexture{"big", std::string("data"), std::nullopt});
      load->set_value(r.ok() ? std::optional<GfxEvent>(*r) : std::nullopt);
    }).detach();
    for (int i = 0; i < 10000 && !load_requested; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(load_requested);
    const int before = rig.fake->presents;
    GfxCommand::TextToImage t;
    t.name = "label";
    auto other = ch.gfx->send_blocking(std::move(t));
    if (other.ok()) other_answer = *other;
    for (int i = 0; i < 10000 && rig.fake->presents < before + 3; ++i) std::this_thread::sleep_for(1ms);
    presents_meanwhile = rig.fake->presents - before;
    EXPECT_EQ(load_answer.wait_for(0ms), std::future_status::timeout);
    {
      std::lock_guard lock(rig.fake->late_mu);
      rig.fake->late.emplace_back(99, GfxEvent::ResourceLoaded{"stray", 1u, 1u});  // no request waits for it
      rig.fake->late.emplace_back(5, GfxEvent::ResourceLoaded{"big", 4096u, 4096u});
    }
    ASSERT_EQ(load_answer.wait_for(10s), std::future_status::ready);
  });
  ASSERT_EQ(load_answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(load_answer.get(), GfxEvent(GfxEvent::ResourceLoaded{"big", 4096u, 4096u}));
  EXPECT_EQ(other_answer, GfxEvent(GfxEvent::ResourceLoaded{"label", 1u, 1u}));
  EXPECT_GE(presents_meanwhile, 3);

  // The window closes while a picture decodes: the load's wait ends, and the decode is dropped.
  LoopRig closing;
  closing.on_engine_created = [&](FakeGfxEngine& e) {
    e.respond = [&e](const GfxCommand& c) {
      CommandOutcome<GfxEvent> out;
      if (c.is<GfxCommand::LoadTexture>()) {
        e.batches.push_back({GfxEvent::WindowClosed{}});  // the next turn closes the window
        out.later = 1;
      }
      return out;
    };
  };
  bool failed = false;
  EXPECT_TRUE(closing.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    (void)ch.gfx->send_blocking(create_window(64, 48));
    failed = !ch.gfx->send_blocking(GfxCommand::LoadTexture{"big", std::string("data"), std::nullopt}).ok();
  }));
  EXPECT_TRUE(failed);
  EXPECT_GE(closing.fake->late_dropped, 1);
}

}  // namespace
}  // namespace zv::player::loop_testing
