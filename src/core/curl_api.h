#pragma once
// libcurl, loaded the first time a request needs it rather than with the program: with its TLS,
// directory and SSH libraries it would add some 20 ms to every start, before the first window.
// Call sites use the table below instead of the library's own functions; the types are curl's.
#include <curl/curl.h>

#include <string_view>

namespace core::curl {

struct Api {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
};

// The library, loaded and globally initialised once (safe from any thread); nullptr when it
// cannot be, and load_error() says why.
const Api* api();
std::string_view load_error();

}  // namespace core::curl
