/*
 * Keeps one table of builtins, with their module, parameters and fallback answer, and fills
 * function registries from it. Registering a module walks the table and picks a body for each of
 * its entries: an override if one was set, else the module's own body, else a function that
 * returns the entry's neutral value. The choice is made at registration, so an override has to be
 * set before the registry is filled. The table is built on first use and not changed afterwards;
 * the override map does change, and a shared mutex guards it.
 */
#include "builtins/catalogue.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "builtins/modules.h"

namespace zv::builtins {

namespace {

// Tags an entry with the module that supplies its body; register_module filters on it and
// module_body switches on it, so a new value needs a case there.
enum class Module : std::uint8_t { Audio, File, Input, Math, Sprite, String };

// What a builtin answers while its module has no body for it: the value its module gives when nothing
// exists (no input, no sprite, no map, no file).
enum class Neutral : std::uint8_t { Zero, MinusOne, One, FloatZero, Text, Origin };

// The table fills the members by position, so their order matters: EOF has to write out false for
// variadic to reach its neutral value One. An entry that stops after params is not variadic and
// falls back to Integer 0.
struct Entry {
  Module module;
  std::string_view name;
  std::vector<std::string_view> params;
  bool variadic = false;
  Neutral neutral = Neutral::Zero;
};

constexpr bool kVariadic = true;

// Built once, on the first call, and const from then on, so references to its entries stay valid
// until the process exits. The names must be upper case, because set_builtin_override compares
// them with an upper-cased name; within a module the order of the entries is the order of
// registration.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      // audio
      {Module::Audio, "MUSICPLAYING", {}},
      {Module::Audio, "MUSICPOSITION", {}},
      {Module::Audio, "MUSICLENGTH", {"song"}},
      // files
      {Module::File, "EOF", {"handle"}, false, Neutral::One},
      {Module::File, "LOADTEXT", {"filename"}, false, Neutral::Text},
      {Module::File, "LOADJSON", {"filename"}},
      {Module::File, "FILEEXISTS", {"filename"}},
      {Module::File, "ASARRAY", {"blockname"}},
      {Module::File, "ISOPEN", {"handle"}},
      {Module::File, "LOC", {"handle"}},
      {Module::File, "LOF", {"handle"}},
      // input
      {Module::Input, "KEYDOWN", {"key"}},
      {Module::Input, "MOUSEDOWN", {}, kVariadic},
      {Module::Input, "MOUSEX", {}},
      {Module::Input, "MOUSEY", {}},
      {Module::Input, "ISMOBILE", {}},
      {Module::Input, "JOYCONNECTED", {}},
      {Module::Input, "JOYAXIS", {"axis"}, false, Neutral::FloatZero},
      {Module::Input, "JOYBUTTON", {"button"}},
      {Module::Input, "TAP", {}},
      {Module::Input, "DRAGX", {}, false, Neutral::FloatZero},
      {Module::Input, "DRAGY", {}, false, Neutral::FloatZero},
      {Module::Input, "TOUCHX", {}, false, Neutral::MinusOne},
      {Module::Input, "TOUCHY", {}, false, Neutral::MinusOne},
      {Module::Input, "COLLISION", {}, kVariadic},
      {Module::Input, "TRANSITION$", {}, kVariadic, Neutral::Text},
      {Module::Input, "TRANSITION", {}, kVariadic, Neutral::Text},
      {Module::Input, "TYPING", {}},
      {Module::Input, "FRAMECOUNT", {"image"}, false, Neutral::One},
      {Module::Input, "EXISTS", {"resource"}},
      {Module::Input, "INSTATE$", {"state"}},
      // math
      {Module::Math, "ABS", {"n"}},
      {Module::Math, "SGN", {"n"}},
      {Module::Math, "INT", {"n"}},
      {Module::Math, "FIX", {"n"}},
      {Module::Math, "FLOOR", {"n"}},
      {Module::Math, "CEIL", {"n"}},
      {Module::Math, "ROUND", {"n"}},
      {Module::Math, "SQR", {"n"}},
      {Module::Math, "SIN", {"n"}},
      {Module::Math, "COS", {"n"}},
      {Module::Math, "TAN", {"n"}},
      {Module::Math, "ATN", {"n"}},
      {Module::Math, "ATN2", {"y", "x"}},
      {Module::Math, "ASIN", {"n"}},
      {Module::Math, "ACOS", {"n"}},
      {Module::Math, "EXP", {"n"}},
      {Module::Math, "LOG", {"n"}},
      {Module::Math, "LOG10", {"n"}},
      {Module::Math, "POW", {"base", "exp"}},
      {Module::Math, "MIN", {"a", "b"}},
      {Module::Math, "MAX", {"a", "b"}},
      {Module::Math, "MOD", {"a", "b"}},
      {Module::Math, "MAG", {"value"}},
      {Module::Math, "CLAMP", {"value", "min", "max"}},
      {Module::Math, "LERP", {"a", "b", "t"}},
      {Module::Math, "RANDOMIZE", {}},
      {Module::Math, "RND", {}},
      {Module::Math, "LBOUND", {"arr"}},
      {Module::Math, "UBOUND", {"arr"}},
      {Module::Math, "POP", {"arr"}},
      {Module::Math, "DEQUEUE", {"arr"}},
      // sprites, maps and mutations
      {Module::Sprite, "SPRITEX", {}, kVariadic},
      {Module::Sprite, "SPRITEY", {}, kVariadic},
      {Module::Sprite, "SPRITEVISIBLE", {"id"}},
      {Module::Sprite, "SPRITEENABLED", {"id"}},
      {Module::Sprite, "SPRITEVELOCITYX", {}, kVariadic, Neutral::FloatZero},
      {Module::Sprite, "SPRITEVELOCITYY", {}, kVariadic, Neutral::FloatZero},
      {Module::Sprite, "SPRITEDIRECTION", {"id"}, false, Neutral::FloatZero},
      {Module::Sprite, "SPRITETAG$", {"id"}, false, Neutral::Text},
      {Module::Sprite, "SPRITECOUNT", {"tag"}},
      {Module::Sprite, "NEXTFREESPRITE", {}},
      {Module::Sprite, "SPRITECOLLISION", {"id", "target"}},
      {Module::Sprite, "SPRITECOLLISIONID", {"id", "tag"}, false, Neutral::MinusOne},
      {Module::Sprite, "SPRITETOUCHING$", {"id", "edge"}, false, Neutral::Text},
      {Module::Sprite, "SPRITEWIDTH", {"id"}},
      {Module::Sprite, "SPRITEHEIGHT", {"id"}},
      {Module::Sprite, "GETSCROLL", {}, kVariadic, Neutral::Origin},
      {Module::Sprite, "MUTATIONCOUNT", {"mutation"}},
      {Module::Sprite, "MUTATIONPOINTX", {"mutation", "index"}},
      {Module::Sprite, "MUTATIONPOINTY", {"mutation", "index"}},
      {Module::Sprite, "MAPMETA$", {}, kVariadic, Neutral::Text},
      {Module::Sprite, "MAPWIDTH", {"screen_layer"}},
      {Module::Sprite, "MAPHEIGHT", {"screen_layer"}},
      {Module::Sprite, "MAPTILE", {}, kVariadic, Neutral::MinusOne},
      {Module::Sprite, "MAPTILEX", {}, kVariadic},
      {Module::Sprite, "MAPTILEY", {}, kVariadic},
      {Module::Sprite, "MAPWORLDTILEX", {}, kVariadic},
      {Module::Sprite, "MAPWORLDTILEY", {}, kVariadic},
      {Module::Sprite, "HASBEHAVIOR", {"spriteId", "behaviorName"}},
      {Module::Sprite, "SPRITEBEHAVIORS$", {"spriteId"}, false, Neutral::Text},
      {Module::Sprite, "HASPATTERN", {"spriteId"}},
      {Module::Sprite, "SPRITEPATTERN$", {"spriteId"}, false, Neutral::Text},
      {Module::Sprite, "SPRITEDIST", {"spriteA", "spriteB"}, false, Neutral::FloatZero},
      {Module::Sprite, "GETSPRITEMETA", {}, kVariadic},
      // strings
      {Module::String, "LEN", {"s"}},
      {Module::String, "LEFT$", {"s", "n"}, false, Neutral::Text},
      {Module::String, "RIGHT$", {"s", "n"}, false, Neutral::Text},
      {Module::String, "MID$", {"s", "start", "len"}, false, Neutral::Text},
      {Module::String, "CHR$", {"code"}, false, Neutral::Text},
      {Module::String, "ASC", {"s"}},
      {Module::String, "INSTR", {"haystack", "needle"}},
      {Module::String, "TRIM$", {"s"}, false, Neutral::Text},
      {Module::String, "LTRIM$", {"s"}, false, Neutral::Text},
      {Module::String, "RTRIM$", {"s"}, false, Neutral::Text},
      {Module::String, "UCASE$", {"s"}, false, Neutral::Text},
      {Module::String, "LCASE$", {"s"}, false, Neutral::Text},
      {Module::String, "SPACE$", {"n"}, false, Neutral::Text},
      {Module::String, "STRING$", {"n", "char"}, false, Neutral::Text},
      {Module::String, "REPLACE$", {"s", "search", "replace"}, false, Neutral::Text},
      {Module::String, "STR$", {"n"}, false, Neutral::Text},
      {Module::String, "VAL", {"s"}},
      {Module::String, "HEX$", {"n"}, false, Neutral::Text},
      {Module::String, "OCT$", {"n"}, false, Neutral::Text},
      {Module::String, "SPLIT$", {"s", "delim"}},
      {Module::String, "JOIN$", {"arr", "delim"}, false, Neutral::Text},
      {Module::String, "MATCH", {"s", "pattern"}},
      {Module::String, "REGEX", {"s", "pattern"}},
      {Module::String, "SERIALIZE$", {"value"}, false, Neutral::Text},
      {Module::String, "DESERIALIZE$", {"json"}, false, Neutral::Text},
  };
  return table;
}

// Text gives an empty string and Origin the coordinate 0, 0; Zero leaves the switch and takes the
// Integer 0 at the end.
core::Value neutral_value(Neutral n) {
  switch (n) {
    case Neutral::MinusOne:
      return core::Value(std::int64_t{-1});
    case Neutral::One:
      return core::Value(std::int64_t{1});
    case Neutral::FloatZero:
      return core::Value(0.0);
    case Neutral::Text:
      return core::Value(std::string());
    case Neutral::Origin:
      return core::Value(core::Coordinate{{0.0, 0.0}});
    case Neutral::Zero:
      break;
  }
  return core::Value(std::int64_t{0});
}

// Asks the entry's module for its body by name. An empty result means that the module has none,
// and body_for then falls back to the neutral value.
BuiltinFn module_body(const Entry& e) {
  switch (e.module) {
    case Module::Audio:
      return audio_builtin(e.name);
    case Module::File:
      return fileio_builtin(e.name);
    case Module::Input:
      return input_builtin(e.name);
    case Module::Math:
      return math_builtin(e.name);
    case Module::Sprite:
      return sprite_builtin(e.name);
    case Module::String:
      return string_builtin(e.name);
  }
  // Reached only by a value outside the enumeration, since each listed module returns above.
  return {};
}

// Bodies that take precedence over the modules' own, keyed by upper-case name. std::less<> allows
// a lookup by string_view without building a std::string.
struct Overrides {
  // Shared by registrations, which only read the map, and held exclusively by set_builtin_override
  // while it writes.
  std::shared_mutex mu;
  std::map<std::string, BuiltinFn, std::less<>> bodies;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

BuiltinFn body_for(const Entry& e) {
  {
    auto& o = overrides();
    std::shared_lock lock(o.mu);
    // The body is copied while the lock is held, so a later override cannot change it under the
    // caller.
    if (auto it = o.bodies.find(e.name); it != o.bodies.end()) return it->second;
  }
  if (BuiltinFn fn = module_body(e)) return fn;
  // Captures the neutral value by copy and ignores the arguments: without a body, TOUCHX answers
  // Integer -1 and LEFT$ an empty text, whatever they are passed.
  return [n = e.neutral](BuiltinHost&, std::vector<core::Value>) { return neutral_value(n); };
}

// Each call reads the overrides afresh, so registries filled before and after an override can hold
// different bodies for one name.
void register_module(FunctionRegistry& registry, Module m) {
  for (const auto& e : entries())
    if (e.module == m)
      registry.register_builtin(BuiltinFunction::make(e.name, e.params, body_for(e), e.variadic));
}

}  // namespace

// Audio goes through register_module directly, the others through their public functions; the
// order is that of the Module values.
void register_all_builtins(FunctionRegistry& registry) {
  register_module(registry, Module::Audio);
  register_file_builtins(registry);
  register_input_builtins(registry);
  register_math_builtins(registry);
  register_sprite_builtins(registry);
  register_string_builtins(registry);
}

void register_file_builtins(FunctionRegistry& registry) { register_module(registry, Module::File); }
void register_input_builtins(FunctionRegistry& registry) { register_module(registry, Module::Input); }
void register_math_builtins(FunctionRegistry& registry) { register_module(registry, Module::Math); }
void register_sprite_builtins(FunctionRegistry& registry) { register_module(registry, Module::Sprite); }
void register_string_builtins(FunctionRegistry& registry) { register_module(registry, Module::String); }

// Returns false, changing nothing, for an empty body or a name the table does not hold. The name
// may come in any case: "len" is upper-cased to "LEN" before it is compared and stored.
bool set_builtin_override(std::string_view name, BuiltinFn body) {
  // An empty body is refused here because body_for returns what the map holds without testing it.
  if (!body) return false;
  const std::string upper = core::to_upper(name);
  for (const auto& e : entries()) {
    if (e.name != upper) continue;
    auto& o = overrides();
    std::unique_lock lock(o.mu);
    // A second override of a name replaces the first.
    o.bodies.insert_or_assign(upper, std::move(body));
    return true;
  }
  return false;
}

// The public view of the table, copied once on the first call and in table order. It leaves out
// the module and the neutral value, and does not show whether a name is overridden.
const std::vector<CatalogueEntry>& builtin_catalogue() {
  static const std::vector<CatalogueEntry> list = [] {
    std::vector<CatalogueEntry> out;
    for (const auto& e : entries()) out.push_back({e.name, e.params, e.variadic});
    return out;
  }();
  return list;
}

}  // namespace zv::builtins
