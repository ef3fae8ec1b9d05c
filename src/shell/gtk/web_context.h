// The one web context that every web view shares: persistent cookies and storage under the
// application's data folder, and the local origin that serves the embedded pages.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ref.h"
#include "shell/shell.h"

namespace shell::gtk {

// The scheme and host of the local origin (build setting, "qel://localhost").
const std::string& local_scheme();
const std::string& local_host();
const std::string& local_origin();
// A URL of a web-view spec: a path ("/tabs.html") means the local origin.
std::string resolve_spec_url(const std::string& url);

class WebContext {
 public:
  // Main thread, once GTK is up.
  static Result<std::unique_ptr<WebContext>> create(const std::string& data_dir, LocalPages pages,
                                                    const RenderingMode& rendering);

  WebKitWebContext* get() const { return context_.get(); }
  // The settings every web view is made with.
  WebKitSettings* settings() const { return settings_.get(); }
  // The cookies that a request to url would carry; done runs on the main thread.
  void cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done);

 private:
  WebContext() = default;
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static void turn_off_features(WebKitSettings* settings);
  void answer(WebKitURISchemeRequest* request);

  GRef<WebKitWebsiteDataManager> data_;
  GRef<WebKitWebContext> context_;
  GRef<WebKitSettings> settings_;
  LocalPages pages_;
};

}  // namespace shell::gtk
