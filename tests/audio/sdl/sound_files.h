// Sound files for the decoder's tests and the loader benchmark, built in memory: PCM WAV files of any
// rate and channel count, a tracker module whose song never ends, and FLAC files of long silence.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace zv::audio::sound_files
