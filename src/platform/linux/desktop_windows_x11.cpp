#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/desktop_windows.h"
#include "platform/linux/screen_capture_sources.h"
#include "platform/linux/x_display.h"
#include "platform/linux/x_image.h"
#include "platform/session.h"
#include "platform/setup.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// How long a covered window may take to come on top after we raise it, and at most how long
// we wait for it to have painted itself there.
constexpr auto kRaiseWait = 1000ms;
constexpr auto kRaisePoll = 20ms;
constexpr auto kPaintWait = 3000ms;
constexpr auto kPaintPoll = 250ms;
constexpr auto kRepaintWait = 2000ms;

constexpr long kWithdrawn = 0, kNormal = 1, kIconic = 3;

class X11DesktopWindows final : public DesktopWindows {
 public:
  explicit X11DesktopWindows(x11::XDisplay conn) : conn_(std::move(conn)), d_(conn_.display()) {}

  support::Result<std::vector<WindowId>> list() override {
    std::vector<::Window> order;  // topmost first
    if (auto stacking = window_list_property(conn_.root(), "_NET_CLIENT_LIST_STACKING")) {
      order.assign(stacking->rbegin(), stacking->rend());
    } else {
      auto children = root_children();
      if (!children) return support::Err(children.error());
      for (auto it = children->rbegin(); it != children->rend(); ++it)
        if (auto client = client_of(*it)) order.push_back(*client);
    }
    std::vector<WindowId> out;
    for (::Window w : order) {
      if (!is_shown(w)) continue;
      auto r = rect(w);
      if (!r || r->right <= r->left || r->bottom <= r->top) continue;
      out.push_back(w);
    }
    // Windows that went away while we looked are simply not listed.
    (void)conn_.sync_errors();
    return out;
  }

  support::Result<std::uint32_t> process_id(WindowId window) override {
    auto pid = cardinal_property(static_cast<::Window>(window), "_NET_WM_PID");
    if (!pid) return support::Err("the window names no process");
    return static_cast<std::uint32_t>(*pid);
  }

  support::Result<bool> is_minimized(WindowId window) override {
    const auto w = static_cast<::Window>(window);
    if (wm_state(w) == kIconic) return true;
    if (auto states = atom_list_property(w, "_NET_WM_STATE")) {
      const Atom hidden = atom("_NET_WM_STATE_HIDDEN");
      if (std::find(states->begin(), states->end(), hidden) != states->end()) return true;
    }
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d_, w, &attrs)) return support::Err(texts().window_gone);
    return false;
  }

  support::Result<WindowRect> rect(WindowId window) override {
    auto frame = frame_of(static_cast<::Window>(window));
    if (!frame) return support::Err(frame.error());
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d_, *frame, &attrs)) return support::Err(texts().window_gone);
    const int border = attrs.border_width;
    return WindowRect{attrs.x, attrs.y, attrs.x + attrs.width + 2 * border, attrs.y + attrs.height + 2 * border};
  }

  support::Result<std::string> title(WindowId window) override {
    const auto w = static_cast<::Window>(window);
    if (auto name = text_property(w, "_NET_WM_NAME", atom("UTF8_STRING"))) return *name;
    XTextProperty prop{};
    if (!XGetWMName(d_, w, &prop) || !prop.value) return support::Err("the window has no title");
    std::string out;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d_, &prop, &list, &count) >= Success && list) {
      if (count > 0 && list[0]) out = list[0];
      XFreeStringList(list);
    } else {
      out.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    }
    XFree(prop.value);
    return out;
  }

  support::Result<support::RgbaImage> capture(WindowId window) override {
    const auto w = static_cast<::Window>(window);
    auto minimized = is_minimized(window);
    if (!minimized) return support::Err(minimized.error());
    if (*minimized) return support::Err(texts().window_minimized);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d_, w, &attrs)) return support::Err(texts().window_gone);
    if (attrs.map_state != IsViewable) return support::Err(texts().window_not_shown);
    auto frame = frame_of(w);
    if (!frame) return support::Err(frame.error());
    auto area = on_screen(window);
    if (!area) return support::Err(area.error());
    // Under a Wayland compositor XWayland has no picture of the screen: the portal's, cut to the
    // frame (XWayland places its windows where the compositor shows them).
    if (wayland_session()) {
      auto desktop = portal_desktop_picture();
      if (!desktop) return support::Err(desktop.error());
      return cut_monitor(*desktop,
                         Monitor{"", area->left, area->top, static_cast<std::uint32_t>(area->right - area->left),
                                 static_cast<std::uint32_t>(area->bottom - area->top), false});
    }

    // Without a compositor the screen holds only what is on top: bring the window up first.
    const bool raise = covered(*frame, *area);
    if (raise) {
      XRaiseWindow(d_, w);
      XFlush(d_);
      const auto until = std::chrono::steady_clock::now() + kRaiseWait;
      while (covered(*frame, *area) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kRaisePoll);
      if (covered(*frame, *area)) return support::Err(texts().window_covered);
      area = on_screen(window);
      if (!area) return support::Err(area.error());
    }
    auto last = read_screen(*area);
    if (raise) {
      // The server fills the uncovered part with the window's background at once; its web views
      // draw it again through their own processes, in their own time. Wait for that to begin.
      const auto until = std::chrono::steady_clock::now() + kRepaintWait;
      while (last && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kRaisePoll * 5);
        auto again = read_screen(*area);
        if (!again) return again;
        const bool changed = again->pixels != last->pixels;
        last = std::move(again);
        if (changed) break;
      }
    }
    // A window just raised or shown settles once two reads a moment apart agree. The window
    // manager draws the frame at once: what tells a drawn window is its inside, which stays of
    // one colour until the page has been painted, however often two reads agree.
    const auto blank = [&](const support::RgbaImage& img) { return inside_is_one_colour(w, *area, img); };
    const auto settle_until = std::chrono::steady_clock::now() + kPaintWait;
    while (last && std::chrono::steady_clock::now() < settle_until) {
      std::this_thread::sleep_for(kPaintPoll);
      auto again = read_screen(*area);
      if (!again) return again;
      const bool same = again->pixels == last->pixels;
      last = std::move(again);
      if (same && !blank(*last)) break;
    }
    if (last && blank(*last)) return support::Err(texts().window_not_drawn);
    return last;
  }

 private:
  support::Result<support::RgbaImage> read_screen(const WindowRect& area) {
    (void)conn_.sync_errors();  // only the read's own failure counts
    XImage* img = XGetImage(d_, conn_.root(), area.left, area.top, static_cast<unsigned>(area.right - area.left),
                            static_cast<unsigned>(area.bottom - area.top), AllPlanes, ZPixmap);
    auto sync = conn_.sync_errors();
    if (!img) return support::Err(sync ? std::string("the X server gave no image") : sync.error());
    support::RgbaImage out = x11::rgba_from(img);
    XDestroyImage(img);
    return out;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  // A property of up to `max` items, or none.
  template <class Fn>
  bool read_property(::Window w, const char* name, Atom type, long max, Fn&& use) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, atom(name), 0, max, False, type, &actual, &format, &count, &after, &data) != Success)
      return false;
    const bool ok = data && actual != None && count > 0;
    if (ok) use(data, format, count);
    if (data) XFree(data);
    return ok;
  }

  std::optional<std::vector<::Window>> window_list_property(::Window w, const char* name) {
    std::optional<std::vector<::Window>> out;
    read_property(w, name, XA_WINDOW, 1 << 16, [&](unsigned char* data, int format, unsigned long n) {
      if (format != 32) return;
      const auto* ids = reinterpret_cast<const unsigned long*>(data);  // 32-bit items come as longs
      out.emplace(ids, ids + n);
    });
    return out;
  }

  std::optional<std::vector<Atom>> atom_list_property(::Window w, const char* name) {
    std::optional<std::vector<Atom>> out;
    read_property(w, name, XA_ATOM, 256, [&](unsigned char* data, int format, unsigned long n) {
      if (format != 32) return;
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      out.emplace(atoms, atoms + n);
    });
    return out;
  }

  std::optional<unsigned long> cardinal_property(::Window w, const char* name) {
    std::optional<unsigned long> out;
    read_property(w, name, XA_CARDINAL, 1, [&](unsigned char* data, int format, unsigned long) {
      if (format == 32) out = *reinterpret_cast<const unsigned long*>(data);
    });
    return out;
  }

  std::optional<std::string> text_property(::Window w, const char* name, Atom type) {
    std::optional<std::string> out;
    read_property(w, name, type, 4096, [&](unsigned char* data, int format, unsigned long n) {
      if (format == 8) out.emplace(reinterpret_cast<const char*>(data), n);
    });
    return out;
  }

  // The ICCCM state the window manager gave the window; -1 when it gave none.
  long wm_state(::Window w) {
    const Atom type = atom("WM_STATE");
    long state = -1;
    read_property(w, "WM_STATE", type, 2, [&](unsigned char* data, int format, unsigned long) {
      if (format == 32) state = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
    });
    return state;
  }

  bool is_shown(::Window w) {
    const long state = wm_state(w);
    if (state == kIconic) return true;
    if (state == kWithdrawn) return false;
    // A normal window is shown once it is mapped: the window manager names the state before it
    // maps a window that is coming back (from the tray, say). Without a window manager: a mapped
    // window that is no menu or tooltip.
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d_, w, &attrs) || attrs.map_state != IsViewable) return false;
    return state == kNormal || !attrs.override_redirect;
  }

  support::Result<std::vector<::Window>> root_children() {
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d_, conn_.root(), &root_return, &parent, &children, &count))
      return support::Err("cannot list the windows of the screen");
    std::vector<::Window> out(children, children + count);  // bottom to top
    if (children) XFree(children);
    return out;
  }

  // The client window in a child of the root: itself when it has WM_STATE or no descendant
  // does (no window manager), else the first descendant that has it.
  std::optional<::Window> client_of(::Window top) {
    if (wm_state(top) >= 0) return top;
    std::vector<::Window> queue{top};
    for (std::size_t i = 0; i < queue.size() && i < 64; ++i) {
      ::Window root_return = 0, parent = 0;
      ::Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d_, queue[i], &root_return, &parent, &children, &count)) continue;
      for (unsigned c = 0; c < count; ++c) {
        if (wm_state(children[c]) >= 0) {
          const ::Window found = children[c];
          XFree(children);
          return found;
        }
        queue.push_back(children[c]);
      }
      if (children) XFree(children);
    }
    return top;
  }

  // The child of the root that holds the window: the manager's frame, or the window itself.
  support::Result<::Window> frame_of(::Window w) {
    for (int depth = 0; depth < 32; ++depth) {
      ::Window root_return = 0, parent = 0;
      ::Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d_, w, &root_return, &parent, &children, &count)) return support::Err(texts().window_gone);
      if (children) XFree(children);
      if (parent == root_return || parent == 0) return w;
      w = parent;
    }
    return support::Err("the window lies too deep");
  }

  // The part of the window's frame that lies on the screen.
  support::Result<WindowRect> on_screen(WindowId window) {
    auto r = rect(window);
    if (!r) return support::Err(r.error());
    XWindowAttributes root{};
    if (!XGetWindowAttributes(d_, conn_.root(), &root)) return support::Err("cannot read the screen");
    WindowRect out{std::max(r->left, 0), std::max(r->top, 0), std::min(r->right, root.width),
                   std::min(r->bottom, root.height)};
    if (out.right <= out.left || out.bottom <= out.top) return support::Err(texts().window_off_screen);
    return out;
  }

  // Whether the client part of a read of `area` (root coordinates) is of one colour.
  bool inside_is_one_colour(::Window client, const WindowRect& area, const support::RgbaImage& img) {
    XWindowAttributes attrs{};
    ::Window child = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(d_, client, &attrs) ||
        !XTranslateCoordinates(d_, client, conn_.root(), 0, 0, &x, &y, &child))
      return support::is_one_colour(img);
    const int left = std::max(x, area.left) - area.left, top = std::max(y, area.top) - area.top;
    const int right = std::min(x + attrs.width, area.right) - area.left;
    const int bottom = std::min(y + attrs.height, area.bottom) - area.top;
    if (right <= left || bottom <= top || right > static_cast<int>(img.width) || bottom > static_cast<int>(img.height))
      return support::is_one_colour(img);
    support::RgbaImage inside(static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top));
    for (int row = top; row < bottom; ++row)
      std::copy_n(img.row(static_cast<std::uint32_t>(row)) + left * 4, inside.width * 4,
                  inside.row(static_cast<std::uint32_t>(row - top)));
    return support::is_one_colour(inside);
  }

  // Whether a window above the frame, any program's, overlaps the area.
  bool covered(::Window frame, const WindowRect& area) {
    auto children = root_children();
    if (!children) return true;
    auto self = std::find(children->begin(), children->end(), frame);
    if (self == children->end()) return true;
    for (auto it = self + 1; it != children->end(); ++it) {
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(d_, *it, &attrs) || attrs.map_state != IsViewable || attrs.c_class == InputOnly)
        continue;
      const int b = attrs.border_width;
      const WindowRect other{attrs.x, attrs.y, attrs.x + attrs.width + 2 * b, attrs.y + attrs.height + 2 * b};
      if (other.left < area.right && area.left < other.right && other.top < area.bottom && area.top < other.bottom)
        return true;
    }
    return false;
  }

  x11::XDisplay conn_;
  Display* d_;
};

// A desktop that cannot be reached: every call gives the same error.
class UnreachableDesktop final : public DesktopWindows {
 public:
  explicit UnreachableDesktop(std::string error) : error_(std::move(error)) {}
  support::Result<std::vector<WindowId>> list() override { return support::Err(error_); }
  support::Result<std::uint32_t> process_id(WindowId) override { return support::Err(error_); }
  support::Result<bool> is_minimized(WindowId) override { return support::Err(error_); }
  support::Result<WindowRect> rect(WindowId) override { return support::Err(error_); }
  support::Result<std::string> title(WindowId) override { return support::Err(error_); }
  support::Result<support::RgbaImage> capture(WindowId) override { return support::Err(error_); }

 private:
  std::string error_;
};

}  // namespace

std::unique_ptr<DesktopWindows> make_system_desktop_windows() {
  // The toolkit's windows are Wayland surfaces there: XWayland lists none of them, and the
  // compositor tells no program where its windows are on the screen.
  if (toolkit_on_wayland()) return std::make_unique<UnreachableDesktop>(texts().no_window_places);
  auto conn = x11::XDisplay::open();
  if (!conn) return std::make_unique<UnreachableDesktop>(conn.error());
  return std::make_unique<X11DesktopWindows>(std::move(*conn));
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace platform
