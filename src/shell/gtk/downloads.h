// The engine's downloads: each one the engine starts is handed, as events, to the download
// handler, which names the file it is written to or ends it. Without a handler, or without a
// destination once the answer has come, a download ends before anything is written.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "shell/gtk/gobject_ref.h"
#include "shell/shell.h"

namespace shell::gtk {

class Downloads {
 public:
  // label_of: the label of one of our web views, empty for any other (or none).
  Downloads(WebKitWebContext* context, std::function<std::string(WebKitWebView*)> label_of);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  void set_handler(DownloadHandler handler) { handler_ = std::move(handler); }
  Result<> write_to(std::uint64_t id, const std::string& path);
  void cancel(std::uint64_t id);

 private:
  struct Entry {
    GRef<WebKitDownload> download;
    std::string webview_label;
    std::string url;
    bool destination_set = false;
    bool failed = false;
  };
  static void on_started(WebKitWebContext*, WebKitDownload*, gpointer self);
  static gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer self);
  static void on_received(WebKitDownload*, guint64 length, gpointer self);
  static void on_failed(WebKitDownload*, GError* error, gpointer self);
  static void on_finished(WebKitDownload*, gpointer self);
  void started(WebKitDownload* download);
  // The entry of a download of ours, with its id; none for another.
  std::map<std::uint64_t, Entry>::iterator find(WebKitDownload* download);
  void deliver(const DownloadEvent& event);

  WebKitWebContext* context_;
  std::function<std::string(WebKitWebView*)> label_of_;
  DownloadHandler handler_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 1;
  gulong started_handler_ = 0;
};

}  // namespace shell::gtk
