// "Regiones": its dialog opens with the regions method's defaults and then with the values the
// live tuning panel and the dialog last held for the method, and its OK runs the regions method
// as "Crec Reg CUDA" runs the tiles method: one step, the status bar's summary, the picture.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "app/CMainFrame.h"
#include "app/COpcionesCrecRegDialog.h"
#include "app/CommandActions.h"
#include "app/LiveTuningPanel.h"
#include "app/RegionsDialog.h"
#include "app/Resources.h"
#include "app/Workbench.h"
#include "document/CTeselDoc.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

// What the dialog showed when it opened.
struct Shown {
    QString title;
    QString focused;
    bool joinIterations = true;
    ParametrosSegmentacion values;
};

class Regiones : public AppTest {
  protected:
    LiveTuningPanel& panel() { return app_->workbench()->panel(); }

    // "Regiones" with `work` done in its dialog; what it showed on opening.
    Shown runRegiones(const std::function<void(RegionsDialog&)>& work) {
        Shown shown;
        onNextModal([&](QWidget* w) {
            auto* d = qobject_cast<RegionsDialog*>(w);
            ASSERT_NE(d, nullptr);
            shown.title = d->windowTitle();
            shown.focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            shown.joinIterations = d->findChild<QSpinBox*>(QStringLiteral("joinIterations"));
            shown.values = d->parameters();
            work(*d);
        });
        runCommand(*app_, ID_REGIONES);
        return shown;
    }
    static void pressEnter(RegionsDialog& d) { QTest::keyClick(d.focusWidget(), Qt::Key_Return); }

    // The coffee cup segmented with `p` outside the window program.
    static QByteArray segmented(const ParametrosSegmentacion& p) {
        ImagenBMP image;
        if (!image.loadBMP(coffeePath().toStdWString())) return {};
        if (!segmentarImagen(image, p).ok()) return {};
        return QByteArray(reinterpret_cast<const char*>(image.pixelRows),
                          qsizetype(image.infoHeader->biSizeImage));
    }
};

TEST_F(Regiones, SitsBesideCrecRegCudaAndEnterRunsTheMethodsDefaultsAsOneStep) {
    TESEL_NEED_IMAGE();
    EXPECT_EQ(app_->mainFrame()->actions().menuHolding(ID_REGIONES),
              app_->mainFrame()->actions().menuHolding(ID_CREC_REG_CUDA));
    const QByteArray photograph = imageRows();
    const ParametrosSegmentacion defaults =
        ParametrosSegmentacion::defaultsFor(SegmentationMethod::Regions);
    const Shown shown = runRegiones(pressEnter);
    EXPECT_EQ(shown.title, "Regiones");
    EXPECT_EQ(shown.focused, "1") << "OK has the focus";
    EXPECT_FALSE(shown.joinIterations) << "the method has no join iterations";
    EXPECT_EQ(shown.values, defaults);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();

    const QByteArray expected = segmented(defaults);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(imageRows(), expected);
    const auto regions = app_->document()->estado().regiones;
    ASSERT_TRUE(regions);
    EXPECT_EQ(regions->metodo, SegmentationMethod::Regions);
    // The status bar sums the run up in regions; the method leaves no pixel without one.
    const QString summary = app_->mainFrame()->runPane()->text();
    EXPECT_TRUE(summary.startsWith(
        QStringLiteral("%1 regiones · 100.0 % marcado · ").arg(regions->cantidad())))
        << summary.toStdString();
    EXPECT_TRUE(app_->document()->IsModified());
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), photograph);
    runCommand(*app_, ID_EDIT_REDO);
    EXPECT_EQ(imageRows(), expected);

    // "Crec Reg CUDA" keeps its own 50, 50, 0.2, 0.2.
    QStringList texts;
    onNextModal([&](QWidget* w) {
        auto* d = qobject_cast<COpcionesCrecRegDialog*>(w);
        ASSERT_NE(d, nullptr);
        for (int id : {1002, 1003, 1004, 1005}) texts << d->edit(id)->text();
        d->reject();
    });
    runCommand(*app_, ID_CREC_REG_CUDA);
    EXPECT_EQ(texts, (QStringList{"50", "50", "0.2", "0.2"}));
}

TEST_F(Regiones, TheDialogAndThePanelShareTheMethodsLastValues) {
    TESEL_NEED_IMAGE();
    // The panel's values for the method open the dialog.
    ASSERT_EQ(panel().method(), SegmentationMethod::Regions);
    panel().growIterations()->setValue(25);
    panel().growThreshold()->setValue(0.03f);
    panel().joinThreshold()->setValue(0.2f);
    ParametrosSegmentacion fromPanel =
        ParametrosSegmentacion::defaultsFor(SegmentationMethod::Regions);
    fromPanel.iteracionesCrecReg = 25;
    fromPanel.umbralCrecReg = 0.03f;
    fromPanel.umbralJuntarReg = 0.2f;
    EXPECT_EQ(runRegiones([](RegionsDialog& d) { d.reject(); }).values, fromPanel);

    // Values set in the dialog and cancelled go nowhere.
    runRegiones([](RegionsDialog& d) {
        d.growIterations()->setValue(7);
        QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(panel().parameters(), fromPanel);
    EXPECT_FALSE(app_->document()->estado().esResultado()) << "nothing ran";

    // Values typed in the dialog and run go back to the panel and to the next opening.
    ParametrosSegmentacion fromDialog = fromPanel;
    fromDialog.iteracionesCrecReg = 40;
    fromDialog.umbralCrecReg = 0.07f;
    fromDialog.umbralJuntarReg = 0.012f;
    runRegiones([](RegionsDialog& d) {
        d.growIterations()->setValue(40);
        d.growThreshold()->setValue(0.07f);
        QDoubleSpinBox* join = d.joinThreshold()->box();
        join->selectAll();
        QTest::keyClicks(join, QStringLiteral("0.012"));
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(imageRows(), segmented(fromDialog)) << "run with the values typed";
    EXPECT_EQ(panel().parameters(), fromDialog);
    EXPECT_EQ(runRegiones([](RegionsDialog& d) { d.reject(); }).values, fromDialog);

    // With the other method chosen the panel keeps showing it; the regions method's values
    // still go both ways.
    panel().methodChooser()->setCurrentIndex(1);
    const ParametrosSegmentacion tiles = panel().parameters();
    EXPECT_EQ(runRegiones([](RegionsDialog& d) {
                  d.growIterations()->setValue(60);
                  QTest::mouseClick(d.okButton(), Qt::LeftButton);
              }).values,
              fromDialog);
    EXPECT_EQ(panel().parameters(), tiles);
    fromDialog.iteracionesCrecReg = 60;
    EXPECT_EQ(panel().valuesFor(SegmentationMethod::Regions), fromDialog);
    panel().methodChooser()->setCurrentIndex(0);
    EXPECT_EQ(panel().parameters(), fromDialog);
}

}  // namespace
}  // namespace tesel::app::test
