// Instruments by number: the game's own first, then the 67 built-in ones (0 to 66). The bank
// takes no lock; its owner guards it with a reader-writer lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "audio/synth/instrument.h"

namespace zv::audio {

inline constexpr uint32_t kBuiltinInstrumentCount = 67;

class InstrumentBank {
 public:
  // The bank named "Default": the built-in instruments and no game instruments.
  static InstrumentBank new_default();

  // The game's instrument of that number, else the built-in one, else null. Valid until the
  // next insert.
  const InstrumentDefinition* get(uint32_t number) const;
  // Stores a copy among the game's instruments, replacing an earlier one of that number; the
  // built-in instrument of that number stays, hidden.
  void insert(uint32_t number, const InstrumentDefinition& def);

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unordered_map<uint32_t, InstrumentDefinition> game_;
  std::unordered_map<uint32_t, InstrumentDefinition> builtin_;
};

// The 67 built-in instruments, numbered 0 to 66.
std::unordered_map<uint32_t, InstrumentDefinition> build_default_instruments();

}  // namespace zv::audio
