// The records of the audio JSON files: the music bank (music.tvm) and the instrument definition,
// and their readers. Both files follow one set of reading rules: keys matched exactly, unknown keys
// skipped, repeated keys refused, null for absent, and every record also accepted as an array of
// its fields in declaration order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audio/synth/instrument.h"
#include "util/result.h"

namespace zv::audio {

struct TrackDefinition {
  uint8_t channel = 0;  // counted from 1; the voices carry channel - 1 (0 for 0)
  uint32_t instrument = 0;
  uint8_t volume = 0;
  float pan = 0.0f;  // kept, not rendered
  std::string notes;  // MML
  std::optional<std::string> name;
  bool repeat = false;  // kept, not rendered
};

struct PatternDefinition {
  std::optional<uint32_t> length;  // kept, not used
  std::vector<TrackDefinition> tracks;
};

struct ArrangementStep {
  std::string pattern;
  uint32_t repeat = 1;
  std::vector<std::string> with;
};

struct SongDefinition {
  std::string name;
  uint32_t tempo = 120;
  bool loop = false;
  std::array<uint32_t, 2> time_signature{4, 4};  // kept, not used
  std::unordered_map<std::string, PatternDefinition> patterns;
  std::vector<ArrangementStep> arrangement;
};

struct MusicBank {
  std::unordered_map<std::string, SongDefinition> songs;  // by the key written in the file
};

// One track of one pattern in one repetition of a step, ready to play from `start_ms`.
struct TrackText {
  uint8_t channel = 0;
  std::string mml;
  uint32_t start_ms = 0;
};

struct CompiledSong {
  SongDefinition definition;
  std::vector<TrackText> tracks;
  uint32_t length_ms = 0;
  // What rendering the song takes: where its last note ends (rests after it are not rendered), its
  // notes (chord members counted one by one), the most texts that sound together and the bytes of
  // its texts.
  uint32_t notes_end_ms = 0;
  uint64_t notes = 0;
  size_t width = 0;
  uint64_t text_bytes = 0;
};

// The limits of a music bank: the file's text, the track texts a song may expand to, and the bytes
// of the track texts of all songs of one bank together (a step repeated many times repeats its
// texts).
inline constexpr size_t kMaxMusicBankBytes = size_t{16} << 20;
inline constexpr size_t kMaxSongTracks = 65536;
inline constexpr uint64_t kMaxBankTextBytes = uint64_t{16} << 20;

// Reads one instrument definition; the error text names the fault and ends with its line and column.
Result<InstrumentDefinition> parse_instrument_definition(std::string_view json);
// Reads a music bank; the error text as above.
Result<MusicBank> parse_music_bank(std::string_view json);

// "T{tempo} I{instrument} V{volume / 7} {notes}".
std::string track_text(uint32_t tempo, const TrackDefinition& track);
// Expands a song's arrangement into its track texts, placed in time: the texts of one repetition
// of a step start together, and each repetition starts when the longest text of the previous one
// has ended. Times saturate at the largest 32-bit value. The texts may take at most `text_budget`
// bytes (checked before they are made). `key` names the song in the error.
Result<CompiledSong> compile_song(const std::string& key, SongDefinition song,
                                  uint64_t text_budget = kMaxBankTextBytes);
// The total of the note, chord and rest durations of one MML text read from the default state,
// saturating.
uint32_t mml_text_duration_ms(std::string_view mml);

}  // namespace zv::audio
