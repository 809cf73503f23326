// Builtins that make values from outside text (LOADJSON, DESERIALIZE$, SPLIT$) refuse what would not
// fit before they make it, and give up at once when the run ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builtins/json.h"
#include "fake_host.h"
#include "support/bounded.h"
#include "util/temp_dir.h"

namespace zv::builtins {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::FakeHost;

// A list of `count` empty lists: a few bytes of text for each value it makes.
std::string empty_lists(std::size_t count) {
  std::string text = "[";
  text.reserve(count * 3 + 2);
  for (std::size_t i = 0; i < count; ++i) text += "[],";
  text += "[]]";
  return text;
}

class BoundedBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = TempDir::create("zv-bounds-");
    ASSERT_TRUE(t.ok());
    tmp_.emplace(std::move(t).value());
    host_.emplace(std::make_shared<SandboxFs>(tmp_->path()));
  }
  Value call(std::string_view name, Value arg) {
    BuiltinBody fn = body_of(file_builtins(), name);
    if (!fn) fn = body_of(string_builtins(), name);
    return fn(*host_, {std::move(arg)});
  }
  // What a call left: its keyword, message and the kind of value it gave, one line.
  std::string outcome(const Value& v) {
    std::string line = std::string(core::kind_name(v.kind())) + " " + std::to_string(v.display().size());
    for (const auto& e : host_->errors) line += " | " + e.keyword + ": " + e.message;
    host_->errors.clear();
    return line;
  }

  std::optional<TempDir> tmp_;
  std::optional<FakeHost> host_;
};

// Three million empty lists (9 MB of text) would take over a gigabyte as values: the text alone is
// reckoned and refused, in a child that may not grow by more than 256 MiB.
TEST_F(BoundedBuiltins, JsonPastTheBoundIsRefusedBeforeItIsBuilt) {
  const std::string text = empty_lists(3'000'000);
  std::ofstream(tmp_->path() / "big.json", std::ios::binary) << text;
  const std::string report = (tmp_->path() / "report.txt").string();
  const auto run = ::zv::testing::run_bounded(
      [&] {
        std::ofstream out(report);
        out << outcome(call("LOADJSON", Value("big.json"))) << "\n";
        out << outcome(call("DESERIALIZE$", Value(text))) << "\n";
        return true;
      },
      256, 60);
  ASSERT_TRUE(run.finished) << run.why;
  RecordProperty("refused documents", std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  std::ifstream in(report);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string over = "the values would take more than 512 MiB once read";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Object 2 | LOADJSON: 'big.json' is too large: " + over,
                       "String 0 | DESERIALIZE$: The text is too large: " + over,
                   }));
}

// A run that ends while a long document is read: the read stops at the next check, gives the
// placeholder and reports nothing. `after` is how many checks answer "go on" first: none stops the
// reckoning, thirty stop the building that follows it (the reckoning of 100,001 values asks 24 times).
TEST_F(BoundedBuiltins, JsonReadStopsWhenTheRunEnds) {
  std::string text = "[0";
  for (int i = 0; i < 100'000; ++i) text += ",0";
  text += "]";
  std::ofstream(tmp_->path() / "long.json", std::ios::binary) << text;
  for (const int after : {0, 30}) {
    for (const auto& [name, arg, placeholder] : {std::tuple{"LOADJSON", "long.json", "Object 2"},
                                                 std::tuple{"DESERIALIZE$", text.c_str(), "String 0"}}) {
      int asked = 0;
      host_->stop_when = [&] { return ++asked > after; };
      EXPECT_EQ(outcome(call(name, Value(arg))), placeholder) << name << " after " << after;
      EXPECT_EQ(asked, after + 1) << name << ": asked again after it answered stop";
    }
  }
  // Within the bounds and not stopped, the same text reads whole.
  host_->stop_when = {};
  const Value whole = call("DESERIALIZE$", Value(text));
  ASSERT_NE(whole.as_array(), nullptr);
  EXPECT_EQ(whole.as_array()->size(), 100'001u);
}

// SPLIT$ keeps DIM's element cap, counted before any piece is made; the text alone (16 MiB) is all the
// child may hold beside its pieces.
TEST_F(BoundedBuiltins, SplitPastTheElementCapIsRefused) {
  const std::string report = (tmp_->path() / "split.txt").string();
  const auto run = ::zv::testing::run_bounded(
      [&] {
        std::ofstream out(report);
        const std::size_t n = core::kMaxArrayElements;
        for (const auto& [text, delim] : {std::pair{std::string(n, ','), std::string(",")},
                                          std::pair{std::string(n + 1, 'x'), std::string()}}) {
          out << outcome(testing::call(string_builtins(), *host_, "SPLIT$", {Value(text), Value(delim)})) << "\n";
        }
        return true;
      },
      160, 60);
  ASSERT_TRUE(run.finished) << run.why;
  std::ifstream in(report);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string refused = "Array 2 | SPLIT$: " + core::array_too_large_error();
  EXPECT_EQ(lines, (std::vector<std::string>{refused, refused}));
}

}  // namespace
}  // namespace zv::builtins
