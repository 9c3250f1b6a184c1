/*
 * Builds the fixed-size About box in its constructor, with positions given in dialog units and
 * turned into pixels by DialogUnits. The two static functions supply its text and can be called
 * without a dialog. OK closes it through QDialog::accept.
 */
#include "app/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/DialogUnits.h"
#include "app/ToolbarIcons.h"

#ifndef TESEL_VERSION
// Used when the build does not define the version itself; the value must be a string literal,
// since QStringLiteral wraps it.
#define TESEL_VERSION "1.0"
#endif

namespace tesel::app {

QString CAboutDlg::versionLine() {
    return QStringLiteral("Tesel, Version %1").arg(QStringLiteral(TESEL_VERSION));
}

QString CAboutDlg::copyrightLine() {
    return QStringLiteral("Copyright (C) The Tesel authors");
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("About Tesel"));
    setFont(dialogFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Built after setFont, because the units are measured from the dialog's font.
    const DialogUnits du(font());
    setFixedSize(du.size(170, 62));

    auto* icon = new QLabel(this);
    const QRect iconRect = du.rect(14, 14, 21, 20);
    // The shorter edge is used both ways, so the icon stays square inside its rectangle.
    const int side = std::min(iconRect.width(), iconRect.height());
    icon->setGeometry(iconRect.x(), iconRect.y(), side, side);
    icon->setPixmap(applicationPixmap(side));

    auto* name = new QLabel(versionLine(), this);
    name->setObjectName(QStringLiteral("version"));
    name->setGeometry(du.rect(42, 14, 114, 8));
    auto* copyright = new QLabel(copyrightLine(), this);
    copyright->setObjectName(QStringLiteral("copyright"));
    copyright->setGeometry(du.rect(42, 26, 114, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setGeometry(du.rect(113, 41, 50, 14));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace tesel::app
