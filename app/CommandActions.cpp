#include "app/CommandActions.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "app/CommandRouter.h"
#include "app/ToolbarIcons.h"

namespace tesel::app {
namespace {

bool isLook(int id) { return id >= ID_VIEW_APPLOOK_WIN_2000 && id <= ID_VIEW_APPLOOK_WINDOWS_7; }

bool isCheckable(int id) {
    return isLook(id) || id == ID_VIEW_STATUS_BAR || id == ID_VIEW_TOOLBAR ||
           (id >= ID_VIEW_USER_TOOLBAR1 && id <= ID_VIEW_USER_TOOLBAR10);
}

}  // namespace

CommandActions::CommandActions(QWidget* window, CommandRouter& router)
    : QObject(window), window_(window), router_(router), looks_(new QActionGroup(this)) {
    looks_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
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
    connect(a, &QAction::triggered, this, [this, id] {
        router_.dispatch(id);
        updateAll();
        emit commandRan(id);
    });
    window_->addAction(a);
    actions_.insert(id, a);
    return a;
}

QAction* CommandActions::action(int id) {
    if (QAction* a = actions_.value(id)) return a;
    return makeAction(id, commandToolTip(id));
}

void CommandActions::fill(QMenu* menu, std::span<const MenuEntry> entries, size_t& i, int depth) {
    while (i < entries.size() && entries[i].depth == depth) {
        const MenuEntry& e = entries[i++];
        if (e.id == MenuEntry::kPopup) {
            QMenu* sub = menu->addMenu(QString::fromUtf8(e.text));
            connect(sub, &QMenu::aboutToShow, this, [this, sub] {
                for (QAction* a : sub->actions()) updateAction(a);
            });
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
        connect(popup, &QMenu::aboutToShow, this, [this, popup] {
            for (QAction* a : popup->actions()) updateAction(a);
        });
        fill(popup, menu, i, 1);
    }
}

QMenu* CommandActions::buildPopup(std::span<const MenuEntry> menu, QWidget* parent) {
    auto* popup = new QMenu(QString::fromUtf8(menu[0].text), parent);
    size_t i = 1;
    fill(popup, menu, i, 1);
    connect(popup, &QMenu::aboutToShow, this, [this, popup] {
        for (QAction* a : popup->actions()) updateAction(a);
    });
    return popup;
}

void CommandActions::updateAction(QAction* a) {
    const int id = commandId(a);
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
