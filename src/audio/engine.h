// The audio engine on the main thread: runs every audio command against the back end, keeps the
// table of loaded sounds and the table of playing ones with their fades, and creates the
// synthesizer, the tune player and the music manager when a command first needs them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio/backend.h"
#include "audio/commands.h"
#include "audio/engine_api.h"
#include "audio/synth/synth_player.h"
#include "audio/synthesizer.h"
#include "core/command_outcome.h"
#include "util/late_replies.h"
#include "util/load_budget.h"
#include "util/result.h"

namespace zv::audio {

enum class FadeDirection : uint8_t { In, Out };

struct Fade {
  float from = 0.0f;
  float to = 0.0f;
  float duration = 0.0f;  // seconds
  float elapsed = 0.0f;
  FadeDirection direction = FadeDirection::Out;
};

struct PlayingSound {
  int32_t channel = -1;
  float volume = 1.0f;
  bool looping = false;
  std::optional<Fade> fade;
};

// A song's rendering, ready to run on any thread: it holds what it reads and gives the song as an
// in-memory WAV file. Setting the flag makes it end early with an error.
using RenderJob = std::function<Result<std::vector<uint8_t>>(const std::atomic<bool>& cancel)>;

// The music bank and its song renderer, as the engine uses them.
class MusicManager {
 public:
  virtual ~MusicManager() = default;
  virtual Status load_bank(const std::string& json) = 0;
  virtual bool song_exists(const std::string& name) const = 0;
  // The rendering of a song, or why it cannot be rendered (checked now, before any rendering).
  virtual Result<RenderJob> prepare_render(const std::string& name) = 0;
  virtual bool song_loops(const std::string& name) const = 0;
  // In ticks of 125 ms; 0 for an unknown song.
  virtual uint32_t song_length(const std::string& name) const = 0;
  virtual bool playing() const = 0;
  virtual uint64_t position_ms() const = 0;
  virtual void set_paused(bool paused) = 0;
  // Stops the playing state and silences the live synthesizer (shut-down).
  virtual void stop() = 0;
  // The engine's reports: a song began playing (played or faded in), the update's elapsed time,
  // the music stopped (stopped, halted, faded out or ended).
  virtual void started(const std::string& /*name*/) {}
  virtual void advance(double /*elapsed_ms*/) {}
  virtual void stopped() {}
};
using MusicManagerFactory =
    std::function<Result<std::unique_ptr<MusicManager>>(SynthHandle, std::shared_ptr<SharedInstrumentBank>)>;

// The music manager of the game's music bank (audio/music_manager.h).
Result<std::unique_ptr<MusicManager>> make_music_manager(SynthHandle synth,
                                                         std::shared_ptr<SharedInstrumentBank> instruments);

inline constexpr const char* kMusicPrefix = "__music__";

// Decoded sound that all the sounds a run holds may take together: 512 MiB, some 50 minutes of the
// mixer's 44.1 kHz 16-bit stereo.
inline constexpr uint64_t kSoundBudgetBytes = 512ull << 20;

// The rendered songs the engine keeps for later plays, counted among the sounds held: the playing
// ones and the most recently played, at most this many in all. The least recently played idle
// rendering gives way first, to a newer one or to any sound that finds no room (a song given up is
// rendered again when it next plays).
inline constexpr size_t kMaxKeptSongs = 3;

// Whether a sound of `bytes` decoded fits beside sounds that take `held` within `budget`; the error
// names the budget and how much the sounds held take of it.
Status sound_room(uint64_t held, uint64_t bytes, uint64_t budget = kSoundBudgetBytes);

struct AudioEngineOptions {
  // The folder LoadWav and LoadMp3 may read from (the game folder); none refuses every path.
  std::optional<std::filesystem::path> folder;
  // The clock the update measures fades with.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  // Makes the music manager; none answers the music commands with an error.
  MusicManagerFactory music = make_music_manager;
  // The note-off timer of timed notes, SOUND and BEEP.
  NoteOffTimer timer = start_note_off_timer;
  // The decoded sound every sound loaded may take together (tests make it small).
  uint64_t sound_budget = kSoundBudgetBytes;
};

// Renders songs one at a time on a thread of its own, so that the engine's thread never waits for
// a rendering (defined in engine.cpp).
class SongRenderQueue;

class AudioEngine final : public AudioEngineApi {
 public:
  // Where a sound's bytes come from: a file of the game folder that the engine reads (LoadWav and
  // LoadMp3), a local game's file handed over as its bytes, or a data text of Base64.
  using SoundSource = std::variant<std::filesystem::path, std::shared_ptr<util::HeldBytes>, std::string>;

  // Opens the back end (44100 Hz, 32 mixer channels); its error text otherwise.
  static Result<std::unique_ptr<AudioEngine>> create(std::unique_ptr<AudioBackend> backend,
                                                     AudioEngineOptions options = {});
  // The engine on the SDL2_mixer back end (defined in audio/sdl, library zv_audio_sdl).
  static Result<std::unique_ptr<AudioEngine>> new_sdl2(AudioEngineOptions options = {});
  ~AudioEngine() override;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Runs the command, then the update. The reply comes later when the outcome holds a ticket (a
  // foreground PLAY answers when its tune has ended): take_late_replies gives it under that ticket.
  core::CommandOutcome<AudioEvent> handle_command(AudioCommand command) override;
  std::optional<AudioEvent> dispatch(AudioCommand command);
  // Advances fades by the time since the last update, starts songs whose rendering has finished and
  // reports sounds that ended by themselves (and renderings that failed, as errors).
  std::vector<AudioEvent> update() override;
  // The replies that came since the last call, in order: foreground tunes that have ended, and
  // sounds whose decoding has ended (stored, or refused, in the order their loads came).
  std::vector<core::LateReply<AudioEvent>> take_late_replies() override;
  // Forgets the sound loads under way: their sounds are not kept and no reply comes.
  void drop_late_replies() override { sound_loads_.drop(); }
  // The decoded sound the loaded sounds take together.
  uint64_t held_sound_bytes() const { return held_sound_bytes_; }

  Result<SynthHandle> ensure_synth();
  Result<MusicManager*> ensure_music_manager();

  const std::map<std::string, uint32_t>& sounds() const { return sounds_; }
  const std::map<std::string, PlayingSound>& playing() const { return playing_; }
  float master_volume() const { return master_volume_; }
  bool has_synth() const { return synth_ != nullptr; }
  // Whether a song waits for its rendering before it starts.
  bool music_waiting() const { return !waiting_songs_.empty(); }

 private:
  AudioEngine(std::unique_ptr<AudioBackend> backend, AudioEngineOptions options);

  std::optional<AudioEvent> load_clip(const std::string& path, const std::string& name);
  // Keeps a new chunk under the name when the budget has room for it (the chunk is freed otherwise);
  // the error begins with `failed_decode` when there is no chunk, with `failed_load` when no room.
  Status keep_chunk(const std::string& name, Result<uint32_t> id, std::optional<std::string> hash,
                    const std::string& failed_load, const std::string& failed_decode);
  uint64_t held_sound_bytes_besides(const std::string& name) const;
  // Makes room for a sound of `bytes` under `name` by freeing idle song renderings, least recently
  // played first, and also until at most `max_songs` renderings stay besides `name`; frees nothing
  // and gives the budget's error when even that would leave no room.
  Status make_room(const std::string& name, uint64_t bytes, size_t max_songs = SIZE_MAX);
  // The renderings that are not playing, least recently played first.
  std::vector<std::string> idle_songs() const;
  uint64_t idle_song_bytes() const;
  void insert_sound(const std::string& name, uint32_t id, std::optional<std::string> hash);
  void erase_sound(std::map<std::string, uint32_t>::iterator it);
  Status play_clip(const std::string& name, bool looping, float volume, float pan);
  void stop_one(const std::string& name);
  void stop_all();
  Status fade(const std::string& key, const std::string& direction, float duration, std::optional<bool> music_loops);
  Status play_music(const std::string& song);
  Status fade_music(const std::string& song, const std::string& direction, float duration);
  // Makes sure the song is rendered or being rendered; false while its rendering is under way.
  Result<bool> render_music(MusicManager& music, const std::string& song, const std::string& key);
  Status start_music(const std::string& song, const std::string& key, std::optional<float> fade_in);
  void finish_renders(std::vector<AudioEvent>& events);
  void rerender_waiting_songs();
  void stop_music();
  void pause_music(bool pause);
  bool music_sounding() const;
  void drop_idle_music_renders();
  Status ensure_player();
  float current_level(const PlayingSound& p) const;

  // One handler for every command of ZV_AUDIO_COMMANDS, chosen by dispatch: the command's reply
  // (none for most); a command whose reply comes later sets later_.
#define ZV_AUDIO_COMMAND_HANDLER(name, arm, kind) std::optional<AudioEvent> handle(AudioCommand::name& c);
  ZV_AUDIO_COMMANDS(ZV_AUDIO_COMMAND_HANDLER)
#undef ZV_AUDIO_COMMAND_HANDLER
  // What the pairs of commands share: STOP of one sound or all, PAUSE or RESUME of everything.
  std::optional<AudioEvent> stop_named(const std::optional<std::string>& name);
  std::optional<AudioEvent> pause_everything(bool pause);

  std::unique_ptr<AudioBackend> backend_;
  std::map<std::string, uint32_t> sounds_;
  std::map<std::string, std::optional<std::string>> hashes_;  // the content hash each name was loaded with
  std::map<std::string, PlayingSound> playing_;
  std::unique_ptr<Synthesizer> synth_;
  std::optional<SynthHandle> synth_handle_;
  std::shared_ptr<SharedInstrumentBank> instrument_bank_;
  std::unique_ptr<SynthPlayer> player_;
  std::unique_ptr<MusicManager> music_;
  // Songs that start once their rendering is done, by music key: the song name and, for a fade
  // in, its duration. Only the latest command for a song counts.
  struct WaitingSong {
    std::string song;
    std::optional<float> fade_in;
  };
  std::map<std::string, WaitingSong> waiting_songs_;
  std::unique_ptr<SongRenderQueue> renders_;
  std::optional<uint64_t> later_;  // the ticket of the command being dispatched, when it answers later
  std::vector<AudioEvent> deferred_events_;  // failures found by a command, reported by the next update
  AudioEngineOptions options_;
  std::chrono::steady_clock::time_point last_update_;
  float master_volume_ = 1.0f;
  std::map<std::string, uint64_t> sound_bytes_;  // the decoded size of each sound held
  // The rendered songs held, by music key: when each last started (a count of starts).
  std::map<std::string, uint64_t> song_uses_;
  uint64_t song_starts_ = 0;
  uint64_t held_sound_bytes_ = 0;
  // Sounds being decoded off this thread, by ticket: the name, the hash to keep and the texts its
  // failures begin with.
  struct PendingSound {
    std::string name;
    std::optional<std::string> hash;
    std::string failed_read, failed_load, failed_decode;
  };
  // The one way a sound is loaded, whatever its source: decoded on the decoder's thread when the
  // back end decodes apart from its chunks (take_late_replies answers the command, its ticket in
  // later_), else here and now.
  Status load_sound(PendingSound load, SoundSource source);
  std::optional<SampleDecoder> sample_decoder_;  // the back end's, when it decodes apart
  // The tickets of sounds being decoded, apart from those of foreground tunes.
  static constexpr uint64_t kSoundTicketBase = uint64_t{1} << 62;
  // Declared last: destroyed first, it lets go of a decode under way without waiting for it.
  util::LateJobs<PendingSound, Result<std::vector<uint8_t>>> sound_loads_{kSoundTicketBase + 1};
};

// The note number of a note text: decimal 0..255 (one optional leading plus sign) or a note name.
std::optional<uint8_t> parse_note(const std::string& text);

// The file a clip path names inside `folder`: the name judged by util::judge_game_name, no link
// leading out, regular files with one name only; none when refused.
std::optional<std::filesystem::path> confined_clip_path(const std::filesystem::path& folder, const std::string& path);

}  // namespace zv::audio
