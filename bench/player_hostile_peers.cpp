// Time and peak memory of the readers of outside input (remote server, editor, purchase client) fed
// the hostile shapes they must survive. Each shape runs in a child process of its own; its input is
// built first, then the peak resident size is reset (/proc/self/clear_refs) and the reader runs, so
// the figures are the reader's own: its wall time, and how far the resident size rose above what
// the process held when it started. A shape that crashes or outlives its time limit says so.
//
//   zv_bench_player_hostile_peers [shape...]     (no shape: all of them)
//
// Prints one line per shape: name, input size, reader's seconds, reader's peak MiB, outcome.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug/dap_session.h"
#include "debug/dap_transport.h"
#include "debug/debugger.h"
#include "gfx/engine.h"
#include "gfx/wgpu/wgpu_loader.h"
#include "gfx/wgpu/wgpu_renderer.h"
#include "interpreter/headless.h"
#include "net/remote_client.h"
#include "net/remote_frame.h"
#include "player/remote_runner.h"
#include "support/ws_peer.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

void put_varint(Bytes& b, std::uint64_t v) {
  while (v >= 0x80) {
    b.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  b.push_back(static_cast<std::uint8_t>(v));
}

// A kind-1 frame whose graphics command arm `arm` holds `body`.
Bytes gfx_frame(std::uint32_t arm, const Bytes& body) {
  Bytes payload;
  put_varint(payload, std::uint64_t{arm} << 3 | 2);
  put_varint(payload, body.size());
  payload.insert(payload.end(), body.begin(), body.end());
  zv::net::RemoteFrame f;
  f.kind = zv::net::kKindGfx;
  f.payload = std::move(payload);
  return f.encode();
}

// `count` copies of an empty entry of field 1 (two bytes each).
Bytes empty_entries(std::size_t count) {
  Bytes b;
  b.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    b.push_back(0x0A);
    b.push_back(0x00);
  }
  return b;
}

struct Outcome {
  std::string text;
  std::size_t input_bytes = 0;
};

// A /proc/self/status field in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// The reader's share: set by measure_from_here() once the input is built, read by the parent.
struct Measure {
  std::chrono::steady_clock::time_point start;
  long rss_at_start_kib = 0;
};
Measure g_measure;

void measure_from_here() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts again from now
  g_measure.rss_at_start_kib = status_kib("VmRSS");
  g_measure.start = std::chrono::steady_clock::now();
}

Outcome decode_shape(const Bytes& message) {
  measure_from_here();
  auto m = zv::net::decode_remote_message(message.data(), message.size());
  return {m ? "decoded" : "dropped", message.size()};
}

// 60 MB of empty polygon vertices (field 20, vertices on field 1).
Outcome remote_empty_vertices() { return decode_shape(gfx_frame(20, empty_entries(30'000'000))); }

// 6 MB of empty commands in one batch (field 60): each becomes a whole command record.
Outcome remote_empty_batch() { return decode_shape(gfx_frame(60, empty_entries(3'000'000))); }

// A tile map of 60 million one-byte tiles (CreateTilemapCmd is arm 76, tiles packed on field 7).
Outcome remote_packed_tiles() {
  Bytes body{0x08, 0x01};  // layer_id 1
  body.push_back(0x3A);    // field 7, length-delimited
  put_varint(body, 60'000'000);
  body.resize(body.size() + 60'000'000, 0x05);
  return decode_shape(gfx_frame(76, body));
}

class ScriptedLink final : public zv::player::RemoteLink {
 public:
  explicit ScriptedLink(std::vector<zv::net::RemoteMessage> messages) : messages_(std::move(messages)) {}
  void send_event(const zv::gfx::GfxEvent&) override {}
  void send_response(const zv::gfx::GfxEvent&, uint32_t) override {}
  void send_audio_response(const zv::audio::AudioEvent&, uint32_t) override {}
  std::optional<zv::net::RemoteMessage> try_recv() override {
    if (next_ == messages_.size()) return std::nullopt;
    return std::move(messages_[next_++]);
  }

 private:
  std::vector<zv::net::RemoteMessage> messages_;
  std::size_t next_ = 0;
};

// A room message nesting 100,000 arrays inside a "net_error" (whose text is written out again).
Outcome room_deep_json() {
  std::string text = R"({"type":"net_error","detail":)";
  text += std::string(100'000, '[') + std::string(100'000, ']') + "}";
  std::vector<zv::net::RemoteMessage> messages;
  messages.emplace_back(zv::net::RemoteControl{text});
  messages.emplace_back(zv::net::RemoteDisconnected{});
  ScriptedLink link(std::move(messages));
  measure_from_here();
  zv::player::FrameLoopEnv env;
  std::ostringstream log;
  env.err = &log;
  std::unique_ptr<zv::player::GfxEngineApi> engine;
  zv::player::run_remote_loop(link, zv::player::RemoteLoopSettings{}, env, engine, nullptr, nullptr);
  return {log.str().find("Server error") != std::string::npos ? "logged" : "ignored", text.size()};
}

// A file of `bytes` bytes, open for reading.
int file_of(const std::string& head, std::size_t bytes, char fill) {
  char name[] = "/tmp/zv-hostile-XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  std::string block = head;
  block.resize(std::max(bytes, head.size()), fill);
  (void)!write(fd, block.data(), block.size());
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// One header line of 64 MiB without a line feed.
Outcome dap_long_header() {
  const std::size_t size = std::size_t{64} << 20;
  const int fd = file_of("X-Pad: ", size, 'a');
  measure_from_here();
  zv::debug::MessageReader reader(fd);
  std::ostringstream log;
  auto request = zv::debug::read_message(reader, log);
  close(fd);
  return {request ? "read" : "stopped: " + log.str().substr(0, log.str().find('\n')), size};
}

// One well-formed request of about `mib` MiB, framed as the editor sends it, read from a file and
// answered by a session whose answers go to /dev/null. Shapes: "pad" (a "threads" request whose
// arguments carry a long list of zeros the adapter does not use), "breakpoints" (a "setBreakpoints"
// of one-line breakpoints), "expression" (an "evaluate" of one long text). The last two are more
// than a request may hold: what they cost is that of their refusal.
Outcome dap_request(const std::string& shape, std::size_t mib) {
  const std::size_t target = mib << 20;
  std::string body;
  body.reserve(target + 256);
  if (shape == "pad") {
    body = R"({"seq":1,"type":"request","command":"threads","arguments":{"pad":[0)";
    while (body.size() < target) body += ",0";
    body += "]}}";
  } else if (shape == "breakpoints") {
    body = R"({"seq":1,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"main.bas"},)"
           R"("breakpoints":[{"line":1})";
    for (int line = 2; body.size() < target; ++line) body += ",{\"line\":" + std::to_string(line % 100'000) + "}";
    body += "]}}";
  } else {
    body = R"({"seq":1,"type":"request","command":"evaluate","arguments":{"expression":")";
    body.resize(target, 'x');
    body += "\"}}";
  }
  const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const int fd = file_of(frame + body, 0, ' ');
  const std::size_t bytes = body.size();
  std::string().swap(body);
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto transport = std::make_shared<zv::debug::DapTransport>(null_fd);
  auto client = std::make_shared<zv::debug::DapClient>(transport);
  zv::debug::DapSession session(transport, client);
  measure_from_here();
  zv::debug::MessageReader reader(fd);
  std::ostringstream log;
  auto request = zv::debug::read_message(reader, log);
  close(fd);
  if (!request) return {"stopped: " + log.str().substr(0, log.str().find('\n')), bytes};
  session.handle_request(std::move(*request));
  return {"answered", bytes};
}

// An editor that sets as many breakpoints as one source may have in one request and then replaces
// them all, while a loop of 30,000 passes runs under the debugger.
Outcome dap_replace_breakpoints() {
  const char* source = "i = 0\nDO\n  i = i + 1\n  IF i MOD 1000 = 0 THEN\n    DELAY 0\n  END IF\nLOOP UNTIL i >= 30000\n";
  auto program = zv::interpreter::load_program(source, "main.bas");
  if (!program.ok()) return {"no program: " + program.error(), 0};
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto transport = std::make_shared<zv::debug::DapTransport>(null_fd);
  auto client = std::make_shared<zv::debug::DapClient>(transport);
  zv::debug::DapSession session(transport, client);
  auto debugger = std::make_shared<zv::debug::Debugger>(zv::debug::DebugMode::Programmatic, client);
  std::size_t bytes = 0;
  for (int round = 0; round < 2; ++round) {
    zv::debug::Json lines = zv::debug::Json::array();
    constexpr int kCount = static_cast<int>(zv::debug::kMaxBreakpointsPerSource);
    for (int i = 0; i < kCount; ++i) lines.push_back({{"line", 1000 + round * kCount + i}});
    zv::debug::DapRequest request;
    request.seq = round + 1;
    request.type = "request";
    request.command = "setBreakpoints";
    const zv::debug::Json arguments{{"source", {{"path", "main.bas"}}}, {"breakpoints", std::move(lines)}};
    bytes += arguments.dump().size();
    request.arguments = arguments;
    session.handle_request(std::move(request));
  }
  std::istringstream in;
  std::ostringstream out, err;
  measure_from_here();
  auto run = zv::interpreter::run_headless(*program, std::filesystem::temp_directory_path(), in, out, err,
                                           [&](zv::interpreter::Interpreter& i) { i.set_debugger(debugger); });
  return {run.error_reports.empty() ? "ran" : "failed: " + run.error_reports.front(), bytes};
}

// A server that takes the connection and then reads nothing, while the player sends 300,000
// messages of 1 KiB.
Outcome server_not_reading() {
  zv::testing::WsPeer peer(zv::testing::WsPeer::Mode::NoRead);
  std::ostringstream log;
  zv::net::RemoteClientOptions options;
  options.log = &log;
  auto client = zv::net::RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, options);
  if (!client.ok()) return {"no connection: " + client.error(), 0};
  const std::vector<std::uint8_t> message(1024, 7);
  bool disconnected = false;
  measure_from_here();
  for (int i = 0; i < 300'000; ++i) {
    client.value()->send_binary(message);
    if (i % 100 == 0)
      while (auto m = client.value()->try_recv())
        if (std::holds_alternative<zv::net::RemoteDisconnected>(*m)) disconnected = true;
  }
  for (int i = 0; i < 200 && !disconnected; ++i) {
    std::this_thread::sleep_for(10ms);
    while (auto m = client.value()->try_recv())
      if (std::holds_alternative<zv::net::RemoteDisconnected>(*m)) disconnected = true;
  }
  client.value()->shutdown(500ms);
  return {disconnected ? "disconnected" : "still queued", std::size_t{300'000} * 1024};
}

std::string program_dir() {
  char buf[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  std::string p(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return p.substr(0, p.rfind('/'));
}

// One polygon of 2,000,000 vertices zigzagging across the screen, drawn by the engine on the GPU
// renderer (OpenGL ES over llvmpipe here) until its pixels can be read back.
Outcome polygon_two_million() {
  setenv("EGL_PLATFORM", "surfaceless", 0);
  if (!zv::gfx::wgpu::load_webgpu().ok())
    (void)zv::gfx::wgpu::load_webgpu(program_dir() + "/../_deps/dawn-npm/package/libwebgpu_wrapper.so");
  auto renderer = std::make_unique<zv::gfx::WgpuRenderer>();
  if (auto st = renderer->init_offscreen(640, 480, WGPUTextureFormat_RGBA8Unorm); !st)
    return {"no GPU renderer: " + st.error(), 0};
  auto* r = renderer.get();
  auto probe = r->create_render_target(1, 1).value();
  zv::gfx::GfxEngine engine(std::move(renderer));
  zv::gfx::GfxCommand::Polygon polygon;
  polygon.vertices.resize(2'000'000);
  for (std::size_t i = 0; i < polygon.vertices.size(); ++i) {
    polygon.vertices[i].x = (i % 2) ? 639.0f : 0.0f;
    polygon.vertices[i].y = static_cast<float>((i / 2) % 480);
  }
  polygon.color = 14;
  polygon.fill = 4;
  polygon.layer = 0;
  const std::size_t bytes = polygon.vertices.size() * 12;  // two floats and a key each on the wire
  measure_from_here();
  auto reply = engine.handle_command(zv::gfx::GfxCommand(std::move(polygon))).reply;
  engine.update_and_render();
  engine.present();
  auto px = r->read_pixels(probe, zv::gfx::PixelRegion{0, 0, 1, 1});
  (void)px;
  const bool refused = reply && reply->is<zv::gfx::GfxEvent::Error>();
  return {refused ? "refused" : "drawn", bytes};
}

struct Shape {
  const char* name;
  std::function<Outcome()> run;
  int limit_seconds;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"baseline", [] {
         measure_from_here();
         return Outcome{"nothing", 0};
       }, 10},
      {"remote-empty-vertices", remote_empty_vertices, 120},
      {"remote-empty-batch", remote_empty_batch, 120},
      {"remote-packed-tiles", remote_packed_tiles, 120},
      {"room-deep-json", room_deep_json, 60},
      {"dap-long-header", dap_long_header, 60},
      {"dap-replace-breakpoints", dap_replace_breakpoints, 300},
      {"dap-8mib-pad", [] { return dap_request("pad", 8); }, 120},
      {"dap-32mib-pad", [] { return dap_request("pad", 32); }, 300},
      {"dap-8mib-breakpoints", [] { return dap_request("breakpoints", 8); }, 120},
      {"dap-32mib-breakpoints", [] { return dap_request("breakpoints", 32); }, 300},
      {"dap-8mib-expression", [] { return dap_request("expression", 8); }, 120},
      {"dap-32mib-expression", [] { return dap_request("expression", 32); }, 300},
      {"server-not-reading", server_not_reading, 120},
      {"polygon-two-million", polygon_two_million, 300},
  };
  return all;
}

void run_in_child(const Shape& shape) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    alarm(static_cast<unsigned>(shape.limit_seconds));
    Outcome o = shape.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_measure.start).count();
    const long peak = status_kib("VmHWM") - g_measure.rss_at_start_kib;
    char figures[128];
    std::snprintf(figures, sizeof figures, "%9.3f s %9.1f MiB", seconds, static_cast<double>(peak) / 1024.0);
    std::string line = std::to_string(o.input_bytes) + "\t" + figures + "\t" + o.text;
    (void)!write(pipe_fds[1], line.data(), line.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string line;
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string input, figures, outcome;
  if (WIFSIGNALED(status)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%9.3f s %9.1f MiB", seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
    figures = std::string(buf) + "*";
    outcome = WTERMSIG(status) == SIGALRM ? "over the time limit of " + std::to_string(shape.limit_seconds) + " s"
                                          : "crashed: " + std::string(strsignal(WTERMSIG(status)));
  } else {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    input = line.substr(0, a);
    figures = line.substr(a + 1, b - a - 1);
    outcome = line.substr(b + 1);
  }
  std::printf("%-26s %-11s %s  %s\n", shape.name, input.c_str(), figures.c_str(), outcome.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%-26s %-11s %11s %13s  %s\n", "shape", "input bytes", "time", "peak memory", "outcome");
  std::printf("(* a shape that did not finish: the whole child's time and peak resident size)\n");
  for (const Shape& s : shapes()) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], s.name) == 0;
    if (wanted) run_in_child(s);
  }
  return 0;
}
