/*
 * Turns MML text into a list of timed events in one left-to-right pass. The loop reads a command
 * letter, helpers take the digits, accidentals and dot behind it, and settings go into the
 * caller's state, which later notes read. Notes between brackets are collected and leave as one
 * chord when the bracket closes. Whatever takes time gets its whole-millisecond slot from a single
 * running clock, so rounding errors do not build up along a text.
 */
#include "audio/mml.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace zv::audio {

// At tempo 120 a quarter note gives 60000 / 120 × 4 / 4 = 500 ms, or 750 ms when dotted. Tempo and
// length must not be 0, since both are divisors.
double mml_slot_ms(uint32_t tempo, uint32_t length, bool dotted) {
  double ms = 60000.0 / static_cast<double>(tempo) * 4.0 / static_cast<double>(length);
  if (dotted) ms *= 1.5;
  return ms;
}

// At tempo 120 a normal quarter note sounds for 500 × 0.875 = 437.5, cut to 437 ms.
uint32_t mml_duration_ms(uint32_t tempo, uint32_t length, bool dotted, Articulation articulation) {
  double ms = mml_slot_ms(tempo, length, dotted);
  switch (articulation) {
    case Articulation::Normal:
      ms *= 0.875;
      break;
    case Articulation::Legato:
      break;
    case Articulation::Staccato:
      ms *= 0.75;
      break;
  }
  // Converting a double outside the range of uint32_t is undefined, so the value is limited before
  // the cast.
  ms = std::clamp(ms, 0.0, 4294967295.0);
  return static_cast<uint32_t>(ms);
}

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  // Holds the caller's state by reference, so every setting in the text is still there after the
  // run.
  Parser(MmlState& state, std::string_view text) : st_(state), text_(text) {}

  std::vector<MmlEvent> run() {
    while (pos_ < text_.size()) {
      const char c = fold(text_[pos_++]);
      switch (c) {
        case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
          lettered_note(c);
          break;
        case 'N':
          numbered_note();
          break;
        // A missing number counts as 0, so a bare O selects octave 0; numbers above 6 are held at
        // 6.
        case 'O': {
          const uint32_t n = number().value_or(0);
          st_.octave = static_cast<uint8_t>(n > 6 ? 6 : n);
          break;
        }
        case '<':
          if (st_.octave > 0) --st_.octave;
          break;
        case '>':
          if (st_.octave < 6) ++st_.octave;
          break;
        // Out-of-range lengths, and an L without a number, leave the default length as it was. T
        // treats its range 32..255 the same way and then emits no event.
        case 'L': {
          const uint32_t n = number().value_or(0);
          if (n >= 1 && n <= 64) st_.default_length = static_cast<uint8_t>(n);
          break;
        }
        case 'T': {
          const uint32_t n = number().value_or(0);
          if (n >= 32 && n <= 255) {
            st_.tempo = n;
            out_.emplace_back(MmlTempo{n});
          }
          break;
        }
        case 'V': {
          const uint32_t n = number().value_or(0);
          st_.volume = static_cast<uint8_t>(n > 15 ? 15 : n);
          out_.emplace_back(MmlVolume{velocity()});
          break;
        }
        case 'I': {
          const uint32_t n = number().value_or(0);
          st_.instrument = n > 66 ? 66 : n;
          out_.emplace_back(MmlInstrument{st_.instrument});
          break;
        }
        // Inside a chord the length and dot are still read, but the rest gives no event and moves
        // no clock.
        case 'P': case 'R': {
          const uint32_t len = length();
          const bool dotted = dot();
          if (!in_chord_) out_.emplace_back(MmlRest{take_slot(mml_slot_ms(st_.tempo, len, dotted))});
          break;
        }
        // The second letter is taken only when it is L, N or S. Otherwise it stays in the text and
        // is read as a command of its own: MA plays the note A.
        case 'M':
          if (pos_ < text_.size()) {
            const char m = fold(text_[pos_]);
            if (m == 'L' || m == 'N' || m == 'S') {
              ++pos_;
              st_.articulation = m == 'L' ? Articulation::Legato
                                 : m == 'N' ? Articulation::Normal
                                            : Articulation::Staccato;
            }
          }
          break;
        // A second opening bracket drops the notes collected so far. A chord that is still open
        // when the text ends gives no event.
        case '[':
          in_chord_ = true;
          chord_.clear();
          chord_slot_ = 0;
          chord_sounding_ = 0;
          break;
        case ']':
          if (in_chord_) close_chord();
          break;
        default:
          break;  // anything else is skipped
      }
    }
    // The move is spelled out because returning a member would otherwise copy the list.
    return std::move(out_);
  }

 private:
  // The digit run right after the command: none when there is no digit; runs beyond 32 bits
  // saturate.
  std::optional<uint32_t> number() {
    // Nothing is consumed when no digit follows, so the next character is still there for the
    // caller.
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::nullopt;
    uint64_t v = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      v = v * 10 + static_cast<uint64_t>(text_[pos_++] - '0');
      // Capping at each digit keeps v × 10 + 9 well inside 64 bits, however long the run is.
      if (v > std::numeric_limits<uint32_t>::max()) v = std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(v);
  }

  // A note or rest length: the whole number as written, the default length for 0 or none.
  uint32_t length() {
    const uint32_t n = number().value_or(0);
    return n == 0 ? st_.default_length : n;
  }

  // Takes one dot at most; the main loop skips further ones.
  bool dot() {
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      return true;
    }
    return false;
  }

  double velocity() const { return static_cast<double>(st_.volume) / 15.0; }

  // Reads accidentals, then length, then dot, as in C#8. with its dot. The table holds octave 0,
  // so C in octave 4 is 12 + 12 × 4 = 60. Accidentals add up without limit in 64 bits, and the
  // clamp brings the result back to 0..127.
  void lettered_note(char letter) {
    static constexpr int kBase[] = {21, 23, 12, 14, 16, 17, 19};  // A..G
    int64_t n = kBase[letter - 'A'];
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '#' || c == '+') {
        ++n;
      } else if (c == '-') {
        --n;
      } else {
        break;
      }
      ++pos_;
    }
    const uint32_t len = length();
    const bool dotted = dot();
    n += 12 * static_cast<int64_t>(st_.octave);
    emit_note(static_cast<uint8_t>(std::clamp<int64_t>(n, 0, 127)), len, dotted);
  }

  // Numbers count semitones from octave 0 whatever the current octave: N1 is note 12 and N84 is
  // note 95. N0 is a rest of the default length, and numbers above 84 are skipped.
  void numbered_note() {
    const uint32_t n = number().value_or(0);
    if (n == 0) {
      if (!in_chord_) out_.emplace_back(MmlRest{take_slot(mml_slot_ms(st_.tempo, st_.default_length, false))});
      return;
    }
    if (n > 84) return;
    const bool dotted = dot();
    emit_note(static_cast<uint8_t>(n + 11), st_.default_length, dotted);
  }

  // Chord members only raise the running maxima and leave the clock alone, since they all start
  // together. A single note takes its slot at once, and its held part is limited to that slot.
  void emit_note(uint8_t note, uint32_t len, bool dotted) {
    const double slot = mml_slot_ms(st_.tempo, len, dotted);
    const uint32_t sounding = mml_duration_ms(st_.tempo, len, dotted, st_.articulation);
    if (in_chord_) {
      chord_.push_back(ChordNote{velocity(), st_.instrument, note});
      chord_slot_ = std::max(chord_slot_, slot);
      chord_sounding_ = std::max(chord_sounding_, sounding);
    } else {
      const uint32_t taken = take_slot(slot);
      out_.emplace_back(MmlNote{velocity(), taken, st_.instrument, note, std::min(sounding, taken)});
    }
  }

  // An empty chord takes no time.
  void close_chord() {
    in_chord_ = false;
    if (chord_.empty()) return;
    double slot = chord_slot_;
    uint32_t sounding = chord_sounding_;
    // When even the longest member sounds for less than 1 ms, the chord falls back to the default
    // length. Members of length 1000 at tempo 255 last about 0.94 ms, which truncates to 0.
    if (sounding == 0) {
      slot = mml_slot_ms(st_.tempo, st_.default_length, false);
      sounding = mml_duration_ms(st_.tempo, st_.default_length, false, st_.articulation);
    }
    const uint32_t taken = take_slot(slot);
    out_.emplace_back(MmlChord{std::move(chord_), taken, std::min(sounding, taken)});
    // A moved-from vector has unspecified contents; clearing makes it empty for certain.
    chord_.clear();
  }

  // The whole milliseconds of a slot `exact` long that ends where the text's exact clock says: the
  // slots of a text add up to its exact length, so a long tune keeps its tempo to the millisecond.
  uint32_t take_slot(double exact) {
    clock_ms_ += exact;
    // The cap keeps the conversion to uint64_t defined even when huge lengths pile up.
    const double end = std::min(std::round(clock_ms_), 1e18);
    const auto end_ms = static_cast<uint64_t>(end);
    // Three quarter notes at tempo 180 end at 333.33, 666.67 and 1000 ms, so they get 333, 334 and
    // 333 ms. A slot cut at the 32-bit limit leaves its remainder to the slots after it.
    const uint64_t slot = end_ms > placed_ms_ ? std::min<uint64_t>(end_ms - placed_ms_, 4294967295u) : 0;
    placed_ms_ += slot;
    return static_cast<uint32_t>(slot);
  }

  MmlState& st_;
  std::string_view text_;
  size_t pos_ = 0;
  std::vector<MmlEvent> out_;
  bool in_chord_ = false;
  std::vector<ChordNote> chord_;
  double chord_slot_ = 0;          // the longest member's slot
  uint32_t chord_sounding_ = 0;    // and the longest member's sounding part
  double clock_ms_ = 0;            // exact time from the text's start
  uint64_t placed_ms_ = 0;         // whole milliseconds handed out in slots
};

}  // namespace

// Each call makes a new parser, so the clock starts at zero for every text while `state` carries
// over.
std::vector<MmlEvent> parse_mml(MmlState& state, std::string_view text) { return Parser(state, text).run(); }

}  // namespace zv::audio
