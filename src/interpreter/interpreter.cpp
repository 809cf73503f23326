/*
 * Builds the interpreter of a run and keeps the state its contexts work on. create fills one
 * RunShared (file system, channels, variables, random generator, registries), and fork_context
 * makes a further Interpreter on that same RunShared with its own copy of the layer, text and
 * screen state. The notes, image slots and random generator in RunShared are guarded by mutexes,
 * while the state stack and the cooldowns belong to one context. At the end the runners are told
 * to stop and each context gives back its frames and files; after a runtime error the failed flag
 * changes what may still be sent.
 */
#include "interpreter/interpreter.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>

#include "builtins/argless.h"
#include "interpreter/builtin_catalogue.h"
#include "builtins/input_state.h"
#include "gfx/channel.h"
#include "interpreter/audio_bus.h"
#include "interpreter/debug_hook.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/pattern.h"
#include "interpreter/printed_text.h"
#include "interpreter/purchase_object.h"
#include "interpreter/runtime.h"
#include "interpreter/scene.h"
#include "interpreter/statement_handlers.h"
#include "sprites/sprite_world.h"
#include "util/memory_limit.h"
#include "util/text.h"

namespace zv::interpreter {

// The timer and thread registries are built from the same ContextThreads that end_context_threads
// later waits on. Members are initialised in the order of their declaration, so context_threads
// has to be declared ahead of both.
RunShared::RunShared()
    : context_threads(std::make_shared<ContextThreads>()),
      timers(std::make_shared<TimerRegistry>(context_threads)),
      threads(std::make_shared<ThreadRegistry>(context_threads)),
      renders(std::make_shared<RenderRegistry>()),
      events(std::make_shared<EventRegistry>()),
      patterns(std::make_shared<PatternRegistry>()),
      world(std::make_shared<sprites::SpriteWorld>()),
      printed_text(std::make_shared<PrintedText>()) {}

RunShared::~RunShared() = default;

std::unique_ptr<Interpreter> Interpreter::create(InterpreterOptions options) {
  std::unique_ptr<Interpreter> in(new Interpreter());
  auto shared = std::make_shared<RunShared>();
  // The first source given wins: a ready file system, then the host's file callback, then a
  // sandbox on game_dir. This comes before the graphics records and the audio bus, which are both
  // built with the file system chosen here.
  if (options.file_system) {
    shared->file_system = std::move(options.file_system);
  } else if (options.host_file_callback) {
    shared->file_system = std::make_shared<builtins::HostStorageFs>(std::move(options.host_file_callback));
  } else {
    shared->file_system = std::make_shared<builtins::SandboxFs>(std::move(options.game_dir));
  }
  shared->graphics_bus = std::make_shared<GraphicsBus>(std::move(options.gfx_channel));
  shared->memory_ceiling = util::memory_the_player_may_use();
  shared->graphics = std::make_shared<GraphicsRecords>(shared->file_system);
  // The window size and the transitions the graphics statements start are what the input builtins
  // report (SCREENWIDTH, the pointer position scale, transition queries).
  shared->graphics->window.set_input_hooks(
      {builtins::InputState::set_screen_size, builtins::InputState::set_transition});
  shared->audio_channel = std::move(options.audio_channel);
  // Without an audio channel the bus stays null, and stop_audio and audio_request test for that.
  if (shared->audio_channel) shared->audio_bus = std::make_shared<AudioBus>(shared->audio_channel, shared->file_system);
  shared->system_channel = std::move(options.system_channel);
  shared->variables = core::VariableRegistry::create();
  shared->variables->set_solo();  // until the run forks a context (fork_context) or run_general_ways
  builtins::register_pseudo_variables(*shared->variables);
  register_purchase_object(*shared->variables);
  shared->functions = std::make_shared<builtins::FunctionRegistry>();
  shared->file_handles = std::make_shared<builtins::FileHandleTable>();
  std::uint8_t seed[32];
  std::size_t got = 0;
  while (got < sizeof seed) {
    // getrandom may hand back fewer bytes than asked, so the loop goes on from seed + got until
    // all 32 are there. A result of 0 or less ends it early.
    ssize_t n = ::getrandom(seed + got, sizeof seed - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof seed) {
    std::random_device rd;
    // The fallback writes all 32 bytes again, those getrandom did deliver included, so the seed
    // comes from one source only.
    for (auto& b : seed) b = static_cast<std::uint8_t>(rd());
  }
  shared->rng.seed_bytes(seed);
  // The trace switch keeps the name game authors know it by.
  shared->trace = std::getenv("VIDEREZEV_IDARA") != nullptr;
  // The local pointer is empty after this move, so everything that fills RunShared stands above.
  // allow_quick_statements reads the trace switch and the counters through shared_, and so has to
  // come after.
  in->attach_shared(std::move(shared));
  in->allow_quick_statements(0);
  register_all_builtins(in->functions());
  install_interpreter_statements();
  return in;
}

// Both flags are cleared: the shared one makes allow_quick_statements return early for the rest of
// the run, the other is this context's own. share() ends the solo use of the variables that create
// set up.
void Interpreter::run_general_ways() {
  shared_->fast_ways = false;
  fast_ways_ = false;
  shared_->variables->share();
  check_next_statement();
}

// Sets the statement count below which quick counting may go on. It leaves without setting one for
// a forked context, while any fork lives, when tracing, with the fast ways off, or when something
// needs attention. The limit is the smaller of two bounds, one counted from `mark`
// (kMaxStatementsWithoutYield) and one from the statements run so far (kQuickStatements).
void Interpreter::allow_quick_statements(std::uint64_t mark) {
  auto& shared = *shared_;
  resume_below_ = 0;
  if (forked_ || shared.trace || !shared.fast_ways || shared.forked_contexts.load() != 0 || needs_attention())
    return;
  const std::uint64_t count = shared.statement_counter.load(std::memory_order_relaxed);
  std::uint64_t below = std::min(mark + kMaxStatementsWithoutYield - 1, count + kQuickStatements);
  // A debugger that may break allows no quick stretch at all. A quiet one only shortens it, to at
  // most kQuietDebuggerStatements past the present count.
  if (debugger_) {
    if (debugger_->may_break()) return;
    below = std::min(below, count + kQuietDebuggerStatements);
  }
  shared.quick_below.store(below);
  // A context forked meanwhile on another thread lowered the limit before or after this store; in
  // the second case this look sees it (both sides' operations are sequentially consistent).
  if (shared.forked_contexts.load() != 0) shared.quick_below.store(0);
}

std::unique_ptr<Interpreter> Interpreter::fork_context() const {
  shared_->variables->share();  // before the child exists, and so before its thread does
  std::unique_ptr<Interpreter> child(new Interpreter());
  child->attach_shared(shared_);
  child->forked_ = true;
  // fetch_add returns the value before the addition, so the 1 added here gives the id this call
  // has just taken; two contexts forking at the same moment get different ones.
  child->context_id_ = shared_->last_context_id.fetch_add(1) + 1;
  // The fork is counted before the limit is cleared. The other way round, allow_quick_statements
  // on another thread could store its limit after the 0, still read a count of zero, and leave the
  // limit standing beside a live fork.
  shared_->forked_contexts.fetch_add(1);
  shared_->quick_below.store(0);  // every context counts with locked instructions from now on
  child->debugger_ = debugger_;
  child->net_state_ = net_state_;
  child->local_slot_ = local_slot_;
  child->current_layer_ = current_layer_;
  child->saved_screen_layer_ = saved_screen_layer_;
  {
    // The child gets the text states as they are now, and afterwards each side moves its own
    // cursors. Only the parent's lock is needed, as no other thread knows the child yet.
    std::shared_lock lock(text_mu_);
    child->text_states_ = text_states_;
  }
  child->screen_size_ = screen_size_;
  return child;
}

// Undoes the count taken in fork_context, which is the only place that sets forked_. With the
// count back at 0, allow_quick_statements may set a limit again.
Interpreter::~Interpreter() {
  if (forked_) shared_->forked_contexts.fetch_sub(1, std::memory_order_acq_rel);
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> Interpreter::player_sprite_range() const {
  if (!net_state_ || !local_slot_) return std::nullopt;
  auto info = net_state_->player_info(*local_slot_);
  if (!info) return std::nullopt;
  return std::pair{info->sprite_start, info->sprite_end};
}

// True means the statement may go on, and outside a network game that is the answer for every
// sprite. On false the error has already been raised here, so the caller only has to leave.
bool Interpreter::check_sprite_control(std::uint16_t id, std::string_view keyword) {
  if (!net_state_) return true;
  const bool is_host = local_slot_ && net_state_->is_host_slot(*local_slot_);
  if (net_state_->can_control_sprite(id, local_slot_, is_host)) return true;
  raise(
      keyword, "Cannot modify sprite " + std::to_string(id) + ": not owned by this player",
      std::string_view(
          "Sprites are assigned to players in multiplayer mode: each player changes only its own sprites."));
  return false;
}

std::string Interpreter::last_key() const { return builtins::InputState::last_key(); }

bool Interpreter::has_window() const { return shared_->graphics_bus->has_window(); }

bool Interpreter::is_mobile_device() const { return shared_->graphics->window.is_mobile(); }

// Despite the optional this never comes back empty: a name without a recorded count gives 1.
std::optional<std::uint32_t> Interpreter::image_frame_count(std::string_view name) const {
  return shared_->graphics->images.frame_count(name);
}

bool Interpreter::graphics_resource_exists(std::string_view name) const {
  return shared_->graphics->images.exists(name);
}

namespace {
// Names of one family noted in a run, at most: past them a mistake repeated everywhere says no more.
constexpr std::size_t kNotesPerFamily = 10;
}  // namespace

// Sends a note the first time a name turns up in its family. The same name in two families counts
// once in each, and nothing is noted once the run has ended.
void Interpreter::note_once(std::string_view family, std::string_view name, std::string_view text) {
  if (has_ended()) return;
  bool last = false;
  {
    std::lock_guard lock(shared_->name_notes_mu);
    auto& count = shared_->notes_per_family[std::string(family)];
    // The limit is looked at before the name is stored, so a full family adds nothing more to
    // noted_names.
    if (count >= kNotesPerFamily) return;
    if (!shared_->noted_names.emplace(std::string(family), std::string(name)).second) return;
    // The tenth different name brings the count to 10 and carries the closing sentence; the
    // eleventh finds 10 >= 10 and returns above.
    last = ++count == kNotesPerFamily;
  }
  // The lock is gone by now: name_notes_mu also guards the mapped keys, and holding it while
  // sending would make is_mapped_key wait for the channel.
  std::string note;
  if (const auto where = current_location()) {
    if (where->file) note += util::printable(*where->file) + ", ";
    note += "line " + std::to_string(where->line) + ": ";
  }
  note += text;
  if (last) note += " Further names of this kind are not noted.";
  core::send_note(*this, std::move(note));
}

void Interpreter::mark_commands_at_yield() {
  shared_->commands_at_yield_mark.store(shared_->graphics_bus->commands_sent(), std::memory_order_relaxed);
}

// Both the command count and the mark are the run's, not the context's, so a command sent by
// another context counts as drawing too.
bool Interpreter::drew_since_yield() const {
  return shared_->graphics_bus->commands_sent() != shared_->commands_at_yield_mark.load(std::memory_order_relaxed);
}

// `upper` has to be upper-cased by the caller, since the lookup is exact and record_mapped_key
// stores the names upper-cased.
bool Interpreter::is_mapped_key(std::string_view upper) const {
  std::lock_guard lock(shared_->name_notes_mu);
  return shared_->mapped_keys.find(upper) != shared_->mapped_keys.end();
}

void Interpreter::record_mapped_key(std::string_view key) {
  std::string upper = core::to_upper(key);
  std::lock_guard lock(shared_->name_notes_mu);
  shared_->mapped_keys.insert(std::move(upper));
}

bool Interpreter::sprite_has_pattern(std::uint16_t sprite) const { return patterns().has_pattern(sprite); }

std::optional<std::string> Interpreter::sprite_pattern_name(std::uint16_t sprite) const {
  return patterns().pattern_name(sprite);
}

void Interpreter::stop_audio() {
  if (!shared_->audio_bus) return;
  // After a runtime error the stop is the last thing the run's sound side hears.
  if (shared_->failed.load())
    shared_->audio_bus->close_after_error();
  else
    shared_->audio_bus->stop_all();
}

Result<audio::AudioEvent> Interpreter::audio_request(audio::AudioCommand command) {
  if (!shared_->audio_bus) return err("Audio not available");
  return shared_->audio_bus->request(std::move(command));
}

void Interpreter::stop_threads() { shared_->threads->close(); }
void Interpreter::stop_timers() { shared_->timers->close(); }
void Interpreter::stop_pattern_playback() { shared_->patterns->stop_playback(); }

std::optional<std::string> Interpreter::pop_state() {
  if (state_stack_.empty()) return std::nullopt;
  auto s = std::move(state_stack_.back());
  state_stack_.pop_back();
  return s;
}

// True when there is neither a current state nor a stack, or when the current state is the top of
// the stack. pop_state leaves current_state_ alone: with "MENU" current on a stack of "GAME",
// "MENU", a pop returns "MENU", leaves "GAME" on top and makes this false.
bool Interpreter::in_current_state() const {
  if (!current_state_ && state_stack_.empty()) return true;
  return current_state_ && !state_stack_.empty() && *current_state_ == state_stack_.back();
}

// A runtime error ends the whole run: the first one closes the graphics bus, so that nothing a context
// sends afterwards lands after the reset, and sends the reset on the channel itself. A later raise
// (a statement finishing after the error, another context) neither resets again nor reports.
void Interpreter::reset_graphics() {
  // exchange returns the old value, so of several contexts failing together exactly one gets past
  // this line.
  if (shared_->failed.exchange(true)) return;
  GraphicsBus& bus = *shared_->graphics_bus;
  bus.close();
  if (core::GfxChannel* channel = bus.channel()) (void)channel->send(gfx::GfxCommand::ResetAllLayers{});
}

// Null once a runtime error has set failed, and also when the run was given no channel, so callers
// have to test it.
core::SystemChannel* Interpreter::system_channel() {
  return shared_->failed.load() ? nullptr : shared_->system_channel.get();
}

// Sends on the stored channel directly instead of through system_channel(), which is null after an
// error: notes on files left unwritten still have to go out then.
void Interpreter::note_at_end(std::string text) {
  if (shared_->system_channel) (void)shared_->system_channel->send(core::SystemMessage::Note{std::move(text)});
}

std::optional<core::SourceLocation> Interpreter::current_location() const {
  const auto line = static_cast<std::uint32_t>(where_[0]), column = static_cast<std::uint32_t>(where_[1]);
  if (line == 0 && column == 0) return std::nullopt;
  core::SourceLocation loc;
  if (current_file_) loc.file = *current_file_;
  loc.line = line;
  loc.column = column;
  return loc;
}

namespace {
constexpr const char* kConstHint =
    "Constants are set in stone! If you need a value that changes, use a regular variable instead.";
}

// For a registered mutation whose name has recorded coordinates, returns a copy of the value with
// those coordinates in place of its own. Every other value comes back as it was given.
Value Interpreter::fresh_mutation(const core::NameKey& key, Value v) {
  if (const auto* m = v.as_mutation(); m && m->registered) {
    if (auto coords = shared_->graphics->mutations.coords(core::to_upper(key.text))) {
      core::Mutation fresh = *m;
      fresh.coords = std::move(*coords);
      return Value(std::move(fresh));
    }
  }
  return v;
}

// Every statement's store into a variable (a BYREF parameter's lands on the caller's variable it is).
void Interpreter::set_variable(const core::NameKey& key, Value value) {
  if (!variables_->assign(key, std::move(value)))
    raise("CONST", "Cannot assign to constant '" + std::string(variables_->stored_name(key)) + "'", kConstHint);
}

void Interpreter::set_loop_variable(const core::NameKey& key, Value value) {
  if (variables_->at_top_level()) return set_variable(key, std::move(value));
  // Refused only for a BYREF parameter given a constant: raised as the assignment would raise it.
  if (!variables_->set_local(key, value)) set_variable(key, std::move(value));
}

// Shifting by 11 keeps the top 53 bits, as many as a double holds exactly, and the factor is 1 /
// 2^53. Bits of 2^63 become 2^52 and so 0.5; the largest result is (2^53 - 1) / 2^53, so 1 is
// never returned. The lock covers only the draw, as every context draws from the one generator.
double Interpreter::random_f64() {
  std::uint64_t bits;
  {
    std::lock_guard lock(shared_->rng_mu);
    bits = shared_->rng.next_u64();
  }
  return static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0);
}

// Spreads a 64-bit seed over the eight words of the key, so the same seed starts the same sequence
// again, for every context of the run.
void Interpreter::reseed_random(std::uint64_t seed) {
  std::array<std::uint32_t, 8> key{};
  std::uint64_t s = seed;
  for (auto& word : key) {
    // The product and sum wrap modulo 2^64 by design. Seed 0 works too: the first step leaves s at
    // the added constant, whose top five bits give a rotation of 20.
    s = s * 6364136223846793005ULL + 11634580027462260723ULL;
    const auto xorshifted = static_cast<std::uint32_t>(((s >> 45) ^ (s >> 27)) & 0xffffffffu);
    const auto rot = static_cast<std::uint32_t>(s >> 59);
    // Rotates right by rot, which is 0 to 31. The & 31 matters for rot 0, where a left shift by 32
    // would be undefined; it becomes a shift by 0 and the word stays as it is.
    word = (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }
  std::lock_guard lock(shared_->rng_mu);
  shared_->rng.seed(key);
}

// Each place in the program, by line and column, has its own cooldown in this context. With 30
// ticks, a first call at tick 100 is ready, one at 129 is not, and one at 130 is and starts the
// next wait from 130. A call that is not ready leaves the start alone.
bool Interpreter::cooldown_ready(std::uint64_t line, std::uint64_t column, std::uint64_t ticks) {
  const std::string key = std::to_string(line) + ":" + std::to_string(column);
  const std::uint64_t now = shared_->patterns->tick_count();
  auto it = cooldowns_.find(key);
  if (it != cooldowns_.end()) {
    // A sum that wraps round would look long past, so it is held at UINT64_MAX and the wait does
    // not end early.
    const std::uint64_t due = it->second + ticks < it->second ? UINT64_MAX : it->second + ticks;
    if (now < due) return false;
    it->second = now;
    return true;
  }
  cooldowns_.emplace(key, now);
  return true;
}

// Tells every runner to stop, then waits at most `timeout`. False means some are still at work:
// the caller may call again, and run_headless does so while it serves the channels in between.
bool Interpreter::end_context_threads(std::chrono::milliseconds timeout) {
  quit_flag().store(true);
  stop_pattern_playback();
  stop_threads();
  stop_timers();
  return shared_->context_threads->wait_idle(timeout);
}

// The files left unwritten come first, then the failures of closing. `ended` is the middle of the
// sentence: "the game stopped" gives "'a.txt' was not written: the game stopped before CLOSE #1,
// so it stays as it was".
std::vector<std::string> stopped_file_notes(const builtins::ClosedAtEnd& closed, std::string_view ended) {
  std::vector<std::string> notes;
  for (const auto& [handle, name] : closed.unwritten)
    notes.push_back("'" + util::printable(name) + "' was not written: " + std::string(ended) + " before CLOSE #" +
                    std::to_string(handle) + ", so it stays as it was");
  notes.insert(notes.end(), closed.failures.begin(), closed.failures.end());
  return notes;
}

namespace {

// What ended, for the note on a file a context left open: the context as its name (`context_name`,
// "thread:NAME", "timer:NAME", "event:SUB", "playback") says it.
std::string context_ended_text(const std::optional<std::string>& context_name) {
  // A context without a name gets an empty view, which matches no prefix and falls through to the
  // general wording.
  const std::string_view name = context_name ? std::string_view(*context_name) : std::string_view();
  const auto after = [&](std::string_view prefix) { return util::printable(name.substr(prefix.size())); };
  if (name.starts_with("thread:")) return "the thread \"" + after("thread:") + "\" ended";
  if (name.starts_with("timer:")) return "the timer \"" + after("timer:") + "\" ended";
  if (name.starts_with("event:")) return "the event handler " + after("event:") + " ended";
  if (name == "playback") return "a render callback ended";
  return "the code that opened it ended";
}

}  // namespace

void Interpreter::give_back_held(builtins::RunEnd end) {
  // exchange sets the count to 0 as it hands it over, so a second call abandons no frame twice.
  shared_->graphics_bus->abandon_frames(std::exchange(frames_open_, 0));
  builtins::FileHandleTable& table = *shared_->file_handles;
  const bool main = context_id_ == builtins::kMainContext;
  // The main context closes every file of the run; a forked one closes only those it opened
  // itself, as others may still be using theirs.
  const builtins::ClosedAtEnd closed = main ? table.close_all(end) : table.close_owned(context_id_);
  // At a normal end a file that failed to close is a runtime error, raised for the first failure
  // only. Every other end sends its failures as notes.
  if (main && end == builtins::RunEnd::Normal && !closed.failures.empty())
    return raise("END", closed.failures.front());
  const std::string ended = main ? "the game stopped" : context_ended_text(context_name_);
  for (std::string& note : stopped_file_notes(closed, ended)) note_at_end(std::move(note));
}

void Interpreter::stop_runners_and_wait() {
  std::vector<StopFlag> runners;
  if (StopFlag playback = shared_->patterns->stop_playback(); playback && !playback->finished())
    runners.push_back(std::move(playback));
  stop_threads();
  stop_timers();
  // The running lists are read after both registries are closed. Read before, they could miss a
  // thread or timer started in between, and the wait would not cover it.
  for (StopFlag& f : shared_->threads->running()) runners.push_back(std::move(f));
  for (StopFlag& f : shared_->timers->running()) runners.push_back(std::move(f));
  (void)wait_all_finished(runners, std::chrono::steady_clock::now() + kRunnerStopWait,
                          [this] { return quit_flag().load(); });
  // Set whatever the wait came to: it is bounded by kRunnerStopWait and its result is dropped, so
  // a runner may still be finishing now.
  shared_->over.store(true, std::memory_order_release);
}

// ---- scene frames ----

void Interpreter::push_scene(SceneFrame frame) {
  std::lock_guard lock(scene_mu_);
  scene_stack_.push_back(std::move(frame));
}

std::optional<SceneFrame> Interpreter::pop_scene() {
  std::lock_guard lock(scene_mu_);
  if (scene_stack_.empty()) return std::nullopt;
  SceneFrame f = std::move(scene_stack_.back());
  scene_stack_.pop_back();
  return f;
}

// Makes one scene_track_ method for each entry of ZV_SCENE_TRACKED. `record` is the entry's own
// statement and may use the method's parameters and `f`, the innermost open scene; outside a scene
// nothing is recorded.
#define ZV_SCENE_TRACK_DEFINITION(kind, type, runners, params, record) \
  void Interpreter::scene_track_##kind params {                \
    std::lock_guard lock(scene_mu_);                          \
    if (scene_stack_.empty()) return;                         \
    SceneFrame& f = scene_stack_.back();                      \
    record;                                                   \
  }
ZV_SCENE_TRACKED(ZV_SCENE_TRACK_DEFINITION)
#undef ZV_SCENE_TRACK_DEFINITION

// ---- text state ----

TextState Interpreter::text_state(std::uint8_t target) const {
  std::shared_lock lock(text_mu_);
  auto it = text_states_.find(target);
  // Hands out a copy, so the caller holds no reference once the lock is gone. A target never
  // written to reads as a default state and gets no entry.
  return it == text_states_.end() ? TextState{} : it->second;
}

void Interpreter::set_text_cursor(std::uint8_t target, std::optional<std::int32_t> row,
                                  std::optional<std::int32_t> column, std::int32_t cell_width,
                                  std::int32_t line_height) {
  std::unique_lock lock(text_mu_);
  auto& s = text_states_[target];
  // Multiplies as unsigned so that a huge row or column wraps, where signed overflow would be
  // undefined.
  auto wrap_mul = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
  };
  // Rows and columns count from 1: row 3 with a line height of 16 gives y 32, row 1 gives 0 and
  // row 0 gives -16. One left out keeps its coordinate.
  if (row)
    s.cursor_y = wrap_mul(static_cast<std::int32_t>(static_cast<std::uint32_t>(*row) - 1u), line_height);
  if (column)
    s.cursor_x = wrap_mul(static_cast<std::int32_t>(static_cast<std::uint32_t>(*column) - 1u), cell_width);
}

void Interpreter::set_text_attributes(std::uint8_t target, std::optional<std::int32_t> ox,
                                      std::optional<std::int32_t> oy) {
  std::unique_lock lock(text_mu_);
  auto& s = text_states_[target];
  if (ox) s.offset_x = *ox;
  if (oy) s.offset_y = *oy;
}

void Interpreter::set_text_metrics(std::uint8_t target, std::uint32_t cw, std::uint32_t lh) {
  std::unique_lock lock(text_mu_);
  auto& s = text_states_[target];
  s.cell_width = cw;
  s.line_height = lh;
}

void Interpreter::set_text_window(std::uint8_t target, std::optional<TextWindow> window) {
  std::unique_lock lock(text_mu_);
  auto& s = text_states_[target];
  s.window = window;
  // Setting a window moves the cursor to its top left corner; taking it away leaves the cursor
  // where it was.
  if (window) {
    s.cursor_x = window->x1;
    s.cursor_y = window->y1;
  }
}

void Interpreter::reset_text_state(std::uint8_t target) {
  std::unique_lock lock(text_mu_);
  text_states_[target] = TextState{};
}

namespace {
// Adds with wrap-round, as the cursor and its offsets may be any 32-bit values: 2147483647 + 1
// gives -2147483648.
std::int32_t add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t sub32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
}  // namespace

// Moves the cursor to where printed text ends, without drawing anything. The stored cursor leaves
// out the offset, which is added before measuring and taken off again after.
void Interpreter::advance_text_cursor(std::uint8_t target, std::string_view text, bool word_wrap, bool typed,
                                      bool newline) {
  std::unique_lock lock(text_mu_);
  auto& s = text_states_[target];
  // Without a text window the text is measured against the whole screen.
  gfx::TextWindow window{0, 0, gfx::sat_i32(screen_size_.first), gfx::sat_i32(screen_size_.second)};
  if (s.window) window = gfx::TextWindow{s.window->x1, s.window->y1, s.window->x2, s.window->y2};
  const auto [x, y] = shared_->printed_text->end_of(
      {text, add32(s.cursor_x, s.offset_x), add32(s.cursor_y, s.offset_y), window, word_wrap, typed});
  if (newline) {
    s.cursor_x = window.x1;
    // With offset_y 5 and a line height of 16, text ending at y 21 leaves the cursor at 21 - 5 +
    // 16 = 32. x goes back to the window's left edge, and the offset is added at the next print.
    s.cursor_y = add32(sub32(y, s.offset_y), static_cast<std::int32_t>(s.line_height));
  } else {
    s.cursor_x = sub32(x, s.offset_x);
    s.cursor_y = sub32(y, s.offset_y);
  }
}

Result<std::uint8_t> Interpreter::image_slot(const std::string& name) {
  RunShared& run = *shared_;
  std::lock_guard lock(run.image_slots_mu);
  auto it = run.image_slots.find(name);
  if (it != run.image_slots.end()) return it->second;
  // A slot never given first, then the one given back longest ago: a freed image's slot is given
  // again as late as can be.
  std::uint8_t slot = 0;
  // After slot 255 the counter stands at 256 and stays there, so from then on only slots given
  // back are handed out.
  if (run.next_image_slot <= 255) {
    slot = static_cast<std::uint8_t>(run.next_image_slot++);
  } else if (!run.free_image_slots.empty()) {
    slot = run.free_image_slots.front();
    run.free_image_slots.pop_front();
  } else {
    // Nothing has been stored at this point, so the same name can be tried again after an image is
    // freed.
    return err("Too many images drawn into at once (at most " + std::to_string(kImageSlots) +
               " drawing targets); FREE IMAGE gives an image's back");
  }
  run.image_slots.emplace(name, slot);
  return slot;
}

// Gives back the slot the image had, or nothing if it never had one. Freed slots join the end of
// the queue that image_slot takes from the front: after freeing 7 and then 9, 7 is given out
// first.
std::optional<std::uint8_t> Interpreter::release_image_slot(const std::string& name) {
  std::optional<std::uint8_t> slot;
  {
    RunShared& run = *shared_;
    std::lock_guard lock(run.image_slots_mu);
    auto it = run.image_slots.find(name);
    if (it == run.image_slots.end()) return std::nullopt;
    slot = it->second;
    run.image_slots.erase(it);
    run.free_image_slots.push_back(*slot);
  }
  // Drawing into the image stops with it: this context draws on its screen layer again.
  if (current_layer_ == *slot) current_layer_ = saved_screen_layer_;
  return slot;
}

void Interpreter::raise_runtime_error(std::string_view keyword, std::string_view message,
                                      std::optional<std::string_view> hint) {
  // The hint is copied into a string of its own, because the host's raise takes it by value and
  // the view belongs to the caller.
  std::optional<std::string> h;
  if (hint) h = std::string(*hint);
  core::raise_runtime_error(static_cast<core::RuntimeErrorHost&>(*this), keyword, message, std::move(h));
}

}  // namespace zv::interpreter
