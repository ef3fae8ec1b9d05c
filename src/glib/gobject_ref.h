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
// An iterator that g_variant_get or g_variant_iter_new allocated (an "a..." out-argument).
using GVariantIterPtr = Owned<GVariantIter, g_variant_iter_free>;

// One full reference to a GVariant, floating or not on the way in. A floating variant handed to a
// call that collects it ("@" or "v" of g_variant_new, a D-Bus method's return value) is sunk by
// that call: had we kept it as it came, our unref would later free the container's child. So a
// floating reference is made a full one first, and every call after it adds a reference of its own.
class GVariantRef {
 public:
  GVariantRef() = default;
  // Takes over a reference the caller owns: a floating one (g_variant_new_*, g_variant_builder_end)
  // or a full one (a D-Bus reply, an "@" out-argument, g_variant_lookup_value).
  static GVariantRef take(GVariant* v) { return GVariantRef(v ? g_variant_take_ref(v) : nullptr); }
  // Adds a reference of our own to a variant someone else holds (a callback's argument). A floating
  // reference stays its holder's to give away.
  static GVariantRef retain(GVariant* v) { return GVariantRef(v ? g_variant_ref(v) : nullptr); }
  GVariantRef(const GVariantRef& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
  GVariantRef(GVariantRef&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  GVariantRef& operator=(GVariantRef o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~GVariantRef() { reset(); }

  void reset() {
    if (auto* v = std::exchange(v_, nullptr)) g_variant_unref(v);
  }
  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  explicit GVariantRef(GVariant* v) : v_(v) {}
  GVariant* v_ = nullptr;
};

inline std::string error_text(const GError* e, const char* fallback = "unknown error") {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// Copies a C string that may be null.
inline std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace glib
