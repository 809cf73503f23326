// Time and peak memory of the image decoder and the shader translation on small hostile inputs,
// each run in a child process of its own (a crash is reported as such, and one shape's memory does
// not count against the next). Shaders are also compiled by the GPU library when it can be loaded
// (OpenGL ES over llvmpipe, no window needed).
//
//   zv_bench_player_hostile_inputs [shape-name-part]
//
// prints one line per shape: what the player answered, wall time and the child's peak resident
// memory (getrusage's ru_maxrss).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/recording_renderer.h"
#include "gfx/texture_store.h"
#include "gfx/wgpu/wgpu_loader.h"
#include "gfx/wgpu/wgpu_renderer.h"
#include "interpreter/headless.h"
#include "support/image_files.h"
#include "syntax/shader_wgsl.h"
#include "util/base64.h"

namespace {

using Bytes = zv::testing::ImageBytes;

using zv::testing::image_detail::be16;
using zv::testing::image_detail::be32;
using zv::testing::image_detail::le16;
using zv::testing::image_detail::le32;

// The length counts the data alone while the CRC covers type and data, which is why the two are
// joined in body first.
void png_chunk(Bytes& b, const char* type, const Bytes& data) {
  be32(b, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  b.insert(b.end(), body.begin(), body.end());
  be32(b, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An RGBA PNG of w x h whose pixels are all 0: the image data compresses about a thousandfold.
Bytes png_of_zeros(std::uint32_t w, std::uint32_t h, bool with_data = true) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  png_chunk(b, "IHDR", ihdr);
  // Without data the claimed size costs nothing to write; the rows of a 100000 x 100000 picture
  // would take about 40 GB here.
  if (with_data) {
    // Each row has one filter byte before its pixels. At 8192 x 8192 that makes 32,769 bytes a row
    // and 268,443,648 bytes in raw.
    const std::size_t row = std::size_t{w} * 4 + 1;
    Bytes raw(row * h, 0);
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(len);
    compress2(z.data(), &len, raw.data(), static_cast<uLong>(raw.size()), 9);
    // compress2 has replaced len, the worst-case size, with the size really written.
    z.resize(len);
    png_chunk(b, "IDAT", z);
  }
  png_chunk(b, "IEND", {});
  return b;
}

// A grey JPEG of w x h: quantisation table, frame header, one-code Huffman tables and `scans` scans
// without coded data. Progressive when asked (each scan then a repeat of the first AC scan).
Bytes tiny_jpeg(std::uint32_t w, std::uint32_t h, int scans = 1, bool progressive = false, bool bad_dht = false) {
  Bytes b = {0xFF, 0xD8};
  b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  for (int i = 0; i < 64; ++i) b.push_back(1);
  b.insert(b.end(), {0xFF, static_cast<std::uint8_t>(progressive ? 0xC2 : 0xC0), 0x00, 0x0B, 0x08});
  be16(b, h);
  be16(b, w);
  b.insert(b.end(), {0x01, 0x01, 0x11, 0x00});
  if (bad_dht) {  // sixteen code lengths of 255 codes each: 4080 codes where 256 fit
    b.insert(b.end(), {0xFF, 0xC4});
    // The segment's length, 4099, agrees with the bytes that follow, so only the code counts are
    // impossible and the ordinary tables after it can still be found.
    be16(b, 2 + 1 + 16 + 16 * 255);
    b.push_back(0x00);
    for (int i = 0; i < 16; ++i) b.push_back(0xFF);
    for (int i = 0; i < 16 * 255; ++i) b.push_back(static_cast<std::uint8_t>(i));
  }
  for (std::uint8_t table : {0x00, 0x10}) {  // one code of length 1 each: DC 0, AC end of block
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, table, 0x01});
    for (int i = 0; i < 15; ++i) b.push_back(0);
    b.push_back(0x00);
  }
  // In a progressive file the first scan carries the DC coefficient and each later one
  // coefficients 1 to 63; a baseline scan covers 0 to 63 at once. A scan takes 11 bytes, so 10000
  // of them add 110,000.
  for (int s = 0; s < scans; ++s) {
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00});
    if (progressive && s > 0)
      b.insert(b.end(), {0x01, 0x3F, 0x00});
    else
      b.insert(b.end(), {0x00, static_cast<std::uint8_t>(progressive ? 0x00 : 0x3F), 0x00});
    // With the one-bit codes above, this byte is enough for four blocks of one DC and one AC code
    // each, while a grey 8192 x 8192 picture has 1,048,576 blocks.
    b.push_back(0x00);
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A GIF whose screen is 1 x 1 and whose first picture claims w x h.
Bytes gif_with_picture(std::uint32_t w, std::uint32_t h) {
  // The whole file is 35 bytes whatever w and h are. Both are 16-bit fields, so 65535 is the
  // largest claim: 4,294,836,225 pixels, just below 2^32.
  Bytes b = text_bytes("GIF89a");
  le16(b, 1);
  le16(b, 1);
  b.insert(b.end(), {0x80, 0x00, 0x00, 0, 0, 0, 255, 255, 255});
  b.push_back(0x2C);
  le16(b, 0);
  le16(b, 0);
  le16(b, w);
  le16(b, h);
  b.insert(b.end(), {0x00, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B});
  return b;
}

// A 16 x 16 grey TIFF whose tiles claim 65520 x 65520 pixels.
Bytes tiff_with_huge_tiles() {
  Bytes b = {'I', 'I', 42, 0};
  le32(b, 8);
  // Each row is tag, field type and value, in the ascending tag order TIFF asks for. 65520 is a
  // multiple of 16, as tile sides must be, and still fits a 16-bit value.
  const std::uint32_t tags[][3] = {{256, 3, 16}, {257, 3, 16}, {258, 3, 8},     {259, 3, 1},
                                   {262, 3, 1},  {277, 3, 1},  {322, 3, 65520}, {323, 3, 65520},
                                   {324, 4, 200}, {325, 4, 256}};
  le16(b, static_cast<std::uint32_t>(std::size(tags)));
  for (const auto& t : tags) {
    le16(b, t[0]);
    le16(b, t[1]);
    le32(b, 1);
    // Type 3 is a 16-bit value, held in the first half of the 4-byte value field; the padding
    // keeps every entry at 12 bytes, as the type 4 branch does.
    if (t[1] == 3) {
      le16(b, t[2]);
      le16(b, 0);
    } else {
      le32(b, t[2]);
    }
  }
  le32(b, 0);
  // The directory ends at byte 134, before the tile data at 200. The single tile has 256 bytes,
  // enough for 16 x 16 grey pixels but not for the 4,292,870,400 it claims.
  b.resize(200 + 256, 0x80);
  return b;
}

// The files come from a function so that main builds only the shapes its filter picks, one shape
// at a time. The name is both the printed label and the text the filter searches.
struct ImageShape {
  const char* name;
  std::function<std::vector<Bytes>()> files;  // loaded one after another under names of their own
};

std::vector<ImageShape> image_shapes() {
  return {
      {"PNG header of 100000 x 100000 (33 bytes)", [] { return std::vector<Bytes>{png_of_zeros(100000, 100000, false)}; }},
      {"JPEG of 8192 x 8192 in 169 bytes, loaded 8 times",
       [] { return std::vector<Bytes>(8, tiny_jpeg(8192, 8192)); }},
      {"PNG of 8192 x 8192 zeros (about 270 KB), loaded 8 times",
       [] { return std::vector<Bytes>(8, png_of_zeros(8192, 8192)); }},
      {"16-bit PGM of 20 bytes", [] { return std::vector<Bytes>{text_bytes("P5 100 100 65535\nab")}; }},
      {"JPEG with a DHT of 4080 codes", [] { return std::vector<Bytes>{tiny_jpeg(64, 64, 1, false, true)}; }},
      {"progressive JPEG of 2048 x 2048 with 10000 scans",
       [] { return std::vector<Bytes>{tiny_jpeg(2048, 2048, 10000, true)}; }},
      {"GIF of a 1 x 1 screen with a 65535 x 65535 picture",
       [] { return std::vector<Bytes>{gif_with_picture(65535, 65535)}; }},
      {"TIFF of 16 x 16 with 65520 x 65520 tiles", [] { return std::vector<Bytes>{tiff_with_huge_tiles()}; }},
  };
}

// The source is built by run_shader in the child, before its clock starts.
struct ShaderShape {
  const char* name;
  std::function<std::string()> source;
};

// Both pieces are pasted in as they are, so params and lines must bring their own indentation and
// end each line with a newline.
std::string shader_program(const std::string& params, const std::string& lines) {
  return "SHADER \"s\"\n" + params + "  WHEN DRAWING\n" + lines + "  END WHEN\nEND SHADER\n";
}

// The first term is written outside the loop, so 301 terms give 300 additions in a flat chain,
// unlike the nested shape below.
std::string sum_of(int terms) {
  std::string s = "    x = 0.001";
  for (int i = 1; i < terms; ++i) s += " + 0.001";
  return s + "\n    SET COLOR = IMAGE * x\n";
}

std::vector<ShaderShape> shader_shapes() {
  return {
      {"sum of 301 terms", [] { return shader_program("", sum_of(301)); }},
      {"sum of 20000 terms", [] { return shader_program("", sum_of(20000)); }},
      {"right-nested sum 200 deep",
       [] {
         std::string e = "1";
         // Each pass wraps the previous expression, so the innermost 1 ends up inside 200 pairs of
         // parentheses.
         for (int i = 0; i < 200; ++i) e = "0.001 + (" + e + ")";
         return shader_program("", "    x = " + e + "\n    SET COLOR = IMAGE * x\n");
       }},
      {"parameters named loop, const and override",
       [] {
         // The three names are keywords in WGSL, so they cannot stand as identifiers in the
         // generated text.
         return shader_program("  USE NUMBER loop\n  USE NUMBER const\n  USE NUMBER override\n",
                               "    SET COLOR = IMAGE * loop + IMAGE * const - IMAGE * override\n");
       }},
      {"17 COLOR parameters (68 slots)",
       [] {
         std::string p;
         // Each colour takes four slots, so 17 make 68. The shader reads c16, the last one
         // declared.
         for (int i = 0; i < 17; ++i) p += "  USE COLOR c" + std::to_string(i) + "\n";
         return shader_program(p, "    SET COLOR = IMAGE * c16\n");
       }},
      {"5 IMAGE parameters",
       [] {
         std::string p;
         for (int i = 0; i < 5; ++i) p += "  USE IMAGE t" + std::to_string(i) + "\n";
         return shader_program(p, "    SET COLOR = SAMPLE(t4, UV)\n");
       }},
      {"5000 assignments",
       [] {
         std::string l;
         // Every assignment has a variable of its own, and only the last, v4999, reaches the
         // colour.
         for (int i = 0; i < 5000; ++i) l += "    v" + std::to_string(i) + " = UV.x * " + std::to_string(i) + "\n";
         return shader_program("", l + "    SET COLOR = IMAGE * v4999\n");
       }},
  };
}

std::string program_dir() {
  // readlink adds no terminating zero, so the string is built from the returned length; a failed
  // call gives an empty string. For /a/b/prog the result is /a/b.
  char buf[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.rfind('/'));
}

// Keeps an error on the one line a shape is allowed: it cuts at the first newline, then at max
// characters. The first cut's own dots count towards max.
std::string first_line(std::string s, std::size_t max = 150) {
  if (auto nl = s.find('\n'); nl != std::string::npos) s = s.substr(0, nl) + " ...";
  if (s.size() > max) s = s.substr(0, max) + "...";
  return s;
}

// In the child: loads each file (Base64, as the engine receives it) and prints the answers.
void run_image(const std::vector<Bytes>& files) {
  zv::gfx::RecordingRenderer renderer;
  renderer.logging = false;
  zv::gfx::TextureStore store;
  std::vector<std::string> texts;
  // The Base64 texts are made before the clock starts, so the time covers decoding and storing
  // only.
  for (const auto& f : files) texts.push_back(zv::base64::encode(f));
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t loaded = 0;
  std::string first_error;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    bytes = files[i].size();
    // Every file gets a name of its own, so copies of one picture add up in the store instead of
    // replacing each other. The pixels held under other names go to the decoder with each file.
    const std::string name = "img" + std::to_string(i);
    auto decoded = zv::gfx::decode_base64_image(texts[i], store.held_pixels_besides(name));
    // A refused file does not end the run: the rest are still tried, and only the first error is
    // kept for the report.
    if (!decoded.ok()) {
      if (first_error.empty()) first_error = decoded.error();
      continue;
    }
    auto r = store.store_decoded(name, std::move(decoded).value(), std::nullopt, std::nullopt, renderer);
    if (r.ok())
      ++loaded;
    else if (first_error.empty())
      first_error = r.error();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu of %zu loaded in %.1f ms (file %llu bytes)%s%s\n", loaded, files.size(), ms,
              static_cast<unsigned long long>(bytes), first_error.empty() ? "" : "; ",
              first_line(first_error).c_str());
}

// In the child: translates the shader and compiles it when the GPU library is there.
void run_shader(const ShaderShape& shape) {
  const std::string source = shape.source();
  const auto t0 = std::chrono::steady_clock::now();
  auto program = zv::interpreter::load_program(source, "main.bas");
  if (!program.ok()) {
    std::printf("does not parse: %s\n", first_line(program.error()).c_str());
    return;
  }
  const zv::syntax::stmt::ShaderDef* def = nullptr;
  // Points into the loaded program, which must outlive def. Every shape's source has a SHADER
  // block; without one def would stay null and be dereferenced below.
  for (const auto& st : program.value()->statements)
    if (const auto* d = st.as<zv::syntax::stmt::ShaderDef>()) def = d;
  auto generated = zv::syntax::generate_shader_wgsl(*def, "s");
  const auto t1 = std::chrono::steady_clock::now();
  const double translate_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  if (!generated.ok()) {
    std::printf("refused before the GPU (%.1f ms to read and translate): %s\n", translate_ms,
                first_line(generated.error()).c_str());
    return;
  }
  // The final 0 keeps a platform already set in the environment. It has to be set before the
  // renderer starts up.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  // The second path, relative to this program's own folder, is tried only when the default load
  // fails.
  if (!zv::gfx::wgpu::load_webgpu().ok() &&
      !zv::gfx::wgpu::load_webgpu(program_dir() + "/../_deps/dawn-npm/package/libwebgpu_wrapper.so").ok()) {
    std::printf("translated in %.1f ms (%zu bytes of WGSL); no GPU library to compile it\n", translate_ms,
                generated->wgsl.size());
    return;
  }
  zv::gfx::WgpuRenderer renderer;
  if (auto st = renderer.init_offscreen(64, 64, WGPUTextureFormat_RGBA8Unorm); !st) {
    std::printf("translated in %.1f ms; no GPU: %s\n", translate_ms, st.error().c_str());
    return;
  }
  // The clock starts after the device is set up, so the compile time covers create_shader alone.
  const auto t2 = std::chrono::steady_clock::now();
  auto made = renderer.create_shader("s", generated->wgsl, generated->param_slots, generated->image_bindings,
                                     generated->defaults);
  const double compile_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t2).count();
  std::printf("translated in %.1f ms (%zu bytes of WGSL), compiled in %.1f ms: %s\n", translate_ms,
              generated->wgsl.size(), compile_ms, made.ok() ? "ok" : first_line(made.error()).c_str());
}

void measure(const char* kind, const char* name, const std::function<void()>& body) {
  // Text still buffered here would be copied into the child by fork and printed twice.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::printf("%-8s %-58s ", kind, name);
    body();
    // _exit skips the normal clean-up, including the flush of stdout, so the child's line has to
    // be pushed out first.
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage use{};
  // wait4 gives the usage of this one child; RUSAGE_CHILDREN would give the largest peak among all
  // children waited for so far.
  wait4(pid, &status, 0, &use);
  // The label is printed again because the line a killed child had begun may be lost with its
  // buffer.
  if (WIFSIGNALED(status))
    std::printf("%-8s %-58s ended by signal %d (%s)\n", kind, name, WTERMSIG(status), strsignal(WTERMSIG(status)));
  // Linux gives ru_maxrss in kilobytes, so 204800 is shown as 200.0 MB.
  std::printf("%-8s %-58s -> peak %.1f MB\n", "", "", static_cast<double>(use.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // The argument matches any part of a shape's name, with case: "JPEG" picks the three JPEG
  // shapes. Without it every shape runs.
  const std::string only = argc > 1 ? argv[1] : "";
  for (const auto& s : image_shapes()) {
    if (!only.empty() && std::string(s.name).find(only) == std::string::npos) continue;
    const std::vector<Bytes> files = s.files();  // made here, so the child's peak is the loading's
    measure("image", s.name, [&] { run_image(files); });
  }
  for (const auto& s : shader_shapes())
    if (only.empty() || std::string(s.name).find(only) != std::string::npos)
      measure("shader", s.name, [&] { run_shader(s); });
  // A shape that crashed does not change the exit status; it shows only in the printed lines.
  return 0;
}
