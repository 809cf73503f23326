/*
 * Sends commands and events through an AudioChannel pair: a thousand queued commands drain at
 * once, and once one end is gone the other still gets the queued event before the error.
 */
#include <gtest/gtest.h>

#include "audio/channel.h"

namespace zv::core {
namespace {

TEST(ChannelAudio, UnboundedCommandsNeverWait) {
  auto [chan, main] = AudioChannel::create();
  // Nothing drains meanwhile, so a bounded queue would block or refuse here.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(chan->send(audio::AudioCommand::StopAll{}).ok());
  EXPECT_EQ(main.drain_commands().size(), 1000u);
  EXPECT_TRUE(main.drain_commands().empty());
}

TEST(ChannelAudio, ClosedPairTexts) {
  {
    auto [chan, main] = AudioChannel::create();
    auto empty = chan->try_recv_event();
    ASSERT_TRUE(empty.ok());
    // A good result without a value means that nothing is waiting.
    EXPECT_FALSE(empty->has_value());
    main.send_event(audio::AudioEvent::PlaybackComplete{"a"});
    // Assigning a fresh object drops the connected end, which closes the channel.
    main = AudioChannelMain();
    // Events still queued are handed out first.
    auto queued = chan->try_recv_event();
    ASSERT_TRUE(queued.ok() && queued->has_value());
    EXPECT_EQ(**queued, audio::AudioEvent(audio::AudioEvent::PlaybackComplete{"a"}));
    EXPECT_EQ(chan->try_recv_event().error(), "AudioChannel event channel disconnected");
    EXPECT_EQ(chan->send(audio::AudioCommand::StopAll{}).error(),
              "AudioChannel send failed: sending on a closed channel");
  }
}

}  // namespace
}  // namespace zv::core
