// A keyword is one only where its word ends: a name that begins with any word the grammar reads as a
// keyword, followed by a letter, a digit, "_" or "$", is a name in every place a name stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "grammar/parse_tree.h"
#include "syntax/ast_builder.h"
#include "syntax/builtin_names.h"
#include "syntax/dump.h"

namespace zv::syntax {
namespace {

namespace fs = std::filesystem;

// Every keyword text of the grammar's rule files, in lower case.
std::vector<std::string> grammar_keywords() {
  std::set<std::string> words;
  const std::regex keyword(R"re([KW]\("([A-Za-z0-9_]+)"\))re");
  for (const auto& entry : fs::directory_iterator(fs::path(ZV_SOURCE_DIR) / "src" / "grammar")) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("rules", 0) != 0 || entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), keyword), end; it != end; ++it) {
      std::string word = (*it)[1].str();
      std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
      words.insert(word);
    }
  }
  return {words.begin(), words.end()};
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The tree's dump, or the parse or build error.
std::string dump_of(const std::string& source) {
  auto tree = grammar::parse_program(source);
  if (!tree) return "parse error:\n" + tree.error().render();
  auto program = build_program(*tree);
  if (!program) return "build error: " + program.error();
  return dump_program(*program);
}

// The name in every place a name stands: stored plainly, by element and by field, after THEN and
// ELSE, in a block, as a FOR counter, a label, a GOTO's target and a parameter, and read.
constexpr const char* kPlaces =
    "@ = 1\nPRINT @\n@(1) = 2\n@.f = 3\nIF 1 THEN @ = 1 ELSE @ = 2\nWHILE 1\n  @ = @ + 1\nWEND\n"
    "FOR @ = 1 TO 2 STEP 1\nNEXT @\n@:\nGOTO @\nSUB S(@)\n  @ = 1\nEND SUB\n";

TEST(KeywordNames, ANameThatBeginsWithAnyKeywordIsAName) {
  const std::vector<std::string> keywords = grammar_keywords();
  ASSERT_GT(keywords.size(), 250u) << "the grammar's rule files were not found or not read";
  // The same program with a name of no keyword's letters and the same length gives the expected tree.
  std::map<std::string, std::string> expected_by_neutral;
  std::vector<std::string> wrong;
  for (const std::string& keyword : keywords) {
    for (const std::string suffix : {"x", "_1", "2", "$"}) {
      const std::string name = keyword + suffix;
      const std::string neutral = std::string(keyword.size(), 'q') + suffix;
      auto [it, fresh] = expected_by_neutral.try_emplace(neutral);
      if (fresh) it->second = dump_of(replace_all(kPlaces, "@", neutral));
      const std::string want = replace_all(it->second, upper(neutral), upper(name));
      const std::string got = dump_of(replace_all(kPlaces, "@", name));
      if (got != want) wrong.push_back(name + ":\n" + got + "\nwanted:\n" + want);
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " names read otherwise, the first:\n" << wrong.front();
}

// The statement words the grammar's rule files run together (`K("hide"), W("sprite")`: HIDESPRITE),
// each run of two or more words joined, in lower case.
std::vector<std::string> grammar_words_run_together() {
  std::set<std::string> joined;
  const std::regex run(R"re(K\("([a-z0-9_]+)"\)((?:, *[KW]\("[a-z0-9_]+"\))+))re");
  const std::regex next(R"re([KW]\("([a-z0-9_]+)"\))re");
  for (const auto& entry : fs::directory_iterator(fs::path(ZV_SOURCE_DIR) / "src" / "grammar")) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("rules", 0) != 0 || entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), run), end; it != end; ++it) {
      std::string word = (*it)[1].str();
      const std::string rest = (*it)[2].str();
      for (std::sregex_iterator w(rest.begin(), rest.end(), next); w != end; ++w) joined.insert(word += (*w)[1].str());
    }
  }
  return {joined.begin(), joined.end()};
}

// The names a program can't give a variable are exactly the grammar's words, and statement words run
// together, that it reads as a statement, a clause or an operator where a name stands: stored by element,
// printed, read into a variable, stored and printed plainly. Each is either a builtin value's name or
// listed in kKeywordNames, and each listed name is one of them.
TEST(KeywordNames, TheRefusedNamesAreTheWordsTheGrammarReadsAsKeywords) {
  std::vector<std::string> candidates = grammar_keywords();
  const std::vector<std::string> joined = grammar_words_run_together();
  ASSERT_GT(joined.size(), 50u) << "the grammar's rule files were not found or not read";
  candidates.insert(candidates.end(), joined.begin(), joined.end());
  constexpr const char* kProbes[] = {"@(1) = 1\n", "PRINT @(1)\n", "x = @(1)\n", "@ = 1\n", "PRINT @\n"};
  std::set<std::string> read_as_keywords;
  // The neutral name's dumps, by its length and the probe: words of one length share them.
  std::map<std::pair<std::size_t, const char*>, std::string> neutral_dumps;
  for (const std::string& word : candidates) {
    const std::string neutral(word.size(), 'q');
    for (const char* probe : kProbes) {
      auto [it, fresh] = neutral_dumps.try_emplace({word.size(), probe});
      if (fresh) it->second = dump_of(replace_all(probe, "@", neutral));
      const std::string want = replace_all(it->second, upper(neutral), upper(word));
      if (dump_of(replace_all(probe, "@", word)) != want) {
        read_as_keywords.insert(upper(word));
        break;
      }
    }
  }
  std::set<std::string> refused;
  for (std::string_view name : kKeywordNames) {
    EXPECT_TRUE(is_keyword_name(name)) << name << ": the list is not sorted";
    refused.insert(std::string(name));
  }
  EXPECT_EQ(refused.size(), kKeywordNames.size()) << "a name is listed twice";
  for (const BuiltinValueName& b : kBuiltinValueNames)
    if (read_as_keywords.count(std::string(b.name))) refused.insert(std::string(b.name));
  EXPECT_EQ(read_as_keywords, refused);
}

// A statement's first word run together with what follows is a name now: the forms that were read as
// the statement once are the ordinary syntax error, on their own line.
TEST(KeywordNames, StatementWordsRunTogetherWithTheirArgumentsAreASyntaxError) {
  for (const char* line : {"CIRCLEx, y, r", "CALLFoo()", "DEFINE SUBFoo()", "SUBMAIN()", "GOTOthere",
                           "FORi = 1 TO 2", "LOADIMGF$, N$"}) {
    auto tree = grammar::parse_program(std::string("x = 1\n") + line + "\ny = 2\n");
    ASSERT_FALSE(tree.ok()) << line;
    EXPECT_EQ(tree.error().line, 2u) << line;
  }
}

}  // namespace
}  // namespace zv::syntax
