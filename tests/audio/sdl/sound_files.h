// Sound files for the decoder's tests and the loader benchmark, built in memory: PCM WAV files of any
// rate and channel count, a tracker module whose song never ends, FLAC files of long silence, and Ogg
// Vorbis files of many comments.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zv::audio::sound_files {

using Bytes = std::vector<uint8_t>;

inline void le(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void text(Bytes& out, const char* s) { out.insert(out.end(), s, s + std::strlen(s)); }

// A 16-bit PCM WAV file of `frames` frames of a square wave, as its header says.
inline Bytes pcm_wav(uint32_t rate, uint16_t channels, uint32_t frames) {
  Bytes out;
  const uint32_t data = frames * channels * 2;
  text(out, "RIFF");
  le(out, 36 + data, 4);
  text(out, "WAVEfmt ");
  le(out, 16, 4), le(out, 1, 2), le(out, channels, 2), le(out, rate, 4), le(out, rate * channels * 2, 4);
  le(out, channels * 2, 2), le(out, 16, 2);
  text(out, "data");
  le(out, data, 4);
  for (uint32_t i = 0; i < frames * channels; ++i) le(out, (i / 8) % 2 ? 0x2000 : 0xE000, 2);
  return out;
}

// A four-channel tracker module whose one pattern jumps back to itself at its first row: its song
// never ends.
inline Bytes looping_module() {
  Bytes out(20, 'm');  // title
  for (int s = 0; s < 31; ++s) {
    Bytes sample(30, 0);
    if (s == 0) {
      sample[22] = 0, sample[23] = 32;  // 64 bytes (big-endian words)
      sample[25] = 64;                  // volume
      sample[28] = 0, sample[29] = 1;   // repeat length 1 word: no loop
    }
    out.insert(out.end(), sample.begin(), sample.end());
  }
  out.push_back(1);    // song length
  out.push_back(127);  // restart position
  out.resize(out.size() + 128, 0);
  text(out, "M.K.");
  Bytes pattern(64 * 4 * 4, 0);
  // Row 0, channel 0: sample 1 at period 428 with effect B00 (jump to order 0).
  pattern[0] = 0x01, pattern[1] = 0xAC, pattern[2] = 0x1B, pattern[3] = 0x00;
  out.insert(out.end(), pattern.begin(), pattern.end());
  for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(i % 2 ? 0x40 : 0xC0));
  return out;
}

// libsndfile's virtual file writing into a byte vector.
struct WrittenFile {
  Bytes bytes;
  sf_count_t pos = 0;
};
inline sf_count_t wf_length(void* p) { return static_cast<sf_count_t>(static_cast<WrittenFile*>(p)->bytes.size()); }
inline sf_count_t wf_seek(sf_count_t offset, int whence, void* p) {
  auto* f = static_cast<WrittenFile*>(p);
  f->pos = (whence == SEEK_CUR ? f->pos : whence == SEEK_END ? static_cast<sf_count_t>(f->bytes.size()) : 0) + offset;
  return f->pos;
}
inline sf_count_t wf_read(void* out, sf_count_t n, void* p) {
  auto* f = static_cast<WrittenFile*>(p);
  const sf_count_t left = std::max<sf_count_t>(0, static_cast<sf_count_t>(f->bytes.size()) - f->pos);
  n = std::min(n, left);
  std::memcpy(out, f->bytes.data() + f->pos, static_cast<size_t>(n));
  f->pos += n;
  return n;
}
inline sf_count_t wf_write(const void* in, sf_count_t n, void* p) {
  auto* f = static_cast<WrittenFile*>(p);
  if (f->bytes.size() < static_cast<size_t>(f->pos + n)) f->bytes.resize(static_cast<size_t>(f->pos + n));
  std::memcpy(f->bytes.data() + f->pos, in, static_cast<size_t>(n));
  f->pos += n;
  return n;
}
inline sf_count_t wf_tell(void* p) { return static_cast<WrittenFile*>(p)->pos; }

// A file of libsndfile's `format` holding `frames` frames of a quiet square wave (silence when `quiet`).
inline Bytes encoded_sound(int format, int rate, int channels, long frames, bool quiet = false) {
  WrittenFile file;
  SF_VIRTUAL_IO io{wf_length, wf_seek, wf_read, wf_write, wf_tell};
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (!f) return {};
  std::vector<short> block(static_cast<size_t>(4096 * channels));
  for (size_t i = 0; i < block.size(); ++i) block[i] = quiet ? 0 : ((i / channels / 32) % 2 ? 2000 : -2000);
  for (long done = 0; done < frames;) {
    const long n = std::min<long>(4096, frames - done);
    sf_writef_short(f, block.data(), n);
    done += n;
  }
  sf_close(f);
  return file.bytes;
}

// A mono FLAC file of `seconds` of silence at `rate`: a few kilobytes for many minutes.
inline Bytes silent_flac(int rate, int seconds) {
  return encoded_sound(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, rate, 1, static_cast<long>(rate) * seconds, true);
}

// The same with the stream's length left unknown in its header: only the decoding can tell.
inline Bytes silent_flac_of_unknown_length(int rate, int seconds) {
  Bytes b = silent_flac(rate, seconds);
  // STREAMINFO follows "fLaC" and its 4-byte block header; the 36-bit sample count ends at byte 21
  // of the block, in the low 4 bits of byte 13 and bytes 14 to 17.
  if (b.size() > 26) {
    b[8 + 13] &= 0xF0;
    for (int i = 14; i < 18; ++i) b[8 + i] = 0;
  }
  return b;
}

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection), its own CRC field taken as zero.
inline uint32_t ogg_crc(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

// An Ogg Vorbis file (the output of encoded_sound) whose comment header is replaced by one holding
// `comments` comments of `length` bytes each, the pages renumbered and their CRCs made anew.
inline Bytes ogg_vorbis_with_comments(const Bytes& ogg, uint32_t comments, uint32_t length) {
  struct Page {
    size_t at, segments, body;
  };
  auto page_at = [&](size_t at) {
    const size_t segments = ogg[at + 26];
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += ogg[at + 27 + i];
    return Page{at, segments, body};
  };
  // The comment and setup packets follow the first page; the audio begins on a page of its own.
  std::vector<Bytes> headers(1);
  size_t at = page_at(0).body + 27 + page_at(0).segments;
  while (headers.size() < 3) {
    const Page pg = page_at(at);
    size_t body = at + 27 + pg.segments;
    for (size_t i = 0; i < pg.segments; ++i) {
      const size_t len = ogg[at + 27 + i];
      headers.back().insert(headers.back().end(), ogg.begin() + body, ogg.begin() + body + len);
      body += len;
      if (len < 255) headers.emplace_back();
    }
    at = body;
  }
  // The comment packet, then the setup packet, as one run of bytes.
  Bytes both;
  both.reserve(7 + 4 + 3 + 4 + size_t{comments} * (4 + length) + 1 + headers[1].size());
  text(both, "\x03vorbis");
  le(both, 3, 4);
  text(both, "zv!");
  le(both, comments, 4);
  for (uint32_t c = 0; c < comments; ++c) {
    le(both, length, 4);
    both.resize(both.size() + length, 'a');
  }
  both.push_back(1);  // the framing bit
  const size_t comment_size = both.size();
  both.insert(both.end(), headers[1].begin(), headers[1].end());
  Bytes out;
  out.reserve(ogg.size() + both.size() + (both.size() / (255 * 255) + 1) * (27 + 255));
  out.assign(ogg.begin(), ogg.begin() + 27 + page_at(0).segments + page_at(0).body);
  uint32_t sequence = 1;
  auto put_page = [&](const uint8_t* head, const Bytes& lacing, const uint8_t* body, size_t body_size, uint8_t flags) {
    const size_t start = out.size();
    out.insert(out.end(), head, head + 27);
    out[start + 5] = flags;
    for (int i = 0; i < 4; ++i) out[start + 18 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    for (int i = 0; i < 4; ++i) out[start + 22 + i] = 0;
    out[start + 26] = static_cast<uint8_t>(lacing.size());
    out.insert(out.end(), lacing.begin(), lacing.end());
    out.insert(out.end(), body, body + body_size);
    const uint32_t crc = ogg_crc(out.data() + start, out.size() - start);
    for (int i = 0; i < 4; ++i) out[start + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    ++sequence;
  };
  // The two header packets on pages of at most 255 segments, with granule position 0.
  uint8_t head[27] = {};
  std::memcpy(head, ogg.data(), 27);
  for (int i = 6; i < 14; ++i) head[i] = 0;
  Bytes lacing_all;
  for (const size_t packet : {comment_size, both.size() - comment_size}) {
    for (size_t left = packet;; left -= 255) {
      lacing_all.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
      if (left < 255) break;
    }
  }
  bool continued = false;
  for (size_t seg = 0, body = 0; seg < lacing_all.size();) {
    const size_t n = std::min<size_t>(255, lacing_all.size() - seg);
    const Bytes lacing(lacing_all.begin() + seg, lacing_all.begin() + seg + n);
    size_t size = 0;
    for (uint8_t l : lacing) size += l;
    put_page(head, lacing, both.data() + body, size, continued ? 1 : 0);
    continued = lacing.back() == 255;
    seg += n;
    body += size;
  }
  // The audio pages as they were, renumbered.
  while (at < ogg.size()) {
    const Page pg = page_at(at);
    const Bytes lacing(ogg.begin() + at + 27, ogg.begin() + at + 27 + pg.segments);
    put_page(ogg.data() + at, lacing, ogg.data() + at + 27 + pg.segments, pg.body, ogg[at + 5]);
    at += 27 + pg.segments + pg.body;
  }
  return out;
}

}  // namespace zv::audio::sound_files
