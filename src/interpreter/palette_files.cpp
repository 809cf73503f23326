/*
 * Reads palette files and carries their colours to the palette and the engine. A file passes a
 * bounded read, a check of its size and depth, the JSON parse and the search for its colour array
 * before the first entry is written, so a refused file changes nothing. The results of the sends
 * are dropped: the stored palette moves on whether or not a command got through.
 */
#include "interpreter/palette_files.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "gfx/channel.h"
#include "interpreter/graphics_bus.h"
#include "util/json_size.h"

namespace zv::interpreter {

using gfx::GfxCommand;

namespace {

// The "[json.exception.parse_error.101] " prefix names the library, not the problem.
std::string json_error_description(const std::exception& e) {
  std::string_view what = e.what();
  // Only the first "] " counts, and a text without one is kept whole.
  if (what.starts_with('[')) {
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// The casts keep the low eight bits: for 0xFF5F87AF, c >> 16 is 0xFF5F and red becomes 0x5F.
GfxCommand::SetPalette set_palette(std::uint8_t index, std::uint32_t c) {
  return GfxCommand::SetPalette{index, static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24)};
}

}  // namespace

void load_default_palette(Palette& palette, const GraphicsBus& bus, const builtins::FileSystemRef& fs) {
  // Asked first, so that a game without the file starts with no warning.
  if (!fs || !fs->exists("default.tvp")) return;
  if (auto st = load_palette_file(palette, bus, fs, "default.tvp"); !st.ok())
    std::cerr << "[GraphicsBus] Warning: Failed to load default.tvp: " << st.error() << std::endl;
}

Status load_palette_file(Palette& palette, const GraphicsBus& bus, const builtins::FileSystemRef& fs,
                         std::string_view path) {
  if (!fs) return err("Failed to read palette file '" + std::string(path) + "': no file system");
  auto text = fs->read_text_at_most(path, kMaxPaletteFileBytes);
  if (!text.ok())
    return err("Failed to read palette file '" + std::string(path) +
               "': " + builtins::read_failure_reason(text.error(), path));
  return apply_palette_json(palette, bus, *text);
}

Status apply_palette_json(Palette& palette, const GraphicsBus& bus, std::string_view text) {
  // Bounded as every JSON file of a game is before anything is built.
  const zv::json::DocumentLimits limits{zv::json::kJsonDomCosts, {.max_bytes = kMaxPaletteDocumentBytes}, kMaxPaletteDepth};
  if (const zv::json::DocumentSize size = zv::json::admit_document(text, limits); size != zv::json::DocumentSize::Fits)
    return err("Failed to parse palette JSON: " + zv::json::document_refusal(size, limits));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return err("Failed to parse palette JSON: " + json_error_description(e));
  } catch (const std::bad_alloc&) {
    return err(std::string("Failed to parse palette JSON: not enough memory"));
  }
  // Points into doc, which must outlive the loop below. It stays null for a root that is no
  // object, a missing key and a value that is no array, so one message covers all three.
  const nlohmann::json* colours = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("colors");
    if (it != doc.end() && it->is_array()) colours = &*it;
  }
  if (!colours) return err("Palette file must have a 'colors' array");
  std::size_t i = 0;
  for (const auto& element : *colours) {
    // Going on would wrap in set_entry and overwrite entry 0. A shorter array leaves the rest
    // alone: 16 colours change entries 0 to 15.
    if (i >= 256) break;
    const std::uint32_t c = palette_file_colour(element);
    palette.set_entry(static_cast<std::uint32_t>(i), c);
    (void)bus.send(set_palette(static_cast<std::uint8_t>(i), c));
    ++i;
  }
  return {};
}

void restore_palette(Palette& palette, const GraphicsBus& bus, const PaletteColours& saved) {
  // The range is evaluated once, so the whole palette is restored and its lock released before the
  // first send.
  for (std::uint8_t i : palette.restore(saved)) (void)bus.send(set_palette(i, saved[i]));
}

}  // namespace zv::interpreter
