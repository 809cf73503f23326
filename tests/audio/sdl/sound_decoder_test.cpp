// The sound decoder with hostile files of a few kilobytes, built here: each is refused with its reason,
// in bounded time and memory, and real sounds still decode to the length they have.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/sdl/sound_decoder.h"
#include "audio/sdl/sound_files.h"
#include "support/bounded.h"
#include "support/fuzz_mutator.h"
#include "support/sanitizers.h"

namespace zv::audio {
namespace {

using namespace sound_files;

const MixerFormat kMixer{44100, AUDIO_S16SYS, 2};

TEST(SoundDecoder, HostileShapesAreRefusedInBoundedTimeAndMemory) {
  const struct Shape {
    const char* what;
    Bytes bytes;
    const char* error;
  } shapes[] = {
      {"a tracker module whose song loops", looping_module(), "unsupported audio format"},
      {"a MIDI file", [] { Bytes b; text(b, "MThd"); le(b, 6, 4); le(b, 0, 4); return b; }(), "unsupported audio format"},
      {"a WAV at 1 Hz", pcm_wav(1, 1, 2048), "the sample rate 1 Hz is outside 4000 to 192000 Hz"},
      {"a WAV at 3999 Hz", pcm_wav(3999, 1, 64), "the sample rate 3999 Hz is outside 4000 to 192000 Hz"},
      {"a WAV at 192001 Hz", pcm_wav(192001, 2, 64), "the sample rate 192001 Hz is outside 4000 to 192000 Hz"},
      {"a WAV of nine channels", pcm_wav(8000, 9, 16), "9 channels (at most 8)"},
      {"11 minutes of FLAC at 4000 Hz", silent_flac(4000, 11 * 60), "the sound is longer than 10 minutes"},
      {"11 minutes of FLAC of unknown length", silent_flac_of_unknown_length(4000, 11 * 60),
       "the sound is longer than 10 minutes"},
      {"bytes of no format", Bytes{'n', 'o', 'p', 'e'}, "unsupported audio format"},
  };
  for (const Shape& s : shapes) {
    EXPECT_LT(s.bytes.size(), 64u * 1024) << s.what;
    // Within 256 MiB and 20 s, in a process of its own (the decoding before the limits took minutes
    // and gigabytes on some of these).
    const auto run = ::zv::testing::run_bounded([&] { return !decode_sound(s.bytes, kMixer).ok(); }, 384, 20);
    EXPECT_TRUE(run.finished) << s.what << ": " << run.why;
    auto decoded = decode_sound(s.bytes, kMixer);
    ASSERT_FALSE(decoded.ok()) << s.what;
    EXPECT_NE(decoded.error().find(s.error), std::string::npos) << s.what << ": " << decoded.error();
    RecordProperty(s.what, std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  }
}

TEST(SoundDecoder, SoundsWithinTheLimitsDecodeToTheirLength) {
  const struct Case {
    const char* what;
    Bytes bytes;
    size_t frames;  // at the mixer's 44100 Hz, give or take the converter's rounding
    double slack = 64;  // lossy encoders add a little before and after
  } cases[] = {
      {"8000 Hz mono", pcm_wav(8000, 1, 8000), 44100},
      {"44100 Hz stereo", pcm_wav(44100, 2, 4410), 4410},
      {"192000 Hz mono", pcm_wav(192000, 1, 19200), 4410},
      {"4000 Hz FLAC", silent_flac(4000, 2), 88200},
      {"4000 Hz FLAC behind an ID3 tag", [] {
         Bytes b;
         text(b, "ID3");
         b.insert(b.end(), {3, 0, 0, 0, 0, 0, 20});
         b.resize(b.size() + 20, 0);  // padding
         const Bytes flac = silent_flac(4000, 2);
         b.insert(b.end(), flac.begin(), flac.end());
         return b;
       }(), 88200},
      {"22050 Hz stereo MP3", encoded_sound(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 2, 22050), 44100, 6000},
      {"48000 Hz Ogg Vorbis", encoded_sound(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1, 24000), 22050, 3000},
      {"16000 Hz Ogg Opus", encoded_sound(SF_FORMAT_OGG | SF_FORMAT_OPUS, 16000, 1, 16000), 44100, 6000},
      {"an empty WAV", pcm_wav(22050, 1, 0), 0},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what << ": the encoder made nothing";
    auto decoded = decode_sound(c.bytes, kMixer);
    ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.error();
    const double frames = static_cast<double>(decoded->size()) / 4;
    EXPECT_NEAR(frames, static_cast<double>(c.frames), c.slack + c.frames * 0.001) << c.what;
  }
  // The converter keeps the wave: a square of 8 frames up and 8 down at 44100 Hz stays so.
  auto same = decode_sound(pcm_wav(44100, 1, 64), kMixer);
  ASSERT_TRUE(same.ok());
  ASSERT_EQ(same->size(), 64u * 4);
  int16_t first, ninth;
  std::memcpy(&first, same->data(), 2);
  std::memcpy(&ninth, same->data() + 8 * 4, 2);
  EXPECT_LT(first, 0);
  EXPECT_GT(ninth, 0);
}

// The comments of an Ogg file are counted before the decoder reads them: 4,096 decode, one more comment,
// or a comment header past 16 MiB, is refused, also where the sound's length is read from its header.
// Two million empty comments in 8 MB (the decoder would keep each in an allocation of its own, some
// 100 MB) are refused in a child that may grow by 64 MiB.
TEST(SoundDecoder, OggCommentsAreBoundedBeforeDecoding) {
  const Bytes ogg = encoded_sound(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000, 1, 800);
  ASSERT_FALSE(ogg.empty());
  // The bytes of the header besides its comments: magic, vendor, count, framing bit.
  constexpr uint32_t kFixed = 7 + 4 + 3 + 4 + 1;
  const struct Case {
    const char* what;
    uint32_t comments, length;
    const char* error;  // null: decodes
  } cases[] = {
      {"4096 empty comments", 4096, 0, nullptr},
      {"4097 empty comments", 4097, 0, "the sound file has 4097 comments (at most 4096)"},
      {"one comment a byte past 16 MiB", 1, (16u << 20) - kFixed - 3, "the sound file's comments take more than 16 MiB"},
  };
  for (const Case& c : cases) {
    const Bytes file = ogg_vorbis_with_comments(ogg, c.comments, c.length);
    auto decoded = decode_sound(file, kMixer);
    if (!c.error) {
      ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.error();
      EXPECT_NEAR(static_cast<double>(decoded->size()) / 4, 4410, 3000) << c.what;
      EXPECT_GT(declared_sound_bytes(file, kMixer), 0u) << c.what;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.what;
      EXPECT_EQ(decoded.error(), c.error) << c.what;
      EXPECT_EQ(declared_sound_bytes(file, kMixer), 0u) << c.what;
    }
  }
  const Bytes many = ogg_vorbis_with_comments(ogg, 2'000'000, 0);
  const auto run = ::zv::testing::run_bounded(
      [&] { return declared_sound_bytes(many, kMixer) == 0 && !decode_sound(many, kMixer).ok(); }, 64, 20);
  EXPECT_TRUE(run.finished) << run.why;
  EXPECT_LT(run.seconds, 5);
  RecordProperty("two million comments", std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
}

// An MP3 whose ID3v2 tag holds 20,000 malformed frames (a text of an unknown encoding in 7 bytes each;
// the decoder printed a line for each, 4 million for 26 MB) decodes, with nothing on standard error.
TEST(SoundDecoder, MalformedMp3TagsLeaveStandardErrorQuiet) {
  const Bytes mp3 = encoded_sound(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000, 1, 800);
  ASSERT_FALSE(mp3.empty());
  Bytes frames;
  for (int i = 0; i < 20000; ++i) {
    text(frames, "TXX");
    frames.insert(frames.end(), {0, 0, 1, 9});  // size 1, encoding 9
  }
  Bytes file;
  text(file, "ID3");
  file.insert(file.end(), {2, 0, 0});
  for (int shift : {21, 14, 7, 0}) file.push_back(static_cast<uint8_t>((frames.size() >> shift) & 0x7F));
  file.insert(file.end(), frames.begin(), frames.end());
  file.insert(file.end(), mp3.begin(), mp3.end());

  // The same MP3 inside a WAV file (format 0x55, MPEG layer 3, or 0x50 as the sub-format of an
  // extensible format) is read as the MP3 file it holds, by the same quiet reader.
  // (The format chunk of 0x55 is the one MP3 writers give, which the sound library's reader takes.)
  auto in_wav = [&](uint16_t format, const Bytes& inner) {
    const bool extensible = format == 0xFFFE;
    Bytes wav;
    text(wav, "RIFF");
    le(wav, static_cast<uint32_t>(4 + 8 + (extensible ? 40 : 30) + 8 + inner.size() + (inner.size() & 1)), 4);
    text(wav, "WAVEfmt ");
    le(wav, extensible ? 40 : 30, 4), le(wav, format, 2), le(wav, 1, 2), le(wav, 8000, 4), le(wav, 2000, 4);
    le(wav, 1, 2), le(wav, 0, 2), le(wav, extensible ? 22 : 12, 2);
    if (extensible) {
      le(wav, 0, 2), le(wav, 0, 4), le(wav, 0x50, 2);
      wav.insert(wav.end(), 14, 0);  // the rest of the sub-format's GUID
    } else {
      le(wav, 1, 2), le(wav, 2, 4), le(wav, 144, 2), le(wav, 1, 2), le(wav, 0, 2);  // id, flags, block, frames, delay
    }
    text(wav, "data");
    le(wav, static_cast<uint32_t>(inner.size()), 4);
    wav.insert(wav.end(), inner.begin(), inner.end());
    if (inner.size() & 1) wav.push_back(0);
    return wav;
  };
  const struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"an MP3 of 20,000 damaged tag frames", file},
      {"a WAV of format 0x55 holding it", in_wav(0x55, file)},
      {"an extensible WAV of sub-format 0x50 holding it", in_wav(0xFFFE, file)},
      {"a WAV of format 0x55 holding a bare MP3", in_wav(0x55, mp3)},
  };
  for (const Case& c : cases) {
    const std::string stderr_path = ::testing::TempDir() + "zv_mp3_tags_stderr.txt";
    const auto run = ::zv::testing::run_bounded(
        [&] {
          const int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (fd >= 0) ::dup2(fd, 2);
          return declared_sound_bytes(c.bytes, kMixer) > 0 && decode_sound(c.bytes, kMixer).ok();
        },
        256, 20);
    EXPECT_TRUE(run.finished) << c.what << ": " << run.why;
    std::ifstream in(stderr_path);
    std::stringstream err;
    err << in.rdbuf();
    EXPECT_EQ(err.str(), "") << c.what;
    auto decoded = decode_sound(c.bytes, kMixer);
    ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.error();
    EXPECT_NEAR(static_cast<double>(decoded->size()) / 4, 4410, 3000) << c.what;
  }
  // A WAV that says it holds MPEG audio and holds none is refused, quietly too.
  auto none = decode_sound(in_wav(0x55, Bytes(4000, 0x11)), kMixer);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("the sound file is damaged"), std::string::npos) << none.error();
}

// A WAV file's chunks and a FLAC file's metadata blocks are counted before the decoder reads any, and
// a file past the bounds is refused with that reason (the decoder's own gave "No 'data' chunk marker"
// for a WAV whose data chunk came after millions of others, and "unknown error" for large blocks).
TEST(SoundDecoder, ChunksAndMetadataBlocksAreCountedBeforeDecoding) {
  // A WAV of `chunks` chunks in all: its format chunk, empty chunks, then its data.
  auto wav_of_chunks = [](size_t chunks) {
    const Bytes plain = pcm_wav(8000, 1, 800);
    Bytes b(plain.begin(), plain.begin() + 36);  // RIFF header and format chunk
    for (size_t i = 2; i < chunks; ++i) text(b, "JUNK"), le(b, 0, 4);
    b.insert(b.end(), plain.begin() + 36, plain.end());
    const uint32_t size = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return b;
  };
  // A FLAC file with these blocks added after its stream information: (type, bytes).
  auto flac_with = [](const std::vector<std::pair<uint8_t, uint32_t>>& added) {
    const Bytes flac = silent_flac(8000, 1);
    size_t end = 4;
    size_t blocks = 0;
    bool last = false;
    while (!last && end + 4 <= flac.size()) {
      last = flac[end] & 0x80;
      end += 4 + ((size_t{flac[end + 1]} << 16) | (size_t{flac[end + 2]} << 8) | flac[end + 3]);
      ++blocks;
    }
    Bytes b(flac.begin(), flac.begin() + 4 + 4 + 34);
    const bool info_last = b[4] & 0x80;
    b[4] &= 0x7F;
    for (size_t i = 0; i < added.size(); ++i) {
      const bool ends = info_last && i + 1 == added.size();
      b.push_back(static_cast<uint8_t>(added[i].first | (ends ? 0x80 : 0)));
      for (int shift : {16, 8, 0}) b.push_back(static_cast<uint8_t>(added[i].second >> shift));
      if (added[i].first == 2) text(b, "zvzv"), b.insert(b.end(), added[i].second - 4, 0);
      else b.insert(b.end(), added[i].second, 0);
    }
    b.insert(b.end(), flac.begin() + 4 + 4 + 34, flac.end());
    return std::pair(b, blocks);
  };
  const size_t flac_blocks = flac_with({}).second;
  const std::vector<std::pair<uint8_t, uint32_t>> apps_at_bound(kMaxSoundMetadataBlocks - flac_blocks, {2, 4});
  std::vector<std::pair<uint8_t, uint32_t>> apps_past = apps_at_bound;
  apps_past.emplace_back(2, 4);
  const struct Shape {
    const char* what;
    Bytes bytes;
    const char* error;  // null: decodes
  } shapes[] = {
      {"a WAV of 1,024 chunks", wav_of_chunks(1024), nullptr},
      {"a WAV of 1,025 chunks", wav_of_chunks(1025), "the sound file has too many chunks (more than 1024)"},
      {"a WAV of 200,000 chunks", wav_of_chunks(200'000), "the sound file has too many chunks (more than 1024)"},
      {"a FLAC of 1,024 metadata blocks", flac_with(apps_at_bound).first, nullptr},
      {"a FLAC of 1,025 metadata blocks", flac_with(apps_past).first,
       "the sound file has too many metadata blocks (more than 1024)"},
      {"a FLAC of 16 MiB of padding and a small block", flac_with({{1, (16u << 20) - 1}, {2, 8}}).first, nullptr},
      {"a FLAC of metadata a byte past 16 MiB", flac_with({{4, (16u << 20) - 1}, {2, 4}}).first,
       "the sound file's metadata blocks take more than 16 MiB"},
  };
  for (const Shape& s : shapes) {
    const auto run = ::zv::testing::run_bounded(
        [&] { return decode_sound(s.bytes, kMixer).ok() == !s.error; }, 128 + s.bytes.size() / (1 << 20), 20);
    EXPECT_TRUE(run.finished) << s.what << ": " << run.why;
    auto decoded = decode_sound(s.bytes, kMixer);
    if (!s.error) {
      ASSERT_TRUE(decoded.ok()) << s.what << ": " << decoded.error();
      EXPECT_NEAR(static_cast<double>(decoded->size()) / 4, s.bytes[0] == 'R' ? 4410 : 44100, 64) << s.what;
      EXPECT_GT(declared_sound_bytes(s.bytes, kMixer), 0u) << s.what;
    } else {
      ASSERT_FALSE(decoded.ok()) << s.what;
      EXPECT_EQ(decoded.error(), s.error) << s.what;
      EXPECT_EQ(declared_sound_bytes(s.bytes, kMixer), 0u) << s.what;
    }
    RecordProperty(s.what, std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  }
}

// Every cut of a small file of each format: a WAV, FLAC or Ogg file is refused as cut off or damaged
// (a cut inside its first bytes is no sound at all); an MP3, which has no end to miss, plays as far
// as it goes or is refused. All in a child process under time and memory limits; standard error
// gets at most one line for each file.
TEST(SoundDecoder, EveryCutIsRefusedOrDecodedQuietly) {
  struct Seed {
    const char* what;
    Bytes bytes;
    bool may_decode;  // a cut file may play (the format does not say where it ends)
  };
  const Seed seeds[] = {
      {"WAV", pcm_wav(8000, 1, 256), false},
      {"FLAC", silent_flac(8000, 1), false},
      {"Ogg Vorbis", encoded_sound(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000, 1, 800), false},
      {"Ogg Opus", encoded_sound(SF_FORMAT_OGG | SF_FORMAT_OPUS, 8000, 1, 800), false},
      {"MP3", encoded_sound(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000, 1, 800), true},
  };
#if ZV_ASAN
  constexpr size_t kCutsPerSeed = 60;
#else
  constexpr size_t kCutsPerSeed = 600;
#endif
  const std::string report_path = ::testing::TempDir() + "zv_sound_cuts_report.txt";
  const std::string stderr_path = ::testing::TempDir() + "zv_sound_cuts_stderr.txt";
  size_t cuts = 0;
  for (const Seed& s : seeds) {
    ASSERT_FALSE(s.bytes.empty()) << s.what;
    ASSERT_TRUE(decode_sound(s.bytes, kMixer).ok()) << s.what;
    cuts += std::min(s.bytes.size(), kCutsPerSeed);
  }
  const auto run = ::zv::testing::run_bounded(
      [&] {
        const int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, 2);
        std::ofstream report(report_path, std::ios::trunc);
        for (const Seed& s : seeds) {
          const size_t stride = (s.bytes.size() + kCutsPerSeed - 1) / kCutsPerSeed;
          for (size_t keep = 0; keep < s.bytes.size(); keep += stride) {
            auto r = decode_sound(std::span(s.bytes.data(), keep), kMixer);
            const std::string why = r.ok() ? "decoded" : r.error();
            const bool fine = r.ok() ? s.may_decode
                                     : why.find("cut off") != std::string::npos ||
                                           why.find("damaged") != std::string::npos ||
                                           (keep < 12 && why.find("unsupported audio format") != std::string::npos);
            if (!fine) report << s.what << " cut to " << keep << " of " << s.bytes.size() << ": " << why << "\n";
          }
        }
        return true;
      },
      512, 60);
  EXPECT_TRUE(run.finished) << run.why;
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  EXPECT_EQ(slurp(report_path), "");
  const std::string err = slurp(stderr_path);
  EXPECT_LE(static_cast<size_t>(std::count(err.begin(), err.end(), '\n')), cuts) << err.substr(0, 2000);
  RecordProperty("cuts", std::to_string(cuts) + " in " + std::to_string(run.seconds) + " s, " +
                             std::to_string(run.peak_kib) + " KiB");
}

TEST(SoundDecoder, MutatedFilesDecodeOrFailCleanly) {
  const std::vector<std::string> seeds = [] {
    std::vector<std::string> out;
    for (const Bytes& b : {pcm_wav(8000, 1, 256), pcm_wav(44100, 2, 128), silent_flac(8000, 1), looping_module(),
                           pcm_wav(1, 1, 64), encoded_sound(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000, 1, 800),
                           encoded_sound(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000, 1, 800)})
      out.emplace_back(b.begin(), b.end());
    return out;
  }();
  uint64_t decoded = 0;
  const std::vector<std::string> pieces = {"RIFF", "WAVE", "fmt ", "data", "fLaC", "OggS", "ID3", "\xFF\xFB"};
  ::zv::testing::fuzz_each(seeds, pieces, 16384, [&](const std::string& input, std::uint64_t i) {
    auto r = decode_sound(std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()), kMixer);
    if (r.ok()) {
      ++decoded;
      // Nothing a few kilobytes hold decodes past the limit.
      EXPECT_LE(r->size(), size_t{kMaxSoundSeconds} * 44100 * 4 + 4096) << "input " << i;
    } else {
      EXPECT_FALSE(r.error().empty()) << "input " << i;
    }
  });
  RecordProperty("decoded", static_cast<int>(decoded));
}

}  // namespace
}  // namespace zv::audio
