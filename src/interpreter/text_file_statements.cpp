// Text and file statements: PRINT and INPUT on the screen or the console, DATA blocks, OPEN, READ,
// LINE INPUT, PRINT #, CLOSE, RESTORE, SAVETEXT and SAVEJSON, installed into the handler table.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builtins/input_state.h"
#include "builtins/number_text.h"
#include "gfx/channel.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/statement_handlers.h"
#include "syntax/core_statements.h"
#include "util/text.h"

namespace zv::interpreter {

using namespace syntax;

namespace {

std::optional<std::uint32_t> print_rate(const Value& v) {
  if (const auto* f = v.as_float()) {
    if (std::isnan(*f)) return 0u;
    return static_cast<std::uint32_t>(std::clamp(*f, 0.0, 4294967295.0));
  }
  if (const auto* i = v.as_integer()) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i));
  return 0u;
}

// The handle a statement names: #0 to #255; a larger number is the statement's runtime error.
std::optional<std::uint8_t> file_handle(stmt::FileHandleNumber number, Interpreter& in, const char* keyword) {
  if (number <= 255) return static_cast<std::uint8_t>(number);
  in.raise(keyword, "Handle #" + std::to_string(number) + " is out of range: file handles are #0 to #255");
  return std::nullopt;
}

// A typed answer is a number only when it is written as one in decimal, by the rule READ # follows too;
// every other answer is the text as typed (a player called Nan or Inf keeps the name).
Value convert_input_text(std::string_view part) {
  if (auto n = builtins::parse_decimal_number_text(part)) return std::move(*n);
  return Value(std::string(part));
}

void exec_print(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::Print>();
  std::string text;
  {
    auto items = eval_print_items(p.items, in);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) text += ' ';
      text += items[i];
    }
  }
  std::optional<std::uint32_t> rate;
  if (p.rate) rate = print_rate(eval_expression(*p.rate, in));
  if (in.has_ended()) return;
  GraphicsBus& bus = in.graphics_bus();
  const bool channel = bus.channel() != nullptr;
  gfx::GfxCommand::Print cmd;
  cmd.no_newline = p.trailing_separator;
  if (in.graphics_bus().has_window()) {
    if (rate && !text.empty()) builtins::InputState::set_typing(true);
    const std::uint8_t layer = in.current_layer();
    const TextState ts = in.text_state(layer);
    cmd.x = ts.cursor_x + ts.offset_x;
    cmd.y = ts.cursor_y + ts.offset_y;
    cmd.rate = rate;
    if (ts.window) {
      cmd.window_x1 = ts.window->x1;
      cmd.window_y1 = ts.window->y1;
      cmd.window_x2 = ts.window->x2;
      cmd.window_y2 = ts.window->y2;
    }
    cmd.layer = layer;
    cmd.word_wrap = p.words;
    cmd.text = text;
    if (channel) {
      if (auto st = bus.send(gfx::GfxCommand(std::move(cmd))); !st.ok()) {
        in.raise("PRINT", st.error());
        return;
      }
    }
    in.advance_text_cursor(layer, text, p.words, rate && *rate != 0, !p.trailing_separator);
    return;
  }
  cmd.text = std::move(text);
  if (!channel) return;
  if (auto st = bus.send(gfx::GfxCommand(std::move(cmd))); !st.ok()) in.raise("PRINT", st.error());
}

void exec_input(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::Input>();
  in.reset_yield_budget();
  GraphicsBus& bus = in.graphics_bus();
  if (!bus.channel()) return;
  gfx::GfxCommand::StartLineInput req;
  req.prompt = s.prompt;
  req.cursor_char = s.cursor;
  const bool window = in.graphics_bus().has_window();
  std::uint8_t layer = 0;
  TextState ts;
  if (window) {
    layer = in.current_layer();
    ts = in.text_state(layer);
    req.x = ts.cursor_x + ts.offset_x;
    req.y = ts.cursor_y + ts.offset_y;
    req.layer = layer;
    // The engine keeps the keys typed after the last answer's Enter for this INPUT. A program that
    // read the keyboard since then (a key to go on, a menu) took them as its own: they are dropped.
    if (builtins::InputState::take_keyboard_read()) {
      if (auto st = bus.send(gfx::GfxCommand(gfx::GfxCommand::CancelLineInput{})); !st.ok()) {
        in.raise("INPUT", st.error(), "The input system encountered an error");
        return;
      }
    }
  }
  auto reply = bus.request(gfx::GfxCommand(std::move(req)));
  (void)builtins::InputState::take_keyboard_read();  // what was read while the answer was typed
  if (!reply.ok()) {
    in.raise("INPUT", reply.error(), "The input system encountered an error");
    return;
  }
  if (const auto* done = std::get_if<gfx::GfxEvent::LineInputComplete>(&reply->v)) {
    // The prompt and the answer stand on one line (the engine does not wrap them): the cursor goes
    // to the start of the next.
    if (window) in.advance_text_cursor(layer, "", false, false, true);
    // One variable takes the whole line as typed ("Smith, John" is one answer); several take one
    // comma-separated part each.
    std::vector<std::string_view> parts;
    std::string_view t = done->text;
    for (;;) {
      auto comma = s.names.size() > 1 ? t.find(',') : std::string_view::npos;
      parts.push_back(util::trim_ascii_space(t.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      t.remove_prefix(comma + 1);
    }
    for (std::size_t i = 0; i < s.names.size(); ++i) {
      if (in.has_ended()) return;
      in.set_variable(s.names[i], convert_input_text(i < parts.size() ? parts[i] : std::string_view()));
    }
  } else if (const auto* e = std::get_if<gfx::GfxEvent::Error>(&reply->v)) {
    in.raise("INPUT", e->message, "The input system encountered an error");
  }
}

void exec_data_block(const Statement& statement, Interpreter& in) {
  const auto& d = *statement.as<stmt::DataBlock>();
  auto values = collect_expression_values(d.values, in);
  in.file_handles().register_data_block(d.name, std::move(values));
}

void exec_open_data(const Statement& statement, Interpreter& in) {
  const auto& o = *statement.as<stmt::OpenData>();
  const auto handle = file_handle(o.handle, in, "OPEN DATA");
  if (!handle) return;
  if (auto st = in.file_handles().open_data(*handle, o.name, in.context_id()); !st.ok())
    in.raise("OPEN DATA", st.error());
}

void exec_open_file(const Statement& statement, Interpreter& in) {
  const auto& o = *statement.as<stmt::OpenFile>();
  const auto handle = file_handle(o.handle, in, "OPEN");
  if (!handle) return;
  const std::string name = eval_expression(*o.path, in).display();
  if (in.has_ended()) return;
  if (auto st = in.file_handles().open_file(*handle, name, static_cast<builtins::FileMode>(o.mode),
                                            in.file_system(), in.context_id());
      !st.ok())
    in.raise("OPEN", st.error());
}

void exec_read(const Statement& statement, Interpreter& in) {
  const auto& r = *statement.as<stmt::Read>();
  auto& table = in.file_handles();
  const auto handle = file_handle(r.handle, in, "READ");
  if (!handle) return;
  if (table.is_data_handle(*handle)) {
    for (const auto& name : r.names) {
      auto v = table.read_value(*handle);
      if (!v.ok()) {
        in.raise("READ", v.error());
        return;
      }
      in.set_variable(name, std::move(v).value());
      if (in.has_ended()) return;
    }
  } else if (table.is_file_handle(*handle)) {
    for (const auto& name : r.names) {
      auto line = table.read_line(*handle);
      if (!line.ok()) {
        in.raise("READ", line.error());
        return;
      }
      if (!line->has_value()) {
        in.raise("READ", "End of file");
        return;
      }
      // A line that is a decimal number as a whole (once trimmed) reads as that number, else as the line
      // itself: INPUT's rule, so that a name written by PRINT # (Nan, Inf) reads back as the same text.
      std::string& text = **line;
      auto number = builtins::parse_decimal_number_text(text);
      in.set_variable(name, number ? std::move(*number) : Value(std::move(text)));
      if (in.has_ended()) return;
    }
  } else {
    in.raise("READ", "Handle #" + std::to_string(*handle) + " not open");
  }
}

void exec_line_input(const Statement& statement, Interpreter& in) {
  const auto& l = *statement.as<stmt::LineInput>();
  const auto handle = file_handle(l.handle, in, "LINE INPUT");
  if (!handle) return;
  auto line = in.file_handles().read_line(*handle);
  if (!line.ok()) {
    in.raise("LINE INPUT", line.error());
    return;
  }
  in.set_variable(l.variable, Value(line->value_or(std::string())));
}

void exec_print_file(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::PrintFile>();
  const auto handle = file_handle(p.handle, in, "PRINT #");
  if (!handle) return;
  auto values = collect_expression_values(p.items, in);
  if (in.has_ended()) return;
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto text = values[i].display_within_limit();
    if (!text.ok()) {
      in.raise("PRINT #", text.error());
      return;
    }
    const std::string& shown = *text;
    if (!core::text_fits(line.size(), std::uint64_t{shown.size()} + (i ? 1 : 0))) {
      in.raise("PRINT #", core::text_too_long_error());
      return;
    }
    if (i) line += ' ';
    line += shown;
  }
  if (auto st = in.file_handles().write_line(*handle, std::move(line)); !st.ok())
    in.raise("PRINT #", st.error());
}

// CLOSE #n, ... closes the handles listed; a bare CLOSE every handle the code running it opened (the
// main program's own, or a thread's, timer's or handler's own), each as CLOSE #n does.
void exec_close(const Statement& statement, Interpreter& in) {
  const auto& c = *statement.as<stmt::Close>();
  std::vector<std::uint8_t> handles;
  for (auto number : c.handles) {
    const auto handle = file_handle(number, in, "CLOSE");
    if (!handle) return;
    handles.push_back(*handle);
  }
  if (c.handles.empty()) handles = in.file_handles().handles_of(in.context_id());
  for (const std::uint8_t handle : handles) {
    if (auto st = in.file_handles().close(handle); !st.ok()) {
      in.raise("CLOSE", st.error());
      return;
    }
  }
}

void exec_restore(const Statement& s, Interpreter& in) {
  const auto& r = *s.as<stmt::Restore>();
  std::optional<std::uint8_t> handle;
  if (r.handle && !(handle = file_handle(*r.handle, in, "RESTORE"))) return;
  in.file_handles().restore(handle);
}

void exec_save_text(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::SaveText>();
  const std::string path = eval_expression(*s.path, in).display();
  auto shown = eval_expression(*s.content, in).display_within_limit();
  if (in.has_ended()) return;
  if (!shown.ok()) {
    in.raise("SAVETEXT", shown.error());
    return;
  }
  const std::string& text = *shown;
  if (auto refused = in.file_handles().refusal_while_written(path, "SAVETEXT")) return in.raise("SAVETEXT", *refused);
  if (auto r = in.file_system().write_text(path, text); !r.ok()) in.raise("SAVETEXT", r.error());
}

void exec_save_json(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::SaveJson>();
  const std::string path = eval_expression(*s.path, in).display();
  Value v = eval_expression(*s.content, in);
  if (in.has_ended()) return;
  auto json = builtins::value_to_json_within_limit(v);
  if (!json.ok()) {
    in.raise("SAVEJSON", json.error());
    return;
  }
  if (auto refused = in.file_handles().refusal_while_written(path, "SAVEJSON")) return in.raise("SAVEJSON", *refused);
  if (auto r = in.file_system().write_text(path, *json); !r.ok()) in.raise("SAVEJSON", r.error());
}

}  // namespace

void install_text_file_statements() {
  set_statement_handler(KindIndex::Print, exec_print);
  set_statement_handler(KindIndex::Input, exec_input);
  set_statement_handler(KindIndex::DataBlock, exec_data_block);
  set_statement_handler(KindIndex::OpenData, exec_open_data);
  set_statement_handler(KindIndex::OpenFile, exec_open_file);
  set_statement_handler(KindIndex::Read, exec_read);
  set_statement_handler(KindIndex::LineInput, exec_line_input);
  set_statement_handler(KindIndex::PrintFile, exec_print_file);
  set_statement_handler(KindIndex::Close, exec_close);
  set_statement_handler(KindIndex::Restore, exec_restore);
  set_statement_handler(KindIndex::SaveText, exec_save_text);
  set_statement_handler(KindIndex::SaveJson, exec_save_json);
}

}  // namespace zv::interpreter
