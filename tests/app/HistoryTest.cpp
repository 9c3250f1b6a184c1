// Undo and redo of segmentations, the history's memory bound, the question about unsaved work,
// Copy and a dropped file.
#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>
#include <cstring>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/CommandActions.h"
#include "app/History.h"
#include "app/Resources.h"
#include "app/Workbench.h"
#include "document/CTeselDoc.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

using Undo = AppTest;

// Refreshes all action states before reading one, so the answer fits the document as it is now and
// not as it was at the last refresh. The id must belong to an existing action, as the pointer is
// used unchecked.
bool enabled(CTeselApp& app, int id) {
    CommandActions& actions = app.mainFrame()->actions();
    actions.updateAll();
    return actions.action(id)->isEnabled();
}

TEST_F(Undo, UndoAndRedoWalkTwoRunsExactlyWithTheMenuTextsFixed) {
    TESEL_NEED_IMAGE();
    const QByteArray original = imageRows();
    EXPECT_FALSE(enabled(*app_, ID_EDIT_UNDO));
    EXPECT_FALSE(enabled(*app_, ID_EDIT_REDO));
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray first = imageRows();
    // Had a run left the rows unchanged, the walk below could not tell one state from the next.
    ASSERT_NE(first, original);
    // The result segmented again is one more step.
    segmentWith(10, 80, "0.05", "0.5");
    const QByteArray second = imageRows();
    ASSERT_NE(second, first);
    ASSERT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();

    // The rows are held by reference, so the three arrays above must outlive the table. The two
    // flags are what the menu should offer after the command has run.
    struct Step {
        int command;
        const QByteArray& rows;
        bool undo, redo;
    };
    // The walk starts at the second result. Two undos reach the original, where undo goes off; two
    // redos return to the second result, where redo goes off; the last pair turns round in the
    // middle and ends at the second result again.
    const Step walk[] = {{ID_EDIT_UNDO, first, true, true}, {ID_EDIT_UNDO, original, false, true},
                         {ID_EDIT_REDO, first, true, true}, {ID_EDIT_REDO, second, true, false},
                         {ID_EDIT_UNDO, first, true, true}, {ID_EDIT_REDO, second, true, false}};
    // Taken while the second result is shown. The walk has to end in that same state for the
    // comparison after the loop to hold.
    const QImage secondShown = viewPixels();
    for (const Step& s : walk) {
        runCommand(*app_, s.command);
        EXPECT_EQ(imageRows(), s.rows);
        EXPECT_EQ(enabled(*app_, ID_EDIT_UNDO), s.undo);
        EXPECT_EQ(enabled(*app_, ID_EDIT_REDO), s.redo);
    }
    EXPECT_EQ(viewPixels(), secondShown);
    CommandActions& actions = app_->mainFrame()->actions();
    // There are steps to undo at this point, and still no step's name is appended to the text.
    EXPECT_EQ(actions.action(ID_EDIT_UNDO)->text(), "&Undo");
    EXPECT_EQ(actions.action(ID_EDIT_REDO)->text(), "&Redo");

    // A new run after an undo replaces what could be redone.
    runCommand(*app_, ID_EDIT_UNDO);
    // The undo has led back to the first result, so this run takes the place of the second one:
    // redo goes off, and a single undo lands on the first result.
    segmentWith(50, 50, "0.3", "0.3");
    EXPECT_FALSE(enabled(*app_, ID_EDIT_REDO));
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), first);
}

TEST_F(Undo, AnotherFileStartsANewHistoryAndNewKeepsIt) {
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    runCommand(*app_, ID_FILE_NEW);
    EXPECT_TRUE(enabled(*app_, ID_EDIT_UNDO)) << "New keeps the image and its history";
    // The run above left unsaved work and New did not clear it, so opening a file will ask; the
    // answer has to be queued beforehand.
    prompts_.saveAnswers << SaveAnswer::Discard;
    ASSERT_TRUE(openCoffee());
    EXPECT_FALSE(enabled(*app_, ID_EDIT_UNDO));
    EXPECT_FALSE(enabled(*app_, ID_EDIT_REDO));
    EXPECT_FALSE(app_->document()->IsModified());
    const QByteArray opened = imageRows();
    segmentWith(50, 50, "0.2", "0.2");
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), opened);
    // One undo uses up the history. If the step made before the Open had survived, undo would
    // still be enabled here.
    EXPECT_FALSE(enabled(*app_, ID_EDIT_UNDO)) << "nothing from before the Open";
}

TEST_F(Undo, SegmentOnStartIsOneUndoableStep) {
    stop();
    app_ = std::make_unique<CTeselApp>();
    StartOptions options;
    options.file = coffeePath();
    options.segmentOnStart = true;
    ASSERT_TRUE(app_->InitInstance(options));
    // Read before any waiting, while the file is loaded and the result of the start run is still
    // to come. The wait below ends when the rows differ from these.
    const QByteArray opened = QByteArray(imageRows());
    ASSERT_TRUE(waitUntil([&] { return imageRows() != opened; }));
    EXPECT_TRUE(enabled(*app_, ID_EDIT_UNDO));
    EXPECT_TRUE(app_->document()->IsModified());
    // A single undo must both restore the file's rows and empty the undo side; a start run
    // recorded as two steps would fail one of the checks that follow.
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), opened);
    EXPECT_FALSE(enabled(*app_, ID_EDIT_UNDO));
    EXPECT_FALSE(app_->document()->IsModified());
}

TEST_F(Undo, TheHistoryDropsItsOldestStepsBeyondItsBoundAndSaysSo) {
    TESEL_NEED_IMAGE();
    History& history = app_->workbench()->history();
    EXPECT_EQ(history.limit(), qint64(1) << 30);
    const QByteArray original = imageRows();
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray first = imageRows();
    // Two states of the coffee cup: the rows (720,000 bytes) and, for the result, its regions.
    const qint64 twoStates = history.bytes();
    // The total covers the photograph and one result. Taking off the bytes of the photograph's
    // rows leaves the result's share, which exceeds 720,000 because its regions are counted too.
    const qint64 photograph = qint64(bytesDe(*app_->document()->original().filas));
    const qint64 result = twoStates - photograph;
    ASSERT_GT(result, 720000);
    // With P for the photograph and R for a result, the bound is 3R + P/2. After the second run P
    // + 2R fits, as R is larger than P; after the third, P + 3R is over by P/2 and the photograph
    // must go, leaving 3R. The later results need only be about as large as the first: there are
    // 360,000 bytes of slack.
    history.setLimit(3 * result +
                     photograph / 2);  // room for three results, not the photograph too
    segmentWith(10, 80, "0.05", "0.5");
    const QByteArray second = imageRows();
    // Nothing has been dropped so far, so the status bar must stay silent.
    EXPECT_TRUE(app_->mainFrame()->statusBar()->currentMessage().isEmpty());
    segmentWith(50, 50, "0.3", "0.3");
    EXPECT_LE(history.bytes(), history.limit());
    // Steps are counted here, not states: three runs made three steps, and the oldest went with
    // the photograph, so two steps join the three results.
    EXPECT_EQ(history.stack().count(), 2);
    EXPECT_TRUE(app_->mainFrame()->statusBar()->currentMessage().startsWith(
        QString::fromUtf8("Se ha quitado del historial el paso más antiguo")))
        << app_->mainFrame()->statusBar()->currentMessage().toStdString();
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), second);
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), first);
    EXPECT_FALSE(enabled(*app_, ID_EDIT_UNDO)) << "the step back to the original is gone";
    // The unmodified state was the photograph as opened. With it dropped, the document stays
    // modified even at the far end of the undo side.
    EXPECT_TRUE(app_->document()->IsModified()) << "the saved state cannot be reached";
    runCommand(*app_, ID_EDIT_REDO);
    runCommand(*app_, ID_EDIT_REDO);
    // Two redos lead from the first result past the second to the third, which shows that dropping
    // at the old end left the redo side whole.
    EXPECT_NE(imageRows(), second);

    // A bound smaller than one step keeps none.
    history.setLimit(1000);
    // The new bound takes effect at once, without waiting for another run. One state's rows alone
    // are 720,000 bytes, far over 1000, so both remaining steps go.
    EXPECT_EQ(history.stack().count(), 0);
    EXPECT_FALSE(enabled(*app_, ID_EDIT_UNDO));
    EXPECT_NE(imageRows(), original) << "the image stays as it is";
}

TEST_F(Undo, SaveMakesTheDocumentCleanAndUndoAwayFromItModified) {
    TESEL_NEED_IMAGE();
    EXPECT_FALSE(app_->document()->IsModified());
    segmentWith(50, 50, "0.2", "0.2");
    EXPECT_TRUE(app_->document()->IsModified());
    prompts_.answers << FakePrompts::choose(dir_.filePath("resultado.bmp"));
    runCommand(*app_, ID_FILE_SAVE_AS);
    EXPECT_FALSE(app_->document()->IsModified());
    runCommand(*app_, ID_EDIT_UNDO);
    // The photograph counted as unmodified before the save. Saving moved that mark to the result,
    // so the same rows now count as a change.
    EXPECT_TRUE(app_->document()->IsModified());
    runCommand(*app_, ID_EDIT_REDO);
    EXPECT_FALSE(app_->document()->IsModified()) << "back at what was saved";
}

// A file that cannot be opened gives an empty array, so a comparison with real rows fails instead
// of stopping the test.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What happens to unsaved work when the window closes or another file opens, for each answer.
struct Question {
    // Becomes the last part of the test's name, so it must be unique among the values and use only
    // characters googletest accepts there.
    const char* name;
    SaveAnswer answer;
    bool proceeds;  // the window closes, the other file opens
    bool saved;     // the work was written first
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Question. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Question& q, std::ostream* os) {
    *os << q.name;
}

// Serves both parameterized and plain tests. GetParam may be called only in the TEST_P ones, as a
// TEST_F has no parameter.
class UnsavedWork : public AppTest, public ::testing::WithParamInterface<Question> {};

TEST_P(UnsavedWork, ClosingAsksAndTheAnswerDecides) {
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray result = imageRows();
    const QString target = dir_.filePath("guardada.bmp");
    // Both answers are queued whatever the parameter is. With Discard and Cancel the file dialog
    // never comes up and its answer stays unused.
    prompts_.saveAnswers << GetParam().answer;
    prompts_.answers << FakePrompts::choose(target);  // Save's file dialog
    CMainFrame* frame = app_->mainFrame();
    // The window must be visible first, or isVisible afterwards would be false even when the close
    // was refused.
    frame->show();
    QApplication::processEvents();
    const bool closed = frame->close();
    EXPECT_EQ(prompts_.questions, QStringList{QString::fromUtf8("¿Guardar los cambios?")});
    EXPECT_EQ(closed, GetParam().proceeds);
    EXPECT_EQ(frame->isVisible(), !GetParam().proceeds);
    EXPECT_EQ(QFile::exists(target), GetParam().saved);
    if (GetParam().saved) {
        // The rows follow the 54 bytes of BMP headers, 14 for the file and 40 for the picture.
        EXPECT_EQ(fileBytes(target).mid(54), result);
    }
    EXPECT_EQ(imageRows(), result);
}

TEST_P(UnsavedWork, OpeningAnotherFileAsksOnceItIsChosenBeforeItIsRead) {
    TESEL_NEED_IMAGE();
    const QByteArray opened = imageRows();
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray result = imageRows();
    const QString target = dir_.filePath("guardada.bmp");
    // Open's and Save's dialogs take their answers from the same queue, so the order matters: the
    // file to open comes first, the place to save second.
    prompts_.answers << FakePrompts::choose(coffeePath());  // Open's file dialog
    prompts_.saveAnswers << GetParam().answer;
    prompts_.answers << FakePrompts::choose(target);  // Save's file dialog
    runCommand(*app_, ID_FILE_OPEN);
    EXPECT_EQ(prompts_.questions.size(), 1);
    EXPECT_EQ(QFile::exists(target), GetParam().saved);
    // The file opened is the same coffee picture, so going ahead brings back the rows from before
    // the run, while Cancel keeps the result.
    EXPECT_EQ(imageRows(), GetParam().proceeds ? opened : result);
    EXPECT_EQ(app_->document()->IsModified(), !GetParam().proceeds);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
}

// Three answers for two TEST_P bodies give six tests. Cancel is the only answer that stops the
// action, and Save the only one that writes a file.
INSTANTIATE_TEST_SUITE_P(Answers, UnsavedWork,
                         ::testing::Values(Question{"Save", SaveAnswer::Save, true, true},
                                           Question{"Discard", SaveAnswer::Discard, true, false},
                                           Question{"Cancel", SaveAnswer::Cancel, false, false}),
                         [](const ::testing::TestParamInfo<Question>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(UnsavedWork, ASaveThatDoesNotHappenKeepsEverything) {
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    prompts_.saveAnswers << SaveAnswer::Save;  // and Save's file dialog is cancelled
    // Choosing Save is not enough to close: with no file written, the close is refused as if
    // Cancel had been the answer.
    EXPECT_FALSE(app_->mainFrame()->close());
    EXPECT_TRUE(app_->document()->IsModified());
}

TEST_F(UnsavedWork, NothingIsAskedWithoutUnsavedWorkOnNewOrInAScreenshotRun) {
    TESEL_NEED_IMAGE();
    ASSERT_TRUE(openCoffee());  // not modified: no question
    segmentWith(50, 50, "0.2", "0.2");
    // New runs here with unsaved work and still asks nothing, since the image and its history
    // stay.
    runCommand(*app_, ID_FILE_NEW);
    EXPECT_TRUE(prompts_.questions.isEmpty());
    prompts_.answers << FakePrompts::choose(dir_.filePath("r.bmp"));
    runCommand(*app_, ID_FILE_SAVE_AS);
    EXPECT_TRUE(app_->mainFrame()->close());
    EXPECT_TRUE(prompts_.questions.isEmpty()) << "saved";

    // The new application is built before the assignment destroys the previous one.
    app_ = std::make_unique<CTeselApp>();
    StartOptions options;
    options.file = coffeePath();
    options.segmentOnStart = true;
    options.screenshot = dir_.filePath("captura.png");
    ASSERT_TRUE(app_->InitInstance(options));
    // Nobody closes this window: the screenshot run does so itself, with the start run's result
    // unsaved, and a question would have nobody to answer it.
    ASSERT_TRUE(waitUntil([&] { return !app_->mainFrame()->isVisible(); }));
    EXPECT_TRUE(QFile::exists(options.screenshot));
    EXPECT_TRUE(prompts_.questions.isEmpty());
}

using Files = AppTest;

// Drops the local file `path` on the main window.
void drop(CMainFrame* frame, const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(200, 200);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "a file is welcome";
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &dropped);
    // Lets whatever the drop has posted run before the caller looks at the document.
    QApplication::processEvents();
}

TEST_F(Files, ADroppedFileOpensAsFileOpenWouldWithItsRefusals) {
    CMainFrame* frame = app_->mainFrame();
    drop(frame, coffeePath());
    // The first drop doubles as the probe for the loader: no image after it means the rest cannot
    // be tested.
    if (!app_->document()->m_image->tieneImagen()) GTEST_SKIP() << "needs loadBMP";
    EXPECT_EQ(app_->document()->m_image->ancho(), 600);
    EXPECT_EQ(app_->recentFiles(), QStringList{QFileInfo(coffeePath()).absoluteFilePath()});
    EXPECT_TRUE(prompts_.messages.isEmpty());

    const QString bad = dir_.filePath("texto.bmp");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a bitmap");
    // Closing flushes the text to disk before the window reads the file.
    f.close();
    drop(frame, bad);
    ASSERT_EQ(prompts_.messages.size(), 1);
    EXPECT_TRUE(prompts_.messages[0].startsWith(
        QString::fromUtf8("No se ha podido abrir el archivo «texto.bmp».\n")));
    EXPECT_EQ(app_->document()->m_image->ancho(), 600) << "the image before stays";

    // Unsaved work is asked about first, as for Open.
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray result = imageRows();
    prompts_.saveAnswers << SaveAnswer::Cancel;
    drop(frame, coffeePath());
    EXPECT_EQ(prompts_.questions.size(), 1);
    EXPECT_EQ(imageRows(), result);

    // What is not a local file is not taken.
    QMimeData text;
    text.setText(QStringLiteral("hola"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    // The enter event alone settles it, as Qt sends no drop to a widget that has refused the drag.
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(Files, CopyPutsTheCommittedImageOnTheClipboardWhateverTheViewShows) {
    EXPECT_FALSE(enabled(*app_, ID_EDIT_COPY)) << "nothing to copy yet";
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    // These three settings make the view differ from the document in picture, blend and scale, so
    // a copy taken from the screen would fail the size or pixel checks below.
    app_->view()->state().setShowOriginal(true);
    app_->view()->state().setOpacity(30);
    app_->view()->zoomAbout(4, {});
    ASSERT_TRUE(enabled(*app_, ID_EDIT_COPY));
    // Through the context menu, as its item does.
    QAction* copy = nullptr;
    // Looked up by command id, so the order of the menu's items does not matter.
    for (QAction* a : app_->editContextMenu()->actions())
        if (CommandActions::commandId(a) == ID_EDIT_COPY) copy = a;
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    const QImage copied = QApplication::clipboard()->image();
    ASSERT_EQ(copied.size(), QSize(600, 400));
    const ImagenBMP& image = *app_->document()->m_image;
    // A row takes 600 * 3 = 1800 bytes, already a multiple of 4, so there is no padding and the
    // last of the 400 rows starts at 399 * 1800 = 718,200.
    const unsigned char* top = image.pixelRows + size_t(399) * 1800;  // the top row is stored last
    // The bytes are stored blue, green, red, hence the indices 2, 1, 0 for qRgb.
    EXPECT_EQ(copied.pixel(0, 0), qRgb(top[2], top[1], top[0]));
    // The bottom row is stored first, so its last pixel begins at byte 3 * 599 = 1797.
    const unsigned char* bottom = image.pixelRows + 3 * 599;
    EXPECT_EQ(copied.pixel(599, 399), qRgb(bottom[2], bottom[1], bottom[0]));
    // Save writes the committed image too.
    prompts_.answers << FakePrompts::choose(dir_.filePath("r.bmp"));
    runCommand(*app_, ID_FILE_SAVE_AS);
    EXPECT_EQ(fileBytes(dir_.filePath("r.bmp")).mid(54), imageRows());
}

// The rows of `picture` as the record holds them: bottom-up BGR, rows padded to 4 bytes.
QByteArray bottomUpRows(const QImage& picture) {
    const QImage bgr = picture.convertToFormat(QImage::Format_BGR888).mirrored();
    // Rounds the row up to a multiple of 4: for 37 pixels, 111 bytes become (111 + 3) / 4 * 4 =
    // 112.
    const qsizetype stride = (3 * qsizetype(bgr.width()) + 3) / 4 * 4;
    QByteArray rows(stride * bgr.height(), '\0');
    // Copied row by row with only the pixel bytes, so the padding stays zero whatever QImage keeps
    // at the end of its own lines. The padding takes part in the comparisons.
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(rows.data() + y * stride, bgr.constScanLine(y), 3 * size_t(bgr.width()));
    return rows;
}

TEST_F(Files, PasteTakesTheClipboardsImageAsOpenTakesAFile) {
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(enabled(*app_, ID_EDIT_PASTE)) << "nothing to paste";
    QGuiApplication::clipboard()->setText(QStringLiteral("hola"));
    EXPECT_FALSE(enabled(*app_, ID_EDIT_PASTE)) << "text is not a picture";
    // Of a width whose rows need padding, and colours that tell the rows and channels apart.
    QImage picture(37, 21, QImage::Format_RGB32);
    // The largest values, 7 * 36 = 252 and 12 * 20 = 240, fit in a channel, so no two pixels share
    // a colour and a flipped or shifted row shows up.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(7 * x, 12 * y, 90));
    QGuiApplication::clipboard()->setImage(picture);
    // Read directly and not through enabled(), whose refresh would hide an action that fails to
    // follow the clipboard by itself.
    EXPECT_TRUE(app_->mainFrame()->actions().action(ID_EDIT_PASTE)->isEnabled())
        << "the toolbar follows the clipboard";

    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray result = imageRows();
    // Unsaved work is asked about first, and a cancel keeps it.
    prompts_.saveAnswers << SaveAnswer::Cancel;
    runCommand(*app_, ID_EDIT_PASTE);
    EXPECT_EQ(prompts_.questions.size(), 1);
    EXPECT_EQ(imageRows(), result);

    prompts_.saveAnswers << SaveAnswer::Discard;
    runCommand(*app_, ID_EDIT_PASTE);
    // The list keeps the question from the cancelled paste, so the second one makes two.
    EXPECT_EQ(prompts_.questions.size(), 2);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    ASSERT_EQ(app_->document()->m_image->ancho(), 37);
    ASSERT_EQ(app_->document()->m_image->alto(), 21);
    const QByteArray pasted = bottomUpRows(picture);
    EXPECT_EQ(imageRows(), pasted);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(app_->document()->original().filas->data()),
                         qsizetype(app_->document()->original().filas->size())),
              pasted)
        << "the pasted picture is the original";
    EXPECT_FALSE(enabled(*app_, ID_EDIT_UNDO)) << "a new history";
    EXPECT_FALSE(app_->document()->IsModified());
    EXPECT_EQ(app_->mainFrame()->windowTitle(), "Untitled - Tesel");

    // Segmented and undone, the pasted picture comes back; Save asks for a name.
    segmentWith(50, 50, "0.2", "0.2");
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), pasted);
    EXPECT_FALSE(enabled(*app_, ID_EDIT_UNDO));
    // Earlier dialogs are in this list too, so only the growth by one is checked. The pasted
    // picture has no file behind it, which is why a plain Save must open the dialog.
    const qsizetype asked = prompts_.requests.size();
    runCommand(*app_, ID_FILE_SAVE);  // cancelled: no answer queued
    EXPECT_EQ(prompts_.requests.size(), asked + 1);
    // The clipboard outlasts this test, so the picture is removed before another test can find it.
    QGuiApplication::clipboard()->clear();
}

}  // namespace
}  // namespace tesel::app::test
