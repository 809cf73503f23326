/*
 * Works on bytes rather than decoded characters: case changes touch ASCII letters only, and
 * printable looks a few bytes ahead to recognise the encoded characters it must escape.
 * layout_control does this for the direction and line marks, and printable then skips the rest of
 * their bytes. The functions share no state.
 */
#include "util/text.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace zv::util {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string errno_text(int error_number) { return std::generic_category().message(error_number); }

namespace {

// The characters that break a line or reorder the text around them (direction marks, embeddings,
// overrides and isolates) at the start of `text`, or 0.
char32_t layout_control(std::string_view text) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (text.size() >= 2 && byte(0) == 0xd8 && byte(1) == 0x9c) return 0x061c;
  if (text.size() < 3 || byte(0) != 0xe2) return 0;
  // A lead byte of E2 contributes 0x2000 and the next two bytes six bits each: E2 80 AE gives
  // 0x2000 | 0 | 0x2E = 0x202E.
  const char32_t cp = (char32_t{byte(1)} & 0x3f) << 6 | (char32_t{byte(2)} & 0x3f) | 0x2000;
  if ((byte(1) & 0xc0) != 0x80 || (byte(2) & 0xc0) != 0x80) return 0;
  const bool marks = cp == 0x200e || cp == 0x200f;
  const bool lines = cp == 0x2028 || cp == 0x2029;
  const bool embeds = cp >= 0x202a && cp <= 0x202e;
  const bool isolates = cp >= 0x2066 && cp <= 0x2069;
  return (byte(1) == 0x80 || byte(1) == 0x81) && (marks || lines || embeds || isolates) ? cp : 0;
}

}  // namespace

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      escape(static_cast<unsigned char>(text[++i]));  // C1 control U+0080..U+009F, encoded in two bytes
    } else if (const char32_t mark = layout_control(text.substr(i)); mark != 0) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(mark >> shift) & 0xF];
      // The loop's own ++i takes one byte, so this skips the others: one for U+061C, two for the
      // three-byte marks.
      i += mark < 0x800 ? 1 : 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Cleared so that an error left by an earlier call is not reported as the reason here.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return err(errno_text(errno ? errno : ENOENT));
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return err(errno_text(errno ? errno : EIO));
  return bytes;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Rows i - 2, i - 1 and i of the distances between a's first i bytes and b's first j.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // Row 0: reaching b's first j bytes from nothing takes j insertions. It is also the answer when
  // a is empty.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The two swaps rotate the buffers without copying; row then holds the oldest distances, which
    // the loop overwrites.
    std::swap(before, last);
    std::swap(last, row);
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of deleting a's byte, inserting b's, or replacing one by the other, free when
      // they match. For "msg" and "mgs" this alone gives 2; the swap case below lowers it to
      // before[1] + 1 = 1.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped ("mgs" for "msg") are one slip of the fingers.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] && a[i - 1] != a[i - 2])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
  }
  return row[b.size()];
}

}  // namespace zv::util
