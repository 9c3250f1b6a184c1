// The window's side of the formats: Open, dropped files and recent files read photographs of
// every kind whatever filter is selected; Save As writes by the suffix; the regions of the image
// as it stands go out as a label map and a region table; every failure says why. The files are
// made here from the bundled photograph, so every expected pixel is known.
#include <unistd.h>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/CMainFrame.h"
#include "app/CommandActions.h"
#include "app/Resources.h"
#include "document/ArchivosRegiones.h"
#include "document/CTeselDoc.h"
#include "document/EscrituraArchivo.h"
#include "document/FormatosImagen.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A picture as the image record holds it: rows bottom-up, blue-green-red, padded to 4 bytes.
QByteArray recordRows(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    const int stride = (3 * w + 3) & ~3;
    QByteArray rows(qsizetype(stride) * h, '\0');
    for (int y = 0; y < h; ++y) {
        const uchar* in = rgb.constScanLine(y);
        char* out = rows.data() + qsizetype(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            out[3 * x] = char(in[3 * x + 2]);
            out[3 * x + 1] = char(in[3 * x + 1]);
            out[3 * x + 2] = char(in[3 * x]);
        }
    }
    return rows;
}

// The bundled photograph's own BMP file with its rows stored top row first, as image editors
// write them with a negative height: the record refuses that kind, Qt's reader takes it.
QByteArray topDownBmp() {
    const QByteArray read = fileBytes(coffeePath());
    const std::vector<unsigned char> file(read.begin(), read.end());
    if (file.size() < 54) return {};
    const auto field = [&](size_t at) {
        int32_t v = 0;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    const int32_t offset = field(10), width = field(18), height = field(22);
    const size_t stride = (3 * size_t(width) + 3) & ~size_t(3);
    if (offset < 54 || file.size() < size_t(offset) + stride * size_t(height)) return {};
    std::vector<unsigned char> flipped = file;
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(flipped.data() + offset + size_t(y) * stride,
                    file.data() + offset + size_t(height - 1 - y) * stride, stride);
    const int32_t negative = -height;
    std::memcpy(flipped.data() + 22, &negative, 4);
    return QByteArray(reinterpret_cast<const char*>(flipped.data()), qsizetype(flipped.size()));
}

// Drops the local file `path` on the main window, as a file manager does.
void dropOn(CMainFrame* frame, const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(200, 200);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &dropped);
    QApplication::processEvents();
}

bool enabled(CTeselApp& app, int id) {
    QAction* a = app.mainFrame()->actions().action(id);
    app.mainFrame()->actions().updateAction(a);
    return a->isEnabled();
}

// A reason as the window's messages end with it.
QString sentence(const std::wstring& reason) {
    QString text = QString::fromStdWString(reason);
    text[0] = text[0].toUpper();
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

class Formats : public AppTest {
  protected:
    // The bundled photograph as the record holds it, read by the record itself.
    QByteArray coffeeRows() {
        ImagenBMP record;
        if (!record.loadBMP(coffeePath().toStdWString())) return {};
        return QByteArray(reinterpret_cast<const char*>(record.pixelRows),
                          qsizetype(record.infoHeader->biSizeImage));
    }
};

// How a file reaches the window.
enum class Way { Dialog, Drop, Recent };

struct OpenCase {
    const char* name;
    const char* file;
    // Writes the file; the pixels it must load to (the record's rows).
    std::function<QByteArray(const QString& path)> make;
    Way way;
    int filter;  // the dialog's filter, 1-based
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenKind : public Formats, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenKind, LoadsThePicturesPixelsWhateverTheFilter) {
    const OpenCase& c = GetParam();
    const QString path = dir_.filePath(QString::fromUtf8(c.file));
    const QByteArray expected = c.make(path);
    ASSERT_FALSE(expected.isEmpty()) << "the fixture could not be made";
    switch (c.way) {
        case Way::Dialog:
            prompts_.answers << FileAnswer{true, path, c.filter};
            runCommand(*app_, ID_FILE_OPEN);
            break;
        case Way::Drop:
            dropOn(app_->mainFrame(), path);
            break;
        case Way::Recent:
            app_->addToRecentFileList(path);
            app_->mainFrame()->actions().updateAll();  // as the File menu does when it opens
            runCommand(*app_, ID_FILE_MRU_FILE1);
            break;
    }
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    ASSERT_TRUE(app_->document()->m_image->tieneImagen());
    EXPECT_EQ(app_->document()->m_image->ancho(), 600);
    EXPECT_EQ(app_->document()->m_image->alto(), 400);
    EXPECT_EQ(imageRows(), expected);
    EXPECT_EQ(*app_->document()->original().filas,
              std::vector<unsigned char>(expected.begin(), expected.end()))
        << "the loaded picture is the original";
    EXPECT_EQ(app_->mainFrame()->windowTitle(), QFileInfo(path).fileName() + " - Tesel");
    EXPECT_EQ(app_->recentFiles().value(0), QFileInfo(path).absoluteFilePath());
    // Segmented as the photograph itself would be: the record downstream is the same.
    segmentWith(50, 50, "0.2", "0.2");
    EXPECT_TRUE(app_->document()->estado().esResultado());
}

QByteArray makePng(const QString& path) {
    const QImage coffee(coffeePath());
    return coffee.save(path, "PNG") ? recordRows(coffee) : QByteArray();
}

QByteArray makeJpeg(const QString& path) {
    // A lossy file: what it must load to is Qt's own decoding of it.
    if (!QImage(coffeePath()).save(path, "JPEG", 90)) return {};
    return recordRows(QImage(path));
}

QByteArray makeTopDown(const QString& path) {
    return writeBytes(path, topDownBmp()) ? recordRows(QImage(coffeePath())) : QByteArray();
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, OpenKind,
    ::testing::Values(OpenCase{"PngThroughTheBmpFilter", "foto.png", makePng, Way::Dialog, 1},
                      OpenCase{"JpegThroughTheImagesFilter", "foto.jpg", makeJpeg, Way::Dialog, 2},
                      OpenCase{"TopDownBmpThroughAllFiles", "arriba.bmp", makeTopDown, Way::Dialog,
                               3},
                      // The content tells the kind, whatever the name says.
                      OpenCase{"PngNamedBmp", "disfrazada.bmp", makePng, Way::Dialog, 1},
                      OpenCase{"DroppedPng", "soltada.png", makePng, Way::Drop, 0},
                      OpenCase{"DroppedJpeg", "soltada.jpeg", makeJpeg, Way::Drop, 0},
                      OpenCase{"DroppedTopDownBmp", "soltada.bmp", makeTopDown, Way::Drop, 0},
                      OpenCase{"RecentJpeg", "reciente.jpg", makeJpeg, Way::Recent, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A name on the command line is the bytes it was given: one that is no UTF-8 opens too, though
// no QString can carry it.
TEST_F(Formats, ACommandLineNameThatIsNoTextOpens) {
    const QByteArray folder = QFile::encodeName(dir_.path());
    const QByteArray name = folder + "/foto\xff\xfe.png";
    ASSERT_TRUE(QImage(coffeePath()).save(dir_.filePath("tmp.png"), "PNG"));
    ASSERT_EQ(::rename(QFile::encodeName(dir_.filePath("tmp.png")).constData(), name.constData()),
              0);
    stop();
    app_ = std::make_unique<CTeselApp>();
    StartOptions options;
    options.file = QString::fromLocal8Bit(name);  // what Qt makes of it: not the same bytes
    options.fileBytes = name;
    ASSERT_TRUE(app_->InitInstance(options));
    QApplication::processEvents();
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    ASSERT_TRUE(app_->document()->m_image->tieneImagen());
    EXPECT_EQ(imageRows(), recordRows(QImage(coffeePath())));
}

struct RefusalCase {
    const char* name;
    const char* file;
    std::function<bool(const QString& path)> make;  // false: no file is made
    std::function<QString()> reason;                // the message's last line
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenRefusal : public Formats, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OpenRefusal, KeepsTheImageAndGivesTheLoadersReason) {
    const RefusalCase& c = GetParam();
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray before = imageRows();
    const QImage shown = viewPixels();
    const QString path = dir_.filePath(QString::fromUtf8(c.file));
    c.make(path);
    for (const Way way : {Way::Dialog, Way::Drop}) {
        prompts_.messages.clear();
        prompts_.saveAnswers << SaveAnswer::Discard;
        if (way == Way::Dialog) {
            prompts_.answers << FileAnswer{true, path, 2};
            runCommand(*app_, ID_FILE_OPEN);
        } else {
            dropOn(app_->mainFrame(), path);
        }
        ASSERT_EQ(prompts_.messages.size(), 1);
        EXPECT_EQ(prompts_.messages[0],
                  QString::fromUtf8("No se ha podido abrir el archivo «%1».\n%2")
                      .arg(QString::fromUtf8(c.file), c.reason()));
        EXPECT_EQ(imageRows(), before);
        EXPECT_EQ(viewPixels(), shown);
        EXPECT_TRUE(enabled(*app_, ID_EDIT_UNDO)) << "the history stays too";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OpenRefusal,
    ::testing::Values(
        // A 24-bit BMP the record reads, cut short: the record's own reason, not Qt's.
        RefusalCase{"TruncatedBmp", "cortada.bmp",
                    [](const QString& path) {
                        return writeBytes(path, fileBytes(coffeePath()).left(54 + 3000));
                    },
                    [] {
                        return QString::fromUtf8(
                            "El archivo está incompleto: faltan filas de píxeles.");
                    }},
        RefusalCase{"TruncatedPng", "cortada.png",
                    [](const QString& path) {
                        QImage(coffeePath()).save(path, "PNG");
                        return writeBytes(path, fileBytes(path).left(2000));
                    },
                    // Cut short as the 24-bit reader's files are: the same words.
                    [] {
                        return QString::fromUtf8(
                            "El archivo está incompleto: faltan filas de píxeles.");
                    }},
        RefusalCase{"Text", "nota.png",
                    [](const QString& path) {
                        return writeBytes(path, "nada que ver con una imagen, solo texto\n");
                    },
                    [] {
                        return QString::fromUtf8(
                            "El archivo no es una imagen de un formato admitido.");
                    }},
        // The system's reason, as the system gives it in the user's language.
        RefusalCase{"Missing", "no-existe.png", [](const QString&) { return false; },
                    [] {
                        return QStringLiteral("No se puede abrir el archivo: %1.")
                            .arg(qt_error_string(ENOENT));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

struct SaveCase {
    const char* name;
    const char* chosen;   // the name the dialog gives
    const char* written;  // the file that must hold the picture
    // What the file must hold, from the image's pixel rows.
    std::function<void(const QString& path, const QByteArray& rows)> check;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveBySuffix : public Formats, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveBySuffix, WritesTheFormatTheNameAsksFor) {
    const SaveCase& c = GetParam();
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray rows = imageRows();
    const QString chosen = dir_.filePath(QString::fromUtf8(c.chosen));
    // Whatever filter is selected: the name decides.
    prompts_.answers << FileAnswer{true, chosen, 2};
    runCommand(*app_, ID_FILE_SAVE_AS);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    const QString written = dir_.filePath(QString::fromUtf8(c.written));
    ASSERT_TRUE(QFileInfo::exists(written));
    c.check(written, rows);
    EXPECT_FALSE(app_->document()->IsModified()) << "what was saved is the work";
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1) << "no temporary file left";
}

void isTheRecordsBmp(const QString& path, const QByteArray& rows) {
    ImagenBMP record;
    ASSERT_TRUE(record.loadBMP(path.toStdWString()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(record.pixelRows),
                         qsizetype(record.infoHeader->biSizeImage)),
              rows);
    EXPECT_TRUE(fileBytes(path).startsWith("BM"));
}

// Read back with Qt's reader: `format` and, for a lossless one, the very pixels.
std::function<void(const QString&, const QByteArray&)> readsAs(const char* format, bool exact) {
    return [format, exact](const QString& path, const QByteArray& rows) {
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray(format));
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(back.size(), QSize(600, 400));
        if (exact) {
            EXPECT_EQ(recordRows(back), rows);
        }
    };
}

INSTANTIATE_TEST_SUITE_P(
    Suffixes, SaveBySuffix,
    ::testing::Values(SaveCase{"Png", "salida.png", "salida.png", readsAs("png", true)},
                      SaveCase{"Jpeg", "salida.jpg", "salida.jpg", readsAs("jpeg", false)},
                      SaveCase{"TiffInCapitals", "salida.TIFF", "salida.TIFF",
                               readsAs("tiff", true)},
                      SaveCase{"Webp", "salida.webp", "salida.webp", readsAs("webp", true)},
                      SaveCase{"Bmp", "salida.bmp", "salida.bmp", isTheRecordsBmp},
                      // As the dialog adds its default suffix to a name without one.
                      SaveCase{"NoSuffixIsABmp", "salida", "salida.bmp", isTheRecordsBmp}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Formats, SaveAsStartsOnEveryFormatWithTheBmpFilterAndOnePerFormatAfterIt) {
    TESEL_NEED_IMAGE();
    runCommand(*app_, ID_FILE_SAVE_AS);
    ASSERT_EQ(prompts_.requests.size(), 2);
    const FileRequest& r = prompts_.requests[1];
    EXPECT_EQ(r.initialName, "imagenSegmentada");
    EXPECT_EQ(r.defaultSuffix, "bmp");
    ASSERT_EQ(r.nameFilters.size(), 6);
    EXPECT_EQ(r.nameFilters[1], "Archivos BMP de 24 bits (*.bmp)");
    // The filter the dialog starts on holds the patterns of all the others.
    const auto patterns = [](const QString& filter) {
        return filter.section('(', 1).remove(')').split(' ');
    };
    QStringList each;
    for (qsizetype i = 1; i < r.nameFilters.size(); ++i) each << patterns(r.nameFilters[i]);
    EXPECT_EQ(patterns(r.nameFilters[0]), each);
    // Every format the writer takes has a filter, and every filter's pattern a writer.
    for (const char* suffix : {"png", "jpg", "jpeg", "tif", "tiff", "webp"})
        EXPECT_TRUE(r.nameFilters.join(' ').contains(QStringLiteral("*.%1").arg(suffix))) << suffix;
    for (const QString& filter : r.nameFilters) {
        const QString pattern = filter.section('(', 1).section(' ', 0, 0).remove(')');
        EXPECT_TRUE(tesel::formatoPorNombre(("x" + pattern.mid(1)).toStdString()).has_value())
            << filter.toStdString();
    }
}

struct SaveFailure {
    const char* name;
    // The name chosen, under the test's folder.
    const char* chosen;
    std::function<void(const QString& folder)> prepare;
    std::function<QString()> reason;
};

void PrintTo(const SaveFailure& c, std::ostream* os) {
    *os << c.name;
}

class SaveFails : public Formats, public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(SaveFails, SaysWhyAndLeavesTheWorkUnsaved) {
    const SaveFailure& c = GetParam();
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    c.prepare(dir_.path());
    const QString chosen = dir_.filePath(QString::fromUtf8(c.chosen));
    const QString title = app_->mainFrame()->windowTitle();
    for (const int id : {ID_FILE_SAVE_AS, ID_FILE_SAVE}) {
        prompts_.messages.clear();
        prompts_.answers << FakePrompts::choose(chosen);
        runCommand(*app_, id);
        ASSERT_EQ(prompts_.messages.size(), 1) << id;
        EXPECT_EQ(prompts_.messages[0],
                  QString::fromUtf8("No se ha podido guardar la imagen en el archivo «%1».\n%2")
                      .arg(QDir::toNativeSeparators(chosen), c.reason()));
        EXPECT_TRUE(app_->document()->IsModified());
        EXPECT_EQ(app_->mainFrame()->windowTitle(), title) << "nothing was saved";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SaveFails,
    ::testing::Values(
        // The system's reason: compared by its error number, not by the locale's words.
        SaveFailure{"MissingFolder", "no/existe/salida.png", [](const QString&) {},
                    [] { return sentence(tesel::textoErrorEscritura(ENOENT)); }},
        SaveFailure{"AFolderInTheWay", "carpeta.bmp",
                    [](const QString& folder) { QDir(folder).mkdir("carpeta.bmp"); },
                    [] { return sentence(tesel::textoErrorEscritura(EISDIR)); }},
        SaveFailure{"UnknownSuffix", "salida.txt", [](const QString&) {},
                    [] {
                        return QString::fromUtf8(
                            "El nombre del archivo tiene un sufijo que no corresponde a ningún "
                            "formato de imagen admitido (.bmp, .png, .tif, .tiff, .jpg, .jpeg, "
                            ".webp).");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Formats, ExportsWriteTheRegionsOfTheImageAsItStands) {
    EXPECT_FALSE(enabled(*app_, ID_FILE_EXPORT_LABEL_MAP)) << "no image";
    EXPECT_FALSE(enabled(*app_, ID_FILE_EXPORT_REGION_TABLE));
    TESEL_NEED_IMAGE();
    EXPECT_FALSE(enabled(*app_, ID_FILE_EXPORT_LABEL_MAP)) << "not segmented yet";
    segmentWith(50, 50, "0.2", "0.2");
    segmentWith(20, 80, "0.1", "0.3");  // segmented again: the last run's regions go out
    ASSERT_TRUE(enabled(*app_, ID_FILE_EXPORT_LABEL_MAP));
    ASSERT_TRUE(enabled(*app_, ID_FILE_EXPORT_REGION_TABLE));
    const std::shared_ptr<const RegionesImagen> regions = app_->document()->estado().regiones;

    prompts_.answers << FakePrompts::choose(dir_.filePath("mapa"));  // the suffix is added
    runCommand(*app_, ID_FILE_EXPORT_LABEL_MAP);
    prompts_.answers << FakePrompts::choose(dir_.filePath("tabla.csv"));
    runCommand(*app_, ID_FILE_EXPORT_REGION_TABLE);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    ASSERT_EQ(prompts_.requests.size(), 3);
    // Named after the file the picture came from, as tesel-batch names them after its output.
    EXPECT_EQ(prompts_.requests[1].initialName, "coffee_600x400.labels.png");
    EXPECT_EQ(prompts_.requests[1].nameFilters,
              (QStringList{QString::fromUtf8("Imágenes PNG de 16 bits (*.png)"),
                           QString::fromUtf8("Imágenes TIFF de 32 bits (*.tif *.tiff)")}));
    EXPECT_EQ(prompts_.requests[2].initialName, "coffee_600x400.regions.csv");
    EXPECT_EQ(prompts_.requests[2].nameFilters, QStringList{"Archivos CSV (*.csv)"});

    // Byte for byte what the document's writers make of the same regions.
    std::vector<unsigned char> png;
    std::wstring why;
    ASSERT_TRUE(tesel::codificarMapaEtiquetas(*regions, png, why));
    EXPECT_EQ(fileBytes(dir_.filePath("mapa.png")),
              QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())));
    EXPECT_EQ(fileBytes(dir_.filePath("tabla.csv")),
              QByteArray::fromStdString(tesel::tablaRegionesCSV(*regions)));
    // And what other programs read in them: a 16-bit grey picture of the ids, a row per region.
    // Under a .tif name the same ids go out as the 32-bit TIFF of tesel-batch --labels FILE.tif.
    prompts_.answers << FakePrompts::choose(dir_.filePath("mapa.tif"));
    runCommand(*app_, ID_FILE_EXPORT_LABEL_MAP);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    std::vector<unsigned char> tiff;
    ASSERT_TRUE(tesel::encodeLabelMapTiff(*regions, tiff, why));
    EXPECT_EQ(fileBytes(dir_.filePath("mapa.tif")),
              QByteArray(reinterpret_cast<const char*>(tiff.data()), qsizetype(tiff.size())));
    const QImage map(dir_.filePath("mapa.png"));
    ASSERT_EQ(map.format(), QImage::Format_Grayscale16);
    ASSERT_EQ(map.size(), QSize(600, 400));
    int wrong = 0;
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x)
            wrong += reinterpret_cast<const quint16*>(map.constScanLine(y))[x] !=
                     regions->etiquetaEn(x, y);
    EXPECT_EQ(wrong, 0) << "pixels whose id differs";
    const QList<QByteArray> lines = fileBytes(dir_.filePath("tabla.csv")).split('\n');
    EXPECT_EQ(lines[0], "label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1");
    EXPECT_EQ(lines.size(), qsizetype(regions->tabla.size()) + 2);  // and the last line's end

    // Back to the photograph: nothing to export; forward again: the result's regions.
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_TRUE(enabled(*app_, ID_FILE_EXPORT_LABEL_MAP)) << "the first run's result";
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_FALSE(enabled(*app_, ID_FILE_EXPORT_LABEL_MAP));
    EXPECT_FALSE(enabled(*app_, ID_FILE_EXPORT_REGION_TABLE));
    runCommand(*app_, ID_EDIT_REDO);
    EXPECT_TRUE(enabled(*app_, ID_FILE_EXPORT_REGION_TABLE));
    EXPECT_NE(app_->document()->estado().regiones, regions);

    // Once saved, the exports are named after the saved file, as tesel-batch names them.
    prompts_.answers << FakePrompts::choose(dir_.filePath("guardada.bmp"));
    runCommand(*app_, ID_FILE_SAVE);
    runCommand(*app_, ID_FILE_EXPORT_LABEL_MAP);
    runCommand(*app_, ID_FILE_EXPORT_REGION_TABLE);
    EXPECT_EQ(prompts_.requests.at(prompts_.requests.size() - 2).initialName,
              "guardada.labels.png");
    EXPECT_EQ(prompts_.requests.last().initialName, "guardada.regions.csv");

    // Another picture opened: named after it, not after the file the one before was saved to.
    const QString other = dir_.filePath("otra.png");
    ASSERT_TRUE(QImage(coffeePath()).save(other, "PNG"));
    prompts_.answers << FakePrompts::choose(other);
    runCommand(*app_, ID_FILE_OPEN);
    segmentWith(50, 50, "0.2", "0.2");
    runCommand(*app_, ID_FILE_EXPORT_LABEL_MAP);
    EXPECT_EQ(prompts_.requests.last().initialName, "otra.labels.png");
}

TEST_F(Formats, AnExportThatFailsSaysWhy) {
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    struct Case {
        int id;
        const char* chosen;
        const char* what;
        QString reason;
    };
    const Case cases[] = {
        {ID_FILE_EXPORT_LABEL_MAP, "no/hay/mapa.png", "el mapa de etiquetas",
         sentence(tesel::textoErrorEscritura(ENOENT))},
        {ID_FILE_EXPORT_REGION_TABLE, "no/hay/tabla.csv", "la tabla de regiones",
         sentence(tesel::textoErrorEscritura(ENOENT))},
        // A map named otherwise would fool whoever opens it.
        {ID_FILE_EXPORT_LABEL_MAP, "mapa.bmp", "el mapa de etiquetas",
         QString::fromUtf8("El mapa de etiquetas es una imagen PNG o TIFF: el nombre del archivo "
                           "debe terminar en .png, .tif o .tiff.")},
    };
    for (const Case& c : cases) {
        prompts_.messages.clear();
        const QString chosen = dir_.filePath(QString::fromUtf8(c.chosen));
        prompts_.answers << FakePrompts::choose(chosen);
        runCommand(*app_, c.id);
        ASSERT_EQ(prompts_.messages.size(), 1) << c.chosen;
        EXPECT_EQ(prompts_.messages[0],
                  QString::fromUtf8("No se ha podido guardar %1 en el archivo «%2».\n%3")
                      .arg(QString::fromUtf8(c.what), QDir::toNativeSeparators(chosen), c.reason));
        EXPECT_FALSE(QFileInfo::exists(chosen));
    }
}

// An export never lands on the photograph's file, whatever name it is chosen by, nor on the file
// the picture was last saved to: it is refused as any failed export is, and the file stays.
TEST_F(Formats, AnExportNeverReplacesThePicturesFile) {
    const QString photo = dir_.filePath("foto.bmp");
    ASSERT_TRUE(QFile::copy(coffeePath(), photo));
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(),
                     QFile::encodeName(dir_.filePath("enlace.png")).constData()),
              0);
    prompts_.answers << FakePrompts::choose(photo);
    runCommand(*app_, ID_FILE_OPEN);
    if (!app_->document()->m_image->tieneImagen())
        GTEST_SKIP() << "needs loadBMP/drawImage of the image record";
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray original = fileBytes(photo);
    const QString opened =
        QString::fromUtf8("Es el archivo de la imagen abierta, que se perdería.");
    struct Case {
        int id;
        QString chosen;
        const char* what;
        QString reason;
    };
    const Case cases[] = {
        {ID_FILE_EXPORT_REGION_TABLE, photo, "la tabla de regiones", opened},
        {ID_FILE_EXPORT_LABEL_MAP, dir_.filePath("enlace.png"), "el mapa de etiquetas", opened},
        {ID_FILE_EXPORT_REGION_TABLE, dir_.filePath("./enlace.png"), "la tabla de regiones",
         opened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        prompts_.messages.clear();
        prompts_.answers << FakePrompts::choose(c.chosen);
        runCommand(*app_, c.id);
        ASSERT_EQ(prompts_.messages.size(), 1);
        EXPECT_EQ(
            prompts_.messages[0],
            QString::fromUtf8("No se ha podido guardar %1 en el archivo «%2».\n%3")
                .arg(QString::fromUtf8(c.what), QDir::toNativeSeparators(c.chosen), c.reason));
        EXPECT_TRUE(fileBytes(photo) == original);
    }

    // Once saved, the saved file is kept as well; the photograph's own file still is.
    const QString saved = dir_.filePath("guardada.png");
    prompts_.answers << FakePrompts::choose(saved);
    runCommand(*app_, ID_FILE_SAVE);
    ASSERT_TRUE(QFileInfo::exists(saved));
    const QByteArray result = fileBytes(saved);
    prompts_.messages.clear();
    prompts_.answers << FakePrompts::choose(saved);
    runCommand(*app_, ID_FILE_EXPORT_LABEL_MAP);
    prompts_.answers << FakePrompts::choose(photo);
    runCommand(*app_, ID_FILE_EXPORT_REGION_TABLE);
    ASSERT_EQ(prompts_.messages.size(), 2);
    EXPECT_TRUE(prompts_.messages[0].endsWith(
        QString::fromUtf8("Es el archivo en que se ha guardado la imagen, que se perdería.")))
        << prompts_.messages[0].toStdString();
    EXPECT_TRUE(prompts_.messages[1].endsWith(opened)) << prompts_.messages[1].toStdString();
    EXPECT_TRUE(fileBytes(saved) == result);
    EXPECT_TRUE(fileBytes(photo) == original);

    // Any other name is written as before.
    prompts_.messages.clear();
    prompts_.answers << FakePrompts::choose(dir_.filePath("mapa.png"));
    runCommand(*app_, ID_FILE_EXPORT_LABEL_MAP);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir_.filePath("mapa.png")));
}

}  // namespace
}  // namespace tesel::app::test
