#include "gfx/image_library.h"

#include <dlfcn.h>

#include <string>

namespace zv::gfx {

Result<ImageLibrary> open_image_library(const char* file) {
  const std::string name = "the image library (" + std::string(file) + ")";
  dlerror();
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return err("cannot open " + name + ": " + (why ? why : "no reason given"));
  }
  ImageLibrary lib;
  const char* missing = nullptr;
  auto find = [&]<typename F>(F& fn, const char* symbol) {
    fn = reinterpret_cast<F>(dlsym(handle, symbol));
    if (!fn && !missing) missing = symbol;
  };
  find(lib.init, "IMG_Init");
  find(lib.load_png, "IMG_LoadPNG_RW");
  find(lib.load_jpg, "IMG_LoadJPG_RW");
  find(lib.load_bmp, "IMG_LoadBMP_RW");
  find(lib.load_tif, "IMG_LoadTIF_RW");
  find(lib.load_ico, "IMG_LoadICO_RW");
  find(lib.load_webp, "IMG_LoadWEBP_RW");
  // A handle's lookup covers the libraries it depends on, SDL2 among them.
  find(lib.rw_from_const_mem, "SDL_RWFromConstMem");
  find(lib.rw_close, "SDL_RWclose");
  find(lib.convert_surface_format, "SDL_ConvertSurfaceFormat");
  find(lib.free_surface, "SDL_FreeSurface");
  find(lib.lock_surface, "SDL_LockSurface");
  find(lib.unlock_surface, "SDL_UnlockSurface");
  find(lib.get_error, "SDL_GetError");
  find(lib.clear_error, "SDL_ClearError");
  if (missing) {
    dlclose(handle);
    return err(name + " lacks the function " + missing);
  }
  return lib;
}

}  // namespace zv::gfx
