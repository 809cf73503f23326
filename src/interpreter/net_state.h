// The state of a networked game as the interpreter sees it: players by slot, sprite owners, the
// host's sprite range and slot, the routines registered with CALL HOST and CALL PLAYER, scroll
// settings per player and the log of network events. Each table has its own reader-writer lock;
// the two operations that hold two locks take them in one fixed order (sprite owners before the
// host range, events before the cursors). Nothing in the player creates one yet: an interpreter
// without it runs its single-player paths.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace zv::interpreter {

struct PlayerInfo {
  std::string name;
  core::Object data = core::Object::new_shared();
  uint16_t sprite_start = 0, sprite_end = 0, sprite_count = 0;
  bool is_host = false;
  bool connected = false;
  uint8_t slot = 0;
};

struct NetEvent {
  enum class Kind : uint8_t { Joined = 0, Left = 1, HostChanged = 2 };
  Kind kind = Kind::Joined;
  uint8_t slot = 0;
  std::string name;  // Joined and Left only
  friend bool operator==(const NetEvent&, const NetEvent&) = default;
};

// A (handle, routine) pair of the call tables.
using NetCall = std::pair<std::string, std::string>;

class NetState {
 public:
  // Each table, for whatever creates and fills the state (and for tests).
  template <typename T>
  struct Locked {
    mutable std::shared_mutex lock;
    T value;
  };
  Locked<std::map<uint8_t, PlayerInfo>> players;
  Locked<std::map<uint16_t, std::optional<uint8_t>>> sprite_owners;
  Locked<std::optional<std::pair<uint16_t, uint16_t>>> host_sprite_range;
  Locked<std::optional<uint8_t>> host_slot;
  Locked<std::map<std::string, std::vector<NetCall>>> player_call_table;
  Locked<std::map<std::string, NetCall>> host_call_table;
  Locked<std::map<uint8_t, std::map<uint8_t, std::pair<int32_t, int32_t>>>> scroll_settings;
  Locked<std::vector<NetEvent>> events;
  Locked<std::map<uint8_t, size_t>> event_cursors;

  std::optional<PlayerInfo> player_info(uint8_t slot) const;
  // "SLOT", "NAME$", "ISHOST", "SPRITESTART", "SPRITEEND", "SPRITECOUNT", "CONNECTED", then every
  // data field under its own name (a data field named like a fixed one replaces it).
  static core::Object player_info_object(const PlayerInfo& info);
  bool is_host_slot(uint8_t slot) const;
  // A sprite with an owner is the owner's alone; one without inside the host range is the host's;
  // any other is everyone's.
  bool can_control_sprite(uint16_t id, std::optional<uint8_t> local_slot, bool is_host) const;
  void record_scroll(uint8_t slot, uint8_t layer, int32_t x, int32_t y);
  // The events the slot has not taken yet, oldest first; the slot's cursor moves to the end.
  std::vector<NetEvent> take_events(uint8_t slot);
  void call_host(const std::string& handle, const std::string& routine);
  void stop_host(const std::string& handle);
  std::vector<NetCall> host_calls() const;
  void call_player(const std::string& event, const std::string& handle, const std::string& routine);
  void stop_player(const std::string& event, const std::string& handle);
  std::vector<NetCall> player_calls(const std::string& event) const;
};

}  // namespace zv::interpreter
