// The GLib owning handles (src/glib): each reference taken is dropped once, floating or not.
#include <gtest/gtest.h>

#include "glib/gobject_ref.h"

namespace {

using glib::GVariantRef;

// A floating variant collected twice ("@" sinks a floating argument and adds a reference to a
// full one): the handle keeps a reference of its own, so dropping it leaves the container whole.
// Kept as it came, the first call would have sunk our reference and the container's children
// would be freed under it (AddressSanitizer reports the use after free).
TEST(GlibHandles, AFloatingVariantHandedOnStaysOurs) {
  auto name = GVariantRef::take(g_variant_new_string("tab"));
  ASSERT_TRUE(name);
  EXPECT_FALSE(g_variant_is_floating(name.get()));
  auto pair = GVariantRef::take(g_variant_new("(@s@s)", name.get(), name.get()));
  name.reset();
  const char* first = nullptr;
  const char* second = nullptr;
  g_variant_get(pair.get(), "(&s&s)", &first, &second);
  EXPECT_STREQ(first, "tab");
  EXPECT_STREQ(second, "tab");
}

// A full reference (a D-Bus reply, an "@" out-argument) is taken over as it is; copies and
// retains hold references of their own; retaining a floating variant leaves it floating for its
// holder to give away.
TEST(GlibHandles, FullReferencesCopiesAndRetains) {
  auto reply = GVariantRef::take(g_variant_ref_sink(g_variant_new("(s)", "answer")));
  GVariantRef copy = reply;
  reply.reset();
  auto held = GVariantRef::retain(copy.get());
  copy.reset();
  const char* text = nullptr;
  g_variant_get(held.get(), "(&s)", &text);
  EXPECT_STREQ(text, "answer");

  GVariant* floating = g_variant_new_int32(7);
  {
    const auto borrowed = GVariantRef::retain(floating);
  }
  EXPECT_TRUE(g_variant_is_floating(floating));
  const auto owner = GVariantRef::take(floating);
  EXPECT_EQ(g_variant_get_int32(owner.get()), 7);
  EXPECT_FALSE(GVariantRef::take(nullptr));
}

}  // namespace
