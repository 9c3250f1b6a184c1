// The window program.
#include <QApplication>

#include "app/CTeselApp.h"
#include "app/LineaOrdenes.h"
#include "app/ToolbarIcons.h"

int main(int argc, char** argv) {
    // The help, the version and a refused command line are answered before the application
    // object exists: they need no display.
    const tesel::app::LineaOrdenes linea = tesel::app::leerLineaOrdenes(argc, argv);
    if (linea.accion != tesel::app::LineaOrdenes::Accion::Arrancar)
        return tesel::app::responderLineaOrdenes(linea);

    QApplication qapp(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(TESEL_VERSION));
    QApplication::setWindowIcon(tesel::app::applicationIcon());
    tesel::app::CTeselApp app;
    if (!app.InitInstance(linea.opciones)) return 1;
    const int status = QApplication::exec();
    app.ExitInstance();
    return status;
}
