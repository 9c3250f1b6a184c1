// The toolbars the user arranges: buttons added and removed, toolbars of the user's own, all kept
// in the settings for the next start.
#include <QAction>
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

TEST_F(Toolbars, UserToolbarsTakeTheTenReservedIdsAndComeBackAtTheNextStart) {
    CMainFrame* frame = app_->mainFrame();
    QList<int> ids;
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
    for (int id = 59432; id <= 59441; ++id) expected << id;
    EXPECT_EQ(ids, expected);

    frame->userToolbars()[0]->setButtons({ID_CREC_REG_CUDA, 0, ID_CONFIGURACION_CUDA});
    frame->renameUserToolbar(frame->userToolbars()[1], QStringLiteral("Mía"));
    frame->deleteUserToolbar(frame->userToolbars()[2]);
    frame->toolBar()->removeButtonAt(0);

    start();
    frame = app_->mainFrame();
    ASSERT_EQ(frame->userToolbars().size(), 9);
    EXPECT_EQ(frame->userToolbars()[0]->buttons(),
              (QList<int>{ID_CREC_REG_CUDA, 0, ID_CONFIGURACION_CUDA}));
    EXPECT_EQ(frame->userToolbars()[1]->windowTitle(), QString::fromUtf8("Mía"));
    EXPECT_EQ(frame->toolBar()->buttons().first(), ID_FILE_OPEN);
    for (CommandToolBar* bar : frame->userToolbars()) EXPECT_NE(bar->customizeButton(), nullptr);
    frame->toolBar()->reset();
    EXPECT_EQ(frame->toolBar()->buttons(), frame->toolBar()->defaultButtons());
}

TEST_F(Toolbars, PaneMenuListsTheToolbarsAndCustomize) {
    CMainFrame* frame = app_->mainFrame();
    frame->createUserToolbar(QStringLiteral("Segmentar"));
    std::unique_ptr<QMenu> menu(frame->createPopupMenu());
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"Standard", "Segmentar", "-", "Customize..."}));
    EXPECT_TRUE(menu->actions()[0]->isChecked());

    runCommand(*app_, ID_VIEW_TOOLBAR);
    EXPECT_TRUE(frame->toolBar()->isHidden());
    runCommand(*app_, ID_VIEW_TOOLBAR);
    EXPECT_FALSE(frame->toolBar()->isHidden());
}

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
    dialog->close();
    QApplication::processEvents();
    EXPECT_FALSE(CommandToolBar::customizeMode());
}

TEST_F(Toolbars, DropsLandBeforeTheButtonUnderThePointer) {
    CommandToolBar* bar = app_->mainFrame()->toolBar();
    app_->mainFrame()->show();
    QApplication::processEvents();
    const QList<QAction*> actions = bar->actions();
    QWidget* open = bar->widgetForAction(app_->mainFrame()->actions().action(ID_FILE_OPEN));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(bar->dropIndexAt(open->geometry().topLeft() + QPoint(1, 1)), 1);
    EXPECT_EQ(bar->dropIndexAt(QPoint(bar->width() - 2, bar->height() / 2)),
              bar->buttons().size());
    bar->insertButton(1, ID_CREC_REG_CUDA);
    EXPECT_EQ(bar->buttons()[1], ID_CREC_REG_CUDA);
}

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
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(frame->statusBar()->isHidden());
}

}  // namespace
}  // namespace tesel::app::test
