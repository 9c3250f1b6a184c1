// Turns the resource tables into Qt actions and menus: one action per command identifier (its
// data holds the identifier), with the menu text, the accelerators, the status-bar prompt, the
// tool tip and the toolbar image. Every action goes through the command router.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <span>

#include "app/Resources.h"

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QWidget;

namespace tesel::app {

class CommandRouter;

class CommandActions : public QObject {
    Q_OBJECT
  public:
    // Makes the actions of every command of the tables; the accelerators act in `window`.
    CommandActions(QWidget* window, CommandRouter& router);

    // The action of `id`, made on first use for ids that no table names (recent files, user
    // toolbars).
    QAction* action(int id);
    QList<QAction*> allActions() const { return actions_.values(); }

    // Fills `bar` with the popups of `menu`.
    void buildMenuBar(QMenuBar* bar, std::span<const MenuEntry> menu);
    // The first popup of `menu` as a menu of its own (the context menu).
    QMenu* buildPopup(std::span<const MenuEntry> menu, QWidget* parent);

    // The popup that holds the table entry `id` (placeholders that the frame fills).
    QMenu* menuHolding(int id) const { return holders_.value(id); }

    // Reads every action's state from the router.
    void updateAll();
    void updateAction(QAction* action);

    // The identifier of an action made here, 0 for any other.
    static int commandId(const QAction* action);

    // Menus that show only the basic and the recently used commands, with a button at their
    // foot that shows the rest (off unless the user turns it on; kept in the settings).
    void setRecentlyUsedMenus(bool on);
    bool recentlyUsedMenus() const { return recentlyUsedMenus_; }
    // Whether `id` shows in a shortened menu.
    bool shownInShortMenus(int id) const;
    // Forgets the recently used commands.
    void resetUsage();

  signals:
    void commandRan(int id);

  private:
    QAction* makeAction(int id, const QString& text);
    void fill(QMenu* menu, std::span<const MenuEntry> entries, size_t& i, int depth);
    void watch(QMenu* menu);
    // Shows or hides the menu's items as the recently-used setting says; true when the menu
    // shows anything.
    bool personalise(QMenu* menu, bool expanded);
    void saveUsage() const;

    QWidget* window_;
    CommandRouter& router_;
    QHash<int, QAction*> actions_;
    QHash<int, QMenu*> holders_;
    QActionGroup* looks_;
    QActionGroup* colourings_;  // the region colours of the view: one of three
    bool recentlyUsedMenus_ = false;
    QSet<int> basic_;
    QSet<int> used_;
    QHash<QMenu*, QAction*> expanders_;
    QHash<QMenu*, QList<QAction*>> items_;
    QSet<QMenu*> expanded_;  // shown whole until their menu bar popup closes  // every item of a
                             // menu of the tables, in order
};

}  // namespace tesel::app
