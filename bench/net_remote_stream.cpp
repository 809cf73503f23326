// A loopback server streams game frames of 2,000 draw commands (PSET, LINE and CLS in turn) to the
// remote client, either as one WebSocket message per command or as one BatchCmd message per frame.
// Reports game frames per second received, decoded and converted into engine commands and taken
// by the main thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "../tests/support/remote_frames.h"
#include "../tests/support/ws_peer.h"
#include "net/remote_client.h"

namespace {

using namespace zv;

constexpr int kCommandsPerFrame = 2000;

protocol::GfxCommandProto draw_command(int i) {
  switch (i % 3) {
    case 0:
      return {gfx::GfxCommand::Pset{i % 640, i % 480, i % 16, std::nullopt}};
    case 1:
      return {gfx::GfxCommand::Line{0, i % 480, 639, i % 480, i % 16, std::nullopt, false, std::nullopt}};
    default: {
      protocol::ClsCmd c;
      c.color = i % 16;
      return {c};
    }
  }
}

// Drains the client until `count` messages have come out.
bool take(net::RemoteClient& client, int count) {
  int got = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got < count) {
    if (auto m = client.try_recv()) {
      if (std::holds_alternative<net::RemoteDisconnected>(*m)) return false;
      ++got;
    } else if (std::chrono::steady_clock::now() > until) {
      return false;
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

void stream(benchmark::State& state, bool batched) {
  testing::WsPeer peer;
  net::RemoteClientOptions options;
  options.log = nullptr;
  auto connected = net::RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, options);
  if (!connected.ok()) {
    state.SkipWithError(connected.error().c_str());
    return;
  }
  auto& client = **connected;
  if (!peer.wait_target()) {
    state.SkipWithError("no handshake");
    return;
  }
  std::vector<std::vector<uint8_t>> singles;
  protocol::BatchCmd batch;
  for (int i = 0; i < kCommandsPerFrame; ++i) {
    singles.push_back(testing::server_gfx_frame(draw_command(i)));
    batch.commands.push_back(draw_command(i));
  }
  const std::vector<uint8_t> batched_frame = testing::server_gfx_frame({batch});
  for (auto _ : state) {
    if (batched) {
      peer.send_binary(batched_frame);
      if (!take(client, 1)) state.SkipWithError("the stream stopped");
    } else {
      peer.send_binary_burst(singles);
      if (!take(client, kCommandsPerFrame)) state.SkipWithError("the stream stopped");
    }
  }
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["commands_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCommandsPerFrame, benchmark::Counter::kIsRate);
}

void BM_RemoteStreamOneMessageEach(benchmark::State& state) { stream(state, false); }
void BM_RemoteStreamOneBatch(benchmark::State& state) { stream(state, true); }

BENCHMARK(BM_RemoteStreamOneMessageEach)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteStreamOneBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
