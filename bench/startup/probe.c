/* Starts a program RUNS times under the current X server and reports, for each run, the
 * time from the fork until its first top-level window is mapped, the time until that
 * window is painted, and the program's peak resident memory (the program is ended once
 * the window is painted).
 *
 * Painted means that the program has drawn every pixel of the window. The probe gives
 * the root window a colour that no program here draws (magenta) before it starts any;
 * a Qt window has no background of the server's own, so until the program draws, the
 * server shows the root's colour through it. The probe reads the window's pixels again
 * and again from the mapping on, and the window counts as painted at the first reading
 * without a magenta pixel: its background, its controls and their texts are all there.
 * Usage: startup-probe RUNS PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

enum { kUnpainted = 0xff00ff };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Whether every pixel of the window has been drawn; false while the window cannot be read
 * (it may go away between the mapping and the reading). Only 24- and 32-bit true colour,
 * as Xvfb's "-screen 0 WxHx24" gives. */
static int painted(xcb_connection_t* x, xcb_window_t window, uint16_t width, uint16_t height) {
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), NULL);
  if (image == NULL) return 0;
  const uint32_t* pixel = (const uint32_t*)xcb_get_image_data(image);
  const int count = xcb_get_image_data_length(image) / 4;
  int done = count > 0;
  for (int i = 0; i < count && done; ++i) done = (pixel[i] & 0xffffff) != kUnpainted;
  free(image);
  return done;
}

/* Connects to the X server and paints its root window in the colour of unpainted pixels,
 * asking for the root's children's map events; NULL when it cannot. */
static xcb_connection_t* connect_to_server(void) {
  xcb_connection_t* x = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(x)) {
    fprintf(stderr, "no X server\n");
    return NULL;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  if (screen->root_depth != 24 && screen->root_depth != 32) {
    fprintf(stderr, "the screen's depth is %d, not 24 or 32\n", screen->root_depth);
    return NULL;
  }
  const xcb_window_t root = screen->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  const uint32_t background = kUnpainted;
  xcb_change_window_attributes(x, root, XCB_CW_BACK_PIXEL, &background);
  xcb_clear_area(x, 0, root, 0, 0, 0, 0);
  xcb_flush(x);
  return x;
}

/* The first top-level window mapped from now on; XCB_NONE when the connection ends. */
static xcb_window_t wait_for_mapping(xcb_connection_t* x) {
  xcb_window_t window = XCB_NONE;
  xcb_generic_event_t* event;
  while (window == XCB_NONE && (event = xcb_wait_for_event(x)) != NULL) {
    const int type = event->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY && !((xcb_map_notify_event_t*)event)->override_redirect) {
      window = ((xcb_map_notify_event_t*)event)->window;
    }
    free(event);
  }
  return window;
}

/* The time since `start` at which the window is painted; -1 when it is not within ten
 * seconds of `start`. */
static double wait_for_paint(xcb_connection_t* x, xcb_window_t window, double start) {
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), NULL);
  if (geometry == NULL) return -1;
  double painted_at = -1;
  while (now_ms() - start < 10000) {
    if (painted(x, window, geometry->width, geometry->height)) {
      painted_at = now_ms() - start;
      break;
    }
    // Each reading costs the server a copy of the window: leave the machine to the
    // program most of the time.
    usleep(500);
  }
  free(geometry);
  return painted_at;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s RUNS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const int runs = atoi(argv[1]);
  if (runs < 1 || runs > 1000) return 2;
  double* mapped_at = calloc((size_t)runs, sizeof *mapped_at);
  double* painted_at = calloc((size_t)runs, sizeof *painted_at);
  double* rss = calloc((size_t)runs, sizeof *rss);

  for (int i = 0; i < runs; ++i) {
    xcb_connection_t* x = connect_to_server();
    if (x == NULL) return 1;
    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
      execv(argv[2], argv + 2);
      _exit(127);
    }
    const xcb_window_t window = wait_for_mapping(x);
    mapped_at[i] = now_ms() - start;
    painted_at[i] = window == XCB_NONE ? -1 : wait_for_paint(x, window, start);
    kill(child, SIGTERM);
    int status;
    struct rusage usage;
    wait4(child, &status, 0, &usage);
    rss[i] = (double)usage.ru_maxrss / 1024.0;
    xcb_disconnect(x);
  }
  for (int i = 0; i < runs; ++i) {
    printf("run %d: %.1f ms mapped, %.1f ms painted, %.1f MiB\n", i + 1, mapped_at[i],
           painted_at[i], rss[i]);
  }
  qsort(mapped_at, (size_t)runs, sizeof *mapped_at, compare);
  qsort(painted_at, (size_t)runs, sizeof *painted_at, compare);
  qsort(rss, (size_t)runs, sizeof *rss, compare);
  printf(
      "median: %.1f ms to the mapped window, %.1f ms to its first paint, %.1f MiB peak resident\n",
      mapped_at[runs / 2], painted_at[runs / 2], rss[runs / 2]);
  return 0;
}
