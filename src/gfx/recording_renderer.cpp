/*
 * Implements the renderer in plain memory, so that its effects can be inspected without a GPU.
 * Textures are RGBA byte arrays held in a map by id; draw_to_texture runs its callback against a
 * SoftwareRecorder, which paints simple shapes into the target's bytes and logs each step in
 * draws. The calls that draw to the screen only write a line of text and change no pixels. Many
 * methods ask failing() with their own name and return an error when it says so, which lets a
 * refusal be played through. With logging off the text is mostly not even built, but the pixel
 * work and the results stay the same.
 */
#include "gfx/recording_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zv::gfx {

namespace {

// A missing source rectangle is written as "-", so a draw of the whole texture can be told from
// one that names the full rectangle.
std::string src_text(SourceRect s) {
  if (!s.present) return "-";
  return std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.width) + "," +
         std::to_string(s.height);
}

// %g keeps six significant digits and drops trailing zeros: 1.0f gives "1", 0.1f gives "0.1" and
// 1234567 gives "1.23457e+06". Values that differ only beyond the sixth digit therefore look the
// same in the log.
std::string num(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return buf;
}

void append_point(std::string& line, char sep, Vec2 p) {
  line += sep;
  line += num(p.x);
  line += ',';
  line += num(p.y);
}

// Applies the steps of one draw callback to a CPU texture and logs them.
class SoftwareRecorder : public DrawRecorder {
 public:
  SoftwareRecorder(RecordingRenderer& owner, TextureId target) : owner_(owner), target_(target) {}

  // The colour stays in force for the later clear, line, point and rectangle steps of this
  // callback; the texture draws take their colours from the source instead.
  void set_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
    c_ = {r, g, b, a};
    if (owner_.logging)
      log("set_color " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," +
          std::to_string(a));
  }
  // Replaces every pixel including its alpha, so clearing with 0,0,0,0 makes the texture
  // transparent instead of leaving it as it was.
  void clear() override {
    if (owner_.logging) log("clear");
    auto* t = tex();
    paint(t->rgba.data(), t->rgba.size() / 4, c_);
  }
  void line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    if (owner_.logging)
      log("line " + std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," +
          std::to_string(y2));
    // Bresenham in 64-bit so extreme coordinates cannot overflow.
    int64_t x = x1, y = y1;
    // dy is kept negative, so one error term e serves both axes. From 0,0 to 3,1: dx = 3, dy = -1,
    // e = 2, and the pixels set are 0,0, then 1,0, then 2,1, then 3,1. Both end points are drawn.
    const int64_t dx = std::llabs(int64_t{x2} - x1), dy = -std::llabs(int64_t{y2} - y1);
    const int64_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int64_t e = dx + dy;
    // Bounds the work for extreme coordinates: at most a million pixels are visited, and those
    // outside the texture count too, because put() drops them while the walk goes on.
    for (int64_t guard = 0; guard < 1'000'000; ++guard) {
      put(x, y, c_);
      if (x == x2 && y == y2) break;
      // Taken once before either test, so that both axes can move in the same pass and give a
      // diagonal step.
      const int64_t e2 = 2 * e;
      if (e2 >= dy) {
        e += dy;
        x += sx;
      }
      if (e2 <= dx) {
        e += dx;
        y += sy;
      }
    }
  }
  void point(std::int32_t x, std::int32_t y) override {
    if (owner_.logging) log("point " + std::to_string(x) + "," + std::to_string(y));
    put(x, y, c_);
  }
  void fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    if (owner_.logging)
      log("fill_rect " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
          std::to_string(h));
    // A zero or negative size paints nothing, as fill() then finds an empty range.
    fill(x, y, w, h);
  }
  void rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) override {
    if (owner_.logging)
      log("rect " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
          std::to_string(h));
    // The outline lies inside the w by h area. Top and bottom rows take the full width and the
    // sides only the rows between, so no pixel is painted twice. A 4x3 rectangle at 0,0 fills rows
    // 0 and 2 and then one pixel each at 0,1 and 3,1. A height of 1 is just the top row, and a
    // width of 1 has no separate right side.
    if (w == 0 || h == 0) return;
    // Widened so that y + H - 1 and x + W - 1 cannot wrap for large unsigned sizes.
    const int64_t W = w, H = h;
    fill(x, y, W, 1);
    if (H > 1) fill(x, y + H - 1, W, 1);
    if (H > 2) {
      fill(x, y + 1, 1, H - 2);
      if (W > 1) fill(x + W - 1, y + 1, 1, H - 2);
    }
  }
  void draw_texture(TextureId texture, std::optional<TexRegion> source, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height) override {
    std::string s = source ? std::to_string(source->x) + "," + std::to_string(source->y) + "," +
                                 std::to_string(source->width) + "," + std::to_string(source->height)
                           : "-";
    if (owner_.logging)
      log("draw_texture " + std::to_string(texture) + " src=" + s + " dst=" + std::to_string(x) + "," +
          std::to_string(y) + "," + std::to_string(width) + "," + std::to_string(height));
    const auto* src = owner_.tex(texture);
    // The step has been logged by now even if the texture is unknown. Negative sizes do not mirror
    // the picture; they draw nothing.
    if (!src || width <= 0 || height <= 0) return;
    // Without a region the whole source texture is stretched over the destination.
    const TexRegion r = source.value_or(TexRegion{0, 0, src->width, src->height});
    if (r.width == 0 || r.height == 0) return;
    // Nearest-neighbour stretch, replacing the destination pixels (enough for tests).
    for (int64_t dy = 0; dy < height && dy < 4096; ++dy) {
      for (int64_t dx = 0; dx < width && dx < 4096; ++dx) {
        // The integer division rounds down: a region 2 pixels wide stretched to 5 reads source
        // columns 0, 0, 0, 1, 1. Multiplying before dividing is what keeps the fraction.
        const int64_t sx = r.x + dx * r.width / width, sy = r.y + dy * r.height / height;
        // Where the region reaches past the source texture, the destination keeps its old pixels.
        if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) continue;
        const size_t i = (static_cast<size_t>(sy) * src->width + static_cast<size_t>(sx)) * 4;
        // The source's alpha is copied as it is; neither set_blend nor the texture's own alpha and
        // flag values have an effect here.
        put(x + dx, y + dy, {src->rgba[i], src->rgba[i + 1], src->rgba[i + 2], src->rgba[i + 3]});
      }
    }
  }
  // Only logged: the target's pixels do not change, so the effect of a quad can be seen in draws
  // but not through pixel().
  void draw_texture_quad(TextureId texture, std::optional<TexRegion> source, const std::array<Vec2, 4>& c,
                         const std::array<Vec2, 4>& uv) override {
    if (!owner_.logging) return;
    std::string s = source ? std::to_string(source->x) + "," + std::to_string(source->y) + "," +
                                 std::to_string(source->width) + "," + std::to_string(source->height)
                           : "-";
    std::string line = "draw_texture_quad " + std::to_string(texture) + " src=" + s + " corners=";
    for (auto& p : c) line += num(p.x) + "," + num(p.y) + ";";
    line += " uv=";
    for (auto& p : uv) line += num(p.x) + "," + num(p.y) + ";";
    if (owner_.logging) log(line);
  }
  // Logs the points and fills nothing, whatever colour is set.
  void fill_polygon(std::vector<Vec2> points) override {
    if (!owner_.logging) return;
    std::string line = "fill_polygon";
    for (auto& p : points) append_point(line, ' ', p);
    log(line);
  }
  void draw_textured_polygon(TextureId texture, std::vector<Vec2> points, std::vector<Vec2> uvs) override {
    if (!owner_.logging) return;
    std::string line = "draw_textured_polygon " + std::to_string(texture);
    for (size_t i = 0; i < points.size(); ++i) {
      append_point(line, ' ', points[i]);
      // Each point is written as " x,y/u,v"; a point beyond the end of uvs gets no "/u,v" part, so
      // lists of unequal length are accepted.
      if (i < uvs.size()) append_point(line, '/', uvs[i]);
    }
    log(line);
  }
  void set_blend(bool blend) override { log(std::string("set_blend ") + (blend ? "1" : "0")); }

 private:
  // Looked up again for each step. operator[] would add an empty texture for an unknown id, which
  // is why draw_to_texture checks that the target exists before it makes a recorder.
  RecordingRenderer::Texture* tex() { return &owner_.textures[target_]; }
  // Each step is prefixed with the target's id, as in "5: clear", because the steps for all
  // targets share one list.
  void log(std::string s) {
    if (owner_.logging) owner_.draws.push_back(std::to_string(target_) + ": " + s);
  }
  // The one place where single pixels are clipped; line, point and draw_texture rely on it and
  // pass coordinates outside the texture. Rows follow each other without padding, 4 bytes a pixel:
  // in a texture 10 wide, pixel 3,2 starts at byte (2 * 10 + 3) * 4 = 92.
  void put(int64_t x, int64_t y, const std::array<std::uint8_t, 4>& c) {
    auto* t = tex();
    if (x < 0 || y < 0 || x >= t->width || y >= t->height) return;
    const size_t i = (static_cast<size_t>(y) * t->width + static_cast<size_t>(x)) * 4;
    std::copy(c.begin(), c.end(), t->rgba.begin() + i);
  }
  // Clips the rectangle to the texture first and then paints row by row. x1 and y1 lie one past
  // the last pixel: x = -2 with w = 5 becomes the columns 0 to 2.
  void fill(int64_t x, int64_t y, int64_t w, int64_t h) {
    auto* t = tex();
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + w, t->width), y1 = std::min<int64_t>(y + h, t->height);
    // Needed before the cast below, where a negative width would turn into a huge pixel count. An
    // empty range of rows needs no test, since the loop does not run.
    if (x0 >= x1) return;
    for (int64_t yy = y0; yy < y1; ++yy)
      paint(t->rgba.data() + (static_cast<size_t>(yy) * t->width + static_cast<size_t>(x0)) * 4,
            static_cast<size_t>(x1 - x0), c_);
  }
  // Sets `pixels` pixels from `p` on to one colour: the first, then doubling copies of those done.
  static void paint(std::uint8_t* p, size_t pixels, const std::array<std::uint8_t, 4>& c) {
    // Guards the first memcpy, which would otherwise write 4 bytes into an empty texture.
    if (pixels == 0) return;
    std::memcpy(p, c.data(), 4);
    for (size_t done = 4, all = pixels * 4; done < all;) {
      // Never more than is already done, so source and destination do not overlap, as memcpy
      // requires. For 5 pixels, 20 bytes, the filled length grows 4, 8, 16, 20.
      const size_t n = std::min(done, all - done);
      std::memcpy(p + done, p, n);
      done += n;
    }
  }

  RecordingRenderer& owner_;
  TextureId target_;
  // Opaque white until the first set_color. Each draw_to_texture call makes a new recorder, so no
  // colour carries over from an earlier callback.
  std::array<std::uint8_t, 4> c_{255, 255, 255, 255};
};

}  // namespace

const RecordingRenderer::Texture* RecordingRenderer::tex(TextureId id) const {
  auto it = textures.find(id);
  return it == textures.end() ? nullptr : &it->second;
}

// Packs the pixel with red in the lowest byte: r, g, b, a of 1, 2, 3, 4 give 0x04030201. An
// unknown texture or a position outside it gives 0, the same value as a fully transparent black
// pixel.
std::uint32_t RecordingRenderer::pixel(TextureId id, std::int32_t x, std::int32_t y) const {
  const auto* t = tex(id);
  if (!t || x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= t->width ||
      static_cast<std::uint32_t>(y) >= t->height)
    return 0;
  const size_t i = (static_cast<size_t>(y) * t->width + static_cast<size_t>(x)) * 4;
  return static_cast<std::uint32_t>(t->rgba[i]) | (static_cast<std::uint32_t>(t->rgba[i + 1]) << 8) |
         (static_cast<std::uint32_t>(t->rgba[i + 2]) << 16) |
         (static_cast<std::uint32_t>(t->rgba[i + 3]) << 24);
}

std::vector<std::string> RecordingRenderer::calls_starting(const std::string& prefix) const {
  std::vector<std::string> out;
  // rfind with position 0 can only match at the start of the call's text. An empty prefix matches
  // every call.
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

// Begins with a space, ready to be appended to a draw's line; a tag that is not set shows as "-".
std::string RecordingRenderer::tags() const {
  return " tag8=" + (tag8_ ? std::to_string(*tag8_) : std::string("-")) +
         " tag16=" + (tag16_ ? std::to_string(*tag16_) : std::string("-"));
}

Result<WindowMetrics> RecordingRenderer::create_window(std::uint32_t width, std::uint32_t height,
                                                       float scale_x, float scale_y, const std::string& title,
                                                       bool fullscreen) {
  if (logging)
    log("create_window " + std::to_string(width) + "x" + std::to_string(height) + " " + num(scale_x) + "," +
        num(scale_y) + " '" + title + "' " + (fullscreen ? "full" : "windowed"));
  // A refused window leaves the stored sizes and window_ as they were, though the attempt has been
  // logged.
  if (failing("create_window")) return err(std::string("no suitable GPU adapter"));
  window_ = true;
  win_w_ = width;
  win_h_ = height;
  // The logical size starts equal to the window size. The scale factors are only logged and do not
  // change the metrics returned.
  logical_w_ = width;
  logical_h_ = height;
  return WindowMetrics{width, height, 0.0f, 0.0f, 1.0f};
}

void RecordingRenderer::set_title(const std::string& title) { log("set_title '" + title + "'"); }

// Changes the logical size alone; the window size set by create_window stays.
void RecordingRenderer::set_logical_size(std::uint32_t width, std::uint32_t height) {
  logical_w_ = width;
  logical_h_ = height;
}

Result<TextureId> RecordingRenderer::create_render_target(std::uint32_t width, std::uint32_t height) {
  if (logging) log("create_render_target " + std::to_string(width) + "x" + std::to_string(height));
  if (failing("create_render_target")) return err(std::string("render target refused"));
  // Multiplied in 64 bits so that large sizes cannot wrap past the limit of 2^26 pixels: 8192x8192
  // is exactly that and is accepted, one more column is refused. A zero size passes here, unlike
  // in create_texture.
  if (static_cast<std::uint64_t>(width) * height > (1ull << 26)) return err(std::string("texture too large"));
  Texture t;
  t.width = width;
  t.height = height;
  // A new target starts as transparent black.
  t.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  t.render_target = true;
  // The counter is shared by all the methods that create textures and moves on only on success;
  // freeing a texture does not give its id back.
  const TextureId id = next_id_++;
  textures[id] = std::move(t);
  return id;
}

Result<TextureId> RecordingRenderer::create_texture(std::uint32_t width, std::uint32_t height,
                                                    const std::vector<std::uint8_t>& rgba) {
  if (logging) log("create_texture " + std::to_string(width) + "x" + std::to_string(height));
  if (failing("create_texture")) return err(std::string("texture refused"));
  if (width == 0 || height == 0) return err(std::string("zero-size texture"));
  // The data must be tightly packed RGBA, exactly width * height * 4 bytes.
  if (rgba.size() != static_cast<size_t>(width) * height * 4)
    return err(std::string("pixel data size mismatch"));
  Texture t;
  t.width = width;
  t.height = height;
  t.rgba = rgba;
  const TextureId id = next_id_++;
  textures[id] = std::move(t);
  return id;
}

// Replaces the whole contents; the size stays, and data of another length is refused with the old
// pixels intact. bytes_per_row is only logged, so rows are taken as tightly packed.
Status RecordingRenderer::update_texture(TextureId id, const std::vector<std::uint8_t>& rgba,
                                         std::uint32_t bytes_per_row) {
  if (logging) log("update_texture " + std::to_string(id) + " pitch=" + std::to_string(bytes_per_row));
  auto it = textures.find(id);
  if (it == textures.end()) return err(std::string("unknown texture"));
  if (rgba.size() != it->second.rgba.size()) return err(std::string("pixel data size mismatch"));
  it->second.rgba = rgba;
  return {};
}

// Freeing an unknown id is logged and otherwise does nothing.
void RecordingRenderer::free_texture(TextureId id) {
  if (logging) log("free_texture " + std::to_string(id));
  textures.erase(id);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> RecordingRenderer::texture_size(TextureId id) const {
  const auto* t = tex(id);
  if (!t) return std::nullopt;
  return std::make_pair(t->width, t->height);
}

// Stores the value beside the texture without changing its bytes, so pixel() and read_pixels still
// give the alpha that was drawn.
void RecordingRenderer::set_texture_alpha(TextureId id, std::uint8_t alpha) {
  if (logging) log("set_texture_alpha " + std::to_string(id) + " " + std::to_string(alpha));
  if (auto it = textures.find(id); it != textures.end()) it->second.alpha = alpha;
}

void RecordingRenderer::set_texture_flag(TextureId id, bool blend) {
  if (logging) log("set_texture_flag " + std::to_string(id) + " " + (blend ? "1" : "0"));
  if (auto it = textures.find(id); it != textures.end()) it->second.flag = blend;
}

Status RecordingRenderer::draw_to_texture(TextureId target, const DrawCallback& draw) {
  if (logging) log("draw_to_texture " + std::to_string(target));
  if (failing("draw_to_texture")) return err(std::string("draw refused"));
  // Both refusals come before the callback, so on an error none of its steps has run.
  if (textures.count(target) == 0) return err(std::string("Target texture not found"));
  // The recorder lives only for this call, and the callback runs before the method returns; it
  // must not keep a reference to the recorder.
  SoftwareRecorder rec(*this, target);
  draw(rec);
  return {};
}

Status RecordingRenderer::set_pixel(TextureId id, std::int32_t x, std::int32_t y, std::uint8_t r,
                                    std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (logging)
    log("set_pixel " + std::to_string(id) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
        std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(a));
  auto it = textures.find(id);
  if (it == textures.end()) return err(std::string("unknown texture"));
  auto& t = it->second;
  // A position outside the texture is no error: the call succeeds and changes nothing. Only an
  // unknown texture is refused.
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= t.width || static_cast<std::uint32_t>(y) >= t.height)
    return {};
  const size_t i = (static_cast<size_t>(y) * t.width + static_cast<size_t>(x)) * 4;
  t.rgba[i] = r;
  t.rgba[i + 1] = g;
  t.rgba[i + 2] = b;
  t.rgba[i + 3] = a;
  return {};
}

// Returns the region's rows from top to bottom, 4 bytes a pixel, or the whole texture without a
// region. Pixels outside the texture come from pixel() as zeros, so the result has the region's
// full size even where it overlaps the edge.
Result<std::vector<std::uint8_t>> RecordingRenderer::read_pixels(TextureId id,
                                                                 std::optional<PixelRegion> region) {
  const auto* t = tex(id);
  if (!t) return err(std::string("Source texture not found"));
  const PixelRegion r = region.value_or(PixelRegion{0, 0, t->width, t->height});
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const std::uint32_t p =
          pixel(id, static_cast<std::int32_t>(r.x + x), static_cast<std::int32_t>(r.y + y));
      // Undoes the packing of pixel(), lowest byte first, which gives the order red, green, blue,
      // alpha.
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
    }
  return out;
}

Result<TextureId> RecordingRenderer::copy_texture_region(TextureId source, PixelRegion region) {
  if (logging)
    log("copy_texture_region " + std::to_string(source) + " " + std::to_string(region.x) + "," +
        std::to_string(region.y) + "," + std::to_string(region.width) + "," + std::to_string(region.height));
  if (textures.count(source) == 0) return err(std::string("Source texture not found"));
  if (region.width == 0 || region.height == 0) return err(std::string("Cannot copy zero-size region"));
  if (failing("copy_texture_region")) return err(std::string("copy refused"));
  // Cannot fail, as the source was found above, so the value is taken below without a test. Parts
  // of the region outside the source become transparent black in the copy.
  auto px = read_pixels(source, region);
  Texture t;
  t.width = region.width;
  t.height = region.height;
  t.rgba = std::move(px.value());
  const TextureId id = next_id_++;
  textures[id] = std::move(t);
  return id;
}

// Refuses every request and queues nothing, so a caller has to handle the error or fall back on
// read_pixels.
Status RecordingRenderer::read_pixels_async(const PixelReadRequest&) {
  return err(std::string("Async pixel reads not supported by this renderer"));
}

std::vector<PixelReadResult> RecordingRenderer::poll_pixel_reads() {
  std::vector<PixelReadResult> out;
  // The swap leaves the list empty, so each result is handed out once.
  out.swap(pending_reads);
  return out;
}

// Clears the screen in the log only; the textures are not touched. The clear of a draw callback is
// a separate step and does change pixels.
void RecordingRenderer::clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (logging)
    log("clear " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," +
        std::to_string(a));
}

// Succeeds without looking the id up, so a draw of a freed or unknown texture shows only as an id
// in the log.
Status RecordingRenderer::draw_texture(TextureId id, SourceRect source, DestRect dest) {
  if (logging)
    log("draw_texture " + std::to_string(id) + " src=" + src_text(source) + " dst=" + std::to_string(dest.x) +
        "," + std::to_string(dest.y) + "," + std::to_string(dest.width) + "," + std::to_string(dest.height) +
        tags());
  return {};
}

Status RecordingRenderer::draw_texture_quad(TextureId id, SourceRect source,
                                            const std::array<Vec2, 4>& corners,
                                            const std::array<Vec2, 4>& uvs) {
  if (!logging) return {};
  std::string line = "draw_texture_quad " + std::to_string(id) + " src=" + src_text(source) + " corners=";
  for (auto& p : corners) line += num(p.x) + "," + num(p.y) + ";";
  line += " uv=";
  for (auto& p : uvs) line += num(p.x) + "," + num(p.y) + ";";
  if (logging) log(line + tags());
  return {};
}

void RecordingRenderer::render() {
  // Counted with logging off as well, unlike the "render" line.
  ++render_count;
  if (logging) log("render");
}

Result<std::vector<std::uint8_t>> RecordingRenderer::take_captured_frame() {
  return err(std::string("no captured frame"));
}

std::vector<RawWindowEvent> RecordingRenderer::poll_events() {
  // Each poll hands out one scripted batch, so the batches fall on successive polls. An empty
  // batch in the queue stands for a poll without events.
  if (scripted_events.empty()) return {};
  auto batch = std::move(scripted_events.front());
  scripted_events.pop_front();
  return batch;
}

Status RecordingRenderer::set_cursor_texture(const std::vector<std::uint8_t>&, std::uint32_t width,
                                             std::uint32_t height, std::int32_t hotspot_x,
                                             std::int32_t hotspot_y) {
  if (logging)
    log("set_cursor_texture " + std::to_string(width) + "x" + std::to_string(height) + " " +
        std::to_string(hotspot_x) + "," + std::to_string(hotspot_y));
  return {};
}

void RecordingRenderer::clear_cursor_texture() { log("clear_cursor_texture"); }

// Answers every question with no, without waiting for anyone.
bool RecordingRenderer::confirm_dialog(const std::string&, const std::string&) { return false; }

// The WGSL text is not parsed and the name is not remembered: errors come from failing() alone,
// and set_layer_shader and set_sprite_shader accept names that were never created.
Status RecordingRenderer::create_shader(const std::string& name, const std::string&,
                                        const std::map<std::string, std::uint64_t>&,
                                        const std::map<std::string, std::uint32_t>&,
                                        const std::map<std::string, float>&) {
  if (logging) log("create_shader " + name);
  if (failing("create_shader")) return err(std::string("WGSL parse error"));
  return {};
}

Status RecordingRenderer::set_sprite_shader(std::uint16_t sprite, const std::optional<std::string>& shader,
                                            const ShaderParams& params, const ShaderImages& images) {
  std::string line = "set_sprite_shader " + std::to_string(sprite) + " " + shader.value_or("-");
  for (auto& [k, v] : params) line += " " + k + "=" + num(v);
  // Images are written as "=#id" to tell them from number parameters, and a missing shader name as
  // "-".
  for (auto& [k, v] : images) line += " " + k + "=#" + std::to_string(v);
  if (logging) log(line);
  if (failing("set_sprite_shader")) return err(std::string("Shader not found"));
  return {};
}

// The line holds just the number of parameters, not their names or values.
Status RecordingRenderer::update_sprite_shader_params(std::uint16_t sprite, const ShaderParams& params,
                                                      std::uint32_t tick) {
  if (logging)
    log("update_sprite_shader_params " + std::to_string(sprite) + " n=" + std::to_string(params.size()) +
        " tick=" + std::to_string(tick));
  if (failing("update_sprite_shader_params")) return err(std::string("Sprite has no shader"));
  return {};
}

// The tags stay in force for later draws until they are set again; passing nothing clears them.
void RecordingRenderer::set_draw_tag16(std::optional<std::uint16_t> tag) { tag16_ = tag; }
void RecordingRenderer::set_draw_tag8(std::optional<std::uint8_t> tag) { tag8_ = tag; }

Status RecordingRenderer::set_layer_shader(std::uint8_t layer, const std::optional<std::string>& shader,
                                           const ShaderParams& params, const ShaderImages& images) {
  std::string line = "set_layer_shader " + std::to_string(layer) + " " + shader.value_or("-");
  for (auto& [k, v] : params) line += " " + k + "=" + num(v);
  for (auto& [k, v] : images) line += " " + k + "=#" + std::to_string(v);
  if (logging) log(line);
  if (failing("set_layer_shader")) return err(std::string("Shader not found"));
  return {};
}

Status RecordingRenderer::update_layer_shader_params(std::uint8_t layer, const ShaderParams& params,
                                                     std::uint32_t tick) {
  // Keeps the actual values, which the log line reduces to a count. It happens before the failure
  // test, so refused updates are kept too.
  if (logging) layer_param_updates.emplace_back(layer, params);
  if (logging)
    log("update_layer_shader_params " + std::to_string(layer) + " n=" + std::to_string(params.size()) +
        " tick=" + std::to_string(tick));
  if (failing("update_layer_shader_params")) return err(std::string("Layer has no shader"));
  return {};
}

// Only logged; the texture is neither looked up nor tied to the layer.
Status RecordingRenderer::set_layer_shader_target_texture(std::uint8_t layer,
                                                          std::optional<TextureId> texture) {
  if (logging)
    log("set_layer_shader_target_texture " + std::to_string(layer) + " " +
        (texture ? std::to_string(*texture) : std::string("-")));
  return {};
}

Status RecordingRenderer::copy_to_screen_with_shader() {
  return err(std::string("copy_to_screen_with_shader not supported - use SET LAYER SHADER"));
}

Status RecordingRenderer::draw_tilemap(TextureId tileset, TextureId map, std::uint32_t map_width,
                                       std::uint32_t map_height, std::uint32_t tile_width,
                                       std::uint32_t tile_height, std::uint32_t tileset_width,
                                       std::uint32_t tileset_height, std::int32_t scroll_x,
                                       std::int32_t scroll_y, DestRect dest, std::uint32_t anim_time_ms,
                                       const std::vector<float>& animations, bool wrap_x, bool wrap_y) {
  // Without logging the long line is not built, but failing() is still asked, so the caller gets
  // the same kind of result either way.
  if (!logging)
    return failing("draw_tilemap") ? Status(err(std::string("tile-map pipeline unavailable"))) : Status();
  std::string line = "draw_tilemap " + std::to_string(tileset) + " " + std::to_string(map) +
                     " map=" + std::to_string(map_width) + "x" + std::to_string(map_height) +
                     " tile=" + std::to_string(tile_width) + "x" + std::to_string(tile_height) +
                     " set=" + std::to_string(tileset_width) + "x" + std::to_string(tileset_height) +
                     " scroll=" + std::to_string(scroll_x) + "," + std::to_string(scroll_y) +
                     " dst=" + std::to_string(dest.x) + "," + std::to_string(dest.y) + "," +
                     std::to_string(dest.width) + "," + std::to_string(dest.height) +
                     " t=" + std::to_string(anim_time_ms) + " anims=";
  for (float f : animations) line += num(f) + ",";
  // Two digits, x first: "10" wraps sideways only.
  line += std::string(" wrap=") + (wrap_x ? "1" : "0") + (wrap_y ? "1" : "0");
  if (logging) log(line + tags());
  if (failing("draw_tilemap")) return err(std::string("tile-map pipeline unavailable"));
  return {};
}

Status RecordingRenderer::draw_wrap_layer(TextureId id, std::uint32_t texture_width,
                                          std::uint32_t texture_height, std::int32_t scroll_x,
                                          std::int32_t scroll_y, bool wrap_x, bool wrap_y,
                                          std::uint32_t screen_width, std::uint32_t screen_height) {
  if (logging)
    log("draw_wrap_layer " + std::to_string(id) + " " + std::to_string(texture_width) + "x" +
        std::to_string(texture_height) + " scroll=" + std::to_string(scroll_x) + "," +
        std::to_string(scroll_y) + " wrap=" + (wrap_x ? "1" : "0") + (wrap_y ? "1" : "0") +
        " screen=" + std::to_string(screen_width) + "x" + std::to_string(screen_height) + tags());
  return {};
}

// Each value is turned into pixel bytes by pack_color_value, row by row from the top left.
Result<TextureId> RecordingRenderer::create_texture_from_colors(std::uint32_t width, std::uint32_t height,
                                                                const std::vector<std::int32_t>& values) {
  if (logging) log("create_texture_from_colors " + std::to_string(width) + "x" + std::to_string(height));
  if (failing("create_texture_from_colors")) return err(std::string("texture refused"));
  std::vector<std::uint8_t> rgba;
  rgba.reserve(values.size() * 4);
  for (auto v : values) {
    auto p = pack_color_value(v);
    rgba.insert(rgba.end(), p.begin(), p.end());
  }
  // Fits the data to the texture size: missing pixels become transparent black and surplus values
  // are cut off, so a list of the wrong length is no error here, unlike in create_texture.
  rgba.resize(static_cast<size_t>(width) * height * 4, 0);
  Texture t;
  t.width = width;
  t.height = height;
  t.rgba = std::move(rgba);
  const TextureId id = next_id_++;
  textures[id] = std::move(t);
  return id;
}

}  // namespace zv::gfx
