// The application looks: radio mark, style and palette, stored at once and read at the next start.
#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QStyle>

#include "app/CMainFrame.h"
#include "app/CommandActions.h"
#include "app/Resources.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

using Looks = AppTest;

QList<int> checkedLooks(CTeselApp& app) {
    CommandActions& actions = app.mainFrame()->actions();
    actions.updateAll();
    QList<int> checked;
    for (int id = 205; id <= 219; ++id)
        if (actions.action(id)->isChecked()) checked << id;
    return checked;
}

int storedLook() {
    return QSettings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName))
        .value("ApplicationLook", -1)
        .toInt();
}

TEST_F(Looks, FirstStartUsesWindows7WithNoRadioMarkOnTheMenu) {
    EXPECT_EQ(app_->m_appLook, 219u);
    EXPECT_TRUE(checkedLooks(*app_).isEmpty());
    EXPECT_EQ(storedLook(), -1) << "nothing is stored before a look is chosen";
}

TEST_F(Looks, ChoosingALookStoresItAtOnceAndTheNextStartUsesIt) {
    const QColor before = QApplication::palette().color(QPalette::Window);
    runCommand(*app_, ID_VIEW_APPLOOK_OFF_2007_BLACK);
    EXPECT_EQ(storedLook(), 216);
    EXPECT_EQ(checkedLooks(*app_), QList<int>{216});
    EXPECT_NE(QApplication::palette().color(QPalette::Window), before);

    runCommand(*app_, ID_VIEW_APPLOOK_WIN_2000);
    EXPECT_EQ(storedLook(), 205);
    EXPECT_EQ(checkedLooks(*app_), QList<int>{205});
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");

    start();
    EXPECT_EQ(app_->m_appLook, 205u);
    EXPECT_EQ(checkedLooks(*app_), QList<int>{205});
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
}

TEST_F(Looks, EveryLookHasItsOwnColours) {
    QSet<QRgb> windows;
    for (int id : {205, 206, 207, 208, 209, 210, 215, 216, 217, 218, 219}) {
        runCommand(*app_, id);
        windows.insert(QApplication::palette().color(QPalette::Window).rgb());
    }
    EXPECT_GE(windows.size(), 9);
}

}  // namespace
}  // namespace tesel::app::test
