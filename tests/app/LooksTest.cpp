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

// Refreshes the actions first, because the check marks are read from the actions and not from
// m_appLook. The ids come back in ascending order, so a single chosen look gives a list of one,
// and two marks at once would show up as a longer list.
QList<int> checkedLooks(CTeselApp& app) {
    CommandActions& actions = app.mainFrame()->actions();
    actions.updateAll();
    QList<int> checked;
    // The range also takes in ids the menu does not list (211 to 214 and 219). action() must still
    // return an action for each, as the result is used without a null check.
    for (int id = 205; id <= 219; ++id)
        if (actions.action(id)->isChecked()) checked << id;
    return checked;
}

// Opens its own QSettings on each call, so the tests see what was stored and not what the running
// application holds in memory. -1 means the key is absent.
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

    // From here on app_ is read again, since the look must now come from the settings: 205, not
    // the 219 of a first start.
    start();
    EXPECT_EQ(app_->m_appLook, 205u);
    EXPECT_EQ(checkedLooks(*app_), QList<int>{205});
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
}

TEST_F(Looks, EveryLookShowsInTheBarsColours) {
    // The bars' colour is what the user sees change: two looks drawn by the same Qt style must
    // differ there by more than a barely visible shade.
    struct Shown {
        int id;
        QString style;
        QColor window;
    };
    QList<Shown> shown;
    for (int id : {205, 206, 207, 208, 209, 210, 215, 216, 217, 218, 219}) {
        runCommand(*app_, id);
        shown.append({id, QApplication::style()->name().toLower(),
                      QApplication::palette().color(QPalette::Window)});
    }
    for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            const Shown& a = shown[i];
            const Shown& b = shown[j];
            if (a.style != b.style) continue;
            // The distance is the largest difference in one channel. Windows of (200, 200, 200)
            // and (205, 215, 230) are 30 apart and pass; a difference of 19 in all three channels
            // fails.
            const int apart = std::max({std::abs(a.window.red() - b.window.red()),
                                        std::abs(a.window.green() - b.window.green()),
                                        std::abs(a.window.blue() - b.window.blue())});
            EXPECT_GE(apart, 20) << a.id << " and " << b.id << " look alike";
        }
}

}  // namespace
}  // namespace tesel::app::test
