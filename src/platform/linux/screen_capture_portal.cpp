// Screen capture in a Wayland session: the desktop portal's Screenshot, without interaction,
// over the session bus. The first request makes the desktop ask the user (once: the portal keeps
// the answer); that question is waited for across passes (platform/screenshot_permission.h). The picture covers the whole desktop; a monitor is cut out of it by the
// layout that GDK reports (set_monitor_source). XWayland cannot read the desktop, and the
// compositor gives its pixels to no one else.
#include <gio/gio.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "glib/gobject_ref.h"
#include "platform/linux/screen_capture_sources.h"
#include "platform/screen_capture.h"
#include "platform/screenshot_permission.h"
#include "platform/session.h"
#include "platform/setup.h"
#include "support/file_io.h"
#include "support/fill.h"

namespace platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// The shots of one pass (every monitor, several shots) share one picture this young.
constexpr auto kReuseFor = std::chrono::milliseconds(1500);

// Never destroyed, as the notice below: the agent's detached thread sets and reads them, also while
// the process exits.
std::mutex g_source_mu;
MonitorSource& g_source = *new MonitorSource;

MonitorSource monitor_source() {
  std::lock_guard lock(g_source_mu);
  return g_source;
}

support::Result<support::RgbaImage> read_png(const std::string& path) {
  // A regular file of a picture's size, read without waiting: the path is the portal's word.
  constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
  const auto bytes = support::read_regular_file(path, kMaxFileBytes);
  if (!bytes) return support::Err("the portal's picture cannot be read: " + bytes.error().text);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()))
    return support::Err(std::string("the portal's picture cannot be read: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  // Far beyond any desktop (a 16K screen is some 140 million pixels) and still a bounded buffer.
  constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
  if (image.width == 0 || image.height == 0 || image.width > 32768 || image.height > 32768 ||
      std::uint64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    return support::Err("the portal's picture has an unlikely size");
  }
  support::RgbaImage out(image.width, image.height);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return support::Err("the portal's picture cannot be read: " + message);
  }
  for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  return out;
}

struct Answer {
  bool done = false;
  guint32 code = 2;
  std::string uri;
};

// Far more than an answer that comes without a question (a permission already given) takes; a
// question on the screen is not waited for here, but on the passes that follow.
constexpr auto kFirstAnswerWait = std::chrono::seconds(8);
// A refusal that comes this late came after the question had been on the screen.
constexpr auto kQuestionShown = std::chrono::seconds(20);
// xdg-desktop-portal 1.16 (Debian 12) gives its question 25 s (its D-Bus call to the desktop's
// dialog times out, the default of D-Bus calls) and then answers "no answer" or nothing, while
// GNOME 43 keeps the dialog on the screen, answers to it stored nowhere, and refuses every other
// question while it is up ("Already showing a system access dialog"). A request older than this
// with nothing in the permission store is taken as given up (and closed), and asked again after
// the pause of the unanswered.
constexpr auto kPortalGivesUp = std::chrono::seconds(26);
// The Screenshot call itself: the bus gives a portal that is still starting this long (its
// activation limit, the same 25 s), and the portal answers the call before it asks anyone.
constexpr int kCallTimeoutMs = 25000;
// The notice comes this long before the question it announces.
constexpr auto kNoticeAhead = std::chrono::seconds(4);

// One Screenshot request, open until the portal answers it. The answer comes as a Response
// signal on the request's own object, subscribed to before the call so that a fast portal
// cannot answer unheard, and is delivered to the request's own context, which whoever asks
// next runs.
struct PortalRequest {
  glib::GRef<GDBusConnection> bus;
  glib::Owned<GMainContext, g_main_context_unref> context;
  guint subscription = 0;
  guint other_subscription = 0;
  std::string portal_owner;  // the portal process that took it
  std::string path;          // the request's object, which Close ends
  std::chrono::steady_clock::time_point sent;
  Answer answer;

  ~PortalRequest() {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    if (other_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), other_subscription);
    // What the subscriptions still had queued is run (and so released) before the context goes.
    if (context)
      while (g_main_context_pending(context.get())) g_main_context_iteration(context.get(), FALSE);
  }

  // Runs what has arrived for the request; true once it is answered.
  bool pump() {
    while (!answer.done && g_main_context_iteration(context.get(), FALSE)) {
    }
    return answer.done;
  }
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                 gpointer data) {
  auto* a = static_cast<Answer*>(data);
  if (a->done) return;
  a->done = true;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* raw = nullptr;
  g_variant_get(params, "(u@a{sv})", &a->code, &raw);
  const auto results = glib::GVariantRef::take(raw);
  const char* uri = nullptr;
  if (results && g_variant_lookup(results.get(), "uri", "&s", &uri) && uri) a->uri = uri;
}

std::string name_owner(GDBusConnection* bus, const char* name) {
  const auto reply = glib::GVariantRef::take(
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr));
  if (!reply) return {};
  const char* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return glib::text_or_empty(owner);
}

// The portal's stored answer for this program's screenshots, read from its permission store
// (which asks nobody). The portal files a program that is not sandboxed under its own id where
// it knows one, else under the empty id.
StoredPermission stored_permission(GDBusConnection* bus) {
  GError* raw = nullptr;
  const auto reply = glib::GVariantRef::take(g_dbus_connection_call_sync(
      bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
      "org.freedesktop.impl.portal.PermissionStore", "Lookup", g_variant_new("(ss)", "screenshot", "screenshot"),
      G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &raw));
  const glib::GErrorPtr error(raw);
  if (!reply) {
    const glib::GText remote(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
    const bool no_entry = remote && std::strcmp(remote.get(), "org.freedesktop.portal.Error.NotFound") == 0;
    return no_entry ? StoredPermission::Unset : StoredPermission::Unknown;
  }
  const auto table = glib::GVariantRef::take(g_variant_get_child_value(reply.get(), 0));
  StoredPermission out = StoredPermission::Unset;
  for (const std::string& id : {identity().identifier, std::string()}) {
    const gchar** found = nullptr;
    if (!g_variant_lookup(table.get(), id.c_str(), "^a&s", &found)) continue;
    // The array is ours, its strings the table's.
    const glib::Owned<const gchar*, g_free> values(found);
    if (values && values.get()[0]) {
      if (std::strcmp(values.get()[0], "yes") == 0) out = StoredPermission::Yes;
      if (std::strcmp(values.get()[0], "no") == 0) out = StoredPermission::No;
    }
    break;
  }
  return out;
}

// Ends a request nobody waits for any more, so that the portal takes down a question still
// up for it. A request that is gone already is no fault.
void close_request(GDBusConnection* bus, const std::string& path) {
  if (path.empty()) return;
  const auto reply = glib::GVariantRef::take(
      g_dbus_connection_call_sync(bus, kPortal, path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr));
}

// Removes this program's entries of the screenshot permission; an entry that is not there is no
// fault. The store of xdg-desktop-portal 1.16 knows DeletePermission; an empty list is the same
// answer ("not asked") for a store that does not.
support::Result<> forget_stored_answer(GDBusConnection* bus) {
  constexpr const char* kStore = "org.freedesktop.impl.portal.PermissionStore";
  constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
  for (const std::string& app_id : {std::string(), identity().identifier}) {
    GError* raw = nullptr;
    auto reply = glib::GVariantRef::take(
        g_dbus_connection_call_sync(bus, kStore, kStorePath, kStore, "DeletePermission",
                                    g_variant_new("(sss)", "screenshot", "screenshot", app_id.c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    glib::GErrorPtr error(raw);
    if (reply) continue;
    const glib::GText remote(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
    const std::string name = remote ? remote.get() : "";
    if (name == "org.freedesktop.portal.Error.NotFound") continue;
    if (name != "org.freedesktop.DBus.Error.UnknownMethod")
      return support::Err("the permission store: " + glib::error_text(error.get(), "no answer"));
    raw = nullptr;
    const gchar* none[] = {nullptr};
    reply = glib::GVariantRef::take(
        g_dbus_connection_call_sync(bus, kStore, kStorePath, kStore, "SetPermission",
                                    g_variant_new("(sbss^as)", "screenshot", TRUE, "screenshot", app_id.c_str(), none),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    error.reset(raw);
    if (!reply) return support::Err("the permission store: " + glib::error_text(error.get(), "no answer"));
  }
  return {};
}

// A picture the portal left for a request nobody waits for any more.
void remove_picture(const std::string& uri) {
  const glib::GText path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  if (!path) return;
  struct stat st{};
  if (::lstat(path.get(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(path.get());
}

const std::string& waiting_text() { return texts().waiting_for_permission; }

bool gnome_desktop() {
  const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  const glib::Owned<gchar*, g_strfreev> names(g_strsplit(desktops, ":", -1));
  for (gchar** n = names.get(); n && *n; ++n)
    if (std::strcmp(*n, "GNOME") == 0) return true;
  return false;
}

// Where the refusal is undone depends on the desktop: GNOME's settings show no such switch for
// a program outside a sandbox.
std::string refused_text() {
  return texts().permission_refused +
         (gnome_desktop() ? texts().permission_refused_gnome : texts().permission_refused_other);
}

std::mutex g_notice_mu;
std::function<void(const std::string&, const std::string&)>& g_notice =
    *new std::function<void(const std::string&, const std::string&)>;

void announce_question() {
  std::function<void(const std::string&, const std::string&)> notice;
  {
    std::lock_guard lock(g_notice_mu);
    notice = g_notice;
  }
  if (!notice) return;
  notice(texts().question_coming_title, texts().question_coming);
  std::this_thread::sleep_for(kNoticeAhead);
}

// One request at a time, for the whole process (the agent and the window capture both ask).
std::mutex g_portal_mu;
std::unique_ptr<PortalRequest> g_open;
ScreenshotPermission g_permission;
// What a capture says while the pause after an unanswered request lasts.
std::string g_pause_error;

support::Result<std::unique_ptr<PortalRequest>> send_request(GDBusConnection* bus) {
  static std::atomic<unsigned> counter{0};
  const std::string token = "qel" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) + 1 : "";
  std::replace(sender.begin(), sender.end(), '.', '_');
  const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;

  auto req = std::make_unique<PortalRequest>();
  req->bus = glib::GRef<GDBusConnection>::retain(bus);
  req->context.reset(g_main_context_new());
  g_main_context_push_thread_default(req->context.get());
  const auto subscribe = [&](const char* path) {
    return g_dbus_connection_signal_subscribe(bus, kPortal, "org.freedesktop.portal.Request", "Response", path, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, on_response, &req->answer, nullptr);
  };
  req->subscription = subscribe(handle.c_str());

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GError* raw = nullptr;
  // The options builder is ended by the call that takes it.
  const auto reply = glib::GVariantRef::take(
      g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
                                  g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
  const glib::GErrorPtr error(raw);
  req->path = handle;
  if (reply) {
    // A portal older than the handle_token option answers on a path of its own choosing.
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    if (path && handle != path) {
      req->other_subscription = subscribe(path);
      req->path = path;
    }
  }
  g_main_context_pop_thread_default(req->context.get());
  if (!reply) {
    // A portal that took the call late would still ask for it: the request is closed (the bus
    // hands the portal this after the call, so the request is there by then).
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) close_request(bus, handle);
    return support::Err(support::fill(texts().portal_unavailable, {glib::error_text(error.get(), "no answer")}));
  }
  req->portal_owner = name_owner(bus, kPortal);
  req->sent = std::chrono::steady_clock::now();
  return req;
}

// What an answered request comes to: the picture's address, or why there is none. The state
// follows the answer.
support::Result<std::string> settle(const PortalRequest& req, GDBusConnection* bus) {
  const auto now = std::chrono::steady_clock::now();
  const Answer& a = req.answer;
  if (a.code == 0) {
    g_permission.answered(PortalAnswer::Granted, StoredPermission::Unknown, now);
    if (a.uri.empty()) return support::Err("the desktop portal gave no picture");
    return a.uri;
  }
  if (a.code == 1) {
    g_permission.answered(PortalAnswer::Cancelled, stored_permission(bus), now);
    return support::Err(refused_text());
  }
  // 2: refused by the user (the store keeps "no"), or no answer came to be given.
  g_permission.answered(PortalAnswer::Refused, stored_permission(bus), now);
  if (g_permission.state() == ScreenshotPermission::State::Refused) return support::Err(refused_text());
  // An answer this late is the portal giving up on its question: the status must not ask for
  // an answer that nothing takes any more.
  g_pause_error = now - req.sent >= kQuestionShown ? texts().question_expired : texts().portal_gave_no_picture;
  return support::Err(g_pause_error);
}

// The picture's address from the portal, asking it only as the permission's state allows.
support::Result<std::string> request_screenshot(GDBusConnection* bus, bool announce = true) {
  std::lock_guard lock(g_portal_mu);
  if (g_open) {
    if (g_open->pump()) {
      auto late = settle(*g_open, bus);
      g_open.reset();
      // Nobody waits for that picture now; a fresh one is taken below.
      if (late) remove_picture(*late);
    } else {
      const auto now = std::chrono::steady_clock::now();
      const StoredPermission stored = stored_permission(bus);
      const bool portal_gone = g_open->portal_owner.empty() || name_owner(bus, kPortal) != g_open->portal_owner;
      // Answered where the portal keeps it (in time, or in the desktop's settings) though no
      // answer came here; or given up on by the portal, which then never answers.
      const bool stored_answer = stored == StoredPermission::Yes || stored == StoredPermission::No;
      if (!portal_gone && !stored_answer && now - g_open->sent < kPortalGivesUp) return support::Err(waiting_text());
      if (!portal_gone) close_request(bus, g_open->path);
      g_open.reset();
      g_permission.lost(now);
      g_pause_error = portal_gone     ? texts().portal_went_away
                      : stored_answer ? waiting_text()
                                      : texts().question_expired;
    }
  }
  const StoredPermission stored = g_permission.needs_store() ? stored_permission(bus) : StoredPermission::Unknown;
  switch (g_permission.before_capture(std::chrono::steady_clock::now(), stored)) {
    case ScreenshotPermission::Step::Ask: break;
    case ScreenshotPermission::Step::Wait: return support::Err(g_pause_error.empty() ? waiting_text() : g_pause_error);
    case ScreenshotPermission::Step::Refused: return support::Err(refused_text());
  }
  // The desktop asks unless the store says yes: not unannounced.
  if (stored != StoredPermission::Yes && (g_permission.state() == ScreenshotPermission::State::Free ||
                                          g_permission.state() == ScreenshotPermission::State::Unanswered)) {
    // Only a store that answers "nothing stored" means a question: without one there may be no
    // portal at all.
    const StoredPermission now_stored = stored == StoredPermission::Unknown ? stored_permission(bus) : stored;
    if (announce && now_stored == StoredPermission::Unset) announce_question();
  }
  auto sent = send_request(bus);
  if (!sent) return support::Err(sent.error());
  g_permission.asked((*sent)->sent);
  const auto until = std::chrono::steady_clock::now() + kFirstAnswerWait;
  while (!(*sent)->pump() && std::chrono::steady_clock::now() < until) g_usleep(10000);
  if (!(*sent)->answer.done) {
    // The desktop is asking the user: the request stays open for as long as the question does.
    g_open = std::move(*sent);
    return support::Err(waiting_text());
  }
  return settle(**sent, bus);
}

class PortalScreenCapture final : public ScreenCapture {
 public:
  support::Result<std::vector<Monitor>> list_monitors() override {
    MonitorSource source = monitor_source();
    if (!source) return support::Err("the monitor layout is not known");
    return source();
  }

  support::Result<bool> is_primary(const Monitor& monitor) override { return monitor.primary; }

  support::Result<support::RgbaImage> capture(const Monitor& monitor) override {
    auto desktop = desktop_picture();
    if (!desktop) return support::Err(desktop.error());
    return cut_monitor(**desktop, monitor);
  }

 private:
  support::Result<const support::RgbaImage*> desktop_picture() {
    const auto now = std::chrono::steady_clock::now();
    if (last_ && now - last_time_ < kReuseFor) return &*last_;
    auto image = portal_desktop_picture();
    if (!image) return support::Err(image.error());
    last_ = std::move(*image);
    last_time_ = std::chrono::steady_clock::now();
    return &*last_;
  }

  std::optional<support::RgbaImage> last_;
  std::chrono::steady_clock::time_point last_time_;
};

}  // namespace

support::Result<support::RgbaImage> portal_desktop_picture() {
  GError* raw = nullptr;
  auto bus = glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const glib::GErrorPtr error(raw);
  if (!bus)
    return support::Err("no session bus for the desktop portal (" + glib::error_text(error.get(), "no bus") + ")");
  auto uri = request_screenshot(bus.get());
  bus.reset();
  if (!uri) return support::Err(uri.error());
  const glib::GText path(g_filename_from_uri(uri->c_str(), nullptr, nullptr));
  if (!path) return support::Err("the desktop portal gave a picture that is not a file");
  // Only a plain file is read and removed: a pipe would hold the agent, a link point elsewhere.
  struct stat st{};
  if (::lstat(path.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return support::Err("the desktop portal gave a picture that is not a plain file");
  auto image = read_png(path.get());
  // The portal leaves the file for the caller; a shot on disk would outlive its purpose.
  (void)::unlink(path.get());
  return image;
}

support::Result<support::RgbaImage> cut_monitor(const support::RgbaImage& desktop, const Monitor& monitor) {
  const long x0 = std::max<long>(monitor.x, 0), y0 = std::max<long>(monitor.y, 0);
  const long x1 = std::min<long>(static_cast<long>(monitor.x) + monitor.width, desktop.width);
  const long y1 = std::min<long>(static_cast<long>(monitor.y) + monitor.height, desktop.height);
  if (x1 <= x0 || y1 <= y0) return support::Err("the monitor lies outside the desktop's picture");
  support::RgbaImage out(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.row(y), desktop.row(static_cast<std::uint32_t>(y0) + y) + x0 * 4,
                static_cast<std::size_t>(out.width) * 4);
  return out;
}

support::Result<AskAgain> ask_screenshot_permission_again() {
  if (!wayland_session()) return AskAgain::NotNeeded;
  GError* raw = nullptr;
  auto bus = glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const glib::GErrorPtr error(raw);
  if (!bus)
    return support::Err("no session bus for the desktop portal (" + glib::error_text(error.get(), "no bus") + ")");
  {
    std::lock_guard lock(g_portal_mu);
    // A question still up for an older request would make the desktop refuse the new one.
    if (g_open) {
      close_request(bus.get(), g_open->path);
      g_open.reset();
    }
    if (auto forgot = forget_stored_answer(bus.get()); !forgot) return support::Err(forgot.error());
    g_permission = ScreenshotPermission();
    g_pause_error.clear();
  }
  // Asked now, by the user's own wish: no notice ahead. The picture itself is not kept.
  auto picture = request_screenshot(bus.get(), false);
  if (picture) {
    remove_picture(*picture);
    return AskAgain::Allowed;
  }
  if (picture.error() == waiting_text()) return AskAgain::Asking;
  return support::Err(picture.error());
}

void ask_screenshot_permission_ahead() {
  if (!wayland_session()) return;
  auto bus = glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;
  {
    std::lock_guard lock(g_portal_mu);
    if (g_open || g_permission.state() != ScreenshotPermission::State::Free) return;
    if (stored_permission(bus.get()) != StoredPermission::Unset) return;
  }
  auto picture = request_screenshot(bus.get());
  if (picture) remove_picture(*picture);
}

void set_question_notice(std::function<void(const std::string& title, const std::string& body)> notice) {
  std::lock_guard lock(g_notice_mu);
  g_notice = std::move(notice);
}

void set_monitor_source(MonitorSource source) {
  std::lock_guard lock(g_source_mu);
  g_source = std::move(source);
}

std::unique_ptr<ScreenCapture> make_portal_screen_capture() { return std::make_unique<PortalScreenCapture>(); }

}  // namespace platform
