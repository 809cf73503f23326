/*
 * Answers queries and applies updates on the shared tables of a networked game. Each method that
 * reads or changes a table takes its lock itself, so a caller must not already hold that lock.
 * Call lists and events are returned as copies, which can be walked after the lock is released
 * while other contexts register or stop calls. Registering a call only stores its pair of names;
 * no routine runs here.
 */
#include "interpreter/net_state.h"

#include <algorithm>
#include <mutex>

namespace zv::interpreter {

std::optional<PlayerInfo> NetState::player_info(uint8_t slot) const {
  std::shared_lock lock(players.lock);
  auto it = players.value.find(slot);
  if (it == players.value.end()) return std::nullopt;
  return it->second;
}

core::Object NetState::player_info_object(const PlayerInfo& info) {
  core::Object o = core::Object::new_shared();
  o.set_field("SLOT", core::Value(static_cast<int64_t>(info.slot)));
  o.set_field("NAME$", core::Value(info.name));
  o.set_field("ISHOST", core::Value(static_cast<int64_t>(info.is_host ? 1 : 0)));
  o.set_field("SPRITESTART", core::Value(static_cast<int64_t>(info.sprite_start)));
  o.set_field("SPRITEEND", core::Value(static_cast<int64_t>(info.sprite_end)));
  o.set_field("SPRITECOUNT", core::Value(static_cast<int64_t>(info.sprite_count)));
  o.set_field("CONNECTED", core::Value(static_cast<int64_t>(info.connected ? 1 : 0)));
  for (const auto& name : info.data.field_names())
    if (auto v = info.data.get_field(name)) o.set_field(name, std::move(*v));
  return o;
}

bool NetState::is_host_slot(uint8_t slot) const {
  std::shared_lock lock(host_slot.lock);
  return host_slot.value && *host_slot.value == slot;
}

bool NetState::can_control_sprite(uint16_t id, std::optional<uint8_t> local_slot, bool is_host) const {
  std::shared_lock owners(sprite_owners.lock);
  auto it = sprite_owners.value.find(id);
  // An entry holding an empty optional counts as unowned and falls through to the range test. For
  // an owned sprite is_host is ignored, and a missing local slot is refused.
  if (it != sprite_owners.value.end() && it->second) return local_slot && *local_slot == *it->second;
  std::shared_lock range(host_sprite_range.lock);
  const auto& r = host_sprite_range.value;
  // Both ends are inclusive: with a range of 10 to 20, sprite 20 is the host's and 21 is open to
  // everyone.
  if (r && r->first <= id && id <= r->second) return is_host;
  return true;
}

void NetState::record_scroll(uint8_t slot, uint8_t layer, int32_t x, int32_t y) {
  std::unique_lock lock(scroll_settings.lock);
  scroll_settings.value[slot][layer] = {x, y};
}

std::vector<NetEvent> NetState::take_events(uint8_t slot) {
  std::shared_lock log(events.lock);
  std::unique_lock cursors(event_cursors.lock);
  // A slot seen for the first time gets cursor 0 and so receives the whole log. With five events
  // and a cursor of 3, the last two are returned and the cursor becomes 5. Holding the log lock
  // throughout keeps an event from being added between the copy and the cursor update, which would
  // skip it.
  size_t& cursor = event_cursors.value[slot];
  const auto& all = events.value;
  std::vector<NetEvent> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, all.size())), all.end());
  cursor = all.size();
  return out;
}

void NetState::call_host(const std::string& handle, const std::string& routine) {
  std::unique_lock lock(host_call_table.lock);
  // One entry per handle: registering it again replaces the routine.
  host_call_table.value[handle] = {handle, routine};
}

void NetState::stop_host(const std::string& handle) {
  std::unique_lock lock(host_call_table.lock);
  host_call_table.value.erase(handle);
}

std::vector<NetCall> NetState::host_calls() const {
  std::shared_lock lock(host_call_table.lock);
  std::vector<NetCall> out;
  for (const auto& [handle, call] : host_call_table.value) out.push_back(call);
  return out;
}

void NetState::call_player(const std::string& event, const std::string& handle, const std::string& routine) {
  std::unique_lock lock(player_call_table.lock);
  // Unlike the host table this appends, so a repeated handle is listed twice, in registration
  // order.
  player_call_table.value[event].emplace_back(handle, routine);
}

void NetState::stop_player(const std::string& event, const std::string& handle) {
  std::unique_lock lock(player_call_table.lock);
  auto it = player_call_table.value.find(event);
  if (it == player_call_table.value.end()) return;
  // Removes every entry with the handle, duplicates included.
  std::erase_if(it->second, [&](const NetCall& c) { return c.first == handle; });
}

std::vector<NetCall> NetState::player_calls(const std::string& event) const {
  std::shared_lock lock(player_call_table.lock);
  auto it = player_call_table.value.find(event);
  return it == player_call_table.value.end() ? std::vector<NetCall>{} : it->second;
}

}  // namespace zv::interpreter
