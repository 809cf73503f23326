/*
 * Turns a parser's error into a friendlier message by reading the source again. It takes the line
 * where the parser stopped from the error text, splits each line up to there into upper-cased
 * statements and keeps a stack of the blocks still open. On the stopping line a few misused
 * statements are recognised first; elsewhere a closer that does not fit the innermost block, or
 * the end of the source with a block open, is reported at the line that opened it. Lines are
 * counted in the combined source and go through the line map only when a message is written. No
 * result means that the parser's own report stands.
 */
#include "core/block_errors.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "util/text.h"

namespace zv::core {

namespace {

// The views point at string literals, so a Block can be copied freely. `kind` is both what closers
// are matched by and the word shown to the user.
struct Block {
  std::string_view kind;    // IF, FOR, WHILE, DO, SELECT CASE, SUB, FUNCTION
  std::string_view closer;  // END IF, NEXT, ...
  std::uint64_t line = 0;   // of the combined source
};

// The line the parser stopped at ("--> L:C"), 0 when the text names none.
std::uint64_t error_line(std::string_view text) {
  const std::size_t at = text.find("--> ");
  if (at == std::string_view::npos) return 0;
  std::uint64_t line = 0;
  const char* begin = text.data() + at + 4;
  // Reading stops at the first character that is not a digit, so "--> 12:5" gives 12. Without a
  // number there, `line` stays 0, which counts as no line.
  std::from_chars(begin, text.data() + text.size(), line);
  return line;
}

// One line's statements, upper-cased, without strings' contents and comments.
std::vector<std::string> statements_of(std::string_view line) {
  // Starts with one empty statement so that `back()` is valid from the first character. The line
  // `print "a:b" : next` gives `PRINT ""` and `NEXT`: the quotes stay but their contents go, so no
  // colon or keyword inside a string is taken for code.
  std::vector<std::string> out(1);
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
        out.back() += '"';
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.back() += '"';
    } else if (c == '\'') {
      break;
    } else if (c == ':') {
      out.emplace_back();
    } else {
      out.back() += util::ascii_upper(c);
    }
  }
  // Trimmed before the search for REM, which compares from the first character of a statement.
  for (std::string& s : out) s = std::string(util::trim_ascii_space(s));
  // REM starts a comment.
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Colons after REM have already split the comment into statements, so the later ones are
    // dropped too: `X = 1 : REM a : NEXT` leaves only `X = 1`.
    if (out[i] == "REM" || out[i].starts_with("REM ")) {
      out.resize(i);
      break;
    }
  }
  return out;
}

// The word must not run on into a longer name: `NEXT I` and `IF(` match NEXT and IF, but `FORMAT$`
// does not match FOR. The cast is needed because `isalnum` is undefined for negative values.
bool word_at_start(std::string_view s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  if (s.size() == word.size()) return true;
  const char c = s[word.size()];
  return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
}

// "END  IF" and "END IF" alike.
std::string squeezed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      // The first space of a run is kept and the rest skipped, tabs included, so that two-word
      // keywords can be compared with a single space.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Falls back to the line of the combined source when the map has no entry for it, and leaves out
// the file when the entry names none.
std::string location_of(std::uint64_t line, const LineMap& line_map) {
  if (const LineMapEntry* e = line_map_lookup(line_map, line)) {
    if (e->file) return "`" + util::printable(*e->file) + "` line " + std::to_string(e->line);
    return "line " + std::to_string(e->line);
  }
  return "line " + std::to_string(line);
}

std::string line_number_of(std::uint64_t line, const LineMap& line_map) {
  if (const LineMapEntry* e = line_map_lookup(line_map, line)) return std::to_string(e->line);
  return std::to_string(line);
}

// The common layout of the messages. `sentence` and `tip` go in unchanged, so they can carry
// Markdown of their own.
std::string message(std::uint64_t line, const LineMap& line_map, std::string_view sentence, std::string_view tip) {
  std::string out = "## Tivra-tan here!\n\n**Location:** " + location_of(line, line_map) + "\n\n";
  out += sentence;
  out += "\n\n---\n\n**Tivra-tan's Tip:** ";
  out += tip;
  out += "\n\nPress **F1** for help\n";
  return out;
}

// The names an INPUT, READ #, LINE INPUT #, SWAP, PUSH, QUEUE or ERASE statement stores into, as
// written after the statement's prompt or handle (PUSH's and QUEUE's array, before the value), with the
// statement's name; nothing for any other statement.
std::optional<std::pair<std::string_view, std::string_view>> stored_names(std::string_view s) {
  // Skips the handle: `READ #1, A(2)` gives "READ #" and " A(2)". Without a comma there are no
  // names to judge.
  const auto after_comma =
      [&](std::string_view keyword) -> std::optional<std::pair<std::string_view, std::string_view>> {
    const std::size_t comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    return std::make_pair(keyword, s.substr(comma + 1));
  };
  // Stops at the first comma, so that brackets or dots in the value being added are not mistaken
  // for part of the array's name. Without a comma the whole rest is taken.
  const auto array_before_comma = [&](std::string_view keyword) {
    const std::string_view rest = s.substr(keyword.size());
    return std::make_pair(keyword, rest.substr(0, rest.find(',')));
  };
  if (word_at_start(s, "LINE INPUT")) return after_comma("LINE INPUT #");
  if (word_at_start(s, "READ")) return after_comma("READ #");
  if (word_at_start(s, "SWAP")) return std::make_pair(std::string_view("SWAP"), s.substr(4));
  if (word_at_start(s, "ERASE")) return std::make_pair(std::string_view("ERASE"), s.substr(5));
  if (word_at_start(s, "PUSH")) return array_before_comma("PUSH");
  if (word_at_start(s, "QUEUE")) return array_before_comma("QUEUE");
  if (!word_at_start(s, "INPUT")) return std::nullopt;
  // After the prompt ("..." and its ; or ,) or the cursor text (WITH CURSOR("...")), when there is one.
  std::string_view rest = s.substr(5);
  // The last quote is the end of the prompt, as strings are already empty here. For `WITH
  // CURSOR("")` this also drops the opening bracket, which would otherwise look like an array
  // index.
  if (const std::size_t quote = rest.rfind('"'); quote != std::string_view::npos) {
    rest = util::trim_ascii_space(rest.substr(quote + 1));
    if (!rest.empty() && (rest.front() == ';' || rest.front() == ',' || rest.front() == ')'))
      rest.remove_prefix(1);
  }
  return std::make_pair(std::string_view("INPUT"), rest);
}

// `stored_names` of a statement, or of the statement a one-line IF runs after THEN or ELSE, when it
// stores into an element or a field; nothing otherwise.
std::optional<std::pair<std::string_view, std::string_view>> stores_into_element(std::string_view s) {
  // Tries the statement from its start, then again after each THEN and ELSE. In `IF X THEN INPUT
  // A(1)` the first try finds an IF and gives nothing; the second starts at 4 + 6 = 10, at `INPUT
  // A(1)`.
  for (std::size_t from = 0; from != std::string_view::npos;) {
    std::string_view part = s.substr(from);
    // Cut before ELSE, so that brackets in the other branch are not counted among this statement's
    // names.
    part = part.substr(0, part.find(" ELSE "));
    if (const auto names = stored_names(part);
        names && names->second.find_first_of("(.") != std::string_view::npos)
      return names;
    // `npos` is the largest value, so `min` picks whichever word comes first and ends the loop
    // when neither is left. Both words are six characters long with their spaces, hence the step
    // of 6.
    from = std::min(s.find(" THEN ", from), s.find(" ELSE ", from));
    if (from != std::string_view::npos) from += 6;
  }
  return std::nullopt;
}

// The refusal of an element or a field where `keyword` takes plain names, with the fix written out.
std::string plain_names_message(std::string_view keyword, std::uint64_t line, const LineMap& line_map) {
  // Compared with the exact names `stored_names` returns. A keyword added there gets the advice
  // about reading into a plain variable unless it has a branch here.
  const std::string kw(keyword);
  if (kw == "SWAP")
    return message(line, line_map,
                   "`SWAP` swaps two plain variables only (`SWAP a, b`), not array elements or records' fields.",
                   "Swap them through a plain variable: `t = qs(i)`, then `qs(i) = qs(j)` and `qs(j) = t`.");
  if (kw == "PUSH" || kw == "QUEUE")
    return message(line, line_map,
                   "`" + kw +
                       "` adds to an array named by a plain name (`" + kw +
                       " list, \"c\"`), not to an array element or a record's field.",
                   "Take the array into a plain variable, add to it, and store it back: `list = p.list`, `" + kw +
                       " list, \"c\"` and then `p.list = list`.");
  if (kw == "ERASE")
    return message(line, line_map, "`ERASE` empties arrays named by plain names (`ERASE list`), not an array element or a record's field.",
                   "Give the field a new empty array instead: `DIM none(0) AS STRING` and then `p.list = none`.");
  const std::string sentence =
      "`" + kw + "` stores into plain variable names only (`answer$`, `score`), not into an array element or a record's field.";
  if (kw == "INPUT")
    return message(line, line_map, sentence,
                   "Read into a plain variable, then store it where it goes: `INPUT \"Name? \"; answer$` and then "
                   "`names(i) = answer$`.");
  // The keywords that get here end in "#", so adding "1, v" makes a whole statement such as `READ
  // #1, v`.
  return message(line, line_map, sentence,
                 "Read into a plain variable, then store it where it goes: `" + kw + "1, v` and then `a(i) = v`.");
}

std::string open_block_message(const Block& open, std::string_view closer_found, std::uint64_t closer_line,
                               const LineMap& line_map) {
  const std::string where = line_number_of(open.line, line_map);
  std::string sentence = "The " + std::string(open.kind) + " on line " + where + " has no " +
                         std::string(open.closer) + ".";
  std::string tip = "Add `" + std::string(open.closer) + "` where the " + std::string(open.kind) + "'s statements end";
  if (closer_found.empty())
    tip += ", before the end of the file.";
  else
    tip += ", before the `" + std::string(closer_found) + "` on line " + line_number_of(closer_line, line_map) + ".";
  return message(open.line, line_map, sentence, tip);
}

}  // namespace

std::optional<std::string> friendly_block_error(std::string_view source, std::string_view error_text,
                                                const LineMap& line_map) {
  const std::uint64_t stop = error_line(error_text);
  // Without a stopping line there is no telling how far the source was accepted, so nothing is
  // guessed.
  if (stop == 0) return std::nullopt;
  std::vector<Block> open;
  std::uint64_t number = 0;
  std::size_t start = 0;
  // The `<=` counts the empty line after a final newline: "A\n" has two lines. If the loop runs to
  // its end, `number` is the count of lines.
  while (start <= source.size()) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    const std::string_view raw = source.substr(start, end - start);
    ++number;
    // Lines after the stop have no part in the error. Leaving here makes `number` one more than
    // `stop`, which keeps the end-of-source report after the loop from being made.
    if (number > stop) break;
    for (const std::string& st : statements_of(raw)) {
      const std::string s = squeezed(st);
      // Forms that scenes don't have: the statement the parser stopped at.
      if (number == stop && (s.starts_with("GOTO SCENE") || s.starts_with("GO TO SCENE")))
        return message(number, line_map, "Scenes have no `GOTO SCENE`: a `BEGIN SCENE \"name\"` ... `END SCENE` block runs where it is written, once, and cleans up after itself.",
                       "To go from one scene to another, keep the scene's name in a variable and choose the scene "
                       "with `SELECT CASE` in a loop, as the guide's Scenes section shows.");
      // A statement that takes plain names, given an element or a field: the statement the parser
      // stopped at.
      if (const auto names = number == stop ? stores_into_element(s) : std::nullopt)
        return plain_names_message(names->first, number, line_map);
      if (number == stop && word_at_start(s, "GPRINT"))
        return message(number, line_map,
                       "`GPRINT` writes text at the text cursor, as `PRINT` does: its items are joined by "
                       "semicolons (`GPRINT \"Time: \"; t; \" s\"`), with no position before them.",
                       "Move the text cursor first with `LOCATE row, column` (rows and columns of the current "
                       "font), then `GPRINT` the text: `LOCATE 3, 70 : GPRINT t; \" s\"`. For a picture of "
                       "text to place anywhere, use `TEXTTOIMAGE`.");
      // "END SCENE" is nine characters long, so a longer statement has something after it, such as
      // a name in quotes.
      if (number == stop && s.starts_with("END SCENE") && s.size() > 9)
        return message(number, line_map, "`END SCENE` takes nothing after it: the scene's name goes on its `BEGIN SCENE \"name\"` line.",
                       "Write `END SCENE` alone on its line.");
      // Handles one closer. If its kind is open but not innermost, the innermost block is the one
      // lacking its end: an `END IF` that arrives while a FOR is open inside the IF reports the
      // FOR. A match pops the block and returns nothing.
      const auto close = [&](std::string_view kind, std::string_view written) -> std::optional<std::string> {
        bool found = false;
        for (const Block& b : open) found = found || b.kind == kind;
        if (!found) return std::nullopt;  // a stray closer: the parser's report stands
        if (open.back().kind != kind) return open_block_message(open.back(), written, number, line_map);
        open.pop_back();
        return std::nullopt;
      };
      std::optional<std::string> found;
      // Only an IF that ends in THEN opens a block; `IF A THEN B = 1` is complete in itself.
      // Comments are gone by now, so a remark after THEN makes no difference.
      if (word_at_start(s, "IF")) {
        if (s.ends_with(" THEN") || s == "THEN") open.push_back({"IF", "END IF", number});
      } else if (word_at_start(s, "FOR")) {
        // Only the start of a statement is tested, so `EXIT FOR` opens nothing, and neither does
        // `END SUB` further down.
        open.push_back({"FOR", "NEXT", number});
      } else if (word_at_start(s, "WHILE")) {
        open.push_back({"WHILE", "WEND", number});
      } else if (word_at_start(s, "DO")) {
        open.push_back({"DO", "LOOP", number});
      } else if (word_at_start(s, "SELECT CASE")) {
        open.push_back({"SELECT CASE", "END SELECT", number});
      } else if (word_at_start(s, "SUB")) {
        open.push_back({"SUB", "END SUB", number});
      } else if (word_at_start(s, "FUNCTION")) {
        open.push_back({"FUNCTION", "END FUNCTION", number});
      } else if (word_at_start(s, "END IF") || word_at_start(s, "ENDIF")) {
        // Both spellings close the same block, and a message shows `END IF` for either.
        found = close("IF", "END IF");
      } else if (word_at_start(s, "NEXT")) {
        found = close("FOR", "NEXT");
      } else if (word_at_start(s, "WEND") || word_at_start(s, "END WHILE")) {
        found = close("WHILE", "WEND");
      } else if (word_at_start(s, "LOOP")) {
        found = close("DO", "LOOP");
      } else if (word_at_start(s, "END SELECT")) {
        found = close("SELECT CASE", "END SELECT");
      } else if (word_at_start(s, "END SUB")) {
        found = close("SUB", "END SUB");
      } else if (word_at_start(s, "END FUNCTION")) {
        found = close("FUNCTION", "END FUNCTION");
      }
      // The first mismatch in reading order is reported, even well before the stopping line,
      // because later ones may only follow from it.
      if (found) return found;
    }
    start = end + 1;
  }
  // The parser stopped at or past the last line: the file ended inside the innermost block still open.
  if (stop >= number && !open.empty()) return open_block_message(open.back(), {}, 0, line_map);
  // Reached when the blocks balance, or when the parser stopped before the end: blocks open at
  // that point may still be closed further on, so they are not blamed.
  return std::nullopt;
}

}  // namespace zv::core
