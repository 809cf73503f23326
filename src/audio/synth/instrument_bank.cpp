/*
 * Builds the built-in instrument table in code and answers lookups by number. Every entry starts
 * in inst(), which turns a compact list of layers into a full definition; the with_ helpers and
 * percussion() then each take a definition by value, set one field and hand it back, so they nest
 * freely. build_default_instruments() files the results under their numbers, and new_default()
 * stores that map in the bank. Game instruments go into a second map that get() searches first, so
 * the built-in table is not changed by an insert.
 */
#include "audio/synth/instrument_bank.h"

#include <initializer_list>
#include <utility>

namespace zv::audio {

// Leaves the filter, both LFOs, the pitch envelope, the fixed frequency and the layer's duty cycle
// empty. A caller that wants other waves has to clear the square layer first, as inst() does, or
// its own layers are added to it.
InstrumentDefinition InstrumentDefinition::make_default() {
  InstrumentDefinition d;
  d.name = "Unnamed";
  InstrumentLayer layer;
  layer.wave = Waveform::Square;
  layer.volume = 1.0;
  d.layers.push_back(layer);
  d.envelope = {0.01, 0.1, 0.7, 0.2};
  d.volume = 1.0;
  d.pan = 0.0;
  return d;
}

// Each call builds the whole table afresh, so two banks share no definitions. The game's map
// starts empty, and every lookup falls through to the built-in map until the first insert.
InstrumentBank InstrumentBank::new_default() {
  InstrumentBank bank;
  bank.name_ = "Default";
  bank.builtin_ = build_default_instruments();
  return bank;
}

// Returns a pointer into the bank, not a copy. An insert under the same number assigns over the
// very object a caller may still be reading, so the owner's lock has to cover the use of the
// result and not just the lookup. A number in neither map gives null, which callers must check.
const InstrumentDefinition* InstrumentBank::get(uint32_t number) const {
  if (auto it = game_.find(number); it != game_.end()) return &it->second;
  if (auto it = builtin_.find(number); it != builtin_.end()) return &it->second;
  return nullptr;
}

// Accepts any number: 0 to 66 hides a built-in instrument, and 67 or above simply adds one that
// has no fallback.
void InstrumentBank::insert(uint32_t number, const InstrumentDefinition& def) { game_[number] = def; }

namespace {

using W = Waveform;

// A layer: wave and volume, then octave, detune (cents) and duty cycle when given.
struct L {
  // The table fills these fields by position, so their order is part of its notation: inserting or
  // swapping a field would silently change the meaning of the entries.
  W wave;
  double volume;
  // Octave comes before detune here, the reverse of InstrumentLayer. {W::Sine, 0.7, 1, 2}
  // therefore means one octave up and 2 cents sharp.
  double octave = 0.0;
  double detune = 0.0;
  // To reach this field an entry must spell out octave and detune, hence the "0, 0" before many
  // duty values. Left out, it stays empty and is not replaced by 0.5 here.
  std::optional<double> duty = std::nullopt;
  // A glide for this layer alone; one for the whole instrument is set through with_pitch().
  std::optional<PitchEnvelope> pitch = std::nullopt;
};

// With `absolute` true, start and end are in Hz; with false they multiply the note's frequency.
// The optional flag is always filled, so a relative sweep holds an explicit false.
PitchEnvelope sweep(double start, double end, double time, bool absolute) {
  return PitchEnvelope{start, end, time, absolute};
}

LFODefinition lfo(LFOType type, double rate, double depth, std::optional<double> delay = std::nullopt) {
  return LFODefinition{type, rate, depth, delay};
}

// Leaves the filter envelope empty, so the cutoff has none to scale it; an entry that wants one
// sets it on the result.
FilterDefinition filt(FilterType type, double cutoff, double q) { return FilterDefinition{type, cutoff, q, {}}; }

// Starts from the default so that volume 1 and pan 0 carry over, then replaces name, envelope and
// layers.
InstrumentDefinition inst(const char* name, ADSREnvelope adsr, std::initializer_list<L> layers) {
  InstrumentDefinition d = InstrumentDefinition::make_default();
  d.name = name;
  d.envelope = adsr;
  // Without this, the default's full-volume square would sound under every instrument.
  d.layers.clear();
  for (const L& l : layers) {
    InstrumentLayer layer;
    layer.wave = l.wave;
    layer.volume = l.volume;
    // Copied by field name because L and InstrumentLayer order octave and detune differently; a
    // positional initializer would swap the two.
    layer.octave = l.octave;
    layer.detune = l.detune;
    layer.duty_cycle = l.duty;
    layer.pitch_envelope = l.pitch;
    d.layers.push_back(std::move(layer));
  }
  return d;
}

// Wraps every entry that uses with_fixed(), since a fixed frequency counts only together with this
// flag.
InstrumentDefinition percussion(InstrumentDefinition d) {
  d.percussion = true;
  return d;
}

InstrumentDefinition with_filter(InstrumentDefinition d, FilterDefinition f) {
  d.filter = std::move(f);
  return d;
}

// Depth is in cents, so 100 would be one semitone. An omitted delay stays empty rather than
// becoming 0.
InstrumentDefinition with_vibrato(InstrumentDefinition d, double rate, double depth,
                                  std::optional<double> delay = std::nullopt) {
  d.vibrato = lfo(LFOType::Vibrato, rate, depth, delay);
  return d;
}

InstrumentDefinition with_pitch(InstrumentDefinition d, PitchEnvelope p) {
  d.pitch_envelope = p;
  return d;
}

// Sets the frequency but not the percussion flag, which the caller has to add.
InstrumentDefinition with_fixed(InstrumentDefinition d, double hz) {
  d.fixed_frequency = hz;
  return d;
}

constexpr FilterType LP = FilterType::Lowpass;
constexpr FilterType HP = FilterType::Highpass;
constexpr FilterType BP = FilterType::Bandpass;

}  // namespace

std::unordered_map<uint32_t, InstrumentDefinition> build_default_instruments() {
  std::unordered_map<uint32_t, InstrumentDefinition> m;
  // emplace keeps the first entry of a number, so a number used twice would drop the later
  // instrument without a sign. The numbers run from 0 to 66 without a gap, and
  // kBuiltinInstrumentCount has to follow when one is added.
  auto put = [&m](uint32_t n, InstrumentDefinition d) { m.emplace(n, std::move(d)); };

  // Single-layer basic waves.
  put(0, inst("Basic Beep", {0.005, 0.1, 0.7, 0.1}, {{W::Sine, 1}}));
  put(1, inst("Square 50%", {0.003, 0.08, 0.85, 0.08}, {{W::Square, 0.8, 0, 0, 0.5}}));
  put(2, inst("Square 25%", {0.003, 0.08, 0.85, 0.08}, {{W::Pulse, 0.85, 0, 0, 0.25}}));
  put(3, inst("Square 12.5%", {0.003, 0.08, 0.85, 0.08}, {{W::Pulse, 0.9, 0, 0, 0.125}}));
  put(4, inst("NES Triangle", {0.001, 0.02, 1, 0.05}, {{W::Triangle, 1}}));
  put(5, inst("Sawtooth", {0.005, 0.1, 0.8, 0.1}, {{W::Sawtooth, 0.7}}));
  put(6, with_vibrato(inst("Square Vibrato", {0.005, 0.1, 0.8, 0.1}, {{W::Square, 0.8}}), 6, 8, 0.05));
  put(7, inst("Triangle Pad", {0.25, 0.15, 0.75, 0.4}, {{W::Triangle, 1}}));
  put(8, with_filter(inst("NES Noise", {0.005, 0.15, 0.4, 0.1}, {{W::Noise, 0.7}}), filt(BP, 3000, 1)));
  put(9, with_vibrato(inst("PWM", {0.005, 0.1, 0.8, 0.15}, {{W::Square, 0.8}}), 0.8, 8));

  // Layered melodic instruments.
  put(10, inst("Piano", {0.002, 1.2, 0.15, 0.4},
               {{W::Triangle, 1}, {W::Sine, 0.6, 1}, {W::Sine, 0.3, 2}, {W::Sine, 0.1, 3}}));
  // Fractional octaves reach harmonics between the octaves: 2.585 is log2(6), so that layer sounds
  // at about six times the note's frequency, less 3 cents.
  put(11, inst("Electric Piano", {0.001, 1.5, 0.08, 0.5},
               {{W::Sine, 1}, {W::Sine, 0.7, 1, 2}, {W::Sine, 0.35, 2.585, -3}, {W::Sine, 0.15, 3}}));
  put(12, with_filter(inst("Guitar", {0.001, 0.8, 0.05, 0.3},
                           {{W::Sawtooth, 0.6}, {W::Triangle, 0.5}, {W::Sine, 0.2, 1}}),
                      filt(LP, 2500, 1.5)));
  put(13, with_filter(inst("Bass Guitar", {0.003, 0.25, 0.6, 0.15}, {{W::Triangle, 1}, {W::Sine, 0.4, 1}}),
                      filt(LP, 1200, 1)));
  // Pairs detuned in opposite directions beat against each other. At 440 Hz, 8 cents each way
  // gives about 442.0 and 438.0 Hz, a beat of roughly 4 per second.
  put(14, with_vibrato(inst("Strings", {0.25, 0.15, 0.85, 0.5},
                            {{W::Sawtooth, 0.4, 0, -8},
                             {W::Sawtooth, 0.4, 0, 8},
                             {W::Sawtooth, 0.25, 1, -3},
                             {W::Sawtooth, 0.25, 1, 3}}),
                       5.5, 6, 0.3));
  put(15, with_filter(inst("Brass", {0.08, 0.12, 0.75, 0.15},
                           {{W::Sawtooth, 0.8}, {W::Sawtooth, 0.4, 1}, {W::Square, 0.2, 2}}),
                      filt(LP, 3500, 2.5)));
  put(16, with_vibrato(with_filter(inst("Flute", {0.08, 0.05, 0.85, 0.12},
                                        {{W::Sine, 1}, {W::Sine, 0.08, 1}, {W::Noise, 0.03}}),
                                   filt(LP, 6000, 0.5)),
                       5.5, 10, 0.25));
  // Octaves 0, 1, 1.585 and 2 are the harmonics 1, 2, 3 and 4, as 1.585 is log2(3): a 440 Hz note
  // adds 880, 1320 and 1760 Hz. Sustain 1 means the decay lowers nothing.
  put(17, inst("Organ", {0.003, 0.02, 1, 0.03},
               {{W::Sine, 1}, {W::Sine, 0.8, 1}, {W::Sine, 0.5, 1.585}, {W::Sine, 0.6, 2}}));
  put(18, with_filter(inst("Synth Lead", {0.005, 0.15, 0.7, 0.15},
                           {{W::Sawtooth, 0.7}, {W::Pulse, 0.4, 0, 5, 0.25}}),
                      filt(LP, 3000, 4)));
  put(19, with_vibrato(with_filter(inst("Synth Pad", {0.5, 0.3, 0.8, 0.8},
                                        {{W::Sawtooth, 0.35, 0, -10},
                                         {W::Sawtooth, 0.35, 0, 10},
                                         {W::Triangle, 0.4, -1}}),
                                   filt(LP, 2000, 1.5)),
                       0.3, 3, 0.5));
  put(20, with_vibrato(inst("FM Synth", {0.005, 0.4, 0.5, 0.25}, {{W::Sine, 1}, {W::Sine, 0.5, 1}}), 6, 40));
  put(21, with_filter(inst("Distorted Square", {0.003, 0.18, 0.65, 0.12}, {{W::Square, 0.8}}), filt(LP, 2500, 6)));
  put(22, with_filter(inst("Brass Stab", {0.01, 0.1, 0.4, 0.12}, {{W::Sawtooth, 0.8}, {W::Sawtooth, 0.5, 1, 3}}),
                      filt(LP, 4000, 2)));
  put(23, with_vibrato(inst("String Ensemble", {0.3, 0.2, 0.8, 0.6},
                            {{W::Sawtooth, 0.35, 0, -12},
                             {W::Sawtooth, 0.35, 0, 12},
                             {W::Sawtooth, 0.2, 1, -6},
                             {W::Sawtooth, 0.2, 1, 6}}),
                       5, 5, 0.4));
  put(24, with_vibrato(inst("Recorder", {0.06, 0.08, 0.85, 0.15}, {{W::Sine, 1}, {W::Sine, 0.05, 2}}), 6, 8, 0.2));
  put(25, with_vibrato(with_filter(inst("Choir Pad", {0.35, 0.15, 0.8, 0.5},
                                        {{W::Triangle, 0.45, 0, -10},
                                         {W::Triangle, 0.45, 0, 10},
                                         {W::Sine, 0.25, 1}}),
                                   filt(LP, 3000, 1)),
                       5, 8, 0.3));
  // A relative sweep, so it follows the note: a 110 Hz note starts at 66 Hz and reaches its pitch
  // after 0.04 seconds.
  put(26, with_pitch(with_filter(inst("Synth Bass", {0.003, 0.2, 0.55, 0.12},
                                      {{W::Square, 0.9, -1}, {W::Triangle, 0.3}}),
                                 filt(LP, 1500, 2)),
                     sweep(0.6, 1, 0.04, false)));
  put(27, with_filter(inst("Acid Bass", {0.003, 0.12, 0.25, 0.08}, {{W::Sawtooth, 0.85}}), filt(LP, 700, 9)));
  put(28, with_vibrato(inst("PWM Synth", {0.01, 0.2, 0.75, 0.25}, {{W::Square, 0.85}}), 0.3, 10));
  put(29, with_filter(inst("Vocoder", {0.02, 0.15, 0.65, 0.15}, {{W::Sawtooth, 0.9}, {W::Square, 0.2, 1}}),
                      filt(BP, 1200, 5)));

  // Drums.
  put(30, percussion(with_pitch(inst("Kick Drum", {0.001, 0.18, 0, 0.08}, {{W::Sine, 1}, {W::Triangle, 0.3, 1}}),
                                sweep(165, 45, 0.06, true))));
  // The glide sits on the triangle layer and not on the instrument, so the noise has none of its
  // own; this matters because noise is clocked at its frequency. std::nullopt only fills the
  // duty's place.
  put(31, percussion(with_filter(inst("Snare Drum", {0.001, 0.14, 0, 0.06},
                                      {{W::Triangle, 0.5, 0, 0, std::nullopt, sweep(220, 140, 0.025, true)},
                                       {W::Noise, 0.75}}),
                                 filt(HP, 800, 1.2))));
  // Sustain 0 makes the hit fade within about 0.041 seconds even if the note is held, while the
  // open hi-hat below keeps a level of 0.2 until note off.
  put(32, percussion(with_filter(inst("Closed Hi-Hat", {0.001, 0.04, 0, 0.02}, {{W::Noise, 0.8}}),
                                 filt(HP, 8000, 2.5))));
  put(33, percussion(with_filter(inst("Open Hi-Hat", {0.001, 0.25, 0.2, 0.2}, {{W::Noise, 0.8}}),
                                 filt(HP, 6500, 1.8))));
  put(34, percussion(with_pitch(inst("Tom High", {0.001, 0.22, 0, 0.1}, {{W::Sine, 1}}), sweep(320, 200, 0.07, true))));
  put(35, percussion(with_pitch(inst("Tom Low", {0.001, 0.28, 0, 0.12}, {{W::Sine, 1}}), sweep(180, 75, 0.1, true))));
  put(36, percussion(with_filter(inst("Tivra Cymbal", {0.001, 0.9, 0.15, 0.6}, {{W::Noise, 0.9}}),
                                 filt(BP, 7000, 0.8))));
  put(37, percussion(with_filter(inst("Ride Cymbal", {0.001, 0.35, 0.25, 0.25}, {{W::Noise, 0.7}}),
                                 filt(HP, 5500, 1.2))));
  put(38, percussion(with_filter(inst("Clap", {0.001, 0.12, 0, 0.06}, {{W::Noise, 0.9}}), filt(BP, 1800, 3.5))));
  put(39, percussion(with_filter(inst("Shaker", {0.015, 0.1, 0, 0.06}, {{W::Noise, 0.5}}), filt(HP, 4500, 0.8))));

  // Sound effects.
  put(40, percussion(with_fixed(with_pitch(inst("Laser Zap", {0, 0.15, 0, 0.02}, {{W::Square, 0.9, 0, 0, 0.5}}),
                                           sweep(2000, 100, 0.15, true)),
                                2000)));
  {
    // Built apart from the entry because filt() cannot set an envelope.
    FilterDefinition f = filt(LP, 3000, 1);
    // In the order attack, decay, sustain, release, peak. The cutoff goes from 3000 Hz to 4500
    // (1.5 times) in 0.001 seconds, falls to 600 (0.2 times) over 0.3 seconds, and returns to 3000
    // after note off.
    f.envelope = FilterEnvelope{0.001, 0.3, 0.2, 0.2, 1.5};
    // The fixed frequency repeats the start of the absolute sweep, here 200 Hz, as in every entry
    // that has both; change the two together.
    put(41, percussion(with_fixed(
                with_pitch(with_filter(inst("Explosion", {0.001, 0.5, 0, 0.2}, {{W::Triangle, 0.8}, {W::Noise, 1}}), f),
                           sweep(200, 30, 0.4, true)),
                200)));
  }
  // Melodic, so the sweep is relative: from two octaves below the note to two above, 110 to 1760
  // Hz for a 440 Hz note.
  put(42, with_pitch(with_vibrato(inst("Power-up", {0.005, 0.4, 0.3, 0.15},
                                       {{W::Square, 0.75, 0, 0, 0.5}, {W::Square, 0.4, 1, 5, 0.25}}),
                                  12, 15, 0.1),
                     sweep(0.25, 4, 0.4, false)));
  put(43, percussion(with_fixed(with_pitch(inst("Coin Pickup", {0.001, 0.15, 0, 0.05}, {{W::Square, 0.8, 0, 0, 0.5}}),
                                           sweep(988, 1319, 0.06, true)),
                                988)));
  put(44, percussion(with_fixed(with_pitch(inst("Jump Sound", {0.001, 0.1, 0, 0.04}, {{W::Square, 0.85, 0, 0, 0.25}}),
                                           sweep(150, 500, 0.1, true)),
                                150)));
  put(45, percussion(with_fixed(
              with_pitch(with_filter(inst("Damage Sound", {0.001, 0.2, 0, 0.1},
                                          {{W::Square, 0.8, 0, 0, 0.5}, {W::Noise, 0.3}}),
                                     filt(LP, 1500, 1.5)),
                         sweep(500, 80, 0.2, true)),
              500)));
  put(46, with_vibrato(with_filter(inst("Door Creak", {0.2, 0.3, 0.5, 0.4}, {{W::Sawtooth, 0.65, -1}}),
                                   filt(BP, 600, 3)),
                       2.5, 80));
  {
    InstrumentDefinition d =
        with_filter(inst("Wind Sound", {0.5, 0.5, 0.7, 0.8}, {{W::Noise, 0.6}}), filt(BP, 400, 2));
    // The one tremolo in the table, set directly because no helper covers it. Depth is a level
    // here, not cents, and 0.2 Hz makes one swing last five seconds.
    d.tremolo = lfo(LFOType::Tremolo, 0.2, 0.4);
    put(47, std::move(d));
  }
  put(48, percussion(with_fixed(
              with_pitch(inst("Water Drop", {0.001, 0.08, 0, 0.04}, {{W::Sine, 0.85}}), sweep(1500, 400, 0.06, true)),
              1500)));
  put(49, percussion(with_fixed(
              with_pitch(inst("Bubble Pop", {0.001, 0.05, 0, 0.02}, {{W::Sine, 0.8}}), sweep(1800, 600, 0.04, true)),
              1800)));
  put(50, with_vibrato(inst("Alien Voice", {0.02, 0.25, 0.6, 0.25}, {{W::Sawtooth, 0.8}}), 10, 150));

  // The "MM2" set.
  put(51, inst("MM2 Lead", {0.001, 0.08, 0.85, 0.08}, {{W::Pulse, 0.85, 0, 0, 0.125}}));
  put(52, inst("MM2 Arpeggio", {0.001, 0.03, 0.9, 0.03}, {{W::Pulse, 0.85, 0, 0, 0.125}}));
  put(53, inst("MM2 Bass", {0.001, 0.02, 1, 0.05}, {{W::Triangle, 1}}));
  put(54, percussion(with_pitch(inst("MM2 Kick", {0.001, 0.1, 0, 0.04}, {{W::Triangle, 1}}), sweep(185, 52, 0.08, true))));
  put(55, inst("MM2 Pulse Bass", {0.001, 0.12, 0.65, 0.08}, {{W::Pulse, 0.85, 0, 0, 0.25}}));
  put(56, percussion(with_filter(inst("MM2 Snare", {0.001, 0.1, 0, 0.06},
                                      {{W::Triangle, 0.5, 0, 0, std::nullopt, sweep(250, 150, 0.02, true)},
                                       {W::Noise, 0.7}}),
                                 filt(HP, 900, 1.2))));
  put(57, inst("MM2 Echo Lead", {0.001, 0.12, 0.7, 0.15},
               {{W::Pulse, 0.85, 0, 0, 0.25}, {W::Pulse, 0.35, 0, 8, 0.25}}));
  // The one percussion entry with a relative sweep: it follows the note played, so 200 Hz starts
  // at 300 and falls to 200, whereas toms 34 and 35 glide between set frequencies.
  put(58, percussion(with_pitch(inst("MM2 Tom", {0.001, 0.12, 0, 0.06}, {{W::Triangle, 1}}), sweep(1.5, 1, 0.07, false))));

  // The "CV2" set.
  put(59, with_vibrato(inst("CV2 Gothic Lead", {0.005, 0.12, 0.75, 0.12}, {{W::Square, 0.85}}), 6.5, 12, 0.08));
  put(60, with_vibrato(inst("CV2 Strings", {0.12, 0.15, 0.75, 0.25},
                            {{W::Pulse, 0.4, 0, -6, 0.25}, {W::Pulse, 0.4, 0, 6, 0.25}}),
                       5.5, 10, 0.2));
  put(61, inst("CV2 Bass", {0.003, 0.15, 0.6, 0.1}, {{W::Triangle, 1}, {W::Pulse, 0.2, 1, 0, 0.5}}));
  put(62, inst("CV2 Church Organ", {0.04, 0.08, 0.95, 0.15},
               {{W::Sine, 0.4, -1}, {W::Sine, 1}, {W::Sine, 0.6, 1}, {W::Sine, 0.35, 1.585}, {W::Sine, 0.25, 2}}));
  put(63, with_vibrato(inst("CV2 Melody", {0.005, 0.1, 0.75, 0.12}, {{W::Pulse, 0.85, 0, 0, 0.25}}), 5.5, 10, 0.12));
  // An octave of 2.7 is about 6.5 times the note's frequency, not a whole multiple, which gives
  // the inharmonic ring of a bell.
  put(64, inst("CV2 Bell", {0.001, 1, 0.08, 0.6},
               {{W::Sine, 1}, {W::Sine, 0.55, 1, 3}, {W::Sine, 0.3, 2.7, -5}}));
  put(65, with_filter(inst("CV2 Dark Pad", {0.45, 0.25, 0.7, 0.6},
                           {{W::Pulse, 0.35, 0, -8, 0.25}, {W::Pulse, 0.35, 0, 8, 0.25}, {W::Triangle, 0.4, -1}}),
                      filt(LP, 1400, 1.5)));
  // Sustain 0 without the percussion flag: the note keeps its played pitch but dies away after
  // about 0.061 seconds, however long it is held.
  put(66, inst("CV2 Staccato", {0.001, 0.06, 0, 0.03}, {{W::Square, 0.85}}));
  return m;
}

}  // namespace zv::audio
