#include "app/CTeselApp.h"

#include <malloc.h>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/CommandActions.h"
#include "app/DialogFocusReturn.h"
#include "app/DocumentCommands.h"
#include "app/LineaOrdenes.h"
#include "app/LiveTuningPanel.h"
#include "app/Resources.h"
#include "app/UserPrompts.h"
#include "app/Workbench.h"
#include "document/CTeselDoc.h"
#include "document/EscrituraArchivo.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"
#include "platform/gpu/SafeText.h"

namespace tesel::app {
namespace {

const QString kRecentGroup = QStringLiteral("Recent File List");

QSettings* newSettings() {
    return new QSettings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
}

}  // namespace

CTeselApp::CTeselApp(QObject* parent)
    : QObject(parent), m_appLook(ID_VIEW_APPLOOK_WINDOWS_7), m_hiColorIcons(true) {
    // One malloc heap for every thread, as tesel-batch keeps: each thread that allocates would
    // otherwise reserve a heap of 64 MB of address space (the CPU device's workers, the preview
    // worker, Qt's), and under an address-space limit that is memory no photograph can have.
    // Before the document, and with it the engine and its threads, is made.
    (void)::mallopt(M_ARENA_MAX, 1);
    // The desktop's application id is the name of the installed .desktop file.
    QGuiApplication::setDesktopFileName(QStringLiteral("tesel"));
    QCoreApplication::setOrganizationName(QString::fromUtf8(kRegistryKey));
    QCoreApplication::setApplicationName(QString::fromUtf8(kProfileName));
}

CTeselApp::~CTeselApp() {
    delete frame_;  // the view and the bars go with it, before the document they show
}

StartOptions CTeselApp::parseCommandLine(const QStringList& arguments) {
    return leerLineaOrdenes(arguments).opciones;
}

bool CTeselApp::InitInstance(const StartOptions& options) {
    printer_ = std::make_unique<QPrinter>();

    // The single document with its frame and view; creating the document probes the GPU.
    document_ = std::make_unique<CTeselDoc>();
    documentCommands_ = std::make_unique<DocumentCommands>(*this, *document_);
    frame_ = new CMainFrame(*this, router_);
    if (!frame_->OnCreate()) return false;
    new DialogFocusReturn(frame_, frame_);
    view_ = new CTeselView(*document_, *printer_, frame_);
    frame_->setView(view_);
    // The context menu 119, known by the name "Edit" (string 306).
    editMenu_ = frame_->actions().buildPopup(contextMenu(), frame_);
    editMenu_->setObjectName(loadString(IDS_EDIT_MENU));
    view_->setContextMenu(editMenu_);
    workbench_ = new Workbench(*document_, *frame_, *view_);
    router_.setRoute({view_, documentCommands_.get(), workbench_, frame_, this});
    frame_->LoadFrame();
    // Paste is there while the clipboard holds an image: the toolbar follows the clipboard.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, frame_,
                     [frame = frame_] { frame->actions().updateAll(); });
    asksToSave_ = options.screenshot.isEmpty();

    // The command line: a named photograph is opened, otherwise an empty document. Why a file
    // is refused is told over the main window, not before it shows; a --screenshot run, which
    // nobody watches, says it on the standard error stream and ends, for a picture of the window
    // without the photograph is not what it was asked for.
    OnFileNew();
    if (!options.file.isEmpty()) {
        QString reason;
        const bool opened =
            documentCommands_->openImage(options.file, true, options.fileBytes,
                                         options.screenshot.isEmpty() ? nullptr : &reason);
        if (opened) addToRecentFileList(options.file);
        if (!opened && !options.screenshot.isEmpty()) {
            const QByteArray name =
                options.fileBytes.isEmpty() ? QFile::encodeName(options.file) : options.fileBytes;
            std::fprintf(stderr, "tesel: %s: %s\n", gpu::safeText(name.toStdString()).c_str(),
                         reason.simplified().toUtf8().constData());
            return false;
        }
    }
    if (options.liveTuning) workbench_->panel().show();
    if (options.boundaries) view_->state().setBoundaries(true);
    frame_->actions().updateAll();
    frame_->show();
    // Asked for, as a window manager would give it: without one the window never becomes
    // active, and an inactive window shows no tool tips.
    frame_->activateWindow();

    if (options.segmentOnStart)
        QTimer::singleShot(
            0, this, [this, quiet = !options.screenshot.isEmpty()] { segmentWithDefaults(quiet); });
    if (!options.screenshot.isEmpty())
        QTimer::singleShot(1500, this, [this, path = options.screenshot] {
            if (!saveScreenshot(path)) exitStatus_ = 1;
            frame_->close();
        });
    return true;
}

int CTeselApp::ExitInstance() {
    return exitStatus_;
}

void CTeselApp::segmentWithDefaults(bool quiet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ResultadoSegmentacion r = document_->segmentar(ParametrosSegmentacion{});
    document_->UpdateAllViews();
    frame_->actions().updateAll();
    QApplication::restoreOverrideCursor();
    if (r.ok()) return;
    const QString text = QStringLiteral("No se ha podido segmentar la imagen.\n") +
                         QString::fromStdWString(r.motivo);
    if (quiet)
        std::fprintf(stderr, "tesel: %s\n", text.toLocal8Bit().constData());
    else
        prompts().message(frame_, text);
}

bool CTeselApp::saveScreenshot(const QString& path) {
    QPixmap picture;
    // The screen as the X server shows it, where there is one; otherwise the window's own
    // rendering.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && frame_->windowHandle()) {
        const QRect r = frame_->frameGeometry();
        picture = frame_->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    }
    if (picture.isNull()) picture = frame_->grab();
    // Encoded here and written as every file of the program is: whole or not at all, and with
    // the system's reason when it cannot be.
    QByteArray png;
    QBuffer buffer(&png);
    std::wstring why = L"no se ha podido codificar la imagen en PNG";
    if (buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG")) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(png.constData());
        const int error = escribirArchivo(QFile::encodeName(path).toStdString(),
                                          {{bytes, static_cast<size_t>(png.size())}});
        if (error == 0) return true;
        why = textoErrorEscritura(error);
    }
    std::fprintf(stderr, "tesel: %s: no se ha podido guardar la captura: %s\n",
                 gpu::safeText(QFile::encodeName(path).toStdString()).c_str(), aUtf8(why).c_str());
    return false;
}

QStringList CTeselApp::recentFiles() const {
    std::unique_ptr<QSettings> settings(newSettings());
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString f =
            settings->value(kRecentGroup + QStringLiteral("/File%1").arg(i)).toString();
        if (!f.isEmpty()) files << f;
    }
    return files;
}

namespace {
void storeRecent(const QStringList& files) {
    std::unique_ptr<QSettings> settings(newSettings());
    settings->remove(kRecentGroup);
    for (int i = 0; i < files.size() && i < kRecentFileCount; ++i)
        settings->setValue(kRecentGroup + QStringLiteral("/File%1").arg(i + 1), files[i]);
}
}  // namespace

void CTeselApp::addToRecentFileList(const QString& path) {
    const QString full = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    files.removeAll(full);
    files.prepend(full);
    storeRecent(files.mid(0, kRecentFileCount));
}

void CTeselApp::removeFromRecentFileList(const QString& path) {
    QStringList files = recentFiles();
    files.removeAll(path);
    storeRecent(files);
}

bool CTeselApp::OpenDocumentFile(const QString& path) {
    return documentCommands_->openImage(path);
}

void CTeselApp::OnFileNew() {
    // The image and its history stay; a preview of it does not.
    if (workbench_) workbench_->dropPreview();
    document_->OnNewDocument(loadString(AFX_IDS_UNTITLED).toStdWString());
    if (frame_) frame_->OnUpdateFrameTitle();
}

bool CTeselApp::onCommand(int id) {
    if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + kRecentFileCount) {
        const QStringList files = recentFiles();
        const int index = id - ID_FILE_MRU_FILE1;
        if (index >= files.size()) return true;
        const QString path = files[index];
        if (!documentCommands_->SaveModified()) return true;
        // A file that no longer opens leaves the list, as it would from any such list.
        if (OpenDocumentFile(path))
            addToRecentFileList(path);
        else
            removeFromRecentFileList(path);
        return true;
    }
    switch (id) {
        case ID_APP_ABOUT: {
            CAboutDlg about(frame_);
            about.exec();
            return true;
        }
        case ID_FILE_NEW:
            OnFileNew();
            return true;
        case ID_FILE_OPEN:
            documentCommands_->OnFileOpen();
            return true;
        case ID_FILE_PRINT_SETUP: {
            QPageSetupDialog setup(printer_.get(), frame_);
            setup.exec();
            return true;
        }
        case ID_APP_EXIT:
            if (frame_) frame_->close();
            return true;
        default:
            return false;
    }
}

bool CTeselApp::onUpdateCommand(int id, CommandState& state) {
    if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + kRecentFileCount) {
        state.enabled = id - ID_FILE_MRU_FILE1 < recentFiles().size();
        return true;
    }
    return id == ID_APP_ABOUT || id == ID_FILE_NEW || id == ID_FILE_OPEN ||
           id == ID_FILE_PRINT_SETUP || id == ID_APP_EXIT;
}

}  // namespace tesel::app
