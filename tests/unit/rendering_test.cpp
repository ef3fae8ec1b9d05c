#include <gtest/gtest.h>

#include "shell/gtk/rendering.h"

namespace {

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
  shell::gtk::GlFacts wayland;
  wayland.x11 = false;
  wayland.gpu_node = false;  // not looked at: WebKit chooses there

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
      {"not X11", wayland, true, "not an X11 display; left to WebKit"},
  };
  for (const auto& c : cases) {
    const auto mode = shell::gtk::choose_rendering(c.facts);
    EXPECT_EQ(mode.accelerated, c.accelerated) << c.name;
    EXPECT_EQ(mode.reason, c.reason) << c.name;
  }
}

}  // namespace
