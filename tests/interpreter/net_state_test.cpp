// The network game state: its tables and the statements and tick steps that consult it when one
// is attached (nothing in the player attaches one; without it the single-player paths hold).
#include <gtest/gtest.h>

#include <algorithm>

#include "interpreter/net_state.h"
#include "interpreter/playback.h"
#include "interpreter/program_support.h"

namespace zv::interpreter {
namespace {

using NE = NetEvent::Kind;

// Taking events moves a read position kept for each slot and leaves the log itself intact. Slot 1
// reads two entries, then none, then just the one pushed later, while slot 3, asking for the first
// time, still gets all three.
TEST(NetState, TakeEventsAdvancesEachSlotOnItsOwn) {
  NetState net;
  net.events.value = {{NE::Joined, 1, "Ann"}, {NE::HostChanged, 1, ""}};
  EXPECT_EQ(net.take_events(1).size(), 2u);  // a slot that never took events gets the whole log
  EXPECT_TRUE(net.take_events(1).empty());
  net.events.value.push_back({NE::Left, 2, "Bob"});
  EXPECT_EQ(net.take_events(1), (std::vector<NetEvent>{{NE::Left, 2, "Bob"}}));
  EXPECT_EQ(net.take_events(3).size(), 3u);
}

// One row of the sprite control table: the sprite asked about, the asking player's slot (empty
// when unknown), whether that player is the host, and the expected answer.
struct ControlCase {
  const char* name;
  uint16_t id;
  std::optional<uint8_t> local;
  bool is_host;
  bool allowed;
};

TEST(NetState, SpriteControl) {
  NetState net;
  // Sprite 5 belongs to slot 2. Sprites 12 and 30 have entries without an owner, which must count
  // the same as having no entry at all.
  net.sprite_owners.value = {{5, uint8_t{2}}, {12, std::nullopt}, {30, std::nullopt}};
  // Both ends belong to the range: 10 and 20 are refused to a player who isn't the host, and 21 is
  // free. An owner is decisive before the range or the host flag is considered, so the host can't
  // move sprite 5 from slot 3.
  net.host_sprite_range.value = std::pair<uint16_t, uint16_t>{10, 20};
  const ControlCase cases[] = {
      {"owned by the local slot", 5, 2, false, true},
      {"owned by another slot", 5, 3, false, false},
      {"owned, even for the host", 5, 3, true, false},
      {"owned, local slot unknown", 5, std::nullopt, true, false},
      {"no owner inside the host range, host", 12, 1, true, true},
      {"no owner inside the host range, not host", 12, 1, false, false},
      {"no entry, first of the range", 10, 1, false, false},
      {"no entry, last of the range", 20, 1, false, false},
      {"no entry, past the range", 21, 1, false, true},
      {"entry without owner outside the range", 30, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(net.can_control_sprite(c.id, c.local, c.is_host), c.allowed);
  }
}

TEST(NetState, CallTables) {
  NetState net;
  net.call_host("h", "FIRST");
  // Host calls are keyed by id, so the second registration under "h" replaces FIRST. Stopping an
  // id that was never registered changes nothing.
  net.call_host("h", "SECOND");
  net.stop_host("none");
  EXPECT_EQ(net.host_calls(), (std::vector<NetCall>{{"h", "SECOND"}}));
  net.stop_host("h");
  EXPECT_TRUE(net.host_calls().empty());

  // Player calls are appended in order, and an equal pair is kept twice, unlike host calls. One
  // stop then removes both entries of "a" and leaves "b".
  net.call_player("join", "a", "ONJOIN");
  net.call_player("join", "b", "OTHER");
  net.call_player("join", "a", "ONJOIN");
  EXPECT_EQ(net.player_calls("join"), (std::vector<NetCall>{{"a", "ONJOIN"}, {"b", "OTHER"}, {"a", "ONJOIN"}}));
  net.stop_player("join", "a");
  EXPECT_EQ(net.player_calls("join"), (std::vector<NetCall>{{"b", "OTHER"}}));
  net.stop_player("join", "b");
  EXPECT_TRUE(net.player_calls("join").empty());
  EXPECT_EQ(net.player_call_table.value.count("join"), 1u);  // the list stays, empty
  // An event with no list yet accepts a stop and reads as empty.
  net.stop_player("leave", "b");
  EXPECT_TRUE(net.player_calls("leave").empty());
}

TEST(NetState, PlayerObjectAndScroll) {
  PlayerInfo p;
  p.name = "Ann";
  p.slot = 3;
  p.is_host = true;
  p.sprite_start = 100;
  p.sprite_end = 149;
  p.sprite_count = 50;
  p.connected = true;
  // SLOT is 3 in the struct and 99 in the data, so this clash shows which one wins; SCORE exists
  // only in the data and must still appear in the object.
  p.data.set_field("SLOT", core::Value(int64_t{99}));
  p.data.set_field("SCORE", core::Value(int64_t{7}));
  core::Object o = NetState::player_info_object(p);
  EXPECT_EQ(o.get_field("SLOT")->to_integer(), 99);  // the data field replaces the fixed one
  EXPECT_EQ(o.get_field("NAME$")->display(), "Ann");
  EXPECT_EQ(o.get_field("ISHOST")->to_integer(), 1);
  EXPECT_EQ(o.get_field("SPRITEEND")->to_integer(), 149);
  EXPECT_EQ(o.get_field("SCORE")->to_integer(), 7);

  NetState net;
  net.record_scroll(1, 0, 5, -6);
  // The same pair of keys is recorded again, so 7, 8 overwrites 5, -6 rather than adding to it.
  net.record_scroll(1, 0, 7, 8);
  EXPECT_EQ(net.scroll_settings.value[1][0], (std::pair<int32_t, int32_t>{7, 8}));
}

class NetStatements : public testing::ProgramTest {};

TEST_F(NetStatements, WithoutAStateTheSinglePlayerPathsHold) {
  auto o = run("STOP HOST \"h\"\nSTOP PLAYER \"p\"\nPRINT \"ok\"\nCALL PLAYER OnJoin() AS \"p\"\n");
  // The printed text proves that both STOP statements passed silently; only CALL PLAYER, which
  // comes after it, raises the error.
  EXPECT_EQ(o.out, "ok\n");
  EXPECT_EQ(o.error()["message"], "CALL PLAYER requires multiplayer mode");
  EXPECT_EQ(o.error()["keyword"], "CALL PLAYER");
}

TEST_F(NetStatements, WithAStateCallsAreRegisteredAndStopped) {
  auto net = std::make_shared<NetState>();
  auto o = run(
      "CALL HOST OnHost(1 / 0) AS \"h\"\n"  // the arguments are never evaluated
      "CALL PLAYER OnJoin(x) AS \"a\"\n"
      "CALL PLAYER OnJoin(x) AS \"a\"\n"
      "CALL PLAYER Other() AS \"b\"\n"
      "STOP PLAYER \"a\"\n"
      "CALL HOST Gone() AS \"g\"\n"
      "STOP HOST \"g\"\n"
      "PRINT \"done\"\n",
      "", [&](Interpreter& in) { in.set_net_state(net, std::nullopt); });
  EXPECT_EQ(o.out, "done\n");
  // The streamed text is evaluated only when the expectation fails, so front() is never called on
  // an empty list.
  EXPECT_TRUE(o.run.error_reports.empty()) << o.run.error_reports.front();
  // Routine names are stored in upper case, and "g" is gone because its STOP ran after its CALL.
  EXPECT_EQ(net->host_calls(), (std::vector<NetCall>{{"h", "ONHOST"}}));
  EXPECT_EQ(net->player_calls("join"), (std::vector<NetCall>{{"b", "OTHER"}}));
}

TEST_F(NetStatements, SpriteControlFailsTheStatementOnlyWithAState) {
  auto single = Interpreter::create({});
  EXPECT_TRUE(single->check_sprite_control(5, "SPRITE"));
  auto net = std::make_shared<NetState>();
  // Slot 2 owns sprite 5 while the interpreter below plays as slot 3, so the check has to refuse.
  net->sprite_owners.value[5] = uint8_t{2};
  auto multi = Interpreter::create({});
  multi->set_net_state(net, uint8_t{3});
  auto child = multi->fork_context();  // children share the state and the slot
  EXPECT_EQ(child->net_state(), net.get());
  EXPECT_EQ(child->local_slot(), uint8_t{3});
  // A refused check does more than return false: it also ends the interpreter, as the next line
  // shows.
  EXPECT_FALSE(multi->check_sprite_control(5, "SPRITE"));
  EXPECT_TRUE(multi->has_ended());
}

// The tick's network step: join and leave events call the CALL PLAYER routines with a player
// object; a host change for the local slot calls the CALL HOST routines.
TEST_F(NetStatements, TickDispatchesNetworkEvents) {
  auto net = std::make_shared<NetState>();
  PlayerInfo ann;
  ann.name = "Ann";
  ann.slot = 2;
  // Only slot 2 has a player record. The events for slots 4 and 5 must still give their routines
  // an object with SLOT and JOINED filled in.
  net->players.value[2] = ann;
  net->events.value = {{NE::Joined, 2, "Ann"}, {NE::Left, 4, "Bob"}, {NE::Joined, 5, "Cy"},
                       {NE::HostChanged, 3, ""}, {NE::HostChanged, 1, ""}};
  // TwoArgs takes two parameters and Missing is not defined. Neither may add to the log or keep
  // OnJoin and OnHost from running.
  auto program = load_program(
      "SUB OnJoin(p)\n  log$ = log$ + STR$(p.SLOT) + \":\" + STR$(p.JOINED) + \";\"\nEND SUB\n"
      "SUB TwoArgs(a, b)\n  log$ = log$ + \"two;\"\nEND SUB\n"
      "SUB OnHost()\n  log$ = log$ + \"host;\"\nEND SUB\n"
      "log$ = \"\"\n"
      "CALL PLAYER OnJoin() AS \"a\"\nCALL PLAYER TwoArgs() AS \"b\"\nCALL PLAYER Missing() AS \"c\"\n"
      "CALL HOST OnHost() AS \"h\"\n",
      "main.bas");
  ASSERT_TRUE(program.ok()) << program.error();
  auto in = Interpreter::create({});
  in->set_net_state(net, uint8_t{3});
  in->set_program_keep_alive(*program);
  // Running the statements first registers the calls and clears log$. The events were logged
  // before that, yet the first tick still delivers them.
  for (const auto& st : (*program)->statements) execute_lone_statement(st, *in);
  run_behavior_tick(*in);
  // Entries follow the log's order: slot 2 joined (2:1), slot 4 left (4:0), slot 5 joined (5:1).
  // Of the two host changes only the one naming slot 3, the local slot, calls OnHost, hence a
  // single "host;".
  EXPECT_EQ(in->get_variable("LOG$").display(), "2:1;4:0;5:1;host;");
  run_behavior_tick(*in);  // nothing new
  EXPECT_EQ(in->get_variable("LOG$").display(), "2:1;4:0;5:1;host;");
  in->quit_flag().store(true);
}

}  // namespace
}  // namespace zv::interpreter
