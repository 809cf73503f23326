// Server-side frames for remote-mode tests and benchmarks: commands wrapped as the server sends
// them, and the player's replies taken apart again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/remote_frame.h"
#include "protocol/audio_messages.h"
#include "protocol/gfx_events.h"
#include "protocol/gfx_messages.h"

namespace zv::testing {

inline std::vector<uint8_t> server_gfx_frame(const protocol::GfxCommandProto& cmd, uint8_t flags = 0,
                                             uint32_t request_id = 0) {
  net::RemoteFrame f{flags, net::kKindGfx, request_id, protocol::encode_gfx_command(cmd)};
  return f.encode();
}

inline std::vector<uint8_t> server_audio_frame(const protocol::AudioCommandProto& cmd, uint8_t flags = 0,
                                               uint32_t request_id = 0) {
  net::RemoteFrame f{flags, net::kKindAudio, request_id, protocol::encode_audio_command(cmd)};
  return f.encode();
}

inline std::optional<net::RemoteFrame> frame_of(const std::string& message) {
  return net::RemoteFrame::parse(reinterpret_cast<const uint8_t*>(message.data()), message.size());
}

}  // namespace zv::testing
