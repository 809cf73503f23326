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
  if (missing) {
    dlclose(handle);
    return err(name + " lacks the function " + missing);
  }
  return lib;
}

}  // namespace zv::gfx
