// A GfxEngine over a RecordingRenderer with an injectable clock, plus small helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/engine.h"
#include "gfx/recording_renderer.h"

namespace zv::gfx::testing {

// Packs bytes the way RecordingRenderer::pixel returns them.
inline std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
         (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
}

// Standard Base64 with padding.
inline std::string base64(const std::vector<std::uint8_t>& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const std::uint32_t b0 = in[i], b1 = i + 1 < in.size() ? in[i + 1] : 0,
                        b2 = i + 2 < in.size() ? in[i + 2] : 0;
    const std::uint32_t w = (b0 << 16) | (b1 << 8) | b2;
    out += k[(w >> 18) & 63];
    out += k[(w >> 12) & 63];
    out += i + 1 < in.size() ? k[(w >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[w & 63] : '=';
  }
  return out;
}

// A 24-bit BMP file whose pixel (x, y) has colour f(x, y) (packed r | g << 8 | b << 16).
// The header may claim a different size than the pixel data it carries.
template <typename F>
std::vector<std::uint8_t> bmp(std::int32_t w, std::int32_t h, F f, std::int32_t claim_w = -1) {
  const std::int32_t cw = claim_w < 0 ? w : claim_w;
  const std::uint32_t row = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
  const std::uint32_t data = row * static_cast<std::uint32_t>(h);
  std::vector<std::uint8_t> b;
  auto u16 = [&](std::uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  b.push_back('B');
  b.push_back('M');
  u32(54 + data);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(cw));
  u32(static_cast<std::uint32_t>(h));
  u16(1);
  u16(24);
  u32(0);
  u32(data);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (std::int32_t y = h - 1; y >= 0; --y) {
    std::uint32_t n = 0;
    for (std::int32_t x = 0; x < w; ++x, n += 3) {
      const std::uint32_t c = f(x, y);
      b.push_back((c >> 16) & 0xFF);
      b.push_back((c >> 8) & 0xFF);
      b.push_back(c & 0xFF);
    }
    for (; n < row; ++n) b.push_back(0);
  }
  return b;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = std::make_unique<RecordingRenderer>();
    R = r.get();
    now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    E = std::make_unique<GfxEngine>(std::move(r), [this] { return now; });
  }

  // Runs one command; keeps the queued events in `events`, the ticket of a reply that comes later
  // in `later`, and returns the reply.
  std::optional<GfxEvent> run(GfxCommand cmd) {
    auto [evs, reply, ticket] = E->handle_command(std::move(cmd));
    for (auto& e : evs) events.push_back(std::move(e));
    later = ticket;
    return reply;
  }

  void open(std::uint32_t w = 64, std::uint32_t h = 48) {
    GfxCommand::CreateWindow c;
    c.title = "test";
    c.width = w;
    c.height = h;
    auto reply = run(std::move(c));
    ASSERT_TRUE(reply && reply->is<GfxEvent::Ready>());
    R->clear_log();
  }

  // Stores a solid image of the given size directly in the texture store.
  void image(const std::string& name, std::uint32_t w, std::uint32_t h,
             std::optional<std::uint32_t> fw = std::nullopt, std::optional<std::uint32_t> fh = std::nullopt) {
    E->texture_store().store_pixels(
        name, w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4, 255), fw, fh, *R);
  }

  TextureId layer_tex(std::uint8_t layer) {
    auto rt = E->layers().render_target(layer);
    EXPECT_TRUE(rt.has_value()) << "layer " << int(layer);
    return rt.value_or(0);
  }

  // Draw steps recorded for one target, without the "id: " prefix.
  std::vector<std::string> draws_on(TextureId id) const {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(id) + ": ";
    for (const auto& d : R->draws)
      if (d.rfind(prefix, 0) == 0) out.push_back(d.substr(prefix.size()));
    return out;
  }

  GfxEvent::Error error_of(const std::optional<GfxEvent>& reply) {
    if (!reply || !reply->is<GfxEvent::Error>()) {
      ADD_FAILURE() << "expected an Error reply";
      return GfxEvent::Error{"<no error>", {}, {}, {}};
    }
    return *reply->get<GfxEvent::Error>();
  }

  RecordingRenderer* R = nullptr;
  std::unique_ptr<GfxEngine> E;
  SteadyTime now;
  std::vector<GfxEvent> events;
  std::optional<std::uint64_t> later;
};

}  // namespace zv::gfx::testing
