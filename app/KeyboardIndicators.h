// The state of the keyboard's lock keys for the status bar's CAP, NUM and SCRL panes. Qt does
// not tell it; on X11 the server's keyboard indicators do. Elsewhere all three read as off.
#pragma once

namespace tesel::app {

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

LockKeys readLockKeys();

}  // namespace tesel::app
