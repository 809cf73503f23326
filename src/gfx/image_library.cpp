#include "gfx/image_library.h"

#include <dlfcn.h>

#include <string>

namespace zv::gfx {

namespace {

// Opens `file`, or names it and why it cannot be opened.
Result<void*> open_library(const char* file, const std::string& name) {
  dlerror();
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return err("cannot open " + name + ": " + (why ? why : "no reason given"));
  }
  return handle;
}

// Finds each function by name; `missing` is the first that is not there.
struct SymbolFinder {
  void* handle;
  const char* missing = nullptr;
  template <typename F>
  void operator()(F& fn, const char* symbol) {
    fn = reinterpret_cast<F>(dlsym(handle, symbol));
    if (!fn && !missing) missing = symbol;
  }
};

}  // namespace

Result<ImageLibrary> open_image_library(const char* file) {
  const std::string name = "the image library (" + std::string(file) + ")";
  auto opened = open_library(file, name);
  if (!opened) return err(opened.error());
  void* handle = *opened;
  ImageLibrary lib;
  SymbolFinder find{handle};
  find(lib.init, "IMG_Init");
  find(lib.load_jpg, "IMG_LoadJPG_RW");
  find(lib.load_bmp, "IMG_LoadBMP_RW");
  find(lib.load_tif, "IMG_LoadTIF_RW");
  find(lib.load_ico, "IMG_LoadICO_RW");
  // A handle's lookup covers the libraries it depends on, SDL2 among them.
  find(lib.rw_from_const_mem, "SDL_RWFromConstMem");
  find(lib.rw_close, "SDL_RWclose");
  find(lib.convert_surface_format, "SDL_ConvertSurfaceFormat");
  find(lib.free_surface, "SDL_FreeSurface");
  find(lib.lock_surface, "SDL_LockSurface");
  find(lib.unlock_surface, "SDL_UnlockSurface");
  find(lib.get_error, "SDL_GetError");
  find(lib.clear_error, "SDL_ClearError");
  if (const char* missing = find.missing) {
    dlclose(handle);
    return err(name + " lacks the function " + missing);
  }
  // Found when SDL2_image reads TIFF through libtiff; without them TIFF still decodes.
  lib.tiff_set_error_handler = reinterpret_cast<TiffSetHandler>(dlsym(handle, "TIFFSetErrorHandler"));
  lib.tiff_set_warning_handler = reinterpret_cast<TiffSetHandler>(dlsym(handle, "TIFFSetWarningHandler"));
  return lib;
}

Result<WebPLibrary> open_webp_library(const char* file) {
  const std::string name = "the WebP library (" + std::string(file) + ")";
  auto opened = open_library(file, name);
  if (!opened) return err(opened.error());
  void* handle = *opened;
  WebPLibrary lib;
  SymbolFinder find{handle};
  find(lib.get_features, "WebPGetFeaturesInternal");
  find(lib.init_config, "WebPInitDecoderConfigInternal");
  find(lib.decode, "WebPDecode");
  if (const char* missing = find.missing) {
    dlclose(handle);
    return err(name + " lacks the function " + missing);
  }
  return lib;
}

}  // namespace zv::gfx
