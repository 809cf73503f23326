// Decoding the sounds a game loads (and the songs the music manager renders) into samples in the
// mixer's own format. The bytes come from the game or a server: only the formats below are read,
// and a sound is measured against its limits while it is decoded, so that a few kilobytes can
// neither decode without end nor into an enormous sound.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace zv::audio {

// The limits of one sound. Its sample rate must lie in this range; longer sounds are refused.
inline constexpr uint32_t kMinSoundRate = 4000;
inline constexpr uint32_t kMaxSoundRate = 192000;
inline constexpr uint32_t kMaxSoundSeconds = 10 * 60;
inline constexpr int kMaxSoundChannels = 8;
// The comments (title, artist and the like) an Ogg sound may carry in its comment header, and the
// bytes that header may take: the decoder keeps each comment in an allocation of its own, and real
// files have a few dozen, with perhaps a cover picture.
inline constexpr uint64_t kMaxSoundComments = 4096;
inline constexpr uint64_t kMaxSoundCommentBytes = uint64_t{16} << 20;
// The chunks a WAV or AIFF file may have (real files have a dozen at most: format, data, a few of
// tags and markers), counted before the decoder reads any; and the metadata blocks of a FLAC file,
// whose blocks besides padding may take kMaxSoundCommentBytes in all.
inline constexpr uint64_t kMaxSoundChunks = 1024;
inline constexpr uint64_t kMaxSoundMetadataBlocks = 1024;

// The mixer's format: sample rate, SDL's sample format code and channel count.
struct MixerFormat {
  int rate = 44100;
  uint16_t sdl_format = 0;
  int channels = 2;
};

// The samples of a WAV (also AIFF and VOC), MP3, Ogg (Vorbis or Opus) or FLAC file, converted to
// `mixer`. A WAV file that holds MPEG audio is read as the MP3 file it holds. Anything else (tracker modules and MIDI among it) is refused as an unsupported format.
Result<std::vector<uint8_t>> decode_sound(std::span<const uint8_t> data, const MixerFormat& mixer);

// The bytes decode_sound gives for the file as its header declares its length, without decoding it;
// 0 when the header does not say (or the file is not one decode_sound reads).
uint64_t declared_sound_bytes(std::span<const uint8_t> data, const MixerFormat& mixer);

}  // namespace zv::audio
