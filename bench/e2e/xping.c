/* How long a program's main loop can keep its window waiting: pings the
 * program's mapped window (EWMH _NET_WM_PING, which GTK answers from its main
 * loop) one after the other until SIGTERM or SECONDS have passed, then prints
 *   max <ms> pings <n>
 * the longest wait for an answer and the number of answers.
 *   qel-bench-xping PID SECONDS */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Set only by the SIGTERM handler. Every wait loop checks it, so a TERM during pinging still
   reaches the printed result. */
static volatile sig_atomic_t stopping;

static void on_term(int signal_number) {
  (void)signal_number;
  stopping = 1;
}

/* Uses a monotonic clock, so changes to the wall clock do not distort the measured waits; 2 s plus
   500,000,000 ns gives 2500.0. */
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* The largest viewable top-level window whose _NET_WM_PID is pid, or None. */
static Window find_window(Display* display, Window root, unsigned long pid) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window found = None, parent, *children = NULL;
  unsigned int count = 0;
  long best = 0;
  /* Only the root's direct children are searched; XQueryTree writes the root back into root. */
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return None;
  for (unsigned int i = 0; i < count; i++) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = NULL;
    /* Asks for one CARDINAL item. Xlib returns format-32 data as longs, which is why it is read
       through unsigned long. */
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success)
      continue;
    const int ours = data && items == 1 && *(unsigned long*)data == pid;
    if (data) XFree(data);
    XWindowAttributes attributes;
    if (!ours || !XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    /* Among matching windows the largest area wins, and a tie keeps the first one found. A
       zero-area window never beats the starting 0. */
    const long area = (long)attributes.width * attributes.height;
    if (area > best) {
      best = area;
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PID SECONDS\n", argv[0]);
    return 2;
  }
  const unsigned long pid = strtoul(argv[1], NULL, 10);
  /* The deadline covers the window search as well as the pinging. A SECONDS that strtod cannot
     read gives 0, so no time is left and no window is found. */
  const double deadline = now_ms() + strtod(argv[2], NULL) * 1000.0;
  signal(SIGTERM, on_term);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Window window = None;
  while (window == None && !stopping && now_ms() < deadline) {
    window = find_window(display, root, pid);
    /* Checks for the window again every 10 ms. */
    if (window == None) nanosleep(&(struct timespec){0, 10000000}, NULL);
  }
  if (window == None) {
    fprintf(stderr, "no window of %lu\n", pid);
    return 1;
  }
  /* The answer goes to the root window. */
  XSelectInput(display, root, SubstructureNotifyMask);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  double longest = 0;
  long answers = 0, sequence = 0;
  struct pollfd wait_for = {ConnectionNumber(display), POLLIN, 0};
  while (!stopping && now_ms() < deadline) {
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)ping;
    /* Each ping carries a new sequence number, so a late answer to an earlier ping is not counted
       for this one. */
    event.xclient.data.l[1] = ++sequence;
    event.xclient.data.l[2] = (long)window;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    const double sent = now_ms();
    int answered = 0;
    while (!answered && !stopping && now_ms() < deadline) {
      /* Drains events Xlib has already queued, because poll sees only bytes that are still unread
         on the socket. */
      while (!answered && XPending(display)) {
        XEvent got;
        XNextEvent(display, &got);
        answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                   got.xclient.data.l[0] == (long)ping && got.xclient.data.l[1] == sequence;
      }
      /* Waits at most 5 ms for the connection to become readable, then checks the stop flag and
         the deadline again. */
      if (!answered) poll(&wait_for, 1, 5);
    }
    /* The wait is recorded even for a ping still unanswered at the deadline or on SIGTERM, and the
       loop then ends. */
    const double waited = now_ms() - sent;
    if (waited > longest) longest = waited;
    if (!answered) break;
    answers++;
    /* Pauses 1 ms between an answer and the next ping. */
    nanosleep(&(struct timespec){0, 1000000}, NULL);
  }
  printf("max %.1f pings %ld\n", longest, answers);
  XCloseDisplay(display);
  return 0;
}
