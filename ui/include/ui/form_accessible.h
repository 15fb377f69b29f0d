#pragma once

namespace ui {

// Makes the main window known to assistive technology as a frame, a top-level window with
// a title bar, whose title a screen reader announces. Qt would describe it by its class, a
// scroll area, as a bare client area ("filler" on AT-SPI). Safe to call more than once.
void InstallFormAccessibility();

}  // namespace ui
