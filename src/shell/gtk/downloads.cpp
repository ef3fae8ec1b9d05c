/*
 * Tracks downloads from a WebKit context's signals and turns each step into an event for one
 * handler. A started download gets an id and an entry; the static callbacks look the entry up by
 * download pointer, while the handler answers by id through write_to or cancel. The handler runs
 * inside these callbacks and may call back in, so entries are updated before an event goes out
 * where that matters. The finished signal is what removes an entry, after success and failure
 * alike.
 */
#include "shell/gtk/downloads.h"

#include "support/panic.h"
#include "support/trace.h"

namespace shell::gtk {

// The context is kept as a plain pointer without a reference, so it must outlive this object: the
// destructor still disconnects from it.
Downloads::Downloads(WebKitWebContext* context, std::function<std::string(WebKitWebView*)> label_of)
    : context_(context), label_of_(std::move(label_of)) {
  started_handler_ = g_signal_connect(context_, "download-started", G_CALLBACK(&Downloads::on_started), this);
}

Downloads::~Downloads() {
  if (started_handler_) g_signal_handler_disconnect(context_, started_handler_);
  // Disconnecting comes before cancelling, so that the signals a cancel raises can't reach an
  // object that is being destroyed or change entries_ during the loop.
  for (auto& [id, entry] : entries_) {
    g_signal_handlers_disconnect_by_data(entry.download.get(), this);
    webkit_download_cancel(entry.download.get());
  }
}

// Signals carry only the download pointer while the map is keyed by id, hence the linear scan.
// Callers must check for end().
std::map<std::uint64_t, Downloads::Entry>::iterator Downloads::find(WebKitDownload* download) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->second.download.get() == download) return it;
  return entries_.end();
}

// With no handler set the event is dropped, which keeps the cancel in started() silent.
void Downloads::deliver(const DownloadEvent& event) {
  if (handler_) handler_(event);
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  support::guarded([&] { static_cast<Downloads*>(self)->started(download); });
}

void Downloads::started(WebKitDownload* download) {
  const std::uint64_t id = next_id_++;
  Entry entry;
  entry.download = GRef<WebKitDownload>::retain(download);
  // A destination is never one the engine picked, and never a file that is there already.
  webkit_download_set_allow_overwrite(download, FALSE);
  WebKitURIRequest* request = webkit_download_get_request(download);
  entry.url = request ? text_or_empty(webkit_uri_request_get_uri(request)) : std::string();
  if (WebKitWebView* view = webkit_download_get_web_view(download)) entry.webview_label = label_of_(view);
  g_signal_connect(download, "decide-destination", G_CALLBACK(&Downloads::on_decide_destination), this);
  g_signal_connect(download, "received-data", G_CALLBACK(&Downloads::on_received), this);
  g_signal_connect(download, "failed", G_CALLBACK(&Downloads::on_failed), this);
  g_signal_connect(download, "finished", G_CALLBACK(&Downloads::on_finished), this);
  // The event copies its label and URL before the entry is moved into the map. The entry must be
  // in the map before deliver, or a handler that answers at once with this id would be told the
  // download is gone.
  DownloadEvent event;
  event.kind = DownloadEventKind::Started;
  event.id = id;
  event.webview_label = entry.webview_label;
  event.url = entry.url;
  entries_.emplace(id, std::move(entry));
  support::trace("download started");
  if (!handler_) {
    webkit_download_cancel(download);
    return;
  }
  deliver(event);
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<Downloads*>(data);
    auto it = self->find(download);
    if (it == self->entries_.end()) {
      webkit_download_cancel(download);
      return;
    }
    const std::uint64_t id = it->first;
    DownloadEvent event;
    event.kind = DownloadEventKind::NameKnown;
    event.id = id;
    event.webview_label = it->second.webview_label;
    event.url = it->second.url;
    event.suggested_name = text_or_empty(suggested);
    if (WebKitURIResponse* response = webkit_download_get_response(download)) {
      event.mime_type = text_or_empty(webkit_uri_response_get_mime_type(response));
      // Zero is also what the engine says when the answer gives no length.
      if (const guint64 length = webkit_uri_response_get_content_length(response); length > 0)
        event.expected_bytes = length;
    }
    // This is the handler's last chance to call write_to: a destination it would only set later
    // comes too late, as the check below cancels the download.
    self->deliver(event);
    // Looked up again by id because the handler may have cancelled, and the old iterator is
    // invalid if the entry was erased meanwhile.
    it = self->entries_.find(id);
    if (it != self->entries_.end() && !it->second.destination_set && !it->second.failed)
      webkit_download_cancel(download);
  });
  // Handled: the engine picks no destination of its own.
  return TRUE;
}

void Downloads::on_received(WebKitDownload* download, guint64, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<Downloads*>(data);
    auto it = self->find(download);
    if (it == self->entries_.end() || it->second.failed) return;
    DownloadEvent event;
    event.kind = DownloadEventKind::Progress;
    event.id = it->first;
    event.webview_label = it->second.webview_label;
    // The running total so far, not the size of this chunk, which is the unused signal argument.
    event.received = webkit_download_get_received_data_length(download);
    self->deliver(event);
  });
}

void Downloads::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<Downloads*>(data);
    auto it = self->find(download);
    if (it == self->entries_.end() || it->second.failed) return;
    // Set before deliver, so that write_to and cancel refuse this id from within the handler, and
    // later progress or failure signals are ignored. The entry itself stays until on_finished.
    it->second.failed = true;
    DownloadEvent event;
    event.kind = DownloadEventKind::Failed;
    event.id = it->first;
    event.webview_label = it->second.webview_label;
    event.received = webkit_download_get_received_data_length(download);
    event.cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    event.error = error ? text_or_empty(error->message) : std::string("?");
    self->deliver(event);
  });
}

// Also after a failure, which comes first.
void Downloads::on_finished(WebKitDownload* download, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<Downloads*>(data);
    auto it = self->find(download);
    if (it == self->entries_.end()) return;
    // Moved out so that its reference keeps the download alive to the end of this function, while
    // the id is already unknown to write_to and cancel when the handler runs.
    Entry entry = std::move(it->second);
    const std::uint64_t id = it->first;
    self->entries_.erase(it);
    g_signal_handlers_disconnect_by_data(download, self);
    // on_failed has already reported the end, so the handler gets no second final event.
    if (entry.failed) return;
    DownloadEvent event;
    event.webview_label = entry.webview_label;
    event.id = id;
    event.received = webkit_download_get_received_data_length(download);
    if (!entry.destination_set) {
      // Finished without ever asking where to: nothing of ours was written.
      event.kind = DownloadEventKind::Failed;
      event.error = "no destination";
    } else {
      event.kind = DownloadEventKind::Finished;
    }
    self->deliver(event);
  });
}

Result<> Downloads::write_to(std::uint64_t id, const std::string& path) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.failed) return support::Err("the download is gone");
  if (path.empty() || path.front() != '/') return support::Err("a download needs an absolute path");
  GErrorPtr error;
  // The engine takes a URI, so the path is converted and escaped; a space becomes %20, for
  // example.
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return support::Err("not a file path: " + path);
  webkit_download_set_destination(it->second.download.get(), uri.get());
  it->second.destination_set = true;
  return {};
}

// An unknown or already failed id is ignored. The entry isn't erased here: the engine's failed and
// finished signals do the reporting and the removal.
void Downloads::cancel(std::uint64_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.failed) return;
  webkit_download_cancel(it->second.download.get());
}

}  // namespace shell::gtk
