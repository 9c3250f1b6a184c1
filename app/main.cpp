// The window program.
#include <QApplication>

#include <cstdio>
#include <string>

#include "app/CTeselApp.h"
#include "app/LineaOrdenes.h"
#include "app/ToolbarIcons.h"
#include "platform/gpu/Platform.h"

int main(int argc, char** argv) {
    // The help, the version and a refused command line are answered before the application
    // object exists: they need no display.
    const tesel::app::LineaOrdenes linea = tesel::app::leerLineaOrdenes(argc, argv);
    if (linea.accion != tesel::app::LineaOrdenes::Accion::Arrancar)
        return tesel::app::responderLineaOrdenes(linea);
    // The device's threads, before any window: a setting that gives none is refused as a bad
    // command line is.
    if (const std::string problem = tesel::gpu::cpuThreadsSettingProblem(); !problem.empty()) {
        std::fprintf(stderr, "tesel: %s\n", problem.c_str());
        return 2;
    }

    QApplication qapp(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(TESEL_VERSION));
    QApplication::setWindowIcon(tesel::app::applicationIcon());
    tesel::app::CTeselApp app;
    if (!app.InitInstance(linea.opciones)) return 1;
    const int status = QApplication::exec();
    const int own = app.ExitInstance();
    return status != 0 ? status : own;
}
