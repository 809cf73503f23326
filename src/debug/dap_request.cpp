// Reading a request envelope straight from the message text: the whole text is checked with the
// shared strict reader (so its errors name the line and column where reading stopped), but only
// the envelope's own members are read; the arguments stay text until a command reads them.
#include <array>
#include <limits>
#include <memory>

#include "debug/dap_records.h"
#include "util/strict_json.h"

namespace zv::debug {

namespace {

// An array or object this deep (the request itself counting as the first level) is refused.
constexpr std::size_t kMaxRequestDepth = 127;
// The envelope's texts ("type", "command") are names: a longer one is kept only as its echo, so a
// long name is neither copied nor decoded whole (and matches no command).
constexpr std::size_t kMaxEnvelopeTextBytes = 256;
// A request's texts are names, paths and expressions, and its numbers are short. The JSON reader
// keeps two growing copies of each text or number it checks, so a longer one is refused before the
// reader sees it.
constexpr std::size_t kMaxRequestTokenBytes = 64 * 1024;

// The first text (a key or a string value, quotes included) or number longer than the bound: where
// it starts and which it is; nothing when there is none. Only quotes, backslashes and the
// characters of numbers are looked at: the JSON check that follows judges everything else.
struct LongToken {
  std::size_t start;
  const char* what;
};
std::optional<LongToken> first_long_token(std::string_view text) {
  const auto in_number = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  json::JsonStringTracker strings;
  std::size_t start = 0, number_start = 0, number_length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool was_in_string = strings.in_string;
    if (strings.step(c)) {
      if (was_in_string && i - start > kMaxRequestTokenBytes) return LongToken{start, "a text"};
      if (!was_in_string) {
        start = i;
        number_length = 0;
      }
    } else if (in_number(c)) {
      if (number_length++ == 0) number_start = i;
      if (number_length > kMaxRequestTokenBytes) return LongToken{number_start, "a number"};
    } else {
      number_length = 0;
    }
  }
  return std::nullopt;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One of the envelope's values as the strict reader's node, at the place that reader gives it: just
// after the value, and after the one character the number reader looks past (when there is one).
// An array or object is only its kind: the envelope reads none but the arguments, kept as text.
std::unique_ptr<json::Node> envelope_node(std::string_view text, std::size_t begin, std::size_t end) {
  auto n = std::make_unique<json::Node>();
  const JsonView view(text.substr(begin, end - begin));
  n->pos = end;
  switch (view.kind()) {
    case JsonView::Kind::Array:
      n->kind = json::Node::Kind::Array;
      return n;
    case JsonView::Kind::Object:
      n->kind = json::Node::Kind::Object;
      return n;
    case JsonView::Kind::String:
      if (view.text().size() <= kMaxEnvelopeTextBytes) break;
      n->kind = json::Node::Kind::String;
      n->s = echo_prefix(view);
      return n;
    default:
      break;
  }
  const Json v = view.scalar();
  switch (v.type()) {
    case Json::value_t::boolean:
      n->kind = json::Node::Kind::Bool;
      n->b = v.get<bool>();
      break;
    case Json::value_t::number_integer:
      n->kind = json::Node::Kind::Int;
      n->i = v.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      n->kind = json::Node::Kind::UInt;
      n->u = v.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      n->kind = json::Node::Kind::Float;
      n->f = v.get<double>();
      break;
    case Json::value_t::string:
      n->kind = json::Node::Kind::String;
      n->s = v.get<std::string>();
      break;
    default:
      n->kind = json::Node::Kind::Null;
      break;
  }
  if (n->kind == json::Node::Kind::Int || n->kind == json::Node::Kind::UInt || n->kind == json::Node::Kind::Float)
    n->pos = std::min(end + 1, text.size());
  return n;
}

constexpr std::array<json::Field, 4> kFields = {json::Field{"seq"}, json::Field{"type"}, json::Field{"command"},
                                                json::Field{"arguments", false}};

// The root as the strict reader would see it, holding only what the envelope reads: an object's
// members named like its fields (two of each at most: a second is already an error), an array's
// first items. `fifth` receives where a fifth item starts. Where each value lies is kept by index.
struct Envelope {
  json::Node root;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // per kept member or item
  std::optional<std::size_t> fifth;
};

Envelope envelope_of(std::string_view text, std::size_t root_end) {
  Envelope e;
  const std::size_t root_begin = JsonView::skip_blank(text, 0);
  const JsonView root(text.substr(root_begin, JsonView::skip_value(text, root_begin) - root_begin));
  const auto at = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - text.data()); };
  if (root.kind() == JsonView::Kind::Object) {
    e.root.kind = json::Node::Kind::Object;
    e.root.pos = root_end;
    std::size_t seen[kFields.size()] = {};
    std::string scratch;
    root.for_each_quoted_member([&](std::string_view quoted, const JsonView& value) {
      const std::string_view key = JsonView::decode_key(quoted, scratch);
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (key != kFields[i].name || ++seen[i] > 2) continue;
        const std::size_t begin = at(value.text()), end = begin + value.text().size();
        json::Member m;
        m.key = std::string(key);
        m.key_pos = at(quoted) + quoted.size();  // the strict reader places a key after its closing quote
        m.value = envelope_node(text, begin, end);
        e.root.members.push_back(std::move(m));
        e.spans.emplace_back(begin, end);
      }
      return true;
    });
  } else if (root.kind() == JsonView::Kind::Array) {
    e.root.kind = json::Node::Kind::Array;
    e.root.pos = root_end;
    root.for_each_item([&](const JsonView& item) {
      const std::size_t begin = at(item.text()), end = begin + item.text().size();
      if (e.root.items.size() == kFields.size()) {
        e.fifth = begin;
        return false;
      }
      e.root.items.push_back(envelope_node(text, begin, end));
      e.spans.emplace_back(begin, end);
      return true;
    });
  } else {
    const std::size_t begin = at(root.text());
    e.root = std::move(*envelope_node(text, begin, begin + root.text().size()));
  }
  return e;
}

}  // namespace

Result<DapRequest, std::string> read_request(std::string text) {
  return read_request(std::make_shared<const std::string>(std::move(text)));
}

Result<DapRequest, std::string> read_request(std::shared_ptr<const std::string> shared) {
  const std::string_view text = *shared;
  const json::Reader reader(text);
  if (auto long_token = first_long_token(text))
    return err(reader.at(std::string(long_token->what) + " longer than " + std::to_string(kMaxRequestTokenBytes) +
                             " bytes",
                         long_token->start + 1));
  std::size_t end = 0;
  if (Status checked = json::check_first(text, end, kMaxRequestDepth); !checked) return err(std::move(checked).error());
  for (std::size_t i = end; i < text.size(); ++i)
    if (!json_space(text[i])) return err(reader.at("trailing characters", i + 1));

  Envelope envelope = envelope_of(text, end);
  if (envelope.fifth) return err(reader.at("trailing characters", *envelope.fifth + 1));
  const json::Node& root = envelope.root;
  DapRequest request;
  // Which kept value a node is, to find its text again.
  const auto span_of = [&](const json::Node& v) {
    for (std::size_t k = 0; k < envelope.spans.size(); ++k) {
      const json::Node* kept = root.kind == json::Node::Kind::Object ? root.members[k].value.get() : root.items[k].get();
      if (kept == &v) return envelope.spans[k];
    }
    return std::pair<std::size_t, std::size_t>{0, 0};
  };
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
      default: {
        const auto [begin, stop] = span_of(v);
        request.arguments = DapArguments(shared, begin, stop);
        return {};
      }
    }
  });
  if (!s) return err(std::move(s).error());
  return request;
}

}  // namespace zv::debug
