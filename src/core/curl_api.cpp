#include "core/curl_api.h"

#include <dlfcn.h>

#include <string>

namespace core::curl {
namespace {

// The soname of the ABI that <curl/curl.h> describes.
constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
  Api api;
  std::string why;
  bool ok = false;
};

template <typename F>
bool bind(void* lib, const char* name, F& slot, std::string& why) {
  void* symbol = ::dlsym(lib, name);
  if (!symbol) {
    why = std::string(kLibrary) + " has no " + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded out;
  // Never closed: requests on other threads may be inside it until the process ends.
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    out.why = e ? e : std::string(kLibrary) + " cannot be loaded";
    return out;
  }
  decltype(&::curl_global_init) global_init = nullptr;
  Api& a = out.api;
  std::string& why = out.why;
  if (!(bind(lib, "curl_global_init", global_init, why) && bind(lib, "curl_easy_init", a.easy_init, why) &&
        bind(lib, "curl_easy_setopt", a.easy_setopt, why) && bind(lib, "curl_easy_perform", a.easy_perform, why) &&
        bind(lib, "curl_easy_getinfo", a.easy_getinfo, why) && bind(lib, "curl_easy_cleanup", a.easy_cleanup, why) &&
        bind(lib, "curl_easy_strerror", a.easy_strerror, why) && bind(lib, "curl_slist_append", a.slist_append, why) &&
        bind(lib, "curl_slist_free_all", a.slist_free_all, why) && bind(lib, "curl_version_info", a.version_info, why)))
    return out;
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    why = std::string(kLibrary) + " failed to initialise";
    return out;
  }
  out.ok = true;
  return out;
}

// Made once and never destroyed: worker threads may still use it while the process exits.
const Loaded& loaded() {
  static const Loaded* const once = new Loaded(load());
  return *once;
}

}  // namespace

const Api* api() { return loaded().ok ? &loaded().api : nullptr; }

std::string_view load_error() { return loaded().why; }

}  // namespace core::curl
