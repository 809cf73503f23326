// Every arm of every envelope, filled with values that are not their defaults (optional fields
// present, some with the default value), encodes and decodes back to an equal message.
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "protocol/audio_messages.h"
#include "protocol/gfx_events.h"
#include "protocol/gfx_messages.h"
#include "protocol/iap_messages.h"

namespace zv::protocol {
namespace {

// Runs `seeds` samples of M through encode and decode; returns the arm indices seen.
template <typename M, typename Arm>
std::set<size_t> round_trips(uint32_t seeds, Arm arm_index) {
  // A set, so that its size is the number of different arms reached. Callers compare that with the
  // arm count to show that no arm was skipped.
  std::set<size_t> arms;
  for (uint32_t seed = 0; seed < seeds; ++seed) {
    const M sample = sample_message<M>(seed);
    arms.insert(arm_index(sample));
    const std::vector<uint8_t> bytes = encode_message(sample);
    // The size calculation and the writer are separate results that must agree for every field,
    // including those left out as defaults.
    EXPECT_EQ(bytes.size(), encoded_size(sample));
    auto back = decode_message<M>(bytes);
    if (!back.ok()) {
      // ASSERT macros return without a value and so cannot be used in a function that returns one.
      // The failure is recorded by hand and the loop moves on, since there is no message to
      // compare.
      ADD_FAILURE() << "seed " << seed << ": " << back.error().to_string();
      continue;
    }
    EXPECT_TRUE(messages_equal(sample, back.value())) << "seed " << seed;
    // Encoding the decoded message again must give the same bytes, which also pins the order of
    // fields and the choice of what is left out.
    EXPECT_EQ(encode_message(back.value()), bytes) << "seed " << seed;
  }
  return arms;
}

TEST(RoundTrip, GraphicsCommands) {
  // The arm count comes from the table, so a new arm raises both the number of seeds, 24 for each
  // arm, and the expected coverage.
  const size_t commands = std::size(kGfxArmNumbers);
  auto arms = round_trips<GfxCommandProto>(static_cast<uint32_t>(commands) * 24,
                                           [](const GfxCommandProto& m) { return m.command.index(); });
  EXPECT_EQ(arms.size(), commands);
  // Without this check, the empty alternative 0 could make up the count in place of an arm that
  // was never sampled.
  EXPECT_EQ(arms.count(0), 0u);
}

TEST(RoundTrip, BehaviourAndPatternArms) {
  // Nested messages are run on their own as well, so the coverage of their arms does not depend on
  // which graphics command happens to hold them.
  auto b = round_trips<BehaviorCmdProto>(18 * 8, [](const BehaviorCmdProto& m) { return m.command.index(); });
  EXPECT_EQ(b.size(), 18u);
  auto v = round_trips<VariantValueProto>(8, [](const VariantValueProto& m) { return m.value.index(); });
  EXPECT_EQ(v.size(), 4u);
  auto s = round_trips<PatternStepDefProto>(64, [](const PatternStepDefProto& m) { return m.step.index(); });
  EXPECT_EQ(s.size(), 2u);
  auto c = round_trips<PatternCmdDefProto>(16, [](const PatternCmdDefProto& m) { return m.cmd.index(); });
  EXPECT_EQ(c.size(), 8u);
  auto mode = round_trips<PatternStepModeProto>(6, [](const PatternStepModeProto& m) { return m.mode.index(); });
  EXPECT_EQ(mode.size(), 3u);
}

TEST(RoundTrip, GraphicsEvents) {
  auto arms = round_trips<GfxEventProto>(27 * 8, [](const GfxEventProto& m) { return m.event.index(); });
  EXPECT_EQ(arms.size(), 27u);
}

TEST(RoundTrip, AudioCommandsAndEvents) {
  auto c = round_trips<AudioCommandProto>(39 * 8, [](const AudioCommandProto& m) { return m.command.index(); });
  EXPECT_EQ(c.size(), 39u);
  auto e = round_trips<AudioEventProto>(13 * 8, [](const AudioEventProto& m) { return m.event.index(); });
  EXPECT_EQ(e.size(), 13u);
}

TEST(RoundTrip, PurchaseMessages) {
  auto e = round_trips<IapEventProto>(8 * 8, [](const IapEventProto& m) { return m.event.index(); });
  EXPECT_EQ(e.size(), 8u);
  auto r = round_trips<IapRequestProto>(4 * 8, [](const IapRequestProto& m) { return m.request.index(); });
  EXPECT_EQ(r.size(), 4u);
}

TEST(RoundTrip, EqualityNoticesPresenceAndValues) {
  gfx::GfxCommand::Pset a, b;
  EXPECT_TRUE(messages_equal(a, b));
  // Zero is the field's default value, but here it is present in b and absent in a, and that alone
  // must make them unequal.
  b.layer = 0;
  EXPECT_FALSE(messages_equal(a, b));
  // Giving a the same layer removes the first difference, so x is the only thing left that can
  // make the next comparison fail.
  a.layer = 0;
  a.x = 1;
  EXPECT_FALSE(messages_equal(a, b));
}

}  // namespace
}  // namespace zv::protocol
