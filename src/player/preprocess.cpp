#include "player/preprocess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "builtins/filesystem.h"
#include "util/file_read.h"
#include "util/game_name.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zv::player {
using util::ascii_iequals;
namespace fs = std::filesystem;

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Upper-case form of one code point as far as the head keywords need it: ASCII letters and
// dotless i (U+0131) are the only code points whose upper case is a single capital I, M, P,
// O, R, T or E; every other code point can never match those letters.
char32_t upper_for_keyword(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c == 0x131) return 'I';
  return c;
}

// Whether the upper-cased `s` begins with `prefix` (ASCII capitals and spaces).
bool upper_starts_with(std::string_view s, std::string_view prefix) {
  size_t pos = 0;
  for (char want : prefix) {
    if (pos >= s.size()) return false;
    char32_t c = utf8::decode(s, pos);
    if (upper_for_keyword(c) != static_cast<char32_t>(want)) return false;
  }
  return true;
}

// A key under which two path texts naming the same file compare equal.
std::string identity_key(const std::string& path) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(fs::path(path), ec);
  if (!ec) return canon.string();
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (!ec) return abs.lexically_normal().string();
  return fs::path(path).lexically_normal().string();
}

struct ExpansionState {
  // Imports are read only inside the game's folder (the main file's), as LOADTEXT reads.
  std::shared_ptr<builtins::SandboxFs> files;
  PreprocessedSource out;
  std::unordered_set<std::string> chain_texts;
  std::unordered_set<std::string> chain_keys;
  size_t depth = 0;
  size_t imported = 0;  // files expanded for an IMPORT line so far, in the whole source
};

// The folders of `rel`, a file's name inside the game's folder (judged already).
std::vector<std::string> folder_parts(const std::string& rel) {
  auto parts = util::judge_game_name(rel);
  if (!parts.ok() || parts->empty()) return {};
  parts->pop_back();
  return std::move(parts).value();
}

// `path` names the file for messages and the line map; `rel` names it inside the game's folder.
Status expand_file(ExpansionState& st, const std::string& content, const std::string& path, const std::string& rel) {
  std::string key = identity_key(path);
  if (st.chain_texts.count(path) || st.chain_keys.count(key) || st.depth >= kMaxImportDepth)
    return err("Circular import detected: " + path);
  st.chain_texts.insert(path);
  st.chain_keys.insert(key);
  ++st.depth;
  auto shared_path = std::make_shared<const std::string>(path);

  auto leave = [&] {
    st.chain_texts.erase(path);
    st.chain_keys.erase(key);
    --st.depth;
  };

  // Split into lines: '\n' ends a line and drops a '\r' right before it; a non-empty rest
  // after the last '\n' is a last line as it stands.
  std::vector<std::string_view> lines;
  std::string_view text = content;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }

  bool header = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view trimmed = trim_unicode_space(line);
    if (header && upper_starts_with(trimmed, "IMPORT ")) {
      auto name = parse_import_line(trimmed);
      if (!name) {
        leave();
        return err(std::move(name).error());
      }
      // The name is judged as every name of a game file is, read from the importing file's folder: it
      // may not climb above the game folder, and the reads below follow no link out of it.
      if (auto judged = util::judge_game_name(name.value(), folder_parts(rel)); !judged.ok()) {
        leave();
        return err(util::refused_name_text(name.value(), judged.error()));
      }
      std::string candidate = resolve_import_path(path, name.value());
      std::string chosen;
      std::string chosen_rel = resolve_import_path(rel, name.value());
      if (!st.files->exists(chosen_rel)) {
        std::string stripped = name.value();
        for (size_t p; (p = stripped.find(".bas")) != std::string::npos;) stripped.erase(p, 4);
        const std::string second_rel = resolve_import_path(rel, stripped);
        if (!stripped.empty() && st.files->exists(second_rel)) {
          chosen = resolve_import_path(path, stripped);
          chosen_rel = second_rel;
        } else {
          // A name that leads out of the folder is refused with the reader's own message.
          auto refused = st.files->read_text_at_most(chosen_rel, 0);
          leave();
          if (!refused.ok() && refused.error().starts_with("Access denied")) return err(refused.error());
          return err("Import file not found: " + name.value() + " (tried " + candidate + ")");
        }
      } else {
        chosen = candidate;
      }
      // Counted before the file is read: a chain of small files, each importing the next twice,
      // would otherwise expand 2^depth times.
      if (++st.imported > kMaxImportedFiles) {
        leave();
        return err("Too many imports: expanding '" + chosen + "' would make more than " +
                   std::to_string(kMaxImportedFiles) + " imported files in the game's source (a file imported "
                   "twice counts twice)");
      }
      auto imported = st.files->read_text_at_most(chosen_rel, kMaxSourceBytes);
      if (!imported.ok()) {
        leave();
        // A read failure names the file as the rest of the messages do; a refusal stays as it is.
        const std::string why = builtins::read_failure_reason(imported.error(), chosen_rel);
        if (why.size() == imported.error().size()) return err(std::move(imported).error());
        return err("Cannot read '" + chosen + "': " + why);
      }
      if (auto s = expand_file(st, imported.value(), chosen, chosen_rel); !s) {
        leave();
        return s;
      }
      continue;
    }
    if (!trimmed.empty() && trimmed[0] != '\'') {
      header = header && upper_starts_with(trimmed, "REM ");
    }
    if (st.out.source.size() + line.size() >= kMaxSourceBytes) {
      leave();
      return err("The game's source with its imports is larger than " + util::byte_size_text(kMaxSourceBytes));
    }
    st.out.source.append(line);
    st.out.source.push_back('\n');
    st.out.line_map.push_back(LineMapEntry{shared_path, static_cast<uint32_t>(i + 1)});
  }
  leave();
  return {};
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t p = begin;
    char32_t c = utf8::decode(s, p);
    if (!is_unicode_space(c)) break;
    begin = p;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t cp_start = end - 1;
    while (cp_start > begin && (static_cast<unsigned char>(s[cp_start]) & 0xC0) == 0x80) --cp_start;
    size_t p = cp_start;
    char32_t c = utf8::decode(s, p);
    if (p != end || !is_unicode_space(c)) break;
    end = cp_start;
  }
  return s.substr(begin, end - begin);
}

Result<std::string, std::string> read_source_file(const std::string& path) {
  auto fail = [&](const std::string& why) { return err("Cannot read '" + path + "': " + why); };
  auto data = util::read_regular_text_file(path, kMaxSourceBytes);
  if (!data) return fail(data.error());
  if (!utf8::valid(*data)) return fail("stream did not contain valid UTF-8");
  return std::move(data).value();
}

Result<std::string, std::string> parse_import_line(std::string_view trimmed_line) {
  std::string_view line = trim_unicode_space(trimmed_line);
  if (line.size() > 6 && ascii_iequals(line.substr(0, 6), "import")) {
    std::string_view rest = trim_unicode_space(line.substr(6));
    if (!rest.empty() && rest[0] == '"') {
      size_t close = rest.find('"', 1);
      if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
    }
    return err("#IMPORT requires a quoted filename: " + std::string(line));
  }
  return err("Invalid IMPORT syntax: " + std::string(line));
}

std::string resolve_import_path(const std::string& importing_path, const std::string& name) {
  fs::path importing(importing_path);
  fs::path folder;
  if (importing.empty() || importing == importing.root_path()) {
    folder = ".";
  } else {
    folder = importing.parent_path();
  }
  fs::path joined = folder / fs::path(name);
  fs::path last = joined.filename();
  std::string result = joined.string();
  if (!last.empty() && last != "." && last != ".." && !last.has_extension()) result += ".bas";
  return result;
}

Result<PreprocessedSource, std::string> load_source_with_imports(const std::string& main_path) {
  auto content = read_source_file(main_path);
  if (!content) return err(std::move(content).error());
  ExpansionState st;
  const fs::path main(main_path);
  st.files = std::make_shared<builtins::SandboxFs>(main.has_parent_path() ? main.parent_path() : fs::path("."));
  if (auto s = expand_file(st, content.value(), main_path, main.filename().string()); !s)
    return err(std::move(s).error());
  return std::move(st.out);
}

}  // namespace zv::player
