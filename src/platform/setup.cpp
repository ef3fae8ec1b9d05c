/*
 * Holds one process-wide Setup; set_up replaces its contents, so references handed out earlier
 * show the new values.
 */
#include "platform/setup.h"

#include <utility>

namespace platform {
namespace {
Setup& current() {
  static Setup setup;
  return setup;
}
}  // namespace

void set_up(Setup setup) { current() = std::move(setup); }
const Identity& identity() { return current().identity; }
const Texts& texts() { return current().texts; }

}  // namespace platform
