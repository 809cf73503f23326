/*
 * Reads a game's iap.json into typed records and, where the configured provider calls for it,
 * hands the products to the purchase module. The text goes through two passes: a syntax walk that
 * builds nothing, then a parse into nodes from which one reader per record type fills its fields.
 * The first error ends the reading and travels up as text through the nested readers, so no
 * half-filled configuration is returned. The loader turns such an error into a warning, and the
 * game goes on without a configuration.
 */
#include "player/iap_config.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "builtins/filesystem.h"
#include "core/purchase.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace zv::player {

namespace {

using json::Field;
using json::Node;
using json::RecordRules;

// Short arrays name the first field they lack; elements past the last field are trailing text.
constexpr RecordRules kIapArrays{true, true};

// Bridges a reader's result to the `Status` the field callbacks return: the value moves into the
// slot, or the error passes on and the slot keeps what it had. `U` may differ from `T`, as when an
// optional receives a value.
template <typename T, typename U>
Status store_iap(Result<T, std::string> r, U& slot) {
  if (!r) return err(std::move(r).error());
  slot = std::move(r).value();
  return {};
}

// Lowercases by the root locale, so the result does not depend on the machine's language. Under
// Turkish rules `IAPSERVER` would begin with a dotless i and match no provider name.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The syntax of the file, checked before its records are read, so that a malformed file is named
// with the same words whatever the malformation: "EOF while parsing a value", "expected value",
// "trailing characters", "trailing comma" and their kin, each with its place.
class SyntaxCheck {
 public:
  explicit SyntaxCheck(std::string_view text) : t_(text), r_(text) {}

  Status run() {
    skip_ws();
    if (auto s = value(0); !s) return s;
    skip_ws();
    if (i_ < t_.size()) return fail("trailing characters");
    return {};
  }

 private:
  // Bounds the recursion of `value`, `object` and `list`, and with it the stack a file can use.
  // The root has depth 0, so 128 nested containers pass and the 129th is refused.
  static constexpr size_t kMaxDepth = 128;

  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }
  // An error at the current character (its column), or at the end of the text.
  Status fail(const std::string& msg) const { return err(r_.at(msg, at_end() ? t_.size() : i_ + 1)); }
  Status eof(const char* what) const { return err(r_.at(std::string("EOF while parsing ") + what, t_.size())); }

  // Dispatches on the first character, which must not be whitespace: callers skip it beforehand.
  // On success the position is just past the value, and what may follow is for the caller to
  // check.
  Status value(size_t depth) {
    if (at_end()) return eof("a value");
    const char c = peek();
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return fail("recursion limit exceeded");
      return c == '{' ? object(depth + 1) : list(depth + 1);
    }
    if (c == '"') return string();
    if (c == 't') return ident("true");
    if (c == 'f') return ident("false");
    if (c == 'n') return ident("null");
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail("expected value");
  }

  // Fails at the first character that differs, so `trux` is reported at the `x`. It does not look
  // past the word: `truex` passes here, and the caller then stops at the `x`, with "trailing
  // characters" at the top level.
  Status ident(std::string_view word) {
    for (char w : word) {
      if (at_end()) return eof("a value");
      if (peek() != w) return fail("expected ident");
      ++i_;
    }
    return {};
  }

  // Expects to stand on a minus sign or a digit. A leading zero must stand alone: `0.5` passes,
  // `01` fails at the `1`. A point or an exponent needs at least one digit after it, so `1.` at
  // the end of the text is an EOF error while `1.e5` is an invalid number at the `e`.
  Status number() {
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') {
      ++i_;
      if (at_end()) return eof("a value");
      if (!digit()) return fail("invalid number");
    }
    if (peek() == '0') {
      ++i_;
      if (digit()) return fail("invalid number");
    } else {
      while (digit()) ++i_;
    }
    if (!at_end() && peek() == '.') {
      ++i_;
      if (at_end()) return eof("a value");
      if (!digit()) return fail("invalid number");
      while (digit()) ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return eof("a value");
      if (!digit()) return fail("invalid number");
      while (digit()) ++i_;
    }
    return {};
  }

  Status string() {
    ++i_;  // the opening quote
    for (;;) {
      if (at_end()) return eof("a string");
      // Where `char` is signed, the bytes of non-ASCII UTF-8 text would be negative and fail the
      // control character test below.
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) return eof("a string");
      const char e = peek();
      if (e == 'u') {
        // Each round steps forward before it looks, starting from the `u`. After four rounds the
        // position is on the last hex digit, and the step after the loop leaves it.
        for (int k = 0; k < 4; ++k) {
          ++i_;
          if (at_end()) return eof("a string");
          if (!std::isxdigit(static_cast<unsigned char>(peek()))) return fail("invalid escape");
        }
        ++i_;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return fail("invalid escape");
      ++i_;
    }
  }

  Status object(size_t depth) {
    ++i_;
    skip_ws();
    if (at_end()) return eof("an object");
    if (peek() == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      if (at_end()) return eof("an object");
      // A closing brace can only turn up here after a comma, as in `{"a":1,}`, because the empty
      // object has already returned above.
      if (peek() != '"') return fail(peek() == '}' ? "trailing comma" : "key must be a string");
      if (auto s = string(); !s) return s;
      skip_ws();
      if (at_end()) return eof("an object");
      if (peek() != ':') return fail("expected `:`");
      ++i_;
      skip_ws();
      if (auto s = value(depth); !s) return s;
      skip_ws();
      if (at_end()) return eof("an object");
      if (peek() == '}') {
        ++i_;
        return {};
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++i_;
      skip_ws();
    }
  }

  Status list(size_t depth) {
    ++i_;
    skip_ws();
    if (at_end()) return eof("a list");
    if (peek() == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      // `depth` was already raised by the `value` call that led here, so it is passed on
      // unchanged.
      if (auto s = value(depth); !s) return s;
      skip_ws();
      if (at_end()) return eof("a list");
      if (peek() == ']') {
        ++i_;
        return {};
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (!at_end() && peek() == ']') return fail("trailing comma");
      // The wording depends on where the text breaks off: `[1` ends inside "a list", but `[1,`
      // still owes "a value".
      if (at_end()) return eof("a value");
    }
  }

  std::string_view t_;
  json::Reader r_;
  size_t i_ = 0;
};

// Accepts the name as a string, or as the key of an object with one member whose value is null:
// `"consumable"` and `{"consumable": null}` mean the same. Names match by exact case. For an
// object the name is checked first, then the null, then that no second member follows, which
// decides the error reported when several apply.
Result<ProductType, std::string> read_product_type(const json::Reader& r, const Node& n) {
  static constexpr const char* kNames[] = {"consumable", "nonconsumable"};
  auto pick = [&](const std::string& name, size_t pos) -> Result<ProductType, std::string> {
    if (name == kNames[0]) return ProductType::Consumable;
    if (name == kNames[1]) return ProductType::NonConsumable;
    return err(r.at("unknown variant `" + name + "`, expected `consumable` or `nonconsumable`", pos));
  };
  if (n.kind == Node::Kind::String) return pick(n.s, n.pos);
  if (n.kind == Node::Kind::Object && !n.members.empty()) {
    const json::Member& m = n.members.front();
    auto t = pick(m.key, m.key_pos);
    if (!t) return t;
    if (m.value->kind != Node::Kind::Null) return err(r.invalid_type(*m.value, "unit variant"));
    if (n.members.size() > 1) return err(r.at("expected value", n.members[1].key_pos));
    return t;
  }
  return err(r.at("expected value", n.pos));
}

// `idx` is the position in `kFields`, so the table and the branches of the callback must keep the
// same order.
Result<Price, std::string> read_price(const json::Reader& r, const Node& n) {
  static constexpr Field kFields[] = {{"amount"}, {"currency"}};
  Price p;
  auto s = r.record(n, "Price", kFields, kIapArrays, [&](size_t idx, const Node& v) -> Status {
    if (idx == 0) {
      // A fraction, an exponent or a value past u64 is the wrong type; a negative one out of range.
      if (v.kind == Node::Kind::Int && v.i < 0) return err(r.invalid_value(v, "u64"));
      return store_iap(r.unsigned_int(v, UINT64_MAX, "u64"), p.amount);
    }
    return store_iap(r.text(v), p.currency);
  });
  if (!s) return err(std::move(s).error());
  return p;
}

// The case numbers follow the order of `kFields`. A field inserted in the middle of the table
// shifts the cases after it, and `default` stands for the last one, `googleProductId`.
Result<IapProduct, std::string> read_product(const json::Reader& r, const Node& n) {
  static constexpr Field kFields[] = {{"id"},           {"productType", false},    {"name"},
                                      {"description", false}, {"price"}, {"appleProductId", false},
                                      {"googleProductId", false}};
  IapProduct p;
  auto s = r.record(n, "IapProduct", kFields, kIapArrays, [&](size_t idx, const Node& v) -> Status {
    switch (idx) {
      case 0:
        return store_iap(r.text(v), p.id);
      case 1:
        return store_iap(read_product_type(r, v), p.product_type);
      case 2:
        return store_iap(r.text(v), p.name);
      case 3:
        return store_iap(r.opt_text(v), p.description);
      case 4:
        return store_iap(read_price(r, v), p.price);
      case 5:
        return store_iap(r.opt_text(v), p.apple_product_id);
      default:
        return store_iap(r.opt_text(v), p.google_product_id);
    }
  });
  if (!s) return err(std::move(s).error());
  return p;
}

Result<ProviderMapping, std::string> read_providers(const json::Reader& r, const Node& n) {
  static constexpr Field kFields[] = {{"ios", false}, {"android", false}, {"web", false}, {"desktop", false}};
  ProviderMapping m;
  auto s = r.record(n, "ProviderMapping", kFields, kIapArrays, [&](size_t idx, const Node& v) -> Status {
    // Must list the members in the order of `kFields`, which `idx` counts. The provider names are
    // stored unchecked; an unknown one shows up only in `provider_for_platform`.
    std::optional<std::string>* slots[] = {&m.ios, &m.android, &m.web, &m.desktop};
    return store_iap(r.opt_text(v), *slots[idx]);
  });
  if (!s) return err(std::move(s).error());
  return m;
}

// The optional inside the result keeps two outcomes apart: a null gives an empty optional and is
// no error, while a malformed record is one.
Result<std::optional<IapServerConfig>, std::string> read_server(const json::Reader& r, const Node& n) {
  if (n.kind == Node::Kind::Null) return std::optional<IapServerConfig>{};
  static constexpr Field kFields[] = {{"endpoint"}, {"token", false}};
  IapServerConfig c;
  auto s = r.record(n, "IapServerConfig", kFields, kIapArrays, [&](size_t idx, const Node& v) -> Status {
    if (idx == 0) return store_iap(r.text(v), c.endpoint);
    return store_iap(r.opt_text(v), c.token);
  });
  if (!s) return err(std::move(s).error());
  return std::optional<IapServerConfig>(std::move(c));
}

Result<IapConfig, std::string> read_config(const json::Reader& r, const Node& n) {
  static constexpr Field kFields[] = {{"version", false}, {"products"}, {"providers", false}, {"iapServer", false}};
  IapConfig c;
  auto s = r.record(n, "IapConfig", kFields, kIapArrays, [&](size_t idx, const Node& v) -> Status {
    switch (idx) {
      case 0:
        return store_iap(r.unsigned_int(v, UINT32_MAX, "u32"), c.version);
      case 1:
        // Products are appended in file order without comparing ids, so duplicates are all kept.
        // One bad product fails the whole configuration.
        return r.sequence(v, [&](const Node& item) -> Status {
          auto p = read_product(r, item);
          if (!p) return err(std::move(p).error());
          c.products.push_back(std::move(p).value());
          return {};
        });
      case 2:
        return store_iap(read_providers(r, v), c.providers);
      default:
        return store_iap(read_server(r, v), c.iap_server);
    }
  });
  if (!s) return err(std::move(s).error());
  return c;
}

}  // namespace

// The switch has no `default`, so a compiler can warn about a platform added later. The return
// after it gives every path a value; `provider_name` is built the same way.
std::string_view platform_name(Platform p) {
  switch (p) {
    case Platform::Ios:
      return "Ios";
    case Platform::Android:
      return "Android";
    case Platform::Web:
      return "Web";
    case Platform::Desktop:
      break;
  }
  return "Desktop";
}

std::string_view provider_name(IapProvider p) {
  switch (p) {
    case IapProvider::Apple:
      return "Apple";
    case IapProvider::Google:
      return "Google";
    case IapProvider::IapServer:
      break;
  }
  return "IapServer";
}

// An entry that is absent and one whose name is not recognised both give nothing. Case is ignored
// but spaces are not: `StoreKit` gives Apple, ` apple` gives nothing.
std::optional<IapProvider> ProviderMapping::provider_for_platform(Platform platform) const {
  const std::optional<std::string>* entry = &desktop;
  if (platform == Platform::Ios) entry = &ios;
  if (platform == Platform::Android) entry = &android;
  if (platform == Platform::Web) entry = &web;
  if (!*entry) return std::nullopt;
  const std::string name = unicode_lower(**entry);
  if (name == "apple" || name == "storekit") return IapProvider::Apple;
  if (name == "google" || name == "play" || name == "google_play") return IapProvider::Google;
  if (name == "server" || name == "iapserver" || name == "iap_server") return IapProvider::IapServer;
  return std::nullopt;
}

// The syntax check runs over the whole text first, so a stray comma near the end is reported ahead
// of a wrong type near the beginning. The second `Reader` needs the same text, since it turns node
// positions into places in the messages.
Result<IapConfig> IapConfig::from_json(std::string_view text) {
  if (auto syntax = SyntaxCheck(text).run(); !syntax) return err(std::move(syntax).error());
  auto root = json::parse(text);
  if (!root) return err(std::move(root).error());
  auto c = read_config(json::Reader(text), *root.value());
  if (!c) return err(std::move(c).error());
  return std::move(c).value();
}

// Apple and Google get the products that carry their id, so a product with both ids is in both
// lists; the server provider gets them all. The pointers refer into `products` and hold only while
// that vector is neither changed nor destroyed.
std::vector<const IapProduct*> IapConfig::products_for_platform(IapProvider provider) const {
  std::vector<const IapProduct*> out;
  for (const IapProduct& p : products) {
    if (provider == IapProvider::Apple && !p.apple_product_id) continue;
    if (provider == IapProvider::Google && !p.google_product_id) continue;
    out.push_back(&p);
  }
  return out;
}

std::optional<IapConfig> load_iap_config(std::ostream& log) {
  // Read from the game folder (the current directory) as the game's own files are: a link out of
  // the folder is not read through.
  auto text = builtins::read_player_file(".", "iap.json", kMaxIapConfigBytes);
  if (!text) {
    log << "[tivraplayer] Warning: Failed to read iap.json: " << text.error() << std::endl;
    return std::nullopt;
  }
  if (!*text) return std::nullopt;  // no such file: no configuration
  auto config = IapConfig::from_json(**text);
  if (!config) {
    // The message can quote the file, as an unknown product type does, so it is made printable
    // before it reaches the terminal.
    log << "[tivraplayer] Warning: Failed to parse iap.json: " << util::printable(config.error()) << std::endl;
    return std::nullopt;
  }
  const Platform platform = Platform::Desktop;
  log << "[tivraplayer] IAP config loaded, platform: " << platform_name(platform) << std::endl;
  const std::optional<IapProvider> provider = config->providers.provider_for_platform(platform);
  // A configuration without a usable provider is still returned, but no products are registered
  // and purchases are not made available here.
  if (!provider) {
    log << "[tivraplayer] No IAP provider configured for platform " << platform_name(platform) << std::endl;
    return std::move(config).value();
  }
  log << "[tivraplayer] IAP provider: " << provider_name(*provider) << std::endl;
  // The server provider also returns before any products are registered. The log tells only that
  // an endpoint exists, not which.
  if (*provider == IapProvider::IapServer) {
    if (config->iap_server) log << "[tivraplayer] IAP Server endpoint configured" << std::endl;
    return std::move(config).value();
  }
  std::vector<core::ProductRecord> records;
  // The product pointers lead into `config`, so the records must be complete before it is moved
  // out at the end.
  for (const IapProduct* p : config->products_for_platform(*provider))
    records.push_back({p->id, p->name, p->description.value_or(""),
                       purchase::format_price(p->price.amount, p->price.currency), false});
  log << "[tivraplayer] Loaded " << records.size() << " products for " << provider_name(*provider) << std::endl;
  // The list is in place before purchases are announced as available. It may be empty, when no
  // product carries the provider's id, and purchases are then still marked available.
  purchase::set_products(std::move(records));
  purchase::set_available(true);
  return std::move(config).value();
}

}  // namespace zv::player
