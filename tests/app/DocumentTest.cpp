// The document's file commands: Open, Save As, Save, New, recent files and the command line.
#include <QFile>
#include <QFileInfo>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/Resources.h"
#include "document/CTeselDoc.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

using Document = AppTest;

// Both dialogs start on every kind of image, with the BMP filter and one per kind after it.
const QStringList kSaveFilters{
    QString::fromUtf8("Imágenes (*.bmp *.png *.jpg *.jpeg *.tif *.tiff *.webp)"),
    QStringLiteral("Archivos BMP de 24 bits (*.bmp)"),
    QString::fromUtf8("Imágenes PNG (*.png)"),
    QString::fromUtf8("Imágenes JPEG (*.jpg *.jpeg)"),
    QString::fromUtf8("Imágenes TIFF (*.tif *.tiff)"),
    QString::fromUtf8("Imágenes WebP (*.webp)")};
// These lists are initialised in the order they are written, so kSaveFilters has to stay above
// this one. The result is the six save filters followed by the one for all files, seven in total.
const QStringList kOpenFilters =
    kSaveFilters + QStringList{QStringLiteral("Todos los archivos (*)")};

// A file that cannot be opened reads as empty, so a target that was never written shows up as a
// difference from the photograph's bytes.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// No answer is queued, which the fake prompts take as a cancelled dialog. The request is still
// recorded, so what the dialog was asked for can be checked.
TEST_F(Document, OpenAsksForAPhotographAndCancelChangesNothing) {
    const QString title = app_->mainFrame()->windowTitle();
    runCommand(*app_, ID_FILE_OPEN);
    // An assertion rather than an expectation, since the next line indexes the list and must not
    // run when it is empty.
    ASSERT_EQ(prompts_.requests.size(), 1);
    const FileRequest& r = prompts_.requests[0];
    EXPECT_EQ(r.mode, FileRequest::Mode::Open);
    EXPECT_EQ(r.nameFilters, kOpenFilters);
    EXPECT_TRUE(r.initialName.isEmpty());
    EXPECT_TRUE(r.defaultSuffix.isEmpty());
    EXPECT_FALSE(app_->document()->m_image->tieneImagen());
    EXPECT_TRUE(prompts_.messages.isEmpty());
    EXPECT_EQ(app_->mainFrame()->windowTitle(), title);
}

// The dialog is asked for even though no image is loaded; it is cancelled here for want of an
// answer.
TEST_F(Document, SaveAsProposesImagenSegmentadaAsABmp) {
    runCommand(*app_, ID_FILE_SAVE_AS);
    ASSERT_EQ(prompts_.requests.size(), 1);
    const FileRequest& r = prompts_.requests[0];
    EXPECT_EQ(r.mode, FileRequest::Mode::Save);
    EXPECT_EQ(r.initialName, "imagenSegmentada");
    EXPECT_EQ(r.defaultSuffix, "bmp");
    EXPECT_EQ(r.nameFilters, kSaveFilters);
}

TEST_F(Document, SaveAsWithoutAnImageSaysSoAndWritesNothing) {
    const QString target = dir_.filePath("nada.bmp");
    // The answer is queued before the command because the dialog is answered while the command
    // runs. With a name chosen, the missing file is due to the missing image and not to a cancel.
    prompts_.answers << FakePrompts::choose(target);
    runCommand(*app_, ID_FILE_SAVE_AS);
    EXPECT_EQ(prompts_.messages, QStringList{"Cargue primero una imagen."});
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(Document, OpenOfARefusedFileKeepsTheImageAndSaysWhy) {
    TESEL_NEED_IMAGE();
    const QImage before = viewPixels();
    const QString title = app_->mainFrame()->windowTitle();
    const QString bad = dir_.filePath("texto.bmp");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a bitmap at all, only text pretending to be one");
    // Closing flushes the buffered text, so the application reads the whole file and not an empty
    // one.
    f.close();
    prompts_.answers << FakePrompts::choose(bad);
    runCommand(*app_, ID_FILE_OPEN);
    ASSERT_EQ(prompts_.messages.size(), 1);
    EXPECT_TRUE(prompts_.messages[0].startsWith(
        QString::fromUtf8("No se ha podido abrir el archivo «texto.bmp».\n")))
        << prompts_.messages[0].toStdString();
    // The fixed part is 46 UTF-16 units long: 33 up to the opening quote mark, 1 for it, 9 for
    // texto.bmp, then the closing mark, the full stop and the line break. Anything longer carries
    // a reason.
    EXPECT_GT(prompts_.messages[0].size(), 46) << "the reason follows";
    EXPECT_EQ(app_->document()->m_image->ancho(), 600);
    EXPECT_EQ(viewPixels(), before);
    EXPECT_EQ(app_->mainFrame()->windowTitle(), title);
    EXPECT_EQ(app_->recentFiles(), QStringList{QFileInfo(coffeePath()).absoluteFilePath()})
        << "only what was loaded enters the recent-file list";
}

TEST_F(Document, OpenAndSaveAsNameTheTitleAndSaveThenWritesTheFileSavedAs) {
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "Untitled - Tesel");
    TESEL_NEED_IMAGE();
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "coffee_600x400.bmp - Tesel");
    const QString target = dir_.filePath("copia.bmp");
    prompts_.answers << FakePrompts::choose(target);
    runCommand(*app_, ID_FILE_SAVE_AS);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    // Saving the unchanged photograph gives back its BMP file byte for byte, headers included.
    EXPECT_EQ(fileBytes(target), fileBytes(coffeePath()));
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "copia.bmp - Tesel");
    // value(0) yields an empty string for an empty list, so a missing entry fails the comparison
    // instead of indexing out of range.
    EXPECT_EQ(app_->recentFiles().value(0), QFileInfo(target).absoluteFilePath());

    // Counted here because the requests made so far include those of loading the photograph and of
    // the Save As.
    const qsizetype asked = prompts_.requests.size();
    // Without this removal the file left by the Save As would satisfy the comparison below even if
    // Save wrote nothing.
    QFile::remove(target);
    runCommand(*app_, ID_FILE_SAVE);
    EXPECT_EQ(prompts_.requests.size(), asked) << "Save writes the file of the Save As";
    EXPECT_EQ(fileBytes(target), fileBytes(coffeePath()));

    // A Save As cancelled or refused leaves the document's file as it was.
    runCommand(*app_, ID_FILE_SAVE_AS);  // cancelled: no answer queued
    // The folders no/existe are not created, so writing there fails.
    prompts_.answers << FakePrompts::choose(dir_.filePath("no/existe/imagen.bmp"));
    runCommand(*app_, ID_FILE_SAVE_AS);
    // The cancelled dialog says nothing, so the single message belongs to the refused write.
    EXPECT_EQ(prompts_.messages.size(), 1);
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "copia.bmp - Tesel");
    // Removed again, so that its return shows Save still aims at copia.bmp after both failed
    // attempts.
    QFile::remove(target);
    runCommand(*app_, ID_FILE_SAVE);
    EXPECT_TRUE(QFileInfo::exists(target));
}

TEST_F(Document, SaveAsThatFailsTellsTheUser) {
    TESEL_NEED_IMAGE();
    const QString target = dir_.filePath("no/existe/imagen.bmp");
    prompts_.answers << FakePrompts::choose(target);
    runCommand(*app_, ID_FILE_SAVE_AS);
    ASSERT_EQ(prompts_.messages.size(), 1);
    EXPECT_TRUE(prompts_.messages[0].startsWith("No se ha podido guardar la imagen"));
}

TEST_F(Document, SaveAsksOnceWithTheSaveAsDialogThenWritesThere) {
    TESEL_NEED_IMAGE();
    const QString target = dir_.filePath("guardada.bmp");
    prompts_.answers << FakePrompts::choose(target);
    // An opened picture's own file is not taken as the place to save: the first Save asks for a
    // name, and the bundled photograph is not written over.
    runCommand(*app_, ID_FILE_SAVE);
    ASSERT_EQ(prompts_.requests.size(), 2);  // the Open, then the Save
    EXPECT_EQ(prompts_.requests[1].initialName, "imagenSegmentada");
    EXPECT_EQ(prompts_.requests[1].nameFilters, kSaveFilters);
    EXPECT_EQ(fileBytes(target), fileBytes(coffeePath()));
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "guardada.bmp - Tesel");

    QFile::remove(target);
    runCommand(*app_, ID_FILE_SAVE);
    EXPECT_EQ(prompts_.requests.size(), 2) << "no second question";
    EXPECT_EQ(fileBytes(target), fileBytes(coffeePath()));

    // Another picture opened: the title names it, and the next Save asks again instead of
    // writing it over the file of the first one.
    const QByteArray saved = fileBytes(target);
    prompts_.answers << FakePrompts::choose(coffeePath());
    runCommand(*app_, ID_FILE_OPEN);
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "coffee_600x400.bmp - Tesel");
    runCommand(*app_, ID_FILE_SAVE);  // cancelled: no answer queued
    // Two requests from before, plus the second Open and this Save, make four.
    EXPECT_EQ(prompts_.requests.size(), 4) << "asked again after Open";
    EXPECT_EQ(fileBytes(target), saved);

    // New forgets the file but keeps the image.
    runCommand(*app_, ID_FILE_NEW);
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "Untitled - Tesel");
    EXPECT_TRUE(app_->document()->m_image->tieneImagen());
    runCommand(*app_, ID_FILE_SAVE);
    // New asks nothing itself, so only this last Save adds to the four.
    EXPECT_EQ(prompts_.requests.size(), 5) << "asked again after New";
}

TEST_F(Document, SaveNamesTheTitleAfterAFileOfAnyName) {
    TESEL_NEED_IMAGE();
    // The space and the letters outside ASCII must reach both the disk and the title unchanged.
    const QString target = dir_.filePath(QString::fromUtf8("señal ñandú.bmp"));
    prompts_.answers << FakePrompts::choose(target);
    runCommand(*app_, ID_FILE_SAVE);
    EXPECT_EQ(fileBytes(target), fileBytes(coffeePath()));
    EXPECT_EQ(app_->mainFrame()->windowTitle(), QString::fromUtf8("señal ñandú.bmp - Tesel"));
}

TEST_F(Document, FileDialogsStartInTheFolderOfTheLastFile) {
    runCommand(*app_, ID_FILE_SAVE_AS);
    EXPECT_TRUE(prompts_.requests.last().directory.isEmpty()) << "the working folder at first";
    TESEL_NEED_IMAGE();
    const QString data = QFileInfo(coffeePath()).absolutePath();
    // Cancelled, so the folder of the last file is still the photograph's for the checks below.
    runCommand(*app_, ID_FILE_SAVE_AS);
    EXPECT_EQ(prompts_.requests.last().directory, data);
    EXPECT_EQ(prompts_.requests.last().initialName, "imagenSegmentada");

    prompts_.answers << FakePrompts::choose(dir_.filePath("copia.bmp"));
    runCommand(*app_, ID_FILE_SAVE_AS);
    // Open and Save As share the remembered folder: a file saved in the test's folder moves the
    // next Open there.
    runCommand(*app_, ID_FILE_OPEN);
    EXPECT_EQ(prompts_.requests.last().directory, QFileInfo(dir_.path()).absoluteFilePath());

    // The folder of a file opened from the command line.
    stop();
    app_ = std::make_unique<CTeselApp>();
    StartOptions options;
    options.file = coffeePath();
    ASSERT_TRUE(app_->InitInstance(options));
    runCommand(*app_, ID_FILE_OPEN);
    // The previous instance last used the test's folder, so getting the photograph's folder here
    // shows that it comes from the command-line file.
    EXPECT_EQ(prompts_.requests.last().directory, data);
}

TEST_F(Document, AFileRefusedOnTheCommandLineIsToldOverTheShownWindow) {
    const QString bad = dir_.filePath("texto.bmp");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a bitmap");
    f.close();
    stop();
    app_ = std::make_unique<CTeselApp>();
    StartOptions options;
    options.file = bad;
    // A refused file does not make the start fail: the application comes up without an image.
    ASSERT_TRUE(app_->InitInstance(options));
    EXPECT_TRUE(prompts_.messages.isEmpty()) << "not before the main window shows";
    ASSERT_TRUE(app_->mainFrame()->isVisible());
    // The message waits for the event loop, so it appears only once pending events are handled.
    QApplication::processEvents();
    ASSERT_EQ(prompts_.messages.size(), 1);
    EXPECT_TRUE(prompts_.messages[0].startsWith(
        QString::fromUtf8("No se ha podido abrir el archivo «texto.bmp».\n")));
    EXPECT_FALSE(app_->document()->m_image->tieneImagen());
    EXPECT_TRUE(app_->recentFiles().isEmpty());
}

TEST_F(Document, NewKeepsTheImageOnScreen) {
    TESEL_NEED_IMAGE();
    const QImage before = viewPixels();
    runCommand(*app_, ID_FILE_NEW);
    EXPECT_EQ(viewPixels(), before);
}

TEST_F(Document, RecentFilesAndTheCommandLineLoadTheirFiles) {
    TESEL_NEED_IMAGE();
    const QString path = QFileInfo(coffeePath()).absoluteFilePath();
    EXPECT_EQ(app_->recentFiles(), QStringList{path});

    // The restarted application has no image but keeps the recent-file list, which the next
    // command relies on.
    start();
    EXPECT_FALSE(app_->document()->m_image->tieneImagen());
    runCommand(*app_, ID_FILE_MRU_FILE1);
    EXPECT_TRUE(app_->document()->m_image->tieneImagen());
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "coffee_600x400.bmp - Tesel");

    // A recent file that is gone is reported and leaves the list.
    app_->addToRecentFileList(dir_.filePath("borrada.bmp"));
    runCommand(*app_, ID_FILE_MRU_FILE1);
    EXPECT_EQ(prompts_.messages.size(), 1);
    EXPECT_EQ(app_->recentFiles(), QStringList{path});

    stop();
    app_ = std::make_unique<CTeselApp>();
    StartOptions options;
    options.file = coffeePath();
    ASSERT_TRUE(app_->InitInstance(options));
    // Loaded by InitInstance itself, with no command run and no dialog answered.
    EXPECT_EQ(app_->document()->m_image->ancho(), 600);
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "coffee_600x400.bmp - Tesel");
}

}  // namespace
}  // namespace tesel::app::test
