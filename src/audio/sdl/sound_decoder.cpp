#include "audio/sdl/sound_decoder.h"

#include <SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace zv::audio {

namespace {

constexpr sf_count_t kBlockFrames = 4096;

// The file's bytes as libsndfile's virtual file.
struct MemoryFile {
  std::span<const uint8_t> data;
  sf_count_t pos = 0;

  static sf_count_t length(void* self) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->data.size()); }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    auto* f = static_cast<MemoryFile*>(self);
    const sf_count_t size = static_cast<sf_count_t>(f->data.size());
    sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? size : 0;
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > size - base)) return -1;
    f->pos = base + offset;
    return f->pos;
  }
  static sf_count_t read(void* out, sf_count_t count, void* self) {
    auto* f = static_cast<MemoryFile*>(self);
    const sf_count_t left = static_cast<sf_count_t>(f->data.size()) - f->pos;
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, std::max<sf_count_t>(left, 0));
    if (n > 0) std::memcpy(out, f->data.data() + f->pos, static_cast<size_t>(n));
    f->pos += n;
    return n;
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->pos; }
};

bool starts_with(std::span<const uint8_t> d, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  return d.size() >= at + n && std::memcmp(d.data() + at, text, n) == 0;
}

// Whether the bytes begin like one of the formats a game may load. Checked before the decoder sees
// them, so that its readers of other formats are never reached.
bool known_container(std::span<const uint8_t> d) {
  if ((starts_with(d, 0, "RIFF") || starts_with(d, 0, "RIFX") || starts_with(d, 0, "RF64")) &&
      starts_with(d, 8, "WAVE"))
    return true;
  if (starts_with(d, 0, "FORM") && (starts_with(d, 8, "AIFF") || starts_with(d, 8, "AIFC"))) return true;
  if (starts_with(d, 0, "Creative Voice File")) return true;
  if (starts_with(d, 0, "fLaC") || starts_with(d, 0, "OggS") || starts_with(d, 0, "ID3")) return true;
  // An MPEG audio frame: eleven sync bits and a layer other than the reserved one.
  return d.size() >= 4 && d[0] == 0xFF && (d[1] & 0xE0) == 0xE0 && (d[1] & 0x06) != 0;
}

uint32_t le32_at(std::span<const uint8_t> d, size_t at) {
  return d[at] | (uint32_t{d[at + 1]} << 8) | (uint32_t{d[at + 2]} << 16) | (uint32_t{d[at + 3]} << 24);
}
uint32_t be32_at(std::span<const uint8_t> d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

constexpr const char* kCutOff = "the sound file is cut off";

// Whether a container that says how long it is ends where it says. A WAV or AIFF file gives its
// length in its header (0 and 0xFFFFFFFF are what streaming writers leave: not checked); an Ogg file
// is a chain of pages that must each be whole, the last marked as the end of its stream. The
// decoder would play a cut-off copy as far as it goes, or wait for data that never comes.
Status check_container(std::span<const uint8_t> d) {
  if ((starts_with(d, 0, "RIFF") || starts_with(d, 0, "RIFX") || starts_with(d, 0, "FORM")) && d.size() >= 8) {
    const uint32_t size = starts_with(d, 0, "RIFF") ? le32_at(d, 4) : be32_at(d, 4);
    if (size != 0 && size != 0xFFFFFFFFu && uint64_t{size} + 8 > d.size()) return err(std::string(kCutOff));
    return {};
  }
  if (!starts_with(d, 0, "OggS")) return {};
  size_t at = 0;
  bool ended = false;
  while (at < d.size()) {
    if (!starts_with(d, at, "OggS")) return err(std::string("the sound file is damaged: an Ogg page is broken"));
    if (d.size() - at < 27) return err(std::string(kCutOff));
    const size_t segments = d[at + 26];
    if (d.size() - at - 27 < segments) return err(std::string(kCutOff));
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += d[at + 27 + i];
    if (d.size() - at - 27 - segments < body) return err(std::string(kCutOff));
    ended = (d[at + 5] & 0x04) != 0;
    at += 27 + segments + body;
  }
  if (!ended) return err(std::string(kCutOff));
  return {};
}

bool known_major_format(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_VOC:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
      return true;
    default:
      return false;
  }
}

std::string too_long() { return "the sound is longer than " + std::to_string(kMaxSoundSeconds / 60) + " minutes"; }

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct StreamCloser {
  void operator()(SDL_AudioStream* s) const { SDL_FreeAudioStream(s); }
};

}  // namespace

Result<std::vector<uint8_t>> decode_sound(std::span<const uint8_t> data, const MixerFormat& mixer) {
  if (!known_container(data)) return err(std::string("unsupported audio format (WAV, MP3, OGG and FLAC are read)"));
  if (auto whole = check_container(data); !whole.ok()) return err(whole.error());
  MemoryFile file{data};
  SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                   &MemoryFile::tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> sound(sf_open_virtual(&io, SFM_READ, &info, &file));
  if (!sound) return err(std::string("the sound file is damaged: ") + sf_strerror(nullptr));
  if (!known_major_format(info.format))
    return err(std::string("unsupported audio format (WAV, MP3, OGG and FLAC are read)"));
  if (info.samplerate < static_cast<int>(kMinSoundRate) || info.samplerate > static_cast<int>(kMaxSoundRate))
    return err("the sample rate " + std::to_string(info.samplerate) + " Hz is outside " +
               std::to_string(kMinSoundRate) + " to " + std::to_string(kMaxSoundRate) + " Hz");
  if (info.channels < 1 || info.channels > kMaxSoundChannels)
    return err(std::to_string(info.channels) + " channels (at most " + std::to_string(kMaxSoundChannels) + ")");
  sf_command(sound.get(), SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);

  // The longest input that stays within the limit once converted to the mixer's rate.
  const uint64_t rate = static_cast<uint64_t>(info.samplerate);
  const uint64_t max_in_frames = uint64_t{kMaxSoundSeconds} * rate;
  const bool length_known = info.frames > 0 && info.frames < SF_COUNT_MAX;
  if (length_known && static_cast<uint64_t>(info.frames) > max_in_frames) return err(too_long());

  std::unique_ptr<SDL_AudioStream, StreamCloser> stream(
      SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(info.channels), info.samplerate, mixer.sdl_format,
                         static_cast<Uint8>(mixer.channels), mixer.rate));
  if (!stream) return err(std::string("cannot convert the sound: ") + SDL_GetError());
  const size_t out_frame_bytes = static_cast<size_t>(SDL_AUDIO_BITSIZE(mixer.sdl_format) / 8 * mixer.channels);
  std::vector<uint8_t> out;
  if (length_known)
    out.reserve(static_cast<size_t>(static_cast<uint64_t>(info.frames) * static_cast<uint64_t>(mixer.rate) / rate + 1) *
                out_frame_bytes);
  auto drain = [&] {
    const int available = SDL_AudioStreamAvailable(stream.get());
    if (available <= 0) return true;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(available));
    const int got = SDL_AudioStreamGet(stream.get(), out.data() + at, available);
    out.resize(at + static_cast<size_t>(std::max(got, 0)));
    return got >= 0;
  };

  std::vector<int16_t> block(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(info.channels));
  uint64_t frames = 0;
  for (;;) {
    const sf_count_t n = sf_readf_short(sound.get(), block.data(), kBlockFrames);
    if (n <= 0) break;
    frames += static_cast<uint64_t>(n);
    if (frames > max_in_frames) return err(too_long());
    if (SDL_AudioStreamPut(stream.get(), block.data(), static_cast<int>(n * info.channels * 2)) != 0 || !drain())
      return err(std::string("cannot convert the sound: ") + SDL_GetError());
  }
  if (sf_error(sound.get()) != SF_ERR_NO_ERROR)
    return err(std::string("the sound file is damaged: ") + sf_strerror(sound.get()));
  // FLAC, WAV and AIFF know their length exactly: fewer frames than that is a cut-off file.
  if (length_known && frames < static_cast<uint64_t>(info.frames) &&
      (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG)
    return err(std::string(kCutOff));
  // SDL's converter keeps back the last milliseconds of a resampled stream even when flushed: a
  // quarter second of silence pushes them out, and the sound is cut back to its own length.
  std::fill(block.begin(), block.end(), int16_t{0});
  for (sf_count_t pad = std::max<sf_count_t>(info.samplerate / 4, kBlockFrames); pad > 0; pad -= kBlockFrames) {
    const sf_count_t n = std::min(pad, kBlockFrames);
    if (SDL_AudioStreamPut(stream.get(), block.data(), static_cast<int>(n * info.channels * 2)) != 0 || !drain())
      return err(std::string("cannot convert the sound: ") + SDL_GetError());
  }
  if (SDL_AudioStreamFlush(stream.get()) != 0 || !drain())
    return err(std::string("cannot convert the sound: ") + SDL_GetError());
  const uint64_t length = frames * static_cast<uint64_t>(mixer.rate) / rate;
  out.resize(std::min<size_t>(out.size(), static_cast<size_t>(length) * out_frame_bytes));
  return out;
}

uint64_t declared_sound_bytes(std::span<const uint8_t> data, const MixerFormat& mixer) {
  if (!known_container(data)) return 0;
  MemoryFile file{data};
  SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                   &MemoryFile::tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> sound(sf_open_virtual(&io, SFM_READ, &info, &file));
  if (!sound || !known_major_format(info.format) || info.samplerate <= 0) return 0;
  if (info.frames <= 0 || info.frames >= SF_COUNT_MAX) return 0;
  // Beyond any limit already (a trillion frames), and kept clear of overflow below.
  if (info.frames > sf_count_t{1'000'000'000'000}) return UINT64_MAX;
  const uint64_t out_frames = static_cast<uint64_t>(info.frames) * static_cast<uint64_t>(mixer.rate) /
                              static_cast<uint64_t>(info.samplerate);
  return out_frames * static_cast<uint64_t>(SDL_AUDIO_BITSIZE(mixer.sdl_format) / 8 * mixer.channels);
}

}  // namespace zv::audio
