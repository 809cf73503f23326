// Each wgpu* function of wgpu_min.h is a one-instruction stub that jumps through a pointer filled
// from dlsym, so every signature (structs passed by value included) works unchanged.
#include "gfx/wgpu/wgpu_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <vector>

#include "gfx/wgpu/wgpu_min.h"

#if !defined(__x86_64__)
#error "the WebGPU stubs are written for x86-64"
#endif

// Defines a null pointer and a function symbol that jumps through it. Being a jump and not a call,
// it leaves registers and stack as the caller set them, and the real function returns straight to
// the caller. The used attribute keeps the pointer, whose use inside the assembly the compiler
// cannot see. Until loading succeeds, calling a stub jumps to null.
#define ZV_WGPU_STUB(name)                                  \
  extern "C" {                                              \
  __attribute__((used)) void* zv_wgpu_ptr_##name = nullptr; \
  }                                                         \
  asm(".pushsection .text\n"                                \
      ".globl " #name                                       \
      "\n"                                                  \
      ".type " #name                                        \
      ", @function\n"                                       \
      ".p2align 4\n" #name                                  \
      ":\n"                                                 \
      "  jmp *zv_wgpu_ptr_" #name                           \
      "(%rip)\n"                                            \
      ".size " #name ", . - " #name                         \
      "\n"                                                  \
      ".popsection\n");
ZV_WGPU_FUNCTIONS(ZV_WGPU_STUB)
#undef ZV_WGPU_STUB

namespace zv::gfx::wgpu {
namespace {

struct Slot {
  const char* name;
  void** ptr;
};

#define ZV_WGPU_SLOT(name) Slot{#name, &zv_wgpu_ptr_##name},
// Built from the same list as the stubs, so each stub has its slot.
const Slot kSlots[] = {ZV_WGPU_FUNCTIONS(ZV_WGPU_SLOT)};
#undef ZV_WGPU_SLOT

std::string program_dir() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length comes from its result.
  std::string p(buf.data(), static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::mutex g_mutex;
bool g_loaded = false;

Status do_load(const std::string& path) {
  std::vector<std::string> candidates;
  // A given path is tried alone. Otherwise the program's own directory comes first, then the bare
  // name, which leaves the search to the dynamic loader.
  if (!path.empty()) {
    candidates.push_back(path);
  } else {
    std::string dir = program_dir();
    if (!dir.empty()) candidates.push_back(dir + "/" + kLibraryName);
    candidates.push_back(kLibraryName);
  }
  std::string errors;
  void* handle = nullptr;
  for (const auto& c : candidates) {
    // Clears any older error, so the text read below belongs to this dlopen.
    dlerror();
    handle = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    const char* e = dlerror();
    if (!errors.empty()) errors += "; ";
    errors += e ? e : c;
  }
  if (!handle) return err("cannot load the WebGPU library (" + std::string(kLibraryName) + "): " + errors);
  // Every function is looked up before any pointer is written, so a library lacking one leaves the
  // stubs untouched. On success the handle stays open, as the pointers lead into the library.
  std::vector<void*> found;
  for (const auto& s : kSlots) {
    void* f = dlsym(handle, s.name);
    if (!f) {
      dlclose(handle);
      return err("the WebGPU library lacks the function " + std::string(s.name));
    }
    found.push_back(f);
  }
  for (size_t i = 0; i < found.size(); ++i) *kSlots[i].ptr = found[i];
  g_loaded = true;
  return {};
}

}  // namespace

Status load_webgpu(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Once loaded, later calls succeed without looking at their path; after a failure the next call
  // tries again.
  if (g_loaded) return {};
  return do_load(path);
}

bool webgpu_loaded() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_loaded;
}

}  // namespace zv::gfx::wgpu
