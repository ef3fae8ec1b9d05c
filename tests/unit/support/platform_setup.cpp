// Every unit test runs with the program's identity and texts handed to the OS services, as
// start-up does; a test of the services themselves hands in its own (ScopedPlatformSetup).
#include "app/startup.h"

namespace {
const bool kPlatformSetUp = (platform::set_up({app::platform_identity(), app::platform_texts()}), true);
}  // namespace
