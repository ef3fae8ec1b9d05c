// The program's icon at the sizes that panels and window lists ask for.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "shell/gtk/gobject_ref.h"
#include "shell/shell.h"

namespace shell::gtk {

inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

// The icon at each of kIconSizes, scaled down from the nearest drawing at least that big, so
// that a 32 px panel does not get the 16 px drawing blown up. sources: the same icon drawn at
// one or more sizes; the pixels are copied. Empty when no source has pixels.
std::vector<GRef<GdkPixbuf>> icon_sizes(const std::vector<Image>& sources);

// Of those, the one for a size the desktop asks for: the smallest at least that big, else the
// biggest.
GRef<GdkPixbuf> icon_for_size(const std::vector<GRef<GdkPixbuf>>& sizes, int size);

// A pixbuf's pixels as tightly packed RGBA.
std::vector<std::uint8_t> rgba_of(GdkPixbuf* pixbuf);

}  // namespace shell::gtk
