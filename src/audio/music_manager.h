// The keeper of the game's songs: loads music banks, renders a song offline into an in-memory WAV
// file with the synthesizer's own voices and instruments, answers the song queries and keeps the
// playing state (playing, paused, position) that the engine drives.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/definitions.h"
#include "audio/engine.h"
#include "audio/synthesizer.h"
#include "util/result.h"

namespace zv::audio {

// One tick of a song's length or position.
inline constexpr uint32_t kMusicTickMs = 125;
// The limits of rendering one song, checked before rendering starts: its length up to the end of
// its last note, that length times the most track texts that sound together, and its notes.
inline constexpr uint32_t kMaxRenderSeconds = 600;
inline constexpr uint64_t kMaxRenderTrackSeconds = uint64_t{kMaxRenderSeconds} * 32;
inline constexpr uint64_t kMaxRenderNotes = uint64_t{1} << 20;
inline constexpr size_t kRenderVoices = 64;

class BankMusicManager final : public MusicManager {
 public:
  BankMusicManager(SynthHandle synth, std::shared_ptr<SharedInstrumentBank> instruments);

  Status load_bank(const std::string& json) override;
  bool song_exists(const std::string& name) const override;
  Result<RenderJob> prepare_render(const std::string& name) override;
  // Prepares and runs the render on the calling thread.
  Result<std::vector<uint8_t>> render_song(const std::string& name);
  bool song_loops(const std::string& name) const override;
  uint32_t song_length(const std::string& name) const override;
  bool playing() const override { return playing_.load(); }
  uint64_t position_ms() const override { return position_ms_.load(); }
  void set_paused(bool paused) override { paused_.store(paused); }
  void stop() override;
  void started(const std::string& name) override;
  void advance(double elapsed_ms) override;
  void stopped() override;

  const CompiledSong* song(const std::string& name) const;

 private:
  SynthHandle synth_;
  std::shared_ptr<SharedInstrumentBank> instruments_;
  std::map<std::string, std::shared_ptr<const CompiledSong>> songs_;  // by upper-cased key; renders share them
  std::atomic<bool> playing_{false};
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> position_ms_{0};
  double position_exact_ = 0.0;
  uint32_t wrap_ms_ = 0;  // the playing song's length when it loops, else 0
  bool fresh_ = false;  // the update that follows the start measured time from before it
};

// Whether the song may be rendered: it has notes and keeps within the limits above. `name` names the
// song in the errors.
Status check_render_limits(const std::string& name, const CompiledSong& song);

// Renders the texts of a song into a 44100 Hz 16-bit stereo WAV file with `instruments`; `name`
// names the song in the errors. Setting `cancel` ends the render early with an error.
Result<std::vector<uint8_t>> render_song_wav(const std::string& name, const CompiledSong& song,
                                             const SharedInstrumentBank& instruments,
                                             const std::atomic<bool>* cancel = nullptr);

}  // namespace zv::audio
