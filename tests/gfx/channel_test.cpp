/*
 * Exercises the two-ended channel pairs that join an interpreter side, held through a shared
 * pointer, to a main-thread side, held by value. Commands and messages travel one way through a
 * queue; requests travel the same way but carry a reply sender, and the requester blocks until it
 * is used or destroyed; events come back. Helper threads play the side that would block while the
 * test body plays the other. Replacing the main end with a default-constructed one, or resetting
 * the shared pointer, is how a test closes a side.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channels.h"
#include "gfx/channel.h"

namespace zv::core {
namespace {

using namespace std::chrono_literals;
using gfx::GfxCommand;
using gfx::GfxEvent;

GfxCommand print(std::string text) {
  GfxCommand::Print p;
  p.text = std::move(text);
  return p;
}

// The result of get() is dereferenced unchecked, so the command must hold a Print.
std::string print_text(const GfxCommand& c) { return c.get<GfxCommand::Print>()->text; }

TEST(ChannelGfx, TheCommandAfter256WaitsForADrain) {
  auto [chan, main] = GfxChannel::create();
  std::atomic<int> sent{0};
  // The init-capture gives the thread its own shared pointer, which keeps the sending side alive
  // however the test body ends.
  std::thread sender([&, chan = chan] {
    for (int i = 0; i < 257; ++i) {
      ASSERT_TRUE(chan->send(print(std::to_string(i))).ok());
      // Stored only after send() returns, so a reading of 256 means 256 sends have completed and
      // the one with i = 256 is next.
      sent = i + 1;
    }
  });
  while (sent < 256) std::this_thread::sleep_for(1ms);
  // Gives the next send time to return if the queue failed to hold it back; without the pause the
  // check below could pass too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 256);  // the 257th is still waiting
  // Draining makes room, and the waiting command may slip into this batch or land in the next one.
  // Only the sum of the two sizes is therefore fixed.
  std::vector<GfxCommand> first = main.drain_commands();
  sender.join();
  EXPECT_EQ(sent.load(), 257);
  std::vector<GfxCommand> rest = main.drain_commands();
  ASSERT_EQ(first.size() + rest.size(), 257u);
  // Joining the batches in drain order lets the loop below check first-in, first-out order across
  // the boundary between them.
  first.insert(first.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  for (int i = 0; i < 257; ++i) EXPECT_EQ(print_text(first[i]), std::to_string(i));
}

TEST(ChannelClosed, FailureTextsPerPair) {
  {
    auto [chan, main] = GfxChannel::create();
    // Move-assigning an empty end destroys the real one, which closes the pair while chan is still
    // held.
    main = GfxChannelMain();
    EXPECT_EQ(chan->send(print("x")).error(), "GfxChannel send failed: sending on a closed channel");
    EXPECT_EQ(chan->send_blocking(print("x")).error(),
              "GfxChannel send_blocking failed: sending on a closed channel");
    // Non-blocking receive reports the disconnection as an error of its own, unlike an open but
    // empty queue, which gives an ok result with no value.
    EXPECT_EQ(chan->try_recv_event().error(), "GfxChannel event channel disconnected");
    EXPECT_EQ(chan->recv_event().error(), "GfxChannel recv event failed: receiving on a closed channel");
  }
  {
    auto [chan, main] = SystemChannel::create();
    main = SystemChannelMain();
    EXPECT_EQ(chan->send(SystemMessage::Exit{0}).error(),
              "SystemChannel send failed: sending on a closed channel");
    EXPECT_EQ(chan->send_blocking(SystemMessage::Restore{}).error(),
              "SystemChannel send_blocking failed: sending on a closed channel");
    EXPECT_EQ(chan->recv_event().error(), "SystemChannel recv event failed: receiving on a closed channel");
  }
}

TEST(ChannelClosed, SenderWaitingOnAFullQueueFailsWhenTheMainEndGoes) {
  auto [chan, main] = GfxChannel::create();
  // Fills the queue exactly to its limit of 256, so the send started next has to wait.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(chan->send(print("x")).ok());
  auto blocked = std::async(std::launch::async, [c = chan] { return c->send(print("y")); });
  // A timeout proves the sender really is blocked before the main end goes; otherwise the failure
  // could come from a send begun on a closed channel.
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  main = GfxChannelMain();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(blocked.get().error(), "GfxChannel send failed: sending on a closed channel");
}

TEST(ChannelRequests, DroppedUnansweredRequestFailsTheRequester) {
  auto [chan, main] = GfxChannel::create();
  auto waiting = std::async(std::launch::async, [c = chan] { return c->send_blocking(print("q")); });
  // This vector owns the reply senders, so the requester stays blocked until clear() destroys
  // them. The loop polls because a drain returns empty until the other thread has queued its
  // request.
  std::vector<GfxRequest> reqs;
  while (reqs.empty()) reqs = main.drain_requests();
  reqs.clear();  // released unanswered
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "GfxChannel recv response failed: receiving on a closed channel");
}

TEST(ChannelRequests, PendingRequestsFailWhenTheMainEndGoes) {
  auto [chan, main] = SystemChannel::create();
  auto waiting =
      std::async(std::launch::async, [c = chan] { return c->send_blocking(SystemMessage::Logout{}); });
  // Normally lets the request reach the queue first. If the thread is slower, it sends on a closed
  // channel instead; both paths fail, so only ok() is checked and not the text.
  std::this_thread::sleep_for(20ms);
  main = SystemChannelMain();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get().ok());
}

TEST(ChannelRequests, ReplyToAGoneRequesterLosesOnlyThatReply) {
  auto [chan, main] = GfxChannel::create();
  // The local variable chan does not hide the namespace here, because lookup of a name before ::
  // ignores variables.
  auto [tx, rx] = chan::make_reply_channel<GfxEvent>();
  rx.reset();
  EXPECT_EQ(GfxChannelMain::reply(std::move(tx), GfxEvent::Ack{}).error(),
            "Failed to send blocking response: receiver dropped");
  // The pair still works.
  auto waiting = std::async(std::launch::async, [c = chan] { return c->send_blocking(print("q")); });
  std::vector<GfxRequest> reqs;
  while (reqs.empty()) reqs = main.drain_requests();
  EXPECT_TRUE(GfxChannelMain::reply(std::move(reqs[0].reply), GfxEvent::LineInputComplete{"ok"}).ok());
  auto got = waiting.get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, GfxEvent(GfxEvent::LineInputComplete{"ok"}));
}

TEST(ChannelRequests, ConcurrentRequestersEachGetTheirOwnAnswer) {
  auto [chan, main] = GfxChannel::create();
  constexpr int kThreads = 8;
  std::vector<std::future<Result<GfxEvent>>> waits;
  // Each future sits at the index its thread sends as text, so waits[3] must yield "3" whatever
  // order the requests arrive in.
  for (int i = 0; i < kThreads; ++i)
    waits.push_back(
        std::async(std::launch::async, [c = chan, i] { return c->send_blocking(print(std::to_string(i))); }));
  int answered = 0;
  // One drain may return none, some or all of the requests, so the loop counts answers, not
  // drains.
  while (answered < kThreads) {
    for (GfxRequest& r : main.drain_requests()) {
      // Answer with the request's own text, so each requester can check it got its own.
      ASSERT_TRUE(
          GfxChannelMain::reply(std::move(r.reply), GfxEvent::LineInputComplete{print_text(r.command)}).ok());
      ++answered;
    }
    std::this_thread::sleep_for(1ms);
  }
  for (int i = 0; i < kThreads; ++i) {
    auto got = waits[i].get();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->get<GfxEvent::LineInputComplete>()->text, std::to_string(i));
  }
}

TEST(ChannelEvents, RecvEventWaitsForTheNextEvent) {
  auto [chan, main] = GfxChannel::create();
  auto waiting = std::async(std::launch::async, [c = chan] { return c->recv_event(); });
  // With nothing queued, recv_event must block, where try_recv_event would return at once.
  EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
  main.send_event(GfxEvent::WindowClosed{});
  auto got = waiting.get();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->is<GfxEvent::WindowClosed>());
}

// The engines' event queues keep the newest kEngineEventWindow events for a reader and drop the
// oldest past that, without ever making the main thread wait; the system pair's purchase outcomes are
// never dropped.
TEST(ChannelEvents, EngineEventQueuesKeepOnlyTheNewestWindow) {
  auto [chan, main] = GfxChannel::create();
  // More than three windows' worth, and 7 over, so the queue overflows repeatedly and does not end
  // on a window boundary. With a window of W, the survivors run from 2W + 7 to 3W + 6.
  constexpr std::int32_t kSent = 3 * kEngineEventWindow + 7;
  for (std::int32_t i = 0; i < kSent; ++i) main.send_event(GfxEvent::MouseMove{i, -i});
  std::vector<std::int32_t> got;
  for (;;) {
    auto ev = chan->try_recv_event();
    ASSERT_TRUE(ev.ok());
    // An ok result without a value means the queue is empty but still connected, which ends the
    // read.
    if (!ev->has_value()) break;
    got.push_back((*ev)->get<GfxEvent::MouseMove>()->x);
  }
  ASSERT_EQ(got.size(), kEngineEventWindow);
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], kSent - static_cast<std::int32_t>(kEngineEventWindow) + static_cast<std::int32_t>(i));

  auto [sys, sys_main] = SystemChannel::create();
  // One event past the window is enough: a queue that dropped its oldest would return one fewer.
  for (std::size_t i = 0; i < kEngineEventWindow + 1; ++i) sys_main.send_event(SystemEvent::LogoutComplete{true});
  std::size_t outcomes = 0;
  while (sys->try_recv_event().value()) ++outcomes;
  EXPECT_EQ(outcomes, kEngineEventWindow + 1);
}

TEST(ChannelMainSide, DrainsAndSendsAfterTheInterpreterSideIsGone) {
  auto [chan, main] = GfxChannel::create();
  ASSERT_TRUE(chan->send(print("a")).ok());
  // Drops the last handle to the interpreter side, as no thread holds a copy here.
  chan.reset();
  auto left = main.drain_commands();
  ASSERT_EQ(left.size(), 1u);  // what was sent before is still delivered
  EXPECT_TRUE(main.drain_commands().empty());
  EXPECT_TRUE(main.drain_requests().empty());
  main.send_event(GfxEvent::Ack{});  // discarded silently
}

TEST(ChannelSystem, EventSinkFeedsTheEventQueueAndOutlivesTheInterpreter) {
  auto [chan, main] = SystemChannel::create();
  SystemEventSink sink = main.event_sink();
  std::thread t([sink] { sink(SystemEvent::LogoutComplete{true}); });
  t.join();
  auto got = chan->recv_event();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, SystemEvent(SystemEvent::LogoutComplete{true}));
  chan.reset();
  sink(SystemEvent::LoginRequired{"p"});  // neither fails nor blocks
  // The sink's copy of the sender keeps the queue connected for the main end's own sends.
  main = SystemChannelMain();
  sink(SystemEvent::LoginRequired{"p"});
}

TEST(ChannelSystem, RequestsCarryTheMessageAndAReplySender) {
  auto [chan, main] = SystemChannel::create();
  auto waiting =
      std::async(std::launch::async, [c = chan] { return c->send_blocking(SystemMessage::Purchase{"gem"}); });
  std::vector<SystemRequest> reqs;
  while (reqs.empty()) reqs = main.drain_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].message, SystemMessage(SystemMessage::Purchase{"gem"}));
  // Answers through the reply sender directly, without the main end's reply helper.
  EXPECT_TRUE(reqs[0].reply.send(SystemEvent::PurchaseComplete{true, std::nullopt, "gem"}));
  auto got = waiting.get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->get<SystemEvent::PurchaseComplete>()->product_id, "gem");
  // Requests have a path of their own: a blocking send must not also show up among the plain
  // messages.
  EXPECT_TRUE(main.drain_messages().empty());
}

// A doorbell hung on a main end wakes its waiter for whatever the interpreter side does that the
// main thread must serve: a command, a request, the interpreter side going away. Each action runs
// on another thread while the main thread already sleeps on the bell.
TEST(ChannelDoorbell, WakesTheMainThreadForEachKindOfArrival) {
  struct Case {
    const char* name;
    // Takes the pointer by reference so that an action can reset the actor's own handle.
    std::function<void(std::shared_ptr<GfxChannel>&)> act;
  };
  const std::vector<Case> cases = {
      {"command", [](std::shared_ptr<GfxChannel>& c) { ASSERT_TRUE(c->send(print("a")).ok()); }},
      {"request", [](std::shared_ptr<GfxChannel>& c) { (void)c->send_blocking(print("q")); }},
      {"interpreter side gone", [](std::shared_ptr<GfxChannel>& c) { c.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [chan, main] = GfxChannel::create();
    auto bell = std::make_shared<chan::Doorbell>();
    main.set_doorbell(bell);
    // Moving chan in leaves the actor with the only handle, so its reset really closes the side;
    // mutable is needed for that reset.
    std::thread actor([&c, chan = std::move(chan)]() mutable { c.act(chan); });
    EXPECT_TRUE(bell->wait_until(std::chrono::steady_clock::now() + 10s));
    // Must come before join(): in the request case the actor is still blocked in send_blocking and
    // would never finish.
    main = GfxChannelMain();  // answers a waiting request by dropping it
    actor.join();
  }
}

TEST(ChannelDoorbell, KeepsARingThatCameBeforeTheWaitAndIsSilentOtherwise) {
  auto [chan, main] = GfxChannel::create();
  auto bell = std::make_shared<chan::Doorbell>();
  ASSERT_TRUE(chan->send(print("early")).ok());
  main.set_doorbell(bell);  // a command already waiting rings at once
  // A deadline of now makes this a poll: it succeeds only if the bell has already rung.
  EXPECT_TRUE(bell->wait_until(std::chrono::steady_clock::now()));
  EXPECT_FALSE(bell->wait_until(std::chrono::steady_clock::now() + 20ms));  // the ring was used up
  ASSERT_TRUE(chan->send(print("a")).ok());
  ASSERT_TRUE(chan->send(print("b")).ok());
  EXPECT_TRUE(bell->wait_until(std::chrono::steady_clock::now()));  // sent before the wait: not lost
  // Waiting on the bell consumes rings, not commands: "early", "a" and "b" are all still queued.
  EXPECT_EQ(main.drain_commands().size(), 3u);
  main.set_doorbell(nullptr);
  ASSERT_TRUE(chan->send(print("c")).ok());
  EXPECT_FALSE(bell->wait_until(std::chrono::steady_clock::now()));  // taken down: rings no more
}

}  // namespace
}  // namespace zv::core
