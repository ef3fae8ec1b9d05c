// Owning handles for GLib/GObject values, so that every reference we take is dropped once.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace shell::gtk {

// One strong reference to a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GRef adopt(T* p) { return GRef(p); }
  // Adds a reference of our own; a floating reference is sunk.
  static GRef retain(T* p) {
    if (p) g_object_ref_sink(p);
    return GRef(p);
  }
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A string that GLib allocated.
using GText = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
// An error that GLib reported.
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

inline std::string error_text(const GError* e, const char* fallback = "unknown error") {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// Copies a C string that may be null.
inline std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace shell::gtk
