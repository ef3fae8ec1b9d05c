#include "shell/gtk/gl_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace shell::gtk {
namespace {

bool can_open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

bool gpu_device_node() {
  // Mesa reaches a GPU only through a DRM render node; NVIDIA's own driver may do without one.
  static const bool found = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("renderD") && can_open(entry.path().string())) return true;
    }
    return can_open("/dev/nvidiactl");
  }();
  return found;
}

GlFacts probe_gl(GdkDisplay* display) {
  GlFacts facts;
  EGLenum platform = 0;
  void* native = nullptr;
  if (display && GDK_IS_X11_DISPLAY(display)) {
    platform = EGL_PLATFORM_X11_KHR;
    native = GDK_DISPLAY_XDISPLAY(display);
#ifdef GDK_WINDOWING_WAYLAND
  } else if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
    facts.backend = "Wayland";
    platform = EGL_PLATFORM_WAYLAND_KHR;
    native = gdk_wayland_display_get_wl_display(display);
#endif
  } else {
    facts.backend = display ? G_OBJECT_TYPE_NAME(display) : "missing";
    facts.probed = false;
    return facts;
  }
  facts.gpu_node = gpu_device_node();
  if (!facts.gpu_node) return facts;

  // The same call WebKit makes for its own display, so that both get the same one.
  EGLDisplay egl = eglGetPlatformDisplay(platform, native, nullptr);
  EGLint major = 0, minor = 0;
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, &major, &minor)) {
    facts.egl = false;
    facts.error = "error 0x" + std::to_string(eglGetError());
    return facts;
  }
  facts.vendor = text_of(eglQueryString(egl, EGL_VENDOR));
  // No context is made: the device's and the driver's names answer without loading more.
  if (has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_query")) {
    auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(
        eglGetProcAddress("eglQueryDisplayAttribEXT"));
    auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLAttrib device = 0;
    if (query_display && query_device && query_display(egl, EGL_DEVICE_EXT, &device) && device) {
      // EGL hands the device over as an attribute value, an integer that holds its handle.
      auto handle = reinterpret_cast<EGLDeviceEXT>(device);  // NOLINT(performance-no-int-to-ptr)
      facts.software_device = has_extension(query_device(handle, EGL_EXTENSIONS), "EGL_MESA_device_software");
    }
  }
  if (has_extension(eglQueryString(egl, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
    using DriverName = const char* (*)(EGLDisplay);
    if (auto name = reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName")))
      facts.driver = text_of(name(egl));
  }
  return facts;
}

}  // namespace shell::gtk
