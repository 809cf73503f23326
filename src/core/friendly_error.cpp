/*
 * Turns technical error messages into friendly markdown texts. For a runtime error,
 * compose_error_message puts together a greeting, the location, a body from friendly_error_body
 * and a tip, taken from the raiser or from default_error_tip. Syntax errors, refused names,
 * graphics failures and failed imports have functions of their own. Nearly all choices rest on the
 * wording of the incoming message: tests run from top to bottom, the first match wins, and a
 * message no test knows gets a general answer or is shown as it is. Rewording a message where it
 * is raised can therefore change which text appears here.
 */
#include "core/friendly_error.h"

#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "core/error_text.h"
#include "core/keyword_docs.h"
#include "util/game_name.h"
#include "util/text.h"

namespace zv::core {

namespace {

std::string to_string(uint64_t n) { return std::to_string(n); }

// The part before the first `sep` (or all of it).
std::string_view up_to(std::string_view s, std::string_view sep) {
  size_t p = s.find(sep);
  return p == std::string_view::npos ? s : s.substr(0, p);
}

// Names of the GPU stack our renderer runs on, as they may appear in its error texts.
constexpr std::string_view kGpuLibraryNames[] = {"webgpu", "dawn"};

// What follows `prefix` in `msg`, split at the first `sep` (left out of both parts); nothing when `msg`
// does not start with `prefix` or has no `sep` after it.
std::optional<std::pair<std::string_view, std::string_view>> split_after(std::string_view msg,
                                                                         std::string_view prefix,
                                                                         std::string_view sep) {
  // Only the first sep splits, so later ones stay in the second part: "Graphics error in LINE:
  // layer 2: missing" gives "LINE" and "layer 2: missing".
  if (!starts_with(msg, prefix)) return std::nullopt;
  const std::string_view rest = msg.substr(prefix.size());
  const size_t at = rest.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, at), rest.substr(at + sep.size())};
}

// The system's reasons for a file that is missing or can't be read.
bool is_missing_file_message(std::string_view message) {
  return contains(message, "No such file or directory") || contains(message, "Permission denied") ||
         contains(message, "Is a directory") || contains(message, "Not a directory");
}

// tivra-run, which never has an engine for pictures or sound: every statement that needs one is told
// so the same way, whichever engine it asked.
constexpr std::string_view kHeadlessTip =
    "`tivra-run` draws nothing and plays nothing: run the game in the player (`./run.sh GAME`) to see and hear "
    "it.";
bool is_headless_message(std::string_view message) { return contains(message, "in the headless runner"); }

}  // namespace

std::string_view file_failure_tip(std::string_view message) {
  const std::string_view tip = util::refused_name_tip(message);
  return tip.empty() ? kMissingFileTip : tip;
}

// What the message says counts before the statement it came from, so the keyword is looked at only
// when no message test matches. The tests overlap, and their order decides which tip wins.
std::string_view default_error_tip(std::string_view keyword, std::string_view message) {
  // A file name refused for how it is written, whatever the statement: what to change in it.
  if (std::string_view tip = util::refused_name_tip(message); !tip.empty()) return tip;
  // A load of a file that is missing or can't be read, whatever the statement.
  if (is_missing_file_message(message)) return kMissingFileTip;
  if (message == "Division by zero")
    return "Make sure the divisor isn't zero before dividing. You can check with `IF x <> 0 THEN`.";
  if (contains(message, "out of bounds") || contains(message, "Array index"))
    return "Arrays count from 0: `DIM a(10) AS INTEGER` holds `a(0)` to `a(9)`. Check that your index is "
           "within the array's declared size.";
  if (contains(message, "Undefined function"))
    return "Check that you've spelled the function name correctly, and that it's defined before you call it.";
  // Stands before the "not available" test, as does the audio test after it: "Audio not available"
  // contains that phrase and would otherwise get the tip about SCREEN.
  if (is_headless_message(message)) return kHeadlessTip;
  if (message == "Audio not available")
    return "Check that a sound device is connected and that no other program holds it, then start the game "
           "again.";
  if (contains(message, "Graphics not initialized") || contains(message, "not available"))
    return "Most graphics commands need `SCREEN` to be called first to set up the display.";
  // Folded to capitals so that the comparisons below hold for a keyword in any case. They match
  // the whole keyword, and an unlisted or empty one falls through to the general advice.
  const std::string kw = upper_case(keyword);
  if (kw == "IF") return "IF statements need matching THEN and END IF. Check your conditional structure.";
  if (kw == "DIM")
    return "DIM declares arrays and always names a type. Use `DIM arrayName(size) AS INTEGER` (elements 0 to "
           "size - 1) or `DIM grid(4, 3) AS INTEGER`.";
  if (kw == "FOR") return "FOR loops need matching NEXT statements. Check your loop structure.";
  if (kw == "PRINT")
    return "PRINT displays text on the screen. Make sure you have a screen initialized first.";
  if (kw == "INPUT") return "INPUT waits for user input. Make sure your program flow reaches this point.";
  if (kw == "WHILE") return "WHILE loops need matching WEND. Make sure the loop can eventually exit.";
  if (kw == "SCREEN")
    return "Try `SCREEN 320, 200` for a classic resolution, or check the documentation for valid screen "
           "modes.";
  if (kw == "SPRITE")
    return "A sprite is made with `SET SPRITE n, x, y, \"image\"` before other statements can use it.";
  return "Double-check the command syntax in the documentation, or try simplifying your code to isolate the "
         "issue.";
}

std::string compose_error_message(std::string_view keyword, std::string_view message,
                                  const std::optional<std::string>& hint, uint64_t line, uint64_t column,
                                  std::string_view file) {
  std::string out = "## Tivra-tan here!\n\n";
  if (line != 0) {
    out += "**Location:** ";
    if (!file.empty()) out += format_text("`{}` ", {file});
    out += "line " + to_string(line) + ", column " + to_string(column) + "\n\n";
  }
  out += friendly_error_body(keyword, message);
  out += "\n\n---\n\n**Tivra-tan's Tip:** ";
  if (hint)
    out += *hint;
  else
    out += default_error_tip(keyword, message);
  out += "\n\nPress **F1** for help\n";
  return out;
}

// Each block recognises one family of messages by its fixed wording and lifts the variable parts
// out of it. A block whose finer tests fail falls through to those after it, down to the last
// line, which returns the message unchanged.
std::string friendly_error_body(std::string_view keyword, std::string_view msg) {
  if (msg == "Division by zero")
    return "Whoops! You tried to divide by zero — that's a number no-no even for me!";

  {
    constexpr std::string_view p = "Undefined function or subroutine: '";
    // The prefix itself ends in a quote, so without the length test the bare prefix would pass as
    // a complete message. For "'FOO'" after the colon, 4 characters follow the prefix, and all but
    // the last are the name.
    if (starts_with(msg, p) && msg.size() > p.size() && ends_with(msg, "'"))
      return format_text("Hmm, I can't find a function called `{}`! Double-check the name?",
                         {msg.substr(p.size(), msg.size() - p.size() - 1)});
  }
  {
    constexpr std::string_view p = "Wrong number of arguments for '";
    if (starts_with(msg, p)) {
      std::string_view rest = msg.substr(p.size());
      // The name ends at "':", and sep + 2 steps over both characters. "'ADD': expected 2, got 3"
      // gives the name "ADD" and the tail " expected 2, got 3", whose leading space trim removes.
      size_t sep = rest.find("':");
      if (sep != std::string_view::npos) {
        std::string_view name = rest.substr(0, sep);
        std::string_view tail = rest.substr(sep + 2);
        constexpr std::string_view marker = "\n  Expected signature: ";
        size_t m = tail.find(marker);
        if (m != std::string_view::npos)
          return format_text("`{}` {} Here's what it expects:\n\n`{}`",
                             {name, trim(tail.substr(0, m)), tail.substr(m + marker.size())});
        return format_text("`{}` {} Double-check the call?", {name, trim(tail)});
      }
    }
  }
  {
    constexpr std::string_view p = "Array index out of bounds: ";
    if (starts_with(msg, p))
      return format_text("You tried to reach `{}`, but that's past the edge of the array!",
                         {msg.substr(p.size())});
  }
  {
    constexpr std::string_view p = "Cannot assign to constant '";
    if (starts_with(msg, p) && msg.size() > p.size() && ends_with(msg, "'"))
      return format_text(
          "`{}` is a constant — I promised not to change it! Use a regular variable if you need to update "
          "it.",
          {msg.substr(p.size(), msg.size() - p.size() - 1)});
  }
  if (msg == "Audio not available")
    return "I'd love to play sounds, but there's no sound device I can use! Sounds that only play stay "
           "silent, but loading a sound or playing a tune to its end needs one.";
  if (msg == "Graphics not initialized")
    return "Hold on — I need a screen to draw on first! Use `SCREEN` to set one up.";
  if (auto parts = split_after(msg, "Graphics error in ", ": ")) {
    // Such a message stands alone as the body; the default tip then says where to run the game
    // instead.
    if (is_headless_message(parts->second)) return std::string(parts->second);
    return format_text("Something went wrong while drawing (`{}`)! {}", {parts->first, parts->second});
  }
  {
    constexpr std::string_view p = "Cannot access '.";
    // Both messages start alike, with the field name up to the next quote: "Cannot access '.hp':
    // ..." gives "hp". The rest of the wording tells a variable not yet set up from one holding
    // another type.
    if (contains(msg, "variable is not initialized as an object or array") && starts_with(msg, p))
      return format_text(
          "I tried to look up `.{}` but the variable hasn't been set up as an object yet! Try using `DIM` "
          "first.",
          {up_to(msg.substr(p.size()), "'")});
    if (contains(msg, "expected an object but got") && starts_with(msg, p))
      return format_text(
          "I tried to look up `.{}` but this variable isn't an object — it's a different type!",
          {up_to(msg.substr(p.size()), "'")});
  }
  if (contains(msg, "variable is not initialized as an array"))
    return "I tried to index into this variable, but it hasn't been set up as an array yet! Try `DIM` to "
           "declare "
           "it first.";
  {
    constexpr std::string_view p = "Cannot modify sprite ";
    // The number is what stands before the first colon: "Cannot modify sprite 5: not owned by this
    // player" gives "5".
    if (starts_with(msg, p) && contains(msg, "not owned by this player"))
      return format_text(
          "That sprite ({}) belongs to another player! Change only the sprites your player owns.",
          {trim(up_to(msg.substr(p.size()), ":"))});
  }
  if (contains(msg, "requires a BASIC SUB, not native function")) {
    // Searched from the end, because the name comes last and the text before it may hold a colon
    // too. Without any separator the whole message takes the name's place.
    size_t sep = msg.rfind(": ");
    std::string_view name = sep == std::string_view::npos ? msg : msg.substr(sep + 2);
    return format_text(
        "I can only use a SUB you've defined for `{}` — `{}` is a built-in function, not a SUB!",
        {upper_case(keyword), name});
  }
  // The message names the statement first and the SUB second, the sentence the other way round,
  // hence the swapped order of the parts.
  if (auto parts = split_after(msg, "Undefined SUB for ", ": "))
    return format_text("I can't find a SUB called `{}` for `{}`! Make sure it's defined before this line.",
                       {parts->second, parts->first});
  if (contains(msg, "must be a SUB, not a native function"))
    return "Event handlers need to be SUBs you've defined — I can't use built-in functions for that!";
  if (starts_with(msg, "No SUB named '") && contains(msg, "found for event"))
    return format_text("I can't find that SUB for the event handler! {}", {msg});
  if (contains(msg, "expects") && contains(msg, "arguments, but") && contains(msg, "were provided"))
    return format_text("The event handler has the wrong number of parameters! {}", {msg});
  if (starts_with(msg, "Unknown screen mode "))
    return format_text(
        "I don't recognize that screen mode! {} Try `SCREEN 13` for classic 320x200, or `SCREEN width, "
        "height` "
        "for custom sizes.",
        {msg});
  if (msg == kBudgetWithoutDrawing)
    return "Your program ran a loop for a really long time without drawing anything or taking a breather. The "
           "loop ran without drawing: check the conditions meant to lead to a frame (an `IF` or a `CASE` "
           "that never matches, such as a misspelt scene name). Adding only a `YIELD` would leave the window "
           "frozen on its last picture.";
  if (msg == "Program executed too many statements without yielding")
    return "Your program has been running for a really long time without taking a breather! I need you to "
           "add a "
           "`YIELD` (or `PAUSE`, `DELAY`, etc.) inside your main loop so I can keep the screen updated.";
  if (auto parts = split_after(msg, "Shader compilation failed for '", "': "))
    return format_text("I couldn't compile the shader `{}`! {}\n\nDouble-check your SHADER block syntax.",
                       {parts->first, parts->second});
  // The fixed parts are 8 and 11 characters, together 19: "Shader 'glow' not found" has 23, so the
  // name is 4 long. The size test rejects "Shader ' not found", where one quote serves both parts
  // and the subtraction would wrap.
  if (starts_with(msg, "Shader '") && ends_with(msg, "' not found") && msg.size() >= 19) {
    std::string_view name = msg.substr(8, msg.size() - 19);
    return format_text(
        "I can't find a shader called `{}`! Make sure you define it with `SHADER \"{}\" ... END SHADER` "
        "before "
        "using it.",
        {name, name});
  }
  if (auto parts = split_after(msg, "Failed to create shader '", "': "))
    return format_text(
        "I couldn't build your shader `{}`! Something in its SHADER block needs fixing.\n\nDetails: {}",
        {parts->first, parts->second});
  return std::string(msg);
}

std::optional<std::string> extract_quoted_name(std::string_view text) {
  // Single quotes are tried over the whole text before double ones, so "a" or 'b' gives b. One
  // lone apostrophe, as in can't open "x.png", finds no partner, and the double quotes are used.
  // An empty pair gives an empty name, not nothing.
  for (char q : {'\'', '"'}) {
    size_t a = text.find(q);
    if (a == std::string_view::npos) continue;
    size_t b = text.find(q, a + 1);
    if (b == std::string_view::npos) continue;
    return std::string(text.substr(a + 1, b - a - 1));
  }
  return std::nullopt;
}

// Answers with a text chosen from what was attempted (operation, compared in lower case) and what
// went wrong (message, mostly compared as written). File and headless reasons come first because
// they explain the failure whatever was being drawn.
std::string classify_graphics_error(std::string_view operation, std::string_view message) {
  if (std::string_view tip = util::refused_name_tip(message); !tip.empty()) return std::string(tip);
  if (is_headless_message(message)) return std::string(kHeadlessTip);
  if (is_missing_file_message(message)) return std::string(kMissingFileTip);
  const std::string op = util::ascii_lower(operation);
  const std::optional<std::string> name = extract_quoted_name(message);
  auto pick = [&](std::string_view with_name, std::string_view without) {
    return name ? format_text(with_name, {*name}) : std::string(without);
  };
  const bool not_found = contains(message, "not found");
  if (not_found && contains(op, "font"))
    return pick("I couldn't find a font called `{}`! Make sure it's loaded with `LOADFONT` first.",
                "I couldn't find that font! Make sure it's loaded with `LOADFONT` first.");
  if (contains(message, "Failed to load font") || contains(message, "font load"))
    return pick(
        "I had trouble loading the font `{}`! The font file might be corrupted or in an unsupported format.",
        "I had trouble loading that font! The file might be corrupted or in an unsupported format.");
  if (not_found && (contains(op, "texture") || contains(op, "image")))
    return pick("I couldn't find an image called `{}`! Make sure it's loaded with `LOADPNG` first.",
                "I couldn't find that image! Make sure it's loaded with `LOADPNG` first.");
  if (contains(message, "Failed to create texture") || contains(message, "texture creation"))
    return "I ran into trouble creating a texture! The image might be too large or in an unsupported format.";
  // Here the two words are looked for in any case, unlike in the other message tests, and before
  // the "not found" test for shaders, so a compile failure that mentions something not found is
  // still told as one.
  const std::string lower_message = util::ascii_lower(message);
  if (contains(lower_message, "shader") && contains(lower_message, "compile"))
    return pick("There's a problem with your shader `{}`! Double-check the SHADER block syntax.",
                "There's a problem with your shader! Double-check the SHADER block syntax.");
  if (contains(op, "shader") && not_found)
    return pick("I can't find a shader called `{}`! Make sure it's defined before using it.",
                "I can't find that shader! Make sure it's defined before using it.");
  if (contains(op, "layer") && not_found)
    return "I can't find that layer! Make sure it exists before drawing to it.";
  if (contains(op, "sprite") && not_found)
    return "I can't find that sprite! Make sure it's enabled before using it.";
  // These words are general, so they are tested after the named kinds and before the GPU test: a
  // message with both "draw" and "GPU" is told as a rendering failure.
  if (contains(message, "render") || contains(message, "draw"))
    return format_text("Something went wrong while rendering! {}", {message});
  bool gpu = contains(message, "GPU");
  for (std::string_view lib : kGpuLibraryNames) gpu = gpu || contains(message, lib);
  if (gpu)
    return format_text(
        "The graphics system ran into a problem! This might be a hardware or driver issue.\n\nDetails: {}",
        {message});
  return format_text("Something went wrong in `{}`! {}", {operation, message});
}

namespace {

// Lines split at '\n', a '\r' before it dropped; a final '\n' ends the last line.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into text. "a\r\nb\n" gives "a" and "b", with no empty line after the final
  // break; empty text gives no lines. A '\r' at the very end, with no '\n' after it, stays.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && ends_with(line, "\r")) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// An unsigned decimal that fits in 64 bits, with an optional leading '+'.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (starts_with(s, "+")) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  // from_chars reports overflow in ec: 18446744073709551616 is one too large and gives nothing.
  // The sign was removed above because from_chars does not take a '+'.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Reads the place and the expected items out of the parser's text, maps the place to the source
// file through line_map, chooses a sentence and a tip, and adds the parser's text below as
// details.
std::string friendly_parse_error(std::string_view error_text, const LineMap& line_map) {
  const std::vector<std::string_view> lines = text_lines(error_text);
  std::optional<uint64_t> line_no;
  std::string column;
  std::optional<std::string_view> expected;
  // The scan runs through to the end, so a later match replaces an earlier one.
  for (std::string_view raw : lines) {
    std::string_view line = trim(raw);
    if (starts_with(line, "--> ")) {
      std::string_view rest = line.substr(4);
      size_t colon = rest.find(':');
      if (colon != std::string_view::npos) {
        std::string_view second = rest.substr(colon + 1);
        second = up_to(second, ":");
        column = std::string(second);
        line_no = parse_u64(rest.substr(0, colon));
      }
    }
    // 11 is the length of "= expected ". The line was trimmed, so one with nothing after the word
    // lacks the last space and doesn't match.
    if (line.size() > 10 && starts_with(line, "= expected ")) expected = line.substr(11);
  }

  std::string location;
  // The parser stops past the last line when the text ended inside a block it was still reading (a
  // FOR without its NEXT): that is the end of the last file, named as such.
  const bool past_the_end = line_no && !line_map.empty() && *line_no > line_map.size();
  if (line_no && *line_no != 0) {
    const auto file_of = [](const LineMapEntry& e) {
      return e.file ? std::string_view(*e.file) : std::string_view();
    };
    if (const LineMapEntry* entry = line_map_lookup(line_map, *line_no)) {
      location = format_text("**Location:** `{}` line {}, column {}",
                             {file_of(*entry), to_string(entry->line), column});
    } else if (past_the_end) {
      const LineMapEntry& last = line_map.back();
      location = format_text("**Location:** `{}` line {}, at the end of the file",
                             {file_of(last), to_string(last.line)});
    } else {
      location = format_text("**Location:** line {}, column {}", {to_string(*line_no), column});
    }
  }

  std::string_view sentence = "I got confused by the syntax here.";
  std::string_view tip = "Double-check the spelling and structure of this line.";
  if (expected) {
    std::string_view e = *expected;
    // The order decides for lists with several items. "statement or expression" skips the second
    // branch, since a whole statement was possible, and ends at one of those for statements; an
    // unknown list keeps the general sentence set above.
    if (contains(e, "EOI")) {
      sentence = "There's something unexpected at the end of this line.";
      tip = "Check for extra characters or missing line breaks.";
    } else if (contains(e, "expression") && !contains(e, "statement")) {
      sentence = "I was expecting a value or expression here.";
      tip = "This could be a number, string, variable, or calculation.";
    } else if (contains(e, "ident")) {
      sentence = "I need a name (variable, function, etc.) here.";
      tip = "Names must start with a letter and can contain letters, numbers, and underscores.";
    } else if (contains(e, "number")) {
      sentence = "I was expecting a number here.";
      tip = "Try a whole number like `42` or a decimal like `3.14`.";
    } else if (contains(e, "statement") && past_the_end) {
      // An open block waits for further statements, so running out of lines here means it was not
      // closed. This must come before the plain statement branch, which would blame the spelling.
      sentence = "The file ended while a block was still open.";
      tip =
          "Close every block before the end: `FOR` ... `NEXT`, `IF` ... `END IF`, `WHILE` ... `WEND`, `DO` "
          "... "
          "`LOOP`, `SELECT CASE` ... `END SELECT`, `SUB` ... `END SUB`, `FUNCTION` ... `END FUNCTION`.";
    } else if (contains(e, "statement")) {
      sentence = "I don't recognize this as a valid statement.";
      tip = "Check the spelling and make sure you're using a supported command.";
    } else if (contains(e, "comma") || contains(e, ",")) {
      // Tested last, because a comma may merely separate the listed items.
      sentence = "I was expecting a comma here to separate values.";
      tip = "Check that your arguments are separated by commas.";
    }
  }

  std::string out = "## Tivra-tan here!\n\n";
  if (!location.empty()) out += location + "\n\n";
  out += sentence;
  out += "\n\n---\n\n**Tivra-tan's Tip:** ";
  out += tip;
  out += "\n\nPress **F1** for help\n\n<details>\n<summary>Details</summary>\n\n```\n";
  // Each line gets its own break, so the closing fence starts a line even when the parser's text
  // had no final one; friendly_plain_text finds a fence only there.
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  out += "```\n\n</details>\n";
  return out;
}

namespace {

// A refusal of a name before the program runs: the greeting, the place when known, then `sentence`.
std::string name_refusal(std::string_view file, uint64_t line, uint64_t column, const std::string& sentence) {
  // No tip and no help line follow, unlike in compose_error_message: the sentence itself says what
  // to do.
  std::string out = "## Tivra-tan here!\n\n";
  if (line != 0) {
    out += file.empty() ? format_text("**Location:** line {}, column {}", {to_string(line), to_string(column)})
                        : format_text("**Location:** `{}` line {}, column {}",
                                      {file, to_string(line), to_string(column)});
    out += "\n\n";
  }
  return out + sentence + "\n";
}

}  // namespace

std::string friendly_builtin_store_error(std::string_view file, uint64_t line, uint64_t column,
                                         std::string_view name, std::string_view value) {
  return name_refusal(
      file, line, column,
      format_text("`{}` is a built-in value ({}) and can't be changed: choose another name", {name, value}));
}

std::string friendly_keyword_store_error(std::string_view file, uint64_t line, uint64_t column,
                                         std::string_view name) {
  return name_refusal(
      file, line, column,
      format_text("`{}` on line {} is a word of the language (a statement, a clause or an operator), so "
                  "it can't name a variable, an array or a parameter: choose another name",
                  {name, to_string(line)}));
}

std::string friendly_keyword_function_error(std::string_view file, uint64_t line, uint64_t column,
                                            std::string_view name) {
  // format_text uses each argument once, so the name is passed a second time for the sample call:
  // "NEXT" gives "PRINT NEXT(1)".
  return name_refusal(
      file, line, column,
      format_text("`{}` on line {} is a word of the language (a statement, a clause or an operator), so "
                  "it can't name a FUNCTION (a call such as `PRINT {}(1)` would be read as that word): "
                  "choose another name",
                  {name, to_string(line), name}));
}

std::string friendly_function_array_error(std::string_view file, uint64_t line, uint64_t column,
                                          std::string_view name) {
  return name_refusal(
      file, line, column,
      format_text("`{}` on line {} is a built-in function, so it can't name an array (`{}(1)` would call "
                  "the function, not read the array): choose another name",
                  {name, to_string(line), name}));
}

std::string friendly_byref_constant_error(std::string_view file, uint64_t line, uint64_t column,
                                          std::string_view name, std::string_view sub) {
  return name_refusal(
      file, line, column,
      format_text("`{}` on line {} is a parameter of SUB `{}` that stands for the caller's variable, so "
                  "CONST can't make it a constant: choose another name (or mark the parameter BYVAL)",
                  {name, to_string(line), sub}));
}

std::string friendly_import_error(std::string_view text) {
  // A file that is there but refused (a FIFO or a device, or too large) is not a wrong path.
  if (text.starts_with("Cannot read '") &&
      (contains(text, "': not a regular file") || contains(text, "': the file is larger than"))) {
    // "Cannot read '" is 13 characters. In "Cannot read 'a.bas': not a regular file" close is 18,
    // so the name is 5 long and the reason starts at 21. The tests above ensure that "': " is
    // found.
    const size_t close = text.find("': ");
    return format_text("I can't use the file `{}`: {}.", {text.substr(13, close - 13), text.substr(close + 3)});
  }
  // The refusals with a reason are gone by now; testing "Cannot read" first would have called them
  // wrong paths.
  if (contains(text, "not found") || contains(text, "Cannot read")) {
    size_t a = text.find('\'');
    // With no first quote b becomes npos as well, so one test covers both quotes; without a pair,
    // the whole text is shown in parentheses.
    size_t b = a == std::string_view::npos ? a : text.find('\'', a + 1);
    if (b != std::string_view::npos)
      return format_text("I can't find the file `{}` — is the path right?", {text.substr(a + 1, b - a - 1)});
    return format_text("I can't find that file — is the path right? ({})", {text});
  }
  if (contains(text, "Circular import"))
    return format_text("Uh oh, there's a circular import loop! That would go on forever. ({})", {text});
  if (contains(text, "IMPORT requires"))
    return "The `IMPORT` line doesn't look right — it should be: `IMPORT \"filename\"`";
  return format_text("Something went wrong loading the file: {}", {text});
}

}  // namespace zv::core
