/*
 * Keeps one shared QAction per command id and builds the menu bar and pop-up menus around them
 * from flat tables of entries. Triggering an action records its id as used, sends it to the
 * router, and then refreshes the state of all actions from the router's answers. A menu of the
 * menu bar is refreshed and, with short menus on, rebuilt just before it opens: commands that are
 * neither basic nor used are left out, and an extra item opens it again whole. The choice of short
 * menus and the used ids persist through QSettings.
 */
#include "app/CommandActions.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include "app/CommandRouter.h"
#include "app/ToolbarIcons.h"

namespace tesel::app {
namespace {

// Relies on the look ids being consecutive; an id placed between the two ends counts as a look.
bool isLook(int id) {
    return id >= ID_VIEW_APPLOOK_WIN_2000 && id <= ID_VIEW_APPLOOK_WINDOWS_7;
}

bool isColouring(int id) {
    return id == ID_VIEW_RESULT_COLOURS || id == ID_VIEW_MEAN_COLOUR ||
           id == ID_VIEW_DISTINCT_COLOURS;
}

bool isCheckable(int id) {
    return isLook(id) || isColouring(id) || id == ID_VIEW_STATUS_BAR || id == ID_VIEW_TOOLBAR ||
           id == ID_VIEW_SHOW_ORIGINAL || id == ID_VIEW_BOUNDARIES || id == ID_VIEW_LIVE_TUNING ||
           (id >= ID_VIEW_USER_TOOLBAR1 && id <= ID_VIEW_USER_TOOLBAR10);
}

}  // namespace

CommandActions::CommandActions(QWidget* window, CommandRouter& router)
    : QObject(window),
      window_(window),
      router_(router),
      looks_(new QActionGroup(this)),
      colourings_(new QActionGroup(this)) {
    for (int id : basicCommands()) basic_.insert(id);
    const QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    recentlyUsedMenus_ = settings.value(QStringLiteral("Menus/ShowRecentlyUsed"), false).toBool();
    // The used ids are one comma-separated string. A missing setting reads as an empty string, and
    // skipping empty parts leaves the set empty.
    for (const QString& id : settings.value(QStringLiteral("Menus/RecentlyUsed"))
                                 .toString()
                                 .split(QLatin1Char(','), Qt::SkipEmptyParts))
        used_.insert(id.toInt());
    // All looks may be unchecked at once, whereas clicking the checked colouring again leaves it
    // checked.
    looks_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    colourings_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    // The menus come first because their texts carry mnemonics and shortcuts. The accelerators and
    // the toolbar then add only commands no menu has, named by their tool tips.
    for (auto menu : {mainMenu(), contextMenu()})
        for (const MenuEntry& e : menu)
            if (e.id > 0 && !actions_.contains(e.id)) makeAction(e.id, QString::fromUtf8(e.text));
    for (const Accelerator& a : accelerators())
        if (!actions_.contains(a.id)) makeAction(a.id, commandToolTip(a.id));
    for (int id : standardToolbar())
        if (id != 0 && !actions_.contains(id)) makeAction(id, commandToolTip(id));
    makeAction(ID_VIEW_CUSTOMIZE, loadString(IDS_TOOLBAR_CUSTOMIZE));
}

QAction* CommandActions::makeAction(int id, const QString& menuText) {
    auto* a = new QAction(this);
    a->setData(id);
    // The text before a tab is the label and the rest the shortcut: "Open\tCtrl+O" gives "Open"
    // and Ctrl+O. The menu's own shortcut goes first in the list, which makes it the one shown;
    // accelerators add only keys not yet there.
    const qsizetype tab = menuText.indexOf(QLatin1Char('\t'));
    a->setText(tab < 0 ? menuText : menuText.left(tab));
    QList<QKeySequence> keys;
    if (tab >= 0) keys << QKeySequence(menuText.mid(tab + 1), QKeySequence::PortableText);
    for (const Accelerator& acc : accelerators())
        if (acc.id == id && !keys.contains(QKeySequence(acc.keys))) keys << QKeySequence(acc.keys);
    a->setShortcuts(keys);
    a->setStatusTip(commandPrompt(id));
    // Toolbar tips name the shortcut too, as the framework's toolbars show them.
    const QString tip = commandToolTip(id);
    if (!tip.isEmpty())
        a->setToolTip(keys.isEmpty() ? tip
                                     : QStringLiteral("%1 (%2)").arg(
                                           tip, keys.first().toString(QKeySequence::NativeText)));
    a->setIcon(toolbarIcon(id));
    a->setIconVisibleInMenu(true);
    if (isCheckable(id)) a->setCheckable(true);
    if (isLook(id)) looks_->addAction(a);
    if (isColouring(id)) colourings_->addAction(a);
    connect(a, &QAction::triggered, this, [this, id] {
        if (!used_.contains(id)) {
            used_.insert(id);
            saveUsage();
        }
        // The states are refreshed after the command has run, since it may have changed them. This
        // also corrects a checkable action, which toggles itself on a click whatever the command
        // did.
        router_.dispatch(id);
        updateAll();
        emit commandRan(id);
    });
    // Belonging to the window keeps the shortcut working while no menu holds the action, as when a
    // short menu leaves it out.
    window_->addAction(a);
    actions_.insert(id, a);
    return a;
}

QAction* CommandActions::action(int id) {
    if (QAction* a = actions_.value(id)) return a;
    return makeAction(id, commandToolTip(id));
}

// The index is shared with the recursive calls, so each one uses up its submenu's entries and
// returns at the first entry of another depth. With depths 1, 1 (a popup), 2, 2, 1, the inner call
// takes both 2s and the outer one goes on with the last 1.
void CommandActions::fill(QMenu* menu, std::span<const MenuEntry> entries, size_t& i, int depth) {
    while (i < entries.size() && entries[i].depth == depth) {
        const MenuEntry& e = entries[i++];
        if (e.id == MenuEntry::kPopup) {
            QMenu* sub = menu->addMenu(QString::fromUtf8(e.text));
            watch(sub);
            fill(sub, entries, i, depth + 1);
        } else if (e.id == MenuEntry::kSeparator) {
            menu->addSeparator();
        } else {
            menu->addAction(action(e.id));
            holders_.insert(e.id, menu);
        }
    }
}

void CommandActions::buildMenuBar(QMenuBar* bar, std::span<const MenuEntry> menu) {
    size_t i = 0;
    while (i < menu.size()) {
        const MenuEntry& e = menu[i++];
        QMenu* popup = bar->addMenu(QString::fromUtf8(e.text));
        watch(popup);
        // An expanded menu stays so for one opening; the next starts short again.
        connect(popup, &QMenu::aboutToHide, this, [this] { expanded_.clear(); });
        fill(popup, menu, i, 1);
    }
}

// The first entry supplies the title, so the table must not be empty. This menu is refreshed on
// opening but not passed to watch, and so is not shortened.
QMenu* CommandActions::buildPopup(std::span<const MenuEntry> menu, QWidget* parent) {
    auto* popup = new QMenu(QString::fromUtf8(menu[0].text), parent);
    size_t i = 1;
    fill(popup, menu, i, 1);
    connect(popup, &QMenu::aboutToShow, this, [this, popup] {
        for (QAction* a : popup->actions()) updateAction(a);
    });
    return popup;  // the context menu always shows its three commands
}

void CommandActions::watch(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* a : menu->actions()) updateAction(a);
        personalise(menu, expanded_.contains(menu));
    });
}

bool CommandActions::shownInShortMenus(int id) const {
    // Recent files and the list of bars are lists, not commands one picks by habit.
    const bool list = (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + kRecentFileCount) ||
                      id == ID_VIEW_TOOLBAR || id == ID_VIEW_CUSTOMIZE ||
                      (id >= ID_VIEW_USER_TOOLBAR1 && id <= ID_VIEW_USER_TOOLBAR10);
    return !recentlyUsedMenus_ || list || basic_.contains(id) || used_.contains(id);
}

// Rebuilds the menu from its full list and returns whether anything but separators is left, by
// which the caller drops an empty submenu.
bool CommandActions::personalise(QMenu* menu, bool expanded) {
    // Actions are shared with the toolbars and the context menu, so a shortened menu leaves
    // out items rather than hiding the actions.
    if (!items_.contains(menu)) {
        // The full list is noted the first time, before anything is removed; later calls could no
        // longer recover it from the menu.
        QList<QAction*> all = menu->actions();
        all.removeAll(expanders_.value(menu));
        items_.insert(menu, all);
    }
    const QList<QAction*>& all = items_[menu];
    QList<QAction*> shown;
    bool hidden = false;
    for (QAction* a : all) {
        bool visible = true;
        if (a->menu())
            visible = personalise(a->menu(), expanded);
        else if (const int id = commandId(a); id > 0)
            visible = expanded || shownInShortMenus(id);
        if (visible) shown << a;
        hidden |= !visible;
    }
    bool any = false;
    for (QAction* a : shown) any |= !a->isSeparator();
    // A menu that was never shortened is left as it is. Items that the frame adds itself
    // (recent files, the toolbars) are put back in their place by the frame afterwards.
    if (!recentlyUsedMenus_ && !expanders_.contains(menu)) return any;
    // Taking out all of the menu's own items and appending those to show keeps them in their
    // original order.
    for (QAction* a : menu->actions())
        if (all.contains(a) || a == expanders_.value(menu)) menu->removeAction(a);
    menu->addActions(shown);
    if (hidden) {
        QAction* expander = expanders_.value(menu);
        if (!expander) {
            expander = new QAction(QStringLiteral("\u00bb"), menu);
            expander->setToolTip(QStringLiteral("Expand"));
            connect(expander, &QAction::triggered, this, [this, menu] {
                const QPoint at = menu->pos();
                QList<QMenu*> tree{menu};
                // Goes by index because the list grows while it is walked: submenus found on the
                // way are appended and visited in turn.
                for (int i = 0; i < tree.size(); ++i)
                    for (QAction* a : items_.value(tree[i]))
                        if (a->menu()) tree << a->menu();
                // Open it again whole, once the click that closed it is over.
                QTimer::singleShot(0, menu, [this, menu, at, tree] {
                    // Marked only now, because closing the menu has just cleared expanded_.
                    for (QMenu* m : tree) expanded_.insert(m);
                    menu->popup(at);
                });
            });
            expanders_.insert(menu, expander);
        }
        menu->addAction(expander);
    }
    return any;
}

void CommandActions::setRecentlyUsedMenus(bool on) {
    // Open menus do not change; the setting takes effect when a menu is next about to show.
    recentlyUsedMenus_ = on;
    saveUsage();
}

void CommandActions::resetUsage() {
    used_.clear();
    saveUsage();
}

void CommandActions::saveUsage() const {
    QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    settings.setValue(QStringLiteral("Menus/ShowRecentlyUsed"), recentlyUsedMenus_);
    QStringList ids;
    for (int id : used_) ids << QString::number(id);
    // Sorting makes the same set give the same string. The order is that of text, so "1000" comes
    // before "200".
    ids.sort();
    settings.setValue(QStringLiteral("Menus/RecentlyUsed"), ids.join(QLatin1Char(',')));
}

void CommandActions::updateAction(QAction* a) {
    const int id = commandId(a);
    // Separators, submenu titles and the expander carry no id and keep their state.
    if (id <= 0) return;
    CommandState state;
    router_.update(id, state);
    a->setEnabled(state.enabled);
    if (a->isCheckable()) a->setChecked(state.checked);
}

void CommandActions::updateAll() {
    for (QAction* a : std::as_const(actions_)) updateAction(a);
}

int CommandActions::commandId(const QAction* action) {
    return action && action->data().canConvert<int>() ? action->data().toInt() : 0;
}

}  // namespace tesel::app
