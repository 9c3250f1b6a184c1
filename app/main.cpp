// The window program.
#include <QApplication>

#include "app/CTeselApp.h"
#include "app/ToolbarIcons.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(TESEL_VERSION));
    QApplication::setWindowIcon(tesel::app::applicationIcon());
    const tesel::app::StartOptions options =
        tesel::app::CTeselApp::parseCommandLine(QApplication::arguments());
    tesel::app::CTeselApp app;
    if (!app.InitInstance(options)) return 1;
    const int status = QApplication::exec();
    app.ExitInstance();
    return status;
}
