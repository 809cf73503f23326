// The hostile shapes of the game-file readers, one per run: zv_bench_player_loader_limits <shape>
// builds the shape (a few kilobytes each), hands it to its reader and prints how it ended and how
// long it took. bench/player_loader_limits.sh runs every shape under a time and memory limit and
// reports the peak memory. Without an argument the shapes are listed.
#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "audio/engine.h"
#include "audio/music_manager.h"
#include "audio/sdl/sdl_backend.h"
#include "audio/sdl/sound_files.h"
#include "gfx/aseprite.h"
#include "gfx/aseprite_writer.h"
#include "interpreter/tile_maps.h"
#include "player/iap_config.h"
#include "player/preprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;
using Bytes = std::vector<std::uint8_t>;

// Runs in a fresh folder that is the current directory.
struct Folder {
  // mkdtemp replaces the X's in place, so the template has to be a writable array. The new folder
  // becomes the current directory, which is how bare names such as "main.bas" reach the files of
  // the shape.
  Folder() {
    char tmpl[] = "/tmp/zv_limits_XXXXXX";
    path = ::mkdtemp(tmpl);
    fs::current_path(path);
  }
  // Steps out of the folder first, so that the process is not left in a directory that no longer
  // exists. remove_all deletes a symbolic link itself and does not follow it, so the links to
  // /dev/zero are harmless here.
  ~Folder() {
    fs::current_path("/");
    fs::remove_all(path);
  }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a reader opens it.
  void write(const std::string& name, const std::string& text) { std::ofstream(path / name, std::ios::binary) << text; }
  fs::path path;
};

std::string outcome(bool ok, const std::string& error) { return ok ? "accepted" : "refused: " + error; }

// The driver is chosen before the backend is created, so no sound card is needed. Trouble in
// setting up audio is worded "no audio", which keeps it apart from a refusal of the bytes
// themselves.
std::string load_sound(const Bytes& bytes) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto backend = audio::Sdl2MixerBackend::create();
  if (!backend.ok()) return "no audio: " + backend.error();
  if (auto open = (*backend)->open(44100, 32); !open.ok()) return "no audio: " + open.error();
  auto id = (*backend)->load_chunk(bytes);
  return outcome(id.ok(), id.ok() ? "" : id.error());
}

// All tracks carry the same notes in one pattern, so the notes to play grow as notes x tracks x
// repeat while the text stays small: 4000 notes, 1 track and 65536 repeats make 262,144,000 notes.
// Key and notes are pasted in unescaped and must hold no quote or backslash.
std::string song_json(const std::string& key, const std::string& notes, int tracks, std::uint64_t repeat) {
  std::string list;
  for (int t = 0; t < tracks; ++t) list += std::string(t ? "," : "") + "[1,0,100,0,\"" + notes + "\"]";
  return "{\"songs\":{\"" + key + R"(":{"name":"s","patterns":{"p":{"tracks":[)" + list +
         R"(]}},"arrangement":[{"pattern":"p","repeat":)" + std::to_string(repeat) + "}]}}}";
}

// `song` must be the key that was given to song_json. A refusal may come from loading the bank or
// from rendering the song; both are reported alike.
std::string render_bank(const std::string& bank, const std::string& song) {
  audio::BankMusicManager music(audio::SynthHandle(std::make_shared<audio::SynthQueue>()),
                                std::make_shared<audio::SharedInstrumentBank>());
  if (auto loaded = music.load_bank(bank); !loaded.ok()) return outcome(false, loaded.error());
  auto wav = music.render_song(song);
  return wav.ok() ? "rendered " + std::to_string(wav->size()) + " bytes" : outcome(false, wav.error());
}

std::string load_aseprite(const Bytes& file) {
  auto sheet = gfx::read_aseprite_sheet(file);
  if (!sheet.ok()) return outcome(false, sheet.error());
#ifdef ZV_LIMITS_BEFORE
  auto png = gfx::encode_png_rgba(sheet->sheet_width(), sheet->canvas_height, sheet->rgba);
#else
  // A blank sheet is encoded from its width and height alone, without handing over any pixels.
  auto png = sheet->blank ? gfx::encode_blank_png(sheet->sheet_width(), sheet->canvas_height)
                          : gfx::encode_png_rgba(sheet->sheet_width(), sheet->canvas_height, sheet->rgba);
#endif
  return png.ok() ? "sheet as a PNG of " + std::to_string(png->size()) + " bytes" : outcome(false, png.error());
}

// The folder is made before `make` runs and lives until the outcome is built, because the loader
// finds "main.bas" through the current directory.
std::string source(const std::function<void(Folder&)>& make) {
  Folder f;
  make(f);
  auto r = player::load_source_with_imports("main.bas");
  return outcome(r.ok(), r.ok() ? "" : r.error());
}

// Built on the first call and sorted by name. The entries are only callables, so listing them
// creates no files and opens no audio.
const std::map<std::string, std::function<std::string()>>& shapes() {
  using namespace audio::sound_files;
  static const std::map<std::string, std::function<std::string()>> all = {
      {"main-fifo", [] { return source([](Folder&) { ::mkfifo("main.bas", 0600); }); }},
      {"main-dev-zero", [] { return source([](Folder&) { fs::create_symlink("/dev/zero", "main.bas"); }); }},
      {"imports-doubling",
       [] {
         // Each of f0 to f38 imports its successor twice, so f1 is reached 2 times, f2 4 times and
         // f39 2^39 times (549,755,813,888) if every import is expanded. Only f39 holds text, and
         // it ends the chain.
         return source([](Folder& f) {
           f.write("main.bas", "IMPORT \"f0\"\n");
           for (int i = 0; i < 40; ++i) {
             const std::string next = "f" + std::to_string(i + 1);
             f.write("f" + std::to_string(i) + ".bas", i < 39 ? "IMPORT \"" + next + "\"\nIMPORT \"" + next + "\"\n"
                                                              : "REM " + std::string(4000, 'x') + "\n");
           }
         });
       }},
      {"iap-dev-zero",
       [] {
         Folder f;
         fs::create_symlink("/dev/zero", "iap.json");
         std::ostringstream log;
         (void)player::load_iap_config(log);
         // The result is whatever the loader logged, without the "accepted" or "refused" of the
         // other shapes.
         return log.str();
       }},
      {"sound-looping-module", [] { return load_sound(looping_module()); }},
      {"sound-1-hz-wav", [] { return load_sound(pcm_wav(1, 1, 2048)); }},
      {"sound-11-minute-flac", [] { return load_sound(silent_flac_of_unknown_length(4000, 11 * 60)); }},
      {"bank-step-65536", [] { return render_bank(song_json("S", std::string(4000, 'C'), 1, 65536), "S"); }},
      {"song-long-legato", [] { return render_bank(song_json("Long", "T32 ML L1 C C C C C C C C", 1, 12), "Long"); }},
      {"song-64-tracks", [] { return render_bank(song_json("Wide", "T32 ML L1 C C C C C C", 64, 8), "Wide"); }},
      {"foreground-play",
       [] {
         setenv("SDL_AUDIODRIVER", "dummy", 1);
         auto engine = audio::AudioEngine::new_sdl2();
         if (!engine.ok()) return "no audio: " + engine.error();
         // How long the engine's thread (the main thread, which also draws the window) is held.
         const auto start = std::chrono::steady_clock::now();
         (void)(*engine)->handle_command(audio::AudioCommand::PlayMml{"T120 ML L1 C C C C C C C C"});
         // Covers the command only, not the start of the engine, which main's own figure includes.
         // Eight whole notes at 120 beats a minute last 16 seconds, so a call that waited for the
         // sound would show about that.
         const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
         return "the engine's thread was held " + std::to_string(held) + " s";
       }},
      {"aseprite-linked-cels",
       [] { return load_aseprite(gfx::ase_testing::linked_cels_file(1024, 4, 256, 16384, 256)); }},
      {"aseprite-empty-canvas",
       [] {
         // Only the size is set. At four bytes a pixel, 8192 x 8192 comes to 256 MiB.
         gfx::ase_testing::AseSpec s;
         s.width = s.height = 8192;
         return load_aseprite(gfx::ase_testing::write_aseprite(s));
       }},
      {"map-no-columns",
       [] {
         // Zero columns make the tile count 0 however many rows there are, so a limit on tiles
         // alone would let this through to a loop over 4,294,967,295 rows.
         auto r = interpreter::parse_tilemap(R"({"width":0,"height":4294967295,"layers":[{}]})", "m.json");
         return outcome(r.ok(), r.ok() ? "" : r.error());
       }},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !shapes().count(argv[1])) {
    for (const auto& [name, run] : shapes()) std::printf("%s\n", name.c_str());
    // Asking for the list is a success; an unknown shape or extra arguments give 2.
    return argc == 1 ? 0 : 2;
  }
  // The time includes building the shape and, where a folder is used, removing it. A refused shape
  // still exits with 0, so the printed text is what tells the outcomes apart.
  const auto start = std::chrono::steady_clock::now();
  const std::string result = shapes().at(argv[1])();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %.3f s: %s\n", argv[1], seconds, result.c_str());
  return 0;
}
