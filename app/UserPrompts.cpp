/*
 * Asks the user through Qt's message boxes and file dialog, behind an interface that can be
 * replaced. Callers go through prompts(), which returns the object given to setPrompts() or,
 * without one, the Qt version. Each question runs its dialog to the end before it returns, so the
 * caller waits for the answer.
 */
#include "app/UserPrompts.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QTreeView>

#include "app/Resources.h"

namespace tesel::app {
namespace {

// The suffix of a filter's first pattern ("png" for "Imágenes PNG (*.png)"), empty when the
// pattern names none ("*").
QString firstSuffix(const QString& filter) {
    // The last parentheses count, since a description may contain others before its patterns. With
    // "(*.jpg *.jpeg)" the first pattern is "*.jpg" and the result "jpg".
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) return {};
    const QString first = filter.mid(open + 1, close - open - 1).section(QLatin1Char(' '), 0, 0);
    return first.startsWith(QLatin1String("*.")) ? first.mid(2) : QString();
}

class QtPrompts final : public UserPrompts {
  public:
    void message(QWidget* parent, const QString& text) override {
        // An OK box with the exclamation mark, as the framework shows them.
        QMessageBox box(QMessageBox::Warning, loadString(AFX_IDS_APP_TITLE), text, QMessageBox::Ok,
                        parent);
        box.exec();
    }

    SaveAnswer askSaveChanges(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Warning, loadString(AFX_IDS_APP_TITLE), text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
        // Enter saves, while Escape or closing the box cancels, so neither one discards the
        // changes.
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        switch (box.exec()) {
            case QMessageBox::Save:
                return SaveAnswer::Save;
            case QMessageBox::Discard:
                return SaveAnswer::Discard;
            default:
                return SaveAnswer::Cancel;
        }
    }

    FileAnswer askFile(QWidget* parent, const FileRequest& request) override {
        QFileDialog dialog(parent);
        const bool save = request.mode == FileRequest::Mode::Save;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // Qt selects the first filter of the list at the start, without the user choosing it, so
        // the request's own suffix holds until another filter is picked.
        dialog.setNameFilters(request.nameFilters);
        if (!request.defaultSuffix.isEmpty()) {
            dialog.setDefaultSuffix(request.defaultSuffix);
            // A name typed without a suffix takes the selected filter's: choosing "Imágenes PNG"
            // and typing "foto" saves foto.png, not a BMP.
            if (save)
                QObject::connect(
                    &dialog, &QFileDialog::filterSelected, &dialog,
                    [&dialog, &request](const QString& filter) {
                        // The references captured here stay valid because the signal can only come
                        // while this function runs. A filter such as "(*)" names no suffix and
                        // brings back the request's own.
                        const QString suffix = firstSuffix(filter);
                        dialog.setDefaultSuffix(suffix.isEmpty() ? request.defaultSuffix : suffix);
                    });
        }
        if (!request.directory.isEmpty()) dialog.setDirectory(request.directory);
        // The name comes after the directory, because a name without a path is looked up in the
        // directory set at that moment.
        if (!request.initialName.isEmpty()) dialog.selectFile(request.initialName);
        // Qt's own dialog cuts sizes, types and dates short: give them the room they need.
        if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
            // The view is found by its name inside Qt's own dialog; where there is none, the
            // columns are left alone. The name column takes the spare width in place of the last
            // one.
            QHeaderView* header = files->header();
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int column = 1; column < header->count(); ++column)
                header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
        dialog.resize(dialog.sizeHint().expandedTo(QSize(720, 440)));
        FileAnswer answer;
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return answer;
        answer.accepted = true;
        answer.path = dialog.selectedFiles().first();
        // Counts from 1: the second filter gives 2. A filter missing from the request's list gives
        // −1 + 1 = 0, which the next line turns into the first.
        answer.filterIndex =
            static_cast<int>(request.nameFilters.indexOf(dialog.selectedNameFilter())) + 1;
        if (answer.filterIndex < 1) answer.filterIndex = 1;
        return answer;
    }
};

QtPrompts qtPrompts;
// Not owned: whoever sets it must keep the object alive until it is replaced.
UserPrompts* current = nullptr;

}  // namespace

UserPrompts& prompts() {
    return current ? *current : qtPrompts;
}

// Null brings back the Qt version.
void setPrompts(UserPrompts* p) {
    current = p;
}

}  // namespace tesel::app
