// A toolbar of command buttons that the user can rearrange: its buttons are a list of command
// ids (0 for a separator). Buttons are dragged with Alt held (Alt+Ctrl copies), or freely while
// the Customize dialog is open; a button dropped off every toolbar is removed. Its last button
// opens the customise menu.
#pragma once

#include <QList>
#include <QToolBar>

class QToolButton;

namespace tesel::app {

class CommandActions;

class CommandToolBar : public QToolBar {
    Q_OBJECT
  public:
    // `id` is the toolbar's own id (59392 for the standard toolbar, 59432 to 59441 for the
    // user's); `defaults` are its buttons when new or reset.
    CommandToolBar(int id, const QString& title, QList<int> defaults, CommandActions& actions,
                   QWidget* parent);

    int id() const { return id_; }
    const QList<int>& buttons() const { return buttons_; }
    const QList<int>& defaultButtons() const { return defaults_; }
    void setButtons(QList<int> buttons);
    void insertButton(int index, int command);
    void removeButtonAt(int index);
    void reset() { setButtons(defaults_); }

    // The customise button at the end of the bar; its menu holds "Customize...".
    void addCustomizeButton();
    QToolButton* customizeButton() const { return customizeButton_; }

    // While the Customize dialog is open buttons move without Alt.
    static void setCustomizeMode(bool on);
    static bool customizeMode();

    // The index of the button under `pos` (for dropping: before which one).
    int dropIndexAt(const QPoint& pos) const;

  signals:
    void buttonsChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void rebuild();
    void startDrag(int index, bool copy);
    void fillCustomizeMenu();

    int id_;
    QList<int> defaults_;
    QList<int> buttons_;
    CommandActions& actions_;
    QToolButton* customizeButton_ = nullptr;
    QAction* customizeAction_ = nullptr;
    QList<QAction*> separators_;
    QPoint pressPos_;
    int pressIndex_ = -1;
};

// The mime type of a dragged command: its id as text.
extern const char* const kCommandMimeType;

}  // namespace tesel::app
