#include "shell/gtk/global_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "support/panic.h"

namespace shell::gtk {
namespace {

// The XKB name of the physical key behind a W3C key code, and its keycode on an evdev server
// (the usual one today) for a server that gives no key names.
struct PhysicalKey {
  std::string_view code;
  const char* xkb_name;
  unsigned evdev_keycode;
};

constexpr std::array<PhysicalKey, 26> kLetterKeys = {{
    {"KeyQ", "AD01", 24}, {"KeyW", "AD02", 25}, {"KeyE", "AD03", 26}, {"KeyR", "AD04", 27}, {"KeyT", "AD05", 28},
    {"KeyY", "AD06", 29}, {"KeyU", "AD07", 30}, {"KeyI", "AD08", 31}, {"KeyO", "AD09", 32}, {"KeyP", "AD10", 33},
    {"KeyA", "AC01", 38}, {"KeyS", "AC02", 39}, {"KeyD", "AC03", 40}, {"KeyF", "AC04", 41}, {"KeyG", "AC05", 42},
    {"KeyH", "AC06", 43}, {"KeyJ", "AC07", 44}, {"KeyK", "AC08", 45}, {"KeyL", "AC09", 46}, {"KeyZ", "AB01", 52},
    {"KeyX", "AB02", 53}, {"KeyC", "AB03", 54}, {"KeyV", "AB04", 55}, {"KeyB", "AB05", 56}, {"KeyN", "AB06", 57},
    {"KeyM", "AB07", 58},
}};

const PhysicalKey* find_key(std::string_view code) {
  for (const auto& k : kLetterKeys)
    if (k.code == code) return &k;
  return nullptr;
}

bool same_key_name(const char* a, const char* b) { return std::strncmp(a, b, XkbKeyNameLength) == 0; }

// The keycode that the server's keymap gives the key name, an alias counted; 0 when none.
unsigned keycode_by_name(Display* d, const char* name) {
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  if (!xkb) return 0;
  unsigned found = 0;
  if (XkbGetNames(d, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    const char* real = name;
    for (int i = 0; xkb->names->key_aliases && i < xkb->names->num_key_aliases; ++i)
      if (same_key_name(xkb->names->key_aliases[i].alias, name)) real = xkb->names->key_aliases[i].real;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && !found; ++kc)
      if (same_key_name(xkb->names->keys[kc].name, real)) found = static_cast<unsigned>(kc);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// The modifier bit that a lock key sets (Num Lock, Scroll Lock); 0 when none does.
unsigned modifier_of(Display* d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && !mask; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

// Every combination of the lock modifiers, so that Caps Lock or Num Lock being on changes nothing.
std::vector<unsigned> lock_variants(Display* d) {
  std::vector<unsigned> locks{LockMask};
  for (unsigned m : {modifier_of(d, XK_Num_Lock), modifier_of(d, XK_Scroll_Lock)})
    if (m && m != LockMask) locks.push_back(m);
  std::vector<unsigned> out;
  for (unsigned pick = 0; pick < (1u << locks.size()); ++pick) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < locks.size(); ++i)
      if (pick & (1u << i)) mask |= locks[i];
    out.push_back(mask);
  }
  return out;
}

constexpr unsigned kMatchedModifiers = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// An auto-repeating key that the server does not report as held sends a release and a press
// with the same time stamp; the release is then not the end of the press.
bool is_repeat_release(Display* d, const XKeyEvent& release) {
  if (XEventsQueued(d, QueuedAfterReading) == 0) return false;
  XEvent next;
  XPeekEvent(d, &next);
  return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
}

GdkFilterReturn on_x_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
  auto* xev = static_cast<XEvent*>(raw);
  if (xev->type != KeyPress && xev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = xev->xkey;
  auto& bindings = *static_cast<std::list<GlobalKeys::Binding>*>(data);
  if (key.window != DefaultRootWindow(key.display)) return GDK_FILTER_CONTINUE;
  for (auto& b : bindings) {
    if (b.keycode != key.keycode) continue;
    if (xev->type == KeyPress) {
      if ((key.state & kMatchedModifiers) != b.modifiers) continue;
      if (b.held) return GDK_FILTER_REMOVE;  // auto-repeat
      b.held = true;
      support::guarded([&] { b.handler(ShortcutState::Pressed); });
      return GDK_FILTER_REMOVE;
    }
    // The release ends the press whatever modifiers are still down.
    if (!b.held) continue;
    if (is_repeat_release(key.display, key)) return GDK_FILTER_REMOVE;
    b.held = false;
    support::guarded([&] { b.handler(ShortcutState::Released); });
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

// The keycode of a physical key on GDK's display: by its XKB name where the server has names
// (X11), else the evdev layout's, which XWayland and the Wayland compositors use.
unsigned physical_keycode(const PhysicalKey& key) {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display))
    if (unsigned kc = keycode_by_name(GDK_DISPLAY_XDISPLAY(display), key.xkb_name)) return kc;
  return key.evdev_keycode;
}

}  // namespace

std::string shortcut_text(const ShortcutKeys& keys) {
  std::string out;
  if (keys.ctrl) out += "Ctrl+";
  if (keys.alt) out += "Alt+";
  if (keys.shift) out += "Shift+";
  out += keys.code.starts_with("Key") ? keys.code.substr(3) : keys.code;
  return out;
}

GlobalKeys::~GlobalKeys() {
  if (filter_installed_) gdk_window_remove_filter(nullptr, &on_x_event, &bindings_);
}

Result<> GlobalKeys::add(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return support::Err("global shortcuts need an X11 display");
  const PhysicalKey* physical = find_key(keys.code);
  if (!physical) return support::Err("no physical key " + keys.code);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = DefaultRootWindow(d);
  const unsigned keycode = physical_keycode(*physical);
  const unsigned modifiers = (keys.ctrl ? ControlMask : 0u) | (keys.shift ? ShiftMask : 0u) |
                             (keys.alt ? Mod1Mask : 0u);
  for (const auto& b : bindings_)
    if (b.keycode == keycode && b.modifiers == modifiers)
      return support::Err(shortcut_text(keys) + " is already registered");

  // Each variant is checked on its own: the server refuses a grab that another client holds.
  const auto variants = lock_variants(d);
  std::vector<unsigned> taken;
  int refused = 0;
  for (unsigned locks : variants) {
    gdk_x11_display_error_trap_push(display);
    XGrabKey(d, static_cast<int>(keycode), modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(display);
    if (error != 0) {
      refused = error;
      break;
    }
    taken.push_back(locks);
  }
  if (refused != 0) {
    gdk_x11_display_error_trap_push(display);
    for (unsigned locks : taken) XUngrabKey(d, static_cast<int>(keycode), modifiers | locks, root);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (refused == BadAccess)
      return support::Err("another program holds " + shortcut_text(keys) + " (X error BadAccess)");
    char text[128] = {};
    XGetErrorText(d, refused, text, sizeof text);
    return support::Err("cannot grab " + shortcut_text(keys) + ": X error " + text);
  }

  bindings_.push_back({keys, keycode, modifiers, std::move(handler), false});
  if (!filter_installed_) {
    gdk_window_add_filter(nullptr, &on_x_event, &bindings_);
    filter_installed_ = true;
  }
  return {};
}

}  // namespace shell::gtk

namespace shell::gtk {

Result<> WindowKeys::add(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) {
  const PhysicalKey* physical = find_key(keys.code);
  if (!physical) return support::Err("no physical key " + keys.code);
  for (const auto& b : bindings_)
    if (b.keys == keys) return support::Err(shortcut_text(keys) + " is already registered");
  bindings_.push_back({keys, physical_keycode(*physical), std::move(handler), false});
  return {};
}

bool WindowKeys::handle(const GdkEventKey& event) {
  const bool press = event.type == GDK_KEY_PRESS;
  for (auto& b : bindings_) {
    if (b.keycode != event.hardware_keycode) continue;
    if (press) {
      constexpr guint kMatched = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
      const guint wanted = (b.keys.ctrl ? guint{GDK_CONTROL_MASK} : 0u) | (b.keys.shift ? guint{GDK_SHIFT_MASK} : 0u) |
                           (b.keys.alt ? guint{GDK_MOD1_MASK} : 0u);
      if ((event.state & kMatched) != wanted) continue;
      if (b.held) return true;  // auto-repeat
      b.held = true;
      support::guarded([&] { b.handler(ShortcutState::Pressed); });
      return true;
    }
    // The release ends the press whatever modifiers are still down.
    if (!b.held) continue;
    b.held = false;
    support::guarded([&] { b.handler(ShortcutState::Released); });
    return true;
  }
  return false;
}

void WindowKeys::forget_held() {
  for (auto& b : bindings_) b.held = false;
}

}  // namespace shell::gtk
