/*
 * Runs the file builtins against a FakeHost whose file system is rooted in a fresh temporary game
 * folder. A test calls a builtin by name through the fixture and looks at two results: the value
 * returned and the errors the host has recorded. For the handle queries the test opens files or
 * DATA blocks directly on the host's handle table, moves them along there, and asks the builtins
 * what they see. The recorded errors pile up within a test, so loops that count them clear the
 * list first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_host.h"
#include "support/game_names.h"
#include "util/temp_dir.h"
#include "util/text.h"

namespace zv::builtins {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::FakeHost;

class FileBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = TempDir::create("zv-fileio-");
    ASSERT_TRUE(t.ok());
    tmp_.emplace(std::move(t).value());
    // The game folder lies one level below the temporary one, which leaves room for a real file
    // outside the root that '../outside.txt' would name.
    game_ = tmp_->path() / "game";
    fs::create_directories(game_ / "levels");
    // Four lines on purpose: one ending in CRLF, one in a plain line break, an empty one, and a
    // last one without a break. The temporary stream closes at the end of the statement, so the
    // text is on disk before a test reads it.
    std::ofstream(game_ / "notes.txt", std::ios::binary) << "one\r\ntwo\n\nlast";
    std::ofstream(tmp_->path() / "outside.txt") << "secret";
    host_.emplace(std::make_shared<SandboxFs>(game_));
  }
  Value call(std::string_view name, Value arg) {
    return testing::call(file_builtins(), *host_, name, {std::move(arg)});
  }
  std::int64_t call_int(std::string_view name, Value arg) {
    const Value v = call(name, std::move(arg));
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(v.is_integer()) << name << " gave " << v.debug_text();
    return v.to_integer();
  }

  // Members are destroyed in reverse order, so the host goes before the folder its file system
  // works in. Both are optional because they are only built in SetUp.
  std::optional<TempDir> tmp_;
  fs::path game_;
  std::optional<FakeHost> host_;
};

TEST_F(FileBuiltins, LoadTextReturnsTheFileUnchanged) {
  EXPECT_EQ(call("LOADTEXT", Value("notes.txt")).display(), "one\r\ntwo\n\nlast");
  EXPECT_TRUE(host_->errors.empty());
}

TEST_F(FileBuiltins, LoadTextOfAMissingFileRaisesAndGivesTheEmptyText) {
  const Value v = call("LOADTEXT", Value("missing.txt"));
  EXPECT_TRUE(v.is_string());
  EXPECT_EQ(v.display(), "");
  ASSERT_EQ(host_->errors.size(), 1u);
  EXPECT_EQ(host_->errors[0].keyword, "LOADTEXT");
  // rfind with position 0 is a prefix test: it gives 0 only if the message starts with this text,
  // and leaves the rest of the wording open.
  EXPECT_EQ(host_->errors[0].message.rfind("Cannot read 'missing.txt'", 0), 0u) << host_->errors[0].message;
  EXPECT_FALSE(host_->errors[0].hint.has_value());
}

TEST_F(FileBuiltins, LoadJson) {
  std::ofstream(game_ / "ok.json") << " {\"a\": 1, \"b\": [2.5, \"x\"]}\n";
  std::ofstream(game_ / "bad.json") << "abc";
  const Value ok = call("LOADJSON", Value("ok.json"));
  ASSERT_NE(ok.as_object(), nullptr) << ok.debug_text();
  // Filled from inside the callback; it stays empty if the field is missing, which the assertion
  // below catches before the value is used.
  std::optional<Value> a;
  ok.as_object()->inspect([&](const core::FieldMap& fields) {
    if (auto it = fields.find("a"); it != fields.end()) a = it->second;
  });
  ASSERT_TRUE(a && a->is_integer());
  EXPECT_EQ(a->to_integer(), 1);
  EXPECT_TRUE(host_->errors.empty());

  struct Failure {
    const char* file;
    const char* message_start;
    std::optional<std::string> hint;
  };
  // Text that does not parse comes with a hint, a file that cannot be read comes without one. Both
  // still return an empty object, so the caller gets a value of the expected type.
  for (const auto& f : {Failure{"bad.json", "JSON parse error: ", "Check that the file contains valid JSON"},
                        Failure{"none.json", "Cannot read 'none.json'", std::nullopt}}) {
    host_->errors.clear();
    const Value v = call("LOADJSON", Value(f.file));
    ASSERT_NE(v.as_object(), nullptr) << f.file;
    EXPECT_EQ(v.as_object()->size(), 0u);
    ASSERT_EQ(host_->errors.size(), 1u) << f.file;
    EXPECT_EQ(host_->errors[0].keyword, "LOADJSON");
    EXPECT_EQ(host_->errors[0].message.rfind(f.message_start, 0), 0u) << host_->errors[0].message;
    // The message has to go on after the prefix, so a bare 'JSON parse error: ' without a reason
    // fails.
    EXPECT_GT(host_->errors[0].message.size(), std::string_view(f.message_start).size());
    EXPECT_EQ(host_->errors[0].hint, f.hint);
  }
}

TEST_F(FileBuiltins, FileExistsNeverRaises) {
  std::ofstream(game_ / "7") << "x";
  // A folder counts as existing, and the number 7.0 is taken as the file name '7'. The file
  // outside the game folder does exist, yet the answer is 0 and no error is raised.
  const std::vector<std::pair<Value, std::int64_t>> cases = {
      {Value("notes.txt"), 1}, {Value("levels"), 1},         {Value("nope.txt"), 0},
      {Value(7.0), 1},         {Value("../outside.txt"), 0},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(call_int("FILEEXISTS", name), want) << name.display();
  EXPECT_TRUE(host_->errors.empty());
}

// The names of the one table through FILEEXISTS and LOADTEXT: a file that exists where an accepted
// name lands is found and read; a refused name is 0 for FILEEXISTS and LOADTEXT's error says why.
TEST_F(FileBuiltins, NamesOfTheTableThroughFileExistsAndLoadText) {
  for (const auto& c : zv::testing::game_name_cases()) {
    SCOPED_TRACE(util::printable(c.name));
    // An empty lands marks a name that must be refused; otherwise it is the path below the game
    // folder where the file is expected.
    if (!c.lands.empty()) {
      // An ofstream does not create folders, so the parent has to exist before the file is
      // written.
      fs::create_directories((game_ / c.lands).parent_path());
      std::ofstream(game_ / c.lands, std::ios::binary) << "saved";
    }
    host_->errors.clear();
    EXPECT_EQ(call_int("FILEEXISTS", Value(c.name)), c.lands.empty() ? 0 : 1);
    const Value text = call("LOADTEXT", Value(c.name));
    if (c.lands.empty()) {
      // The list was cleared before both calls, so one entry is the total for FILEEXISTS and
      // LOADTEXT together.
      ASSERT_EQ(host_->errors.size(), 1u);
      EXPECT_NE(host_->errors[0].message.find(c.why), std::string::npos) << host_->errors[0].message;
    } else {
      EXPECT_TRUE(host_->errors.empty());
      EXPECT_EQ(text.display(), "saved");
    }
  }
}

TEST_F(FileBuiltins, HandleQueriesOfUnusedNumbers) {
  // 0 and 255 are the two ends of the valid range, and the text '3' is accepted as a number. An
  // unused handle is not an error: it reads as at its end, not open, and -1 for position and
  // length.
  for (const Value& h : {Value(1), Value(255), Value(0), Value("3")}) {
    EXPECT_EQ(call_int("EOF", h), 1);
    EXPECT_EQ(call_int("ISOPEN", h), 0);
    EXPECT_EQ(call_int("LOC", h), -1);
    EXPECT_EQ(call_int("LOF", h), -1);
  }
  EXPECT_TRUE(host_->errors.empty());
}

TEST_F(FileBuiltins, HandleNumbersOutOfRangeAreErrors) {
  // A number past #255 no longer wraps round onto another handle.
  auto& table = host_->file_handles();
  table.register_data_block("Items", {Value(1)});
  // 300 modulo 256 is 44, so a number cut to eight bits would land on this open handle and be
  // answered without an error.
  ASSERT_TRUE(table.open_data(44, "items").ok());
  for (const char* name : {"EOF", "ISOPEN", "LOC", "LOF"}) {
    for (const Value& h : {Value(300), Value(-1), Value(256)}) {
      host_->errors.clear();
      (void)call_int(name, h);
      ASSERT_EQ(host_->errors.size(), 1u) << name << " " << h.display();
      EXPECT_EQ(host_->errors[0].keyword, name);
      EXPECT_EQ(host_->errors[0].message,
                "Handle #" + h.display() + " is out of range: file handles are #0 to #255");
    }
  }
}

TEST_F(FileBuiltins, DataHandleProgress) {
  auto& table = host_->file_handles();
  table.register_data_block("Items", {Value(1), Value("two"), Value(3.5)});
  ASSERT_TRUE(table.open_data(1, "items").ok());
  EXPECT_EQ(call_int("ISOPEN", Value(1)), 1);
  // The fraction is dropped, not rounded: 1.9 finds handle 1, while 2 is not open.
  EXPECT_EQ(call_int("ISOPEN", Value(1.9)), 1);
  EXPECT_EQ(call_int("LOC", Value(1)), 0);
  EXPECT_EQ(call_int("LOF", Value(1)), 3);
  ASSERT_TRUE(table.read_value(1).ok());
  ASSERT_TRUE(table.read_value(1).ok());
  // For a DATA block LOC counts the values read and LOF all its values: after two of three, LOC is
  // 2 and EOF still 0; the third read turns EOF to 1.
  EXPECT_EQ(call_int("LOC", Value(1)), 2);
  EXPECT_EQ(call_int("EOF", Value(1)), 0);
  ASSERT_TRUE(table.read_value(1).ok());
  EXPECT_EQ(call_int("EOF", Value(1)), 1);
  ASSERT_TRUE(table.close(1).ok());
  EXPECT_EQ(call_int("ISOPEN", Value(1)), 0);
}

TEST_F(FileBuiltins, FileHandleProgress) {
  auto& table = host_->file_handles();
  ASSERT_TRUE(table.open_file(2, "notes.txt", FileMode::Input, host_->file_system()).ok());
  EXPECT_EQ(call_int("LOF", Value(2)), 4);
  EXPECT_EQ(call_int("LOC", Value(2)), 0);
  // The empty third line counts like the others, so it takes four reads to reach the end.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(table.read_line(2).ok());
  EXPECT_EQ(call_int("LOC", Value(2)), 4);
  EXPECT_EQ(call_int("EOF", Value(2)), 1);

  // Output: LOC stays 0, LOF counts the lines printed so far.
  ASSERT_TRUE(table.open_file(3, "out.txt", FileMode::Output, host_->file_system()).ok());
  EXPECT_EQ(call_int("EOF", Value(3)), 1);
  ASSERT_TRUE(table.write_line(3, "a").ok());
  ASSERT_TRUE(table.write_line(3, "b").ok());
  EXPECT_EQ(call_int("LOC", Value(3)), 0);
  EXPECT_EQ(call_int("LOF", Value(3)), 2);
  // EOF was 1 while nothing had been printed, with LOC and LOF both 0; with LOC 0 and LOF 2 it is
  // 0.
  EXPECT_EQ(call_int("EOF", Value(3)), 0);
}

TEST_F(FileBuiltins, AsArrayCopiesTheBlock) {
  auto& table = host_->file_handles();
  // Kept in a variable so that the element found in the result can be compared by identity with
  // the array put into the block.
  const Value shared(core::ArrayRef::from_vec({Value(9)}));
  table.register_data_block("Items", {Value(1), Value("two"), Value(3.5), shared});
  // Block names ignore case: registered as 'Items', found as 'iTeMs'.
  const Value got = call("ASARRAY", Value("iTeMs"));
  ASSERT_TRUE(host_->errors.empty());
  const auto* arr = got.as_array();
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr->dimensions(), std::vector<std::uint64_t>{4});
  EXPECT_TRUE(arr->get({0})->is_integer());
  EXPECT_EQ(arr->get({0})->to_integer(), 1);
  EXPECT_TRUE(arr->get({1})->is_string());
  EXPECT_EQ(arr->get({1})->display(), "two");
  EXPECT_TRUE(arr->get({2})->is_float());
  EXPECT_EQ(*arr->get({2})->as_float(), 3.5);
  // An array that is itself a DATA value is shared, not copied.
  EXPECT_TRUE(arr->get({3})->as_array()->same_as(*shared.as_array()));

  // Replacing an element leaves the block alone.
  ASSERT_TRUE(arr->set({0}, Value("changed")));
  // A newly opened handle starts at the first value, the one just replaced in the array, so
  // reading 1 here shows that the block kept its own.
  ASSERT_TRUE(table.open_data(1, "ITEMS").ok());
  auto first = table.read_value(1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->to_integer(), 1);
  // Each call makes a new array.
  EXPECT_FALSE(call("ASARRAY", Value("Items")).as_array()->same_as(*arr));
}

TEST_F(FileBuiltins, AsArrayOfAMissingBlockRaises) {
  const Value got = call("ASARRAY", Value("Nope"));
  ASSERT_NE(got.as_array(), nullptr);
  // The result is still an array, with one dimension of length 0, so code that goes on after the
  // error can ask for its size.
  EXPECT_EQ(got.as_array()->size(), 0u);
  EXPECT_EQ(got.as_array()->dimensions(), std::vector<std::uint64_t>{0});
  ASSERT_EQ(host_->errors.size(), 1u);
  EXPECT_EQ(host_->errors[0].keyword, "ASARRAY");
  EXPECT_EQ(host_->errors[0].message, "DATA block 'Nope' not found");
  EXPECT_FALSE(host_->errors[0].hint.has_value());
}

}  // namespace
}  // namespace zv::builtins
