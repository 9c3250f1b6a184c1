// The application looks 205 to 219: each is a Qt style with a palette of its own.
#pragma once

#include <QPalette>
#include <QString>

namespace tesel::app {

struct ApplicationLook {
    QString styleName;  // a style of QStyleFactory
    QPalette palette;
};

// The look of command `id` (205 to 219). 211 to 214 keep the Office 2007 colours chosen last,
// `office2007Style` (215 to 218).
ApplicationLook applicationLook(int id, int office2007Style);

// Makes `look` the style and palette of the whole application.
void applyApplicationLook(const ApplicationLook& look);

}  // namespace tesel::app
