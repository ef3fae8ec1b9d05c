/*
 * Checks two decisions of the GTK shell against tables of cases: whether accelerated drawing stays
 * on for a set of GL facts, and how large a new window may be in a given work area. The facts are
 * filled in by hand and passed as plain values, so a missing GPU, a Wayland session or an odd
 * display backend needs no such machine. The results are compared exactly, the reason text
 * included, and the name of a row is printed when it fails.
 */
#include <gtest/gtest.h>

#include "shell/gtk/rendering.h"
#include "shell/gtk/window_fit.h"

namespace {

// The fields not set here keep their defaults, which have to describe a probed display with a GPU
// node and working EGL: the intel row sets no more than these two texts and expects acceleration.
shell::gtk::GlFacts gpu(std::string vendor, std::string driver) {
  shell::gtk::GlFacts f;
  f.vendor = std::move(vendor);
  f.driver = std::move(driver);
  return f;
}

TEST(Rendering, SoftwareGlTurnsAccelerationOffAndAGpuKeepsIt) {
  shell::gtk::GlFacts no_node;
  no_node.gpu_node = false;
  shell::gtk::GlFacts no_egl;
  no_egl.egl = false;
  no_egl.error = "error 0x3001";
  shell::gtk::GlFacts software_device = gpu("Mesa Project", "");
  software_device.software_device = true;
  shell::gtk::GlFacts other;
  other.backend = "GdkBroadwayDisplay";
  other.probed = false;
  other.gpu_node = false;  // not looked at: WebKit chooses there
  // A Wayland compositor without a GPU (a virtual desktop, a headless session) draws GL in software too.
  shell::gtk::GlFacts wayland_software = gpu("Mesa", "kms_swrast");
  wayland_software.backend = "Wayland";
  shell::gtk::GlFacts wayland_no_node;
  wayland_no_node.backend = "Wayland";
  wayland_no_node.gpu_node = false;

  struct Case {
    const char* name;
    shell::gtk::GlFacts facts;
    bool accelerated;
    std::string reason;
  } cases[] = {
      {"intel", gpu("Mesa Project", "iris"), true, "GPU GL (Mesa Project, driver iris)"},
      {"nvidia driver, no Mesa driver name", gpu("NVIDIA", ""), true, "GPU GL (NVIDIA)"},
      {"virgl passes a host GPU through", gpu("Mesa Project", "virtio_gpu"), true,
       "GPU GL (Mesa Project, driver virtio_gpu)"},
      {"no render node", no_node, false, "no GPU device node"},
      {"EGL fails", no_egl, false, "no EGL display: error 0x3001"},
      {"software device", software_device, false, "software GL (Mesa Project)"},
      // a virtual GPU without 3D: a DRM device whose Mesa driver rasterises on the CPU
      {"kms_swrast", gpu("Mesa Project", "kms_swrast"), false, "software GL (Mesa Project, driver kms_swrast)"},
      {"swrast", gpu("Mesa Project", "swrast"), false, "software GL (Mesa Project, driver swrast)"},
      {"Wayland, software GL", wayland_software, false, "software GL (Mesa, driver kms_swrast) on Wayland"},
      {"Wayland, no render node", wayland_no_node, false, "no GPU device node on Wayland"},
      {"neither X11 nor Wayland", other, true, "a GdkBroadwayDisplay display, whose GL is not probed; left to WebKit"},
  };
  for (const auto& c : cases) {
    // The reason is put together from the facts: the vendor, then the driver if its name is not
    // empty, then the backend when it is Wayland. An empty driver therefore gives "GPU GL
    // (NVIDIA)" with no comma left over.
    const auto mode = shell::gtk::choose_rendering(c.facts);
    EXPECT_EQ(mode.accelerated, c.accelerated) << c.name;
    EXPECT_EQ(mode.reason, c.reason) << c.name;
  }
}

// The 1440 x 900 browser window on a 1280 x 800 screen opened with its right end off the screen.
TEST(WindowFit, ANewWindowIsNoLargerThanItsWorkArea) {
  using shell::gtk::FittedSize;
  struct Case {
    const char* name;
    int area_w, area_h;
    // In the order width, height, minimum width, minimum height. The work area first loses 16 in
    // width and 64 in height: 1456 x 964 leaves exactly 1440 x 900, and 1280 x 800 leaves 1264 x
    // 736. A minimum larger than the rest shrinks with it, so 1000 x 600 gives 984 x 536 for both
    // pairs. An area of 0 x 0 changes nothing.
    FittedSize fitted;
  } cases[] = {
      {"large screen: as asked", 1920, 1080, {1440, 900, 1024, 640}},
      {"exactly room for it", 1456, 964, {1440, 900, 1024, 640}},
      {"1280 x 800", 1280, 800, {1264, 736, 1024, 640}},
      {"smaller than the minimum", 1000, 600, {984, 536, 984, 536}},
      {"no monitor known", 0, 0, {1440, 900, 1024, 640}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::gtk::fit_to_work_area(1440, 900, 1024, 640, c.area_w, c.area_h), c.fitted) << c.name;
  // Without a minimum none is made up: 640 - 16 = 624, 480 - 64 = 416, and both minimum fields
  // stay empty.
  EXPECT_EQ(shell::gtk::fit_to_work_area(800, 600, std::nullopt, std::nullopt, 640, 480),
            (FittedSize{624, 416, std::nullopt, std::nullopt}));
}

}  // namespace
