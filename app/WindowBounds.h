#pragma once
// Where the main window's frame goes when it is shown with the bounds kept
// in the settings. A damaged settings file (or a screen that is gone, or
// smaller now) must not give a window larger than the screen, whose buffers
// alone would take gigabytes, nor one whose title bar or top bar the mouse
// cannot reach.
#include <QRect>
#include <QSize>
#include <cstdint>
#include <vector>

// Left, Top, Width, Height: the frame's rectangle as kept in the settings
// (any values at all), no smaller than Least, the size the window takes at
// the least. Screens: the available area of each screen. A frame
// that lies within one of them is kept as it is. Else it goes to the screen
// it covers most (none: the nearest), cut to that screen's size and moved
// the least that puts it wholly on it. Without screens the values are only
// bounded to what a window can have.
QRect FitToScreens(int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                   const std::vector<QRect>& Screens, QSize Least = {});
