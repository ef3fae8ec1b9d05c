// Desktop services: notifications, the opener, the clipboard and global shortcuts.
#pragma once

#include <functional>
#include <list>
#include <string>

#include "shell/shell.h"

namespace shell::gtk {

class Desktop {
 public:
  explicit Desktop(std::string app_name) : app_name_(std::move(app_name)) {}
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Main thread, all of them.
  Result<> notify(const std::string& title, const std::string& body);
  Result<> open_uri(const std::string& uri);
  Result<> clipboard_write_text(const std::string& text);
  Result<> register_shortcut(const std::string& accelerator, std::function<void()> handler);

 private:
  std::string app_name_;
  bool notify_ready_ = false;
  bool keybinder_ready_ = false;
  // The shortcut handlers stay for the life of the process (keybinder keeps pointers to them).
  std::list<std::function<void()>> shortcuts_;
};

}  // namespace shell::gtk
