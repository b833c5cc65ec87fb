// Kept apart from the application object so that a program without windows
// (kelvane-serve) can choose the dispatcher without linking the widgets.
#include <cstdlib>

#include "Application.h"

void UseFastEventDispatcher() { setenv("QT_NO_GLIB", "1", 1); }
