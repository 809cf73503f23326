// The player in remote mode on a private X server: a loopback server streams game frames of 2,000
// draw commands (one message each, or one BatchCmd per frame), each frame closed by a request the
// player must answer. Reports the game frames per second the player takes in, executes and draws.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "../tests/support/child_process.h"
#include "../tests/support/remote_frames.h"
#include "../tests/support/ws_peer.h"
#include "../tests/support/xvfb.h"
#include "util/temp_dir.h"

namespace {

using namespace zv;
using namespace std::chrono_literals;

constexpr int kCommandsPerFrame = 2000;

// Even numbers give a point, odd ones a line across the full width. Command 1998 is a point at
// (78, 3), command 1999 a line at row 79 in colour 15.
protocol::GfxCommandProto draw(int i) {
  if (i % 2 == 0) return {gfx::GfxCommand::Pset{i % 640, (i / 640) % 480, i % 16, std::nullopt}};
  return {gfx::GfxCommand::Line{0, i % 480, 639, i % 480, i % 16, std::nullopt, false, std::nullopt}};
}

// Waits for the player's answer to request `id`.
bool answered(testing::WsPeer& peer, uint32_t id) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    auto m = peer.next(1s);
    // Text messages, other frames and answers to other ids are read and dropped here, so requests
    // have to be waited for one at a time, in the order they were sent.
    if (!m || m->text) continue;
    auto f = testing::frame_of(m->data);
    if (f && (f->flags & net::kFrameResponse) && f->request_id == id) return true;
  }
  return false;
}

void player_stream(benchmark::State& state, bool batched) {
  testing::Xvfb xvfb(1024, 768);
  if (!xvfb.ok()) return state.SkipWithError("Xvfb did not start");
  auto dir = TempDir::create("zv-bench-remote-");
  if (!dir.ok()) return state.SkipWithError("no temporary folder");
  testing::WsPeer peer;
  testing::ChildOptions o;
  o.args = {"--remote", peer.url(), dir->path().string()};
  // Without these variables the display choice is not steered towards Wayland, away from the
  // private X server; the dummy audio driver needs no sound device.
  o.unset = {"EGL_PLATFORM", "WAYLAND_DISPLAY"};
  o.set = {"SDL_AUDIODRIVER=dummy"};
  o.stdout_path = dir->path() / "out";
  o.stderr_path = dir->path() / "err";
  testing::ChildProcess player(std::string(ZV_BENCH_BINARY_DIR) + "/zovuveviduz", o);
  if (!peer.wait_target(30s)) return state.SkipWithError("the player did not connect");
  auto cw = protocol::fresh_message<gfx::GfxCommand::CreateWindow>();
  cw.width = 640;
  cw.height = 480;
  // Request 1 opens the window and is waited for before the loop, so the player's start stays out
  // of the timing.
  peer.send_binary(testing::server_gfx_frame({cw}, net::kFrameExpectsReply, 1));
  if (!answered(peer, 1)) return state.SkipWithError("no window");

  // Both forms are encoded ahead from the same commands, so the loop measures no encoding and the
  // two benchmarks differ only in how the commands are packed.
  std::vector<std::vector<uint8_t>> singles;
  protocol::BatchCmd batch;
  for (int i = 0; i < kCommandsPerFrame; ++i) {
    singles.push_back(testing::server_gfx_frame(draw(i)));
    batch.commands.push_back(draw(i));
  }
  const auto batched_frame = testing::server_gfx_frame({batch});
  // Id 1 went to the window, so the first frame asks with 2. A fresh id per frame keeps an earlier
  // answer from passing for the current one.
  uint32_t id = 1;
  for (auto _ : state) {
    if (batched) {
      peer.send_binary(batched_frame);
    } else {
      peer.send_binary_burst(singles);
    }
    // The query goes out after the drawing and the loop waits for its answer, so the next frame is
    // not sent until this one is acknowledged.
    peer.send_binary(testing::server_audio_frame({audio::AudioCommand::QueryMmlPlaying{}}, net::kFrameExpectsReply, ++id));
    if (!answered(peer, id)) return state.SkipWithError("the player stopped answering");
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  peer.close();
  player.wait_for(5s);
}

void BM_PlayerRemoteOneMessageEach(benchmark::State& state) { player_stream(state, false); }
void BM_PlayerRemoteOneBatch(benchmark::State& state) { player_stream(state, true); }

// Real time matters because the player works in another process, whose CPU time this one would not
// count.
BENCHMARK(BM_PlayerRemoteOneMessageEach)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlayerRemoteOneBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
