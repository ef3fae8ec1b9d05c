/*
 * Keeps one process-wide text behind a mutex; readers get a copy, made before the lock is
 * released.
 */
#include "core/shortcut_note.h"

#include <mutex>

namespace core {
namespace {
std::mutex g_mu;
std::string g_note;
}  // namespace

void set_shortcut_note(std::string note) {
  std::lock_guard lock(g_mu);
  g_note = std::move(note);
}

std::string shortcut_note() {
  std::lock_guard lock(g_mu);
  return g_note;
}

}  // namespace core
