/* bench_startup_watch COMMAND [ARG...]: starts COMMAND and watches the X display from outside.
 * Prints (times in ms since just before the start, CLOCK_MONOTONIC):
 *   x-pid <pid>
 *   x-mapped <ms>    a top-level window was mapped
 *   x-painted <ms>   the centre pixel of that window differs from what the screen showed there
 *                    before (run the X server with a black root: Xvfb -br)
 * Right after "x-painted" COMMAND is stopped (SIGSTOP) until one byte arrives on standard input,
 * so that its memory and libraries can be read as they were at the first picture; then it goes
 * on (SIGCONT). COMMAND shares that standard input and gets what follows the byte.
 * Then waits for COMMAND to end and exits with its status. */
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int centre_pixel(xcb_connection_t* c, xcb_window_t w, int x, int y, uint32_t* out) {
  xcb_get_image_reply_t* r =
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), NULL);
  if (!r) return 0;
  uint32_t v = 0;
  int n = xcb_get_image_data_length(r);
  memcpy(&v, xcb_get_image_data(r), n < 4 ? n : 4);
  free(r);
  *out = v & 0xffffff;
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  /* A virtual X server may reset a connection while it is being set up: try again, before the
   * clock starts. */
  xcb_connection_t* c = NULL;
  xcb_screen_t* screen = NULL;
  for (int attempt = 0; attempt < 100 && !screen; ++attempt) {
    if (c) {
      xcb_disconnect(c);
      const struct timespec wait = {0, 10000000};
      nanosleep(&wait, NULL);
    }
    c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) continue;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, s->root, XCB_CW_EVENT_MASK, &mask);
    xcb_get_input_focus_reply_t* sync = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL);
    if (sync) screen = s;
    free(sync);
  }
  if (!screen) {
    fprintf(stderr, "no X display\n");
    return 2;
  }

  const long long t0 = now_ns();
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) {
    perror(argv[1]);
    return 2;
  }
  printf("x-pid %d\n", (int)pid);
  fflush(stdout);

  int status = 0, reaped = 0;
  xcb_window_t mapped = 0;
  /* Waits for the map, or for COMMAND to end without one (it could not open the display). */
  struct pollfd x_fd = {xcb_get_file_descriptor(c), POLLIN, 0};
  while (!mapped && !reaped && !xcb_connection_has_error(c)) {
    xcb_generic_event_t* e;
    while (!mapped && (e = xcb_poll_for_event(c))) {
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        xcb_map_notify_event_t* m = (xcb_map_notify_event_t*)e;
        if (!m->override_redirect) mapped = m->window;
      }
      free(e);
    }
    if (!mapped && poll(&x_fd, 1, 5) == 0 && waitpid(pid, &status, WNOHANG) == pid) reaped = 1;
  }
  if (mapped) {
    printf("x-mapped %.2f\n", (now_ns() - t0) / 1e6);
    fflush(stdout);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, mapped), NULL);
    int x = g ? g->width / 2 : 0, y = g ? g->height / 2 : 0;
    free(g);
    /* The root shows black under the new window until the program draws into it. */
    uint32_t before = 0, v = 0;
    centre_pixel(c, screen->root, 0, 0, &before);
    const struct timespec pause = {0, 200000};
    int painted = 0;
    for (int i = 0; i < 150000 && !painted; ++i) {  /* at most about 30 s */
      /* The image cannot be read while the window is not viewable yet: try again. */
      if (centre_pixel(c, mapped, x, y, &v) && v != before) {
        painted = 1;
        const double ms = (now_ns() - t0) / 1e6;
        kill(pid, SIGSTOP);
        if (waitpid(pid, &status, WUNTRACED) == pid && !WIFSTOPPED(status)) reaped = 1;
        printf("x-painted %.2f\n", ms);
        fflush(stdout);
        char byte;
        if (read(0, &byte, 1) < 0) {}
        kill(pid, SIGCONT);
        break;
      }
      nanosleep(&pause, NULL);
    }
    if (!painted) kill(pid, SIGTERM); /* no picture: the caller learns it from the missing line */
  }
  xcb_disconnect(c);
  while (!reaped && waitpid(pid, &status, 0) < 0) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
