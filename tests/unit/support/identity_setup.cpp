// Every unit test runs with the program's identity handed to the OS services, as start-up does.
#include "app/startup.h"

namespace {
const bool kIdentitySet = (platform::set_identity(app::platform_identity()), true);
}  // namespace
