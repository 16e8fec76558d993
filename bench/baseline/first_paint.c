/* Starts a program and reports the milliseconds until a window with the given title shows
 * painted content (see painted()), then its pid. Usage: first-paint TITLE CMD... */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

/* Launches the command in a child process and polls the X window tree, sleeping 5 ms between
   rounds, until find returns a titled window that painted accepts. The clock starts before the
   fork, so process creation counts. Success leaves the program running and exits with 0; after 30
   s it is killed and the exit code is 1. */
static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* A window can vanish between being listed and being queried. Xlib's default handler would end the
   process on that error; returning lets the failed call report it and polling go on. */
static int ignore(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static Window find(Display* d, Window w, const char* title, int depth) {
  char* name = NULL;
  Atom net = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False), type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  /* The length 1024 counts 32-bit units, so up to 4096 bytes of title are read. Xlib appends a
     zero byte, which makes strcmp valid. Without this property the older window name is tried. */
  if (XGetWindowProperty(d, w, net, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    int match = strcmp((char*)data, title) == 0;
    XFree(data);
    if (match) return w;
  } else if (XFetchName(d, w, &name) && name) {
    int match = strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  /* The title is compared before this check, so with the root at depth 0, windows at depth 4 are
     still matched but their children are not visited. */
  if (depth > 3) return 0;
  Window root, parent, *kids = NULL;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &count)) {
    for (unsigned i = 0; i < count && !found; i++) found = find(d, kids[i], title, depth + 1);
    if (kids) XFree(kids);
  }
  return found;
}

/* Painted: the window shows something other than the colour it had when it first appeared
 * (the toolkit's empty background), in at least 50 sampled pixels. */
static long first_colour = -1;
static int painted(Display* d, Window w) {
  XWindowAttributes a;
  /* XGetImage fails on a window that is not viewable, so an unmapped one counts as not painted
     yet. */
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  /* Taken once, from the centre pixel of the first successful capture, and kept for later polls.
     The 24-bit mask keeps colours non-negative, so -1 can mean unset. */
  if (first_colour < 0) first_colour = (long)(XGetPixel(img, a.width / 2, a.height / 2) & 0xffffff);
  int changed = 0;
  /* Steps of 2 sample a quarter of the pixels: a 380 x 560 window gives 190 x 280 = 53200 samples.
     Both loops stop at the 50th difference. */
  for (int y = 0; y < a.height && changed < 50; y += 2)
    for (int x = 0; x < a.width && changed < 50; x += 2)
      if ((long)(XGetPixel(img, x, y) & 0xffffff) != first_colour) changed++;
  XDestroyImage(img);
  return changed >= 50;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 3;
  XSetErrorHandler(ignore);
  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    /* Keeps the program's own output away from the result line on the shared stdout. */
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  while (now_ms() - t0 < 30000) {
    Window w = find(d, DefaultRootWindow(d), argv[1], 0);
    if (w && painted(d, w)) {
      printf("%.1f %d\n", now_ms() - t0, (int)pid);
      fflush(stdout);
      return 0;
    }
    usleep(5000);
  }
  kill(pid, SIGKILL);
  return 1;
}
