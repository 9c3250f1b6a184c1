/*
 * Measures the dialog font once, on construction, so that the later unit conversions are integer
 * arithmetic alone.
 */
#include "app/DialogUnits.h"

#include <QFontMetrics>
#include <QStringList>

namespace tesel::app {

QFont dialogFont() {
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("MS Shell Dlg"), QStringLiteral("Tahoma"),
                                 QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics fm(font);
    // The average width as the system measures it: the 52 letters, rounded.
    const int width = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Width per pair of letters, halved and rounded: 338 pixels give 13 a pair, then (13 + 1) / 2
    // = 7.
    avgCharWidth_ = (width / 26 + 1) / 2;
    charHeight_ = fm.height();
}

}  // namespace tesel::app
