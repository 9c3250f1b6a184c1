#include "app/DocumentCommands.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "app/CConfiguracionCUDADialog.h"
#include "app/CMainFrame.h"
#include "app/COpcionesCrecRegDialog.h"
#include "app/CTeselApp.h"
#include "app/CommandActions.h"
#include "app/History.h"
#include "app/Resources.h"
#include "app/UserPrompts.h"
#include "app/Workbench.h"
#include "document/CTeselDoc.h"

namespace tesel::app {

QWidget* DocumentCommands::window() const {
    return app_.mainFrame();
}

bool DocumentCommands::onCommand(int id) {
    switch (id) {
        case ID_FILE_OPEN:
            OnFileOpen();
            return true;
        case ID_FILE_SAVE:
            OnFileSave();
            return true;
        case ID_FILE_SAVE_AS:
            OnFileSaveAs();
            return true;
        case ID_CREC_REG_CUDA:
            OnCrecRegCuda();
            return true;
        case ID_CONFIGURACION_CUDA:
            OnConfiguracionCuda();
            return true;
        default:
            return false;
    }
}

bool DocumentCommands::onUpdateCommand(int id, CommandState&) {
    return id == ID_FILE_OPEN || id == ID_FILE_SAVE || id == ID_FILE_SAVE_AS ||
           id == ID_CREC_REG_CUDA || id == ID_CONFIGURACION_CUDA;
}

bool DocumentCommands::openBMP(const QString& path, bool tellLater) {
    const CargaBMP carga = document_.abrirBMP(path.toStdWString());
    if (carga) {
        remember(path);
        if (Workbench* bench = app_.workbench()) bench->startNewHistory();
        if (app_.mainFrame()) app_.mainFrame()->actions().updateAll();
        return true;
    }
    const QString text =
        QStringLiteral("No se ha podido abrir el archivo «%1».\n%2")
            .arg(QFileInfo(path).fileName(), QString::fromStdWString(carga.motivo));
    if (tellLater)
        QTimer::singleShot(0, window(), [this, text] { prompts().message(window(), text); });
    else
        prompts().message(window(), text);
    return false;
}

void DocumentCommands::OnFileOpen() {
    FileRequest request;
    request.mode = FileRequest::Mode::Open;
    request.nameFilters = nameFiltersFromFilter(QString::fromUtf8(kFiltroBMP));
    request.directory = folder_;
    const FileAnswer answer = prompts().askFile(window(), request);
    if (!answer.accepted) return;
    remember(answer.path);
    if (answer.filterIndex == 1) {
        openChosen(answer.path);
    } else {
        document_.UpdateAllViews();
    }
}

void DocumentCommands::openChosen(const QString& path) {
    if (!SaveModified()) return;
    if (openBMP(path)) app_.addToRecentFileList(path);
}

void DocumentCommands::openDropped(const QString& path) {
    remember(path);
    openChosen(path);
}

bool DocumentCommands::SaveModified() {
    if (!document_.IsModified() || !app_.asksToSave()) return true;
    switch (prompts().askSaveChanges(window(), QString::fromUtf8("¿Guardar los cambios?"))) {
        case SaveAnswer::Save:
            return OnFileSave();
        case SaveAnswer::Discard:
            return true;
        case SaveAnswer::Cancel:
            return false;
    }
    return false;
}

bool DocumentCommands::saveTo(const QString& path) {
    if (!document_.m_image->tieneImagen()) {
        prompts().message(window(), QString::fromWCharArray(CTeselDoc::kSinImagen));
        return false;
    }
    if (document_.guardarBMP(path.toStdWString())) {
        if (Workbench* bench = app_.workbench()) bench->history().setClean();
        return true;
    }
    prompts().message(window(),
                      QStringLiteral("No se ha podido guardar la imagen en el archivo «%1».")
                          .arg(QDir::toNativeSeparators(path)));
    return false;
}

QString DocumentCommands::saveWithDialog() {
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.nameFilters = nameFiltersFromFilter(QString::fromUtf8(kFiltroBMP));
    request.defaultSuffix = QString::fromUtf8(kExtensionGuardar).mid(1);
    request.initialName = QString::fromUtf8(kNombreGuardar);
    request.directory = folder_;
    const FileAnswer answer = prompts().askFile(window(), request);
    if (!answer.accepted) return {};
    remember(answer.path);
    if (answer.filterIndex != 1) return {};
    return saveTo(answer.path) ? answer.path : QString();
}

void DocumentCommands::remember(const QString& path) {
    folder_ = QFileInfo(path).absolutePath();
}

bool DocumentCommands::OnFileSaveAs() {
    return !saveWithDialog().isEmpty();
}

bool DocumentCommands::OnFileSave() {
    // The first Save asks for a name like Save As; the document keeps it for the next ones.
    const QString known = QString::fromStdWString(document_.destinoGuardar());
    if (!known.isEmpty()) return saveTo(known);
    const QString path = saveWithDialog();
    if (path.isEmpty()) return false;
    document_.SetPathName(path.toStdWString());
    app_.addToRecentFileList(path);
    if (app_.mainFrame()) app_.mainFrame()->OnUpdateFrameTitle();
    return true;
}

void DocumentCommands::OnCrecRegCuda() {
    if (Workbench* bench = app_.workbench()) bench->dropPreview();
    const std::wstring refusal = document_.motivoRechazoCrecReg();
    if (!refusal.empty()) {
        prompts().message(window(), QString::fromStdWString(refusal));
        return;
    }
    COpcionesCrecRegDialog dialog(window());
    dialog.m_document = &document_;
    dialog.exec();
}

void DocumentCommands::OnConfiguracionCuda() {
    CConfiguracionCUDADialog dialog(document_, window());
    dialog.exec();
}

}  // namespace tesel::app
