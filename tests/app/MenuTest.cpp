// The menus, accelerators, toolbar and status bar as the user meets them.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QToolButton>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/CommandActions.h"
#include "app/CommandToolBar.h"
#include "app/Resources.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

// One line per item: depth, text, id and accelerator ("-" a separator, "[...]" a popup).
void describe(const QList<QAction*>& actions, int depth, QStringList& out) {
    // Walks the actions depth first and appends to the one shared list, so a popup's items follow
    // its heading directly, in the order the user reads them. The separator test comes first and
    // the popup test second; only what is neither gets an id and an accelerator.
    for (QAction* a : actions) {
        const QString indent(depth * 2, QLatin1Char(' '));
        if (a->isSeparator()) {
            out << indent + QStringLiteral("-");
        } else if (a->menu()) {
            // A popup is written with its text alone, so an id or shortcut on the popup's own
            // action would not show up in a comparison.
            out << indent + QStringLiteral("[") + a->text() + QStringLiteral("]");
            describe(a->menu()->actions(), depth + 1, out);
        } else {
            // Only the action's first shortcut is written: Zoom In gives "Ctrl++" here although
            // "Ctrl+=" runs it too, and the accelerator test below covers the others. An action
            // with no shortcut leaves the last field empty, so its line ends in "| " with the
            // trailing space. PortableText keeps the key names the same on every platform.
            out << indent + QStringLiteral("%1 | %2 | %3")
                                .arg(a->text())
                                .arg(CommandActions::commandId(a))
                                .arg(a->shortcut().toString(QKeySequence::PortableText));
        }
    }
}

using AppMenus = AppTest;

TEST_F(AppMenus, MainMenuHoldsEveryPopupItemIdAndAccelerator) {
    QStringList got;
    // The menu bar's own actions are depth 0, so the top popups stand unindented and each level
    // below adds two spaces.
    describe(app_->mainFrame()->menuBar()->actions(), 0, got);
    const QStringList expected = {
        "[&File]",
        "  &New | 57600 | Ctrl+N",
        "  &Open... | 57601 | Ctrl+O",
        "  &Save | 57603 | Ctrl+S",
        "  Save &As... | 57604 | ",
        "  Export &Label Map... | 32781 | ",
        "  Export Region &Table... | 32782 | ",
        "  -",
        "  &Print... | 57607 | Ctrl+P",
        "  Print Pre&view | 57609 | ",
        "  P&rint Setup... | 57606 | ",
        "  -",
        "  Recent File | 57616 | ",
        "  -",
        "  E&xit | 57665 | ",
        "[&Edit]",
        "  &Undo | 57643 | Ctrl+Z",
        "  &Redo | 57644 | Ctrl+Y",
        "  -",
        "  Cu&t | 57635 | Ctrl+X",
        "  &Copy | 57634 | Ctrl+C",
        "  &Paste | 57637 | Ctrl+V",
        "[&View]",
        "  [&Toolbars and Docking Windows]",
        "    Standard | 59392 | ",
        "  &Status Bar | 59393 | ",
        "  -",
        "  Zoom &In | 32773 | Ctrl++",
        "  Zoom &Out | 32774 | Ctrl+-",
        "  Act&ual Size | 32775 | Ctrl+0",
        "  &Fit to Window | 32776 | Ctrl+9",
        "  -",
        "  Show O&riginal | 32777 | Ctrl+B",
        "  Region &Boundaries | 32778 | ",
        "  &Live Tuning | 32779 | ",
        "  -",
        "  Colores del resultado | 32784 | ",
        "  Color medio | 32785 | ",
        "  Colores distintos | 32786 | ",
        "  -",
        "  [&Application Look]",
        "    Windows &2000 | 205 | ",
        "    Office &XP | 206 | ",
        "    &Windows XP | 207 | ",
        "    Office 200&3 | 208 | ",
        "    Visual Studio 200&5 | 209 | ",
        "    Visual Studio 200&8 | 210 | ",
        "    [Office 200&7]",
        "      &Blue Style | 215 | ",
        "      B&lack Style | 216 | ",
        "      &Silver Style | 217 | ",
        "      &Aqua Style | 218 | ",
        "[Segmentacion]",
        "  Crec Reg CUDA | 32771 | ",
        "  Regiones | 32783 | ",
        "[Opciones]",
        "  Configuracion CUDA | 32772 | ",
        "[&Help]",
        "  &About Tesel... | 57664 | ",
    };
    // The lists are compared whole: a missing, extra, renamed or moved item fails, as does a
    // changed mnemonic, since the "&" is part of the text.
    EXPECT_EQ(got, expected);
}

// Checks the bindings and presses no key: it collects every shortcut of every action into a map
// and compares that with the table in both directions.
TEST_F(AppMenus, AcceleratorsReachTheirCommands) {
    struct Case {
        const char* keys;
        int id;
    };
    // One command may have several rows, such as 57643 with both Ctrl+Z and Alt+Backspace. A new
    // accelerator needs a row here, or the count at the end fails.
    const Case cases[] = {
        {"Ctrl+N", 57600},
        {"Ctrl+O", 57601},
        {"Ctrl+S", 57603},
        {"Ctrl+P", 57607},
        {"Ctrl+Z", 57643},
        {"Ctrl+X", 57635},
        {"Ctrl+C", 57634},
        {"Ctrl+V", 57637},
        {"Alt+Backspace", 57643},
        {"Shift+Del", 57635},
        {"Ctrl+Ins", 57634},
        {"Shift+Ins", 57637},
        {"F6", 57680},
        {"Shift+F6", 57681},
        // The workbench's: redo, zoom, the original, dropping a preview.
        {"Ctrl+Y", 57644},
        {"Ctrl++", 32773},
        {"Ctrl+=", 32773},
        {"Ctrl+-", 32774},
        {"Ctrl+0", 32775},
        {"Ctrl+9", 32776},
        {"Ctrl+B", 32777},
        {"Esc", 32780},
    };
    // Every key sequence belongs to exactly one action, or Qt would run none of them.
    QHash<QString, int> owner;
    int owners = 0;
    for (QAction* a : app_->mainFrame()->actions().allActions())
        for (const QKeySequence& k : a->shortcuts()) {
            const QString key = k.toString(QKeySequence::PortableText);
            // Tested before the insert, because inserting an existing key replaces its owner and
            // the clash would go unseen.
            EXPECT_FALSE(owner.contains(key)) << key.toStdString();
            owner.insert(key, CommandActions::commandId(a));
            ++owners;
        }
    // A sequence that no action has gives 0 from the map, which is no row's id, so a lost
    // accelerator fails here too.
    for (const Case& c : cases) EXPECT_EQ(owner.value(QString::fromLatin1(c.keys)), c.id) << c.keys;
    // The lookups alone would let an accelerator missing from the table pass; the equal count
    // rules that out.
    EXPECT_EQ(owners, int(std::size(cases)));
}

TEST_F(AppMenus, CommandsWithoutHandlerAreDisabledAndTheRestEnabled) {
    CommandActions& actions = app_->mainFrame()->actions();
    QGuiApplication::clipboard()->clear();  // Paste: an image on the clipboard enables it
    // The enabled states are worked out again after the clipboard is emptied; the other way round,
    // Paste could keep the state it had with an image there.
    actions.updateAll();
    for (int id : {57643, 57635, 57634, 57637, 57680, 57681})
        EXPECT_FALSE(actions.action(id)->isEnabled()) << id;
    // Of the look commands only some are tried, among them both ends of the two id runs in the
    // menu, 205 to 210 and 215 to 218.
    for (int id : {57600, 57601, 57603, 57604, 57607, 57609, 57606, 57665, 59393, 59392, 205,
                   210,   215,   218,   32771, 32783, 32772, 32784, 32785, 32786, 57664, 126})
        EXPECT_TRUE(actions.action(id)->isEnabled()) << id;
    EXPECT_FALSE(actions.action(57616)->isEnabled()) << "Recent File with no recent file";
}

TEST_F(AppMenus, ToolbarButtonsAndSeparatorsInOrder) {
    CommandToolBar* bar = app_->mainFrame()->toolBar();
    EXPECT_EQ(bar->windowTitle(), "Standard");
    // A 0 in this list stands for a separator.
    EXPECT_EQ(bar->buttons(),
              (QList<int>{57600, 57601, 57603, 0, 57635, 57634, 57637, 0, 57607, 57664}));
    EXPECT_EQ(bar->iconSize(), QSize(16, 15));
    // The same list is built again from the actions really on the bar, so that what the bar
    // reports and what it shows cannot drift apart.
    QList<int> shown;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) {
            shown << 0;
        } else if (CommandActions::commandId(a)) {
            // An action without a command id is passed over, so it does not count as a button.
            shown << CommandActions::commandId(a);
        }
    }
    EXPECT_EQ(shown, bar->buttons());
    for (int id : bar->buttons())
        if (id) {
            EXPECT_FALSE(app_->mainFrame()->actions().action(id)->icon().isNull()) << id;
        }
    ASSERT_NE(bar->customizeButton(), nullptr);
    EXPECT_EQ(bar->actions().last()->isSeparator(), false);
}

TEST_F(AppMenus, StatusBarShowsReadyIndicatorsAndPrompts) {
    CMainFrame* frame = app_->mainFrame();
    EXPECT_EQ(frame->messagePane()->text(), "Ready");
    for (int id : {59137, 59138, 59139}) ASSERT_NE(frame->indicator(id), nullptr) << id;
    CommandActions& actions = frame->actions();
    EXPECT_EQ(actions.action(57601)->statusTip(), "Open an existing document");
    // The tooltip carries the accelerator in brackets where there is one; About, next, has none
    // and shows its name alone.
    EXPECT_EQ(actions.action(57601)->toolTip(), "Open (Ctrl+O)");
    EXPECT_EQ(actions.action(57664)->toolTip(), "About");
    EXPECT_EQ(actions.action(57604)->statusTip(), "Save the active document with a new name");
    EXPECT_EQ(actions.action(57664)->statusTip(),
              "Display program information, version number and copyright");
    // These two commands have no prompt, and their tips must stay empty instead of borrowing other
    // text.
    EXPECT_TRUE(actions.action(32771)->statusTip().isEmpty());
    EXPECT_TRUE(actions.action(32772)->statusTip().isEmpty());
    // A prompt covers "Ready" while it shows and gives it back afterwards.
    frame->statusBar()->showMessage(actions.action(57601)->statusTip());
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Open an existing document");
    frame->statusBar()->clearMessage();
    // isHidden() tells whether the pane itself was hidden, so the check does not depend on the
    // window being on screen.
    EXPECT_FALSE(frame->messagePane()->isHidden());
}

TEST_F(AppMenus, RightClickInTheViewShowsTheEditPopup) {
    QGuiApplication::clipboard()->clear();  // nothing to paste
    CTeselView* view = app_->view();
    const QPoint at(50, 40);
    QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // The release names the right button as its cause but reports no button still held, as a real
    // one does.
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    // Sent to the viewport, where a scroll area gets its mouse events. sendEvent() returns after
    // delivery, so the menu can be checked at once.
    QApplication::sendEvent(view->viewport(), &press);
    EXPECT_FALSE(view->contextMenu()->isVisible()) << "the menu opens on the release";
    QApplication::sendEvent(view->viewport(), &release);
    QMenu* menu = view->contextMenu();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->objectName(), "Edit");
    QStringList got;
    describe(menu->actions(), 0, got);
    EXPECT_EQ(got, (QStringList{"Cu&t | 57635 | Ctrl+X", "&Copy | 57634 | Ctrl+C",
                                "&Paste | 57637 | Ctrl+V"}));
    for (QAction* a : menu->actions()) EXPECT_FALSE(a->isEnabled());
    // Closed by hand, since an open popup would go on taking the input.
    menu->close();
}

TEST_F(AppMenus, RecentFilesFillTheFileMenu) {
    app_->addToRecentFileList(QStringLiteral("/tmp/a.bmp"));
    app_->addToRecentFileList(QStringLiteral("/tmp/b.bmp"));
    app_->addToRecentFileList(QStringLiteral("/tmp/a.bmp"));
    // Adding a.bmp again moves it to the front without a second entry: a, then b a, then a b.
    EXPECT_EQ(app_->recentFiles(), (QStringList{"/tmp/a.bmp", "/tmp/b.bmp"}));
    for (const char* f : {"/tmp/c.bmp", "/tmp/d.bmp", "/tmp/e.bmp"})
        app_->addToRecentFileList(QString::fromLatin1(f));
    // Five different files have been added by now, which would give e d c a b; the list keeps
    // four, so b.bmp, the oldest, drops out.
    EXPECT_EQ(app_->recentFiles().size(), 4);
    EXPECT_EQ(app_->recentFiles().first(), "/tmp/e.bmp");

    QMenu* file = app_->mainFrame()->actions().menuHolding(ID_FILE_MRU_FILE1);
    ASSERT_NE(file, nullptr);
    // The items are filled in when the menu is about to open; sending the signal does that without
    // showing it.
    emit file->aboutToShow();
    QStringList texts;
    for (QAction* a : file->actions()) {
        const int id = CommandActions::commandId(a);
        // Four ids, 57616 to 57619, one for each entry the list can hold.
        if (id >= 57616 && id < 57620) {
            texts << a->text();
            EXPECT_TRUE(a->isEnabled());
        }
    }
    // The newest file comes first, and its place in the list is its mnemonic digit.
    EXPECT_EQ(texts,
              (QStringList{"&1 /tmp/e.bmp", "&2 /tmp/d.bmp", "&3 /tmp/c.bmp", "&4 /tmp/a.bmp"}));
}

}  // namespace
}  // namespace tesel::app::test
