#include "app/LineaOrdenes.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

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

// The window's flags, each with what it sets.
const struct {
    const char* nombre;
    bool StartOptions::*campo;
} kBanderas[] = {
    {"segment-on-start", &StartOptions::segmentOnStart},
    {"live-tuning", &StartOptions::liveTuning},
    {"boundaries", &StartOptions::boundaries},
};

// The options as the parser is told of them: the window's own and Qt's.
struct Analizador {
    QCommandLineParser parser;
    const QCommandLineOption ayuda{QStringList{QStringLiteral("h"), QStringLiteral("help")}};
    const QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")}};
    const QCommandLineOption captura{QStringLiteral("screenshot"), QString(),
                                     QStringLiteral("archivo")};
    std::vector<QCommandLineOption> banderas;               // one for each of kBanderas
    QStringList conValor = {QStringLiteral("screenshot")};  // the names that take a value
    QStringList sinValor = {QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("v"),
                            QStringLiteral("version")};  // and those that take none

    Analizador() {
        // "-platform" is one option, as Qt reads it, not the letters p, l, a, ...
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(ayuda);
        parser.addOption(version);
        for (const auto& b : kBanderas) {
            banderas.emplace_back(QString::fromLatin1(b.nombre));
            parser.addOption(banderas.back());
            sinValor << QString::fromLatin1(b.nombre);
        }
        parser.addOption(captura);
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
    }

    bool algunaBandera() const {
        return std::any_of(banderas.begin(), banderas.end(),
                           [&](const QCommandLineOption& b) { return parser.isSet(b); });
    }
};

// The name of option argument `a` without its dashes and value: "platform" for "-platform=x".
QString sinGuiones(const QString& a) {
    return a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
}

// An option the parser does not know, as the user typed it.
QString opcionDesconocida(const QString& nombre, const QStringList& argumentos) {
    for (const QString& a : argumentos.mid(1)) {
        if (a == QLatin1String("--")) break;
        if (a.startsWith(QLatin1Char('-')) &&
            sinGuiones(a).section(QLatin1Char('='), 0, 0) == nombre)
            return QStringLiteral("opción desconocida: ") + enUnaLinea(a);
    }
    return QStringLiteral("opción desconocida: ") + enUnaLinea(nombre);
}

// A flag given a value or an option whose value is missing; empty when it is neither.
QString valorMalDado(const Analizador& an, const QStringList& argumentos) {
    for (qsizetype i = 1; i < argumentos.size(); ++i) {
        const QString& a = argumentos[i];
        if (a == QLatin1String("--")) break;
        if (!a.startsWith(QLatin1Char('-'))) continue;
        const QString resto = sinGuiones(a);
        const QString nombre = resto.section(QLatin1Char('='), 0, 0);
        const QString escrito = a.left(a.size() - resto.size()) + nombre;
        if (an.sinValor.contains(nombre) && resto.contains(QLatin1Char('=')))
            return escrito + QStringLiteral(" no lleva valor");
        if (an.conValor.contains(nombre) && !resto.contains(QLatin1Char('=')) &&
            i + 1 == argumentos.size())
            return QStringLiteral("falta el valor de ") + escrito;
    }
    return {};
}

// Why the parser refused the arguments. Its own words are English: ours say the same of the
// argument at fault.
QString motivoDelRechazo(const Analizador& an, const QStringList& argumentos) {
    if (!an.parser.unknownOptionNames().isEmpty())
        return opcionDesconocida(an.parser.unknownOptionNames().first(), argumentos);
    if (QString motivo = valorMalDado(an, argumentos); !motivo.isEmpty()) return motivo;
    return QStringLiteral("no se entienden los argumentos");
}

// What a start of the window is refused for; empty when it may start.
QString motivoContraArrancar(const Analizador& an, const QStringList& archivos) {
    if (archivos.size() > 1)
        return QStringLiteral("sobran argumentos: la ventana abre una sola imagen");
    if (!archivos.isEmpty() && archivos.first().isEmpty())
        return QStringLiteral("un nombre de archivo vacío");
    if (an.parser.isSet(an.captura) && an.parser.value(an.captura).isEmpty())
        return QStringLiteral("--screenshot necesita un nombre de archivo");
    return {};
}

LineaOrdenes rechazo(const QString& motivo) {
    LineaOrdenes r;
    r.accion = LineaOrdenes::Accion::Rechazo;
    r.motivo = motivo;
    return r;
}

}  // namespace

LineaOrdenes leerLineaOrdenes(const QStringList& argumentos) {
    Analizador an;
    if (!an.parser.parse(argumentos)) return rechazo(motivoDelRechazo(an, argumentos));
    LineaOrdenes r;
    // The help wins over anything else given with it; the version comes next.
    if (an.parser.isSet(an.ayuda)) {
        r.accion = LineaOrdenes::Accion::Ayuda;
        return r;
    }
    const QStringList archivos = an.parser.positionalArguments();
    if (an.parser.isSet(an.version)) {
        if (!archivos.isEmpty() || an.parser.isSet(an.captura) || an.algunaBandera())
            return rechazo(QStringLiteral("--version no admite otros argumentos"));
        r.accion = LineaOrdenes::Accion::Version;
        return r;
    }
    if (QString motivo = motivoContraArrancar(an, archivos); !motivo.isEmpty())
        return rechazo(motivo);
    if (!archivos.isEmpty()) {
        r.opciones.file = archivos.first();
        r.opciones.fileBytes = QFile::encodeName(r.opciones.file);
    }
    for (size_t k = 0; k < std::size(kBanderas); ++k)
        r.opciones.*kBanderas[k].campo = an.parser.isSet(an.banderas[k]);
    r.opciones.screenshot = an.parser.value(an.captura);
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
