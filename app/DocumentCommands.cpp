#include "app/DocumentCommands.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryFile>
#include <QTimer>
#include <string>

#include "app/CConfiguracionCUDADialog.h"
#include "app/CMainFrame.h"
#include "app/COpcionesCrecRegDialog.h"
#include "app/CTeselApp.h"
#include "app/CommandActions.h"
#include "app/History.h"
#include "app/LiveTuningPanel.h"
#include "app/RegionsDialog.h"
#include "app/Resources.h"
#include "app/UserPrompts.h"
#include "app/Workbench.h"
#include "document/ArchivosRegiones.h"
#include "document/CTeselDoc.h"
#include "document/EscrituraArchivo.h"
#include "platform/gpu/HostSystem.h"

namespace tesel::app {
namespace {

// A reason as the last line of a message: a sentence, capital first, full stop last.
QString sentence(const std::wstring& reason) {
    QString text = QString::fromStdWString(reason);
    if (text.isEmpty()) return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    return text;
}

// Why a file was refused: the loader's reason, and the system's after it when the system
// refused ("No se puede abrir el archivo: No such file or directory.").
QString refusalText(const CargaBMP& carga) {
    std::wstring reason = carga.motivo;
    if (carga.rechazo == CargaBMP::Rechazo::Sistema && carga.error != 0) {
        if (!reason.empty() && reason.back() == L'.') reason.pop_back();
        reason += L": " + qt_error_string(carga.error).toStdWString();
    }
    return sentence(reason);
}

// Why a write failed: the system's reason, or the writer's when the system gave none.
QString failureText(const tesel::Guardado& g) {
    return sentence(g.error != 0 ? tesel::textoErrorEscritura(g.error) : g.motivo);
}

// Whether the last part of `path` has a suffix: a dot after its first character, as the
// writers read it (".profile" has none, "foto." an empty one).
bool hasSuffix(const QString& path) {
    return QFileInfo(path).fileName().lastIndexOf(QLatin1Char('.')) > 0;
}

// `path` with `suffix` (no dot) added when it has none, as the file dialogs add their default.
QString withSuffix(const QString& path, const QString& suffix) {
    return hasSuffix(path) ? path : path + QLatin1Char('.') + suffix;
}

// A file name as the document's functions take it: the bytes of the name.
std::string bytesOf(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Whether `a` and `b` name one file, by device and inode (volume and file index on Windows): a
// name that is no file yet is none.
bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    const auto ia = tesel::gpu::host::fileIdentity(a);
    return ia && ia == tesel::gpu::host::fileIdentity(b);
}

}  // namespace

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
        case ID_EDIT_PASTE:
            OnEditPaste();
            return true;
        case ID_FILE_EXPORT_LABEL_MAP:
            OnFileExportLabelMap();
            return true;
        case ID_FILE_EXPORT_REGION_TABLE:
            OnFileExportRegionTable();
            return true;
        case ID_CREC_REG_CUDA:
            OnCrecRegCuda();
            return true;
        case ID_REGIONES:
            OnRegiones();
            return true;
        case ID_CONFIGURACION_CUDA:
            OnConfiguracionCuda();
            return true;
        default:
            return false;
    }
}

bool DocumentCommands::onUpdateCommand(int id, CommandState& state) {
    switch (id) {
        case ID_FILE_EXPORT_LABEL_MAP:
        case ID_FILE_EXPORT_REGION_TABLE:
            // The regions of the image as it stands: none before a segmentation, nor after an
            // undo back to the photograph.
            state.enabled = document_.estado().esResultado();
            return true;
        case ID_EDIT_PASTE:
            state.enabled = canPaste();
            return true;
        default:
            return id == ID_FILE_OPEN || id == ID_FILE_SAVE || id == ID_FILE_SAVE_AS ||
                   id == ID_CREC_REG_CUDA || id == ID_REGIONES || id == ID_CONFIGURACION_CUDA;
    }
}

bool DocumentCommands::openImage(const QString& path, bool tellLater, const QByteArray& bytes,
                                 QString* reason) {
    const CargaBMP carga = document_.abrir(bytes.isEmpty() ? bytesOf(path) : bytes.toStdString());
    if (carga) {
        remember(path);
        pictureName_ = QFileInfo(path).completeBaseName();
        openedFile_ = bytes.isEmpty() ? bytesOf(path) : bytes.toStdString();
        savedFile_.clear();
        // The title names the picture on show; a plain Save still asks for a name, so that the
        // photograph is not written over with what is made of it.
        document_.SetTitle(QFileInfo(path).fileName().toStdWString());
        if (Workbench* bench = app_.workbench()) bench->startNewHistory();
        if (app_.mainFrame()) {
            app_.mainFrame()->actions().updateAll();
            app_.mainFrame()->OnUpdateFrameTitle();
        }
        return true;
    }
    if (reason) {
        *reason = refusalText(carga);
        return false;
    }
    const QString text = QStringLiteral("No se ha podido abrir el archivo «%1».\n%2")
                             .arg(QFileInfo(path).fileName(), refusalText(carga));
    if (tellLater)
        QTimer::singleShot(0, window(), [this, text] { prompts().message(window(), text); });
    else
        prompts().message(window(), text);
    return false;
}

void DocumentCommands::OnFileOpen() {
    FileRequest request;
    request.mode = FileRequest::Mode::Open;
    request.nameFilters = nameFiltersFromFilter(QString::fromUtf8(kFiltroAbrir));
    request.directory = folder_;
    const FileAnswer answer = prompts().askFile(window(), request);
    if (!answer.accepted) return;
    remember(answer.path);
    // Whatever filter is selected: the file's content tells its kind.
    openChosen(answer.path);
}

bool DocumentCommands::canPaste() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasImage();
}

void DocumentCommands::OnEditPaste() {
    if (!canPaste() || !SaveModified()) return;
    const QString failed = QStringLiteral("No se ha podido pegar la imagen.\n");
    const QImage pasted = QGuiApplication::clipboard()->image();
    // A picture with transparency is seen as it shows on a white page.
    QImage flat(pasted.size(), QImage::Format_RGB32);
    if (pasted.isNull() || flat.isNull()) {
        prompts().message(window(), failed + QStringLiteral("No hay memoria suficiente."));
        return;
    }
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, pasted);
    }
    // Through a BMP file of its own, the document reads it as it reads any other: the same
    // checks of size and memory, and the picture is the new original.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tesel-pegada-XXXXXX.bmp"));
    if (!file.open() || !flat.save(&file, "BMP") || !file.flush()) {
        prompts().message(window(), failed + sentence(file.errorString().toStdWString()));
        return;
    }
    file.close();
    const CargaBMP carga = document_.abrir(bytesOf(file.fileName()));
    if (!carga) {
        prompts().message(window(), failed + refusalText(carga));
        return;
    }
    // The picture comes from no file (the one it was read from is gone).
    pictureName_.clear();
    openedFile_.clear();
    savedFile_.clear();
    document_.SetTitle(loadString(AFX_IDS_UNTITLED).toStdWString());
    if (Workbench* bench = app_.workbench()) bench->startNewHistory();
    if (app_.mainFrame()) {
        app_.mainFrame()->actions().updateAll();
        app_.mainFrame()->OnUpdateFrameTitle();
    }
}

void DocumentCommands::openChosen(const QString& path) {
    if (!SaveModified()) return;
    if (openImage(path)) app_.addToRecentFileList(path);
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
    if (document_.guardar(bytesOf(path))) {
        pictureName_ = QFileInfo(path).completeBaseName();
        savedFile_ = bytesOf(path);
        if (Workbench* bench = app_.workbench()) bench->history().setClean();
        return true;
    }
    prompts().message(
        window(),
        QStringLiteral("No se ha podido guardar la imagen en el archivo «%1».\n%2")
            .arg(QDir::toNativeSeparators(path), sentence(document_.motivoErrorGuardar())));
    return false;
}

QString DocumentCommands::saveWithDialog() {
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.nameFilters = nameFiltersFromFilter(QString::fromUtf8(kFiltroGuardar));
    request.defaultSuffix = QString::fromUtf8(kExtensionGuardar).mid(1);
    request.initialName = QString::fromUtf8(kNombreGuardar);
    request.directory = folder_;
    const FileAnswer answer = prompts().askFile(window(), request);
    if (!answer.accepted) return {};
    remember(answer.path);
    // The format is the name's, whatever filter is selected; a name without a suffix is a BMP.
    const QString path = withSuffix(answer.path, request.defaultSuffix);
    return saveTo(path) ? path : QString();
}

void DocumentCommands::remember(const QString& path) {
    folder_ = QFileInfo(path).absolutePath();
}

bool DocumentCommands::saveAsWithDialog() {
    const QString path = saveWithDialog();
    if (path.isEmpty()) return false;
    // The file written is the document's: its name in the title, and the next Saves write it.
    document_.SetPathName(path.toStdWString());
    app_.addToRecentFileList(path);
    if (app_.mainFrame()) app_.mainFrame()->OnUpdateFrameTitle();
    return true;
}

bool DocumentCommands::OnFileSaveAs() {
    return saveAsWithDialog();
}

bool DocumentCommands::OnFileSave() {
    // The first Save asks for a name like Save As; the document keeps it for the next ones.
    const QString known = QString::fromStdWString(document_.destinoGuardar());
    if (!known.isEmpty()) return saveTo(known);
    return saveAsWithDialog();
}

QString DocumentCommands::exportBaseName() const {
    return pictureName_.isEmpty() ? QString::fromUtf8(kNombreGuardar) : pictureName_;
}

QString DocumentCommands::askExportName(const char* filter, const QString& suffix) {
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.nameFilters = nameFiltersFromFilter(QString::fromUtf8(filter));
    request.defaultSuffix = suffix;
    // Named as tesel-batch names them beside its output: NAME.labels.png, NAME.regions.csv.
    request.initialName =
        exportBaseName() + (suffix == QLatin1String("png") ? QStringLiteral(".labels.png")
                                                           : QStringLiteral(".regions.csv"));
    request.directory = folder_;
    const FileAnswer answer = prompts().askFile(window(), request);
    if (!answer.accepted) return {};
    remember(answer.path);
    return withSuffix(answer.path, suffix);
}

QString DocumentCommands::overwritesPicture(const QString& path) const {
    const std::string file = bytesOf(path);
    if (sameFile(file, openedFile_))
        return QString::fromUtf8("Es el archivo de la imagen abierta, que se perdería.");
    if (sameFile(file, savedFile_))
        return QString::fromUtf8("Es el archivo en que se ha guardado la imagen, que se perdería.");
    return {};
}

void DocumentCommands::OnFileExportLabelMap() {
    const std::shared_ptr<const RegionesImagen> regions = document_.estado().regiones;
    if (!regions) return;
    const QString path = askExportName(kFiltroMapaEtiquetas, QStringLiteral("png"));
    if (path.isEmpty()) return;
    const QString failed = QStringLiteral(
                               "No se ha podido guardar el mapa de etiquetas en el "
                               "archivo «%1».\n")
                               .arg(QDir::toNativeSeparators(path));
    // The suffix says the format (a 16-bit PNG, or a 32-bit TIFF for pictures of more regions
    // than a PNG holds): a map under another name is what no other program expects to find there.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("tif") &&
        suffix != QLatin1String("tiff")) {
        prompts().message(window(),
                          failed + QStringLiteral("El mapa de etiquetas es una imagen PNG "
                                                  "o TIFF: el nombre del archivo debe "
                                                  "terminar en .png, .tif o .tiff."));
        return;
    }
    if (const QString picture = overwritesPicture(path); !picture.isEmpty()) {
        prompts().message(window(), failed + picture);
        return;
    }
    const tesel::Guardado g = tesel::guardarMapaEtiquetas(*regions, bytesOf(path));
    if (!g) prompts().message(window(), failed + failureText(g));
}

void DocumentCommands::OnFileExportRegionTable() {
    const std::shared_ptr<const RegionesImagen> regions = document_.estado().regiones;
    if (!regions) return;
    const QString path = askExportName(kFiltroTablaRegiones, QStringLiteral("csv"));
    if (path.isEmpty()) return;
    const QString failed = QStringLiteral(
                               "No se ha podido guardar la tabla de regiones en el archivo "
                               "«%1».\n")
                               .arg(QDir::toNativeSeparators(path));
    if (const QString picture = overwritesPicture(path); !picture.isEmpty()) {
        prompts().message(window(), failed + picture);
        return;
    }
    const tesel::Guardado g = tesel::guardarTablaRegiones(*regions, bytesOf(path));
    if (!g) prompts().message(window(), failed + failureText(g));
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

void DocumentCommands::OnRegiones() {
    Workbench* bench = app_.workbench();
    if (bench) bench->dropPreview();
    // The same refusals as "Crec Reg CUDA", the image first.
    const std::wstring refusal = document_.motivoRechazoCrecReg();
    if (!refusal.empty()) {
        prompts().message(window(), QString::fromStdWString(refusal));
        return;
    }
    constexpr SegmentationMethod kRegions = SegmentationMethod::Regions;
    RegionsDialog dialog(
        &document_,
        bench ? bench->panel().valuesFor(kRegions) : ParametrosSegmentacion::defaultsFor(kRegions),
        window());
    // The panel shows what was run last, and the next opening too.
    if (dialog.exec() == QDialog::Accepted && bench)
        bench->panel().rememberValues(dialog.parameters());
}

void DocumentCommands::OnConfiguracionCuda() {
    CConfiguracionCUDADialog dialog(document_, window());
    dialog.exec();
}

}  // namespace tesel::app
