// Dialog templates are laid out in dialog units: a quarter of the dialog font's average character
// width across, an eighth of its height down.
#pragma once

#include <QFont>
#include <QRect>

class QWidget;

namespace tesel::app {

// The dialogs' font, 8 point "MS Shell Dlg", or the nearest sans-serif face this machine has.
QFont dialogFont();

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const { return (units * avgCharWidth_ + 2) / 4; }
    int y(int units) const { return (units * charHeight_ + 4) / 8; }
    QRect rect(int left, int top, int width, int height) const {
        return {x(left), y(top), x(width), y(height)};
    }
    QSize size(int width, int height) const { return {x(width), y(height)}; }

    int avgCharWidth() const { return avgCharWidth_; }
    int charHeight() const { return charHeight_; }

  private:
    int avgCharWidth_;
    int charHeight_;
};

}  // namespace tesel::app
