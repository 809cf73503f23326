// Built-in help for a handful of Tivra BASIC keywords, shown beside runtime errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv::core {

struct KeywordDoc {
  std::string_view name;      // the keyword in capitals, as looked up
  std::string_view category;  // "Variables", "Control Flow", "I/O", "Graphics" or "Data"
  std::string_view syntax;    // statement forms, one per line
  std::string_view description;
  std::vector<std::string_view> parameters;
  std::vector<std::string_view> examples;
  std::vector<std::string_view> see_also;
};

// Every record, in their fixed order.
const std::vector<KeywordDoc>& all_keyword_docs();

// The record whose name equals the keyword in capitals (full Unicode upper-casing), or nullptr.
const KeywordDoc* keyword_doc(std::string_view keyword);

// The record as markdown.
std::string render_keyword_doc(const KeywordDoc& doc);

// Full Unicode upper-casing of UTF-8 text (ASCII a-z become A-Z; "ß" becomes "SS").
std::string upper_case(std::string_view text);

}  // namespace zv::core
