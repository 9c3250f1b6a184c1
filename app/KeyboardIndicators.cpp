#include "app/KeyboardIndicators.h"

#include <QGuiApplication>

#if TESEL_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace tesel::app {

LockKeys readLockKeys() {
    LockKeys keys;
#if TESEL_HAVE_X11
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return keys;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return keys;
    // Qt's connection has not asked for the keyboard extension itself.
    static const bool haveXkb = [display] {
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        return XkbQueryExtension(display, &opcode, &event, &error, &major, &minor) == True;
    }();
    if (!haveXkb) return keys;
    // By the indicators' names, whatever their order in the keyboard's map.
    auto lit = [display](const char* name) {
        const Atom atom = XInternAtom(display, name, True);
        Bool on = False;
        return atom != None &&
               XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr) && on;
    };
    keys.caps = lit("Caps Lock");
    keys.num = lit("Num Lock");
    keys.scroll = lit("Scroll Lock");
#endif
    return keys;
}

}  // namespace tesel::app
