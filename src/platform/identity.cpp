#include "platform/identity.h"

namespace platform {
namespace {
Identity& current() {
  static Identity id;
  return id;
}
}  // namespace

void set_identity(Identity identity) { current() = std::move(identity); }
const Identity& identity() { return current(); }

}  // namespace platform
