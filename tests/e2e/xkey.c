/* Types a key combination into an X window, as a user would:
 *   qel-e2e-xkey WINDOW-ID ctrl+r
 * gives the window the input focus, then presses and releases the keys
 * through the XTEST extension. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static KeySym keysym_of(const char* name) {
  if (strcasecmp(name, "ctrl") == 0) return XK_Control_L;
  if (strcasecmp(name, "alt") == 0) return XK_Alt_L;
  if (strcasecmp(name, "shift") == 0) return XK_Shift_L;
  return XStringToKeysym(name);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WINDOW-ID KEY[+KEY...]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);

  KeyCode codes[8];
  int count = 0;
  char* keys = strdup(argv[2]);
  for (char* name = strtok(keys, "+"); name && count < 8; name = strtok(NULL, "+")) {
    KeySym sym = keysym_of(name);
    if (sym == NoSymbol || !(codes[count] = XKeysymToKeycode(display, sym))) {
      fprintf(stderr, "no key %s\n", name);
      return 1;
    }
    count++;
  }
  for (int i = 0; i < count; i++) XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
  for (int i = count - 1; i >= 0; i--) XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
  XSync(display, False);
  free(keys);
  XCloseDisplay(display);
  return 0;
}
