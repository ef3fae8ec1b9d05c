// Screen capture in a Wayland session: the desktop portal's Screenshot, without interaction,
// over the session bus. The picture covers the whole desktop; a monitor is cut out of it by the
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

#include "platform/linux/screen_capture_sources.h"
#include "platform/screen_capture.h"

namespace platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kAnswerLimit = std::chrono::seconds(20);
// The shots of one pass (every monitor, several shots) share one picture this young.
constexpr auto kReuseFor = std::chrono::milliseconds(1500);

std::mutex g_source_mu;
MonitorSource g_source;

MonitorSource monitor_source() {
  std::lock_guard lock(g_source_mu);
  return g_source;
}

std::string take_error(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

support::Result<support::RgbaImage> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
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

// One Screenshot request: the answer comes as a Response signal on the request's own object,
// which is subscribed to before the call so that a fast portal cannot answer unheard.
support::Result<std::string> request_screenshot(GDBusConnection* bus) {
  static std::atomic<unsigned> counter{0};
  const std::string token = "qel" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) + 1 : "";
  std::replace(sender.begin(), sender.end(), '.', '_');
  const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Answer answer;
  GDBusSignalCallback on_response =
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
          a->done = true;
          return;
        }
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &a->code, &results);
        const char* uri = nullptr;
        if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri) a->uri = uri;
        if (results) g_variant_unref(results);
        a->done = true;
      };
  const auto subscribe = [&](const char* path) {
    return g_dbus_connection_signal_subscribe(bus, kPortal, "org.freedesktop.portal.Request", "Response", path, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
  };
  const guint subscription = subscribe(handle.c_str());
  guint other_subscription = 0;

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.portal.Screenshot",
                                                "Screenshot", g_variant_new("(sa{sv})", "", &options),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  std::optional<std::string> failure;
  if (!reply) {
    failure = "لا تعرض بوابة سطح المكتب التقاط الشاشة (" + take_error(error, "no answer") + ")";
  } else {
    // A portal older than the handle_token option answers on a path of its own choosing.
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    if (path && handle != path) other_subscription = subscribe(path);
    g_variant_unref(reply);
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!answer.done && std::chrono::steady_clock::now() < until)
      if (!g_main_context_iteration(context, FALSE)) g_usleep(10000);
    if (!answer.done) failure = "the desktop portal did not answer the screenshot request";
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (other_subscription) g_dbus_connection_signal_unsubscribe(bus, other_subscription);
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (failure) return support::Err(*failure);
  if (answer.code == 1) return support::Err("رفض سطح المكتب التقاط الشاشة (ألغاه المستخدم أو منعته سياسته)");
  // The portal answers 2 both when it failed and when screenshots were not allowed to programs.
  if (answer.code != 0)
    return support::Err("لم تعطِ بوابة سطح المكتب صورة للشاشة (التقاط الشاشة غير مسموح للبرامج، أو تعذّر)");
  if (answer.uri.empty()) return support::Err("the desktop portal gave no picture");
  return answer.uri;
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
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return support::Err("no session bus for the desktop portal (" + take_error(error, "no bus") + ")");
  auto uri = request_screenshot(bus);
  g_object_unref(bus);
  if (!uri) return support::Err(uri.error());
  gchar* path = g_filename_from_uri(uri->c_str(), nullptr, nullptr);
  if (!path) return support::Err("the desktop portal gave a picture that is not a file");
  // Only a plain file is read and removed: a pipe would hold the agent, a link point elsewhere.
  struct stat st {};
  if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    g_free(path);
    return support::Err("the desktop portal gave a picture that is not a plain file");
  }
  auto image = read_png(path);
  // The portal leaves the file for the caller; a shot on disk would outlive its purpose.
  (void)::unlink(path);
  g_free(path);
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

void set_monitor_source(MonitorSource source) {
  std::lock_guard lock(g_source_mu);
  g_source = std::move(source);
}

std::unique_ptr<ScreenCapture> make_portal_screen_capture() { return std::make_unique<PortalScreenCapture>(); }

}  // namespace platform
