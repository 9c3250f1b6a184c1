/*
 * Keeps a toolbar as a list of command ids, with 0 for a separator, and rebuilds the whole bar
 * from that list after each edit. Edits come from the customize menu or from dragging buttons, and
 * each emits buttonsChanged. An event filter on the buttons turns a customising press into a drag;
 * the receiving bar inserts the command and notes the place in a shared record, which the source
 * bar then reads to remove the moved button. The customize mode is shared by all bars.
 */
#include "app/CommandToolBar.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include "app/CommandActions.h"
#include "app/Resources.h"
#include "app/ToolbarIcons.h"

namespace tesel::app {

const char* const kCommandMimeType = "application/x-tesel-command";

namespace {
bool g_customizeMode = false;
// Where the last drop of a command landed, so that a moved button leaves the right place.
struct {
    // The guarded pointer turns null if the bar is destroyed, so a stale bar cannot match.
    QPointer<CommandToolBar> bar;
    int index = -1;
} g_lastDrop;
constexpr const char* kIndexProperty = "teselButtonIndex";
}  // namespace

void CommandToolBar::setCustomizeMode(bool on) {
    g_customizeMode = on;
}
bool CommandToolBar::customizeMode() {
    return g_customizeMode;
}

CommandToolBar::CommandToolBar(int id, const QString& title, QList<int> defaults,
                               CommandActions& actions, QWidget* parent)
    : QToolBar(title, parent), id_(id), defaults_(std::move(defaults)), actions_(actions) {
    // The id makes the name distinct, for instance toolbar7 for id 7; QMainWindow tells toolbars
    // apart by object name when it saves and restores its layout.
    setObjectName(QStringLiteral("toolbar%1").arg(id));
    setIconSize(QSize(kButtonImageWidth, kButtonImageHeight));
    setAllowedAreas(Qt::AllToolBarAreas);
    setMovable(true);
    setAcceptDrops(true);
    buttons_ = defaults_;
    rebuild();
}

void CommandToolBar::setButtons(QList<int> buttons) {
    buttons_ = std::move(buttons);
    rebuild();
    emit buttonsChanged();
}

// An index out of range is pulled to the nearest end: with 4 buttons, -1 inserts at 0 and 9
// appends at 4.
void CommandToolBar::insertButton(int index, int command) {
    buttons_.insert(std::clamp<qsizetype>(index, 0, buttons_.size()), command);
    rebuild();
    emit buttonsChanged();
}

// An index outside the list is ignored without a signal, so the -1 of a failed search may be
// passed in.
void CommandToolBar::removeButtonAt(int index) {
    if (index < 0 || index >= buttons_.size()) return;
    buttons_.removeAt(index);
    rebuild();
    emit buttonsChanged();
}

// Clearing the bar takes the actions out without deleting them: the command actions are shared and
// belong to CommandActions, while the separators were made for this bar and are deleted here. The
// buttons are made anew, so each needs its index and the event filter again.
void CommandToolBar::rebuild() {
    clear();
    for (QAction* s : std::as_const(separators_)) s->deleteLater();
    separators_.clear();
    for (int i = 0; i < buttons_.size(); ++i) {
        const int command = buttons_[i];
        QAction* a = nullptr;
        if (command == 0) {
            a = addSeparator();
            separators_ << a;
        } else {
            a = actions_.action(command);
            addAction(a);
        }
        if (QWidget* w = widgetForAction(a)) {
            w->setProperty(kIndexProperty, i);
            w->installEventFilter(this);
        }
    }
    // The customize button goes last and gets no index, so it can be neither dragged nor removed
    // like a command.
    if (customizeAction_) addAction(customizeAction_);
}

void CommandToolBar::addCustomizeButton() {
    if (customizeButton_) return;
    customizeButton_ = new QToolButton(this);
    customizeButton_->setObjectName(QStringLiteral("customizeButton"));
    customizeButton_->setAutoRaise(true);
    customizeButton_->setArrowType(Qt::DownArrow);
    customizeButton_->setToolTip(loadString(IDS_TOOLBAR_CUSTOMIZE));
    customizeButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(customizeButton_);
    connect(menu, &QMenu::aboutToShow, this, &CommandToolBar::fillCustomizeMenu);
    customizeButton_->setMenu(menu);
    customizeAction_ = addWidget(customizeButton_);
}

void CommandToolBar::fillCustomizeMenu() {
    QMenu* menu = customizeButton_->menu();
    menu->clear();
    QMenu* addRemove = menu->addMenu(QStringLiteral("&Add or Remove Buttons"));
    // The defaults come first, so a default button that was removed can be put back; commands
    // added from elsewhere follow for as long as they are on the bar.
    QList<int> offered = defaults_;
    for (int c : buttons_)
        if (!offered.contains(c)) offered << c;
    for (int command : offered) {
        if (command == 0) continue;
        QAction* source = actions_.action(command);
        QAction* item = addRemove->addAction(source->icon(), source->text());
        item->setCheckable(true);
        // The mark is set before the signal is connected; otherwise filling the menu would itself
        // edit the bar.
        item->setChecked(buttons_.contains(command));
        connect(item, &QAction::toggled, this, [this, command](bool on) {
            if (!on) {
                removeButtonAt(int(buttons_.indexOf(command)));
                return;
            }
            // Back where the defaults put it, after the default buttons before it.
            int at = 0;
            for (int d : defaults_) {
                if (d == command) break;
                if (buttons_.contains(d)) at = int(buttons_.indexOf(d)) + 1;
            }
            insertButton(at, command);
        });
    }
    addRemove->addSeparator();
    connect(addRemove->addAction(QStringLiteral("&Reset Toolbar")), &QAction::triggered, this,
            &CommandToolBar::reset);
    menu->addAction(actions_.action(ID_VIEW_CUSTOMIZE));
}

// The middle of a button decides. For one covering x 40 to 63 the centre is 51, so a drop at 50
// goes before it and one at 51 goes on to the next button. Past the last middle the result is the
// list size, which appends. This relies on the bar's actions standing in the order of the list.
int CommandToolBar::dropIndexAt(const QPoint& pos) const {
    for (int i = 0; i < buttons_.size(); ++i) {
        const QAction* a = actions().value(i);
        QWidget* w = a ? widgetForAction(const_cast<QAction*>(a)) : nullptr;
        if (!w) continue;
        const QRect r = w->geometry();
        const bool before =
            orientation() == Qt::Horizontal ? pos.x() < r.center().x() : pos.y() < r.center().y();
        if (before) return i;
    }
    return int(buttons_.size());
}

bool CommandToolBar::eventFilter(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !w->property(kIndexProperty).isValid()) return QToolBar::eventFilter(watched, event);
    const int index = w->property(kIndexProperty).toInt();
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton &&
            (g_customizeMode || (me->modifiers() & Qt::AltModifier))) {
            pressPos_ = me->globalPosition().toPoint();
            pressIndex_ = index;
            return true;  // a customising press does not run the command
        }
    } else if (event->type() == QEvent::MouseMove && pressIndex_ >= 0) {
        auto* me = static_cast<QMouseEvent*>(event);
        // The distance is the sum of both axes: 6 across and 5 down make 11, beyond Qt's default
        // of 10.
        if ((me->globalPosition().toPoint() - pressPos_).manhattanLength() >=
            QApplication::startDragDistance()) {
            const int from = pressIndex_;
            const bool copy = me->modifiers() & Qt::ControlModifier;
            // Cleared before the drag is queued, so that further moves do not queue a second one.
            pressIndex_ = -1;
            // Dragging runs an event loop of its own: not inside the button's own event.
            QTimer::singleShot(0, this, [this, from, copy] { startDrag(from, copy); });
        }
        return true;
    } else if (event->type() == QEvent::MouseButtonRelease && pressIndex_ >= 0) {
        // The button never saw the press, so its release is swallowed too and the gesture ends
        // without a click.
        pressIndex_ = -1;
        return true;
    }
    return QToolBar::eventFilter(watched, event);
}

// Runs later from a timer, so the index is checked against the list again. The exec call returns
// only when the drag is over; by then a drop on a toolbar has already run dropEvent and filled the
// shared record, which is why that is reset first.
void CommandToolBar::startDrag(int index, bool copy) {
    if (index < 0 || index >= buttons_.size()) return;
    const int command = buttons_[index];
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kCommandMimeType), QByteArray::number(command));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    if (command != 0) drag->setPixmap(actions_.action(command)->icon().pixmap(iconSize()));
    g_lastDrop.bar = nullptr;
    g_lastDrop.index = -1;
    drag->exec(copy ? Qt::CopyAction : Qt::MoveAction);
    // A moved button leaves its place, also when it was dropped on no toolbar at all.
    if (copy) return;
    // A drop at or before the old place has pushed the original one step on. Dragging D from 3 to
    // 1 in A B C D gives A D B C D, so 4 is removed; dragging A from 0 to 3 gives A B C A D, and 0
    // is still right.
    int from = index;
    if (g_lastDrop.bar == this && g_lastDrop.index <= from) ++from;
    // Removes the button only if the command is still at that place, in case the list changed
    // during the drag.
    if (buttons_.value(from, -1) == command) removeButtonAt(from);
}

void CommandToolBar::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kCommandMimeType)))
        event->acceptProposedAction();
}

void CommandToolBar::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kCommandMimeType)))
        event->acceptProposedAction();
}

// Data that is not a number leaves the bar unchanged and the event unaccepted. The place is worked
// out before inserting, because the insertion rebuilds the buttons it is measured against.
void CommandToolBar::dropEvent(QDropEvent* event) {
    const QByteArray data = event->mimeData()->data(QString::fromLatin1(kCommandMimeType));
    bool ok = false;
    const int command = data.toInt(&ok);
    if (!ok) return;
    const int at = dropIndexAt(event->position().toPoint());
    insertButton(at, command);
    g_lastDrop.bar = this;
    g_lastDrop.index = at;
    event->acceptProposedAction();
}

}  // namespace tesel::app
