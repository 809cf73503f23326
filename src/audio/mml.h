// MML, the music macro language of PLAY and of music bank tracks: one parser that turns a text
// into timed note, chord and rest events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace zv::audio {

// The longest MML text PLAY accepts; a tune of a few hundred notes takes a few kilobytes.
inline constexpr size_t kMaxMmlBytes = size_t{1} << 20;

enum class Articulation : uint8_t { Normal = 0, Legato = 1, Staccato = 2 };

// The parser state; the caller owns it and decides whether it carries over between texts.
struct MmlState {
  uint32_t tempo = 120;          // quarter notes per minute, 32..255
  uint32_t instrument = 1;       // 0..66 once set by I
  uint8_t octave = 4;            // 0..6
  uint8_t default_length = 4;    // 1..64, 4 = quarter note
  uint8_t volume = 10;           // 0..15
  Articulation articulation = Articulation::Normal;

  friend bool operator==(const MmlState&, const MmlState&) = default;
};

struct ChordNote {
  double volume = 0.0;  // 0..1
  uint32_t instrument = 0;
  uint8_t note = 0;
  friend bool operator==(const ChordNote&, const ChordNote&) = default;
};

// A note's or chord's slot (`duration_ms`) is its length at the tempo, whatever the articulation: the
// next event starts when it ends. The articulation shortens only `sounding_ms`, the part of the slot
// the note is held; the rest of the slot is silence.
struct MmlNote {
  double volume = 0.0;  // 0..1
  uint32_t duration_ms = 0;
  uint32_t instrument = 0;
  uint8_t note = 0;  // MIDI numbering, 60 = C4
  uint32_t sounding_ms = 0;
  friend bool operator==(const MmlNote&, const MmlNote&) = default;
};
struct MmlChord {
  std::vector<ChordNote> notes;
  uint32_t duration_ms = 0;
  uint32_t sounding_ms = 0;
  friend bool operator==(const MmlChord&, const MmlChord&) = default;
};
struct MmlRest {
  uint32_t duration_ms = 0;
  friend bool operator==(const MmlRest&, const MmlRest&) = default;
};
// The three changes are already folded into the notes that follow; players skip them.
struct MmlTempo {
  uint32_t bpm = 0;
  friend bool operator==(const MmlTempo&, const MmlTempo&) = default;
};
struct MmlInstrument {
  uint32_t number = 0;
  friend bool operator==(const MmlInstrument&, const MmlInstrument&) = default;
};
struct MmlVolume {
  double level = 0.0;
  friend bool operator==(const MmlVolume&, const MmlVolume&) = default;
};

using MmlEvent = std::variant<MmlNote, MmlChord, MmlRest, MmlTempo, MmlInstrument, MmlVolume>;

// Reads `text` (case-insensitive; anything it does not understand is skipped), updating `state`
// as it goes. Never fails. Numbers too long for 32 bits read as the largest 32-bit value.
std::vector<MmlEvent> parse_mml(MmlState& state, std::string_view text);

// The exact slot in milliseconds of a note or rest of `length` (1 = whole, 4 = quarter ...) at
// `tempo`: 60000 / tempo × 4 / length, × 1.5 when dotted. The slots of a text are handed out in
// whole milliseconds that add up to the sum of these.
double mml_slot_ms(uint32_t tempo, uint32_t length, bool dotted);

// How long a note of that length sounds under `articulation`, in whole milliseconds: the slot ×
// 0.875 (normal), × 1 (legato) or × 0.75 (staccato). A rest has no sounding part.
uint32_t mml_duration_ms(uint32_t tempo, uint32_t length, bool dotted, Articulation articulation);

}  // namespace zv::audio
