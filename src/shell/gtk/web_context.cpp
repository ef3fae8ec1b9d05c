#include "shell/gtk/web_context.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/panic.h"
#include "support/trace.h"

namespace shell::gtk {
namespace {

struct LocalParts {
  std::string scheme, host, origin;
};

// Set once, from the configuration, when the web context is made and before any web view exists.
LocalParts& local_parts() {
  static LocalParts parts;
  return parts;
}

void set_local_origin(const std::string& origin) {
  LocalParts& p = local_parts();
  p.origin = origin;
  const auto sep = p.origin.find("://");
  p.scheme = p.origin.substr(0, sep);
  p.host = sep == std::string::npos ? std::string() : p.origin.substr(sep + 3);
}

// The session cookie and the site data are for this user alone, whatever the umask: the folders
// are made (or tightened to) 0700 before WebKit's processes write into them.
support::Result<> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return support::Err("cannot create the web data folder " + dir.string() + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0)
    return support::Err("cannot make the web data folder " + dir.string() + " private: " + std::strerror(errno));
  return {};
}

// SQLite gives its journal files the database's mode, so the store begins as a private file.
support::Result<> make_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  struct stat st{};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return support::Err("cannot make " + file.string() + " private: not a regular file");
  }
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    const std::string error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return support::Err("cannot make " + file.string() + " private: " + error);
  }
  ::close(fd);
  return {};
}

// The list that the cookie manager answers with: its links and the cookies on them are ours.
void free_cookie_list(GList* list) { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                 const std::string& type) {
  const gsize size = body.size();
  const Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(body.data(), size));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

const std::string& local_scheme() { return local_parts().scheme; }
const std::string& local_host() { return local_parts().host; }
const std::string& local_origin() { return local_parts().origin; }

std::string resolve_spec_url(const std::string& url) {
  if (!url.empty() && url.front() == '/') return local_origin() + url;
  return url;
}

Result<std::unique_ptr<WebContext>> WebContext::create(const std::string& data_dir, LocalPages pages,
                                                       const RenderingMode& rendering) {
  std::unique_ptr<WebContext> web(new WebContext());
  if (pages.origin.find("://") == std::string::npos) return support::Err("invalid local origin: " + pages.origin);
  set_local_origin(pages.origin);
  web->pages_ = std::move(pages);

  const std::filesystem::path root = std::filesystem::path(data_dir.empty() ? "." : data_dir) / "webkit";
  for (const auto& dir : {root, root / "data", root / "cache"})
    if (auto made = make_private_dir(dir); !made) return support::Err(made.error());
  const std::string data = (root / "data").string(), cache = (root / "cache").string();
  web->data_ = GRef<WebKitWebsiteDataManager>::adopt(
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                      nullptr));
  if (!web->data_) return support::Err("cannot create the website data manager");
  web->context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(web->data_.get()));
  if (!web->context_) return support::Err("cannot create the web context");
  // WebKit's own start (its engine and the process pool) is most of the time before the first web view.
  support::trace("web context new");

  // A certificate that is not trusted ends the load; the program never makes an exception.
  webkit_website_data_manager_set_tls_errors_policy(web->data_.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);

  // Without a persistent store the session cookie, and so the user's login, dies with the process.
  const std::string cookies = (root / "cookies.sqlite").string();
  if (auto made = make_private_file(cookies); !made) return support::Err(made.error());
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(web->data_.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // By here WebKit has launched the network process (seen from outside): no first load waits for it.
  support::trace("cookie store set");
  // What an older run's service workers kept (the offline page among it) goes; none is made again.
  webkit_website_data_manager_clear(web->data_.get(), WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS, 0, nullptr,
                                    nullptr, nullptr);

  // Secure, so the local pages are a secure context; local, so remote pages cannot load them.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web->context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme().c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, local_scheme().c_str());
  // Lets the local pages fetch their own files.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local_scheme().c_str());
  webkit_web_context_register_uri_scheme(web->context_.get(), local_scheme().c_str(), &WebContext::serve, web.get(),
                                         nullptr);

  if (support::tracing())
    g_signal_connect(web->context_.get(), "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { support::trace("web process starting"); }), nullptr);

  web->settings_ = GRef<WebKitSettings>::adopt(webkit_settings_new());
  // On a GPU the engine's own policy stays; software GL gains nothing from compositing.
  if (!rendering.accelerated)
    webkit_settings_set_hardware_acceleration_policy(web->settings_.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  turn_off_features(web->settings_.get());
  // A page's new-window requests all reach the web view's owner, which decides (a tab, the system's
  // browser, or nothing); the engine's own popup blocker would drop those made after a server
  // answer, out of the click that led to them, before anyone is asked.
  webkit_settings_set_javascript_can_open_windows_automatically(web->settings_.get(), TRUE);
  return web;
}

// Inactive tabs and the pages of a window closed to the tray go on working as if on screen:
// a hidden page's timers would otherwise run about once a second and its animations stop.
//
// And no page gets a service worker: one of the company server's (Odoo registers one over /web)
// would answer a reload with its cached offline page while the server is gone, which is a live
// page to the connection watch, so neither the card nor its retry would come.
void WebContext::turn_off_features(WebKitSettings* settings) {
  static constexpr const char* kOff[] = {"HiddenPageDOMTimerThrottling", "HiddenPageDOMTimerThrottlingAutoIncreases",
                                         "HiddenPageCSSAnimationSuspension", "PageVisibilityBasedProcessSuppression",
                                         "ServiceWorkers"};
  const Owned<WebKitFeatureList, webkit_feature_list_unref> all(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all.get(), i);
    const std::string id = text_or_empty(webkit_feature_get_identifier(feature));
    for (const char* off : kOff)
      if (id == off) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

void WebContext::serve(WebKitURISchemeRequest* request, gpointer self) {
  support::guarded([&] { static_cast<WebContext*>(self)->answer(request); });
}

void WebContext::answer(WebKitURISchemeRequest* request) {
  const std::string uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
  const Owned<GUri, g_uri_unref> parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  std::string host, path;
  if (parsed) {
    host = text_or_empty(g_uri_get_host(parsed.get()));
    path = text_or_empty(g_uri_get_path(parsed.get()));  // without query and fragment
  }
  std::optional<std::string> body;
  if (host == local_host() && !path.empty() && pages_.get) body = pages_.get(path);
  if (!body) {
    finish_with(request, 404, "Not Found", "not found", "text/plain; charset=utf-8");
    return;
  }
  std::string type = pages_.content_type ? pages_.content_type(path) : std::string("application/octet-stream");
  finish_with(request, 200, "OK", std::move(*body), type);
}

void WebContext::cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  using Done = std::function<void(Result<std::vector<Cookie>>)>;
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_.get());
  auto* box = new Done(std::move(done));
  webkit_cookie_manager_get_cookies(
      manager, url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        support::guarded([&] {
          GError* raw = nullptr;
          const Owned<GList, free_cookie_list> list(
              webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw));
          GErrorPtr error(raw);
          if (error) {
            (*done)(support::Err("cannot read cookies: " + error_text(error.get())));
            return;
          }
          std::vector<Cookie> cookies;
          for (GList* l = list.get(); l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            cookies.push_back({text_or_empty(soup_cookie_get_name(c)), text_or_empty(soup_cookie_get_value(c))});
          }
          (*done)(std::move(cookies));
        });
      },
      box);
}

}  // namespace shell::gtk
