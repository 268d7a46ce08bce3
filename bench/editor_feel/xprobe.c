// Watches the editor from outside its process, so the figures do not include anything that a
// driver inside the page would add. Two modes:
//   xprobe start PID TIMEOUT_MS
//     waits for a client window of PID in _NET_CLIENT_LIST ("mapped EPOCH_MS WIN"), then grabs
//     the window's area from the root window until TIMEOUT_MS after the call and prints one
//     "frame EPOCH_MS DISTINCT CHANGED TOP BOTTOM" line per grab that differs from the one
//     before: DISTINCT is the number of colours on a coarse grid (capped), CHANGED the share of
//     grid points that differ from the previous grab, TOP and BOTTOM the colours of the title
//     bar and status bar rows.
//   xprobe keys WIN X Y W H COUNT GAP_MS
//     for each of COUNT keys: grabs the strip (X, Y, W, H) of WIN, sends the key "a" through
//     XTest and polls the strip until it differs; prints "key MICROSECONDS" (-1 after a second
//     without a change), then waits GAP_MS.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kGrid = 8, kMaxDistinct = 64 };

static double now_ms(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, NULL);
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static unsigned long window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  unsigned long pid = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &n, &after, &data) == Success &&
      data && n == 1)
    pid = *(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

static Window find_client(Display* d, unsigned long pid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  Window found = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0,
                         4096, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data) {
    Window* list = (Window*)data;
    for (unsigned long i = 0; i < n && !found; i++)
      if (window_pid(d, list[i]) == pid) found = list[i];
  }
  if (data) XFree(data);
  return found;
}

// The window's content area in root coordinates.
static int window_rect(Display* d, Window w, int* x, int* y, unsigned* width, unsigned* height) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
  *width = a.width;
  *height = a.height;
  return a.map_state == IsViewable;
}

static XImage* grab(Display* d, int x, int y, unsigned w, unsigned h) {
  return XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
}

static int watch_start(Display* d, unsigned long pid, double timeout_ms) {
  double end = now_ms(CLOCK_MONOTONIC) + timeout_ms;
  Window w = 0;
  while (!(w = find_client(d, pid))) {
    if (now_ms(CLOCK_MONOTONIC) > end) return 1;
    sleep_us(2000);
  }
  printf("mapped %.1f %lu\n", now_ms(CLOCK_REALTIME), w);
  fflush(stdout);
  uint32_t* prev = NULL;
  size_t prev_n = 0;
  while (now_ms(CLOCK_MONOTONIC) < end) {
    int x, y;
    unsigned width, height;
    if (!window_rect(d, w, &x, &y, &width, &height) || width < 64 || height < 64) {
      sleep_us(5000);
      continue;
    }
    double t = now_ms(CLOCK_REALTIME);
    XImage* img = grab(d, x, y, width, height);
    if (!img) {
      sleep_us(5000);
      continue;
    }
    size_t n = (size_t)(width / kGrid) * (height / kGrid);
    uint32_t* cur = malloc(n * sizeof *cur);
    uint32_t distinct[kMaxDistinct];
    int nd = 0;
    size_t i = 0, changed = 0;
    for (unsigned gy = 0; gy < height / kGrid; gy++)
      for (unsigned gx = 0; gx < width / kGrid; gx++, i++) {
        uint32_t p = XGetPixel(img, gx * kGrid + kGrid / 2, gy * kGrid + kGrid / 2) & 0xffffff;
        cur[i] = p;
        if (prev && prev_n == n && prev[i] != p) changed++;
        int seen = 0;
        for (int k = 0; k < nd && !seen; k++) seen = distinct[k] == p;
        if (!seen && nd < kMaxDistinct) distinct[nd++] = p;
      }
    uint32_t top = XGetPixel(img, width * 3 / 4, 12) & 0xffffff;
    uint32_t bottom = XGetPixel(img, width * 3 / 4, height - 8) & 0xffffff;
    XDestroyImage(img);
    if (!prev || prev_n != n || changed) {
      printf("frame %.1f %d %.5f %06x %06x\n", t, nd, prev && prev_n == n ? (double)changed / n : 1.0,
             top, bottom);
      fflush(stdout);
    }
    free(prev);
    prev = cur;
    prev_n = n;
    sleep_us(8000);
  }
  free(prev);
  return 0;
}

static int same(XImage* a, XImage* b) {
  return a->height == b->height && a->bytes_per_line == b->bytes_per_line &&
         memcmp(a->data, b->data, (size_t)a->bytes_per_line * a->height) == 0;
}

static int keys(Display* d, Window w, int sx, int sy, unsigned sw, unsigned sh, int count,
                int gap_ms) {
  int x, y;
  unsigned width, height;
  if (!window_rect(d, w, &x, &y, &width, &height)) return 1;
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  KeyCode code = XKeysymToKeycode(d, XK_a);
  for (int k = 0; k < count; k++) {
    XImage* before = grab(d, x + sx, y + sy, sw, sh);
    double t0 = now_ms(CLOCK_MONOTONIC);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
    double latency = -1;
    while (now_ms(CLOCK_MONOTONIC) - t0 < 1000) {
      XImage* after = grab(d, x + sx, y + sy, sw, sh);
      int changed = !same(before, after);
      XDestroyImage(after);
      if (changed) {
        latency = now_ms(CLOCK_MONOTONIC) - t0;
        break;
      }
      sleep_us(300);
    }
    XDestroyImage(before);
    printf("key %.0f\n", latency < 0 ? -1 : latency * 1000);
    fflush(stdout);
    sleep_us(gap_ms * 1000L);
  }
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xprobe: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  if (argc == 4 && strcmp(argv[1], "start") == 0)
    return watch_start(d, strtoul(argv[2], NULL, 10), atof(argv[3]));
  if (argc == 9 && strcmp(argv[1], "keys") == 0)
    return keys(d, strtoul(argv[2], NULL, 10), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]),
                atoi(argv[6]), atoi(argv[7]), atoi(argv[8]));
  fprintf(stderr, "usage: xprobe start PID TIMEOUT_MS | keys WIN X Y W H COUNT GAP_MS\n");
  return 2;
}
