// SDL2_image, opened at run time. Linked at build time it would bring SDL2 and the system's PNG,
// JPEG, TIFF, WebP and AVIF libraries into every process at start-up, a program that never shows a
// picture included; opened here it costs only the decoder's first picture of a format it reads.
#pragma once

#include <SDL.h>        // for the functions' declarations only
#include <SDL_image.h>  // likewise
#include <webp/decode.h>  // likewise

#include <cstdarg>

#include "util/result.h"

namespace zv::gfx {

// The file the image decoder opens, on its first picture that is not a GIF (giflib reads those).
inline constexpr const char* kImageLibraryFile = "libSDL2_image-2.0.so.0";
// The file the decoder opens on its first WebP picture.
inline constexpr const char* kWebPLibraryFile = "libwebp.so.7";

// libtiff's message handlers (its header is not needed for these two functions).
using TiffMessageHandler = void (*)(const char* module, const char* format, va_list args);
using TiffSetHandler = TiffMessageHandler (*)(TiffMessageHandler);

// The functions the image decoder calls, typed by the libraries' own headers: those of SDL2_image,
// and the surface functions of SDL2, which is found as the library SDL2_image itself loads.
struct ImageLibrary {
  decltype(&IMG_Init) init = nullptr;
  decltype(&IMG_LoadJPG_RW) load_jpg = nullptr;
  decltype(&IMG_LoadBMP_RW) load_bmp = nullptr;
  decltype(&IMG_LoadTIF_RW) load_tif = nullptr;
  decltype(&IMG_LoadICO_RW) load_ico = nullptr;
  // libtiff's, which SDL2_image loads for TIFF: its errors and warnings would go to standard error.
  TiffSetHandler tiff_set_error_handler = nullptr;
  TiffSetHandler tiff_set_warning_handler = nullptr;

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

// libwebp's header reader and decoder, which writes into a buffer the caller gives (an animation's
// first frame is handed to it by the image decoder, which walks the file's chunks itself). The
// decoder's first WebP picture opens it.
struct WebPLibrary {
  decltype(&WebPGetFeaturesInternal) get_features = nullptr;
  decltype(&WebPInitDecoderConfigInternal) init_config = nullptr;
  decltype(&WebPDecode) decode = nullptr;
};
Result<WebPLibrary> open_webp_library(const char* file);

}  // namespace zv::gfx
