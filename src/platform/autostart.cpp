/*
 * Chooses the autostart facility in use: an installed one, kept under a lock, goes before the
 * system's.
 */
#include "platform/autostart.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& installed_lock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Autostart>& installed() {
  static std::shared_ptr<Autostart> p;
  return p;
}

}  // namespace

std::shared_ptr<Autostart> autostart() {
  {
    std::lock_guard lock(installed_lock());
    if (installed()) return installed();
  }
  // Called with the lock already released.
  return system_autostart();
}

std::shared_ptr<Autostart> install_autostart(std::shared_ptr<Autostart> facility) {
  std::lock_guard lock(installed_lock());
  // Null when none was installed; installing that null again brings back the system's.
  auto previous = std::move(installed());
  installed() = std::move(facility);
  return previous;
}

}  // namespace platform
