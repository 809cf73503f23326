// SDL2_image, opened at run time. Linked at build time it would bring SDL2 and the system's PNG,
// JPEG, TIFF, WebP and AVIF libraries into every process at start-up, a program that never shows a
// picture included; opened here it costs only the decoder's first picture of a format it reads.
#pragma once

#include <SDL.h>        // for the functions' declarations only
#include <SDL_image.h>  // likewise

#include "util/result.h"

namespace zv::gfx {

// The file the image decoder opens, on its first picture that is not a GIF (giflib reads those).
inline constexpr const char* kImageLibraryFile = "libSDL2_image-2.0.so.0";

// The functions the image decoder calls, typed by the libraries' own headers: those of SDL2_image,
// and the surface functions of SDL2, which is found as the library SDL2_image itself loads.
struct ImageLibrary {
  decltype(&IMG_Init) init = nullptr;
  decltype(&IMG_LoadPNG_RW) load_png = nullptr;
  decltype(&IMG_LoadJPG_RW) load_jpg = nullptr;
  decltype(&IMG_LoadBMP_RW) load_bmp = nullptr;
  decltype(&IMG_LoadTIF_RW) load_tif = nullptr;
  decltype(&IMG_LoadICO_RW) load_ico = nullptr;
  decltype(&IMG_LoadWEBP_RW) load_webp = nullptr;

  decltype(&SDL_RWFromConstMem) rw_from_const_mem = nullptr;
  decltype(&SDL_RWclose) rw_close = nullptr;
  decltype(&SDL_ConvertSurfaceFormat) convert_surface_format = nullptr;
  decltype(&SDL_FreeSurface) free_surface = nullptr;
  decltype(&SDL_LockSurface) lock_surface = nullptr;
  decltype(&SDL_UnlockSurface) unlock_surface = nullptr;
  decltype(&SDL_GetError) get_error = nullptr;
  decltype(&SDL_ClearError) clear_error = nullptr;
};

// Opens `file` and finds the functions in it or in the libraries it loads; the library then stays
// loaded for the life of the process. The error names the file and why it cannot be opened, or the
// function it lacks.
Result<ImageLibrary> open_image_library(const char* file);

}  // namespace zv::gfx
