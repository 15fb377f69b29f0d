#pragma once

#include <QIcon>
#include <QImage>

namespace ui {

// The tool's icon painted at `size` pixels square: a white power symbol on a blue tile
// with a wave for the network (the same design as data/magicpacket.svg).
QImage PaintAppIcon(int size);

// The icon at the sizes a window manager asks for.
QIcon AppIcon();

}  // namespace ui
