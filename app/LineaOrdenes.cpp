/*
 * Turns the program's arguments into a LineaOrdenes and answers those that do not start the
 * window. The raw arguments are decoded and handed to the list overload, which parses and checks
 * them; the picture's name then gets back the bytes it was typed with. Reading neither prints nor
 * exits: a refusal travels as a reason in the result, and responderLineaOrdenes later writes it
 * and gives the exit status.
 */
#include "app/LineaOrdenes.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <cstdio>

#ifndef TESEL_VERSION
#error "TESEL_VERSION must name the project version"
#endif

namespace tesel::app {
namespace {

// Qt's own options, which QApplication takes out of the arguments once it exists: with a value,
// and without one. Qt reads them with one dash or two.
const char* const kQtConValor[] = {"platform",        "platformpluginpath",
                                   "platformtheme",   "plugin",
                                   "qwindowgeometry", "geometry",
                                   "qwindowtitle",    "title",
                                   "qwindowicon",     "icon",
                                   "display",         "name",
                                   "style",           "stylesheet",
                                   "session",         "qmljsdebugger"};
// The split from the list above matters: with "reverse" up there, the parser would take the
// argument after it, perhaps the picture's name, as its value.
const char* const kQtSinValor[] = {"reverse", "widgetcount", "nograb", "dograb", "testability"};

// The argument as it stands in a one-line message.
QString enUnaLinea(const QString& s) {
    QString r = s;
    r.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    r.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return r;
}

}  // namespace

LineaOrdenes leerLineaOrdenes(const QStringList& argumentos) {
    QCommandLineParser parser;
    // "-platform" is one option, as Qt reads it, not the letters p, l, a, ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption ayuda(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption segmentar(QStringLiteral("segment-on-start"));
    const QCommandLineOption ajuste(QStringLiteral("live-tuning"));
    const QCommandLineOption bordes(QStringLiteral("boundaries"));
    // The non-empty value name is what makes the parser expect a value for this option.
    const QCommandLineOption captura(QStringLiteral("screenshot"), QString(),
                                     QStringLiteral("archivo"));
    parser.addOption(ayuda);
    parser.addOption(version);
    parser.addOption(segmentar);
    parser.addOption(ajuste);
    parser.addOption(bordes);
    parser.addOption(captura);
    // These two lists repeat the names given to the parser, so that a failed parse can be
    // explained below. An option added to the parser but not here gets only the general message
    // when it is misused.
    QStringList conValor = {QStringLiteral("screenshot")};
    QStringList sinValor = {QStringLiteral("h"),
                            QStringLiteral("help"),
                            QStringLiteral("v"),
                            QStringLiteral("version"),
                            QStringLiteral("segment-on-start"),
                            QStringLiteral("live-tuning"),
                            QStringLiteral("boundaries")};
    // The application object has not taken these out yet, so without registering them the parse
    // would fail on them as unknown.
    for (const char* nombre : kQtConValor) {
        QCommandLineOption o(QString::fromLatin1(nombre), QString(), QStringLiteral("valor"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
        conValor << QString::fromLatin1(nombre);
    }
    for (const char* nombre : kQtSinValor) {
        QCommandLineOption o(QString::fromLatin1(nombre));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
        sinValor << QString::fromLatin1(nombre);
    }

    LineaOrdenes r;
    // Refusals below return through here before r.opciones is filled, so a refused result carries
    // default options.
    const auto rechazo = [&](const QString& motivo) {
        r.accion = LineaOrdenes::Accion::Rechazo;
        r.motivo = motivo;
        return r;
    };
    // parse() only reports failure, where process() would print a message and end the program
    // itself.
    if (!parser.parse(argumentos)) {
        // The parser's own words are English: ours say the same of the argument at fault.
        if (!parser.unknownOptionNames().isEmpty()) {
            // Only the first unknown name is reported. The parser gives it without dashes or
            // value, so the arguments are searched for the form typed: for "foo" the message can
            // show "--foo=3". Whatever follows "--" is no option and ends the search.
            const QString nombre = parser.unknownOptionNames().first();
            for (const QString& a : argumentos.mid(1)) {
                if (a == QLatin1String("--")) break;
                const QString sinGuiones = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
                if (a.startsWith(QLatin1Char('-')) &&
                    sinGuiones.section(QLatin1Char('='), 0, 0) == nombre)
                    return rechazo(QStringLiteral("opción desconocida: ") + enUnaLinea(a));
            }
            return rechazo(QStringLiteral("opción desconocida: ") + enUnaLinea(nombre));
        }
        // No name was unknown, so a known option was misused: look for a value where none belongs,
        // or for one that is missing.
        for (qsizetype i = 1; i < argumentos.size(); ++i) {
            const QString& a = argumentos[i];
            if (a == QLatin1String("--")) break;
            if (!a.startsWith(QLatin1Char('-'))) continue;
            const QString sinGuiones = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            const QString nombre = sinGuiones.section(QLatin1Char('='), 0, 0);
            // Keeps the dashes as typed and drops the value: "--live-tuning=1" is reported as
            // "--live-tuning".
            const QString escrito = a.left(a.size() - sinGuiones.size()) + nombre;
            if (sinValor.contains(nombre) && sinGuiones.contains(QLatin1Char('=')))
                return rechazo(escrito + QStringLiteral(" no lleva valor"));
            // A value can be missing only at the very end, since the parser otherwise takes the
            // next argument as the value, even one that starts with a dash.
            if (conValor.contains(nombre) && !sinGuiones.contains(QLatin1Char('=')) &&
                i + 1 == argumentos.size())
                return rechazo(QStringLiteral("falta el valor de ") + escrito);
        }
        return rechazo(QStringLiteral("no se entienden los argumentos"));
    }
    // The help wins over anything else given with it; the version comes next.
    if (parser.isSet(ayuda)) {
        // Returning before the file names are checked lets "--help a b" show the help. A line that
        // failed to parse has already been refused, even with --help in it.
        r.accion = LineaOrdenes::Accion::Ayuda;
        return r;
    }
    const QStringList archivos = parser.positionalArguments();
    if (parser.isSet(version)) {
        // Qt's own options are not tested here, so they may stand beside --version.
        if (!archivos.isEmpty() || parser.isSet(segmentar) || parser.isSet(captura) ||
            parser.isSet(ajuste) || parser.isSet(bordes))
            return rechazo(QStringLiteral("--version no admite otros argumentos"));
        r.accion = LineaOrdenes::Accion::Version;
        return r;
    }
    if (archivos.size() > 1)
        return rechazo(QStringLiteral("sobran argumentos: la ventana abre una sola imagen"));
    // An empty name must not get through, because an empty opciones.file means that no picture was
    // given.
    if (!archivos.isEmpty() && archivos.first().isEmpty())
        return rechazo(QStringLiteral("un nombre de archivo vacío"));
    // "--screenshot=" parses well and counts as set, but its empty value would look the same as
    // the option not being given.
    if (parser.isSet(captura) && parser.value(captura).isEmpty())
        return rechazo(QStringLiteral("--screenshot necesita un nombre de archivo"));
    if (!archivos.isEmpty()) {
        r.opciones.file = archivos.first();
        // These bytes are made from the decoded name; the overload for main's arguments replaces
        // them with the original ones.
        r.opciones.fileBytes = QFile::encodeName(r.opciones.file);
    }
    r.opciones.segmentOnStart = parser.isSet(segmentar);
    r.opciones.screenshot = parser.value(captura);
    r.opciones.liveTuning = parser.isSet(ajuste);
    r.opciones.boundaries = parser.isSet(bordes);
    return r;
}

LineaOrdenes leerLineaOrdenes(int argc, char** argv) {
    QStringList argumentos;
    for (int i = 0; i < argc; ++i) argumentos << QFile::decodeName(argv[i]);
    LineaOrdenes r = leerLineaOrdenes(argumentos);
    // The parser returns only decoded text, so the picture's argument is found again by comparing.
    // The list was filled one for one from argv, which lets index i serve both; the search runs
    // backwards and leaves out the program's name at 0.
    if (!r.opciones.file.isEmpty())
        for (int i = argc - 1; i > 0; --i)
            if (argumentos[i] == r.opciones.file) {
                r.opciones.fileBytes = QByteArray(argv[i]);
                break;
            }
    return r;
}

// Written by hand and not derived from the parser, so a change to the options above has to be
// repeated here. The string is a literal: callers must not free it.
const char* textoAyudaTesel() {
    return "Uso: tesel [OPCIONES] [IMAGEN]\n"
           "\n"
           "Segmenta fotografías por crecimiento de regiones en la GPU, en una ventana. Abre\n"
           "IMAGEN (BMP, PNG, JPEG, TIFF o WebP) si se da.\n"
           "\n"
           "Opciones:\n"
           "  --segment-on-start    segmenta la imagen abierta con los valores por omisión\n"
           "                        (50, 50, 0.2, 0.2) en cuanto se muestra la ventana\n"
           "  --live-tuning         muestra el panel de ajuste en vivo\n"
           "  --boundaries          dibuja los bordes de las regiones\n"
           "  --screenshot ARCHIVO  guarda una imagen PNG de la ventana principal en ARCHIVO\n"
           "                        y termina\n"
           "  -h, --help            muestra esta ayuda\n"
           "  -v, --version         muestra la versión\n"
           "\n"
           "También valen las opciones de Qt (-platform NOMBRE, -style NOMBRE, ...).\n"
           "Segmentar sin ventana: tesel-batch(1).\n"
           "\n"
           "Estado de salida: 0 hecho, 1 el programa no pudo arrancar, 2 argumentos\n"
           "incorrectos.\n";
}

// Returns the exit status. Arrancar also gives 0, without printing anything, so the caller has to
// look at accion to tell it from an answered help or version.
int responderLineaOrdenes(const LineaOrdenes& linea) {
    switch (linea.accion) {
        case LineaOrdenes::Accion::Ayuda:
            // Output is buffered, so a full disk or similar may show only at the flush; either
            // failure gives status 1.
            return std::fputs(textoAyudaTesel(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
        case LineaOrdenes::Accion::Version:
            return std::fputs("tesel " TESEL_VERSION "\n", stdout) < 0 || std::fflush(stdout) != 0
                       ? 1
                       : 0;
        case LineaOrdenes::Accion::Rechazo:
            // The temporary from toUtf8() lives until the end of this statement, long enough for
            // fprintf to read its data.
            std::fprintf(stderr, "tesel: %s\nPruebe «tesel --help» para más información.\n",
                         linea.motivo.toUtf8().constData());
            return 2;
        case LineaOrdenes::Accion::Arrancar:
            break;
    }
    return 0;
}

}  // namespace tesel::app
