#include "audio/commands.h"

#include <charconv>
#include <cstdio>

namespace zv::audio {

AudioCommand::AudioCommand(const AudioCommand&) = default;
AudioCommand::AudioCommand(AudioCommand&&) noexcept = default;
AudioCommand& AudioCommand::operator=(const AudioCommand&) = default;
AudioCommand& AudioCommand::operator=(AudioCommand&&) noexcept = default;
AudioCommand::~AudioCommand() = default;


namespace {

// Builds "Name { field: value, ... }" one field at a time.
class Fields {
 public:
  explicit Fields(const char* name) : out_(name) {}
  Fields& text(const char* field, const std::string& s) {
    head(field);
    out_ += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\t': out_ += "\\t"; break;
        case '\r': out_ += "\\r"; break;
        case '\0': out_ += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out_ += buf;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
    return *this;
  }
  Fields& boolean(const char* field, bool b) {
    head(field);
    out_ += b ? "true" : "false";
    return *this;
  }
  Fields& u32(const char* field, uint32_t n) {
    head(field);
    out_ += std::to_string(n);
    return *this;
  }
  Fields& f32(const char* field, float f) {
    head(field);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);  // the shortest text that reads back the same
    out_.append(buf, r.ptr);
    return *this;
  }
  std::string done() { return std::move(out_) + " }"; }

 private:
  void head(const char* field) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
  }
  std::string out_;
  bool first_ = true;
};

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string debug_text(const AudioEvent& event) {
  using E = AudioEvent;
  return std::visit(
      Overload{
          [](const E::Ready&) { return std::string("Ready"); },
          [](const E::SoundLoaded& e) { return Fields("SoundLoaded").text("name", e.name).done(); },
          [](const E::SoundLoadError& e) {
            return Fields("SoundLoadError").text("name", e.name).text("message", e.message).done();
          },
          [](const E::CacheMiss& e) { return Fields("CacheMiss").text("hash", e.hash).done(); },
          [](const E::PlaybackComplete& e) { return Fields("PlaybackComplete").text("name", e.name).done(); },
          [](const E::MmlComplete&) { return std::string("MmlComplete"); },
          [](const E::Error& e) { return Fields("Error").text("message", e.message).done(); },
          [](const E::PlayingState& e) {
            return Fields("PlayingState").text("name", e.name).boolean("playing", e.playing).done();
          },
          [](const E::MmlPlayingState& e) { return Fields("MmlPlayingState").boolean("playing", e.playing).done(); },
          [](const E::MusicPlayingState& e) {
            return Fields("MusicPlayingState").boolean("playing", e.playing).done();
          },
          [](const E::MusicPosition& e) { return Fields("MusicPosition").u32("position_ticks", e.position_ticks).done(); },
          [](const E::MusicLength& e) {
            return Fields("MusicLength").text("song_name", e.song_name).u32("length_ticks", e.length_ticks).done();
          },
          [](const E::Mp3Cue& e) { return Fields("Mp3Cue").text("name", e.name).f32("timestamp", e.timestamp).done(); },
      },
      event.v);
}

AudioEvent unavailable_reply(const AudioCommand& cmd) {
  return std::visit(
      [](const auto& c) -> AudioEvent {
        if constexpr (kAudioCommandKind<std::decay_t<decltype(c)>> == AudioCommandKind::Load)
          return AudioEvent::SoundLoadError{c.name, "Audio not available"};
        else
          return AudioEvent::Error{"Audio not available"};
      },
      cmd.v);
}

}  // namespace zv::audio
