/*
 * Carries out a game's audio commands on one backend: clips, synth notes, tunes and rendered
 * songs. handle_command runs a command's handler, then update, and returns the reply, a ticket for
 * later work and the events together; decoded sounds and finished tunes answer their tickets
 * through take_late_replies. Songs are rendered on a thread of their own, kept among the sounds
 * under a prefixed key, and started from update. insert_sound and erase_sound keep the sounds,
 * their hashes, uses and byte counts in step. The synth, music manager and player are made on
 * first need.
 */
#include "audio/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <span>
#include <thread>
#include <variant>

#include "audio/definitions.h"
#include "audio/mml.h"
#include "audio/synth/voice.h"
#include "core/keyword_docs.h"
#include "util/base64.h"
#include "util/file_read.h"
#include "util/game_name.h"

namespace zv::audio {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSampleRateHz = 44100;
constexpr int32_t kMixerChannels = 32;
constexpr const char* kNoMusic = "Music is not available";
const std::string kMmlTooLong = "The tune's text is longer than " + std::to_string(kMaxMmlBytes >> 20) + " MiB";

// Songs share the sound tables with clips, and the prefix sets them apart. Upper case makes song
// names match whatever their case: "theme" and "Theme" give one key.
std::string music_key(const std::string& song) { return kMusicPrefix + core::upper_case(song); }
// Looks at the beginning of the name only, so a sound stored under a name with this prefix is
// treated as a song.
bool is_music(const std::string& name) { return name.rfind(kMusicPrefix, 0) == 0; }

// One decimal place: 1572864 bytes give "1.5 MiB". Even the largest uint64_t takes some twenty
// characters, so the buffer is large enough.
std::string mib(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// The Base64 of a data text: the text after the first comma of a "data:" text (up to a second
// comma), else the whole text.
std::string_view data_payload(std::string_view data) {
  // For "data:audio/wav;base64,AAAA,BB" the result is "AAAA". Without a comma the text is passed
  // on whole. The view points into the caller's text, which must outlive it.
  if (data.size() > 4 && data.rfind("data:", 0) == 0) {
    if (size_t comma = data.find(','); comma != std::string_view::npos) {
      data = data.substr(comma + 1);
      if (size_t second = data.find(','); second != std::string_view::npos) data = data.substr(0, second);
    }
  }
  return data;
}

// A sound decoded on the decoder's thread: refused first when the length its header declares
// leaves no room in the budget, so that its samples are never made.
Result<std::vector<uint8_t>> decode_within(const SampleDecoder& decoder, std::span<const uint8_t> bytes,
                                           uint64_t held, uint64_t budget, const std::string& failed_load,
                                           const std::string& failed_decode) {
  // The held figure dates from when the load was queued, so this is an early refusal; keep_chunk
  // decides again from the sounds held once the samples arrive.
  if (Status room = sound_room(held, decoder.declared_bytes(bytes), budget); !room.ok())
    return err(failed_load + room.error());
  auto samples = decoder.decode(bytes);
  if (!samples.ok()) return err(failed_decode + samples.error());
  return samples;
}

}  // namespace

// Compares with what is left of the budget and doesn't add held and bytes, a sum that could wrap.
// The min stops the subtraction from wrapping when more is held than the budget: held 70 of 64
// leaves 0. With 60 held, 4 fits and 5 doesn't.
Status sound_room(uint64_t held, uint64_t bytes, uint64_t budget) {
  if (bytes <= budget - std::min(held, budget)) return {};
  return err("no room for a sound of " + mib(bytes) + " decoded: the sounds held take " + mib(held) + " of the " +
             mib(budget) + " of decoded sound a game may keep (free sounds it no longer needs)");
}

// Renders songs one at a time on a single worker thread. lock_ guards the queue, the running key,
// the results and the closing flag; a job runs without the lock and learns of its cancelling
// through the atomic flag it is given. The engine collects results by polling take_finished.
class SongRenderQueue {
 public:
  // A rendering that failed is delivered too, with its error in wav, so that the engine can report
  // it to a waiting command.
  struct Finished {
    std::string key;
    Result<std::vector<uint8_t>> wav;
  };

  ~SongRenderQueue() {
    {
      // Closing and emptying under the lock means that the worker can't start another job
      // afterwards. Starting one would set the cancel flag back to false and undo the store below.
      std::lock_guard g(lock_);
      closing_ = true;
      queue_.clear();
    }
    cancel_running_.store(true);
    wake_.notify_all();
    // The thread exists only once something was requested. The join waits for a running job to
    // notice the flag and return.
    if (thread_.joinable()) thread_.join();
  }

  // Queues the song's rendering unless it is queued or running already.
  void request(const std::string& key, RenderJob job) {
    std::lock_guard g(lock_);
    // A cancelled job that is still winding down doesn't count as pending, so the same song can be
    // queued again behind it.
    if (is_pending(key)) return;
    queue_.emplace_back(key, std::move(job));
    // Started with the first request. The new thread blocks on lock_ until this call returns and
    // then finds the queue filled, so no wakeup can be missed.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

  bool pending(const std::string& key) const {
    std::lock_guard g(lock_);
    return is_pending(key);
  }

  // Drops the song's queued rendering, or ends it while it runs.
  void cancel(const std::string& key) {
    // A result already in the finished list isn't touched: the engine still keeps it as a sound,
    // but doesn't start it once its waiting entry is gone.
    std::lock_guard g(lock_);
    std::erase_if(queue_, [&](const auto& q) { return q.first == key; });
    if (running_ == key) cancel_running_.store(true);
  }

  // Drops everything queued, running or finished and not yet taken.
  void cancel_all() {
    // Unlike cancel, this drops finished results as well, because after a new bank they may belong
    // to songs that it replaced.
    std::lock_guard g(lock_);
    queue_.clear();
    finished_.clear();
    if (running_) cancel_running_.store(true);
  }

  // Leaves an empty list behind, so a result is handed out once.
  std::vector<Finished> take_finished() {
    std::lock_guard g(lock_);
    return std::exchange(finished_, {});
  }

 private:
  // A cancelled rendering that has yet to notice does not count: its result is dropped.
  bool is_pending(const std::string& key) const {
    return (running_ == key && !cancel_running_.load()) ||
           std::any_of(queue_.begin(), queue_.end(), [&](const auto& q) { return q.first == key; });
  }

  // The lock is held for the whole loop except while waiting and while a job runs.
  void run() {
    std::unique_lock lock(lock_);
    for (;;) {
      // The condition is tested before sleeping and after waking, so neither an early notify nor a
      // spurious wakeup does harm.
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      // The entry is moved out before pop_front destroys it.
      auto [key, job] = std::move(queue_.front());
      queue_.pop_front();
      running_ = key;
      // Cleared under the same lock that sets the running key, so a cancel that comes later is
      // sure to be meant for this job and isn't wiped out.
      cancel_running_.store(false);
      // Rendering without the lock lets the engine go on requesting, cancelling and asking while a
      // song is being made.
      lock.unlock();
      Result<std::vector<uint8_t>> wav = job(cancel_running_);
      // Done before locking again, so freeing what the job captured doesn't hold up the engine.
      job = nullptr;  // what the job held goes with it
      lock.lock();
      running_.reset();
      // Tested under the lock, so cancel and completion can't cross: a cancel before this point
      // drops the result, and one after it finds no running key.
      if (!cancel_running_.load()) finished_.push_back({std::move(key), std::move(wav)});
    }
  }

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, RenderJob>> queue_;
  std::optional<std::string> running_;
  // Atomic because the running job reads it without holding lock_.
  std::atomic<bool> cancel_running_{false};
  std::vector<Finished> finished_;
  bool closing_ = false;
  std::thread thread_;
};

// Numbers are tried before names: "60" and "+60" both give 60. Text that isn't a number up to 255
// goes to parse_note_name whole, with its plus sign if it has one.
std::optional<uint8_t> parse_note(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned value = 0;
    bool big = false;
    for (char c : digits) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Leaving at the first value above 255 also keeps a long run of digits from overflowing:
      // "300" goes 3, 30, 300 and stops.
      if (value > 255) {
        big = true;
        break;
      }
    }
    if (!big) return static_cast<uint8_t>(value);
  }
  return parse_note_name(text);
}

// Turns a game's path into the real path of a file inside the folder, or nothing when a step
// fails. A file that doesn't exist fails in canonical and so looks the same to the caller as one
// outside the folder.
std::optional<fs::path> confined_clip_path(const fs::path& folder, const std::string& path) {
  auto parts = util::judge_game_name(path);
  if (!parts.ok() || parts->empty()) return std::nullopt;
  std::error_code ec;
  // The folder is resolved too, since the target below has its links followed and the two are
  // compared part by part.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(root / util::join_name_parts(*parts), ec);  // follows every link
  if (ec) return std::nullopt;
  // Comparing path components and not characters keeps a sibling with a longer name out: /games/ab
  // doesn't count as inside /games/a.
  const auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (r != root.end() || t == target.end()) return std::nullopt;  // outside the folder, or the folder itself
  struct stat st {};
  // Directories and devices are refused, and so is a file with more than one hard link: its other
  // name may lie outside the folder, which resolving the path can't reveal.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return std::nullopt;
  return target;
}

// last_update_ calls the clock in options_, so the class must declare options_ before it; members
// are initialized in the order of declaration. The first update then measures from this moment.
AudioEngine::AudioEngine(std::unique_ptr<AudioBackend> backend, AudioEngineOptions options)
    : backend_(std::move(backend)), options_(std::move(options)), last_update_(options_.clock()) {
  // Whether there is a decoder decides how load_sound works: with one, decoding is queued to
  // another thread; without one, the backend loads at once.
  sample_decoder_ = backend_->sample_decoder();
}

Result<std::unique_ptr<AudioEngine>> AudioEngine::create(std::unique_ptr<AudioBackend> backend,
                                                         AudioEngineOptions options) {
  // The backend is opened before the engine exists, so an engine from here starts with an open
  // one. On failure the backend is destroyed along with the argument.
  if (Status s = backend->open(kSampleRateHz, kMixerChannels); !s.ok()) return err(s.error());
  return std::unique_ptr<AudioEngine>(new AudioEngine(std::move(backend), std::move(options)));
}

// The order follows who was made from whom. Rendering ends first, and the synth is shut down
// before the backend closes. The player and the music manager go before the synth whose handle
// they were given, and the backend goes last.
AudioEngine::~AudioEngine() {
  renders_.reset();  // ends a rendering under way
  if (synth_) synth_->shutdown();
  playing_.clear();
  backend_->close();
  player_.reset();  // stops its tunes and waits for their threads
  if (music_) music_->stop();
  music_.reset();
  synth_.reset();
  backend_.reset();  // releases SDL's audio subsystem
}

core::CommandOutcome<AudioEvent> AudioEngine::handle_command(AudioCommand command) {
  core::CommandOutcome<AudioEvent> out;
  out.reply = dispatch(std::move(command));
  // Taken out straight after the handler, so a ticket belongs to the command that created it and
  // the next command starts with none.
  out.later = std::exchange(later_, std::nullopt);
  out.events = update();
  return out;
}

// Decoded samples become backend chunks here, on the caller's thread and not the decoder's. A
// ticket is answered with completion, success or the load's error.
std::vector<core::LateReply<AudioEvent>> AudioEngine::take_late_replies() {
  std::vector<core::LateReply<AudioEvent>> out;
  if (player_)
    for (uint64_t ticket : player_->take_finished_tunes()) out.emplace_back(ticket, AudioEvent::MmlComplete{});
  for (auto& [ticket, load, samples] : sound_loads_.take_finished()) {
    // Errors from decoding already carry their prefix and pass through as they are, whereas
    // keep_chunk adds the prefix for failures of its own.
    Status kept = samples.ok() ? keep_chunk(load.name, backend_->add_chunk(std::move(samples).value()),
                                            std::move(load.hash), load.failed_load, load.failed_decode)
                               : Status(err(samples.error()));
    if (kept.ok())
      out.emplace_back(ticket, AudioEvent::SoundLoaded{load.name});
    else
      out.emplace_back(ticket, AudioEvent::SoundLoadError{load.name, kept.error()});
  }
  return out;
}

// Makes the synth, its handle and the instrument bank together, so an existing synth implies the
// other two. A failure stores nothing, and the next call tries again. Callers get a copy of the
// handle.
Result<SynthHandle> AudioEngine::ensure_synth() {
  if (!synth_) {
    auto made = Synthesizer::create(*backend_);
    if (!made.ok()) return err(made.error());
    synth_ = std::move(made).value();
    synth_handle_ = synth_->handle();
    instrument_bank_ = synth_->instrument_bank();
  }
  return *synth_handle_;
}

// The synth comes first because the music manager is built from its handle and instrument bank, so
// songs and single notes share their instruments. The returned pointer stays owned by the engine.
Result<MusicManager*> AudioEngine::ensure_music_manager() {
  if (!music_) {
    if (!options_.music) return err(kNoMusic);
    auto handle = ensure_synth();
    if (!handle.ok()) return err(handle.error());
    auto made = options_.music(std::move(handle).value(), instrument_bank_);
    if (!made.ok()) return err(made.error());
    music_ = std::move(made).value();
  }
  return music_.get();
}

// The player receives a shared handle of its own and the same timer that PlayNote uses.
Status AudioEngine::ensure_player() {
  if (player_) return {};
  auto handle = ensure_synth();
  if (!handle.ok()) return err(handle.error());
  player_ = std::make_unique<SynthPlayer>(std::make_shared<SynthHandle>(std::move(handle).value()), options_.timer);
  return {};
}

// Takes over the chunk: from here on it is freed by a reload or by erase_sound. Callers make room
// beforehand, since nothing is checked against the budget here.
void AudioEngine::insert_sound(const std::string& name, uint32_t id, std::optional<std::string> hash) {
  if (auto it = sounds_.find(name); it != sounds_.end()) {
    // A reload: the replaced chunk is freed, after its sound is stopped.
    stop_one(name);
    backend_->free_chunk(it->second);
    it->second = id;
  } else {
    sounds_.emplace(name, id);
  }
  hashes_[name] = std::move(hash);
  // The counter rises when a song is stored and when it is started, so a lower number means that
  // it was used longer ago; idle_songs sorts by it.
  if (is_music(name)) song_uses_[name] = ++song_starts_;
  // A new name starts at zero bytes, so one sequence serves both cases. Replacing a sound of 3 MiB
  // by one of 5 MiB raises the total by 2.
  uint64_t& bytes = sound_bytes_[name];
  held_sound_bytes_ -= bytes;
  bytes = backend_->chunk_bytes(id);
  held_sound_bytes_ += bytes;
}

// The sound must be stopped beforehand, as its chunk is freed here. The entry in sounds_ goes last
// because its key is still used to clean up the other tables.
void AudioEngine::erase_sound(std::map<std::string, uint32_t>::iterator it) {
  backend_->free_chunk(it->second);
  hashes_.erase(it->first);
  song_uses_.erase(it->first);
  if (auto b = sound_bytes_.find(it->first); b != sound_bytes_.end()) {
    held_sound_bytes_ -= b->second;
    sound_bytes_.erase(b);
  }
  sounds_.erase(it);
}

// The bytes held once this name is replaced: a reload frees the old chunk, so its size mustn't
// count against the new one.
uint64_t AudioEngine::held_sound_bytes_besides(const std::string& name) const {
  auto it = sound_bytes_.find(name);
  return held_sound_bytes_ - (it == sound_bytes_.end() ? 0 : it->second);
}

// Songs that aren't playing, the longest unused first. Clips have no entry in song_uses_, so they
// are not given up to make room.
std::vector<std::string> AudioEngine::idle_songs() const {
  std::vector<std::pair<uint64_t, std::string>> idle;
  for (const auto& [key, use] : song_uses_)
    if (!playing_.count(key)) idle.emplace_back(use, key);
  std::sort(idle.begin(), idle.end());
  std::vector<std::string> keys;
  for (auto& [use, key] : idle) keys.push_back(std::move(key));
  return keys;
}

uint64_t AudioEngine::idle_song_bytes() const {
  uint64_t bytes = 0;
  for (const auto& [key, use] : song_uses_)
    if (!playing_.count(key))
      if (auto b = sound_bytes_.find(key); b != sound_bytes_.end()) bytes += b->second;
  return bytes;
}

// Frees idle songs, oldest first, until the new sound fits and at most max_songs others remain.
// With a budget of 100, 90 held, idle songs of 30 (older) and 20, and 25 wanted, the first is
// freed, 60 remain, and the second is kept.
Status AudioEngine::make_room(const std::string& name, uint64_t bytes, size_t max_songs) {
  std::vector<std::string> idle = idle_songs();
  // The sound being replaced is already left out of held, so it must not be counted as freeable a
  // second time.
  std::erase(idle, name);
  uint64_t held = held_sound_bytes_besides(name);
  uint64_t freeable = 0;
  for (const std::string& key : idle) freeable += sound_bytes_.count(key) ? sound_bytes_.at(key) : 0;
  // Asks first whether freeing all the idle songs would be enough. If not, it fails before
  // anything is freed, so a hopeless load costs no renderings.
  if (Status room = sound_room(held - std::min(held, freeable), bytes, options_.sound_budget); !room.ok())
    return err(room.error());
  size_t songs = song_uses_.size() - song_uses_.count(name);
  // Playing songs aren't in the list, so their number may stay above max_songs when it ends; the
  // limit on songs gives way, the one on bytes was settled above.
  for (const std::string& key : idle) {
    if (songs <= max_songs && sound_room(held, bytes, options_.sound_budget).ok()) break;
    auto it = sounds_.find(key);
    if (it == sounds_.end()) continue;
    held -= std::min(held, sound_bytes_.count(key) ? sound_bytes_.at(key) : 0);
    erase_sound(it);
    --songs;
  }
  return {};
}

// Owns the chunk from the start: it ends up in the sound table or is freed when there is no room.
Status AudioEngine::keep_chunk(const std::string& name, Result<uint32_t> id, std::optional<std::string> hash,
                               const std::string& failed_load, const std::string& failed_decode) {
  if (!id.ok()) return err(failed_decode + id.error());
  // One less than the limit leaves a place for the song being added. A clip passes SIZE_MAX, so it
  // pushes songs out for their bytes but not for their number.
  if (Status room = make_room(name, backend_->chunk_bytes(*id), is_music(name) ? kMaxKeptSongs - 1 : SIZE_MAX);
      !room.ok()) {
    backend_->free_chunk(*id);
    return err(failed_load + room.error());
  }
  insert_sound(name, *id, std::move(hash));
  return {};
}

namespace {
// A prefix that the reason is appended to: "read" and "a.wav" give "Failed to read audio file
// 'a.wav': ".
std::string clip_failure(const char* what, const std::string& path) {
  return std::string("Failed to ") + what + " audio file '" + path + "': ";
}
constexpr const char* kDataLoadFailed = "Failed to load audio data: ";
constexpr const char* kDataDecodeFailed = "Failed to decode audio data: ";
}  // namespace

namespace {
// Hands the bytes of a sound's source to `use`: the file read, the bytes handed over or the Base64
// decoded; a file that cannot be read fails with `failed_read` and the reason.
template <typename Use>
auto with_sound_bytes(const AudioEngine::SoundSource& source, const std::string& failed_read, Use&& use)
    -> decltype(use(std::span<const uint8_t>{})) {
  // The span is valid only during the call to use, since a file's bytes and decoded Base64 are
  // locals of this function.
  if (const auto* path = std::get_if<fs::path>(&source)) {
    auto bytes = util::read_regular_file(*path);
    if (!bytes.ok()) return err(failed_read + util::file_failure_text(bytes.error()));
    return use(std::span<const uint8_t>(*bytes));
  }
  // Bytes handed over are used in place, without a copy; the source keeps them alive.
  if (const auto* held = std::get_if<std::shared_ptr<util::HeldBytes>>(&source))
    return use(std::span<const uint8_t>((*held)->bytes));
  auto bytes = base64::decode_strict(data_payload(std::get<std::string>(source)));
  if (!bytes.ok()) return err("Failed to decode base64 audio data: " + bytes.error());
  return use(std::span<const uint8_t>(*bytes));
}
}  // namespace

// Success has two meanings. Without a decoder the sound is loaded on return; with one it is merely
// queued, and later_ holds the ticket under which the outcome follows. Callers tell them apart by
// testing later_.
Status AudioEngine::load_sound(PendingSound load, SoundSource source) {
  if (!sample_decoder_) {
    return with_sound_bytes(source, load.failed_read, [&](std::span<const uint8_t> bytes) {
      return keep_chunk(load.name, backend_->load_chunk(bytes), load.hash, load.failed_load, load.failed_decode);
    });
  }
  // Idle song renderings give way to a sound that finds no room, so they do not count here.
  const uint64_t besides = held_sound_bytes_besides(load.name);
  const uint64_t held = besides - std::min(besides, idle_song_bytes());
  // The job owns the source (a local file's bytes with their room among the waiting bytes) until it
  // ends or is dropped.
  auto job = [decoder = *sample_decoder_, source = std::move(source), held,
              budget = options_.sound_budget, failed_read = load.failed_read, failed_load = load.failed_load,
              failed_decode = load.failed_decode]() -> Result<std::vector<uint8_t>> {
    return with_sound_bytes(source, failed_read, [&](std::span<const uint8_t> bytes) {
      return decode_within(decoder, bytes, held, budget, failed_load, failed_decode);
    });
  };
  later_ = sound_loads_.queue(std::move(load), std::move(job));
  return {};
}

// Without a folder in the options no path is accepted, and a path that confined_clip_path refuses
// gets the same answer, a missing file included.
std::optional<AudioEvent> AudioEngine::load_clip(const std::string& path, const std::string& name) {
  std::optional<fs::path> file = options_.folder ? confined_clip_path(*options_.folder, path) : std::nullopt;
  Status s = file ? load_sound(PendingSound{name, std::nullopt, clip_failure("read", path), clip_failure("load", path),
                                            clip_failure("decode", path)},
                               std::move(*file))
                  : Status(err(clip_failure("read", path) + "access denied"));
  if (!s.ok()) return AudioEvent::SoundLoadError{name, s.error()};
  // No reply now: SoundLoaded or SoundLoadError comes with the ticket.
  if (later_) return std::nullopt;
  return AudioEvent::SoundLoaded{name};
}

// A name plays once at a time, so playing it again restarts it. The earlier playback is stopped
// first and stays stopped even if the new one can't start. The volume passed in already includes
// the master volume.
Status AudioEngine::play_clip(const std::string& name, bool looping, float volume, float pan) {
  auto it = sounds_.find(name);
  if (it == sounds_.end()) return err("Audio clip '" + name + "' not found");
  stop_one(name);
  auto channel = backend_->play(it->second, looping ? -1 : 0, volume, pan);
  if (!channel.ok()) return err("Failed to play audio: " + channel.error());
  playing_[name] = PlayingSound{*channel, volume, looping, std::nullopt};
  return {};
}

void AudioEngine::stop_one(const std::string& name) {
  auto it = playing_.find(name);
  if (it == playing_.end()) return;
  // Copied out because erasing invalidates the iterator. With its entry gone, a stopped sound
  // isn't reported by update as PlaybackComplete.
  const int32_t channel = it->second.channel;
  playing_.erase(it);
  backend_->halt(channel);
}

// Waiting songs are dropped as well; otherwise one whose rendering finishes later would start
// after everything was stopped.
void AudioEngine::stop_all() {
  backend_->halt_all();
  playing_.clear();
  if (renders_)
    for (const auto& [key, w] : waiting_songs_) renders_->cancel(key);
  waiting_songs_.clear();
}

// The level to continue from when a new fade starts in the middle of another: from 0 to 0.8 in 2
// seconds, after 0.5 seconds t is 0.25 and the level 0.2.
float AudioEngine::current_level(const PlayingSound& p) const {
  if (!p.fade) return p.volume;
  const Fade& f = *p.fade;
  const float t = f.duration > 0.0f ? std::clamp(f.elapsed / f.duration, 0.0f, 1.0f) : 1.0f;
  return f.from + (f.to - f.from) * t;
}

// `music_loops` is the loops flag of a song (fade music) or none (a sound: loops until stopped).
Status AudioEngine::fade(const std::string& key, const std::string& direction, float duration,
                         std::optional<bool> music_loops) {
  // Any direction other than "in" fades out. Fading out a name that isn't playing does nothing and
  // succeeds, even when the name is unknown.
  const bool in = direction == "in";
  auto it = playing_.find(key);
  if (!in) {
    if (it != playing_.end())
      it->second.fade = Fade{it->second.volume, 0.0f, duration, 0.0f, FadeDirection::Out};
    return {};
  }
  if (it != playing_.end()) {
    // A sound that is already playing isn't restarted. One with volume 0.8 that has faded halfway
    // out climbs from 0.4 back to 0.8; a stored volume of zero is replaced by the master volume as
    // the target.
    PlayingSound& p = it->second;
    p.fade = Fade{current_level(p), p.volume > 0.0f ? p.volume : master_volume_, duration, 0.0f, FadeDirection::In};
    return {};
  }
  auto s = sounds_.find(key);
  if (s == sounds_.end()) return err("Audio clip '" + key + "' not found");
  const bool looping = music_loops.value_or(true);
  // Starts silent, and update raises the level. The volume stored below is the target and not the
  // current level.
  auto channel = backend_->play(s->second, looping ? -1 : 0, 0.0f, 0.0f);
  if (!channel.ok()) return err(channel.error());
  playing_[key] = PlayingSound{*channel, master_volume_, looping,
                               Fade{0.0f, master_volume_, duration, 0.0f, FadeDirection::In}};
  return {};
}

// Returns true when the song is ready to play and false when it is being rendered; on false the
// caller must record it in waiting_songs_, or it will be kept but not started. Asking again while
// it is pending queues nothing new.
Result<bool> AudioEngine::render_music(MusicManager& music, const std::string& song, const std::string& key) {
  if (sounds_.count(key)) return true;
  if (!music.song_exists(song)) return err("Song '" + song + "' not found in music bank");
  if (!renders_) renders_ = std::make_unique<SongRenderQueue>();
  if (renders_->pending(key)) return false;
  auto job = music.prepare_render(song);
  if (!job.ok()) return err(job.error());
  renders_->request(key, std::move(job).value());
  return false;
}

// Needs a music manager and the song already among the sounds; both callers with a key get there
// through render_music or finish_renders.
Status AudioEngine::start_music(const std::string& song, const std::string& key, std::optional<float> fade_in) {
  const bool loops = music_->song_loops(song);
  if (auto use = song_uses_.find(key); use != song_uses_.end()) use->second = ++song_starts_;
  if (fade_in) {
    // Fading in a song that already plays only changes its level, so the music manager is told of
    // a start just when playback really begins.
    const bool was_playing = playing_.count(key) != 0;
    if (Status s = fade(key, "in", *fade_in, loops); !s.ok()) return s;
    if (!was_playing && playing_.count(key)) music_->started(song);
    return {};
  }
  auto channel = backend_->play(sounds_.at(key), loops ? -1 : 0, master_volume_, 0.0f);
  if (!channel.ok()) return err("Failed to play music: " + channel.error());
  playing_[key] = PlayingSound{*channel, master_volume_, loops, std::nullopt};
  music_->started(song);
  return {};
}

// Replaces whatever music plays or waits. The old music is stopped before the new song is looked
// up, so an unknown name still ends it.
Status AudioEngine::play_music(const std::string& song) {
  auto music = ensure_music_manager();
  if (!music.ok()) return err(music.error());
  stop_music();
  const std::string key = music_key(song);
  auto ready = render_music(**music, song, key);
  if (!ready.ok()) return err(ready.error());
  if (!*ready) {
    waiting_songs_[key] = WaitingSong{song, std::nullopt};
    return {};
  }
  return start_music(song, key, std::nullopt);
}

// Fading in doesn't stop other songs, so one can fade out while another fades in.
Status AudioEngine::fade_music(const std::string& song, const std::string& direction, float duration) {
  auto music = ensure_music_manager();
  if (!music.ok()) return err(music.error());
  const std::string key = music_key(song);
  if (direction != "in") {
    if (sounds_.count(key)) return fade(key, direction, duration, (*music)->song_loops(song));
    // Not rendered, so not playing: a song still waiting for its rendering no longer starts.
    if (!(*music)->song_exists(song)) return err("Song '" + song + "' not found in music bank");
    if (waiting_songs_.erase(key) && renders_) renders_->cancel(key);
    return {};
  }
  auto ready = render_music(**music, song, key);
  if (!ready.ok()) return err(ready.error());
  if (!*ready) {
    // The duration is kept with the waiting song, so the fade begins when playback does and not
    // while rendering. A repeated request for the song replaces the entry.
    waiting_songs_[key] = WaitingSong{song, duration};
    return {};
  }
  return start_music(song, key, duration);
}

// Songs whose rendering has finished: kept as sounds, and started when a command waits for them.
void AudioEngine::finish_renders(std::vector<AudioEvent>& events) {
  if (!renders_) return;
  for (SongRenderQueue::Finished& f : renders_->take_finished()) {
    auto waiting = waiting_songs_.find(f.key);
    std::optional<WaitingSong> start;
    // The waiting entry is removed before the outcome is known, so a failed rendering doesn't
    // leave the song counted as playing. With no entry the result is still kept for later, and its
    // errors go unreported.
    if (waiting != waiting_songs_.end()) {
      start = std::move(waiting->second);
      waiting_songs_.erase(waiting);
    }
    if (!f.wav.ok()) {
      if (start) events.push_back(AudioEvent::Error{f.wav.error()});
      continue;
    }
    // Room is made from the rendering's size before its chunk is made (the chunk holds the same
    // samples), and checked again against the chunk.
    const std::string failed = "Failed to load rendered music: ";
    // 44 bytes of the rendering aren't counted; the min makes a shorter result count as zero and
    // not wrap around.
    Status kept = make_room(f.key, f.wav->size() - std::min<size_t>(f.wav->size(), 44), kMaxKeptSongs - 1);
    if (kept.ok()) {
      auto id = backend_->load_chunk(*f.wav);
      // Releases the rendering once the backend has its chunk, before room is weighed again.
      f.wav = std::vector<uint8_t>{};
      kept = keep_chunk(f.key, std::move(id), std::nullopt, failed, failed);
    } else {
      kept = err(failed + kept.error());
    }
    if (!kept.ok()) {
      if (start) events.push_back(AudioEvent::Error{kept.error()});
      continue;
    }
    if (start && music_)
      if (Status s = start_music(start->song, f.key, start->fade_in); !s.ok()) events.push_back(AudioEvent::Error{s.error()});
  }
}

// After a new bank: renderings under way may be of songs it replaced, so the waiting songs are
// rendered again from the new bank.
void AudioEngine::rerender_waiting_songs() {
  if (!renders_) return;
  renders_->cancel_all();
  for (auto it = waiting_songs_.begin(); it != waiting_songs_.end();) {
    auto ready = render_music(*music_, it->second.song, it->first);
    if (!ready.ok()) {
      // A handler has no event list at hand, so the error is stored; the update that
      // handle_command runs next puts it in the events.
      deferred_events_.push_back(AudioEvent::Error{ready.error()});
      it = waiting_songs_.erase(it);
    } else {
      ++it;
    }
  }
}

// Playing songs keep their chunk, since it is in use by a channel.
void AudioEngine::drop_idle_music_renders() {
  for (auto it = sounds_.begin(); it != sounds_.end();) {
    if (is_music(it->first) && !playing_.count(it->first)) {
      // The iterator steps on before the entry is erased; in a std::map the others stay valid.
      erase_sound(it++);
    } else {
      ++it;
    }
  }
}

bool AudioEngine::music_sounding() const {
  return std::any_of(playing_.begin(), playing_.end(), [](const auto& p) { return is_music(p.first); });
}

// Ends songs that play and songs that still wait for rendering, and leaves clips and notes alone.
void AudioEngine::stop_music() {
  if (renders_)
    for (const auto& [key, w] : waiting_songs_) renders_->cancel(key);
  waiting_songs_.clear();
  for (auto it = playing_.begin(); it != playing_.end();) {
    if (is_music(it->first)) {
      const int32_t channel = it->second.channel;
      it = playing_.erase(it);
      backend_->halt(channel);
    } else {
      ++it;
    }
  }
}

// Pauses or resumes the channels of songs only, and tells the music manager, so clips go on
// playing.
void AudioEngine::pause_music(bool pause) {
  if (music_) music_->set_paused(pause);
  for (auto& [name, p] : playing_) {
    if (!is_music(name)) continue;
    if (pause) backend_->pause(p.channel);
    else backend_->resume(p.channel);
  }
}

namespace {
// Success becomes no reply at all, and a failure an Error event.
std::optional<AudioEvent> fail(const Status& s) {
  if (s.ok()) return std::nullopt;
  return AudioEvent::Error{s.error()};
}
}  // namespace

// One handler for each command of ZV_AUDIO_COMMANDS: the overload of the command's type.
std::optional<AudioEvent> AudioEngine::dispatch(AudioCommand command) {
  // The command is visited by reference and belongs to this call, so handlers may move texts and
  // data out of it.
  return std::visit([this](auto& c) { return handle(c); }, command.v);
}

// Both load commands take the same path; nothing here depends on the format that the command
// names.
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::LoadWav& c) { return load_clip(c.path, c.name); }
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::LoadMp3& c) { return load_clip(c.path, c.name); }
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::LoadAudioData& c) {
  // With a file or data this is a load, and the file is preferred when both are given. Without
  // either, it asks whether the sound is already held, which is answered below.
  if (c.file || c.data) {
    SoundSource source = c.file ? SoundSource(std::move(c.file)) : SoundSource(std::move(*c.data));
    Status s = load_sound(PendingSound{c.name, c.hash, std::string(), kDataLoadFailed, kDataDecodeFailed},
                          std::move(source));
    if (!s.ok()) return AudioEvent::SoundLoadError{c.name, s.error()};
    if (later_) return std::nullopt;
    return AudioEvent::SoundLoaded{c.name};
  }
  auto loaded = hashes_.find(c.name);
  // A command without a hash accepts any sound of that name. With a hash the stored one must be
  // equal, so a sound stored without a hash leads to CacheMiss, which tells the sender which data
  // is lacking.
  if (loaded != hashes_.end() && (!c.hash || loaded->second == c.hash)) return AudioEvent::SoundLoaded{c.name};
  if (c.hash) return AudioEvent::CacheMiss{*c.hash};
  return AudioEvent::SoundLoadError{c.name, "No audio data provided"};
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::UnloadSound& c) {
  // The playback has to end before the chunk is freed. An unknown name is no error.
  stop_one(c.name);
  if (auto it = sounds_.find(c.name); it != sounds_.end()) erase_sound(it);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PlayWav& c) {
  // The master volume is multiplied in when playback starts and becomes part of the sound's stored
  // level.
  return fail(play_clip(c.name, c.looping, c.volume * master_volume_, c.pan_x));
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PlayMp3& c) {
  return fail(play_clip(c.name, c.looping, c.volume * master_volume_, 0.0f));
}
// Without a name this stops everything, songs and other clips included, whichever of the two stop
// commands was sent.
std::optional<AudioEvent> AudioEngine::stop_named(const std::optional<std::string>& name) {
  if (name) stop_one(*name);
  else stop_all();
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::StopWav& c) { return stop_named(c.name); }
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::StopMp3& c) { return stop_named(c.name); }
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::FadeMp3& c) {
  return fail(fade(c.name, c.direction, c.duration_secs, std::nullopt));
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::StopAll&) {
  stop_all();
  return std::nullopt;
}
// The backend's channels, the music manager and the player each keep their own paused state, so
// all three are told.
std::optional<AudioEvent> AudioEngine::pause_everything(bool pause) {
  if (pause) backend_->pause_all();
  else backend_->resume_all();
  if (music_) music_->set_paused(pause);
  if (player_) player_->set_paused(pause);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PauseAll&) { return pause_everything(true); }
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::ResumeAll&) { return pause_everything(false); }
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::SetMasterVolume& c) {
  // std::clamp passes NaN through, so that is turned into silence first. Otherwise 1.5 becomes 1
  // and -0.2 becomes 0.
  master_volume_ = std::isnan(c.volume) ? 0.0f : std::clamp(c.volume, 0.0f, 1.0f);
  backend_->set_master_volume(master_volume_);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::SetSoundVolume& c) {
  // Affects a sound while it plays; a later play command brings its own volume.
  if (auto it = playing_.find(c.name); it != playing_.end())
    backend_->set_volume(it->second.channel, c.volume * master_volume_);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::QueryPlaying& c) {
  auto it = playing_.find(c.name);
  // The backend is asked too, because the entry of a sound that has just ended stays until the
  // next update removes it.
  const bool playing = it != playing_.end() && backend_->is_playing(it->second.channel);
  return AudioEvent::PlayingState{c.name, playing};
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PlayNote& c) {
  auto handle = ensure_synth();
  if (!handle.ok()) return AudioEvent::Error{handle.error()};
  std::optional<uint8_t> note = parse_note(c.note);
  if (!note) return AudioEvent::Error{"Invalid note: " + c.note};
  handle->note_on(c.channel, *note, static_cast<double>(c.velocity), c.instrument);
  // A duration of zero sets no timer, so the note sounds until another command ends it. The timer
  // gets its own copy of the handle and so doesn't depend on this one.
  if (c.duration_ms != 0) options_.timer(std::make_shared<SynthHandle>(*handle), c.channel, *note, c.duration_ms);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::StopNote& c) {
  // Without a synth no note can be sounding, so there is nothing to stop and no reason to create
  // one. The note's text isn't checked in that case.
  if (!synth_handle_) return std::nullopt;
  std::optional<uint8_t> note = parse_note(c.note);
  if (!note) return AudioEvent::Error{"Invalid note: " + c.note};
  synth_handle_->note_off(c.channel, *note);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::AllNotesOff& c) {
  if (synth_handle_) synth_handle_->all_notes_off(c.channel);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::ResetSynth&) {
  if (synth_handle_) synth_handle_->reset();
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::SetSynthVolume& c) {
  if (synth_handle_) synth_handle_->set_volume(static_cast<double>(c.volume));
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::LoadInstrument& c) {
  // Parsed before the synth is asked for, so an invalid definition doesn't create one.
  auto def = parse_instrument_definition(c.definition);
  if (!def.ok()) return AudioEvent::Error{"Invalid instrument definition: " + def.error()};
  auto handle = ensure_synth();
  if (!handle.ok()) return AudioEvent::Error{handle.error()};
  handle->define_instrument(c.number, std::move(def).value());
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::LoadInstrumentBank& c) {
  std::cerr << "LoadInstrumentBank: received " << c.json.size() << " bytes" << std::endl;
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PlayMml& c) {
  // The tune plays on the player's own thread; MmlComplete comes when it has ended.
  if (Status s = ensure_player(); !s.ok()) return AudioEvent::Error{s.error()};
  if (c.mml.size() > kMaxMmlBytes) return AudioEvent::Error{kMmlTooLong};
  // The ticket goes out with this command's outcome, and take_late_replies answers it once the
  // tune is finished.
  later_ = player_->queue_mml(std::move(c.mml));
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PlayMmlBackground& c) {
  if (Status s = ensure_player(); !s.ok()) return AudioEvent::Error{s.error()};
  if (c.mml.size() > kMaxMmlBytes) return AudioEvent::Error{kMmlTooLong};
  // No ticket is kept here, so no MmlComplete follows; QueryMmlPlaying tells whether the player is
  // still busy.
  player_->play_mml_background(c.mml);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::StopPlay&) {
  if (player_) player_->stop();
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::QueryMmlPlaying&) {
  return AudioEvent::MmlPlayingState{player_ && player_->is_playing()};
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PlaySound& c) {
  if (Status s = ensure_player(); !s.ok()) return AudioEvent::Error{s.error()};
  player_->play_sound(c.frequency, c.duration_ticks);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::Beep&) {
  if (Status s = ensure_player(); !s.ok()) return AudioEvent::Error{s.error()};
  player_->beep();
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::LoadMusicBank& c) {
  auto music = ensure_music_manager();
  if (!music.ok()) return AudioEvent::Error{music.error()};
  Status loaded = (*music)->load_bank(c.json);
  // After a failed load the existing renderings and waiting songs stay as they are.
  if (loaded.ok()) {
    drop_idle_music_renders();  // a song of the new bank may replace one rendered before
    // Must follow the drop: render_music takes a key still among the sounds as ready and would
    // queue no new rendering for it.
    rerender_waiting_songs();
  }
  return fail(loaded);
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PlayMusic& c) { return fail(play_music(c.song_name)); }
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::StopMusic&) {
  stop_music();
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::PauseMusic&) {
  pause_music(true);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::ResumeMusic&) {
  pause_music(false);
  return std::nullopt;
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::FadeMusic& c) {
  return fail(fade_music(c.song_name, c.direction, c.duration_secs));
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::QueryMusicPlaying&) {
  // A song still being rendered counts as playing, so asking right after PlayMusic gives true
  // although nothing sounds yet.
  return AudioEvent::MusicPlayingState{(music_ && music_->playing()) || !waiting_songs_.empty()};
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::QueryMusicPosition&) {
  // The position is counted in whole steps of 125 ms: 1000 ms give 8, and 1100 ms still give 8.
  return AudioEvent::MusicPosition{music_ ? static_cast<uint32_t>(music_->position_ms() / 125) : 0u};
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::QueryMusicLength& c) {
  return AudioEvent::MusicLength{c.song_name, music_ ? music_->song_length(c.song_name) : 0u};
}
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::Init&) { return std::nullopt; }
// Stops the work but keeps the objects. The destructor later makes several of these calls again,
// so shutting down the synth, stopping the music and closing the backend must bear being done
// twice. Clearing playing_ also spares the update that follows from asking about channels.
std::optional<AudioEvent> AudioEngine::handle(AudioCommand::Shutdown&) {
  if (renders_) renders_->cancel_all();
  waiting_songs_.clear();
  backend_->halt_all();
  playing_.clear();
  if (music_) music_->stop();
  if (player_) player_->stop();
  if (synth_) synth_->shutdown();
  backend_->close();
  return std::nullopt;
}

// Advances everything that depends on time. Finished renderings come first, so a song that they
// start is already among the playing sounds for the steps below; ended sounds are removed before
// the music manager's state is settled.
std::vector<AudioEvent> AudioEngine::update() {
  std::vector<AudioEvent> events = std::exchange(deferred_events_, {});
  finish_renders(events);
  const auto now = options_.clock();
  // Seconds since the previous update, which handle_command also triggers, so the steps vary in
  // length.
  const float dt = std::chrono::duration<float>(now - last_update_).count();
  last_update_ = now;
  // Collected and stopped after the loop, because stop_one erases from the map being walked.
  std::vector<std::string> finished_fades;
  for (auto& [name, p] : playing_) {
    if (!p.fade) continue;
    Fade& f = *p.fade;
    f.elapsed += dt;
    // A fade without a positive duration (zero, negative or NaN) completes at once.
    const float t = f.duration > 0.0f ? std::clamp(f.elapsed / f.duration, 0.0f, 1.0f) : 1.0f;
    // Fading from 0.8 to 0 in 2 seconds, 0.5 seconds in, t is 0.25 and the level 0.6.
    backend_->set_volume(p.channel, f.from + (f.to - f.from) * t);
    if (t >= 1.0f) {
      if (f.direction == FadeDirection::Out) {
        finished_fades.push_back(name);
      } else {
        // The target becomes the sound's own volume, which current_level returns once there is no
        // fade.
        p.volume = f.to;
        p.fade.reset();
      }
    }
  }
  for (const std::string& name : finished_fades) stop_one(name);
  // The music manager counts in milliseconds, while dt is in seconds.
  if (music_) music_->advance(static_cast<double>(dt) * 1000.0);
  for (auto it = playing_.begin(); it != playing_.end();) {
    // Looping sounds are left out, as they end only when stopped. Sounds ended by a command or a
    // fade out are already gone from the map, so PlaybackComplete means that a sound ran to its
    // end.
    if (!it->second.looping && !backend_->is_playing(it->second.channel)) {
      events.push_back(AudioEvent::PlaybackComplete{it->first});
      it = playing_.erase(it);
    } else {
      ++it;
    }
  }
  // Comes after the sweep above, which takes out a song that has just ended; before it, the song
  // would still count as sounding.
  if (music_ && music_->playing() && !music_sounding()) music_->stopped();
  return events;
}

}  // namespace zv::audio
