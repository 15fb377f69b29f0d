/* Starts a program RUNS times under the current X server and reports, for each run, the
 * time from the fork until its first top-level window is mapped, and its peak resident
 * memory (the program is ended once the window is up).
 * Usage: startup-probe RUNS PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s RUNS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const int runs = atoi(argv[1]);
  if (runs < 1 || runs > 1000) return 2;
  double* times = calloc((size_t)runs, sizeof *times);
  double* rss = calloc((size_t)runs, sizeof *rss);

  for (int i = 0; i < runs; ++i) {
    xcb_connection_t* x = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(x)) {
      fprintf(stderr, "no X server\n");
      return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
      execv(argv[2], argv + 2);
      _exit(127);
    }
    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(x)) != NULL) {
      const int type = event->response_type & 0x7f;
      const int mapped =
          type == XCB_MAP_NOTIFY && !((xcb_map_notify_event_t*)event)->override_redirect;
      free(event);
      if (mapped) break;
    }
    times[i] = now_ms() - start;
    kill(child, SIGTERM);
    int status;
    struct rusage usage;
    wait4(child, &status, 0, &usage);
    rss[i] = (double)usage.ru_maxrss / 1024.0;
    xcb_disconnect(x);
  }
  for (int i = 0; i < runs; ++i) printf("run %d: %.1f ms, %.1f MiB\n", i + 1, times[i], rss[i]);
  qsort(times, (size_t)runs, sizeof *times, compare);
  qsort(rss, (size_t)runs, sizeof *rss, compare);
  printf("median: %.1f ms to the mapped window, %.1f MiB peak resident\n", times[runs / 2],
         rss[runs / 2]);
  return 0;
}
