/*
 * Builds the main window around the view: menus, toolbars, status bar panes, the opacity slider
 * and the look of the application. Commands arrive through onCommand, and onUpdateCommand gives
 * the matching check marks. The order of calls matters: OnCreate makes the bars and panes, setView
 * connects them to the view's state, and LoadFrame restores the stored layout onto bars that
 * already exist. Toolbar changes are written to QSettings at once by saveBarState, which loading_
 * silences while LoadFrame rebuilds the bars. Closing first asks about unsaved work and then
 * stores the layout a last time.
 */
#include "app/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "app/ApplicationLooks.h"
#include "app/CTeselApp.h"
#include "app/CTeselView.h"
#include "app/CommandActions.h"
#include "app/CommandToolBar.h"
#include "app/CustomizeDialog.h"
#include "app/DocumentCommands.h"
#include "app/KeyboardIndicators.h"
#include "app/Resources.h"
#include "app/ToolbarIcons.h"
#include "document/CTeselDoc.h"

namespace tesel::app {
namespace {

// updateIndicators pairs these by position with caps, num and scroll, so both orders must change
// together.
constexpr int kIndicatorIds[3] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
// 800 KiB (800 * 1024); loadUserImages ignores a larger file.
constexpr qint64 kUserImagesMaxBytes = 819200;

// Writes the form that idsFrom reads back: {12, 0, 7} becomes "12,0,7".
QString idList(const QList<int>& ids) {
    QStringList parts;
    for (int id : ids) parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

// Skips what is not a number of zero or more, so a damaged setting loses single entries and not
// the list: "12,,x,-3,0" gives {12, 0}.
QList<int> idsFrom(const QString& text) {
    QList<int> ids;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = part.toInt(&ok);
        if (ok && id >= 0) ids << id;
    }
    return ids;
}

bool isLook(int id) {
    return id >= ID_VIEW_APPLOOK_WIN_2000 && id <= ID_VIEW_APPLOOK_WINDOWS_7;
}

// Ties the wait cursor to a scope: override cursors stack, so each one set has to be restored
// once, whichever way the function returns.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

CMainFrame::CMainFrame(CTeselApp& app, CommandRouter& router)
    : app_(app),
      actions_(new CommandActions(this, router)),
      office2007Style_(ID_VIEW_APPLOOK_OFF_2007_BLUE) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowIcon(applicationIcon());
    QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    app_.m_appLook =
        settings.value(QStringLiteral("ApplicationLook"), int(ID_VIEW_APPLOOK_WINDOWS_7)).toUInt();
    // A stored value outside the range of looks, or text that is no number and so reads as 0,
    // falls back to the Windows 7 look.
    if (!isLook(int(app_.m_appLook))) app_.m_appLook = ID_VIEW_APPLOOK_WINDOWS_7;
    // A command may have changed the document or its name, so the title is worked out again after
    // each one that ran.
    connect(actions_, &CommandActions::commandRan, this, [this] { OnUpdateFrameTitle(); });
}

CMainFrame::~CMainFrame() = default;

// Has to run before setView and LoadFrame, which use the panes, the slider and the toolbars made
// here without testing for them.
bool CMainFrame::OnCreate() {
    applyApplicationLook(applicationLook(int(app_.m_appLook), office2007Style_));

    // The menu bar stays at the top: Qt's menu bar does not dock.
    menuBar()->setObjectName(QString::number(ID_VIEW_MENUBAR));
    actions_->buildMenuBar(menuBar(), mainMenu());
    // The recent files and the list of bars change while the program runs, so both menus are
    // brought up to date just before they open.
    if (QMenu* file = actions_->menuHolding(ID_FILE_MRU_FILE1))
        connect(file, &QMenu::aboutToShow, this, [this, file] { refreshRecentFiles(file); });
    if (QMenu* panes = actions_->menuHolding(ID_VIEW_TOOLBAR))
        connect(panes, &QMenu::aboutToShow, this, [this, panes] { fillPaneMenu(panes); });
    actions_->action(ID_VIEW_TOOLBAR)->setText(loadString(IDS_TOOLBAR_STANDARD));

    const std::span<const int> standard = standardToolbar();
    m_toolBar = new CommandToolBar(ID_VIEW_TOOLBAR, loadString(IDS_TOOLBAR_STANDARD),
                                   QList<int>(standard.begin(), standard.end()), *actions_, this);
    m_toolBar->addCustomizeButton();
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    connectToolbar(m_toolBar);

    QStatusBar* bar = statusBar();
    bar->setObjectName(QString::number(ID_VIEW_STATUS_BAR));
    messagePane_ = new QLabel(loadString(AFX_IDS_IDLEMESSAGE), bar);
    messagePane_->setObjectName(QStringLiteral("messagePane"));
    // Where the status bar writes the commands' prompts, so the text does not jump.
    messagePane_->setIndent(4);
    bar->addWidget(messagePane_, 1);
    // Starts hidden; setRunText shows it while there is text.
    runPane_ = addPane(QStringLiteral("runPane"), {});
    runPane_->hide();
    // "3200 %" just reserves the width, so that the pane does not resize as the zoom changes; the
    // text for a zoom of 1 replaces it below.
    zoomPane_ = addPane(QStringLiteral("zoomPane"), QStringLiteral("3200 %"));
    zoomPane_->setAlignment(Qt::AlignCenter);
    zoomPane_->setText(ViewState::zoomText(1));
    for (int i = 0; i < 3; ++i) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QString::number(kIndicatorIds[i]));
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // Wide enough for its text, which shows only while its lock key is on.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(loadString(kIndicatorIds[i])) +
                              12);
        bar->addPermanentWidget(pane);
        indicators_[i] = pane;
    }
    // Qt sends no signal when a lock key changes, so the keys are read four times a second. The
    // direct call below fills the panes without waiting for the first tick.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &CMainFrame::updateIndicators);
    poll->start(250);
    updateIndicators();

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    createOpacityToolBar();
    // Without this Qt delivers neither dragEnterEvent nor dropEvent to the window.
    setAcceptDrops(true);
    // Must come before LoadFrame, which looks up stored image numbers in this list; with an empty
    // list the commands would get their standard icons.
    loadUserImages();
    OnUpdateFrameTitle();
    return menuBar() && m_toolBar && bar;
}

void CMainFrame::connectToolbar(CommandToolBar* bar) {
    connect(bar, &CommandToolBar::buttonsChanged, this, &CMainFrame::saveBarState);
}

// The window takes ownership of the view. Needs the zoom pane and the slider from OnCreate.
void CMainFrame::setView(CTeselView* view) {
    view_ = view;
    setCentralWidget(view);
    ViewState& state = view->state();
    connect(&state, &ViewState::zoomChanged, zoomPane_,
            [this](double zoom) { zoomPane_->setText(ViewState::zoomText(zoom)); });
    connect(view, &CTeselView::inspected, this, &CMainFrame::showInspected);
    connect(view, &CTeselView::notice, this,
            [this](const QString& text) { statusBar()->showMessage(text, 10000); });
    // Slider and view state feed each other. This does not go round for ever, because the slider
    // emits valueChanged only when its value really changes.
    connect(opacitySlider_, &QSlider::valueChanged, &state, &ViewState::setOpacity);
    connect(&state, &ViewState::displayChanged, this, [this, &state] {
        opacitySlider_->setValue(state.opacity());
        actions_->updateAll();
    });
    opacitySlider_->setValue(state.opacity());
}

QLabel* CMainFrame::addPane(const QString& name, const QString& widest) {
    auto* pane = new QLabel(statusBar());
    pane->setObjectName(name);
    pane->setFrameShape(QFrame::Panel);
    pane->setFrameShadow(QFrame::Sunken);
    pane->setIndent(4);
    // An empty `widest` leaves the pane to size itself by its text. The 12 extra pixels leave room
    // for the frame and the indent.
    if (!widest.isEmpty())
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(widest) + 12);
    statusBar()->addPermanentWidget(pane);
    return pane;
}

void CMainFrame::setRunText(const QString& text) {
    runPane_->setText(text);
    runPane_->setVisible(!text.isEmpty());
}

void CMainFrame::showInspected(const QString& text) {
    QStatusBar* bar = statusBar();
    if (text.isEmpty()) {
        // Only what the pointer put there goes: a prompt or a notice stays.
        if (!inspected_.isEmpty() && bar->currentMessage() == inspected_) bar->clearMessage();
        inspected_.clear();
        return;
    }
    // Kept so that the empty text sent later can recognise its own message, which has no timeout
    // and would otherwise stay.
    inspected_ = text;
    bar->showMessage(text);
}

void CMainFrame::createOpacityToolBar() {
    // A bar of its own, so that the standard toolbar keeps the Parts' buttons.
    opacityBar_ = new QToolBar(QStringLiteral("Opacidad"), this);
    // saveState and restoreState match toolbars by object name, so changing it would lose the
    // stored position of the bar.
    opacityBar_->setObjectName(QStringLiteral("opacityToolbar"));
    auto* label = new QLabel(QStringLiteral("Opacidad "), opacityBar_);
    opacitySlider_ = new QSlider(Qt::Horizontal, opacityBar_);
    opacitySlider_->setObjectName(QStringLiteral("opacitySlider"));
    opacitySlider_->setRange(0, 100);
    opacitySlider_->setPageStep(10);
    opacitySlider_->setValue(100);
    opacitySlider_->setFixedWidth(120);
    opacitySlider_->setToolTip(
        QStringLiteral("How much the result covers the original (display only)"));
    opacityValue_ = new QLabel(opacityBar_);
    // Measured for the longest value, so the bar keeps its width when the label goes from " 5 %"
    // to " 100 %".
    opacityValue_->setMinimumWidth(
        opacityValue_->fontMetrics().horizontalAdvance(QStringLiteral(" 100 %")) + 4);
    connect(opacitySlider_, &QSlider::valueChanged, opacityValue_,
            [this](int v) { opacityValue_->setText(QStringLiteral(" %1 %").arg(v)); });
    // The slider got its 100 before the connection existed, so the first text has to be set by
    // hand.
    opacityValue_->setText(QStringLiteral(" 100 %"));
    opacityBar_->addWidget(label);
    opacityBar_->addWidget(opacitySlider_);
    opacityBar_->addWidget(opacityValue_);
    addToolBar(Qt::TopToolBarArea, opacityBar_);
}

// Gives null for an id that is not one of the three lock keys.
QLabel* CMainFrame::indicator(int id) const {
    for (int i = 0; i < 3; ++i)
        if (kIndicatorIds[i] == id) return indicators_[i];
    return nullptr;
}

void CMainFrame::updateIndicators() {
    const LockKeys keys = readLockKeys();
    const bool on[3] = {keys.caps, keys.num, keys.scroll};
    for (int i = 0; i < 3; ++i)
        if (indicators_[i])
            indicators_[i]->setText(on[i] ? loadString(kIndicatorIds[i]) : QString());
}

void CMainFrame::loadUserImages() {
    // Images already loaded are kept: stored settings refer to them by position in this list.
    if (!m_userImages.isEmpty()) return;
    // The path is relative, so the file is looked for in the current directory of the process.
    const QFileInfo file(QStringLiteral("./UserImages.bmp"));
    if (!file.isFile() || file.size() > kUserImagesMaxBytes) return;
    QImage strip(file.filePath(), "BMP");
    if (strip.isNull() || strip.height() < kButtonImageHeight) return;
    // Cuts the strip into buttons from left to right and drops a remainder narrower than a button.
    // If a button were 16 wide, a strip of 40 would give images at 0 and 16 and leave the last 8
    // pixels out.
    for (int x = 0; x + kButtonImageWidth <= strip.width(); x += kButtonImageWidth)
        m_userImages << QPixmap::fromImage(strip.copy(x, 0, kButtonImageWidth, kButtonImageHeight));
}

// Restores buttons, user toolbars, icons and window placement, in that order. Needs OnCreate to
// have run.
void CMainFrame::LoadFrame() {
    QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    // Rebuilding the bars must not store the half-built state over the one being read.
    loading_ = true;
    settings.beginGroup(QStringLiteral("Toolbars"));
    // Without a stored list the standard toolbar keeps its default buttons; a stored empty list is
    // a choice of the user and empties it.
    if (settings.contains(QStringLiteral("Standard/Buttons")))
        m_toolBar->setButtons(
            idsFrom(settings.value(QStringLiteral("Standard/Buttons")).toString()));
    const int count = settings.beginReadArray(QStringLiteral("User"));
    // The array is read to its end first, and the bars are made after the group is closed.
    QList<std::pair<QString, QList<int>>> saved;
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        saved.append({settings.value(QStringLiteral("Name")).toString(),
                      idsFrom(settings.value(QStringLiteral("Buttons")).toString())});
    }
    settings.endArray();
    settings.endGroup();
    for (const auto& [name, buttons] : saved)
        if (CommandToolBar* bar = createUserToolbar(name)) bar->setButtons(buttons);
    settings.beginGroup(QStringLiteral("UserImages"));
    // The key is the command id and the value the image's position. setUserImage returns before it
    // writes, since loading_ is set, so the keys do not change during the loop.
    for (const QString& key : settings.childKeys())
        setUserImage(key.toInt(), settings.value(key).toInt());
    settings.endGroup();
    // Fails when nothing usable is stored, as at the first start, and the window then gets a
    // default size.
    if (!restoreGeometry(settings.value(QStringLiteral("Workspace/Geometry")).toByteArray()))
        resize(800, 600);
    // Qt moves a window whose top lies within a title bar's height of the screen's top down by
    // that height, which, where no window manager frames it, it does again at every start.
    const QVariant at = settings.value(QStringLiteral("Workspace/Position"));
    // The stored point counts only if it lies on a screen present now. With one screen of 1920 by
    // 1080, a point at (2500, 100) is ignored, and the window is not moved out of sight.
    if (at.canConvert<QPoint>() && !isMaximized() && !isFullScreen()) {
        const QPoint pos = at.toPoint();
        for (const QScreen* s : QGuiApplication::screens())
            if (s->availableGeometry().contains(pos)) {
                move(pos);
                break;
            }
    }
    // Comes after the user toolbars are made, because restoreState places only bars that exist at
    // that moment.
    restoreState(settings.value(QStringLiteral("Workspace/State")).toByteArray());
    loading_ = false;
    actions_->updateAll();
}

// Stores the bars and the window placement together; the keys must match those that LoadFrame
// reads.
void CMainFrame::saveBarState() {
    if (loading_) return;
    QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    settings.beginGroup(QStringLiteral("Toolbars"));
    settings.setValue(QStringLiteral("Standard/Buttons"), idList(m_toolBar->buttons()));
    // Writing a shorter array does not delete the old entries beyond its end: going from three
    // bars to two would leave the keys of the third behind.
    settings.remove(QStringLiteral("User"));
    settings.beginWriteArray(QStringLiteral("User"), int(userToolbars_.size()));
    for (int i = 0; i < userToolbars_.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("Name"), userToolbars_[i]->windowTitle());
        settings.setValue(QStringLiteral("Buttons"), idList(userToolbars_[i]->buttons()));
    }
    settings.endArray();
    settings.endGroup();
    settings.setValue(QStringLiteral("Workspace/Geometry"), saveGeometry());
    settings.setValue(QStringLiteral("Workspace/Position"), pos());
    settings.setValue(QStringLiteral("Workspace/State"), saveState());
}

void CMainFrame::setUserImage(int id, int index) {
    QAction* a = actions_->action(id);
    const bool user = index >= 0 && index < m_userImages.size();
    // An index outside the list, such as -1, brings back the standard icon, and further down its
    // stored key is removed.
    a->setIcon(user ? QIcon(m_userImages[index]) : toolbarIcon(id));
    if (loading_) return;
    QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    if (user)
        settings.setValue(QStringLiteral("UserImages/%1").arg(id), index);
    else
        settings.remove(QStringLiteral("UserImages/%1").arg(id));
}

// Takes the lowest free id of the user range: with the first, second and fourth in use, the new
// bar gets the third. Returns null when no id is free.
CommandToolBar* CMainFrame::createUserToolbar(const QString& name) {
    int id = 0;
    for (int candidate = ID_VIEW_USER_TOOLBAR1; candidate <= ID_VIEW_USER_TOOLBAR10; ++candidate) {
        bool used = false;
        for (CommandToolBar* bar : std::as_const(userToolbars_)) used |= bar->id() == candidate;
        if (!used) {
            id = candidate;
            break;
        }
    }
    if (id == 0) return nullptr;
    auto* bar = new CommandToolBar(id, name, {}, *actions_, this);
    bar->addCustomizeButton();
    addToolBar(Qt::TopToolBarArea, bar);
    // The main window would show it only later, so that until then its check marks (menu,
    // Customize) would say hidden and a click on them would hide it.
    bar->show();
    userToolbars_ << bar;
    // A bar that reuses a gap was appended last; sorting by id puts it back in its place for the
    // menu and for the stored order.
    std::sort(userToolbars_.begin(), userToolbars_.end(),
              [](CommandToolBar* a, CommandToolBar* b) { return a->id() < b->id(); });
    // The id's action serves as the bar's menu entry, so it has to carry the name of the bar.
    actions_->action(id)->setText(name);
    connectToolbar(bar);
    // Does nothing during LoadFrame, where loading_ is set.
    saveBarState();
    actions_->updateAll();
    return bar;
}

void CMainFrame::deleteUserToolbar(CommandToolBar* bar) {
    // A bar that is not a user toolbar, the standard one included, is left alone.
    if (!userToolbars_.removeOne(bar)) return;
    // removeToolBar takes the bar out of the layout without deleting it. deleteLater waits for the
    // event loop, so a handler of the bar that led here can still finish.
    removeToolBar(bar);
    bar->deleteLater();
    saveBarState();
    actions_->updateAll();
}

void CMainFrame::renameUserToolbar(CommandToolBar* bar, const QString& name) {
    if (!userToolbars_.contains(bar) || name.isEmpty()) return;
    // The title is what saveBarState stores as the name, and the action's text is what the menu
    // shows; both have to change.
    bar->setWindowTitle(name);
    actions_->action(bar->id())->setText(name);
    saveBarState();
}

void CMainFrame::fillPaneMenu(QMenu* menu) {
    menu->clear();
    menu->addAction(actions_->action(ID_VIEW_TOOLBAR));
    for (CommandToolBar* bar : std::as_const(userToolbars_))
        menu->addAction(actions_->action(bar->id()));
    menu->addSeparator();
    menu->addAction(actions_->action(ID_VIEW_CUSTOMIZE));
    // Bars may have been shown or hidden since the menu was last open, so the check marks are
    // worked out again.
    for (QAction* a : menu->actions()) actions_->updateAction(a);
}

// Qt calls this for a right click on the toolbar area and would otherwise offer its own list of
// bars. The caller takes over the menu.
QMenu* CMainFrame::createPopupMenu() {
    auto* menu = new QMenu(this);
    fillPaneMenu(menu);
    return menu;
}

// The first entry never leaves the menu, as it marks where the list belongs; the others are taken
// out and put back as needed.
void CMainFrame::refreshRecentFiles(QMenu* fileMenu) {
    const QStringList files = app_.recentFiles();
    QAction* first = actions_->action(ID_FILE_MRU_FILE1);
    for (int i = 1; i < kRecentFileCount; ++i)
        fileMenu->removeAction(actions_->action(ID_FILE_MRU_FILE1 + i));
    if (files.isEmpty()) {
        // With no files the first entry stays as a placeholder.
        first->setText(QStringLiteral("Recent File"));
        actions_->updateAction(first);
        return;
    }
    const QList<QAction*> items = fileMenu->actions();
    // The entry behind the first one. Inserting before it each time keeps the files in order; if
    // there is none, value() gives null and insertAction appends.
    QAction* after = items.value(int(items.indexOf(first)) + 1);
    for (int i = 0; i < files.size() && i < kRecentFileCount; ++i) {
        QAction* a = actions_->action(ID_FILE_MRU_FILE1 + i);
        QString shown = QDir::toNativeSeparators(files[i]);
        // A single "&" would mark a shortcut letter and vanish: the first file "a&b.png" becomes
        // "&1 a&&b.png", shown as "1 a&b.png" with 1 as its shortcut.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(shown));
        if (i > 0) fileMenu->insertAction(after, a);
        actions_->updateAction(a);
    }
}

void CMainFrame::OnApplicationLook(int id) {
    WaitCursor wait;
    app_.m_appLook = unsigned(id);
    // Remembered for ids 211 to 214, which have no colours of their own: after 217, choosing 211
    // applies the colours of 217.
    if (id >= ID_VIEW_APPLOOK_OFF_2007_BLUE && id <= ID_VIEW_APPLOOK_OFF_2007_AQUA)
        office2007Style_ = id;
    applyApplicationLook(applicationLook(id, office2007Style_));
    update();
    QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    settings.setValue(QStringLiteral("ApplicationLook"), int(app_.m_appLook));
}

// Without a document, or with an untitled one, the title is the application's name alone.
void CMainFrame::OnUpdateFrameTitle() {
    const CTeselDoc* doc = app_.document();
    const QString title = doc ? QString::fromStdWString(doc->GetTitle()) : QString();
    const QString appTitle = loadString(AFX_IDS_APP_TITLE);
    setWindowTitle(title.isEmpty() ? appTitle : title + QStringLiteral(" - ") + appTitle);
}

// Returns false for an id that does not belong to the window. onUpdateCommand must know the same
// ids, or an entry would work without showing its state.
bool CMainFrame::onCommand(int id) {
    if (isLook(id)) {
        OnApplicationLook(id);
        return true;
    }
    switch (id) {
        case ID_VIEW_CUSTOMIZE:
            // One Customize dialog at a time: while it is open, the command brings it to the
            // front.
            if (!customize_) {
                customize_ = new CustomizeDialog(*this);
                customize_->setAttribute(Qt::WA_DeleteOnClose);
            }
            customize_->show();
            customize_->raise();
            customize_->activateWindow();
            return true;
        case ID_VIEW_STATUS_BAR:
            // isHidden asks about the bar itself, whereas isVisible would also be false while the
            // main window is not shown.
            statusBar()->setVisible(statusBar()->isHidden());
            return true;
        case ID_VIEW_TOOLBAR:
            m_toolBar->setVisible(m_toolBar->isHidden());
            return true;
        default:
            for (CommandToolBar* bar : std::as_const(userToolbars_))
                if (bar->id() == id) {
                    bar->setVisible(bar->isHidden());
                    return true;
                }
            return false;
    }
}

bool CMainFrame::onUpdateCommand(int id, CommandState& state) {
    if (isLook(id)) {
        // Compares the id as chosen, so 211 to 214 keep their own check mark although their
        // colours come from 215 to 218.
        state.checked = unsigned(id) == app_.m_appLook;
        return true;
    }
    switch (id) {
        case ID_VIEW_CUSTOMIZE:
            return true;
        case ID_VIEW_STATUS_BAR:
            state.checked = !statusBar()->isHidden();
            return true;
        case ID_VIEW_TOOLBAR:
            state.checked = m_toolBar && !m_toolBar->isHidden();
            return true;
        default:
            for (CommandToolBar* bar : std::as_const(userToolbars_))
                if (bar->id() == id) {
                    state.checked = !bar->isHidden();
                    return true;
                }
            return false;
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A false answer keeps the window open and leaves the stored layout untouched.
    if (!app_.documentCommands().SaveModified()) {
        event->ignore();
        return;
    }
    // Stored before the base class lets the window close, while bars and geometry are still as the
    // user left them.
    saveBarState();
    if (customize_) customize_->close();
    QMainWindow::closeEvent(event);
}

namespace {
// The first local file of a drag, or an empty path.
QString droppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}
}  // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // A drag without a local file is not accepted, and Qt then sends no drop for it.
    if (!droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    // The path is copied out of the event here, because the event and its data are gone by the
    // time the timer fires. With `this` as context, the call is dropped if the window is destroyed
    // first.
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // The drag's source waits until the drop returns: open once it has.
    QTimer::singleShot(0, this, [this, path] { app_.documentCommands().openDropped(path); });
}

}  // namespace tesel::app
