// The toolbar's 16 × 15 images and the application icon, drawn at start-up.
#pragma once

#include <QIcon>

namespace tesel::app {

inline constexpr int kButtonImageWidth = 16;
inline constexpr int kButtonImageHeight = 15;

// The image of command `id` on the toolbar; a null icon for commands without one.
QIcon toolbarIcon(int id);

// The application icon (resource 128): a photograph split into coloured regions.
QIcon applicationIcon();
QPixmap applicationPixmap(int size);

}  // namespace tesel::app
