// The application object: start-up, the settings, the recent-file list, the printer, and the
// application's own commands (New, recent files, Print Setup, Exit, About).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <memory>

#include "app/CommandRouter.h"

class CTeselDoc;
class QPrinter;
class QMenu;

namespace tesel::app {

class CMainFrame;
class CTeselView;
class DocumentCommands;
class Workbench;

struct StartOptions {
    QString file;                 // a photograph to open
    QByteArray fileBytes;         // the same name as the bytes given (a name need not be UTF-8)
    bool segmentOnStart = false;  // segment it with the default parameters once shown
    QString screenshot;           // save a picture of the window there, then quit
    bool liveTuning = false;      // show the live tuning panel
    bool boundaries = false;      // draw the region boundaries
};

class CTeselApp : public QObject, public CommandTarget {
    Q_OBJECT
  public:
    explicit CTeselApp(QObject* parent = nullptr);
    ~CTeselApp() override;

    // Start-up: settings, document, frame, view, the command line, the main window shown.
    // False when the program cannot go on: in a --screenshot run, a photograph that cannot be
    // opened (the reason is on the standard error stream).
    bool InitInstance(const StartOptions& options = {});
    // The program's exit status: 1 after a --screenshot that could not be saved, else 0.
    int ExitInstance();
    // What the program's command line asks to start with (arguments as QCoreApplication gives
    // them; LineaOrdenes.h reads them, help, version and refusals included).
    static StartOptions parseCommandLine(const QStringList& arguments);

    unsigned m_appLook;
    bool m_hiColorIcons;

    CTeselDoc* document() const { return document_.get(); }
    CMainFrame* mainFrame() const { return frame_; }
    CTeselView* view() const { return view_; }
    DocumentCommands& documentCommands() const { return *documentCommands_; }
    Workbench* workbench() const { return workbench_; }
    // Whether unsaved work is asked about before it goes (never in a --screenshot run).
    bool asksToSave() const { return asksToSave_; }
    CommandRouter& router() { return router_; }
    QPrinter& printer() { return *printer_; }
    QMenu* editContextMenu() const { return editMenu_; }

    // The recent-file list (four entries, most recent first), kept in the settings.
    QStringList recentFiles() const;
    void addToRecentFileList(const QString& path);
    void removeFromRecentFileList(const QString& path);

    // Opens the photograph `path` (recent files, the command line); tells the user when the
    // file is refused. True when it was loaded.
    bool OpenDocumentFile(const QString& path);
    void OnFileNew();

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState& state) override;

  private:
    void segmentWithDefaults(bool quiet);
    // False, with the reason on the standard error stream, when it could not be written.
    bool saveScreenshot(const QString& path);

    int exitStatus_ = 0;
    CommandRouter router_;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<CTeselDoc> document_;
    std::unique_ptr<DocumentCommands> documentCommands_;
    CMainFrame* frame_ = nullptr;
    CTeselView* view_ = nullptr;
    Workbench* workbench_ = nullptr;
    QMenu* editMenu_ = nullptr;
    bool asksToSave_ = true;
};

}  // namespace tesel::app
