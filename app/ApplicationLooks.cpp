/*
 * Turns the command id of a look into a Qt style name and a palette, and puts such a pair on the
 * running application. applicationLook picks six colours and a style for the id; paletteFrom
 * spreads the colours over the palette roles, and styleOr replaces the style name with one that Qt
 * can create here. Building a look changes nothing on screen until applyApplicationLook gets it.
 * No state is kept between calls, so the Office 2007 colours chosen last come in as an argument.
 */
#include "app/ApplicationLooks.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "app/Resources.h"

namespace tesel::app {
namespace {

// The looks below fill this struct by position, so a change in the order of the fields would swap
// colours without a compile error.
struct Colours {
    QColor window, button, base, text, highlight, highlightedText;
};

// The two-colour constructor derives the roles not set here, such as the bevel shades, from the
// button and window colours.
QPalette paletteFrom(const Colours& c) {
    QPalette p(c.button, c.window);
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::Base, c.base);
    // 105 means five per cent brighter: a window grey of 240 gives alternate rows of 252.
    p.setColor(QPalette::AlternateBase, c.window.lighter(105));
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    // Lightness is the mean of the largest and smallest channel: 83 for the black look, which gets
    // the lighter grey, and 223 for (191, 219, 255), which gets 128.
    const QColor grey = c.window.lightness() < 128 ? QColor(140, 140, 140) : QColor(128, 128, 128);
    // Must follow the calls above: setColor without a group writes the disabled group too and
    // would overwrite this grey.
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(QPalette::Disabled, role, grey);
    return p;
}

// Returns the factory's own spelling of the name, or Fusion, which is built into Qt Widgets, when
// the style is not among the keys.
QString styleOr(const QString& wanted) {
    const QStringList keys = QStyleFactory::keys();
    for (const QString& k : keys)
        if (k.compare(wanted, Qt::CaseInsensitive) == 0) return k;
    return QStringLiteral("Fusion");
}

}  // namespace

ApplicationLook applicationLook(int id, int office2007Style) {
    // For example, 212 with a last choice of 216 becomes 216, while 212 with 0 falls outside 215
    // to 218 and becomes 215.
    if (id >= ID_VIEW_APPLOOK_OFF_2007 && id < ID_VIEW_APPLOOK_OFF_2007_BLUE)
        id = office2007Style >= ID_VIEW_APPLOOK_OFF_2007_BLUE &&
                     office2007Style <= ID_VIEW_APPLOOK_OFF_2007_AQUA
                 ? office2007Style
                 : ID_VIEW_APPLOOK_OFF_2007_BLUE;
    const QString windows = styleOr(QStringLiteral("Windows"));
    const QString fusion = styleOr(QStringLiteral("Fusion"));
    const QColor white(255, 255, 255), black(0, 0, 0);
    switch (id) {
        case ID_VIEW_APPLOOK_WIN_2000:
            return {windows, paletteFrom({QColor(212, 208, 200), QColor(212, 208, 200), white,
                                          black, QColor(10, 36, 106), white})};
        case ID_VIEW_APPLOOK_OFF_XP:
            return {fusion, paletteFrom({QColor(216, 212, 202), QColor(236, 233, 226), white, black,
                                         QColor(182, 189, 210), black})};
        case ID_VIEW_APPLOOK_WIN_XP:
            return {windows, paletteFrom({QColor(236, 233, 216), QColor(245, 244, 234), white,
                                          black, QColor(49, 106, 197), white})};
        case ID_VIEW_APPLOOK_OFF_2003:
            return {fusion, paletteFrom({QColor(158, 190, 245), QColor(206, 224, 252), white, black,
                                         QColor(255, 238, 194), black})};
        case ID_VIEW_APPLOOK_VS_2005:
            return {fusion, paletteFrom({QColor(238, 234, 208), QColor(248, 246, 236), white, black,
                                         QColor(193, 210, 238), black})};
        case ID_VIEW_APPLOOK_VS_2008:
            return {fusion, paletteFrom({QColor(214, 222, 236), QColor(240, 244, 250), white, black,
                                         QColor(51, 153, 255), white})};
        case ID_VIEW_APPLOOK_OFF_2007_BLUE:
            return {fusion, paletteFrom({QColor(191, 219, 255), QColor(218, 234, 255), white,
                                         QColor(21, 66, 139), QColor(255, 213, 120), black})};
        case ID_VIEW_APPLOOK_OFF_2007_BLACK:
            // The one look with a dark base, hence the white text; its light highlight takes black
            // text.
            return {fusion, paletteFrom({QColor(83, 83, 83), QColor(110, 110, 110),
                                         QColor(60, 60, 60), white, QColor(255, 190, 90), black})};
        case ID_VIEW_APPLOOK_OFF_2007_SILVER:
            return {fusion, paletteFrom({QColor(196, 200, 212), QColor(226, 229, 236), white,
                                         QColor(60, 60, 70), QColor(255, 213, 120), black})};
        case ID_VIEW_APPLOOK_OFF_2007_AQUA:
            return {fusion, paletteFrom({QColor(180, 205, 232), QColor(215, 229, 245), white,
                                         QColor(30, 50, 80), QColor(136, 190, 236), black})};
        // An id with no case of its own also ends here, so the function returns a usable look for
        // whatever number it gets.
        case ID_VIEW_APPLOOK_WINDOWS_7:
        default:
            return {fusion, paletteFrom({QColor(240, 240, 240), QColor(240, 240, 240), white, black,
                                         QColor(51, 153, 255), white})};
    }
}

void applyApplicationLook(const ApplicationLook& look) {
    QStyle* current = QApplication::style();
    // Looks that share a style differ in palette alone, so the style is not built again for them.
    // QApplication takes ownership of the new one.
    if (!current || current->name().compare(look.styleName, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(look.styleName));
    // Set after the style, so that the colours of the look are the ones that remain.
    QApplication::setPalette(look.palette);
}

}  // namespace tesel::app
