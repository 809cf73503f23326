/*
 * Runs the table-driven operations as loops that call each field's function pointers. Codecs of
 * nested messages call back into these loops, so recursion follows the message's shape. `info`
 * must match the real type behind the void pointer, which the entries cast unchecked.
 */
#include "protocol/schema.h"

namespace zv::protocol {

bool merge_body(const MessageInfo& info, void* msg, Reader body, int depth, DecodeContext& ctx) {
  while (!body.empty()) {
    uint32_t number, wt;
    if (!read_key(body, number, wt, ctx)) return false;
    // The bound keeps larger numbers from reading past the lookup.
    const uint8_t index = number < kLookupSize ? info.lookup[number] : 0xFF;
    if (index == 0xFF) {
      if (!skip_field(body, number, wt, depth, ctx)) return false;
      continue;
    }
    const FieldInfo& f = info.fields[index];
    if (!f.merge(msg, body, number, wt, depth, ctx)) {
      // Enclosing messages append theirs as the failure unwinds, so the path starts at the
      // innermost field.
      ctx.error.path.push_back({info.name, f.name});
      return false;
    }
  }
  return true;
}

size_t count_occurrences(Reader r, uint32_t number) {
  DecodeContext scratch;
  Reader skipped;
  // Steps over the current value, whose key is already read.
  if (!read_len(r, skipped, scratch)) return 0;
  size_t n = 0;
  while (!r.empty()) {
    uint32_t num, wt;
    if (!read_key(r, num, wt, scratch) || wt == 3 || wt == 4) break;
    if (num == number && wt == 2) ++n;
    if (!skip_field(r, num, wt, 0, scratch)) break;
  }
  return n;
}

size_t count_varints(Reader r) {
  size_t n = 0;
  // 300 travels as AC 02 in hex; only 02 is below 0x80, so it counts once.
  for (; r.p != r.end; ++r.p) n += *r.p < 0x80;
  return n;
}

size_t body_size(const MessageInfo& info, const void* msg) {
  size_t n = 0;
  for (size_t i = 0; i < info.count; ++i) n += info.fields[i].size(msg, info.fields[i].number);
  return n;
}

// Must emit exactly what body_size counted, since encode_append allocates no more.
void write_body(const MessageInfo& info, const void* msg, Writer& w) {
  for (size_t i = 0; i < info.count; ++i) info.fields[i].write(msg, info.fields[i].number, w);
}

bool equal_messages(const MessageInfo& info, const void* a, const void* b) {
  for (size_t i = 0; i < info.count; ++i)
    if (!info.fields[i].equal(a, b)) return false;
  return true;
}

void clear_message(const MessageInfo& info, void* msg) {
  for (size_t i = 0; i < info.count; ++i) info.fields[i].clear(msg);
}

// At a passed depth of zero or less, lists of messages stay empty, which ends recursion through
// them.
void fill_message(const MessageInfo& info, void* msg, uint32_t seed, int depth) {
  for (size_t i = 0; i < info.count; ++i) info.fields[i].fill(msg, seed, info.fields[i].number, depth - 1);
}

}  // namespace zv::protocol
