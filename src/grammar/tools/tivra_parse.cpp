// tivra-parse [--rule NAME] FILE
// Prints the parse tree of FILE as an indented outline, or the parse error.
// Exit status 0 when the file parses, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "grammar/parse_tree.h"
#include "util/text.h"

namespace {

int usage() {
  std::cerr << "usage: tivra-parse [--rule NAME] FILE\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::grammar;
  Rule start = Rule::program;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rule") {
      if (++i >= argc) return usage();
      auto r = rule_from_name(argv[i]);
      if (!r) {
        std::cerr << "tivra-parse: unknown rule: " << argv[i] << "\n";
        return 1;
      }
      start = *r;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!file.empty() || (a.size() > 1 && a[0] == '-')) {
      return usage();
    } else {
      file = a;
    }
  }
  if (file.empty()) return usage();
  auto source = zv::util::read_whole_file(file);
  if (!source.ok()) {
    std::cerr << "tivra-parse: cannot open " << file << "\n";
    return 1;
  }
  auto result = parse_entry(start, source.value());
  if (!result) {
    std::cout << result.error().render() << "\n";
    return 1;
  }
  std::cout << result.value().outline();
  return 0;
}
