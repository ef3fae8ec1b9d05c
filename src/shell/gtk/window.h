// A top-level window whose content is a GtkLayout holding child web views at fixed places.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ref.h"
#include "shell/gtk/webview.h"
#include "shell/shell.h"

namespace shell::gtk {

class GtkApp;

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  static Result<std::shared_ptr<GtkShellWindow>> create(GtkApp& app, const WindowSpec& spec);
  ~GtkShellWindow() override;

  std::string label() const override { return label_; }
  Result<Size> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<> show() override;
  Result<> hide() override;
  Result<> unminimize() override;
  Result<> minimize() override;
  Result<> set_focus() override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_minimized() const override;
  Result<Position> outer_position() const override;
  Result<> set_title(const std::string& title) override;
  Result<std::string> title() const override;
  Result<> close() override;
  void set_event_handler(std::function<void(WindowEvent&)> handler) override;
  Result<std::shared_ptr<WebView>> add_webview(const WebViewSpec& spec) override;
  std::vector<std::shared_ptr<WebView>> webviews() const override;
  const std::vector<std::shared_ptr<GtkShellWebView>>& gtk_webviews() const { return webviews_; }

  // --- backend side (main thread) ---
  // A close as the user asks for it: the handler may keep the window.
  Result<> request_close();
  void forget_webview(const std::string& label);
  std::shared_ptr<GtkShellWebView> find_webview(const std::string& label) const;
  GtkWidget* widget() const { return window_.get(); }
  bool alive() const { return window_ && !gone_; }

 private:
  GtkShellWindow(GtkApp& app, const WindowSpec& spec) : app_(app), label_(spec.label), title_(spec.title) {}
  int scale() const;
  void fire(WindowEvent& event);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer);
  static void on_scale(GObject*, GParamSpec*, gpointer);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer);
  // Asks the window manager for the focus, again once the window is on the screen when it is not
  // yet: a request for a window it does not manage yet (just shown) is dropped.
  void present();

  GtkApp& app_;
  std::string label_;
  std::string title_;
  GRef<GtkWidget> window_;
  GRef<GtkWidget> layout_;
  GRef<GtkCssProvider> css_;
  std::function<void(WindowEvent&)> handler_;
  std::vector<std::shared_ptr<GtkShellWebView>> webviews_;
  Size last_size_;
  int last_scale_ = 1;
  bool on_screen_ = false;  // mapped by the window manager
  bool present_on_map_ = false;
  bool gone_ = false;
};

}  // namespace shell::gtk
