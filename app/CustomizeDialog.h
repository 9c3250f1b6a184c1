// The toolbar customisation dialog (command 126), modeless: commands are dragged from its list
// onto any toolbar (and off them to remove them) while it is open; toolbars of the user's own are
// made, renamed and deleted here.
#pragma once

#include <QDialog>

class QCheckBox;
class QLayout;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace tesel::app {

class CMainFrame;
class CommandToolBar;

class CustomizeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CustomizeDialog(CMainFrame& frame);
    ~CustomizeDialog() override;

    QListWidget* categories() const { return categories_; }
    QListWidget* commands() const { return commands_; }
    QListWidget* toolbars() const { return toolbars_; }
    QCheckBox* recentlyUsedMenus() const { return recentlyUsed_; }

    // The toolbar buttons of the dialog, for the program's own use and for tests.
    void newToolbar(const QString& name);
    void renameToolbar(const QString& name);
    void deleteToolbar();
    void resetToolbar();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // One builder per page of the dialog, and the row of user images under the commands.
    QWidget* buildCommandsPage();
    QLayout* buildUserImagesRow();
    QWidget* buildToolbarsPage();
    QWidget* buildOptionsPage();
    void fillCommands(int category);
    void fillToolbars();
    CommandToolBar* selectedToolbar() const;
    void updateButtons();

    CMainFrame& frame_;
    QListWidget* categories_;
    QListWidget* commands_;
    QListWidget* toolbars_;
    QPushButton* new_;
    QPushButton* rename_;
    QPushButton* delete_;
    QPushButton* reset_;
    QCheckBox* recentlyUsed_;
    QListWidget* userImages_;
};

}  // namespace tesel::app
