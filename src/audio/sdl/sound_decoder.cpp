#include "audio/sdl/sound_decoder.h"

#include <SDL.h>
#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The comment header of a Vorbis or Opus stream (its second packet), or as much of it as has been
// gathered: a vendor text, then a count of comments, each a length and its bytes. Refused once its
// count is past the bound; a header damaged otherwise is left to the decoder, which refuses it.
Status check_comment_count(std::span<const uint8_t> packet) {
  size_t at = 0;
  if (starts_with(packet, 0, "\x03vorbis")) at = 7;
  else if (starts_with(packet, 0, "OpusTags")) at = 8;
  else return {};
  if (packet.size() - at < 4) return {};
  const uint64_t vendor = le32_at(packet, at);
  at += 4;
  if (vendor > packet.size() - at || packet.size() - at - vendor < 4) return {};
  const uint64_t comments = le32_at(packet, at + vendor);
  if (comments > kMaxSoundComments)
    return err("the sound file has " + std::to_string(comments) + " comments (at most " +
               std::to_string(kMaxSoundComments) + ")");
  return {};
}

// Walks the first logical stream of an Ogg file (the one the decoder reads) up to the end of its
// comment header, which may span many pages, and checks that header before the decoder sees it: its
// count as soon as it is there, its bytes while they are gathered.
Status check_ogg_comments(std::span<const uint8_t> d) {
  const uint32_t serial = le32_at(d, 14);
  std::vector<uint8_t> packet;
  unsigned packets = 0;  // ended so far
  for (size_t at = 0; at + 27 <= d.size() && starts_with(d, at, "OggS");) {
    const size_t segments = d[at + 26];
    size_t body = at + 27 + segments;
    if (body > d.size()) break;  // check_container names a cut-off page
    const bool ours = le32_at(d, at + 14) == serial;
    for (size_t i = 0; i < segments && body <= d.size(); ++i) {
      const size_t len = std::min<size_t>(d[at + 27 + i], d.size() - body);
      if (ours && packets == 1) {
        if (packet.size() + len > kMaxSoundCommentBytes)
          return err("the sound file's comments take more than " + std::to_string(kMaxSoundCommentBytes >> 20) +
                     " MiB");
        packet.insert(packet.end(), d.begin() + static_cast<std::ptrdiff_t>(body),
                      d.begin() + static_cast<std::ptrdiff_t>(body + len));
        if (auto count = check_comment_count(packet); !count.ok()) return count;
      }
      body += len;
      if (ours && len < 255 && ++packets == 2) return {};
    }
    at = body;
  }
  return {};
}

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
  return check_ogg_comments(d);
}

// Where a WAV file's MPEG audio is: the bytes of its data chunk when its format chunk says MPEG
// (format 0x50 or 0x55, also as the sub-format of an extensible format).
struct WaveMpeg {
  std::span<const uint8_t> data;
};

// Walks the chunks of a WAV or AIFF file, counting them before the decoder reads any (its reader of
// a file of millions of small chunks gave up with a wrong reason): past the bound the file is
// refused. A WAV file's MPEG audio is found on the way. A chunk that runs past the file's end ends the
// walk; the decoder names what is wrong with it.
Result<std::optional<WaveMpeg>> walk_chunks(std::span<const uint8_t> d) {
  const bool wave = starts_with(d, 8, "WAVE");
  const bool big_endian = starts_with(d, 0, "RIFX") || starts_with(d, 0, "FORM");
  bool mpeg = false;
  std::optional<std::span<const uint8_t>> data;
  uint64_t chunks = 0;
  for (uint64_t at = 12; at + 8 <= d.size();) {
    const size_t h = static_cast<size_t>(at);
    const uint64_t size = big_endian ? be32_at(d, h + 4) : le32_at(d, h + 4);
    if (++chunks > kMaxSoundChunks)
      return err("the sound file has too many chunks (more than " + std::to_string(kMaxSoundChunks) + ")");
    const uint64_t left = d.size() - at - 8;
    if (wave && starts_with(d, h, "fmt ") && size >= 2 && left >= 2) {
      auto u16 = [&](size_t o) { return big_endian ? (d[o] << 8 | d[o + 1]) : (d[o] | d[o + 1] << 8); };
      unsigned format = static_cast<unsigned>(u16(h + 8));
      if (format == 0xFFFE && size >= 26 && left >= 26) format = static_cast<unsigned>(u16(h + 8 + 24));
      mpeg = format == 0x50 || format == 0x55;
    }
    if (wave && starts_with(d, h, "data") && !data) data = d.subspan(h + 8, static_cast<size_t>(std::min(size, left)));
    if (size == 0xFFFFFFFFu || size > left) break;  // RF64's sizes are elsewhere; or a cut-off chunk
    at += 8 + size + (size & 1);
  }
  if (mpeg && data) return std::optional<WaveMpeg>(WaveMpeg{*data});
  return std::optional<WaveMpeg>();
}

// Where what follows a file's ID3v2 tags starts (each tag's size is 28 bits, seven to a byte, and
// a footer of ten bytes follows when flagged); may lie past the end of a cut file.
uint64_t past_id3_tags(std::span<const uint8_t> d) {
  uint64_t at = 0;
  while (d.size() >= 10 && at <= d.size() - 10 && starts_with(d, static_cast<size_t>(at), "ID3")) {
    const size_t h = static_cast<size_t>(at);
    const uint64_t size = (uint64_t{d[h + 6] & 0x7Fu} << 21) | (uint64_t{d[h + 7] & 0x7Fu} << 14) |
                          (uint64_t{d[h + 8] & 0x7Fu} << 7) | (d[h + 9] & 0x7Fu);
    at += 10 + size + ((d[h + 5] & 0x10) ? 10 : 0);
  }
  return at;
}

// Where a file's FLAC stream starts, past any ID3v2 tags; none when it is not FLAC.
std::optional<size_t> flac_start(std::span<const uint8_t> d) {
  const uint64_t at = past_id3_tags(d);
  if (at > d.size() || !starts_with(d, static_cast<size_t>(at), "fLaC")) return std::nullopt;
  return static_cast<size_t>(at);
}

// Counts a FLAC stream's metadata blocks and the bytes they take (padding apart, which the decoder
// steps over) before the decoder reads any: it gives up on too many or too large with no reason.
Status check_flac_metadata(std::span<const uint8_t> d, size_t start) {
  uint64_t blocks = 0, bytes = 0;
  for (uint64_t at = start + 4; at + 4 <= d.size();) {
    const size_t h = static_cast<size_t>(at);
    const unsigned type = d[h] & 0x7Fu;
    const uint64_t size = (uint64_t{d[h + 1]} << 16) | (uint64_t{d[h + 2]} << 8) | d[h + 3];
    if (++blocks > kMaxSoundMetadataBlocks)
      return err("the sound file has too many metadata blocks (more than " + std::to_string(kMaxSoundMetadataBlocks) +
                 ")");
    if (type != 1 && (bytes += size) > kMaxSoundCommentBytes)
      return err("the sound file's metadata blocks take more than " + std::to_string(kMaxSoundCommentBytes >> 20) +
                 " MiB");
    if (d[h] & 0x80u) break;  // the last block
    at += 4 + size;
  }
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
struct Mpg123Closer {
  void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
struct StreamCloser {
  void operator()(SDL_AudioStream* s) const { SDL_FreeAudioStream(s); }
};

// An opened sound file giving 16-bit frames.
struct SoundSource {
  int rate = 0, channels = 0;
  int64_t frames = 0;          // as the file declares, 0 when it does not say
  bool exact_length = false;   // fewer frames than declared means the file is cut off
  // Reads up to `count` frames into `out`: the frames read, 0 at the end, -1 on an error.
  std::function<int64_t(int16_t* out, int64_t count)> read;
  std::function<std::string()> error;  // the decoder's reason after a -1
  std::shared_ptr<void> keep;          // the decoder's handle and what it reads
};

// MP3 is read by libmpg123 on a handle of its own, so that the decoder says nothing on standard error
// (it would print a line for each damaged frame or tag, millions for a crafted file) and steps over
// ID3v2 tags unread. Its complaints come back as the one error a failed decode gives.
//
// A file is taken as MP3 unless what follows its ID3v2 tags (a size of 28 bits, seven to a byte, and
// a footer of ten bytes when flagged) is another format's start: a tagged FLAC or WAV file stays
// libsndfile's, which steps over the tag.
bool is_mp3(std::span<const uint8_t> d) {
  const uint64_t at = past_id3_tags(d);
  if (at == 0) return d.size() >= 4 && d[0] == 0xFF && (d[1] & 0xE0) == 0xE0 && (d[1] & 0x06) != 0;
  if (at >= d.size()) return true;
  return !known_container(d.subspan(static_cast<size_t>(at))) ||
         (d.size() - at >= 4 && d[at] == 0xFF && (d[at + 1] & 0xE0) == 0xE0);
}

struct Mp3File {
  std::span<const uint8_t> data;
  size_t pos = 0;
  std::unique_ptr<mpg123_handle, Mpg123Closer> handle;

  static mpg123_ssize_t read(void* self, void* out, size_t count) {
    auto* f = static_cast<Mp3File*>(self);
    const size_t n = std::min(count, f->data.size() - f->pos);
    if (n > 0) std::memcpy(out, f->data.data() + f->pos, n);
    f->pos += n;
    return static_cast<mpg123_ssize_t>(n);
  }
  static off_t seek(void* self, off_t offset, int whence) {
    auto* f = static_cast<Mp3File*>(self);
    const auto size = static_cast<off_t>(f->data.size());
    const off_t base = whence == SEEK_CUR ? static_cast<off_t>(f->pos) : whence == SEEK_END ? size : 0;
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > size - base)) return -1;
    f->pos = static_cast<size_t>(base + offset);
    return static_cast<off_t>(f->pos);
  }
};

Result<SoundSource> open_mp3(std::span<const uint8_t> data) {
  auto file = std::make_shared<Mp3File>();
  file->data = data;
  int error = MPG123_OK;
  file->handle.reset(mpg123_new(nullptr, &error));
  mpg123_handle* h = file->handle.get();
  if (!h) return err(std::string("cannot decode MP3: ") + mpg123_plain_strerror(error));
  auto damaged = [h] { return std::string("the sound file is damaged: ") + mpg123_strerror(h); };
  if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2 | MPG123_GAPLESS, 0.) != MPG123_OK ||
      mpg123_replace_reader_handle(h, &Mp3File::read, &Mp3File::seek, nullptr) != MPG123_OK)
    return err(damaged());
  // 16-bit samples at the file's own rate and channels: the mixer's converter does the rest.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_handle(h, file.get()) != MPG123_OK) return err(damaged());
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return err(damaged());
  // Later frames of another rate or channel count are converted to this one.
  mpg123_format_none(h);
  mpg123_format(h, rate, channels, MPG123_ENC_SIGNED_16);
  SoundSource src;
  src.rate = static_cast<int>(rate);
  src.channels = channels;
  const off_t length = mpg123_length(h);
  src.frames = length > 0 ? static_cast<int64_t>(length) : 0;
  src.read = [h, channels](int16_t* out, int64_t frames) -> int64_t {
    const size_t want = static_cast<size_t>(frames) * static_cast<size_t>(channels) * 2;
    size_t got = 0;
    while (got < want) {
      size_t done = 0;
      const int r = mpg123_read(h, reinterpret_cast<unsigned char*>(out) + got, want - got, &done);
      got += done;
      if (r == MPG123_DONE) break;
      if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
        if (got == 0) return -1;
        break;  // the frames decoded before the damage are given; the next read reports it
      }
    }
    return static_cast<int64_t>(got / (static_cast<size_t>(channels) * 2));
  };
  src.error = damaged;
  src.keep = file;
  return src;
}

// Every other format is read by libsndfile.
Result<SoundSource> open_with_sndfile(std::span<const uint8_t> data) {
  struct Opened {
    MemoryFile file;
    std::unique_ptr<SNDFILE, SndfileCloser> sound;
  };
  auto opened = std::make_shared<Opened>();
  opened->file.data = data;
  SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                   &MemoryFile::tell};
  SF_INFO info{};
  opened->sound.reset(sf_open_virtual(&io, SFM_READ, &info, &opened->file));
  SNDFILE* f = opened->sound.get();
  if (!f) return err(std::string("the sound file is damaged: ") + sf_strerror(nullptr));
  if (!known_major_format(info.format))
    return err(std::string("unsupported audio format (WAV, MP3, OGG and FLAC are read)"));
  sf_command(f, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  SoundSource src;
  src.rate = info.samplerate;
  src.channels = info.channels;
  src.frames = info.frames > 0 && info.frames < SF_COUNT_MAX ? static_cast<int64_t>(info.frames) : 0;
  // FLAC, WAV and AIFF know their length exactly: fewer frames than that is a cut-off file.
  const int major = info.format & SF_FORMAT_TYPEMASK;
  src.exact_length = major != SF_FORMAT_MPEG && major != SF_FORMAT_OGG;
  src.read = [f](int16_t* out, int64_t frames) -> int64_t {
    const sf_count_t n = sf_readf_short(f, out, static_cast<sf_count_t>(frames));
    if (n > 0) return static_cast<int64_t>(n);
    return sf_error(f) != SF_ERR_NO_ERROR ? -1 : 0;
  };
  src.error = [f] { return std::string("the sound file is damaged: ") + sf_strerror(f); };
  src.keep = opened;
  return src;
}

// Opens a file of a format decode_sound reads, whole as its container says.
Result<SoundSource> open_sound(std::span<const uint8_t> data) {
  if (!known_container(data)) return err(std::string("unsupported audio format (WAV, MP3, OGG and FLAC are read)"));
  if (auto whole = check_container(data); !whole.ok()) return err(whole.error());
  if (starts_with(data, 0, "RIFF") || starts_with(data, 0, "RIFX") || starts_with(data, 0, "RF64") ||
      starts_with(data, 0, "FORM")) {
    auto mpeg = walk_chunks(data);
    if (!mpeg.ok()) return err(mpeg.error());
    if (*mpeg) return open_mp3((*mpeg)->data);
  }
  if (auto flac = flac_start(data))
    if (auto metadata = check_flac_metadata(data, *flac); !metadata.ok()) return err(metadata.error());
  return is_mp3(data) ? open_mp3(data) : open_with_sndfile(data);
}

}  // namespace

Result<std::vector<uint8_t>> decode_sound(std::span<const uint8_t> data, const MixerFormat& mixer) {
  auto opened = open_sound(data);
  if (!opened) return err(opened.error());
  SoundSource& src = *opened;
  if (src.rate < static_cast<int>(kMinSoundRate) || src.rate > static_cast<int>(kMaxSoundRate))
    return err("the sample rate " + std::to_string(src.rate) + " Hz is outside " + std::to_string(kMinSoundRate) +
               " to " + std::to_string(kMaxSoundRate) + " Hz");
  if (src.channels < 1 || src.channels > kMaxSoundChannels)
    return err(std::to_string(src.channels) + " channels (at most " + std::to_string(kMaxSoundChannels) + ")");

  // The longest input that stays within the limit once converted to the mixer's rate.
  const uint64_t rate = static_cast<uint64_t>(src.rate);
  const uint64_t max_in_frames = uint64_t{kMaxSoundSeconds} * rate;
  const bool length_known = src.frames > 0;
  if (length_known && static_cast<uint64_t>(src.frames) > max_in_frames) return err(too_long());

  std::unique_ptr<SDL_AudioStream, StreamCloser> stream(
      SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(src.channels), src.rate, mixer.sdl_format,
                         static_cast<Uint8>(mixer.channels), mixer.rate));
  if (!stream) return err(std::string("cannot convert the sound: ") + SDL_GetError());
  const size_t out_frame_bytes = static_cast<size_t>(SDL_AUDIO_BITSIZE(mixer.sdl_format) / 8 * mixer.channels);
  std::vector<uint8_t> out;
  if (length_known)
    out.reserve(static_cast<size_t>(static_cast<uint64_t>(src.frames) * static_cast<uint64_t>(mixer.rate) / rate + 1) *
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

  std::vector<int16_t> block(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(src.channels));
  uint64_t frames = 0;
  for (;;) {
    const int64_t n = src.read(block.data(), kBlockFrames);
    if (n < 0) return err(src.error());
    if (n == 0) break;
    frames += static_cast<uint64_t>(n);
    if (frames > max_in_frames) return err(too_long());
    if (SDL_AudioStreamPut(stream.get(), block.data(), static_cast<int>(n * src.channels * 2)) != 0 || !drain())
      return err(std::string("cannot convert the sound: ") + SDL_GetError());
  }
  if (src.exact_length && length_known && frames < static_cast<uint64_t>(src.frames)) return err(std::string(kCutOff));
  // SDL's converter keeps back the last milliseconds of a resampled stream even when flushed: a
  // quarter second of silence pushes them out, and the sound is cut back to its own length.
  std::fill(block.begin(), block.end(), int16_t{0});
  for (sf_count_t pad = std::max<sf_count_t>(src.rate / 4, kBlockFrames); pad > 0; pad -= kBlockFrames) {
    const sf_count_t n = std::min(pad, kBlockFrames);
    if (SDL_AudioStreamPut(stream.get(), block.data(), static_cast<int>(n * src.channels * 2)) != 0 || !drain())
      return err(std::string("cannot convert the sound: ") + SDL_GetError());
  }
  if (SDL_AudioStreamFlush(stream.get()) != 0 || !drain())
    return err(std::string("cannot convert the sound: ") + SDL_GetError());
  const uint64_t length = frames * static_cast<uint64_t>(mixer.rate) / rate;
  out.resize(std::min<size_t>(out.size(), static_cast<size_t>(length) * out_frame_bytes));
  return out;
}

uint64_t declared_sound_bytes(std::span<const uint8_t> data, const MixerFormat& mixer) {
  auto opened = open_sound(data);
  if (!opened || opened->rate <= 0 || opened->frames <= 0) return 0;
  // Beyond any limit already (a trillion frames), and kept clear of overflow below.
  if (opened->frames > int64_t{1'000'000'000'000}) return UINT64_MAX;
  const uint64_t out_frames = static_cast<uint64_t>(opened->frames) * static_cast<uint64_t>(mixer.rate) /
                              static_cast<uint64_t>(opened->rate);
  return out_frames * static_cast<uint64_t>(SDL_AUDIO_BITSIZE(mixer.sdl_format) / 8 * mixer.channels);
}

}  // namespace zv::audio
