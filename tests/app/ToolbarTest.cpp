// The toolbars the user arranges: buttons added and removed, toolbars of the user's own, all kept
// in the settings for the next start.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "app/CMainFrame.h"
#include "app/CommandActions.h"
#include "app/CommandToolBar.h"
#include "app/CustomizeDialog.h"
#include "app/Resources.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

using Toolbars = AppTest;

// Fills the range of ids, changes a toolbar in each possible way, then restarts and looks for the
// same arrangement.
TEST_F(Toolbars, UserToolbarsTakeTheTenReservedIdsAndComeBackAtTheNextStart) {
    CMainFrame* frame = app_->mainFrame();
    QList<int> ids;
    // The eleventh round asks for one toolbar more than there are ids, and must get null.
    for (int i = 0; i < 11; ++i) {
        CommandToolBar* bar = frame->createUserToolbar(QStringLiteral("Custom %1").arg(i + 1));
        if (i < 10) {
            ASSERT_NE(bar, nullptr);
            ids << bar->id();
            ASSERT_NE(bar->customizeButton(), nullptr) << "a new toolbar gets the customise button";
        } else {
            EXPECT_EQ(bar, nullptr) << "only ten user toolbars";
        }
    }
    QList<int> expected;
    // The ids are handed out in ascending order without gaps, from 59432 to 59441, so the lists
    // are compared as they stand.
    for (int id = 59432; id <= 59441; ++id) expected << id;
    EXPECT_EQ(ids, expected);

    // The 0 between the two commands is an entry of its own and must come back in its place after
    // the restart.
    frame->userToolbars()[0]->setButtons({ID_CREC_REG_CUDA, 0, ID_CONFIGURACION_CUDA});
    frame->renameUserToolbar(frame->userToolbars()[1], QStringLiteral("Mía"));
    // Deleted after the toolbars at 0 and 1 were changed, so their indexes stay good; nine of the
    // ten remain.
    frame->deleteUserToolbar(frame->userToolbars()[2]);
    frame->toolBar()->removeButtonAt(0);

    // The restart brings a new main frame, so the old pointer is replaced before it is used again.
    start();
    frame = app_->mainFrame();
    ASSERT_EQ(frame->userToolbars().size(), 9);
    EXPECT_EQ(frame->userToolbars()[0]->buttons(),
              (QList<int>{ID_CREC_REG_CUDA, 0, ID_CONFIGURACION_CUDA}));
    EXPECT_EQ(frame->userToolbars()[1]->windowTitle(), QString::fromUtf8("Mía"));
    EXPECT_EQ(frame->toolBar()->buttons().first(), ID_FILE_OPEN);
    for (CommandToolBar* bar : frame->userToolbars()) EXPECT_NE(bar->customizeButton(), nullptr);
    // Runs last because it discards the removal that was just checked.
    frame->toolBar()->reset();
    EXPECT_EQ(frame->toolBar()->buttons(), frame->toolBar()->defaultButtons());
}

// Each position goes through a full stop and start, so a drift of even one pixel in saving or
// restoring shows in pos().
TEST_F(Toolbars, TheWindowComesBackWhereAndAsLargeAsItWas) {
    // Where no window manager frames it, the window stands at the screen's top left corner;
    // it must not creep down by a title bar's height at each start.
    for (const QPoint at : {QPoint(0, 0), QPoint(40, 60)}) {
        app_->mainFrame()->move(at);
        app_->mainFrame()->resize(700, 500);
        QApplication::processEvents();
        // Stopping comes first because the assignment below constructs the new program before it
        // releases whatever app_ still holds.
        stop();
        app_ = std::make_unique<CTeselApp>();
        ASSERT_TRUE(app_->InitInstance());
        QApplication::processEvents();
        EXPECT_EQ(app_->mainFrame()->pos(), at);
        EXPECT_EQ(app_->mainFrame()->size(), QSize(700, 500));
    }
}

// Checks the order and the texts of the menu, then that the command for the standard toolbar hides
// it and shows it again.
TEST_F(Toolbars, PaneMenuListsTheToolbarsAndCustomize) {
    CMainFrame* frame = app_->mainFrame();
    frame->createUserToolbar(QStringLiteral("Segmentar"));
    // Qt leaves a menu from createPopupMenu to its caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(frame->createPopupMenu());
    QStringList texts;
    // Separators become "-", so one comparison covers both the order and the grouping.
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"Standard", "Segmentar", "-", "Customize..."}));
    EXPECT_TRUE(menu->actions()[0]->isChecked());

    // isHidden tells whether the toolbar itself was hidden, not whether the window is on screen,
    // so the frame need not be shown here.
    runCommand(*app_, ID_VIEW_TOOLBAR);
    EXPECT_TRUE(frame->toolBar()->isHidden());
    runCommand(*app_, ID_VIEW_TOOLBAR);
    EXPECT_FALSE(frame->toolBar()->isHidden());
}

// The dialog is modeless: the command returns while it is open, and the test goes on to use it
// directly.
TEST_F(Toolbars, CustomizeOpensWithoutWaitingAndMakesToolbars) {
    runCommand(*app_, ID_VIEW_CUSTOMIZE);
    CustomizeDialog* dialog = app_->mainFrame()->customizeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(CommandToolBar::customizeMode()) << "buttons move freely while it is open";
    dialog->newToolbar(QStringLiteral("Nueva"));
    ASSERT_EQ(app_->mainFrame()->userToolbars().size(), 1);
    EXPECT_EQ(app_->mainFrame()->userToolbars()[0]->id(), 59432);
    // Customise mode is shared by all toolbars through a static method, so closing the dialog has
    // to switch it off again.
    dialog->close();
    QApplication::processEvents();
    EXPECT_FALSE(CommandToolBar::customizeMode());
}

// Three things must agree on whether the toolbar shows: the widget, the checked state of its
// action and its row in the dialog.
TEST_F(Toolbars, ANewToolbarIsShownAndItsCheckBoxInCustomizeSaysSo) {
    CMainFrame* frame = app_->mainFrame();
    frame->show();
    QApplication::processEvents();
    runCommand(*app_, ID_VIEW_CUSTOMIZE);
    CustomizeDialog* dialog = frame->customizeDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->newToolbar(QStringLiteral("Nueva"));
    ASSERT_EQ(frame->userToolbars().size(), 1);
    CommandToolBar* bar = frame->userToolbars()[0];
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(frame->actions().action(bar->id())->isChecked());
    // The new toolbar stands in the second row, index 1.
    QListWidgetItem* item = dialog->toolbars()->item(1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->checkState(), Qt::Checked);

    // Unticking hides it, ticking shows it again; ticking what is shown changes nothing.
    item->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(bar->isHidden());
    item->setCheckState(Qt::Checked);
    EXPECT_FALSE(bar->isHidden());
    // Here the toolbar is hidden through the list but shown through its command. The tick that
    // follows must set the state rather than flip it: a flip would hide a toolbar that is already
    // visible.
    item->setCheckState(Qt::Unchecked);
    runCommand(*app_, bar->id());  // shown again through the View menu
    item->setCheckState(Qt::Checked);
    EXPECT_FALSE(bar->isHidden());
    dialog->close();
}

// A drop index counts buttons and names the place before which the new one goes.
TEST_F(Toolbars, DropsLandBeforeTheButtonUnderThePointer) {
    CommandToolBar* bar = app_->mainFrame()->toolBar();
    app_->mainFrame()->show();
    QApplication::processEvents();
    const QList<QAction*> actions = bar->actions();
    QWidget* open = bar->widgetForAction(app_->mainFrame()->actions().action(ID_FILE_OPEN));
    ASSERT_NE(open, nullptr);
    // Just inside the corner of Open, which is the second button, so the drop goes before index 1.
    EXPECT_EQ(bar->dropIndexAt(open->geometry().topLeft() + QPoint(1, 1)), 1);
    // Near the right end no button lies under the pointer, and the index equals the number of
    // buttons: the drop appends.
    EXPECT_EQ(bar->dropIndexAt(QPoint(bar->width() - 2, bar->height() / 2)), bar->buttons().size());
    bar->insertButton(1, ID_CREC_REG_CUDA);
    EXPECT_EQ(bar->buttons()[1], ID_CREC_REG_CUDA);
}

// The button used here toggles the status bar, so whether a click ran the command can be read from
// the window.
TEST_F(Toolbars, AnAltClickPicksTheButtonUpInsteadOfRunningIt) {
    CMainFrame* frame = app_->mainFrame();
    CommandToolBar* bar = frame->createUserToolbar(QStringLiteral("Barras"));
    bar->setButtons({ID_VIEW_STATUS_BAR});
    frame->show();
    QApplication::processEvents();
    QWidget* button = bar->widgetForAction(frame->actions().action(ID_VIEW_STATUS_BAR));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::AltModifier);
    EXPECT_FALSE(frame->statusBar()->isHidden());
    // The plain click proves the button does work, so the status bar left alone above was the
    // effect of Alt.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(frame->statusBar()->isHidden());
}

// Emits aboutToShow first, as opening the menu would, so that its contents are brought up to date.
// Separators are skipped and an action without a command id counts as -1. Visibility is not looked
// at.
QList<int> shownIds(QMenu* menu) {
    emit menu->aboutToShow();
    QList<int> ids;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        ids << (CommandActions::commandId(a) ? CommandActions::commandId(a) : -1);
    }
    return ids;
}

// Compares the menus whole, then shortened, then after one use, after a restart and with the
// option switched off.
TEST_F(Toolbars, MenusCanShowOnlyBasicAndRecentlyUsedCommands) {
    CommandActions& actions = app_->mainFrame()->actions();
    QMenu* file = actions.menuHolding(ID_FILE_NEW);
    QMenu* segmentacion = actions.menuHolding(ID_CREC_REG_CUDA);
    const QList<int> wholeFile{57600, 57601, 57603, 57604, 32781, 32782,
                               57607, 57609, 57606, 57616, 57665};
    EXPECT_EQ(shownIds(file), wholeFile) << "whole menus unless the user asks otherwise";

    runCommand(*app_, ID_VIEW_CUSTOMIZE);
    app_->mainFrame()->customizeDialog()->recentlyUsedMenus()->setChecked(true);
    // -1: the item that shows the rest.
    EXPECT_EQ(shownIds(file), (QList<int>{57600, 57601, 57603, 57607, 57616, 57665, -1}));
    // None of this menu's commands is a basic one, so only the item for the rest is left.
    EXPECT_EQ(shownIds(segmentacion), QList<int>{-1});
    EXPECT_FALSE(
        app_->mainFrame()->toolBar()->widgetForAction(actions.action(ID_EDIT_COPY))->isHidden())
        << "the toolbar keeps its buttons";

    // A refused command counts as used too; the single message is its refusal.
    runCommand(*app_, ID_CREC_REG_CUDA);  // used once (refused: no image): it shows from now on
    EXPECT_EQ(prompts_.messages.size(), 1);
    // "Regiones", not used yet, waits behind the item that shows the rest.
    EXPECT_EQ(shownIds(segmentacion), (QList<int>{ID_CREC_REG_CUDA, -1}));

    // The menus above belonged to the program before the restart, so they are looked up again.
    start();
    EXPECT_EQ(shownIds(app_->mainFrame()->actions().menuHolding(ID_CREC_REG_CUDA)),
              (QList<int>{ID_CREC_REG_CUDA, -1}))
        << "kept in the settings";
    app_->mainFrame()->actions().setRecentlyUsedMenus(false);
    EXPECT_EQ(shownIds(app_->mainFrame()->actions().menuHolding(ID_FILE_NEW)), wholeFile);
}

TEST_F(Toolbars, UserImagesComeFromUserImagesBmpInTheWorkingFolder) {
    // Two images of 16 × 15 side by side: number 0 red, number 1 blue.
    QImage strip(32, 15, QImage::Format_RGB888);
    strip.fill(Qt::red);
    for (int y = 0; y < 15; ++y)
        for (int x = 16; x < 32; ++x) strip.setPixelColor(x, y, Qt::blue);
    ASSERT_TRUE(strip.save(dir_.filePath("UserImages.bmp"), "BMP"));
    const QString before = QDir::currentPath();
    // Set before start(), because the file is looked for in the working folder at the start.
    QDir::setCurrent(dir_.path());
    start();
    CMainFrame* frame = app_->mainFrame();
    ASSERT_EQ(frame->userImages().size(), 2);
    frame->setUserImage(ID_FILE_OPEN, 1);
    // Goes through app_ on each call, so it also serves after a restart. It samples the middle of
    // the icon, away from its edges.
    auto colour = [&] {
        return app_->mainFrame()
            ->actions()
            .action(ID_FILE_OPEN)
            ->icon()
            .pixmap(16, 15)
            .toImage()
            .pixelColor(8, 7);
    };
    EXPECT_EQ(colour(), QColor(Qt::blue));
    start();
    EXPECT_EQ(colour(), QColor(Qt::blue)) << "kept in the settings";
    // -1 takes the user's image off the command again.
    app_->mainFrame()->setUserImage(ID_FILE_OPEN, -1);
    EXPECT_NE(colour(), QColor(Qt::blue));

    // Too large a file is not read.
    QImage big(640, 480, QImage::Format_RGB888);
    big.fill(Qt::green);
    // 640 × 480 × 3 = 921600 bytes of rows and 54 of headers.
    ASSERT_TRUE(big.save(dir_.filePath("UserImages.bmp"), "BMP"));  // 921654 bytes
    start();
    EXPECT_TRUE(app_->mainFrame()->userImages().isEmpty());
    // The working folder belongs to the whole process, so later tests would inherit it.
    QDir::setCurrent(before);
}

}  // namespace
}  // namespace tesel::app::test
