// One remote frame of 10,000 draw commands (PSET, LINE, PUTIMAGE in turn), sent as one BatchCmd
// and as 10,000 separate payloads: encoding, and decoding plus conversion into engine commands.
// Items per second are commands per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "protocol/gfx_conversion.h"
#include "protocol/gfx_messages.h"

namespace {

using namespace zv::protocol;

constexpr int kCommands = 10000;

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

GfxCommandProto batch() {
  BatchCmd b;
  b.commands.reserve(kCommands);
  for (int i = 0; i < kCommands; ++i) b.commands.push_back(draw_command(i));
  GfxCommandProto p;
  p.command = std::move(b);
  return p;
}

std::vector<GfxCommandProto> separate() {
  std::vector<GfxCommandProto> v;
  for (int i = 0; i < kCommands; ++i) v.push_back(draw_command(i));
  return v;
}

void BM_EncodeBatch(benchmark::State& state) {
  const GfxCommandProto p = batch();
  for (auto _ : state) {
    auto bytes = encode_gfx_command(p);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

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

void BM_DecodeConvertBatch(benchmark::State& state) {
  const auto bytes = encode_gfx_command(batch());
  state.counters["payload_bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    auto decoded = decode_gfx_command(bytes);
    if (!decoded.ok()) state.SkipWithError("decode failed");
    auto cmd = try_from_proto(std::move(decoded).value());
    if (!cmd.ok()) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(cmd);
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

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

BENCHMARK(BM_EncodeBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePayloads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeConvertBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeConvertPayloads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
