// The window program's command line, read before the application object exists: -h/--help,
// -v/--version and a refused command line are answered without a display, as tesel-batch
// answers them (the help and the messages in Spanish, status 2 for a bad command line).
#pragma once

#include <QString>
#include <QStringList>

#include "app/CTeselApp.h"

namespace tesel::app {

struct LineaOrdenes {
    enum class Accion {
        Arrancar,  // start the window with `opciones`
        Ayuda,     // print textoAyudaTesel() and end
        Version,   // print the version and end
        Rechazo,   // print `motivo` and end with status 2
    };
    Accion accion = Accion::Arrancar;
    StartOptions opciones;
    QString motivo;  // why the command line is refused (one line)
};

// Reads the arguments, the program's name first. Qt's own options (-platform, -style, ...),
// which the application object takes later, are let through.
LineaOrdenes leerLineaOrdenes(const QStringList& argumentos);
// The same from the arguments of main, whose bytes also give the photograph's name as it was
// given (StartOptions::fileBytes): a name that is no UTF-8 does not survive a QString.
LineaOrdenes leerLineaOrdenes(int argc, char** argv);

const char* textoAyudaTesel();

// Answers a command line that does not start the window, as tesel-batch does: the help or the
// version on the standard output (status 0), a refusal on the standard error stream with the
// program's name and where the help is (status 2).
int responderLineaOrdenes(const LineaOrdenes& linea);

}  // namespace tesel::app
