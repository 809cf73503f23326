// What a JSON text will take once read, reckoned from the values it holds before anything is built,
// so that a document too large for memory is refused from its text alone. Every reader that turns
// outside JSON into a tree (tile maps, LOADJSON, DESERIALIZE$) asks this first, each with the costs of
// what it builds.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zv::json {

// Bytes that one part of a read document takes. A key or a text longer than kInlineText characters
// also takes its own characters and kHeapText bytes besides (its allocation).
struct DocumentCosts {
  std::uint64_t value = 0;      // every value, wherever it is held
  std::uint64_t container = 0;  // more for an array or object
  std::uint64_t member = 0;     // more for each member of an object, its key's storage included
  std::uint64_t text = 0;       // more for a string value
  std::uint64_t key_copies = 1; // how many copies of a long key's characters are kept
};
inline constexpr std::uint64_t kInlineText = 15;
inline constexpr std::uint64_t kHeapText = 32;

struct DocumentBounds {
  std::uint64_t max_bytes = UINT64_MAX;
  std::uint64_t max_items = UINT64_MAX;  // the most elements one array may have
};

enum class DocumentSize : std::uint8_t {
  Fits,          // within the bounds, or not JSON at all (the reader that builds describes that)
  TooLarge,      // past max_bytes
  TooManyItems,  // an array past max_items
  Stopped,       // `stop` answered true before the reckoning ended
  TooDeep,       // arrays and objects nested past max_depth (admit_document)
};

// Reckons the document of `text` by `costs`, stopping at the first bound passed. `stop`, when given,
// is asked every few thousand values, so that a run that ends does not wait for a long text.
DocumentSize reckon_document(std::string_view text, const DocumentCosts& costs, const DocumentBounds& bounds,
                             const std::function<bool()>& stop = {});

// What one reader of JSON files may build of a document: what its values cost, how much they may
// take together, and how deep arrays and objects may nest.
struct DocumentLimits {
  DocumentCosts costs;
  DocumentBounds bounds;
  std::size_t max_depth = SIZE_MAX;
};

// Whether the document of `text` may be read by a reader of `limits`: its nesting and its reckoning
// (reckon_document) in one pass, stopping at the first bound passed. Every reader of a JSON file of a
// game or of the player asks this before it builds anything.
DocumentSize admit_document(std::string_view text, const DocumentLimits& limits,
                            const std::function<bool()>& stop = {});

// The words of a refusal: "it nests deeper than 128 levels", "it would take more than 64 MiB once
// read", "a list in it has more than 1000 elements"; empty for Fits and Stopped.
std::string document_refusal(DocumentSize size, const DocumentLimits& limits);

// What a document takes once read into nlohmann::json values (a value, an array's or object's
// storage, an object member with its key, a text's storage).
inline constexpr DocumentCosts kJsonDomCosts{.value = 24, .container = 64, .member = 96, .text = 48};

// How often the readers of long documents ask whether to stop: every this many values.
inline constexpr std::uint32_t kStopCheckEvery = 4096;

}  // namespace zv::json
