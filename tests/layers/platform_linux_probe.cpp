// Compiled with the include path of a room above the platform (CMakeLists.txt, RoomBoundary.*):
// the services' header is found, and the Linux backend's own header is not. The test passes on
// the compiler's "not found" (GCC's or clang's) for the second include alone, so a wrong include
// path fails it too.
#include "platform/linux/x_display.h"
#include "platform/screen_capture.h"
