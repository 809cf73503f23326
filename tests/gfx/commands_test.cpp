/*
 * Pins the numeric tags of command and event kinds, the names that command_name gives, and the
 * ability of a batch to hold another batch. The values are built in place and inspected directly,
 * with no engine or window.
 */
#include "gfx/commands.h"

#include <gtest/gtest.h>

namespace zv::gfx {
namespace {

TEST(GfxCommandTags, FixedOrderAndNames) {
  struct Case {
    GfxCommand cmd;
    size_t tag;
    const char* name;
  };
  // A sample of kinds spread from tag 0 to 76, so a shift in the order shows at the next row after
  // it.
  const Case cases[] = {
      {GfxCommand::CreateWindow{}, 0, "CreateWindow"},
      {GfxCommand::EndFrame{}, 4, "EndFrame"},
      {GfxCommand::Pset{}, 20, "Pset"},
      {GfxCommand::PutImage{}, 25, "PutImage"},
      {GfxCommand::SetPalette{}, 36, "SetPalette"},
      {GfxCommand::SetSpriteAlpha{}, 40, "SetSpriteAlpha"},
      {GfxCommand::CreateShader{}, 46, "CreateShader"},
      {GfxCommand::LoadFont{}, 51, "LoadFont"},
      {GfxCommand::AddBoundary{}, 60, "AddBoundary"},
      {GfxCommand::Batch{}, 65, "Batch"},
      {GfxCommand::StartLineInput{}, 74, "StartLineInput"},
      {GfxCommand::ResetAllLayers{}, 76, "ResetAllLayers"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cmd.tag(), c.tag) << c.name;
    EXPECT_STREQ(command_name(c.cmd), c.name);
  }
}

TEST(GfxEventTags, FixedOrder) {
  EXPECT_EQ(GfxEvent(GfxEvent::Ready{}).tag(), 0u);
  EXPECT_EQ(GfxEvent(GfxEvent::TransitionStarted{}).tag(), 12u);
  EXPECT_EQ(GfxEvent(GfxEvent::CacheMiss{}).tag(), 20u);
  EXPECT_EQ(GfxEvent(GfxEvent::ResourceLoaded{}).tag(), 21u);
  EXPECT_EQ(GfxEvent(GfxEvent::Error{}).tag(), 26u);
}

TEST(GfxCommandBatch, NestsAndMoves) {
  GfxCommand::Batch inner;
  inner.commands.push_back(GfxCommand::Pset{1, 2, 3, std::nullopt});
  GfxCommand::Batch outer;
  // The inner batch becomes an ordinary GfxCommand element, which is what allows nesting to any
  // depth.
  outer.commands.push_back(std::move(inner));
  GfxCommand cmd(std::move(outer));
  const auto* b = cmd.get<GfxCommand::Batch>();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->commands.size(), 1u);
  // Follows outer batch, inner batch, Pset; y is the second initializer, 2.
  EXPECT_EQ(b->commands[0].get<GfxCommand::Batch>()->commands[0].get<GfxCommand::Pset>()->y, 2);
}

}  // namespace
}  // namespace zv::gfx
