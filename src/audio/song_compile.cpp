// Expanding a song's arrangement into timed track texts.
#include <algorithm>
#include <limits>
#include <variant>

#include "audio/definitions.h"
#include "audio/mml.h"

namespace zv::audio {

namespace {

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

// Compares b with the room left above a, so the test itself cannot wrap: with a 5 below the
// maximum and b = 10, the result is the maximum.
uint32_t add_saturating(uint32_t a, uint32_t b) { return b > kU32Max - a ? kU32Max : a + b; }

// One text read once: its length, where its last note or chord ends, and its notes.
struct TextMeasure {
  uint32_t duration_ms = 0;
  // Trailing rests lengthen duration_ms but not this.
  uint32_t notes_end_ms = 0;
  uint64_t notes = 0;
};

// Adds up event lengths from a fresh MmlState, so nothing carries over from another text. A 500 ms
// note followed by a 250 ms rest gives duration_ms 750 and notes_end_ms 500.
TextMeasure measure_mml_text(std::string_view mml) {
  MmlState state;
  TextMeasure m;
  for (const MmlEvent& ev : parse_mml(state, mml)) {
    if (const auto* n = std::get_if<MmlNote>(&ev)) {
      m.duration_ms = add_saturating(m.duration_ms, n->duration_ms);
      m.notes_end_ms = m.duration_ms;
      ++m.notes;
    } else if (const auto* c = std::get_if<MmlChord>(&ev)) {
      m.duration_ms = add_saturating(m.duration_ms, c->duration_ms);
      m.notes_end_ms = m.duration_ms;
      // A chord moves time on once, but each of its notes counts.
      m.notes += c->notes.size();
    } else if (const auto* r = std::get_if<MmlRest>(&ev)) {
      m.duration_ms = add_saturating(m.duration_ms, r->duration_ms);
    }
  }
  return m;
}

}  // namespace

// The integer division drops the remainder: volume 100 becomes V14. compile_song sizes its budget
// with this same text, so a change here alters both the count and the output.
std::string track_text(uint32_t tempo, const TrackDefinition& track) {
  return "T" + std::to_string(tempo) + " I" + std::to_string(track.instrument) + " V" +
         std::to_string(track.volume / 7) + " " + track.notes;
}

uint32_t mml_text_duration_ms(std::string_view mml) { return measure_mml_text(mml).duration_ms; }

// Works in two passes: the first finds patterns and checks both limits, the second measures and
// places the texts. A song over a limit is therefore refused before any track is built.
Result<CompiledSong> compile_song(const std::string& key, SongDefinition song, uint64_t text_budget) {
  // The patterns of each step, found once; their track count decides the size before anything grows.
  struct StepPlan {
    // These point into song.patterns, so song must stay unmoved and its patterns unchanged until
    // the second pass is done.
    std::vector<const PatternDefinition*> patterns;
    size_t texts = 0;
    uint64_t bytes = 0;  // of one repetition's texts
    uint32_t repeat = 0;
  };
  std::vector<StepPlan> plans;
  plans.reserve(song.arrangement.size());
  uint64_t total = 0, total_bytes = 0;
  for (const ArrangementStep& step : song.arrangement) {
    StepPlan plan;
    plan.repeat = step.repeat;
    auto add = [&](const std::string& name) {
      auto it = song.patterns.find(name);
      // An unknown name adds nothing; a step left with no texts takes no time in the song.
      if (it == song.patterns.end()) return;
      plan.patterns.push_back(&it->second);
      plan.texts += it->second.tracks.size();
      for (const TrackDefinition& t : it->second.tracks) plan.bytes += track_text(song.tempo, t).size();
    };
    // The step's own pattern and those in `with` share one start time; a name given twice is added
    // twice.
    add(step.pattern);
    for (const std::string& w : step.with) add(w);
    if (plan.texts != 0 && plan.repeat != 0) {
      total += static_cast<uint64_t>(plan.texts) * plan.repeat;
      if (total > kMaxSongTracks) return err("song '" + key + "' expands to too many tracks");
      // Below 2^16 texts of at most 2^32 bytes each (a bank's text is far smaller): no overflow.
      total_bytes += plan.bytes * plan.repeat;
      if (total_bytes > text_budget)
        return err("song '" + key + "' expands to more than " + std::to_string(kMaxBankTextBytes >> 20) +
                   " MiB of track text in its bank");
    }
    plans.push_back(std::move(plan));
  }

  CompiledSong out;
  out.tracks.reserve(static_cast<size_t>(total));
  out.text_bytes = total_bytes;
  uint32_t start = 0;
  for (const StepPlan& plan : plans) {
    if (plan.texts == 0 || plan.repeat == 0) continue;
    // Every repetition of a step holds the same texts: measure them once.
    std::vector<TrackText> texts;
    uint32_t longest = 0, sounding = 0;
    uint64_t notes = 0;
    for (const PatternDefinition* p : plan.patterns) {
      for (const TrackDefinition& t : p->tracks) {
        TrackText tt;
        // Channels count from 1 in the definition and from 0 here: 10 becomes 9. Zero is kept
        // apart because subtracting would wrap it to 255.
        tt.channel = t.channel == 0 ? 0 : static_cast<uint8_t>(t.channel - 1);
        tt.mml = track_text(song.tempo, t);
        const TextMeasure m = measure_mml_text(tt.mml);
        longest = std::max(longest, m.duration_ms);
        if (m.notes != 0) sounding = std::max(sounding, m.notes_end_ms);
        notes += m.notes;
        texts.push_back(std::move(tt));
      }
    }
    // Repetitions follow one another, so width is the largest text count of a single pass through
    // a step.
    out.width = std::max(out.width, texts.size());
    // Each repetition starts after the longest text of the one before. Texts of 2000 and 1500 ms
    // repeated twice from 0 start at 0 and 2000, giving length_ms 4000; if the last note ends at
    // 1800, notes_end_ms is 3800.
    for (uint32_t r = 0; r < plan.repeat; ++r) {
      for (const TrackText& t : texts) {
        TrackText placed = t;
        placed.start_ms = start;
        out.tracks.push_back(std::move(placed));
      }
      if (notes != 0) out.notes_end_ms = std::max(out.notes_end_ms, add_saturating(start, sounding));
      out.notes += notes;
      start = add_saturating(start, longest);
      out.length_ms = std::max(out.length_ms, start);
    }
  }
  // Moved only now, since the plans' pointers and song.tempo are read up to the end of the loop.
  out.definition = std::move(song);
  return out;
}

}  // namespace zv::audio
