// The small interfaces over the interpreter that the core types hand on or report through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::core {

// The one path by which code below the interpreter reports a runtime error. The interpreter implements
// it: the report goes to the main thread and the program ends; the call itself returns normally.
class RuntimeErrorRaiser {
 public:
  virtual ~RuntimeErrorRaiser() = default;
  virtual void raise_runtime_error(std::string_view keyword, std::string_view message,
                                   std::optional<std::string_view> hint) = 0;
};

// The interpreter context that a context pseudo-variable's reader receives. The registry only passes
// it on, unchanged, for the duration of one read.
class BuiltinContext : public RuntimeErrorRaiser {
 public:
  ~BuiltinContext() override = default;
  // The product that FOR PURCHASE shows in this context (the PURCHASE object), -1 outside the loop.
  virtual std::int32_t purchase_index() const { return -1; }
};

}  // namespace zv::core
