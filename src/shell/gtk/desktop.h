// Desktop services: notifications, the opener and the clipboard.
#pragma once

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

 private:
  std::string app_name_;
  bool notify_ready_ = false;
};

}  // namespace shell::gtk
