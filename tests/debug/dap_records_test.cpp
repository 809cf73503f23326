// The adapter's JSON records: the request envelope read strictly from text, argument records read
// from values, and the exact text of envelopes and bodies.
#include <gtest/gtest.h>

#include "debug/dap_records.h"

namespace zv::debug::testing {
namespace {

// The depth counts the request object as level 1, so depth - 1 pairs of brackets go round the 0:
// nested(3) gives [[0]]. The table uses it on both sides of the limit, where 127 levels read and
// 128 are refused.
std::string nested(int depth) {
  std::string inner = "0";
  for (int i = 1; i < depth; ++i) inner = "[" + inner + "]";
  return R"({"seq":1,"type":"request","command":"x","arguments":)" + inner + "}";
}

// The envelope may be an object or an array of its members in order, with the arguments as an
// optional fourth. Columns count from 1. A repeated key is reported at its closing quote, column
// 14 in the first such row; a wrong number one column past its last digit, so 1.0 in columns 8 to
// 10 gives 11; a missing field at the closing brace.
TEST(DapRequestRead, EnvelopeCases) {
  struct Row {
    std::string text;
    const char* error;  // nullptr: reads
  } rows[] = {
      {R"({"seq":1,"type":"request","command":"threads"})", nullptr},
      {R"( {"type":"x","command":"threads","seq":-4,"extra":{"deep":[1,2]},"extra":5} )" "\r\n", nullptr},
      {R"([1,"request","threads"])", nullptr},
      {R"([1,"request","threads",{"a":1}])", nullptr},
      {R"({"seq":1,"seq":2,"type":"request","command":"x"})", "duplicate field `seq` at line 1 column 14"},
      {R"({"type":"request","command":"x"})", "missing field `seq` at line 1 column 32"},
      {R"({"seq":1})", "missing field `type` at line 1 column 9"},
      {R"({"seq":1.0,"type":"request","command":"x"})", "invalid type: floating point `1.0`, expected i64 at line 1 column 11"},
      {R"({"seq":9223372036854775808,"type":"request","command":"x"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {R"({"seq":1,"type":2,"command":"x"})", "invalid type: integer `2`, expected a string at line 1 column 18"},
      {R"([1,"request"])", "invalid length 2, expected struct DapRequest with 4 elements at line 1 column 13"},
      {R"([1,"request","threads",{},5])", "trailing characters at line 1 column 27"},
      {R"({"seq":1,"type":"request","command":"x"} x)", "trailing characters at line 1 column 42"},
      {R"("seq")", "invalid type: string \"seq\", expected struct DapRequest at line 1 column 5"},
      {nested(127), nullptr},
      // The envelope's members are found whatever else the request holds, and only they are read.
      {R"({"x":{"seq":[1,2]},"seq":1,"arguments":{"a":[{}]},"y":"}","type":"request","command":"x"})", nullptr},
      {R"({"seq":1,"type":"request","command":"x","seq":[],"seq":3})", "duplicate field `seq` at line 1 column 45"},
      {R"({"seq":[1],"type":"request","command":"x"})", "invalid type: sequence, expected i64 at line 1 column 10"},
      {R"({"seq":1,"type":"request","command":"x","arguments":{"a":[1,2}})",
       "parse error at line 1, column 62: syntax error while parsing array - unexpected '}'; expected ']'"},
      {nested(128), "recursion limit exceeded at line 1 column "},
      {"", nullptr},  // any error: nothing to read
  };
  for (const Row& r : rows) {
    auto got = read_request(r.text);
    // The empty text has no expected message but must still fail, so it is handled before a null
    // error is taken to mean that the row reads.
    if (r.text.empty()) {
      EXPECT_FALSE(got.ok());
      continue;
    }
    if (!r.error) {
      EXPECT_TRUE(got.ok()) << r.text << ": " << (got.ok() ? "" : got.error());
      continue;
    }
    // This has to stop the test on failure, because the lines below read error(), which belongs to
    // a failed result.
    ASSERT_FALSE(got.ok()) << r.text;
    // Compared as a prefix first, for the row whose expected text ends in a space and so leaves
    // the column number open; the check below holds the others to the whole message.
    EXPECT_EQ(got.error().substr(0, std::string(r.error).size()), r.error) << r.text;
    if (std::string(r.error).back() != ' ') {
      EXPECT_EQ(got.error(), r.error) << r.text;
    }
  }
}

TEST(DapRequestRead, Values) {
  auto a = read_request(R"({"seq":3,"type":"request","command":"threads"})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().seq, 3);
  EXPECT_EQ(a.value().type, "request");
  EXPECT_EQ(a.value().command, "threads");
  // Arguments that are left out read as null, not as an error.
  EXPECT_TRUE(a.value().arguments.is_null());

  // Repeated keys inside the arguments: the later one is kept, never an error.
  auto b = read_request(R"([2,"request","launch",{"program":"a","program":"b","x":[1,{"y":null}]}])");
  ASSERT_TRUE(b.ok());
  // The envelope keeps the arguments as JSON, and this separate call turns them into a record, so
  // their faults surface apart from those of the envelope.
  auto launch = read_launch_arguments(b.value().arguments.view());
  ASSERT_TRUE(launch.ok()) << launch.error();
  EXPECT_EQ(launch.value().program, "b");
  // A key written with escapes is the key it spells, in the envelope as in the arguments.
  auto c = read_request(R"({"s\u0065q":4,"type":"request","command":"launch","arguments":{"pr\u006fgram":"m"}})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c.value().seq, 4);
  EXPECT_EQ(read_launch_arguments(c.value().arguments.view()).value().program, "m");
}

TEST(DapArguments, RecordCases) {
  using Reader = std::function<std::string(const JsonView&)>;
  auto launch = [](const JsonView& v) {
    auto r = read_launch_arguments(v);
    if (!r) return "error: " + r.error();
    const auto& a = r.value();
    // The two flags are false when the request omits them, hence run|debug in the short rows.
    return a.program + "|" + a.game_dir.value_or("-") + "|" + (a.stop_on_entry ? "stop" : "run") + "|" +
           (a.no_debug ? "nodebug" : "debug");
  };
  auto breakpoints = [](const JsonView& v) {
    auto r = read_set_breakpoints_arguments(v);
    if (!r) return "error: " + r.error();
    std::string out = r.value().source.path.value_or("-") + "|" + std::to_string(r.value().breakpoints.size());
    for (const auto& b : r.value().breakpoints) out += "|" + std::to_string(b.line);
    return out;
  };
  auto source = [](const JsonView& v) {
    auto r = read_source(v);
    if (!r) return "error: " + r.error();
    // The reference is an optional number, so it is unpacked only when present.
    return r.value().name.value_or("-") + "|" + r.value().path.value_or("-") + "|" +
           (r.value().source_reference ? std::to_string(*r.value().source_reference) : "-");
  };
  auto evaluate = [](const JsonView& v) {
    auto r = read_evaluate_arguments(v);
    return r ? r.value().expression : "error: " + r.error();
  };
  auto variables = [](const JsonView& v) {
    auto r = read_variables_arguments(v);
    return r ? std::to_string(r.value().variables_reference) : "error: " + r.error();
  };
  // Records may come as arrays too, but the rules differ: launch arguments may stop after the
  // program, while a Source needs all three places, nulls included. Null stands for absent in an
  // optional text, yet is an error for a flag or for the breakpoints list. Extra array places are
  // refused, whereas unknown object members are skipped. Of two wrong members one is reported:
  // noDebug in the fourth row, though program comes first in the text.
  struct Row {
    // A common function type lets lambdas of different types share one table.
    Reader read;
    const char* value;
    const char* expected;
  } rows[] = {
      {launch, R"({"program":"main.bas"})", "main.bas|-|run|debug"},
      {launch, R"({"program":"main.bas","gameDir":null,"extra":{"deep":[1]}})", "main.bas|-|run|debug"},
      {launch, R"({"program":"main.bas","stopOnEntry":null})", "error: invalid type: null, expected a boolean"},
      {launch, R"({"program":5,"noDebug":"x"})", "error: invalid type: string \"x\", expected a boolean"},
      {launch, R"({"gameDir":"g"})", "error: missing field `program`"},
      {launch, R"(["main.bas"])", "main.bas|-|run|debug"},
      {launch, R"(["main.bas","g",true,true])", "main.bas|g|stop|nodebug"},
      {launch, R"(["main.bas",null,true,false,1])", "error: invalid length 5, expected fewer elements in array"},
      {launch, R"([])", "error: invalid length 0, expected struct LaunchArguments with 4 elements"},
      {launch, R"(null)", "error: invalid type: null, expected struct LaunchArguments"},
      {launch, R"("main.bas")", "error: invalid type: string \"main.bas\", expected struct LaunchArguments"},
      {breakpoints, R"({"source":{"path":"main.bas"}})", "main.bas|0"},
      {breakpoints, R"({"source":{"path":"main.bas"},"breakpoints":[{"line":3},[4,null,null]]})", "main.bas|2|3|4"},
      {breakpoints, R"({"source":{"path":"main.bas"},"breakpoints":null})", "error: invalid type: null, expected a sequence"},
      {breakpoints, R"({"source":{},"breakpoints":[{"column":1}]})", "error: missing field `line`"},
      {breakpoints, R"({"source":{},"breakpoints":[{"line":1.5}]})", "error: invalid type: floating point `1.5`, expected i64"},
      {breakpoints, R"({"breakpoints":[]})", "error: missing field `source`"},
      {breakpoints, R"({"source":5})", "error: invalid type: integer `5`, expected struct Source"},
      {breakpoints, R"([{"path":"a"}])", "a|0"},
      {breakpoints, R"({"source":{},"breakpoints":[[]]})", "error: invalid length 0, expected struct SourceBreakpoint with 3 elements"},
      // Members no record reads are not looked at; a repeated one counts with its last value.
      {breakpoints, R"( {"x":[[[{"y":"}"}]]],"source":{"path":"a","path":"b"},"breakpoints":[ {"line":2,"line":7} ]} )",
       "b|1|7"},
      {breakpoints, R"({"breakpoints":"[1]","source":{}})", "error: invalid type: string \"[1]\", expected a sequence"},
      {source, R"(["x",null])", "error: invalid length 2, expected struct Source with 3 elements"},
      {source, R"(["x",null,null])", "x|-|-"},
      {source, R"({"name":null,"path":"p","sourceReference":7})", "-|p|7"},
      {source, R"({"sourceReference":18446744073709551615})", "error: invalid value: integer `18446744073709551615`, expected i64"},
      {evaluate, R"({"expression":"score","frameId":null,"context":"hover"})", "score"},
      {evaluate, R"({"frameId":1})", "error: missing field `expression`"},
      {evaluate, R"(["x",1,"watch",4])", "error: invalid length 4, expected fewer elements in array"},
      {variables, R"({"variablesReference":2,"start":null,"count":5})", "2"},
      {variables, R"({"variablesReference":-1})", "-1"},
      {variables, R"([])", "error: invalid length 0, expected struct VariablesArguments with 3 elements"},
      {variables, R"(true)", "error: invalid type: boolean `true`, expected struct VariablesArguments"},
      {variables, R"({"variablesReference":[2]})", "error: invalid type: sequence, expected i64"},
      {variables, R"({"variablesReference":1e2})", "error: invalid type: floating point `100.0`, expected i64"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.read(JsonView(r.value)), r.expected) << r.value;
}

// Envelope members have a fixed order, seq and type first, while the keys inside a body come out
// sorted: the body given as b, a is written a, b. An unset optional is left out altogether, but a
// null put into a body by hand stays.
TEST(DapWrite, EnvelopesAndBodies) {
  DapResponse bare;
  bare.seq = 2;
  bare.request_seq = 1;
  bare.command = "next";
  // The success member is true without being set, so a plain answer needs only its two numbers and
  // its command.
  EXPECT_EQ(write_message(bare), R"({"seq":2,"type":"response","request_seq":1,"success":true,"command":"next"})");
  // Copied from bare, so the two texts differ only in what is set below: success, message and
  // body.
  DapResponse full = bare;
  full.success = false;
  full.message = "no";
  full.body = Json{{"b", 1}, {"a", nullptr}};
  EXPECT_EQ(write_message(full),
            R"({"seq":2,"type":"response","request_seq":1,"success":false,"command":"next","message":"no","body":{"a":null,"b":1}})");
  DapEvent e;
  e.seq = 7;
  e.event = "initialized";
  EXPECT_EQ(write_message(e), R"({"seq":7,"type":"event","event":"initialized"})");

  // The records here are filled by position, so reordering their members would change what these
  // lines mean. In StackFrame the last two are line and column, though the sorted output puts
  // column first.
  EXPECT_EQ(write_json(to_json(Breakpoint{1, false, std::nullopt, std::nullopt, std::nullopt})), R"({"id":1,"verified":false})");
  EXPECT_EQ(write_json(to_json(StackFrame{0, "main", std::nullopt, 10, 1})), R"({"column":1,"id":0,"line":10,"name":"main"})");
  EXPECT_EQ(write_json(to_json(StackFrame{3, "f", Source{"a.bas", "/g/a.bas", 5}, 2, 4})),
            R"({"column":4,"id":3,"line":2,"name":"f","source":{"name":"a.bas","path":"/g/a.bas","sourceReference":5}})");
  EXPECT_EQ(write_json(to_json(StoppedEventBody{"step", "d", 1, "t", true})),
            R"({"allThreadsStopped":true,"description":"d","reason":"step","text":"t","threadId":1})");
  EXPECT_EQ(write_json(to_json(Scope{"Locals", 1, false, 3})), R"({"expensive":false,"name":"Locals","namedVariables":3,"variablesReference":1})");
  // The unset optional in third place leaves no key behind, while a reference of 0 is still
  // written out.
  EXPECT_EQ(write_json(to_json(Variable{"A", "1", std::nullopt, 0})), R"({"name":"A","value":"1","variablesReference":0})");
  EXPECT_EQ(write_json(to_json(ExitedEventBody{-3})), R"({"exitCode":-3})");
  EXPECT_EQ(write_json(to_json(EvaluateResponseBody{"r", std::nullopt, 0})), R"({"result":"r","variablesReference":0})");
  // An empty list is still written, as []; only the unset optional beside it is dropped.
  EXPECT_EQ(write_json(to_json(StackTraceResponseBody{{}, std::nullopt})), R"({"stackFrames":[]})");
  // With nothing set, no capability is written, and what remains is an empty object and not null.
  EXPECT_EQ(write_json(to_json(Capabilities{})), "{}");
}

}  // namespace
}  // namespace zv::debug::testing
