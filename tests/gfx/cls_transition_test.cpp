// CLS transitions in the engine: step timing under a fake clock, the progress values the layer
// shader receives, the FADE midpoint, the end of a transition and its events.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "gfx/transitions.h"

namespace zv::gfx::testing {
namespace {

using C = GfxCommand;

class ClsTransitionTest : public EngineTest {
 protected:
  void start(std::uint8_t effect, std::optional<std::uint32_t> speed = std::nullopt, std::uint8_t layer = 0,
             std::optional<std::string> custom = std::nullopt) {
    C::Cls c;
    c.layer = layer;
    c.effect = effect;
    c.speed = speed;
    c.color = 4;  // (170, 0, 0, 255) in the default palette
    c.custom_shader = std::move(custom);
    run(std::move(c));
  }

  // One frame `ms` milliseconds after the previous one; returns the layers that finished in it.
  std::vector<std::uint8_t> frame(int ms = 17) {
    now += std::chrono::milliseconds(ms);
    E->update_and_render();
    std::vector<std::uint8_t> finished;
    for (const GfxEvent& e : E->take_events()) {
      if (const auto* f = std::get_if<GfxEvent::TransitionFinished>(&e.v)) finished.push_back(f->layer);
      events.push_back(e);
    }
    return finished;
  }

  // Frames until the first TransitionFinished (0 when none came within `limit` frames).
  int frames_until_finished(int limit = 5000) {
    for (int n = 1; n <= limit; ++n)
      if (!frame().empty()) return n;
    return 0;
  }

  int finished_events() const {
    int n = 0;
    for (const GfxEvent& e : events) n += std::holds_alternative<GfxEvent::TransitionFinished>(e.v);
    return n;
  }

  std::vector<float> progress_values(std::uint8_t layer) const {
    std::vector<float> out;
    for (const auto& [l, params] : R->layer_param_updates)
      if (l == layer)
        if (auto it = params.find("progress"); it != params.end()) out.push_back(it->second);
    return out;
  }
};

TEST_F(ClsTransitionTest, AStepAddsSpeedOver3600InSinglePrecisionUntilTheSumReachesOne) {
  struct Case {
    std::optional<std::uint32_t> speed;
    int steps;
  };
  // One step later than 3600 / speed where the f32 sum falls just short of 1.0.
  const Case cases[] = {{std::nullopt, 61}, {60, 61}, {30, 121}, {120, 30}, {0, 3601}, {4294967295u, 1}};
  for (const Case& c : cases) {
    SetUp();
    events.clear();
    open();
    start(4 /* WIPEX */, c.speed);
    EXPECT_EQ(frames_until_finished(), c.steps)
        << "speed " << (c.speed ? std::to_string(*c.speed) : "absent");
    EXPECT_EQ(finished_events(), 1);
    EXPECT_TRUE(E->layers().transitions.empty());
  }
}

TEST_F(ClsTransitionTest, FadeRisesHoldsTheDestinationFromItsMiddleAndFallsBack) {
  open(16, 8);
  start(0 /* FADE */, 60);
  const TextureId layer = layer_tex(0);
  EXPECT_EQ(R->calls_starting("create_shader"), (std::vector<std::string>{"create_shader _cls_fade"}));
  EXPECT_EQ(R->calls_starting("set_layer_shader"),
            (std::vector<std::string>{"set_layer_shader 0 _cls_fade progress=0 target_a=1 target_b=0 "
                                      "target_g=0 target_r=0.666667 use_target_image=0"}));

  for (int n = 1; n <= 60; ++n) ASSERT_TRUE(frame().empty()) << n;
  std::vector<float> p = progress_values(0);
  ASSERT_EQ(p.size(), 60u);
  EXPECT_FLOAT_EQ(p[0], 1.0f / 60.0f);
  EXPECT_LT(p[59], 1.0f);  // the 60th sum is just below 1.0
  EXPECT_GT(p[59], 0.999f);
  EXPECT_EQ(R->pixel(layer, 3, 3), 0u) << "the layer keeps its pixels during the first phase";

  ASSERT_TRUE(frame().empty());  // step 61: the middle
  p = progress_values(0);
  EXPECT_EQ(p.back(), 0.0f);
  EXPECT_EQ(R->pixel(layer, 3, 3), rgba(170, 0, 0)) << "the destination was drawn into the layer";

  int more = 0;
  while (frame().empty() && more < 500) ++more;
  EXPECT_EQ(61 + more + 1, 122) << "FADE finishes at step 122";
  p = progress_values(0);
  ASSERT_EQ(p.size(), 121u);
  EXPECT_FLOAT_EQ(p[61], 1.0f - 1.0f / 60.0f);
  EXPECT_GT(p[120], 0.0f);
  EXPECT_LT(p[120], 0.001f);
  EXPECT_EQ(R->calls_starting("set_layer_shader").back(), "set_layer_shader 0 -");
  EXPECT_EQ(R->pixel(layer, 3, 3), rgba(170, 0, 0));
  EXPECT_EQ(finished_events(), 1);
}

TEST_F(ClsTransitionTest, StepsNeedSixteenMillisecondsAndComeAtMostOncePerFrame) {
  open();
  start(1 /* MELT */, 60);
  frame(17);
  frame(10);  // too soon
  EXPECT_EQ(progress_values(0).size(), 1u);
  frame(6);  // 16 ms after the last step
  EXPECT_EQ(progress_values(0).size(), 2u);
  frame(1000);  // a long pause still gives one step
  EXPECT_EQ(progress_values(0).size(), 3u);
  EXPECT_FLOAT_EQ(progress_values(0).back(), 3.0f / 60.0f);
}

// Frames come about every 16.7 ms, some a little early: a step is due 16 ms after the last one was
// due, so an early frame does not lose its step, and the steps keep to one per 16 ms.
TEST_F(ClsTransitionTest, FramesALittleEarlyOrLateKeepOneStepPerSixteenMilliseconds) {
  open();
  start(4 /* WIPEX */, 6);
  frame(17);
  for (int i = 0; i < 30; ++i) frame(i % 2 ? 18 : 15);
  EXPECT_EQ(progress_values(0).size(), 31u) << "a step in every frame";
  frame(1000);
  frame(7);  // too soon even after a pause
  EXPECT_EQ(progress_values(0).size(), 32u);
  for (int i = 0; i < 100; ++i) frame(12);  // frames faster than the steps
  EXPECT_EQ(progress_values(0).size(), 32u + 75u) << "1.2 s: one step per 16 ms";
}

TEST_F(ClsTransitionTest, AStartTheRendererRefusesLeavesNoTransitionAndNoFinish) {
  open();
  R->fail.insert("set_layer_shader");
  start(5 /* WIPEY */, 3600);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], GfxEvent(GfxEvent::TransitionStarted{0, "WIPEY"}));
  EXPECT_TRUE(E->layers().transitions.empty());
  for (int n = 0; n < 5; ++n) frame();
  EXPECT_EQ(finished_events(), 0);

  // A built-in shader the renderer refused is not remembered: the next start creates it again.
  R->fail = {"create_shader"};
  start(2 /* BLOCK */);
  R->fail.clear();
  start(2);
  EXPECT_EQ(R->calls_starting("create_shader _cls_block").size(), 2u);
  start(2);
  EXPECT_EQ(R->calls_starting("create_shader _cls_block").size(), 2u);
}

TEST_F(ClsTransitionTest, ACustomFadeCreatesTheBuiltInShaderButSetsTheGamesOwn) {
  open();
  start(6, std::nullopt, 0, "fade");
  EXPECT_EQ(R->calls_starting("create_shader"), (std::vector<std::string>{"create_shader _cls_fade"}));
  const auto set = R->calls_starting("set_layer_shader");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].rfind("set_layer_shader 0 fade ", 0), 0u) << set[0];
  EXPECT_EQ(events.back(), GfxEvent(GfxEvent::TransitionStarted{0, "fade"}));
  EXPECT_EQ(frames_until_finished(), 61) << "custom effects are one-phase";
}

TEST_F(ClsTransitionTest, ASecondStartReplacesTheFirstSilently) {
  open();
  start(0, 60);
  for (int n = 0; n < 10; ++n) frame();
  start(0, 60);
  EXPECT_EQ(frames_until_finished(), 122);
  EXPECT_EQ(finished_events(), 1);
  // Dropped transitions end silently too, taking their shader with them.
  start(3 /* DISSOLVE */, 60, 2);
  R->clear_log();
  run(C::ResetLayers{});
  EXPECT_TRUE(E->layers().transitions.empty());
  EXPECT_EQ(R->calls_starting("set_layer_shader"), (std::vector<std::string>{"set_layer_shader 2 -"}));
  for (int n = 0; n < 100; ++n) frame();
  EXPECT_EQ(finished_events(), 1);
}

TEST_F(ClsTransitionTest, ATransitionOnAnImageSlotRaisesBothEventsAndDrawsNothing) {
  open();
  start(4, 3600, 100);
  R->clear_log();
  EXPECT_EQ(frame(), (std::vector<std::uint8_t>{100}));
  EXPECT_EQ(events.front(), GfxEvent(GfxEvent::TransitionStarted{100, "WIPEX"}));
  EXPECT_TRUE(R->draws.empty());
}

TEST_F(ClsTransitionTest, ATransitionToAnImageEndsWithTheImageStretchedOverTheLayer) {
  open(16, 8);
  image("bg", 4, 4);
  C::Cls c;
  c.effect = 2;
  c.speed = 3600;
  c.target_image = "bg";
  run(c);
  const auto target = R->calls_starting("set_layer_shader_target_texture");
  ASSERT_EQ(target.size(), 1u);
  EXPECT_NE(R->calls_starting("set_layer_shader 0 _cls_block")[0].find("use_target_image=1"),
            std::string::npos);
  R->clear_log();
  (void)frame();
  const auto d = draws_on(layer_tex(0));
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], "set_color 0,0,0,0");
  EXPECT_EQ(d[1], "clear");
  EXPECT_EQ(d[2].substr(d[2].find("dst=")), "dst=0,0,16,8");
  EXPECT_EQ(R->pixel(layer_tex(0), 15, 7), rgba(255, 255, 255));
}

TEST(ClsBuiltinShaders, NamesSlotsAndDefaults) {
  const char* effects[] = {"FADE", "MELT", "BLOCK", "DISSOLVE", "WIPEX", "WIPEY"};
  for (std::uint8_t i = 0; i < 6; ++i) {
    const std::string shader = std::string("_cls_") + effects[i];
    auto by_effect = builtin_transition_shader(effects[i]);
    ASSERT_TRUE(by_effect) << effects[i];
    std::string lower = shader;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(by_effect->name, lower);
    EXPECT_EQ(builtin_transition_shader_name(i), lower);
    auto by_shader = builtin_transition_shader(shader);  // any letter case
    ASSERT_TRUE(by_shader);
    EXPECT_EQ(by_shader->name, lower);
    EXPECT_EQ(by_effect->param_slots, (std::map<std::string, std::uint64_t>{{"progress", 0},
                                                                            {"target_r", 4},
                                                                            {"target_g", 5},
                                                                            {"target_b", 6},
                                                                            {"target_a", 7},
                                                                            {"use_target_image", 8}}));
    EXPECT_EQ(by_effect->defaults.at("target_a"), 1.0f);
    EXPECT_EQ(by_effect->defaults.at("progress"), 0.0f);
  }
  EXPECT_FALSE(builtin_transition_shader("__cls_fade"));
  EXPECT_FALSE(builtin_transition_shader("swirl"));
  EXPECT_FALSE(builtin_transition_shader_name(6));
}

}  // namespace
}  // namespace zv::gfx::testing
