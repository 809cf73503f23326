// The payloads of the sound, networked-play, gamepad and purchase statements
// (ZV_AUDIO_STATEMENT_KINDS, ZV_NET_STATEMENT_KINDS, ZV_GAMEPAD_STATEMENT_KINDS and
// ZV_PURCHASE_STATEMENT_KINDS in syntax/ast.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"

namespace zv::syntax {

// The values are set explicitly; a new kind also needs its name in to_string below.
enum class FreeKind : uint8_t { Mp3 = 0, Wav = 1, Image = 2, Layer = 3 };

// Only the type is case-folded, so a comparison of names that should ignore case has to fold them
// itself.
struct TivranetDataField {
  std::string name;        // as written
  std::string field_type;  // lower-cased
  ZV_FIELDS(name, field_type)
};

// All three are unsigned 16-bit, so whatever fills them in must keep the numbers within 0 to
// 65535.
struct TivranetPlayerSprites {
  uint16_t start = 0, end = 0, count = 0;
  ZV_FIELDS(start, end, count)
};

struct TivranetHostSprites {
  uint16_t start = 0, end = 0;
  ZV_FIELDS(start, end)
};

namespace stmt {

struct Free {
  FreeKind kind = FreeKind::Mp3;
  // An ExprRef is an operand the statement needs, null only until it is filled in; an OptExpr, as
  // in PlayWav, uses null for an operand left out.
  ExprRef target = nullptr;
  ZV_FIELDS(kind, target)
};
struct LoadWav {
  ExprRef file = nullptr;
  ExprRef name = nullptr;
  ZV_FIELDS(file, name)
};
struct LoadMp3 {
  ExprRef file = nullptr;
  ExprRef name = nullptr;
  ZV_FIELDS(file, name)
};
struct PlayWav {
  ExprRef name = nullptr;
  OptExpr looping = nullptr;
  OptExpr volume = nullptr;
  // One optional pair rather than two optional expressions, so a pan with only one of its values
  // can't be represented.
  std::optional<ExprPair> pan;
  ZV_FIELDS(name, looping, volume, pan)
};
struct PlayMp3 {
  ExprRef name = nullptr;
  OptExpr looping = nullptr;
  OptExpr volume = nullptr;
  ExprList event_times;
  ZV_FIELDS(name, looping, volume, event_times)
};
struct FadeMp3 {
  ExprRef name = nullptr;
  ExprRef duration = nullptr;
  // False stands for the opposite direction, so both fades share this payload.
  bool fade_out = false;
  ZV_FIELDS(name, duration, fade_out)
};
struct StopWav {
  OptExpr name = nullptr;
  ZV_FIELDS(name)
};
struct StopMp3 {
  OptExpr name = nullptr;
  ZV_FIELDS(name)
};
struct Play {
  ExprRef mml = nullptr;
  bool background = false;
  ZV_FIELDS(mml, background)
};
struct Sound {
  ExprRef frequency = nullptr;
  ExprRef duration = nullptr;
  ZV_FIELDS(frequency, duration)
};
// Even a kind without operands must be listed in builtin_names.cpp among those storing into no
// variable, or the static_assert there stops the build.
ZV_UNIT(Beep)
ZV_UNIT(StopPlay)
struct PlayMusic {
  ExprRef song = nullptr;
  ZV_FIELDS(song)
};
ZV_UNIT(StopMusic)
ZV_UNIT(PauseMusic)
ZV_UNIT(ResumeMusic)
struct FadeMusic {
  ExprRef name = nullptr;
  ExprRef duration = nullptr;
  bool fade_out = false;
  ZV_FIELDS(name, duration, fade_out)
};
struct TivranetBlock {
  std::vector<TivranetDataField> player_data;
  std::vector<TivranetDataField> host_data;
  std::optional<TivranetPlayerSprites> player_sprites;
  std::optional<TivranetHostSprites> host_sprites;
  // Empty means no rate was given, which stays distinct from 0; the type holds at most 255.
  std::optional<uint8_t> tick_rate;
  bool particles = false;
  ZV_FIELDS(player_data, host_data, player_sprites, host_sprites, tick_rate, particles)
};
ZV_UNIT(Sync)
struct CallPlayer {
  // Kept as text, not as an expression, so the name is fixed when the tree is built; only args
  // hold expressions.
  std::string sub_name;
  ExprList args;
  std::string id;
  ZV_FIELDS(sub_name, args, id)
};
struct CallHost {
  std::string sub_name;
  ExprList args;
  std::string id;
  ZV_FIELDS(sub_name, args, id)
};
struct StopPlayer {
  // With no SUB name beside it, the id is all there is to pick out what to stop.
  std::string id;
  ZV_FIELDS(id)
};
struct StopHost {
  std::string id;
  ZV_FIELDS(id)
};
ZV_UNIT(GamepadOn)
ZV_UNIT(GamepadOff)
struct GamepadMap {
  ExprRef button = nullptr;
  ExprRef key = nullptr;
  ZV_FIELDS(button, key)
};
struct GamepadSetImage {
  ExprRef button = nullptr;
  ExprRef image = nullptr;
  ZV_FIELDS(button, image)
};
struct GamepadAlpha {
  ExprRef alpha = nullptr;
  ZV_FIELDS(alpha)
};
ZV_UNIT(GamepadReset)
ZV_UNIT(GamepadPhysicalOn)
ZV_UNIT(GamepadPhysicalOff)
ZV_UNIT(GamepadDpadJoystick)
ZV_UNIT(GamepadDpadButtons)
struct ForPurchase {
  // The one payload here that nests statements. It still counts as storing into no variable,
  // because stores inside the body belong to the nested statements.
  Body body;
  ZV_FIELDS(body)
};
struct PurchaseNew {
  ExprRef product = nullptr;
  ZV_FIELDS(product)
};
ZV_UNIT(PurchaseRestore)
ZV_UNIT(PurchaseLogin)
ZV_UNIT(PurchaseLogout)

}  // namespace stmt

// Enumeration names as written in the dump.
std::string_view to_string(FreeKind v);

}  // namespace zv::syntax
