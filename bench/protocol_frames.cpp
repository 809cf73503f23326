// One remote frame of 10,000 draw commands (PSET, LINE, PUTIMAGE in turn), sent as one BatchCmd
// and as 10,000 separate payloads: encoding, and decoding plus conversion into engine commands.
// Items per second are commands per second. And 10,000 engine events of the kinds a game sends
// back most (mouse, keys, gamepad axes, replies), each turned into its wire message and encoded as
// the remote client does, and decoded again as a server would.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/events.h"
#include "protocol/gfx_conversion.h"
#include "protocol/gfx_events.h"
#include "protocol/gfx_messages.h"

namespace {

using namespace zv::protocol;

constexpr int kCommands = 10000;

// Cycles through the three kinds so that neighbouring commands differ in type and size.
// Coordinates are wrapped to stay within 640 x 480: command 4 is a line from (4, 4) to (635, 475).
GfxCommandProto draw_command(int i) {
  GfxCommandProto p;
  switch (i % 3) {
    case 0:
      p.command = zv::gfx::GfxCommand::Pset{i % 640, i % 480, i % 256, std::nullopt};
      break;
    case 1: {
      zv::gfx::GfxCommand::Line l;
      l.x1 = i % 640;
      l.y1 = i % 480;
      l.x2 = 639 - i % 640;
      l.y2 = 479 - i % 480;
      l.color = 15;
      l.is_box = i % 2 == 0;
      if (l.is_box) l.fill = 4;
      l.layer = 1;
      p.command = std::move(l);
      break;
    }
    default: {
      PutImageCmd m;
      m.x = i % 640;
      m.y = i % 480;
      m.texture = "hero";
      m.frame = static_cast<uint32_t>(i % 8);
      m.alpha = 0.5f;
      m.layer = 2;
      p.command = std::move(m);
      break;
    }
  }
  return p;
}

// The batch is itself one command that holds the others, so a single encode call covers all
// 10,000.
GfxCommandProto batch() {
  BatchCmd b;
  b.commands.reserve(kCommands);
  for (int i = 0; i < kCommands; ++i) b.commands.push_back(draw_command(i));
  GfxCommandProto p;
  p.command = std::move(b);
  return p;
}

// Same commands in the same order as the batch, so a difference in the results comes from the
// wrapping alone.
std::vector<GfxCommandProto> separate() {
  std::vector<GfxCommandProto> v;
  for (int i = 0; i < kCommands; ++i) v.push_back(draw_command(i));
  return v;
}

// The message is built before the loop, which leaves only the encoding in the timing. Items count
// the commands inside the batch, not the single payload, to compare directly with the separate
// form.
void BM_EncodeBatch(benchmark::State& state) {
  const GfxCommandProto p = batch();
  for (auto _ : state) {
    auto bytes = encode_gfx_command(p);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// One iteration passes over the whole list and makes a new byte buffer per command, so the cost of
// 10,000 small results is part of the figure.
void BM_EncodePayloads(benchmark::State& state) {
  const auto list = separate();
  for (auto _ : state) {
    for (const auto& p : list) {
      auto bytes = encode_gfx_command(p);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// The bytes are prepared once and decoded anew in each iteration. Their size is reported too,
// since it is what the batch would take as one payload.
void BM_DecodeConvertBatch(benchmark::State& state) {
  const auto bytes = encode_gfx_command(batch());
  state.counters["payload_bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    auto decoded = decode_gfx_command(bytes);
    if (!decoded.ok()) state.SkipWithError("decode failed");
    // The decoded message is moved into the conversion, as nothing needs it afterwards.
    auto cmd = try_from_proto(std::move(decoded).value());
    if (!cmd.ok()) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(cmd);
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// Each payload is decoded and converted on its own, so the fixed cost per call is paid 10,000
// times an iteration, against once for the batch.
void BM_DecodeConvertPayloads(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& p : separate()) payloads.push_back(encode_gfx_command(p));
  for (auto _ : state) {
    for (const auto& bytes : payloads) {
      auto decoded = decode_gfx_command(bytes);
      if (!decoded.ok()) state.SkipWithError("decode failed");
      auto cmd = try_from_proto(std::move(decoded).value());
      if (!cmd.ok()) state.SkipWithError("conversion failed");
      benchmark::DoNotOptimize(cmd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// Five kinds of input and one reply in turn, mixing plain numbers with events that carry strings.
// The axis value runs from -1.0 to 0.98: event 4 gives 0.04 - 1 = -0.96.
zv::gfx::GfxEvent input_event(int i) {
  using E = zv::gfx::GfxEvent;
  switch (i % 6) {
    case 0:
      return E::MouseMove{i % 640, i % 480};
    case 1:
      return E::KeyDown{"ArrowLeft", static_cast<uint32_t>(80 + i % 4), 0};
    case 2:
      return E::KeyUp{"ArrowLeft", static_cast<uint32_t>(80 + i % 4), 0};
    case 3:
      return E::MouseDown{static_cast<uint8_t>(1 + i % 3), i % 640, i % 480};
    case 4:
      return E::GamepadAxis{0, static_cast<uint8_t>(i % 4), static_cast<float>(i % 200) / 100.0f - 1.0f};
    default:
      return E::ResourceLoaded{"hero", 32u, 32u};
  }
}

void BM_EncodeEvents(benchmark::State& state) {
  std::vector<zv::gfx::GfxEvent> events;
  for (int i = 0; i < kCommands; ++i) events.push_back(input_event(i));
  for (auto _ : state) {
    for (const auto& e : events) {
      // The list is reused by every iteration, so the conversion is given a copy of the event;
      // that copy is included in the time.
      auto bytes = encode_gfx_event(gfx_event_to_proto(zv::gfx::GfxEvent(e)));
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// Conversion and encoding happen before the loop. The timing covers decoding into the wire message
// only, with no step back to an engine event.
void BM_DecodeEvents(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> payloads;
  for (int i = 0; i < kCommands; ++i) payloads.push_back(encode_gfx_event(gfx_event_to_proto(input_event(i))));
  for (auto _ : state) {
    for (const auto& bytes : payloads) {
      auto decoded = decode_gfx_event(bytes);
      if (!decoded.ok()) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(decoded);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// One iteration handles 10,000 items in each of these benchmarks, so a reading of 1 ms means 100
// ns per command or event.
BENCHMARK(BM_EncodeBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePayloads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeConvertBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeConvertPayloads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
