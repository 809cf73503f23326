// Interpreter: the state of one executing context of a program run. The first context is built by a
// runner with Interpreter::create; timers, threads and event handlers get children (fork_context) that
// share the run's registries, channels, flags and statement budget and start their own run control.

//
// This header declares what statement handlers and builtins use of a context. The parts of a run it
// only holds (the graphics bus and records, the timer, thread, render, event and pattern registries, the sprite
// world, the debugger) are declared here and defined in their own headers: include
// those where their members are used.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "builtins/host.h"
#include "core/error.h"
#include "core/registry.h"
#include "core/value.h"
#include "gfx/target_ids.h"
#include "interpreter/chacha.h"
#include "interpreter/net_state.h"
#include "interpreter/scene.h"
#include "syntax/forms.h"
// Inlining hints, here and in exec.cpp: removing them costs +6.7 % on calls.
// The interpreter's branch hints, in all its files, one group: removing them costs +6.6 % on calls.
#include "util/inline.h"

namespace zv::core {
struct GfxChannelTraits;
using GfxChannel = ChannelEnd<GfxChannelTraits>;  // gfx/channel.h
struct AudioChannelTraits;
using AudioChannel = ChannelEnd<AudioChannelTraits>;  // audio/channel.h
}  // namespace zv::core

namespace zv::sprites {
class BehaviorWorld;
}  // namespace zv::sprites

namespace zv::interpreter {

using sprites::BehaviorWorld;
class AudioBus;
class ContextThreads;
class DebugHook;
class EventRegistry;
class GraphicsBus;
struct GraphicsRecords;
class PatternRegistry;
class PrintedText;
class RenderRegistry;
class StopSignal;
class ThreadRegistry;
class TimerRegistry;

using core::Value;

// Images drawn into at once (SET IMAGE, ASIMAGE): each holds a drawing target numbered from
// gfx::kFirstImageSlot to 255 until it is freed.
inline constexpr std::size_t kImageSlots = 256 - gfx::kFirstImageSlot;
// Deepest nesting of user SUB and FUNCTION calls before the run ends with a runtime error.
inline constexpr std::size_t kMaxCallDepth = 4000;
inline constexpr std::uint64_t kMaxStatementsWithoutYield = 100000;
// With a debugger attached that wants nothing, statements pass without asking it, and it is asked
// again after this many: a command its client queues meanwhile (a pause, a breakpoint) reaches the
// program within that many statements, a few microseconds. What the debugger decides itself (a step
// chosen while stopped) takes effect at the next statement.
inline constexpr std::uint64_t kQuietDebuggerStatements = 256;
// Statements pass without looking at the run's quit and pause flags, which other threads set, at most
// this many at a time: closing the window or pausing reaches a busy program within that many
// statements. What the interpreter's own thread sets (END, an error, RETURN, EXIT, GOTO) takes effect
// at the next statement.
inline constexpr std::uint64_t kQuickStatements = 1024;

struct InterpreterOptions {
  std::optional<std::filesystem::path> game_dir;
  std::shared_ptr<core::GfxChannel> gfx_channel;
  std::shared_ptr<core::AudioChannel> audio_channel;
  std::shared_ptr<core::SystemChannel> system_channel;
  std::shared_ptr<builtins::HostFileCallback> host_file_callback;
  builtins::FileSystemRef file_system;
};

struct TextWindow {
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  friend bool operator==(const TextWindow&, const TextWindow&) = default;
};

struct TextState {
  std::optional<TextWindow> window;
  std::int32_t cursor_x = 0, cursor_y = 0;
  std::int32_t offset_x = 0, offset_y = 0;
  std::uint32_t cell_width = 8, line_height = 10;
  friend bool operator==(const TextState&, const TextState&) = default;
};

// What every context of one run shares.
struct RunShared {
  std::shared_ptr<core::VariableRegistry> variables;
  std::shared_ptr<builtins::FunctionRegistry> functions;
  std::shared_ptr<builtins::FileHandleTable> file_handles;
  builtins::FileSystemRef file_system;
  std::shared_ptr<GraphicsBus> graphics_bus;
  std::shared_ptr<GraphicsRecords> graphics;  // what the run remembers of the engine's side
  std::shared_ptr<core::AudioChannel> audio_channel;
  std::shared_ptr<AudioBus> audio_bus;  // none without an audio channel
  std::shared_ptr<core::SystemChannel> system_channel;
  std::shared_ptr<std::atomic<bool>> quit_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause_flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> statement_counter{0};
  // Contexts forked from the first one that still exist: while there are none, only the first context
  // runs statements, and it counts them without a locked instruction.
  std::atomic<std::uint32_t> forked_contexts{0};
  std::atomic<std::uint64_t> yield_mark{0};
  std::atomic<std::uint64_t> commands_at_yield_mark{0};  // GraphicsBus::commands_sent at the mark
  // While the counter, one statement on, stays below this, a statement needs no check but its count,
  // and a statement list no look at the flags (Interpreter::needs_attention): 0 whenever every
  // statement must be looked at (contexts forked, a debugger that wants something, tracing on, the
  // context ended; 1 while a RETURN, EXIT or GOTO is under way), else never above yield_mark +
  // MAX_STATEMENTS_WITHOUT_YIELD - 1 nor more than kQuickStatements ahead of the count (with a quiet
  // debugger kQuietDebuggerStatements). Lowered by whoever makes one of those true; raised again only
  // by the first context, on its own thread, when nothing needs attention.
  std::atomic<std::uint64_t> quick_below{0};
  std::atomic<bool> failed{false};  // a runtime error has ended the run
  // The main program has ended and its runners have been stopped and waited for: what a runner still
  // does afterwards is no error of the game's (the run's end closed the files it was writing).
  std::atomic<bool> over{false};
  std::atomic<builtins::ContextId> last_context_id{builtins::kMainContext};  // given by fork_context
  // The memory the process may hold (util::memory_the_player_may_use): a DIM whose array would not fit
  // below it beside what the process holds is refused. Set at the start.
  std::uint64_t memory_ceiling = 0;
  std::mutex rng_mu;
  ChaCha12 rng;
  // The drawing target of each image drawn into (SET IMAGE, ASIMAGE), from gfx::kFirstImageSlot up;
  // a freed image's goes back to the free ones, given again (oldest first) once none is left unused.
  std::mutex image_slots_mu;
  std::unordered_map<std::string, std::uint8_t> image_slots;
  std::deque<std::uint8_t> free_image_slots;
  std::uint32_t next_image_slot = gfx::kFirstImageSlot;  // none given from it up yet
  std::shared_ptr<const void> program_keep_alive;  // the tree that user SUB bodies point into
  // Timers, threads, event handlers, render callbacks, patterns and the sprite world (the empty world
  // until one is attached).
  std::shared_ptr<ContextThreads> context_threads;
  std::shared_ptr<TimerRegistry> timers;
  std::shared_ptr<ThreadRegistry> threads;
  std::shared_ptr<RenderRegistry> renders;
  std::shared_ptr<EventRegistry> events;
  std::shared_ptr<PatternRegistry> patterns;
  std::shared_ptr<BehaviorWorld> world;
  std::shared_ptr<PrintedText> printed_text;  // the engine's font and text layout, foreseen
  // The names noted as matching nothing (Interpreter::note_once), as family and name, with the count
  // per family; and the key names GAMEPAD MAP has given buttons.
  mutable std::mutex name_notes_mu;
  std::set<std::pair<std::string, std::string>, std::less<>> noted_names;
  std::map<std::string, std::size_t, std::less<>> notes_per_family;
  std::set<std::string, std::less<>> mapped_keys;
  bool trace = false;  // VIDEREZEV_IDARA, read once per run
  // The switch of the interpreter's own fast ways, the ones it recognises at run time, one line each:
  //  - the call-site memo: what a call's name reached, remembered per site (calls.cpp, t_call_sites);
  //  - the call instances by parameter count, call_user_as<false, 0>, <false, 1>, <false, 2>;
  //  - a call of a function without BYREF parameters keeps nothing for them (call_user_as<false>);
  //  - the quick statement limit: a statement below quick_below only counts itself;
  //  - the statement count without a locked instruction while no context is forked (count_statement);
  //  - a FOR counter advanced in place in its kept binding (VariableRegistry::advance_counter);
  //  - a FOR counter stored into its kept binding (VariableRegistry::store_counter);
  //  - the solo registry: no locks taken until a context is forked (VariableRegistry::set_solo);
  //  - the answer of side_effect_free remembered per expression (forms.cpp, t_side_effects).
  // On unless the program was compiled without forms (syntax::Ways::General, recorded as
  // Program::fast_ways and checked by run_program, which then calls run_general_ways), so that a test
  // runs a program both ways and compares. Without them every row runs its general way.
  bool fast_ways = true;

  RunShared();
  ~RunShared();
};

// The notes of files closed as a stop closes them: each file left as it was, then each that could not
// be written. `ended`: what ended before the files were closed ("the game stopped").
std::vector<std::string> stopped_file_notes(const builtins::ClosedAtEnd& closed,
                                            std::string_view ended = "the game stopped");

class Interpreter final : public builtins::BuiltinHost, public core::RuntimeErrorHost {
 public:
  static std::unique_ptr<Interpreter> create(InterpreterOptions options);
  std::unique_ptr<Interpreter> fork_context() const;
  ~Interpreter() override;

  // ---- shared parts ----
  RunShared& shared() const { return *shared_; }
  std::shared_ptr<RunShared> shared_handle() const { return shared_; }
  core::VariableRegistry& variables() const override { return *variables_; }
  builtins::FunctionRegistry& functions() const override { return *functions_; }
  builtins::FileHandleTable& file_handles() const override { return *shared_->file_handles; }
  builtins::FileSystem& file_system() const override { return *shared_->file_system; }
  core::AudioChannel* audio_channel() const override { return shared_->audio_channel.get(); }
  GraphicsBus& graphics_bus() const { return *shared_->graphics_bus; }
  GraphicsRecords& graphics() const { return *shared_->graphics; }
  AudioBus* audio_bus() const { return shared_->audio_bus.get(); }
  Result<audio::AudioEvent> audio_request(audio::AudioCommand command) override;
  std::atomic<bool>& quit_flag() const { return *quit_; }
  std::atomic<bool>& pause_flag() const { return *pause_; }
  TimerRegistry& timers() const { return *shared_->timers; }
  ThreadRegistry& threads() const { return *shared_->threads; }
  RenderRegistry& renders() const { return *shared_->renders; }
  EventRegistry& events() const { return *shared_->events; }
  PatternRegistry& patterns() const { return *shared_->patterns; }
  BehaviorWorld& world() const { return *shared_->world; }
  PrintedText& printed_text() const { return *shared_->printed_text; }
  // Counts one statement against the run's budget; the count so far.
  std::uint64_t count_statement() {
    auto& counter = shared_->statement_counter;
    if (fast_ways_ && !forked_ && shared_->forked_contexts.load(std::memory_order_acquire) == 0) [[likely]] {
      const std::uint64_t count = counter.load(std::memory_order_relaxed) + 1;
      counter.store(count, std::memory_order_relaxed);
      return count;
    }
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  void reset_yield_budget() {
    const std::uint64_t mark = shared_->statement_counter.load(std::memory_order_relaxed);
    shared_->yield_mark.store(mark, std::memory_order_relaxed);
    mark_commands_at_yield();
    if (!forked_) allow_quick_statements(mark);
  }
  // Counts one statement when it needs no other check (RunShared::quick_below); false, with nothing
  // counted, when the executor must make its checks, and a statement list look at the flags.
  ZV_ALWAYS_INLINE bool count_quick_statement() {
    auto& counter = shared_->statement_counter;
    const std::uint64_t count = counter.load(std::memory_order_relaxed) + 1;
    if (count >= shared_->quick_below.load(std::memory_order_relaxed)) [[unlikely]]
      return false;
    counter.store(count, std::memory_order_relaxed);
    return true;
  }
  // Whether the next statement would pass with its count alone (nothing counted): then nothing needs
  // attention but, possibly, the quit or pause flag set by another thread within the last
  // kQuickStatements statements.
  ZV_ALWAYS_INLINE bool quick_ahead() const {
    return shared_->statement_counter.load(std::memory_order_relaxed) + 1 <
           shared_->quick_below.load(std::memory_order_relaxed);
  }
  // Lets statements after `mark` go without their checks, up to the budget, when nothing else needs
  // them looked at: the first context only, with no other context or trace, nothing needing
  // attention, and no debugger or a quiet one (then only kQuietDebuggerStatements at a time).
  void allow_quick_statements(std::uint64_t mark);
  // The next statement makes its checks (after the debugger has stopped the program outside them).
  void check_next_statement() {
    resume_below_ = 0;
    shared_->quick_below.store(0);
  }

  // RunShared::fast_ways.
  bool fast_ways() const { return fast_ways_; }
  // Turns the fast ways of RunShared::fast_ways off for the rest of the run, before any context is
  // forked: for a program compiled without forms.
  void run_general_ways();

  // ---- flags ----
  bool has_ended() const { return ended_.load(std::memory_order_relaxed); }
  void set_ended() override {
    ended_.exchange(true);
    shared_->quick_below.store(0);
  }
  bool should_stop() const override { return has_ended() || quit_flag().load(std::memory_order_relaxed); }
  bool shutting_down() const override {
    return quit_flag().load() || (forked_ && shared_->over.load(std::memory_order_acquire));
  }

  // ---- run control ----
  bool is_returning() const { return unwind_.returning; }
  void set_return_value(Value v) {
    unwind_.returning = true;
    return_value_.emplace(std::move(v));
    attend_next();
  }
  void request_exit_sub() {
    unwind_.returning = true;
    return_value_.reset();
    attend_next();
  }
  // Ends the RETURN in progress (if any) and tells whether it gave a value, which take_returned_value
  // then hands over.
  bool end_return() {
    unwind_.returning = false;
    resume_quick();
    return return_value_.has_value();
  }
  Value take_returned_value() {
    Value v(std::move(*return_value_));
    return_value_.reset();
    return v;
  }
  // Both steps at once: the value given, if any.
  std::optional<Value> take_return_value() {
    if (!end_return()) return std::nullopt;
    return take_returned_value();
  }
  void request_exit_for() {
    unwind_.exit_for = true;
    attend_next();
  }
  void request_exit_do() {
    unwind_.exit_do = true;
    attend_next();
  }
  void request_exit_while() {
    unwind_.exit_while = true;
    attend_next();
  }
  bool is_exiting_for() const { return unwind_.exit_for; }
  bool is_exiting_while() const { return unwind_.exit_while; }
  void clear_exit_for() {
    unwind_.exit_for = false;
    resume_quick();
  }
  void clear_exit_do() {
    unwind_.exit_do = false;
    resume_quick();
  }
  void clear_exit_while() {
    unwind_.exit_while = false;
    resume_quick();
  }
  // True when a statement list must look at the flags before its next statement: the context ended,
  // the window closed or the run paused, a RETURN, EXIT or GOTO is under way. One test of them all.
  ZV_ALWAYS_INLINE bool needs_attention() const {
    return (own_attention() | static_cast<std::uint64_t>(ended_.load(std::memory_order_relaxed)) |
            static_cast<std::uint64_t>(quit_->load(std::memory_order_relaxed)) |
            static_cast<std::uint64_t>(pause_->load(std::memory_order_relaxed))) != 0;
  }
  // True when a statement list must stop before its next statement.
  bool unwinding() const {
    std::uint32_t any;
    std::memcpy(&any, &unwind_, sizeof any);
    return any != 0;
  }

  void request_goto(std::string label) {
    pending_goto_ = std::move(label);
    unwind_.going_to = true;
    attend_next();
  }
  const std::optional<std::string>& pending_goto() const { return pending_goto_; }
  void clear_goto() {
    pending_goto_.reset();
    unwind_.going_to = false;
    resume_quick();
  }

  // The names of the calls in progress, outermost first. A returning call's entry keeps its storage for
  // the next call at that depth.
  void push_call(std::string_view name) {
    if (call_depth_ == call_stack_.size()) {
      call_stack_.emplace_back(name);
      call_names_.push_back(nullptr);
    } else {
      if (call_stack_[call_depth_] != name)  // as a rule the same, in a loop or a recursion
        call_stack_[call_depth_].assign(name);
      call_names_[call_depth_] = nullptr;
    }
    ++call_depth_;
  }
  // push_call of a name that keeps its address and text while this context lives (a registered
  // function's): an entry pushed from the same string before is taken as it is, without comparing.
  ZV_ALWAYS_INLINE void push_call_of(const std::string& name) {
    if (call_depth_ < call_names_.size() && call_names_[call_depth_] == &name) [[likely]] {
      ++call_depth_;
      return;
    }
    push_new_call_of(name);
  }
  // push_call_of of a string not pushed at this depth before, out of the way of the call's own code.
  ZV_NOINLINE void push_new_call_of(const std::string& name) {
    push_call(name);
    call_names_[call_depth_ - 1] = &name;
  }
  void pop_call() {
    if (call_depth_ > 0) --call_depth_;
  }
  std::span<const std::string> call_stack() const { return {call_stack_.data(), call_depth_}; }
  std::size_t call_depth() const { return call_depth_; }

  void set_current_state(std::string name) { current_state_ = std::move(name); }
  std::optional<std::string> current_state() const override { return current_state_; }
  void push_state(std::string name) { state_stack_.push_back(std::move(name)); }
  std::optional<std::string> pop_state();
  std::size_t state_depth() const { return state_stack_.size(); }
  bool in_current_state() const override;
  bool has_window() const override;
  std::string last_key() const override;
  // ISMOBILE, FRAMECOUNT and EXISTS: answered from the graphics records (`RunShared::graphics`).
  bool is_mobile_device() const override;
  std::optional<std::uint32_t> image_frame_count(std::string_view name) const override;
  bool graphics_resource_exists(std::string_view name) const override;
  void note_once(std::string_view family, std::string_view name, std::string_view text) override;
  // Remembers how many graphics commands were sent when the statement budget was renewed; whether
  // any was sent since then.
  void mark_commands_at_yield();
  bool drew_since_yield() const;
  bool is_mapped_key(std::string_view upper) const override;
  // A GAMEPAD MAP made `key` the key of a button: KEYDOWN of that name is not noted.
  void record_mapped_key(std::string_view key);
  void set_context_name(std::string name) { context_name_ = std::move(name); }
  const std::optional<std::string>& context_name() const { return context_name_; }
  // The stop flag of the timer, thread or event handler this context runs for, while it runs (none
  // for the first context): what waits for stopped runners does not wait for its own.
  const StopSignal* own_stop() const { return own_stop_; }
  void set_own_stop(const StopSignal* stop) { own_stop_ = stop; }

  // Where each running FOR loop with a counter slot (stmt::For::counter_slot) keeps its counter's
  // binding (VariableRegistry::never_found() for none): a loop sets its slot while it runs and gives the
  // slot back as it found it when it ends.
  core::VariableRegistry::KeptPlace* counter_place(std::uint32_t slot) const { return counter_places_[slot]; }
  void set_counter_place(std::uint32_t slot, core::VariableRegistry::KeptPlace* place) {
    counter_places_[slot] = place;
  }


  // ---- what this context holds beyond a statement ----
  // The context the file handles it opens belong to (builtins::kMainContext for the main program).
  builtins::ContextId context_id() const { return context_id_; }
  // BEGIN FRAME opened a frame bracket of this context; END FRAME closed one.
  void frame_opened() { ++frames_open_; }
  void frame_closed() {
    if (frames_open_ > 0) --frames_open_;
  }
  // The one way a context gives back what it holds, called once its last statement has run, however it
  // ended (its last statement, END, STOP THREAD or TIMER, a second CALL under its name, END SCENE, a
  // runtime error, the run's end): the frame brackets it left open are closed without showing its
  // half-drawn frame, and the file handles it opened are closed, each number free again. A file it
  // opened FOR OUTPUT stays as it was, and a note names it; an APPEND file keeps the whole lines
  // printed to it. The main program's files at a normal end (`end` Normal) take their new text
  // instead, and one that cannot is the run's error; the main program also closes the handles of
  // runners that did not end in time, as a stop.
  void give_back_held(builtins::RunEnd end);
  // The run's end, before the main program gives back what it holds: its timers, threads, event
  // handlers, render callbacks and playback are stopped and waited for (up to kRunnerStopWait, no
  // longer once the person quits), so that each gives back its own first.
  void stop_runners_and_wait();

  // ---- scene frames (SCENE blocks of this context) ----
  void push_scene(SceneFrame frame);
  std::optional<SceneFrame> pop_scene();
  // scene_track_threads, scene_track_images, …: one for each kind of ZV_SCENE_TRACKED (scene.h), which
  // records in the innermost open scene frame of this context; nothing outside a scene.
#define ZV_SCENE_TRACK_DECLARATION(kind, type, runners, params, record) void scene_track_##kind params;
  ZV_SCENE_TRACKED(ZV_SCENE_TRACK_DECLARATION)
#undef ZV_SCENE_TRACK_DECLARATION

  // ---- patterns, as the sprite builtins see them ----
  bool sprite_has_pattern(std::uint16_t sprite) const override;
  std::optional<std::string> sprite_pattern_name(std::uint16_t sprite) const override;

  // ---- location ----
  void set_location(std::uint64_t line, std::uint64_t column) { where_ = {line, column}; }
  std::array<std::uint64_t, 2> location() const { return where_; }
  // set_location(line, column) of the two numbers at `line_then_column`, copied at once.
  void set_location_from(const std::uint64_t* line_then_column) {
    std::memcpy(where_.data(), line_then_column, sizeof where_);
  }
  // The file of the statement about to run; a statement without one (inline in a single-line IF)
  // keeps the file of the last one that had one.
  void set_current_file(const std::shared_ptr<const std::string>& file) {
    if (file.get() != current_file_.get() && file) current_file_ = file;
  }
  std::optional<core::SourceLocation> current_location() const override;
  const std::shared_ptr<const std::string>& current_file() const { return current_file_; }

  // ---- debugger ----
  // Attaches (or with null detaches) the debugger asked before every statement; the previous one is
  // released. Children forked afterwards share it. Set it before the context runs, or from its thread.
  void set_debugger(std::shared_ptr<DebugHook> debugger) {
    debugger_ = std::move(debugger);
    if (debugger_) check_next_statement();
  }
  DebugHook* debugger() const { return debugger_.get(); }

  // ---- network game state ----
  // Absent unless something attaches one (nothing in the player does yet); then CALL HOST, CALL
  // PLAYER, STOP HOST, STOP PLAYER, SET SCROLL, the sprite ownership checks and the behaviour
  // tick's network step use it. Attach before the context forks children, which share it.
  void set_net_state(std::shared_ptr<NetState> state, std::optional<std::uint8_t> local_slot) {
    net_state_ = std::move(state);
    local_slot_ = local_slot;
  }
  NetState* net_state() const { return net_state_.get(); }
  std::optional<std::uint8_t> local_slot() const { return local_slot_; }
  // The local player's sprite range (first, last) when the state knows the local slot.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> player_sprite_range() const;
  // Run by the sprite statements before they change a sprite: with a network state, a sprite that
  // the local player does not control fails the statement (raised under `keyword`) and gives false.
  bool check_sprite_control(std::uint16_t id, std::string_view keyword);

  // ---- variables ----
  Value get_variable(const std::string& name) { return get_variable(core::NameKey(name)); }
  Value get_variable(const core::NameKey& key) {
    Value v = variables_->get(key, *this);
    if (v.kind() == core::ValueKind::Mutation) [[unlikely]]
      return fresh_mutation(key, std::move(v));
    return v;
  }
  void set_variable(const std::string& name, Value value) {
    set_variable(core::NameKey(name), std::move(value));
  }
  void set_variable(const core::NameKey& key, Value value);
  // A FOR SPRITES, FOR COLLISIONS or FOR MAPDATA variable, stored as a FOR counter is: the program's
  // variable at the top level, the call's own local inside a SUB or FUNCTION.
  void set_loop_variable(const core::NameKey& key, Value value);

  // ---- random numbers, cooldowns ----
  double random_f64() override;
  void reseed_random(std::uint64_t seed) override;
  bool cooldown_ready(std::uint64_t line, std::uint64_t column, std::uint64_t ticks);

  // ---- text state and drawing target ----
  TextState text_state(std::uint8_t target) const;
  void set_text_cursor(std::uint8_t target, std::optional<std::int32_t> row,
                       std::optional<std::int32_t> column, std::int32_t cell_width, std::int32_t line_height);
  void set_text_attributes(std::uint8_t target, std::optional<std::int32_t> offset_x,
                           std::optional<std::int32_t> offset_y);
  void set_text_metrics(std::uint8_t target, std::uint32_t cell_width, std::uint32_t line_height);
  void set_text_window(std::uint8_t target, std::optional<TextWindow> window);
  void reset_text_state(std::uint8_t target);
  // Moves the target's cursor past `text` as the engine lays it out from the cursor, in the window
  // or across the screen (`word_wrap`: WORDS; `typed`: typed out at a rate), then, with `newline`, to
  // the start of the next line (one line height of the target on).
  void advance_text_cursor(std::uint8_t target, std::string_view text, bool word_wrap, bool typed,
                           bool newline);
  std::uint8_t current_layer() const { return current_layer_; }
  std::uint8_t drawing_target() const override { return current_layer_; }
  void set_current_layer(std::uint8_t target) { current_layer_ = target; }
  void remember_screen_layer() {
    if (current_layer_ < gfx::kFirstImageSlot) saved_screen_layer_ = current_layer_;
  }
  std::uint8_t saved_screen_layer() const { return saved_screen_layer_; }
  // The drawing-target slot of an image name (100 up); an error while every slot is held by an image.
  Result<std::uint8_t> image_slot(const std::string& name);
  // The image has gone (FREE IMAGE, the end of its scene): its slot, if it had one, is free again, and
  // this context, when it was drawing into it, draws on its screen layer again.
  std::optional<std::uint8_t> release_image_slot(const std::string& name);
  std::pair<std::uint32_t, std::uint32_t> screen_size() const override { return screen_size_; }
  void set_screen_size(std::uint32_t w, std::uint32_t h) { screen_size_ = {w, h}; }

  // The product FOR PURCHASE is on (-1 outside it); PURCHASE reads it, possibly from another thread.
  std::int32_t purchase_index() const override { return purchase_index_.load(std::memory_order_acquire); }
  void set_purchase_index(std::int32_t i) { purchase_index_.store(i, std::memory_order_release); }

  // ---- errors ----
  void raise_runtime_error(std::string_view keyword, std::string_view message,
                           std::optional<std::string_view> hint) override;
  void raise(std::string_view keyword, std::string_view message, std::optional<std::string_view> hint = {}) {
    raise_runtime_error(keyword, message, hint);
  }
  // None once the run has reported its runtime error: a run reports one.
  core::SystemChannel* system_channel() override;
  // A note that the person must see whichever way the run ended (after a runtime error, a closed
  // window or a quit signal too): printed on the terminal and kept among the launcher's notes.
  void note_at_end(std::string text);
  void reset_graphics() override;
  // The run is over (its end or a runtime error): nothing started later runs either.
  void stop_threads() override;
  void stop_timers() override;
  void stop_pattern_playback() override;
  void stop_audio() override;

  // For a runner once the interpreter thread has finished: asks every timer, thread, event-handler and
  // playback thread of the run to stop (quit flag included) and waits up to `timeout` for them to end,
  // so none is still running when the process exits. True when none is left.
  bool end_context_threads(std::chrono::milliseconds timeout);

  // Set by run_program for the duration of the run (SUB bodies point into it).
  void set_program_keep_alive(std::shared_ptr<const void> p) { shared_->program_keep_alive = std::move(p); }

 private:
  Interpreter() = default;
  // A registered mutation read from a variable, with the points the graphics side holds now.
  Value fresh_mutation(const core::NameKey& key, Value v);
  // RETURN, EXIT and GOTO of this context in progress, as one word.
  std::uint64_t own_attention() const {
    std::uint64_t any;
    std::memcpy(&any, &unwind_, sizeof any);
    return any;
  }
  // A RETURN, EXIT or GOTO of this context is under way: the statement lists it leaves look at the
  // flags before their next statement. A quick limit is kept for resume_quick, and replaced by
  // kAttendBelow; one of 0 or 1 stays (with other contexts it is 0).
  static constexpr std::uint64_t kAttendBelow = 1;  // no count passes it; never a limit otherwise
  void attend_next() {
    auto& below = shared_->quick_below;
    if (const std::uint64_t b = below.load(std::memory_order_relaxed); b > kAttendBelow) {
      resume_below_ = b;
      below.store(kAttendBelow, std::memory_order_relaxed);
    }
  }
  // The RETURN, EXIT or GOTO has ended: when no other is under way, the limit attend_next kept comes
  // back, unless the limit has changed since (it is then 0: the context ended, a debugger wants to be
  // asked, a context was forked).
  void resume_quick() {
    if (resume_below_ == 0 || own_attention() != 0) return;
    auto& below = shared_->quick_below;
    if (below.load(std::memory_order_relaxed) == kAttendBelow) below.store(resume_below_, std::memory_order_relaxed);
    resume_below_ = 0;
  }
  void attach_shared(std::shared_ptr<RunShared> shared) {
    shared_ = std::move(shared);
    quit_ = shared_->quit_flag.get();
    pause_ = shared_->pause_flag.get();
    variables_ = shared_->variables.get();
    functions_ = shared_->functions.get();
    fast_ways_ = shared_->fast_ways;
  }

  std::shared_ptr<RunShared> shared_;
  std::atomic<bool>* quit_ = nullptr;   // the run's flags, kept alive by `shared_`
  std::atomic<bool>* pause_ = nullptr;
  core::VariableRegistry* variables_ = nullptr;  // the run's registries, kept alive by `shared_`
  builtins::FunctionRegistry* functions_ = nullptr;
  bool fast_ways_ = true;  // RunShared::fast_ways, kept here for the hot paths
  bool forked_ = false;  // made by fork_context
  std::atomic<bool> ended_{false};
  std::uint64_t resume_below_ = 0;  // the quick limit that attend_next lowered, 0 when none
  // RETURN (or EXIT SUB/FUNCTION), EXIT FOR, EXIT DO and EXIT WHILE in progress, side by side so that
  // "any of them" is one load (unwinding), and with a pending GOTO beside them, "any of this context's
  // own" another (own_attention).
  struct Unwind {
    bool returning = false, exit_for = false, exit_do = false, exit_while = false;
    bool going_to = false;  // pending_goto_ holds a label
    bool unused[3] = {};
  };
  static_assert(sizeof(Unwind) == sizeof(std::uint64_t));
  Unwind unwind_;
  std::optional<Value> return_value_;
  std::optional<std::string> pending_goto_;
  std::vector<std::string> call_stack_;
  // Beside each entry of call_stack_, the string push_call_of copied it from (null: push_call's).
  std::vector<const std::string*> call_names_;
  std::size_t call_depth_ = 0;
  std::array<core::VariableRegistry::KeptPlace*, syntax::kCounterSlots> counter_places_ = [] {  // see counter_place
    std::array<core::VariableRegistry::KeptPlace*, syntax::kCounterSlots> none;
    none.fill(core::VariableRegistry::never_found());
    return none;
  }();
  std::optional<std::string> current_state_;
  std::vector<std::string> state_stack_;
  std::optional<std::string> context_name_;
  const StopSignal* own_stop_ = nullptr;
  builtins::ContextId context_id_ = builtins::kMainContext;
  std::uint32_t frames_open_ = 0;  // BEGIN FRAME brackets of this context not closed yet
  mutable std::mutex scene_mu_;
  std::vector<SceneFrame> scene_stack_;
  std::unordered_map<std::string, std::uint64_t> cooldowns_;
  std::array<std::uint64_t, 2> where_{};  // line and column, as set; read as 32-bit numbers
  std::shared_ptr<const std::string> current_file_;
  std::shared_ptr<DebugHook> debugger_;
  std::shared_ptr<NetState> net_state_;
  std::optional<std::uint8_t> local_slot_;
  mutable std::shared_mutex text_mu_;
  std::map<std::uint8_t, TextState> text_states_;
  std::uint8_t current_layer_ = 0, saved_screen_layer_ = 0;
  std::pair<std::uint32_t, std::uint32_t> screen_size_{0, 0};
  std::atomic<std::int32_t> purchase_index_{-1};
};

}  // namespace zv::interpreter
