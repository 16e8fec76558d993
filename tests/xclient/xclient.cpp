// A small X client for the desktop tests: one window that behaves like a text field (Ctrl+V
// pastes the CLIPBOARD text into it, Ctrl+C copies its selection, both only with Control alone
// down) and reports on standard output, one line each, what it receives. Commands arrive on
// standard input, one a line. A copy can be made slow ("copy-after" a number of milliseconds, as
// a large document or a busy program answers) or be left out ("copy-never").
// "manage-clipboard" makes it the desktop's clipboard manager as well: on a program's
// SAVE_TARGETS request it takes the CLIPBOARD text from that program, then owns CLIPBOARD and
// serves the text itself ("saved"), so the text stays once that program has quit.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

Display* dpy;
::Window win, root;
Atom clipboard_atom, utf8, targets_atom, text_atom, net_active, net_wm_name, net_wm_pid, incoming, net_check;
Atom manager_atom, save_targets_atom, saved_prop;
std::string field;          // what was pasted so far
std::string selection;      // what Ctrl+C copies
std::string owned;          // what we serve while we own CLIPBOARD
bool reading_for_paste = true;
enum class CopyMode { at_once, after, never } copy_mode = CopyMode::at_once;
std::chrono::milliseconds copy_delay{0};
std::optional<std::chrono::steady_clock::time_point> copy_due;  // a slow copy still to be made
std::optional<XSelectionRequestEvent> save_asked;               // a SAVE_TARGETS request still being answered

void say(const std::string& what, const nlohmann::json& arg = nullptr) {
  std::string line = what;
  if (!arg.is_null()) line += " " + arg.dump();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool wm_running() {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool yes = XGetWindowProperty(dpy, root, net_check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                 Success &&
             n == 1;
  if (data) XFree(data);
  return yes;
}

void activate(::Window w) {
  if (wm_running()) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = net_active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    XRaiseWindow(dpy, w);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  }
  XFlush(dpy);
}

void own_clipboard(const std::string& text) {
  owned = text;
  XSetSelectionOwner(dpy, clipboard_atom, win, CurrentTime);
  XSync(dpy, False);  // the server has made us the owner before the test hears "owned"
}

void request_clipboard(bool for_paste) {
  reading_for_paste = for_paste;
  XConvertSelection(dpy, clipboard_atom, utf8, incoming, win, CurrentTime);
  XFlush(dpy);
}

std::string window_name(::Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 4096, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

// Depth-first search for a viewable window with this title.
::Window find_titled(::Window w, const std::string& title, int depth) {
  XWindowAttributes a;
  if (w != root && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && window_name(w) == title) return w;
  if (depth > 3) return 0;
  ::Window r, p, *kids = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (XQueryTree(dpy, w, &r, &p, &kids, &n))
    for (unsigned int i = 0; i < n && !found; ++i) found = find_titled(kids[i], title, depth + 1);
  if (kids) XFree(kids);
  return found;
}

int ignore_errors(Display*, XErrorEvent* e) {
  say("x-error", e->error_code);
  return 0;
}

void command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in >> std::ws, rest);
  auto arg = [&] { return rest.empty() ? std::string() : nlohmann::json::parse(rest).get<std::string>(); };
  if (verb == "select") {
    selection = arg();
    say("selected");
  } else if (verb == "own") {
    own_clipboard(arg());
    say("owned");
  } else if (verb == "read-clipboard") {
    request_clipboard(false);
  } else if (verb == "activate") {
    activate(win);
    say("activating");
  } else if (verb == "activate-title") {
    ::Window w = find_titled(root, arg(), 0);
    if (w) activate(w);
    say(w ? "activating-other" : "not-found");
  } else if (verb == "grab") {
    // grab "<keysym name>" with Control+Shift, in every CapsLock/NumLock variant
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(arg().c_str()));
    for (unsigned int v : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
      XGrabKey(dpy, code, ControlMask | ShiftMask | v, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    say("grabbed");
  } else if (verb == "copy-after") {
    copy_mode = CopyMode::after;
    copy_delay = std::chrono::milliseconds(std::stoi(arg()));
    say("copy-mode");
  } else if (verb == "copy-never") {
    copy_mode = CopyMode::never;
    say("copy-mode");
  } else if (verb == "manage-clipboard") {
    XSetSelectionOwner(dpy, manager_atom, win, CurrentTime);
    XSync(dpy, False);
    say(XGetSelectionOwner(dpy, manager_atom) == win ? "managing" : "not-managing");
  } else if (verb == "text") {
    say("text", field);
  } else if (verb == "quit") {
    std::exit(0);
  }
}

void copy() {
  own_clipboard(selection);
  say("copied", selection);
}

// Milliseconds until the pending slow copy is due (-1: none pending, wait for input only).
int poll_timeout() {
  if (!copy_due) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*copy_due - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void on_key(XKeyEvent& e, bool press) {
  char buf[32];
  KeySym sym = NoSymbol;
  XLookupString(&e, buf, sizeof buf, &sym, nullptr);
  const char* name = XKeysymToString(sym);
  // Every modifier but the lock keys: a copy or paste is Control and the key, nothing else
  // (Ctrl+Shift+C is another command in many programs).
  const unsigned int modifiers = e.state & (ControlMask | ShiftMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask);
  nlohmann::json info = {{"key", name ? name : "?"}, {"state", modifiers}};
  say(press ? "keydown" : "keyup", info.dump());
  if (!press || modifiers != ControlMask) return;
  if (sym == XK_v || sym == XK_V) request_clipboard(true);
  if (sym == XK_c || sym == XK_C) {
    if (copy_mode == CopyMode::never) {
      say("copy-left-out");
    } else if (copy_mode == CopyMode::after) {
      copy_due = std::chrono::steady_clock::now() + copy_delay;
      say("copy-pending");
    } else {
      copy();
    }
  }
}

void answer_request(const XSelectionRequestEvent& r, Atom property) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = property;
  XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(dpy);
}

// As a clipboard manager: the text is fetched from the program that asks us to save it; the
// answer to its request goes out once we serve the text ourselves.
void on_manager_request(XSelectionRequestEvent& r) {
  if (r.target == targets_atom) {
    Atom list[] = {targets_atom, save_targets_atom};
    XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list),
                    2);
    return answer_request(r, r.property);
  }
  if (r.target != save_targets_atom || save_asked) return answer_request(r, None);
  save_asked = r;
  XConvertSelection(dpy, clipboard_atom, utf8, saved_prop, win, r.time);
  XFlush(dpy);
}

// The text a converted selection left in our window's property, which is then deleted.
std::string take_text(Atom property) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(dpy, win, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
          Success &&
      data)
    text.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return text;
}

void on_saved(XSelectionEvent& e) {
  auto asked = *save_asked;
  save_asked.reset();
  if (e.property == None) {
    say("save-failed");
    return answer_request(asked, None);
  }
  std::string text = take_text(saved_prop);
  own_clipboard(text);
  // a request without a property asks for every target; its answer names the target instead
  answer_request(asked, asked.property != None ? asked.property : asked.target);
  say("saved", text);
}

void on_selection_request(XSelectionRequestEvent& r) {
  if (r.selection == manager_atom) return on_manager_request(r);
  Atom property = None;
  if (r.target == targets_atom) {
    Atom list[] = {targets_atom, utf8, XA_STRING, text_atom};
    XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 4);
    property = r.property;
  } else if (r.target == utf8 || r.target == XA_STRING || r.target == text_atom) {
    XChangeProperty(dpy, r.requestor, r.property, r.target == XA_STRING ? XA_STRING : utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(owned.data()), static_cast<int>(owned.size()));
    property = r.property;
  }
  answer_request(r, property);
}

void on_selection_notify(XSelectionEvent& e) {
  if (save_asked && (e.property == saved_prop || (e.property == None && e.target == utf8))) return on_saved(e);
  if (e.property == None) {
    say(reading_for_paste ? "paste-failed" : "clipboard-none");
    return;
  }
  std::string text = take_text(incoming);
  if (reading_for_paste) {
    field += text;
    say("pasted", text);
  } else {
    say("clipboard", text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = argc > 1 ? argv[1] : "murvo test client";
  dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  root = DefaultRootWindow(dpy);
  clipboard_atom = XInternAtom(dpy, "CLIPBOARD", False);
  utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  targets_atom = XInternAtom(dpy, "TARGETS", False);
  text_atom = XInternAtom(dpy, "TEXT", False);
  net_active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  net_check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  incoming = XInternAtom(dpy, "MURVO_TEST_INCOMING", False);
  manager_atom = XInternAtom(dpy, "CLIPBOARD_MANAGER", False);
  save_targets_atom = XInternAtom(dpy, "SAVE_TARGETS", False);
  saved_prop = XInternAtom(dpy, "MURVO_TEST_SAVED", False);

  win = XCreateSimpleWindow(dpy, root, 100, 100, 400, 200, 0, 0, 0xffffff);
  XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask | PropertyChangeMask);
  XTextProperty name{};
  char* title_c = title.data();
  Xutf8TextListToTextProperty(dpy, &title_c, 1, XUTF8StringStyle, &name);
  XClassHint cls{const_cast<char*>("murvo-test-xclient"), const_cast<char*>("MurvoTestClient")};
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMProperties(dpy, win, &name, &name, argv, argc, nullptr, &hints, &cls);  // also WM_CLIENT_MACHINE
  XFree(name.value);
  XChangeProperty(dpy, win, net_wm_name, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  long pid = getpid();
  XChangeProperty(dpy, win, net_wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(dpy, win);
  XFlush(dpy);

  std::string pending;
  pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      switch (e.type) {
        case MapNotify: say("window", std::to_string(win)); break;
        case FocusIn: say("focus-in"); break;
        case FocusOut: say("focus-out"); break;
        case KeyPress: on_key(e.xkey, true); break;
        case KeyRelease: on_key(e.xkey, false); break;
        case SelectionRequest: on_selection_request(e.xselectionrequest); break;
        case SelectionNotify: on_selection_notify(e.xselection); break;
        case SelectionClear: break;
        default: break;
      }
    }
    if (copy_due && std::chrono::steady_clock::now() >= *copy_due) {
      copy_due.reset();
      copy();
      continue;
    }
    if (poll(fds, 2, poll_timeout()) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        try {
          command(line);
        } catch (const std::exception& ex) {
          say("bad-command", ex.what());
        }
      }
    }
  }
}
