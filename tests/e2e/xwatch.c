/* A window manager's ear, for the end-to-end tests: announces an EWMH window
 * manager that supports _NET_ACTIVE_WINDOW (so toolkits ask it to activate
 * their windows instead of raising them themselves) and prints every client
 * message sent to the root window, one line each:
 *   <message type> 0x<window> <l0> <l1> <l2> <l3> <l4>
 * (WM_CHANGE_STATE 3 is an iconify request; _NET_ACTIVE_WINDOW's l1 the
 * user time it was asked with). Ends by itself after SECONDS.
 *   qel-e2e-xwatch SECONDS */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
    return 2;
  }
  const long seconds = strtol(argv[1], NULL, 10);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  Atom wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom hints[] = {XInternAtom(display, "_NET_ACTIVE_WINDOW", False), supporting, wm_name};
  XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  (unsigned char*)&check, 1);
  XChangeProperty(display, check, wm_name, utf8, 8, PropModeReplace,
                  (unsigned char*)"qel-e2e-xwatch", 14);
  XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check,
                  1);
  XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace, (unsigned char*)hints, 3);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("READY\n");
  fflush(stdout);

  const time_t end = time(NULL) + seconds;
  while (time(NULL) < end) {
    if (!XPending(display)) {
      struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 200);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage) continue;
    char* name = XGetAtomName(display, event.xclient.message_type);
    printf("%s 0x%lx %ld %ld %ld %ld %ld\n", name ? name : "?", event.xclient.window,
           event.xclient.data.l[0], event.xclient.data.l[1], event.xclient.data.l[2],
           event.xclient.data.l[3], event.xclient.data.l[4]);
    fflush(stdout);
    if (name) XFree(name);
  }
  XCloseDisplay(display);
  return 0;
}
