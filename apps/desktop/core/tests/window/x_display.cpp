/*
 * Gives the window test an Xlib connection for driving the pointer and looking at the screen. The
 * constructor opens the display and, once per process, installs an error handler that swallows
 * BadWindow. The lookups walk the window tree depth first from the root and visit only viewable
 * windows, either to find one by title or to count those typed as tooltips. Pointer motion and
 * clicks are faked through XTest and followed by XSync, so the server has handled them before the
 * call returns. Every method except ok() uses the connection without checking it, so ok() must be
 * checked first.
 */
#include "x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <mutex>

namespace orvanel::test {

// Holds the Display pointer so that Xlib's types stay out of the header; d stays null when the
// open fails.
struct XDisplay::State {
  Display* d = nullptr;
};

namespace {

// The handler that was installed before ours, saved by the constructor, so that errors other than
// BadWindow still reach it.
XErrorHandler g_earlier_handler = nullptr;

// Windows come and go while the tree is walked (a menu or tooltip closing): a
// window gone between listing and asking is passed over (the call that asked
// fails), where Xlib's own handler would end the test. Any other error is left
// to the handler that was there before.
int pass_over_gone_windows(Display* d, XErrorEvent* e) {
  // A BadWindow error is dropped here, and the request that caused it reports failure to its
  // caller, which then skips that window.
  if (e->error_code == BadWindow) return 0;
  return g_earlier_handler ? g_earlier_handler(d, e) : 0;
}

}  // namespace

XDisplay::XDisplay(const std::string& name) : s_(std::make_unique<State>()) {
  // call_once matters: a second XDisplay would otherwise save pass_over_gone_windows itself as the
  // earlier handler, and any non-BadWindow error would then recurse into it forever.
  static std::once_flag handler;
  std::call_once(handler, [] { g_earlier_handler = XSetErrorHandler(pass_over_gone_windows); });
  // XOpenDisplay returns null on failure; ok() reports that and the destructor skips the close.
  s_->d = XOpenDisplay(name.c_str());
}

XDisplay::~XDisplay() {
  if (s_->d) XCloseDisplay(s_->d);
}

bool XDisplay::ok() const { return s_->d != nullptr; }

namespace {

// Every viewable window below `w`, depth first.
void each_viewable(Display* d, Window w, const std::function<void(Window, const XWindowAttributes&)>& f) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  // If `w` vanished, XQueryTree fails and its whole subtree is skipped.
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    // The callback runs on a child before its own children are walked, so a parent is always seen
    // before its descendants; recursion happens for every child whether or not it is viewable.
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) f(kids[i], a);
    each_viewable(d, kids[i], f);
  }
  // The child list is freed only after every child has been recursed into, because the loop reads
  // from it until then.
  if (kids) XFree(kids);
}

// Reports whether any of the first 8 atoms in the window's _NET_WM_WINDOW_TYPE equals the atom
// named `type`; a missing property or a failed request gives false.
bool of_type(Display* d, Window w, const char* type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom prop = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  bool yes = false;
  // The length 8 counts 32-bit units, so at most 8 type atoms are read; format-32 data comes back
  // as an array of longs, which matches Atom's size for the cast below.
  if (XGetWindowProperty(d, w, prop, 0, 8, False, XA_ATOM, &actual, &format, &count, &after, &data) == Success && data) {
    const Atom wanted = XInternAtom(d, type, False);
    for (unsigned long i = 0; i < count; ++i) yes = yes || reinterpret_cast<Atom*>(data)[i] == wanted;
    XFree(data);
  }
  return yes;
}

}  // namespace

std::optional<XRect> XDisplay::window(const std::string& title) {
  std::optional<XRect> found;
  each_viewable(s_->d, DefaultRootWindow(s_->d), [&](Window w, const XWindowAttributes& a) {
    char* name = nullptr;
    // `!found` keeps the first match in walk order; the title must equal the window's WM_NAME
    // exactly.
    if (!found && XFetchName(s_->d, w, &name) && name && title == name) {
      Window child = 0;
      int x = 0, y = 0;
      // Translating the window's origin (0,0) to root coordinates gives its top-left on the
      // screen; `child` is required by the call but unused.
      XTranslateCoordinates(s_->d, w, DefaultRootWindow(s_->d), 0, 0, &x, &y, &child);
      found = XRect{x, y, a.width, a.height};
    }
    // The fetched name is freed whether or not it matched.
    if (name) XFree(name);
  });
  return found;
}

int XDisplay::tooltips() {
  int n = 0;
  each_viewable(s_->d, DefaultRootWindow(s_->d), [&](Window w, const XWindowAttributes&) {
    if (of_type(s_->d, w, "_NET_WM_WINDOW_TYPE_TOOLTIP")) ++n;
  });
  return n;
}

void XDisplay::move(int x, int y) {
  // Screen -1 means the current screen and delay 0 means at once; x and y are root coordinates, as
  // window() returns them.
  XTestFakeMotionEvent(s_->d, -1, x, y, 0);
  XSync(s_->d, False);
}

void XDisplay::click() {
  // Button 1 is pressed, synced, then released and synced, so the server receives the press before
  // the release.
  XTestFakeButtonEvent(s_->d, 1, True, 0);
  XSync(s_->d, False);
  XTestFakeButtonEvent(s_->d, 1, False, 0);
  XSync(s_->d, False);
}

std::vector<std::uint32_t> XDisplay::pixels(const XRect& r) {
  std::vector<std::uint32_t> out;
  // Reads from the root window, so `r` is in screen coordinates, as returned by window(); a failed
  // read, for example a rect outside the screen, gives an empty vector.
  XImage* image = XGetImage(s_->d, DefaultRootWindow(s_->d), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(static_cast<size_t>(r.width) * r.height);
  // Rows outer, columns inner, so pixel (x, y) lands at index y * width + x; the mask keeps the
  // low 24 bits.
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
  XDestroyImage(image);
  return out;
}

}  // namespace orvanel::test
