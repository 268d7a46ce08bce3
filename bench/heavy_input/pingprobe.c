// Asks a window's toolkit whether it answers, from outside its process: sends the window
// manager's _NET_WM_PING to WIN, one at a time, at most every GAP_MS, and prints
// "pong SENT_EPOCH_MS ROUND_TRIP_MS" for each answer. GTK answers a ping from its main loop, so
// a round trip is as long as that loop was held. Runs until its standard input closes.
//   pingprobe WIN GAP_MS
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Window win = (Window)strtoul(argv[1], NULL, 0);
  int gap = atoi(argv[2]);
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  Window root = DefaultRootWindow(d);
  // The answer goes to the root window; listening there costs no other client anything.
  XSelectInput(d, root, SubstructureNotifyMask);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  setvbuf(stdout, NULL, _IOLBF, 0);
  long serial = 1;
  for (;;) {
    XEvent e = {0};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)ping;
    e.xclient.data.l[1] = serial;  // stands for the timestamp, so each answer is known
    e.xclient.data.l[2] = (long)win;
    double sent = now_ms();
    XSendEvent(d, win, False, NoEventMask, &e);
    XFlush(d);
    int answered = 0;
    while (!answered) {
      struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
      if (!XPending(d)) {
        if (poll(fds, 2, 1000) < 0) return 1;
        if (fds[1].revents) {
          char buf[64];
          if (read(0, buf, sizeof buf) <= 0) return 0;
        }
      }
      while (XPending(d)) {
        XEvent r;
        XNextEvent(d, &r);
        if (r.type == ClientMessage && r.xclient.message_type == protocols &&
            (Atom)r.xclient.data.l[0] == ping && r.xclient.data.l[1] == serial) {
          answered = 1;
        }
      }
    }
    double back = now_ms();
    printf("pong %.1f %.1f\n", sent, back - sent);
    ++serial;
    double wait = gap - (back - sent);
    if (wait > 0) usleep((useconds_t)(wait * 1000));
  }
}
