// The launcher window: an SDL window with an OpenGL context drawn with Dear ImGui. It runs on the
// main thread until the user closes it or presses Launch, and releases its share of SDL's video
// before it returns (the relay keeps the window system connected until its game's message has been
// shown: WindowSystemHold).
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
// The OpenGL functions the backend loads; the window uses a few of them for the splash texture.
#include <imgui_impl_opengl3_loader.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "gfx/embedded_fonts.h"
#include "player/display_check.h"
#include "player/launcher.h"
#include "player/launcher_pictures.h"

#ifndef GL_TEXTURE_WRAP_S
#define GL_TEXTURE_WRAP_S 0x2802
#endif
#ifndef GL_TEXTURE_WRAP_T
#define GL_TEXTURE_WRAP_T 0x2803
#endif
#ifndef GL_TEXTURE_MAG_FILTER
#define GL_TEXTURE_MAG_FILTER 0x2800
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace zv::player {
namespace {

constexpr int kLauncherWidth = 1024;
constexpr int kLauncherHeight = 576;
constexpr float kBandTop = 396;
constexpr float kErrorMargin = 40;
constexpr const char* kPlayerVersion = "1.8.7";
struct LauncherFonts {
  ImFont* body = nullptr;
  ImFont* heading = nullptr;  // 24
  ImFont* launch = nullptr;   // 16
  ImFont* version = nullptr;  // 12
  ImFont* badge = nullptr;    // 11
};

// The launcher's typeface is the player's own Open Sans, built into the program: the atlas
// reads it in place (the bytes are never freed). `glyphs` lists the characters to draw.
ImFont* add_font(const unsigned char* begin, const unsigned char* end, float size, const ImWchar* glyphs) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  void* data = const_cast<unsigned char*>(begin);
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, static_cast<int>(end - begin), size, &config, glyphs);
}

// Latin, the punctuation of messages (dashes, quotes, ellipsis), and every character of `text`.
ImVector<ImWchar> glyph_ranges(const std::string& text) {
  static const ImWchar kMore[] = {0x0100, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2190, 0x21FF, 0};
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesDefault());
  builder.AddRanges(kMore);
  builder.AddText(text.c_str());
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  return ranges;
}

LauncherFonts load_fonts(const ImWchar* glyphs) {
  LauncherFonts f;
  f.body = add_font(zv_font_open_sans, zv_font_open_sans_end, 15, glyphs);  // first: the default font
  f.heading = add_font(zv_font_open_sans_bold, zv_font_open_sans_bold_end, 24, glyphs);
  f.launch = add_font(zv_font_open_sans, zv_font_open_sans_end, 16, glyphs);
  f.version = add_font(zv_font_open_sans, zv_font_open_sans_end, 12, glyphs);
  f.badge = add_font(zv_font_open_sans, zv_font_open_sans_end, 11, glyphs);
  return f;
}

ImU32 grey(int level) { return IM_COL32(level, level, level, 255); }

WidgetRect last_item_rect() {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  return {a.x, a.y, b.x, b.y};
}

GLuint upload_splash(const RgbaImage& img) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(img.width), static_cast<GLsizei>(img.height), 0,
               GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
  return tex;
}

// The full-window panel every view of the launcher draws in, the splash picture behind it.
void begin_panel(std::optional<GLuint> splash) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("launcher", nullptr, kPanel);
  ImGui::PopStyleVar(3);
  if (splash) {
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(*splash)), origin,
                                         ImVec2(origin.x + ImGui::GetWindowWidth(),
                                                origin.y + ImGui::GetWindowHeight()),
                                         ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  }
}

// Moves the cursor to the next place in the controls row, centring an item of height `h` in it.
void next_in_row(float row_top, float row_height, float h) {
  ImGui::SameLine();
  ImGui::SetCursorPosY(row_top + (row_height - h) / 2);
}

// One frame of the launcher: the splash, the band with its controls and the version badge.
void draw_launcher(LauncherState& state, LauncherLayout& layout, const LauncherFonts& fonts,
                   std::optional<GLuint> splash) {
  begin_panel(splash);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  draw->AddRectFilled(ImVec2(origin.x, origin.y + kBandTop), ImVec2(origin.x + kLauncherWidth, origin.y + kLauncherHeight),
                      IM_COL32(0, 0, 0, 200));

  // The band: heading, then the row of controls.
  ImGui::SetCursorPos(ImVec2(0, kBandTop));
  ImGui::BeginChild("band", ImVec2(kLauncherWidth, kLauncherHeight - kBandTop), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::Dummy(ImVec2(0, 15));
  ImGui::PushFont(fonts.heading);
  const float title_w = ImGui::CalcTextSize("ZovuvEviduz").x;
  ImGui::SetCursorPosX((ImGui::GetWindowWidth() - title_w) / 2);
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
  ImGui::TextUnformatted("ZovuvEviduz");
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 15));

  const ImGuiStyle& style = ImGui::GetStyle();
  const float frame_h = ImGui::GetFrameHeight();
  constexpr float kRowHeight = 30;  // the Launch button's height
  const float row_top = ImGui::GetCursorPosY();
  ImGui::Dummy(ImVec2(50, kRowHeight));

  next_in_row(row_top, kRowHeight, frame_h);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, grey(220));
  ImGui::TextUnformatted("Game:");
  ImGui::PopStyleColor();

  // The game box shows text only: it takes no focus and no input.
  next_in_row(row_top, kRowHeight, frame_h);
  {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(280, frame_h));
    layout.game_box = last_item_rect();
    const ImVec2 q(p.x + 280, p.y + frame_h);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, q, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
    const std::string label = state.game_label();
    const ImVec2 text_pos(p.x + style.FramePadding.x, p.y + style.FramePadding.y);
    const ImVec4 clip(p.x, p.y, q.x - style.FramePadding.x, q.y);
    dl->AddText(nullptr, 0, text_pos, ImGui::GetColorU32(ImGuiCol_Text), label.data(), label.data() + label.size(),
                0, &clip);
  }

  next_in_row(row_top, kRowHeight, frame_h);
  const bool browse = ImGui::Button("Browse...");
  layout.browse = last_item_rect();

  next_in_row(row_top, kRowHeight, frame_h);
  ImGui::Dummy(ImVec2(20, frame_h));
  next_in_row(row_top, kRowHeight, frame_h);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, grey(220));
  ImGui::TextUnformatted("Size:");
  ImGui::PopStyleColor();

  next_in_row(row_top, kRowHeight, frame_h);
  float list_w = 0;
  for (const auto& p : kWindowSizePresets) list_w = std::max(list_w, ImGui::CalcTextSize(p.label).x);
  ImGui::SetNextItemWidth(list_w + frame_h + style.FramePadding.x * 2 + style.ItemInnerSpacing.x);
  if (ImGui::BeginCombo("##window_size", kWindowSizePresets[state.window_size_index()].label)) {
    for (size_t i = 0; i < kWindowSizePresets.size(); ++i) {
      const bool selected = i == state.window_size_index();
      if (ImGui::Selectable(kWindowSizePresets[i].label, selected)) state.set_window_size_index(i);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  layout.size_list = last_item_rect();

  next_in_row(row_top, kRowHeight, frame_h);
  ImGui::Dummy(ImVec2(10, frame_h));
  next_in_row(row_top, kRowHeight, frame_h);
  bool fullscreen = state.fullscreen();
  ImGui::PushStyleColor(ImGuiCol_Text, grey(220));
  if (ImGui::Checkbox("Fullscreen", &fullscreen)) state.set_fullscreen(fullscreen);
  ImGui::PopStyleColor();
  layout.fullscreen = last_item_rect();

  next_in_row(row_top, kRowHeight, kRowHeight);
  ImGui::Dummy(ImVec2(20, kRowHeight));
  next_in_row(row_top, kRowHeight, kRowHeight);
  ImGui::BeginDisabled(!state.launch_enabled());
  ImGui::PushFont(fonts.launch);
  const bool launch = ImGui::Button("Launch", ImVec2(100, kRowHeight));
  ImGui::PopFont();
  ImGui::EndDisabled();
  layout.launch = last_item_rect();
  ImGui::EndChild();

  // The release badge at the bottom right, the version to its left.
  {
    constexpr float kRight = 1014, kMiddle = 561;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGui::PushFont(fonts.badge);
    const char* badge = "stable";
    const ImVec2 bs = ImGui::CalcTextSize(badge);
    const ImVec2 b0(origin.x + kRight - bs.x - 8, origin.y + kMiddle - bs.y / 2 - 2);
    const ImVec2 b1(origin.x + kRight, origin.y + kMiddle + bs.y / 2 + 2);
    dl->AddRectFilled(b0, b1, IM_COL32(40, 167, 69, 255), 3);
    dl->AddText(ImVec2(b0.x + 4, b0.y + 2), IM_COL32(255, 255, 255, 255), badge);
    ImGui::PopFont();
    ImGui::PushFont(fonts.version);
    const std::string version = std::string("v") + kPlayerVersion;
    const ImVec2 vs = ImGui::CalcTextSize(version.c_str());
    dl->AddText(ImVec2(b0.x - style.ItemSpacing.x - vs.x, origin.y + kMiddle - vs.y / 2), grey(180), version.c_str());
    ImGui::PopFont();
  }
  ImGui::End();

  if (browse) {
    // Modal: no frame is drawn until the dialog has closed.
    if (auto chosen = choose_game_file(std::cerr)) state.choose(std::move(*chosen));
  }
  if (launch) state.launch();
}

// Everything the window holds, released in the right order whichever way the run ends.
struct LauncherWindow {
  bool video = false;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool imgui = false, imgui_sdl = false, imgui_gl = false;
  std::optional<GLuint> splash;
  LauncherFonts fonts;
  ImVector<ImWchar> glyphs;  // read by the font atlas until the window closes

  ~LauncherWindow() {
    if (splash) glDeleteTextures(1, &*splash);
    if (imgui_gl) ImGui_ImplOpenGL3_Shutdown();
    if (imgui_sdl) ImGui_ImplSDL2_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Opens the window with its icon, OpenGL context, GUI toolkit and fonts (covering `text` too);
  // the reason otherwise.
  std::optional<std::string> open(const std::string& text = {}) {
    if (auto reason = start_video_subsystem()) return reason;
    video = true;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    window = SDL_CreateWindow("ZovuvEviduz", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kLauncherWidth,
                              kLauncherHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) return std::string(SDL_GetError());
    SDL_SetWindowMinimumSize(window, kLauncherWidth, kLauncherHeight);
    if (auto icon = decode_png_rgba(launcher_icon_png())) {
      if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(icon->pixels.data(), static_cast<int>(icon->width),
                                                              static_cast<int>(icon->height), 32,
                                                              static_cast<int>(icon->width * 4), SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
      }
    }
    gl = SDL_GL_CreateContext(window);
    if (!gl) return std::string("no OpenGL context: ") + SDL_GetError();
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    imgui = true;
    ImGui::GetIO().IniFilename = nullptr;  // nothing is kept between runs
    ImGui::GetIO().LogFilename = nullptr;
    glyphs = glyph_ranges(text);
    fonts = load_fonts(glyphs.Data);
    imgui_sdl = ImGui_ImplSDL2_InitForOpenGL(window, gl);
    if (!imgui_sdl) return std::string("the GUI toolkit did not start");
    imgui_gl = ImGui_ImplOpenGL3_Init("#version 150");
    if (!imgui_gl) return std::string("the GUI toolkit found no usable OpenGL");
    return std::nullopt;
  }

  // Runs frames until `frame` returns false or the window is closed. `frame` gets the frame's
  // number and the items dropped on the window during it, and draws inside the toolkit's frame.
  // Every frame is drawn when `every_frame` is set (a test's hook drives the window frame by frame).
  void run(const std::function<bool(int frame, const std::vector<std::string>& dropped)>& frame,
           bool every_frame) {
    const Uint32 window_id = SDL_GetWindowID(window);
    constexpr auto kFramePeriod = std::chrono::microseconds(16667);
    // At rest the window is drawn only now and then: after input a few frames follow at the full
    // rate (the toolkit settles hover and press states over them), then the loop waits for the next
    // event. A test's hook may inject input at any frame, so with one every frame is drawn.
    constexpr int kFramesAfterInput = 3;
    constexpr int kRestWaitMs = 500;
    int busy_frames = kFramesAfterInput;
    for (int n = 0;; ++n) {
      const auto frame_start = std::chrono::steady_clock::now();
      bool closed = false;
      std::vector<std::string> dropped;
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        busy_frames = kFramesAfterInput;
        ImGui_ImplSDL2_ProcessEvent(&e);
        if (e.type == SDL_QUIT) closed = true;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE && e.window.windowID == window_id)
          closed = true;
        if (e.type == SDL_DROPFILE) {
          if (e.drop.file) dropped.emplace_back(e.drop.file);
          SDL_free(e.drop.file);
        }
      }
      if (closed) return;

      if (!splash) {
        if (auto img = decode_png_rgba(launcher_splash_png())) splash = upload_splash(*img);
      }
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGui::NewFrame();
      ImGui::StyleColorsDark();
      const bool go_on = frame(n, dropped);
      ImGui::Render();
      int dw = 0, dh = 0;
      SDL_GL_GetDrawableSize(window, &dw, &dh);
      glViewport(0, 0, dw, dh);
      glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      SDL_GL_SwapWindow(window);
      if (!go_on) return;
      if (!every_frame && busy_frames == 0) {
        (void)SDL_WaitEventTimeout(nullptr, kRestWaitMs);
        continue;
      }
      if (busy_frames > 0) --busy_frames;
      // Presentation may return at once (no vertical sync): keep to about 60 frames a second.
      const auto spent = std::chrono::steady_clock::now() - frame_start;
      if (spent < kFramePeriod) std::this_thread::sleep_for(kFramePeriod - spent);
    }
  }
};

LauncherOutcome window_failure(const std::string& what) {
  std::cerr << "Error: cannot open the launcher window: " << what << std::endl;
  return LauncherOutcome{std::nullopt, 1};
}

// The error view: the heading, the text in a scrolling box, and Close.
void draw_error(const LauncherFonts& fonts, std::optional<GLuint> splash, const std::string& heading,
                const std::string& text, bool& close, WidgetRect& close_rect) {
  begin_panel(splash);
  const ImVec2 origin = ImGui::GetWindowPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(origin, ImVec2(origin.x + kLauncherWidth, origin.y + kLauncherHeight), IM_COL32(0, 0, 0, 215));

  ImGui::SetCursorPos(ImVec2(kErrorMargin, 24));
  ImGui::PushFont(fonts.heading);
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
  ImGui::TextUnformatted(heading.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();

  ImGui::SetCursorPos(ImVec2(kErrorMargin, 72));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(30, 30, 36, 235));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 12));
  ImGui::BeginChild("error_text", ImVec2(kLauncherWidth - 2 * kErrorMargin, 420), true);
  ImGui::PushFont(fonts.launch);
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(235, 235, 235, 255));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();

  ImGui::SetCursorPos(ImVec2(kLauncherWidth - kErrorMargin - 100, kLauncherHeight - 30 - 20));
  ImGui::PushFont(fonts.launch);
  if (ImGui::Button("Close", ImVec2(100, 30))) close = true;
  ImGui::PopFont();
  close_rect = last_item_rect();
  for (ImGuiKey key : {ImGuiKey_Escape, ImGuiKey_Enter, ImGuiKey_KeyPadEnter})
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) close = true;
  ImGui::End();
}

}  // namespace

LauncherOutcome run_launcher_window(const LauncherHooks& hooks) {
  LauncherState state;
  {
    LauncherWindow w;
    if (auto reason = w.open()) return window_failure(*reason);
    LauncherLayout layout;
    w.run([&](int frame, const std::vector<std::string>& dropped) {
      if (hooks.before_frame) hooks.before_frame(frame, state, layout);
      draw_launcher(state, layout, w.fonts, w.splash);
      state.drop(dropped);
      return !state.close_requested();
    }, static_cast<bool>(hooks.before_frame));
  }  // the window is closed and SDL's video released here
  return LauncherOutcome{state.choice(), 0};
}

bool show_launcher_error(const std::string& heading, const std::string& text, const ErrorViewHooks& hooks) {
  LauncherWindow w;
  if (auto reason = w.open(heading + text)) {
    std::cerr << "Error: cannot open the launcher window: " << *reason << std::endl;
    return false;
  }
  w.run([&](int frame, const std::vector<std::string>&) {
    bool close = false;
    WidgetRect close_rect;
    draw_error(w.fonts, w.splash, heading, text, close, close_rect);
    if (hooks.after_frame && hooks.after_frame(ErrorViewFrame{frame, heading, text, close_rect})) close = true;
    return !close;
  }, static_cast<bool>(hooks.after_frame));
  return true;
}

// Held only on a window system: a hold on a driver that shows nothing would keep every later start on it.
WindowSystemHold::WindowSystemHold() : held_(!start_video_subsystem()) {}

WindowSystemHold::~WindowSystemHold() {
  if (held_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace zv::player
