// Dialog 100, "About Tesel": the icon, the name, the version and the copyright line, and OK.
#pragma once

#include <QDialog>

namespace tesel::app {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    static QString versionLine();
    static QString copyrightLine();
};

}  // namespace tesel::app
