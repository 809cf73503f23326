/* Counts how often a window's picture changes, as a person watching it would see it: polls the
 * first mapped top-level window of the given size on $DISPLAY every couple of milliseconds
 * (through shared memory when the server offers it), hashes its pixels and counts the polls whose
 * hash differs from the previous one. Changes faster than the poll interval are missed, so the
 * count is exact up to a few hundred changes a second.
 *
 * Usage: window_changes WIDTH HEIGHT SECONDS
 * Waits up to 60 s for the window, then watches it for SECONDS and prints one line:
 *   changes=N seconds=S first=F last=L polls=P
 * with F and L the times of the first and last change after the start (-1 without any).
 * Ends early (printing what it has) when the window goes away. Exit status 2 when no such window
 * appeared. Build (from the top folder):
 *   c++ -std=c++20 -O2 -Itests -o window_changes bench/window_changes.cpp -lX11 -lXext
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include "support/x11_window.h"  // last: Xlib's macros

using zv::testing::find_window;

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static int gone = 0;
static int on_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  gone = 1;
  return 0;
}

static uint64_t hash_image(const XImage* img) {
  uint64_t h = 1469598103934665603ull; /* FNV-1a over 64-bit words */
  for (int y = 0; y < img->height; ++y) {
    const uint64_t* row = (const uint64_t*)(img->data + (size_t)y * (size_t)img->bytes_per_line);
    const int words = img->width * img->bits_per_pixel / 64;
    for (int x = 0; x < words; ++x) h = (h ^ row[x]) * 1099511628211ull;
  }
  return h;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT SECONDS\n", argv[0]);
    return 1;
  }
  const int width = atoi(argv[1]), height = atoi(argv[2]);
  const double seconds = atof(argv[3]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  Window w = 0;
  for (double give_up = now_s() + 60; !(w = find_window(d, width, height)) && now_s() < give_up;) sleep_ms(50);
  if (!w) {
    fprintf(stderr, "no %dx%d window appeared\n", width, height);
    return 2;
  }
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  XShmSegmentInfo shm{};
  XImage* img = NULL;
  int use_shm = XShmQueryExtension(d);
  if (use_shm) {
    img = XShmCreateImage(d, a.visual, (unsigned)a.depth, ZPixmap, NULL, &shm, (unsigned)width, (unsigned)height);
    shm.shmid = img ? shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * (size_t)img->height, IPC_CREAT | 0600) : -1;
    if (shm.shmid >= 0) {
      shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, NULL, 0));
      shm.readOnly = False;
      XShmAttach(d, &shm);
      XSync(d, False);
      shmctl(shm.shmid, IPC_RMID, NULL); /* freed once both sides let go */
    } else {
      use_shm = 0;
    }
  }
  long changes = 0, polls = 0;
  double first = -1, last = -1;
  int have = 0;
  uint64_t prev = 0;
  const double start = now_s();
  while (!gone && now_s() - start < seconds) {
    uint64_t h;
    if (use_shm) {
      if (!XShmGetImage(d, w, img, 0, 0, AllPlanes)) break;
      XSync(d, False);
      if (gone) break;
      h = hash_image(img);
    } else {
      XImage* im = XGetImage(d, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
      XSync(d, False);
      if (!im || gone) break;
      h = hash_image(im);
      XDestroyImage(im);
    }
    ++polls;
    if (have && h != prev) {
      const double t = now_s() - start;
      if (first < 0) first = t;
      last = t;
      ++changes;
    }
    prev = h;
    have = 1;
    sleep_ms(2);
  }
  const double took = now_s() - start;
  printf("changes=%ld seconds=%.3f first=%.3f last=%.3f polls=%ld\n", changes, took, first, last, polls);
  if (use_shm) {
    XShmDetach(d, &shm);
    shmdt(shm.shmaddr);
  }
  XCloseDisplay(d);
  return 0;
}
