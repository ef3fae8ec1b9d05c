// Pixels that the X server gave, as an RGBA picture.
#pragma once

#include <X11/Xlib.h>

#include "support/rgba_image.h"

namespace platform::x11 {

// Any TrueColor pixel layout; alpha 255.
support::RgbaImage rgba_from(XImage* image);

}  // namespace platform::x11
