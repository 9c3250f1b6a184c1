// The document's commands as the window program carries them out: it asks the user for what
// they need (a file, the parameters, the device), lets CTeselDoc do the work, and tells the user
// when something was refused.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "app/CommandRouter.h"

class CTeselDoc;
class QWidget;

namespace tesel::app {

class CTeselApp;

class DocumentCommands : public CommandTarget {
  public:
    DocumentCommands(CTeselApp& app, CTeselDoc& document) : app_(app), document_(document) {}

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState& state) override;

    void OnFileOpen();
    // True when the image was written.
    bool OnFileSave();
    bool OnFileSaveAs();
    // Edit > Paste: the clipboard's image taken as Open takes a file (unsaved work asked about
    // first, a new history, the picture the new original); the title is the untitled one.
    void OnEditPaste();
    // Whether the clipboard holds an image to paste.
    static bool canPaste();
    void OnFileExportLabelMap();
    void OnFileExportRegionTable();
    void OnCrecRegCuda();
    void OnRegiones();
    void OnConfiguracionCuda();

    // Loads the photograph `path` (any format the program reads, told by its content). A
    // refused file is reported with the reason and the image before stays; true when the file
    // was loaded. `tellLater`: the report waits for the event loop (start-up, before the main
    // window shows). `bytes`, when given, is the file's name as the bytes the command line gave
    // (a name need not be UTF-8; `path` then is only what the messages show). `reason`, when
    // given, takes the reason for a refusal instead of the user being told.
    bool openImage(const QString& path, bool tellLater = false, const QByteArray& bytes = {},
                   QString* reason = nullptr);
    // A file dropped on the window: opened as File > Open opens the file chosen.
    void openDropped(const QString& path);
    // Before the work goes (closing, another file): asks whether to save it while the document
    // is modified. False when the user cancels, or the save asked for did not happen.
    bool SaveModified();

  private:
    QWidget* window() const;
    // Asks for a file to save to and writes the image there in the format its name's suffix
    // gives (BMP without one); the path written, empty when cancelled or failed.
    QString saveWithDialog();
    bool saveTo(const QString& path);
    // Save As: the file written becomes the document's (title, recent files, the next Save).
    bool saveAsWithDialog();
    // Asks for a file to export to with `filter`; the name, given `suffix` when it has none,
    // or empty when cancelled.
    QString askExportName(const char* filter, const QString& suffix);
    // The name the exports propose: after the file the picture was last opened from or saved
    // to, "imagenSegmentada" when there is none.
    QString exportBaseName() const;
    // The file the user chose to open, once chosen: asked about unsaved work, then loaded.
    void openChosen(const QString& path);
    // The file dialogs start in the folder of the last file chosen, opened or saved.
    void remember(const QString& path);
    // Why an export must not write `path`: it is the file the picture was opened from or last
    // saved to, under whatever name. Empty when it may.
    QString overwritesPicture(const QString& path) const;

    CTeselApp& app_;
    CTeselDoc& document_;
    QString folder_;
    QString pictureName_;     // the last file opened or saved, without its folder and suffix
    std::string openedFile_;  // the file the picture was opened from, as the bytes of its name
    std::string savedFile_;   // the file it was last saved to since
};

}  // namespace tesel::app
