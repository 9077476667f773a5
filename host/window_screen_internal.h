// Inside the window layer: the desktop window behind a top-level window,
// for host parts that put native content (a web view) over it.
#pragma once

#include "host/window_internal.h"

class QWindow;

namespace host {

// The desktop window that shows topLevel's surface; null while headless or
// before the window is shown.
QWindow* ScreenQWindow(Window* topLevel);

} // namespace host
