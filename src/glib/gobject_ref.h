// Owning handles for GLib/GObject values, so that every reference we take is dropped once. Header
// only, for the two rooms that call GLib: shell/gtk and platform/linux.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace glib {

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

// Frees with the function that goes with the value (g_free, g_error_free, g_variant_unref, ...).
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
// A value released by `Free` once; a GLib out-parameter is read into it right after the call.
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// A string that GLib allocated.
using GText = Owned<char, g_free>;
// An error that GLib reported.
using GErrorPtr = Owned<GError, g_error_free>;
// A variant we hold a (non-floating) reference to, such as a D-Bus call's reply.
using GVariantPtr = Owned<GVariant, g_variant_unref>;

inline std::string error_text(const GError* e, const char* fallback = "unknown error") {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// Copies a C string that may be null.
inline std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace glib
