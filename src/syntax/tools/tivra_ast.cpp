// tivra-ast FILE
// Reads FILE with its IMPORT lines expanded, parses it, builds the syntax tree and prints it in the
// canonical dump form (syntax/dump.h), statements located by the file and line they were written in.
// Exit status 0 on success, 1 on an import, parse or build error (printed on standard error).
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_set>

#include "grammar/parse_tree.h"
#include "syntax/ast_builder.h"
#include "syntax/dump.h"
#include "util/line_map.h"
#include "util/text.h"

namespace {

// The developer tool's own expansion of head-of-file IMPORT lines (the player's loader does the same
// for games): the imported file's lines replace the IMPORT line, relative to the importing file.
struct Expansion {
  std::string source;
  zv::LineMap map;
  std::unordered_set<std::string> chain;
};

bool read_file(const std::string& path, std::string& out, std::string& error) {
  auto text = zv::util::read_whole_file(path);
  if (!text.ok()) {
    error = "Cannot read '" + path + "'";
    return false;
  }
  out = std::move(text).value();
  return true;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

std::string resolve(const std::string& from, const std::string& name) {
  std::string dir;
  auto slash = from.rfind('/');
  if (slash != std::string::npos) dir = from.substr(0, slash + 1);
  std::string path = (!name.empty() && name[0] == '/') ? name : dir + name;
  auto last = path.rfind('/');
  std::string leaf = last == std::string::npos ? path : path.substr(last + 1);
  if (leaf.find('.') == std::string::npos) path += ".bas";
  return path;
}

bool expand(Expansion& st, const std::string& content, const std::string& path, std::string& error) {
  if (st.chain.count(path)) {
    error = "Circular import detected: " + path;
    return false;
  }
  st.chain.insert(path);
  auto file = std::make_shared<const std::string>(path);
  bool header = true;
  uint32_t number = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    std::string line = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? content.size() : nl + 1;
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    std::string t = trim(line), up = zv::util::ascii_upper(t);
    if (header && up.rfind("IMPORT ", 0) == 0) {
      std::string rest = trim(std::string_view(t).substr(6));
      auto q2 = rest.size() > 1 && rest[0] == '"' ? rest.find('"', 1) : std::string::npos;
      if (q2 == std::string::npos) {
        error = "#IMPORT requires a quoted filename: " + t;
        return false;
      }
      std::string name = rest.substr(1, q2 - 1), target = resolve(path, name), text;
      if (!std::ifstream(target)) {
        std::string alt = name;
        for (size_t p; (p = alt.find(".bas")) != std::string::npos;) alt.erase(p, 4);
        std::string second = resolve(path, alt);
        if (!std::ifstream(second)) {
          error = "Import file not found: " + name + " (tried " + target + ")";
          return false;
        }
        target = second;
      }
      if (!read_file(target, text, error) || !expand(st, text, target, error)) return false;
      continue;
    }
    if (!t.empty() && t[0] != '\'' && !(up.size() >= 4 && up.rfind("REM ", 0) == 0)) header = false;
    st.source += line;
    st.source += '\n';
    st.map.push_back(zv::LineMapEntry{file, number});
  }
  st.chain.erase(path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]).rfind('-', 0) == 0) {
    std::cerr << "usage: tivra-ast FILE\n";
    return argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") ? 0 : 1;
  }
  const std::string path = argv[1];
  std::string content, error;
  Expansion st;
  if (!read_file(path, content, error) || !expand(st, content, path, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  auto tree = zv::grammar::parse_program(st.source);
  if (!tree) {
    std::cerr << tree.error().render() << "\n";
    return 1;
  }
  auto program = zv::syntax::build_program_with_line_map(*tree, st.map);
  if (!program) {
    std::cerr << program.error() << "\n";
    return 1;
  }
  std::cout << zv::syntax::dump_program(*program);
  return 0;
}
