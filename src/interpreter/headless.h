// Running a program without a graphics or audio engine: the main-thread side answers the channels the
// way the frame loop does while no engine exists (Print text to an output stream, line input from an
// input stream, error reports printed as JSON, notes as "Note: " lines). Line input after the end of
// the input stream is a runtime error.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/interpreter.h"
#include "syntax/ast.h"
#include "syntax/compile.h"
#include "util/result.h"

namespace zv::interpreter {

// Parses and builds a program; every line is attributed to `file_name`. The error is the friendly
// parse-error text. `ways`: syntax::Ways::General only for a test that runs a program both ways.
Result<std::shared_ptr<const syntax::Program>> load_program(const std::string& source,
                                                            const std::string& file_name,
                                                            syntax::Ways ways = syntax::Ways::Fast);

// The runtime error of an INPUT once the input stream has ended.
inline constexpr std::string_view kInputEnded = "Standard input has ended: there is no line left for INPUT";
// The answer to a sound statement that waits for the audio engine (a load, a PLAY to its end): the
// headless runner never has one, whatever sound device the computer has.
inline constexpr std::string_view kNoSound = "There is no sound in the headless runner";

struct HeadlessRun {
  std::vector<std::string> error_reports;  // one JSON object per runtime error
  std::optional<int> exit_code;            // as the program asked the main thread
  std::size_t exit_requests = 0;           // how many times it asked
};

// Runs the program on an interpreter thread with its file access confined to `game_dir`; `setup` may
// adjust the interpreter before the run starts.
HeadlessRun run_headless(std::shared_ptr<const syntax::Program> program,
                         const std::filesystem::path& game_dir, std::istream& input, std::ostream& output,
                         std::ostream& errors, const std::function<void(Interpreter&)>& setup = {});

}  // namespace zv::interpreter
