// Reading a request envelope straight from the message text with the shared strict reader, so its
// errors name the line and column where reading stopped.
#include <array>
#include <limits>

#include "debug/dap_records.h"
#include "util/strict_json.h"

namespace zv::debug {

namespace {

// An array or object this deep (the request itself counting as the first level) is refused.
constexpr std::size_t kMaxRequestDepth = 127;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value as an in-memory JSON value: objects sorted by key, a repeated key's later value kept.
Json value_of(const json::Node& n) {
  switch (n.kind) {
    case json::Node::Kind::Null:
      return nullptr;
    case json::Node::Kind::Bool:
      return n.b;
    case json::Node::Kind::Int:
      return n.i;
    case json::Node::Kind::UInt:
      return n.u;
    case json::Node::Kind::Float:
      return n.f;
    case json::Node::Kind::String:
      return n.s;
    case json::Node::Kind::Array: {
      Json out = Json::array();
      for (const auto& item : n.items) out.push_back(value_of(*item));
      return out;
    }
    case json::Node::Kind::Object: {
      Json out = Json::object();
      for (const auto& m : n.members) out[m.key] = value_of(*m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

Result<DapRequest, std::string> read_request(std::string_view text) {
  std::size_t end = 0;
  auto parsed = json::parse_first(text, end, kMaxRequestDepth);
  if (!parsed) return err(std::move(parsed).error());
  const json::Node& root = *parsed.value();
  const json::Reader reader(text);
  for (std::size_t i = end; i < text.size(); ++i)
    if (!json_space(text[i])) return err(reader.at("trailing characters", i + 1));

  static constexpr std::array<json::Field, 4> kFields = {
      json::Field{"seq"}, json::Field{"type"}, json::Field{"command"}, json::Field{"arguments", false}};
  if (root.kind == json::Node::Kind::Array && root.items.size() > kFields.size()) {
    // The element after the last field: its first character is where reading stopped.
    std::size_t i = root.items[kFields.size() - 1]->pos;
    while (i < text.size() && (json_space(text[i]) || text[i] == ',')) ++i;
    return err(reader.at("trailing characters", i + 1));
  }
  DapRequest request;
  Status s = reader.record(root, "DapRequest", kFields, [&](std::size_t index, const json::Node& v) -> Status {
    switch (index) {
      case 0: {
        auto seq = reader.signed_int(v, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), "i64");
        if (!seq) return err(std::move(seq).error());
        request.seq = seq.value();
        return {};
      }
      case 1: {
        auto t = reader.text(v);
        if (!t) return err(std::move(t).error());
        request.type = std::move(t).value();
        return {};
      }
      case 2: {
        auto c = reader.text(v);
        if (!c) return err(std::move(c).error());
        request.command = std::move(c).value();
        return {};
      }
      default:
        request.arguments = value_of(v);
        return {};
    }
  });
  if (!s) return err(std::move(s).error());
  return request;
}

}  // namespace zv::debug
