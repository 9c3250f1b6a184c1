#include "app/DocumentCommands.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "app/CConfiguracionCUDADialog.h"
#include "app/CMainFrame.h"
#include "app/COpcionesCrecRegDialog.h"
#include "app/CTeselApp.h"
#include "app/Resources.h"
#include "app/UserPrompts.h"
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
        if (openBMP(answer.path)) app_.addToRecentFileList(answer.path);
    } else {
        document_.UpdateAllViews();
    }
}

bool DocumentCommands::saveTo(const QString& path) {
    if (!document_.m_image->tieneImagen()) {
        prompts().message(window(), QString::fromWCharArray(CTeselDoc::kSinImagen));
        return false;
    }
    if (document_.guardarBMP(path.toStdWString())) return true;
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

void DocumentCommands::OnFileSaveAs() {
    saveWithDialog();
}

void DocumentCommands::OnFileSave() {
    // The first Save asks for a name like Save As; the document keeps it for the next ones.
    const QString known = QString::fromStdWString(document_.destinoGuardar());
    if (!known.isEmpty()) {
        saveTo(known);
        return;
    }
    const QString path = saveWithDialog();
    if (path.isEmpty()) return;
    document_.SetPathName(path.toStdWString());
    app_.addToRecentFileList(path);
    if (app_.mainFrame()) app_.mainFrame()->OnUpdateFrameTitle();
}

void DocumentCommands::OnCrecRegCuda() {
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
