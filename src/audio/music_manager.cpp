/*
 * Keeps compiled songs under upper-cased names and renders them offline to WAV data. Loading a
 * bank compiles all its songs before any becomes visible. A render job shares the song and the
 * instruments, then parses the track texts, merges their notes into one timeline and mixes it
 * frame by frame through its own voices. Apart from that, started, advance and stopped keep the
 * playing position that the queries read.
 */
#include "audio/music_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <variant>

#include "audio/mml.h"
#include "audio/synth/voice_pool.h"
#include "core/keyword_docs.h"

namespace zv::audio {

namespace {

// Storing and looking up both go through this key, which makes song names case-insensitive.
std::string song_key(const std::string& name) { return core::upper_case(name); }

// A note on the song's common timeline, in milliseconds from its start; end_ms is where the held
// part ends, not the slot.
struct ScheduledNote {
  double volume = 0.0;
  uint32_t start_ms = 0;
  uint32_t end_ms = 0;
  uint32_t instrument = 0;
  uint8_t channel = 0;
  uint8_t note = 0;
};

struct PendingOff {
  uint32_t end_ms = 0;
  uint8_t channel = 0;
  uint8_t note = 0;
};

// Compares before adding, so a sum that would wrap round to an early time stays at the latest one
// instead.
uint32_t add_sat(uint32_t a, uint32_t b) {
  return b > std::numeric_limits<uint32_t>::max() - a ? std::numeric_limits<uint32_t>::max() : a + b;
}

// Little-endian, as WAV requires. The vector must already reach past the written bytes.
void put_u16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v & 0xff);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xff);
}

// The 0.8 leaves headroom before the soft clip, and the clamp keeps the scaled value within
// -32767..32767, so the cast cannot overflow.
int16_t to_pcm(double x) {
  const float f = std::clamp(static_cast<float>(soft_clip(x * 0.8)), -1.0f, 1.0f);
  return static_cast<int16_t>(f * 32767.0f);
}

}  // namespace

Result<std::unique_ptr<MusicManager>> make_music_manager(SynthHandle synth,
                                                         std::shared_ptr<SharedInstrumentBank> instruments) {
  return std::unique_ptr<MusicManager>(new BankMusicManager(std::move(synth), std::move(instruments)));
}

BankMusicManager::BankMusicManager(SynthHandle synth, std::shared_ptr<SharedInstrumentBank> instruments)
    : synth_(std::move(synth)), instruments_(std::move(instruments)) {}

// All or nothing: songs_ is not touched until the whole bank has compiled, so a failed load leaves
// the earlier songs as they were.
Status BankMusicManager::load_bank(const std::string& json) {
  if (json.size() > kMaxMusicBankBytes)
    return err("Failed to parse music bank: the bank is larger than " + std::to_string(kMaxMusicBankBytes >> 20) +
               " MiB");
  auto bank = parse_music_bank(json);
  if (!bank.ok()) return err("Failed to parse music bank: " + bank.error());
  // In key order, so that of two keys equal after upper-casing the first in byte order stays.
  std::map<std::string, SongDefinition> ordered(std::make_move_iterator(bank->songs.begin()),
                                                std::make_move_iterator(bank->songs.end()));
  std::map<std::string, std::shared_ptr<const CompiledSong>> compiled;
  // One text budget for the whole bank; each song is compiled against what the songs before it
  // have left.
  uint64_t text_left = kMaxBankTextBytes;
  for (auto& [key, def] : ordered) {
    auto song = compile_song(key, std::move(def), text_left);
    if (!song.ok()) return err("Failed to parse music bank: " + song.error());
    text_left -= song->text_bytes;
    // Does nothing when the key is already there: of "Song" and "song" the first one stays,
    // because capitals sort first.
    compiled.try_emplace(song_key(key), std::make_shared<const CompiledSong>(std::move(song).value()));
  }
  // Songs from an earlier bank are replaced by name. A render still working on an old one keeps it
  // alive through its shared pointer.
  for (auto& [key, song] : compiled) songs_.insert_or_assign(key, std::move(song));
  return {};
}

// The pointer is borrowed: loading a bank that replaces the song can end its life. Null when the
// name is unknown.
const CompiledSong* BankMusicManager::song(const std::string& name) const {
  auto it = songs_.find(song_key(name));
  return it == songs_.end() ? nullptr : it->second.get();
}

bool BankMusicManager::song_exists(const std::string& name) const { return song(name) != nullptr; }

bool BankMusicManager::song_loops(const std::string& name) const {
  const CompiledSong* s = song(name);
  return s && s->definition.loop;
}

// In whole ticks, rounded down: 1100 ms / 125 gives 8. An unknown song has length 0.
uint32_t BankMusicManager::song_length(const std::string& name) const {
  const CompiledSong* s = song(name);
  return s ? s->length_ms / kMusicTickMs : 0;
}

// Limits are checked here, so an oversized song fails before a job exists.
Result<RenderJob> BankMusicManager::prepare_render(const std::string& name) {
  auto it = songs_.find(song_key(name));
  if (it == songs_.end()) return err("Song '" + name + "' not found");
  if (Status s = check_render_limits(name, *it->second); !s.ok()) return err(s.error());
  // The job captures a copy of the name and shared pointers, nothing of the manager itself, so it
  // may outlive the manager or run while another bank is loaded.
  return RenderJob([name, song = it->second, instruments = instruments_](const std::atomic<bool>& cancel) {
    return render_song_wav(name, *song, *instruments, &cancel);
  });
}

Result<std::vector<uint8_t>> BankMusicManager::render_song(const std::string& name) {
  auto job = prepare_render(name);
  if (!job.ok()) return err(job.error());
  const std::atomic<bool> never{false};
  return (*job)(never);
}

void BankMusicManager::stop() {
  stopped();
  synth_.reset();
}

// Resets the position before setting playing_. The exact position, the wrap length and the fresh
// flag are plain fields, so started, advance and stopped must not run at the same time as one
// another.
void BankMusicManager::started(const std::string& name) {
  const CompiledSong* s = song(name);
  wrap_ms_ = s && s->definition.loop ? s->length_ms : 0;
  position_exact_ = 0.0;
  position_ms_.store(0);
  paused_.store(false);  // the new song plays on a channel of its own
  fresh_ = true;
  playing_.store(true);
}

void BankMusicManager::advance(double elapsed_ms) {
  // Swallows one update after a start, even while paused, because its elapsed time began before
  // the song did.
  if (fresh_) {
    fresh_ = false;
    return;
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative times.
  if (!playing_.load() || paused_.load() || !(elapsed_ms > 0.0)) return;
  position_exact_ += elapsed_ms;
  // A looping song of 8000 ms at 7990 that advances by 20 lands on 10. A song that does not loop
  // counts on until stopped() is called.
  if (wrap_ms_ > 0) position_exact_ = std::fmod(position_exact_, static_cast<double>(wrap_ms_));
  // Keeps the cast below within 32 bits.
  position_exact_ = std::min(position_exact_, static_cast<double>(std::numeric_limits<uint32_t>::max()));
  position_ms_.store(static_cast<uint32_t>(position_exact_));
}

void BankMusicManager::stopped() {
  playing_.store(false);
  paused_.store(false);
  position_exact_ = 0.0;
  position_ms_.store(0);
  wrap_ms_ = 0;
}

Status check_render_limits(const std::string& name, const CompiledSong& song) {
  if (song.notes == 0) return err(std::string("Song has no notes"));
  // Adds the 500 ms tail and rounds up to whole seconds: notes ending at 1000 ms count as 2
  // seconds. The sum is done in 64 bits so that a late end cannot wrap.
  const uint64_t seconds = (uint64_t{song.notes_end_ms} + 500 + 999) / 1000;
  if (seconds > kMaxRenderSeconds)
    return err("Song '" + name + "' is too long to render (more than " + std::to_string(kMaxRenderSeconds / 60) +
               " minutes)");
  // The product limit is 600 × 32 = 19200, so a song 40 tracks wide may last 480 seconds at most.
  if (seconds * song.width > kMaxRenderTrackSeconds)
    return err("Song '" + name + "' is too large to render (" + std::to_string(song.width) + " tracks for " +
               std::to_string(seconds) + " seconds; at most " + std::to_string(kMaxRenderTrackSeconds) +
               " track-seconds)");
  if (song.notes > kMaxRenderNotes)
    return err("Song '" + name + "' has too many notes to render (more than " + std::to_string(kMaxRenderNotes) + ")");
  return {};
}

Result<std::vector<uint8_t>> render_song_wav(const std::string& name, const CompiledSong& song,
                                             const SharedInstrumentBank& instruments, const std::atomic<bool>* cancel) {
  if (Status s = check_render_limits(name, song); !s.ok()) return err(s.error());
  std::vector<ScheduledNote> notes;
  notes.reserve(static_cast<size_t>(song.notes));
  for (const TrackText& text : song.tracks) {
    // Every track text starts from the default tempo, octave and volume; nothing carries over from
    // the track before.
    MmlState state;
    uint32_t t = text.start_ms;
    for (const MmlEvent& ev : parse_mml(state, text.mml)) {
      if (const auto* n = std::get_if<MmlNote>(&ev)) {
        // The note sounds for its articulated part; the next event starts at the end of its slot.
        notes.push_back({n->volume, t, add_sat(t, n->sounding_ms), n->instrument, text.channel, n->note});
        t = add_sat(t, n->duration_ms);
      } else if (const auto* c = std::get_if<MmlChord>(&ev)) {
        for (const ChordNote& m : c->notes)
          notes.push_back({m.volume, t, add_sat(t, c->sounding_ms), m.instrument, text.channel, m.note});
        t = add_sat(t, c->duration_ms);
      } else if (const auto* r = std::get_if<MmlRest>(&ev)) {
        t = add_sat(t, r->duration_ms);
      }
    }
  }
  if (notes.empty()) return err("Song has no notes");
  // The frame loop walks this list once and needs it in start order. Being stable, the sort keeps
  // notes that start together in track order.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const ScheduledNote& a, const ScheduledNote& b) { return a.start_ms < b.start_ms; });
  uint32_t last_end = 0;
  // The note that starts last need not end last, so all ends are compared.
  for (const ScheduledNote& n : notes) last_end = std::max(last_end, n.end_ms);
  // Half a second is added after the last note ends, leaving room for its release. An end at 1500
  // ms gives 2 seconds, or 88200 frames.
  const double seconds = (static_cast<double>(last_end) + 500.0) / 1000.0;
  const size_t frames = static_cast<size_t>(seconds * 44100.0);

  std::vector<uint8_t> wav(44 + frames * 4);
  std::memcpy(&wav[0], "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 plus the samples.
  put_u32(wav, 4, static_cast<uint32_t>(frames * 4 + 36));
  std::memcpy(&wav[8], "WAVE", 4);
  std::memcpy(&wav[12], "fmt ", 4);
  // Format chunk of 16 bytes: PCM, 2 channels, 44100 frames a second, 44100 × 4 = 176400 bytes a
  // second, 4 bytes a frame, 16 bits a sample.
  put_u32(wav, 16, 16);
  put_u16(wav, 20, 1);
  put_u16(wav, 22, 2);
  put_u32(wav, 24, 44100);
  put_u32(wav, 28, 176400);
  put_u16(wav, 32, 4);
  put_u16(wav, 34, 16);
  std::memcpy(&wav[36], "data", 4);
  put_u32(wav, 40, static_cast<uint32_t>(frames * 4));

  VoicePool voices(kRenderVoices, 44100.0);
  // Pending note-offs, the earliest on top. Note-offs due in the same frame release voices of
  // different notes or, for one note, its held voices in pool order, so their order does not matter.
  auto later = [](const PendingOff& a, const PendingOff& b) { return a.end_ms > b.end_ms; };
  std::vector<PendingOff> pending;
  size_t next = 0;
  uint8_t* out = wav.data() + 44;
  for (size_t i = 0; i < frames; ++i) {
    // Looks at the flag every 65536 frames, about 1.5 seconds of sound, so a cancel takes effect
    // at the next such point.
    if (cancel && (i & 0xFFFF) == 0 && cancel->load()) return err("Rendering song '" + name + "' was cancelled");
    // The factor is 1000 / 44100. Time is worked out from the frame index and not summed up, so it
    // does not drift.
    const double ms = static_cast<double>(i) * 0.022675736961451247;
    const uint32_t now = static_cast<uint32_t>(std::clamp(ms, 0.0, 4294967295.0));
    // Note-offs run before note-ons. When a note is repeated without a gap, the old voice is
    // released first; the other way round, the note-off could hit the new voice.
    while (!pending.empty() && pending.front().end_ms <= now) {
      std::pop_heap(pending.begin(), pending.end(), later);
      voices.note_off(pending.back().channel, pending.back().note);
      pending.pop_back();
    }
    while (next < notes.size() && notes[next].start_ms <= now) {
      const ScheduledNote& n = notes[next++];
      // Without a definition for its instrument the note stays silent, and the rest of the song
      // goes on.
      if (std::shared_ptr<const InstrumentDefinition> def = instruments.get(n.instrument))
        voices.note_on(n.channel, n.note, n.volume, *def);
      // Queued after this frame's note-offs have run, so even a note with no length sounds for one
      // frame.
      pending.push_back({n.end_ms, n.channel, n.note});
      std::push_heap(pending.begin(), pending.end(), later);
    }
    const StereoSample s = voices.render_frame();
    const int16_t l = to_pcm(s.left);
    const int16_t r = to_pcm(s.right);
    // Bytes are written one by one, low byte first, so the result does not depend on the machine's
    // byte order.
    out[0] = static_cast<uint8_t>(static_cast<uint16_t>(l) & 0xff);
    out[1] = static_cast<uint8_t>(static_cast<uint16_t>(l) >> 8);
    out[2] = static_cast<uint8_t>(static_cast<uint16_t>(r) & 0xff);
    out[3] = static_cast<uint8_t>(static_cast<uint16_t>(r) >> 8);
    out += 4;
  }
  return wav;
}

}  // namespace zv::audio
