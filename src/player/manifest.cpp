#include "player/manifest.h"

#include <charconv>
#include <cstddef>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

namespace zv::player {
namespace {

// ---- A small JSON tree that keeps duplicate keys, integer kinds and positions ----

struct JNode;

struct JMember {
  std::string key;
  size_t key_pos = 0;  // byte offset just after the key
  std::unique_ptr<JNode> value;
};

struct JNode {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object } kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<std::unique_ptr<JNode>> items;
  std::vector<JMember> members;
  size_t pos = 0;  // byte offset just after the value
};

constexpr size_t kMaxDepth = 128;

// An input iterator that reports how far the lexer has read.
class CountingIter {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIter() = default;
  CountingIter(const char* p, const char* base, size_t* consumed) : p_(p), base_(base), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIter& operator++() {
    ++p_;
    if (consumed_) *consumed_ = static_cast<size_t>(p_ - base_);
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIter& a, const CountingIter& b) { return a.p_ == b.p_; }
  friend bool operator!=(const CountingIter& a, const CountingIter& b) { return a.p_ != b.p_; }

 private:
  const char* p_ = nullptr;
  const char* base_ = nullptr;
  size_t* consumed_ = nullptr;
};

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(const size_t* consumed) : consumed_(consumed) {}

  bool null() override { return leaf(JNode::Kind::Null); }
  bool boolean(bool v) override {
    auto n = make(JNode::Kind::Bool);
    n->b = v;
    return place(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    auto n = make(JNode::Kind::Int);
    n->i = v;
    return place(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    auto n = make(JNode::Kind::UInt);
    n->u = v;
    return place(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    auto n = make(JNode::Kind::Float);
    n->f = v;
    return place(std::move(n));
  }
  bool string(string_t& v) override {
    auto n = make(JNode::Kind::String);
    n->s = std::move(v);
    return place(std::move(n));
  }
  bool binary(binary_t&) override { return leaf(JNode::Kind::Null); }
  bool start_object(std::size_t) override { return open(JNode::Kind::Object); }
  bool key(string_t& k) override {
    JMember m;
    m.key = std::move(k);
    m.key_pos = *consumed_;
    stack_.back()->members.push_back(std::move(m));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JNode::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception...] " tag; the rest names line and column.
    if (!what.empty() && what[0] == '[') {
      size_t close_pos = what.find("] ");
      if (close_pos != std::string::npos) what = what.substr(close_pos + 2);
    }
    error_ = what;
    return false;
  }

  std::unique_ptr<JNode> take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }
  size_t error_pos() const { return error_pos_; }
  bool has_positioned_error() const { return positioned_error_; }

 private:
  std::unique_ptr<JNode> make(JNode::Kind k) {
    auto n = std::make_unique<JNode>();
    n->kind = k;
    n->pos = *consumed_;
    return n;
  }
  bool leaf(JNode::Kind k) { return place(make(k)); }
  bool place(std::unique_ptr<JNode> n) {
    if (stack_.empty()) {
      root_ = std::move(n);
    } else if (stack_.back()->kind == JNode::Kind::Array) {
      stack_.back()->items.push_back(std::move(n));
    } else {
      stack_.back()->members.back().value = std::move(n);
    }
    return true;
  }
  bool open(JNode::Kind k) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      error_pos_ = *consumed_;
      positioned_error_ = true;
      return false;
    }
    auto n = make(k);
    JNode* raw = n.get();
    place(std::move(n));
    stack_.push_back(raw);
    return true;
  }
  bool close() {
    stack_.back()->pos = *consumed_;
    stack_.pop_back();
    return true;
  }

  const size_t* consumed_;
  std::vector<JNode*> stack_;  // open containers; each is owned by its parent or the root
  std::unique_ptr<JNode> root_;
  std::string error_;
  size_t error_pos_ = 0;
  bool positioned_error_ = false;
};

// ---- Decoding records from the tree ----

class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  std::string at(const std::string& msg, size_t pos) const {
    size_t line = 1, col = 0;
    for (size_t i = 0; i < pos && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return msg + " at line " + std::to_string(line) + " column " + std::to_string(col);
  }

  static std::string describe(const JNode& n) {
    switch (n.kind) {
      case JNode::Kind::Null:
        return "null";
      case JNode::Kind::Bool:
        return std::string("boolean `") + (n.b ? "true" : "false") + "`";
      case JNode::Kind::Int:
        return "integer `" + std::to_string(n.i) + "`";
      case JNode::Kind::UInt:
        return "integer `" + std::to_string(n.u) + "`";
      case JNode::Kind::Float: {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, n.f);
        std::string t(buf, r.ptr);
        if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
        return "floating point `" + t + "`";
      }
      case JNode::Kind::String:
        return "string \"" + n.s + "\"";
      case JNode::Kind::Array:
        return "sequence";
      case JNode::Kind::Object:
        return "map";
    }
    return "value";
  }

  Result<std::string, std::string> text(const JNode& n) const {
    if (n.kind == JNode::Kind::String) return n.s;
    return err(at("invalid type: " + describe(n) + ", expected a string", n.pos));
  }

  Result<std::optional<std::string>, std::string> opt_text(const JNode& n) const {
    if (n.kind == JNode::Kind::Null) return std::optional<std::string>{};
    auto t = text(n);
    if (!t) return err(std::move(t).error());
    return std::optional<std::string>(std::move(t).value());
  }

  Result<uint64_t, std::string> unsigned_int(const JNode& n, uint64_t max, const char* type_name) const {
    if (n.kind == JNode::Kind::UInt) {
      if (n.u <= max) return n.u;
      return err(at("invalid value: " + describe(n) + ", expected " + type_name, n.pos));
    }
    if (n.kind == JNode::Kind::Int) {
      if (n.i >= 0 && static_cast<uint64_t>(n.i) <= max) return static_cast<uint64_t>(n.i);
      return err(at("invalid value: " + describe(n) + ", expected " + type_name, n.pos));
    }
    return err(at("invalid type: " + describe(n) + ", expected " + type_name, n.pos));
  }

  Result<CompressionType, std::string> compression(const JNode& n) const {
    switch (n.kind) {
      case JNode::Kind::String:
        if (n.s == "none" || n.s == "0") return CompressionType::None;
        if (n.s == "zstd" || n.s == "1") return CompressionType::Zstd;
        return err(at("unknown variant `" + n.s + "`, expected one of `none`, `zstd`, `0`, `1`", n.pos));
      case JNode::Kind::Int:
        return (static_cast<uint64_t>(n.i) & 0xFF) == 1 ? CompressionType::Zstd : CompressionType::None;
      case JNode::Kind::UInt:
        return (n.u & 0xFF) == 1 ? CompressionType::Zstd : CompressionType::None;
      default:
        return err(at(
            "invalid type: " + describe(n) + ", expected a string or integer representing compression type",
            n.pos));
    }
  }

  Result<FileEntry, std::string> file_entry(const JNode& n) const {
    static constexpr const char* kNames[] = {"virtualPath",     "originalSize", "compressedSize",
                                             "compressionType", "chunkSize",    "dataOffset",
                                             "chunkCount",      "nonce",        "checksum"};
    constexpr size_t kCount = 9;
    FileEntry e;
    bool seen[kCount] = {};
    auto set_field = [&](size_t idx, const JNode& v) -> Status {
      switch (idx) {
        case 0: {
          auto r = text(v);
          if (!r) return err(std::move(r).error());
          e.virtual_path = std::move(r).value();
          break;
        }
        case 1:
        case 2:
        case 4:
        case 5: {
          auto r = unsigned_int(v, UINT64_MAX, "u64");
          if (!r) return err(std::move(r).error());
          (idx == 1   ? e.original_size
           : idx == 2 ? e.compressed_size
           : idx == 4 ? e.chunk_size
                      : e.data_offset) = r.value();
          break;
        }
        case 3: {
          auto r = compression(v);
          if (!r) return err(std::move(r).error());
          e.compression_type = r.value();
          break;
        }
        case 6: {
          auto r = unsigned_int(v, UINT32_MAX, "u32");
          if (!r) return err(std::move(r).error());
          e.chunk_count = static_cast<uint32_t>(r.value());
          break;
        }
        case 7:
        case 8: {
          auto r = text(v);
          if (!r) return err(std::move(r).error());
          (idx == 7 ? e.nonce : e.checksum) = std::move(r).value();
          break;
        }
      }
      seen[idx] = true;
      return {};
    };
    auto required = [](size_t idx) { return idx != 3 && idx != 4; };

    if (n.kind == JNode::Kind::Object) {
      for (const auto& m : n.members) {
        size_t idx = kCount;
        for (size_t k = 0; k < kCount; ++k)
          if (m.key == kNames[k]) idx = k;
        if (idx == kCount) continue;
        if (seen[idx]) return err(at(std::string("duplicate field `") + kNames[idx] + "`", m.key_pos));
        if (auto s = set_field(idx, *m.value); !s) return err(std::move(s).error());
      }
      for (size_t k = 0; k < kCount; ++k)
        if (required(k) && !seen[k]) return err(at(std::string("missing field `") + kNames[k] + "`", n.pos));
      return e;
    }
    if (n.kind == JNode::Kind::Array) {
      if (n.items.size() > kCount) return err(at(invalid_length(n.items.size(), "FileEntry", kCount), n.pos));
      for (size_t k = 0; k < n.items.size(); ++k)
        if (auto s = set_field(k, *n.items[k]); !s) return err(std::move(s).error());
      for (size_t k = n.items.size(); k < kCount; ++k)
        if (required(k)) return err(at(invalid_length(n.items.size(), "FileEntry", kCount), n.pos));
      return e;
    }
    return err(at("invalid type: " + describe(n) + ", expected struct FileEntry", n.pos));
  }

  Result<std::vector<FileEntry>, std::string> files(const JNode& n) const {
    if (n.kind != JNode::Kind::Array)
      return err(at("invalid type: " + describe(n) + ", expected a sequence", n.pos));
    std::vector<FileEntry> out;
    out.reserve(n.items.size());
    for (const auto& item : n.items) {
      auto e = file_entry(*item);
      if (!e) return err(std::move(e).error());
      out.push_back(std::move(e).value());
    }
    return out;
  }

  Result<VurorIzarManifest, std::string> manifest(const JNode& n) const {
    static constexpr const char* kNames[] = {"gameId",      "files",  "manifestVersion", "gameName",
                                             "orientation", "author", "version",         "description"};
    constexpr size_t kCount = 8;
    VurorIzarManifest man;
    bool seen[kCount] = {};
    auto set_field = [&](size_t idx, const JNode& v) -> Status {
      switch (idx) {
        case 0: {
          auto r = text(v);
          if (!r) return err(std::move(r).error());
          man.game_id = std::move(r).value();
          break;
        }
        case 1: {
          auto r = files(v);
          if (!r) return err(std::move(r).error());
          man.files = std::move(r).value();
          break;
        }
        case 2: {
          auto r = unsigned_int(v, UINT32_MAX, "u32");
          if (!r) return err(std::move(r).error());
          man.manifest_version = static_cast<uint32_t>(r.value());
          break;
        }
        default: {
          auto r = opt_text(v);
          if (!r) return err(std::move(r).error());
          std::optional<std::string>* slots[] = {&man.game_name, &man.orientation, &man.author, &man.version,
                                                 &man.description};
          *slots[idx - 3] = std::move(r).value();
          break;
        }
      }
      seen[idx] = true;
      return {};
    };

    if (n.kind == JNode::Kind::Object) {
      for (const auto& m : n.members) {
        size_t idx = kCount;
        for (size_t k = 0; k < kCount; ++k)
          if (m.key == kNames[k]) idx = k;
        if (m.key == "name") idx = 3;  // accepted in place of "gameName"
        if (idx == kCount) continue;
        if (seen[idx]) return err(at(std::string("duplicate field `") + kNames[idx] + "`", m.key_pos));
        if (auto s = set_field(idx, *m.value); !s) return err(std::move(s).error());
      }
      for (size_t k = 0; k < 2; ++k)
        if (!seen[k]) return err(at(std::string("missing field `") + kNames[k] + "`", n.pos));
      return man;
    }
    if (n.kind == JNode::Kind::Array) {
      if (n.items.size() > kCount || n.items.size() < 2)
        return err(at(invalid_length(n.items.size(), "VurorIzarManifest", kCount), n.pos));
      for (size_t k = 0; k < n.items.size(); ++k)
        if (auto s = set_field(k, *n.items[k]); !s) return err(std::move(s).error());
      return man;
    }
    return err(at("invalid type: " + describe(n) + ", expected struct VurorIzarManifest", n.pos));
  }

 private:
  static std::string invalid_length(size_t len, const char* name, size_t count) {
    return "invalid length " + std::to_string(len) + ", expected struct " + name + " with " +
           std::to_string(count) + " elements";
  }

  std::string_view text_;
};

}  // namespace

Result<VurorIzarManifest, std::string> parse_manifest(std::string_view json) {
  size_t consumed = 0;
  TreeBuilder builder(&consumed);
  const char* base = json.data();
  CountingIter first(base, base, &consumed);
  CountingIter last(base + json.size(), base, nullptr);
  Decoder decoder(json);
  bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    if (builder.has_positioned_error()) return err(decoder.at(builder.error(), builder.error_pos()));
    return err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  auto root = builder.take_root();
  if (!root) return err(std::string("EOF while parsing a value"));
  return decoder.manifest(*root);
}

}  // namespace zv::player
