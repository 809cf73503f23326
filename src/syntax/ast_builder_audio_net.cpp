// Builders of the audio statements with FREE, the TIVRANET block, the network statements, the
// gamepad statements, FOR PURCHASE and PURCHASE NEW.
#include <charconv>
#include <limits>

#include "syntax/ast_builder_words.h"
#include "syntax/audio_net_statements.h"

namespace zv::syntax::ast_builder {

namespace {

// Shared body of the FADEMP3 and FADEMUSIC builders; Payload needs the fields name, duration and
// fade_out. Expressions are told apart by position alone: the first is the name, the second the
// duration, which becomes 1 when it is not given.
template <typename Payload>
Payload fade(Node n) {
  Payload p;
  p.fade_out = true;
  ExprList e;
  for (Node c : n.children()) {
    // The direction word may stand anywhere among the children, because it has its own rule and
    // takes no slot in the expression list. Any word but IN, in any letter case, means a fade out,
    // and so does leaving the word away.
    if (c.rule() == Rule::expression)
      e.push_back(build_expression(c));
    else if (c.rule() == Rule::fade_direction)
      p.fade_out = upper(c.text()) != "IN";
  }
  p.name = string_at(e, 0);
  p.duration = number_at(e, 1, 1);
  return p;
}

// A whole decimal number that fits T; nothing for a fraction or a value out of range.
template <typename T>
std::optional<T> read_unsigned(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed. For uint16_t, "70000" sets ec to out of range, while "2.5" parses
  // without an error but stops at the dot, so the end pointer shows the fraction. An empty text or
  // a minus sign fails through ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads the index-th number of the item, counting from 0 and counting number children only. A
// number that is absent means the tree does not fit the builder and is an internal error; one that
// is present but unusable quietly gives the fallback.
uint16_t number_child(Node item, size_t index, uint16_t fallback) {
  std::vector<Node> numbers = item.children_of(Rule::number);
  if (index >= numbers.size())
    internal_error("internal error: missing number in " + std::string(item.name()));
  return read_unsigned<uint16_t>(numbers[index].text()).value_or(fallback);
}

}  // namespace

// ----- audio -----

StatementKind build_loadwav_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::LoadWav{string_at(e, 0), string_at(e, 1)};
}

StatementKind build_loadmp3_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::LoadMp3{string_at(e, 0), string_at(e, 1)};
}

StatementKind build_fademp3_stmt(Node n) { return fade<stmt::FadeMp3>(n); }
StatementKind build_fademusic_stmt(Node n) { return fade<stmt::FadeMusic>(n); }

// The pan pair is read from its own clause and never joins the list `e`. Otherwise its coordinates
// would slide into positions 1 and 2, which are read as the two optional values after the name.
StatementKind build_playwav_stmt(Node n) {
  ExprList e;
  std::optional<ExprPair> pan;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression)
      e.push_back(build_expression(c));
    else if (c.rule() == Rule::playwav_at)
      if (auto p = pair_of(exprs(c))) pan = p;
  }
  return stmt::PlayWav{string_at(e, 0), opt_at(e, 1), opt_at(e, 2), pan};
}

// Handles two spellings that fill the same fields: a positional list, where looping comes first
// and volume second, and a list of keyword modifiers in free order. Event times may hang under
// either and are appended to one list.
StatementKind build_playmp3_stmt(Node n) {
  stmt::PlayMp3 s;
  auto add_events = [&](Node clause) {
    for (Node t : clause.children())
      if (t.rule() == Rule::expression) s.event_times.push_back(build_expression(t));
  };
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::expression:
        s.name = build_expression(c);
        break;
      case Rule::playmp3_positional: {
        ExprList positional;
        for (Node p : c.children()) {
          if (p.rule() == Rule::expression)
            positional.push_back(build_expression(p));
          else if (p.rule() == Rule::eventson_clause)
            add_events(p);
        }
        // Read after the loop, so an events clause among the positional values does not shift
        // them. With one value given, looping is set and volume stays empty.
        s.looping = opt_at(positional, 0);
        s.volume = opt_at(positional, 1);
        break;
      }
      case Rule::playmp3_modifiers:
        for (Node m : c.children()) {
          if (m.rule() == Rule::playmp3_loop_mod)
            s.looping = number_expr(1);
          else if (m.rule() == Rule::playmp3_volume_mod)
            for (Node v : m.children()) {
              if (v.rule() == Rule::expression) s.volume = build_expression(v);
            }
          else if (m.rule() == Rule::eventson_clause)
            add_events(m);
        }
        break;
      default:
        break;
    }
  }
  if (!s.name) s.name = string_expr("");
  return s;
}

StatementKind build_stopwav_stmt(Node n) { return stmt::StopWav{first_expr(n)}; }
StatementKind build_stopmp3_stmt(Node n) { return stmt::StopMp3{first_expr(n)}; }

StatementKind build_playmusic_stmt(Node n) {
  OptExpr song = first_expr(n);
  return stmt::PlayMusic{song ? song : string_expr("")};
}

StatementKind build_play_stmt(Node n) {
  stmt::Play s;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression)
      s.mml = build_expression(c);
    else if (c.rule() == Rule::play_background)
      s.background = true;
  }
  if (!s.mml) s.mml = string_expr("");
  return s;
}

StatementKind build_sound_stmt(Node n) {
  ExprList e = exprs(n);
  return stmt::Sound{number_at(e, 0, 440), number_at(e, 1, 18.2)};
}

// ----- networked play -----

StatementKind build_tivranet_block(Node n) {
  stmt::TivranetBlock s;
  auto add_fields = [](Node data, std::vector<TivranetDataField>& out) {
    for (Node f : data.children()) {
      if (f.rule() != Rule::tivranet_data_field) continue;
      Node name = f.child(0), type = f.child(1);
      if (!name.valid() || !type.valid()) internal_error("internal error: malformed tivranet_data_field");
      // The field name keeps the letter case of the source; the type word is lowered, so INTEGER
      // and Integer give the same text.
      out.push_back(TivranetDataField{std::string(name.text()), lower(type.text())});
    }
  };
  for (Node c : n.children()) {
    if (c.rule() != Rule::tivranet_item) continue;
    Node item = first_child(c);
    switch (item.rule()) {
      case Rule::tivranet_player_sprites:
        // The fallbacks 0, 0 and 1 apply when a number is written but does not fit 16 bits or has
        // a fraction. A missing number stops in number_child instead.
        s.player_sprites = TivranetPlayerSprites{number_child(item, 0, 0), number_child(item, 1, 0),
                                                 number_child(item, 2, 1)};
        break;
      case Rule::tivranet_host_sprites:
        s.host_sprites = TivranetHostSprites{number_child(item, 0, 0), number_child(item, 1, 0)};
        break;
      case Rule::tivranet_particles:
        s.particles = true;
        break;
      case Rule::tivranet_tick_rate: {
        Node number = item.find(Rule::number);
        if (!number.valid()) internal_error("internal error: missing number in tivranet_tick_rate");
        // The rate has to fit 8 bits: 60 is kept, whereas 300 or 2.5 turns into 20.
        s.tick_rate = read_unsigned<uint8_t>(number.text()).value_or(20);
        break;
      }
      case Rule::tivranet_player_data:
        add_fields(item, s.player_data);
        break;
      case Rule::tivranet_host_data:
        add_fields(item, s.host_data);
        break;
      default:
        break;
    }
  }
  return s;
}

StatementKind build_call_player_stmt(Node n) {
  stmt::CallPlayer s;
  // The name is taken by position as the first child, while the arguments and the player id are
  // found by rule and so may come in either order. The id stays at its default when no string is
  // given.
  s.sub_name = upper(first_child(n).text());
  for (Node c : n.children()) {
    if (c.rule() == Rule::arg_list)
      s.args = collect_argument_expressions(c.children());
    else if (c.rule() == Rule::string)
      s.id = unquote_string(c.text());
  }
  return s;
}

StatementKind build_stop_player_stmt(Node n) {
  return stmt::StopPlayer{unquote_string(first_child(n).text())};
}

// ----- gamepad and purchases -----

namespace {
// For operands the grammar must supply. Building a statement with a hole in it would only move the
// failure to a later stage, so a missing child ends here, with the rule's name in the message.
ExprRef required_expr(Node n, size_t index) {
  Node c = n.child(index);
  if (!c.valid()) internal_error("internal error: missing child in " + std::string(n.name()));
  return build_expression(c);
}
}  // namespace

StatementKind build_gamepad_map(Node n) { return stmt::GamepadMap{required_expr(n, 0), required_expr(n, 1)}; }
StatementKind build_gamepad_setimage(Node n) {
  return stmt::GamepadSetImage{required_expr(n, 0), required_expr(n, 1)};
}
StatementKind build_gamepad_alpha(Node n) { return stmt::GamepadAlpha{required_expr(n, 0)}; }
StatementKind build_purchase_new_stmt(Node n) { return stmt::PurchaseNew{required_expr(n, 0)}; }

// The first child is the name whatever its rule, and the flag keeps it from also being tested as
// an argument list or id. Without arguments or an id those fields keep their defaults.
StatementKind build_call_host_stmt(Node n) {
  stmt::CallHost out;
  bool first = true;
  for (Node c : n.children()) {
    if (first) {
      out.sub_name = upper(c.text());
      first = false;
    } else if (c.rule() == Rule::arg_list) {
      out.args = collect_argument_expressions(c.children());
    } else if (c.rule() == Rule::string) {
      out.id = unquote_string(c.text());
    }
  }
  return out;
}

// The id is optional here, and its absence is passed on as an empty string.
StatementKind build_stop_host_stmt(Node n) {
  Node s = n.find(Rule::string);
  return stmt::StopHost{s.valid() ? unquote_string(s.text()) : std::string()};
}

namespace {
struct FreeRule {
  Rule rule;
  FreeKind kind;
};
// The sub-rules of FREE and the kind each stands for.
constexpr FreeRule kFreeRules[] = {
    {Rule::free_mp3_stmt, FreeKind::Mp3},
    {Rule::free_wav_stmt, FreeKind::Wav},
    {Rule::free_image_stmt, FreeKind::Image},
    {Rule::free_layer_stmt, FreeKind::Layer},
};
// Compile-time check that row i holds the kind with value i and that the table has four rows. A
// new row must sit at its kind's position, and the 4 must be raised with it, or the build stops at
// the static_assert.
constexpr bool free_rules_match_kinds() {
  for (size_t i = 0; i < std::size(kFreeRules); ++i)
    if (static_cast<size_t>(kFreeRules[i].kind) != i) return false;
  return std::size(kFreeRules) == 4;
}
static_assert(free_rules_match_kinds(), "FREE sub-rules and FreeKind values are out of step");
}  // namespace

StatementKind build_free_stmt(Node n) {
  Node sub = first_child(n);
  // The search goes by rule, so the table order does not matter to it. Falling out of the loop
  // means a FREE form without a row, which is treated as a programming error.
  for (const auto& fr : kFreeRules) {
    if (fr.rule != sub.rule()) continue;
    OptExpr target = first_expr(sub);
    return stmt::Free{fr.kind, target ? target : string_expr("")};
  }
  unreachable("Unexpected free sub-rule: ", sub.rule());
}

StatementKind build_for_purchase_stmt(Node n) {
  Node block = n.find(Rule::block);
  if (!block.valid()) internal_error("internal error: missing child in for_purchase_stmt");
  return stmt::ForPurchase{build_block(block)};
}

}  // namespace zv::syntax::ast_builder
