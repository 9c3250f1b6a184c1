// The main frame: menu bar, the standard toolbar and the user's toolbars, the status bar, the
// application looks and the toolbar customisation.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include "app/CommandRouter.h"

class QLabel;
class QMenu;
class QSlider;
class QToolBar;

namespace tesel::app {

class CTeselApp;
class CTeselView;
class CommandActions;
class CommandToolBar;
class CustomizeDialog;

class CMainFrame : public QMainWindow, public CommandTarget {
    Q_OBJECT
  public:
    // Reads the application look from the settings (219 when none is stored).
    CMainFrame(CTeselApp& app, CommandRouter& router);
    ~CMainFrame() override;

    // Builds the bars; false when one could not be made.
    bool OnCreate();
    // Brings back the toolbars the user made and the arrangement of the bars.
    void LoadFrame();
    void setView(CTeselView* view);
    CTeselView* view() const { return view_; }

    CommandActions& actions() { return *actions_; }
    CommandToolBar* toolBar() const { return m_toolBar; }
    const QList<CommandToolBar*>& userToolbars() const { return userToolbars_; }
    QLabel* messagePane() const { return messagePane_; }
    // The panes of the workbench: the last run and the zoom. What lies under the pointer shows
    // where the commands' prompts do.
    QLabel* runPane() const { return runPane_; }
    QLabel* zoomPane() const { return zoomPane_; }
    void setRunText(const QString& text);
    void showInspected(const QString& text);
    // The toolbar "Opacidad" and its slider: how much the result covers the original.
    QToolBar* opacityToolBar() const { return opacityBar_; }
    QSlider* opacitySlider() const { return opacitySlider_; }
    QLabel* indicator(int id) const;
    const QList<QPixmap>& userImages() const { return m_userImages; }
    // Gives command `id` the user image `index` (-1: its own image again); kept in the settings.
    void setUserImage(int id, int index);
    QPointer<CustomizeDialog> customizeDialog() const { return customize_; }

    // A new toolbar of the user with the next free id (59432 to 59441), or nullptr when all
    // ten exist.
    CommandToolBar* createUserToolbar(const QString& name);
    void deleteUserToolbar(CommandToolBar* bar);
    void renameUserToolbar(CommandToolBar* bar, const QString& name);

    void OnApplicationLook(int id);
    void OnUpdateFrameTitle();
    void updateIndicators();
    // Stores the toolbars' buttons and the bars' arrangement.
    void saveBarState();

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState& state) override;

    QMenu* createPopupMenu() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void fillPaneMenu(QMenu* menu);
    void refreshRecentFiles(QMenu* fileMenu);
    void loadUserImages();
    void connectToolbar(CommandToolBar* bar);
    void createOpacityToolBar();
    QLabel* addPane(const QString& name, const QString& widest);

    CTeselApp& app_;
    CommandActions* actions_;
    CommandToolBar* m_toolBar = nullptr;
    QList<CommandToolBar*> userToolbars_;
    QList<QPixmap> m_userImages;
    QLabel* messagePane_ = nullptr;
    QString inspected_;  // the status bar's message while the pointer is over the image
    QLabel* runPane_ = nullptr;
    QLabel* zoomPane_ = nullptr;
    QToolBar* opacityBar_ = nullptr;
    QSlider* opacitySlider_ = nullptr;
    QLabel* opacityValue_ = nullptr;
    QLabel* indicators_[3] = {};
    CTeselView* view_ = nullptr;
    QPointer<CustomizeDialog> customize_;
    int office2007Style_;
    bool loading_ = false;
};

}  // namespace tesel::app
