#pragma once
// Where the main window goes when it is shown with the bounds kept in the
// settings. A damaged settings file (or a screen that is gone) must not
// give a window larger than the desktop, whose buffers alone would take
// gigabytes, nor one that lies wholly outside every screen.
#include <QRect>
#include <cstdint>

// Left, Top, Width, Height as kept in the settings (any values at all);
// Desktop is the whole virtual desktop. The size is bounded by the
// desktop's (a negative one counts as 0); a window that would not touch the
// desktop goes to its top-left corner. Anything else is kept. Without a
// desktop the values are only bounded to what a window can have.
QRect FitToDesktop(int32_t Left, int32_t Top, int32_t Width, int32_t Height, const QRect& Desktop);
