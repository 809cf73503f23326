// Reading the audio JSON files (instrument definitions and music banks) by their shared rules.
#include <cmath>
#include <span>
#include <utility>

#include "audio/definitions.h"
#include "util/strict_json.h"

namespace zv::audio {

namespace {

using json::Field;
using json::Node;
using json::Reader;

// Every audio record: an extra array element is text after where the array should end, and a short
// array names the first field it lacks.
constexpr json::RecordRules kRules{.extra_elements_trail = true, .length_at_missing_field = true};

// Field presences: required; optional (null or left out of the object, still an array element);
// defaulted (left out of the object or off the end of the array; also optional when null is allowed).
constexpr Field req(const char* name) { return Field{name, true, nullptr, false}; }
// A null reaches the record as a value of its own, so the reader given for such a field must turn
// null into an empty optional, as opt_f64, opt_bool and put_opt do.
constexpr Field opt(const char* name) { return Field{name, false, nullptr, true}; }
// The null flag is off here, so null gets no special treatment from the field's presence; a field
// that also takes null handles it in its own reader, as length in read_pattern does.
constexpr Field def(const char* name) { return Field{name, false, nullptr, false}; }

// The result of the readers below: the value, or a message that callers hand up unchanged until
// read_root returns it.
template <typename T>
using R = Result<T, std::string>;

// Infinities and NaN are refused as invalid values, so number fields filled through this function
// hold finite doubles.
R<double> f64(const Reader& r, const Node& n) {
  auto v = r.number(n, "f64");
  if (!v.ok()) return v;
  if (!std::isfinite(*v)) return err(r.invalid_value(n, "f64"));
  return v;
}

// The number is read and checked as a double and then rounded to float, so the type named to the
// reader is f64 for a float field too.
R<float> f32(const Reader& r, const Node& n) {
  auto v = f64(r, n);
  if (!v.ok()) return err(std::move(v).error());
  return static_cast<float>(*v);
}

// Null gives an empty optional and not an error; anything else must pass the same checks as a
// required number.
R<std::optional<double>> opt_f64(const Reader& r, const Node& n) {
  if (n.kind == Node::Kind::Null) return std::optional<double>{};
  auto v = f64(r, n);
  if (!v.ok()) return err(std::move(v).error());
  return std::optional<double>(*v);
}

R<std::optional<bool>> opt_bool(const Reader& r, const Node& n) {
  if (n.kind == Node::Kind::Null) return std::optional<bool>{};
  auto v = r.boolean(n);
  if (!v.ok()) return err(std::move(v).error());
  return std::optional<bool>(*v);
}

// The cast checks nothing, so max must be no more than T can hold: 256 let through for a uint8_t
// would turn into 0. Callers pair uint8_t with 255 and uint32_t with 0xffffffff.
template <typename T>
R<T> u(const Reader& r, const Node& n, uint64_t max, const char* name) {
  auto v = r.unsigned_int(n, max, name);
  if (!v.ok()) return err(std::move(v).error());
  return static_cast<T>(*v);
}

// Stores a read value into `out`, or passes the failure on.
template <typename T, typename V>
Status put(T& out, R<V> v) {
  // On failure the target keeps what it held. The record reader then returns the error and drops
  // its half-filled record, so callers get a whole record or none.
  if (!v.ok()) return err(std::move(v).error());
  out = std::move(v).value();
  return {};
}

// An optional record: null is absent.
template <typename T, typename F>
Status put_opt(std::optional<T>& out, const Reader& r, const Node& n, F read) {
  if (n.kind == Node::Kind::Null) {
    // An explicit null wins over whatever value the record was constructed with.
    out.reset();
    return {};
  }
  auto v = read(r, n);
  if (!v.ok()) return err(std::move(v).error());
  out = std::move(v).value();
  return {};
}

// Clears the list first, so it ends up with the JSON's items alone, in their order. When an item
// fails, the items before it stay in the list, and the caller must discard it with the error.
template <typename T, typename F>
Status put_list(std::vector<T>& out, const Reader& r, const Node& n, F read) {
  out.clear();
  return r.sequence(n, [&](const Node& item) -> Status {
    auto v = read(r, item);
    if (!v.ok()) return err(std::move(v).error());
    out.push_back(std::move(v).value());
    return {};
  });
}

// A map of X: later keys replace earlier ones.
template <typename T, typename F>
Status put_map(std::unordered_map<std::string, T>& out, const Reader& r, const Node& n, F read) {
  if (n.kind != Node::Kind::Object) return err(r.invalid_type(n, "a map"));
  out.clear();
  for (const json::Member& m : n.members) {
    // A value is read in full before it replaces one of the same key, so a faulty value fails the
    // whole map even when a later duplicate of its key would be fine.
    auto v = read(r, *m.value);
    if (!v.ok()) return err(std::move(v).error());
    out.insert_or_assign(m.key, std::move(v).value());
  }
  return {};
}

// The position of the name in the table becomes the enum's value, so a table must list its names
// in the order of the enum's values: "triangle" is at index 2 of kWaveforms and yields the
// Waveform whose value is 2.
template <typename E, size_t N>
R<E> enumeration(const Reader& r, const Node& n, const std::array<const char*, N>& names) {
  auto v = r.enumeration(n, names);
  if (!v.ok()) return err(std::move(v).error());
  return static_cast<E>(*v);
}

// ---- Instrument definitions ----

constexpr std::array<const char*, 7> kWaveforms{"sine", "square", "triangle", "sawtooth", "pulse", "noise", "custom"};
constexpr std::array<const char*, 4> kLfoTypes{"vibrato", "tremolo", "pwm", "filter"};
// Read by index like the tables above: inserting a name in the middle shifts the meaning of those
// after it unless the enum changes with it.
constexpr std::array<const char*, 4> kFilterTypes{"lowpass", "highpass", "bandpass", "notch"};

// The pattern of the record readers: r.record calls the lambda with a field's index in the table
// and its value, and the switch stores it. The index ties the two together, and the table's order
// is also the element order when the record is written as an array, so a field can't be moved in
// one place alone.
R<PitchEnvelope> read_pitch_envelope(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("start"), req("end"), req("time"), opt("absolute")};
  PitchEnvelope out;
  auto s = r.record(n, "PitchEnvelope", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.start, f64(r, v));
      case 1: return put(out.end, f64(r, v));
      case 2: return put(out.time, f64(r, v));
      default: return put(out.absolute, opt_bool(r, v));
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

// A layer may carry a pitch envelope of its own, apart from the one of the whole instrument; both
// go through read_pitch_envelope.
R<InstrumentLayer> read_layer(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("wave"),      req("volume"),    req("detune"),       req("octave"),
                                     opt("dutyCycle"), opt("harmonics"), opt("pitchEnvelope")};
  InstrumentLayer out;
  auto s = r.record(n, "InstrumentLayer", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.wave, enumeration<Waveform>(r, v, kWaveforms));
      case 1: return put(out.volume, f64(r, v));
      case 2: return put(out.detune, f64(r, v));
      case 3: return put(out.octave, f64(r, v));
      case 4: return put(out.duty_cycle, opt_f64(r, v));
      case 5:
        // put_list fills a list while put_opt wants a reader that returns one, so this lambda
        // joins the two. Null harmonics stay absent, whereas [] gives a list that is present but
        // empty.
        return put_opt(out.harmonics, r, v, [](const Reader& rr, const Node& nn) -> R<std::vector<double>> {
          std::vector<double> list;
          if (Status st = put_list(list, rr, nn, f64); !st.ok()) return err(st.error());
          return list;
        });
      default: return put_opt(out.pitch_envelope, r, v, read_pitch_envelope);
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

// The four values must be present and finite; no range or sign is checked at this level.
R<ADSREnvelope> read_adsr(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("attack"), req("decay"), req("sustain"), req("release")};
  ADSREnvelope out;
  auto s = r.record(n, "ADSREnvelope", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.attack, f64(r, v));
      case 1: return put(out.decay, f64(r, v));
      case 2: return put(out.sustain, f64(r, v));
      default: return put(out.release, f64(r, v));
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

// The fields of ADSREnvelope with a peak added at the end. As an array, a record without a peak
// still has five elements, such as [0.1, 0.2, 0.5, 0.3, null].
R<FilterEnvelope> read_filter_envelope(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("attack"), req("decay"), req("sustain"), req("release"), opt("peak")};
  FilterEnvelope out;
  auto s = r.record(n, "FilterEnvelope", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.attack, f64(r, v));
      case 1: return put(out.decay, f64(r, v));
      case 2: return put(out.sustain, f64(r, v));
      case 3: return put(out.release, f64(r, v));
      default: return put(out.peak, opt_f64(r, v));
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

// An error inside the nested envelope travels up through put_opt and r.record, so it fails the
// filter and with it the instrument that holds it.
R<FilterDefinition> read_filter(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("type"), req("cutoff"), req("resonance"), opt("envelope")};
  FilterDefinition out;
  auto s = r.record(n, "FilterDefinition", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.type, enumeration<FilterType>(r, v, kFilterTypes));
      case 1: return put(out.cutoff, f64(r, v));
      case 2: return put(out.resonance, f64(r, v));
      default: return put_opt(out.envelope, r, v, read_filter_envelope);
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

// Serves both the vibrato and the tremolo field of an instrument. The type comes from the JSON
// alone and isn't compared with the field it stands in.
R<LFODefinition> read_lfo(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("type"), req("rate"), req("depth"), opt("delay")};
  LFODefinition out;
  auto s = r.record(n, "LFODefinition", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.type, enumeration<LFOType>(r, v, kLfoTypes));
      case 1: return put(out.rate, f64(r, v));
      case 2: return put(out.depth, f64(r, v));
      default: return put(out.delay, opt_f64(r, v));
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

R<InstrumentDefinition> read_instrument(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("name"),    req("layers"),        req("envelope"), opt("filter"),
                                     opt("vibrato"), opt("tremolo"),       opt("pitchEnvelope"), opt("volume"),
                                     opt("pan"),     opt("percussion"),    opt("fixedFrequency")};
  InstrumentDefinition out;
  // Emptied before reading, so that a volume or pan left out of the JSON ends up absent whatever
  // values the struct starts with.
  out.layers.clear();
  out.volume.reset();
  out.pan.reset();
  auto s = r.record(n, "InstrumentDefinition", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.name, r.text(v));
      case 1: return put_list(out.layers, r, v, read_layer);
      case 2: return put(out.envelope, read_adsr(r, v));
      case 3: return put_opt(out.filter, r, v, read_filter);
      case 4: return put_opt(out.vibrato, r, v, read_lfo);
      case 5: return put_opt(out.tremolo, r, v, read_lfo);
      case 6: return put_opt(out.pitch_envelope, r, v, read_pitch_envelope);
      case 7: return put(out.volume, opt_f64(r, v));
      case 8: return put(out.pan, opt_f64(r, v));
      case 9: {
        // The JSON value may be null but the struct holds a plain bool, so it goes through a
        // temporary: null becomes false, and a value that fails leaves the field untouched.
        std::optional<bool> p;
        if (Status st = put(p, opt_bool(r, v)); !st.ok()) return st;
        out.percussion = p.value_or(false);
        return {};
      }
      default: return put(out.fixed_frequency, opt_f64(r, v));
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

// ---- Music banks ----

R<TrackDefinition> read_track(const Reader& r, const Node& n) {
  // Required notes follow the defaulted pan, so an array must spell out the pan to reach them: [0,
  // 5, 100, 0.0, "cde"] is complete, with name and repeat left off the end.
  static constexpr Field fields[] = {req("channel"), req("instrument"), req("volume"), def("pan"),
                                     req("notes"),   def("name"),       def("repeat")};
  TrackDefinition out;
  auto s = r.record(n, "TrackDefinition", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.channel, u<uint8_t>(r, v, 255, "u8"));
      case 1: return put(out.instrument, u<uint32_t>(r, v, 0xffffffffu, "u32"));
      case 2: return put(out.volume, u<uint8_t>(r, v, 255, "u8"));
      case 3: return put(out.pan, f32(r, v));
      case 4: return put(out.notes, r.text(v));
      case 5: return put(out.name, r.opt_text(v));
      default: return put(out.repeat, r.boolean(v));
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

R<PatternDefinition> read_pattern(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {def("length"), req("tracks")};
  PatternDefinition out;
  auto s = r.record(n, "PatternDefinition", fields, kRules, [&](size_t i, const Node& v) -> Status {
    if (i == 0) {
      // A null length means the same as an empty optional, so it is taken here before the integer
      // reader sees it.
      if (v.kind == Node::Kind::Null) {
        out.length.reset();
        return {};
      }
      return put(out.length, u<uint32_t>(r, v, 0xffffffffu, "u32"));
    }
    return put_list(out.tracks, r, v, read_track);
  });
  if (!s.ok()) return err(s.error());
  return out;
}

// Names of patterns are read as plain text; this reader has no access to the song's patterns and
// doesn't look them up.
R<ArrangementStep> read_step(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("pattern"), def("repeat"), def("with")};
  ArrangementStep out;
  auto s = r.record(n, "ArrangementStep", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.pattern, r.text(v));
      case 1: return put(out.repeat, u<uint32_t>(r, v, 0xffffffffu, "u32"));
      default:
        // text is a member function of the reader, so the lambda gives it the shape that put_list
        // calls.
        return put_list(out.with, r, v, [](const Reader& rr, const Node& nn) { return rr.text(nn); });
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

R<std::array<uint32_t, 2>> read_time_signature(const Reader& r, const Node& n) {
  if (n.kind != Node::Kind::Array) return err(r.invalid_type(n, "a tuple of size 2"));
  // The size is settled before the loop below, which indexes items 0 and 1 without looking. A list
  // of three is refused as well and not cut short.
  if (n.items.size() != 2)
    return err(r.at("invalid length " + std::to_string(n.items.size()) + ", expected an array of length 2", n.pos));
  std::array<uint32_t, 2> out{};
  for (size_t k = 0; k < 2; ++k)
    if (Status s = put(out[k], u<uint32_t>(r, *n.items[k], 0xffffffffu, "u32")); !s.ok()) return err(s.error());
  return out;
}

// Patterns and arrangement are read independently of each other: a step naming a pattern that the
// song lacks passes this reader. Since patterns are a map, a repeated pattern name keeps the later
// one.
R<SongDefinition> read_song(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("name"),          def("tempo"),    def("loop"),
                                     def("timeSignature"), req("patterns"), req("arrangement")};
  SongDefinition out;
  auto s = r.record(n, "SongDefinition", fields, kRules, [&](size_t i, const Node& v) -> Status {
    switch (i) {
      case 0: return put(out.name, r.text(v));
      case 1: return put(out.tempo, u<uint32_t>(r, v, 0xffffffffu, "u32"));
      case 2: return put(out.loop, r.boolean(v));
      case 3: return put(out.time_signature, read_time_signature(r, v));
      case 4: return put_map(out.patterns, r, v, read_pattern);
      default: return put_list(out.arrangement, r, v, read_step);
    }
  });
  if (!s.ok()) return err(s.error());
  return out;
}

// With a single field the index needs no switch. Songs are keyed by the name in the JSON map,
// which is separate from the name field inside the song.
R<MusicBank> read_bank(const Reader& r, const Node& n) {
  static constexpr Field fields[] = {req("songs")};
  MusicBank out;
  auto s = r.record(n, "MusicBank", fields, kRules,
                    [&](size_t, const Node& v) -> Status { return put_map(out.songs, r, v, read_song); });
  if (!s.ok()) return err(s.error());
  return out;
}

// The parser's syntax messages begin with their position ("parse error at line 3, column 7: what");
// like every other message of these files they end with it instead.
std::string positioned_at_end(std::string_view text, std::string message) {
  // This message carries no position, so the number is cut out from between the quotes and
  // searched for in the text. The size test makes sure that at least one character is left between
  // the prefix and the closing quote.
  constexpr std::string_view kOverflow = "number overflow parsing '";
  if (message.rfind(kOverflow, 0) == 0 && message.size() > kOverflow.size() + 1) {
    // A number too large for a double: at the end of the number.
    const std::string number = message.substr(kOverflow.size(), message.size() - kOverflow.size() - 1);
    const size_t at = text.find(number);
    // When the number isn't found in the text, the message falls through to the test below and
    // comes back unchanged.
    if (at != std::string_view::npos) return Reader(text).at("number out of range", at + number.size());
  }
  constexpr std::string_view kHead = "parse error at line ";
  if (message.rfind(kHead, 0) != 0) return message;
  const size_t comma = message.find(", column ", kHead.size());
  // A missing comma is passed on as npos, so the one test of colon below covers both separators.
  const size_t colon = comma == std::string::npos ? comma : message.find(": ", comma);
  if (colon == std::string::npos) return message;
  const std::string line = message.substr(kHead.size(), comma - kHead.size());
  const std::string column = message.substr(comma + 9, colon - comma - 9);
  return message.substr(colon + 2) + " at line " + line + " column " + column;
}

// The common way in for both kinds of file: refuse a byte order mark, parse the text to a tree,
// then let the given reader turn the root into a record. The tree lives in this function, so it
// outlasts the reading.
template <typename T>
Result<T> read_root(std::string_view text, R<T> (*read)(const Reader&, const Node&)) {
  // A UTF-8 byte order mark is refused before parsing, whatever the parser itself would make of
  // one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return err(Reader(text).at("expected value", 1));
  auto root = json::parse(text);
  if (!root.ok()) return err(positioned_at_end(text, std::move(root).error()));
  auto v = read(Reader(text), *root.value());
  if (!v.ok()) return err(std::move(v).error());
  return std::move(v).value();
}

}  // namespace

// Returns the whole instrument or the message of the failure that stopped the reading, with no
// partial result.
Result<InstrumentDefinition> parse_instrument_definition(std::string_view json) {
  return read_root<InstrumentDefinition>(json, read_instrument);
}

// The root must be a MusicBank record, so the songs sit under its songs field and not at the top
// level.
Result<MusicBank> parse_music_bank(std::string_view json) { return read_root<MusicBank>(json, read_bank); }

}  // namespace zv::audio
