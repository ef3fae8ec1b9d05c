/*
 * Converts a call's JSON arguments recursively into a GVariant dictionary and starts the function
 * without waiting for it.
 */
#include "shell/gtk/script_call.h"

#include <cstdint>

#include "shell/gtk/gobject_ref.h"

namespace shell::gtk {
namespace {

// g_utf8_make_valid returns a new string that the variant takes over, so nothing is freed here; a
// zero byte inside the text also becomes U+FFFD.
GVariant* text(const std::string& s) {
  return g_variant_new_take_string(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
}

GVariant* value(const Json& v);

GVariant* dictionary(const Json& object) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, item] : object.items())
    g_variant_builder_add_value(&builder, g_variant_new_dict_entry(text(key), g_variant_new_variant(value(item))));
  return g_variant_builder_end(&builder);
}

// Only what check_script_call lets through comes here.
GVariant* value(const Json& v) {
  if (v.is_string()) return text(v.get_ref<const std::string&>());
  // Has to precede the next test, which also holds for unsigned numbers: 5 parsed from text goes
  // as uint64, -5 as int64.
  if (v.is_number_unsigned()) return g_variant_new_uint64(v.get<std::uint64_t>());
  if (v.is_number_integer()) return g_variant_new_int64(v.get<std::int64_t>());
  if (v.is_number_float()) return g_variant_new_double(v.get<double>());
  return dictionary(v.is_object() ? v : Json::object());
}

}  // namespace

void run_script_call(WebKitWebView* view, const ScriptCall& call) {
  const GVariantRef args = GVariantRef::take(dictionary(call.args.is_object() ? call.args : Json::object()));
  // An empty world name is passed as null, which means the page's own script world.
  webkit_web_view_call_async_javascript_function(view, call.body.c_str(), static_cast<gssize>(call.body.size()),
                                                 args.get(), call.world.empty() ? nullptr : call.world.c_str(), nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace shell::gtk
