// The GLib owning handles, under the backend's own namespace.
#pragma once

#include "glib/gobject_ref.h"

namespace shell::gtk {
using glib::error_text;
using glib::GErrorPtr;
using glib::GRef;
using glib::GText;
using glib::GVariantIterPtr;
using glib::GVariantRef;
using glib::Owned;
using glib::text_or_empty;
}  // namespace shell::gtk
