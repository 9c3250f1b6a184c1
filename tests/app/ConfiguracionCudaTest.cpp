// "Configuracion CUDA": the report, the ranked device list and the choice of the device.
#include <QAbstractItemView>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cstring>

#include "app/CConfiguracionCUDADialog.h"
#include "app/Resources.h"
#include "document/CTeselDoc.h"
#include "platform/gpu/Platform.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

// Four devices of which 3 and 1 qualify, 3 scoring higher; 0 may not compute and 2 is an
// emulation device.
const char* const kFourDevices = R"(driver 4000
device name="Prohibida" major=2 minor=0 multiprocessors=30 clock=1500000 mode=2
device name="GPU lenta" major=1 minor=3 multiprocessors=4 clock=1000000
device name="Emulada" major=9999 minor=9999 multiprocessors=64 clock=2000000
device name="GPU rápida" major=2 minor=1 multiprocessors=16 clock=1500000
)";

// Every test of this fixture gets an application started on the four-device platform above. SetUp
// installs that platform, open() runs the menu command and records what the dialog shows, and the
// test then compares the record with the engine's and the runtime's state.
class ConfiguracionCuda : public AppTest {
  protected:
    void SetUp() override {
        setPrompts(&prompts_);
        tesel::gpu::PlatformDescription platform;
        int line = 0;
        std::string error;
        ASSERT_TRUE(tesel::gpu::parsePlatformDescription(kFourDevices, platform, line, error))
            << error;
        // The platform has to be in place before start(), so that the application meets these four
        // devices when it comes up. A parse failure above returns from SetUp before either call.
        tesel::gpu::usePlatform(platform);
        start();
    }

    // The dialog as the command opens it: its list, its selection and its report.
    struct Seen {
        QStringList names;
        QList<int> values;
        // Neither a row number nor Qt's -1 for "no selection", so a dialog that never opened
        // cannot pass for one with an expected selection.
        int current = -2;
        QString report;
    };

    // The handler is registered first because runCommand returns only after the modal dialog has
    // closed. It fills `seen` before calling `work`, so the record holds the dialog as it opened,
    // without the changes `work` makes. `work` must close the dialog, by a button or reject(), or
    // the command never ends.
    Seen open(const std::function<void(CConfiguracionCUDADialog&)>& work) {
        Seen seen;
        onNextModal([&](QWidget* w) {
            auto* d = qobject_cast<CConfiguracionCUDADialog*>(w);
            ASSERT_NE(d, nullptr);
            for (int i = 0; i < d->m_deviceCombo->count(); ++i) {
                seen.names << d->m_deviceCombo->itemText(i);
                seen.values << d->m_deviceCombo->itemData(i).toInt();
            }
            seen.current = d->m_deviceCombo->currentIndex();
            seen.report = d->m_reportEdit->toPlainText();
            work(*d);
        });
        runCommand(*app_, ID_CONFIGURACION_CUDA);
        return seen;
    }

    // An empty list means start-up found no devices. The tests that pick a second row or rely on a
    // real selection skip then.
    bool discovered() { return !app_->document()->engine().deviceIds.empty(); }
};

// Rows and device numbers are different things: row 0 carries device 3 and row 1 carries device 1.
// Picking row 1 must therefore make device 1 current, both in the engine's record and in the
// runtime itself.
TEST_F(ConfiguracionCuda, ListsTheQualifyingDevicesBestFirstAndChoosesTheSecond) {
    if (!discovered()) GTEST_SKIP() << "needs device discovery";
    ImagenCUDA& engine = app_->document()->engine();
    const Seen seen = open([](CConfiguracionCUDADialog& d) {
        d.m_deviceCombo->setCurrentIndex(1);
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(seen.names, (QStringList{QString::fromUtf8("GPU rápida"), "GPU lenta"}));
    EXPECT_EQ(seen.values, (QList<int>{3, 1}));
    EXPECT_EQ(seen.current, 0) << "device 3 is the one in use at start-up";
    EXPECT_EQ(engine.selectedDevice, 1);
    int current = -1;
    // Starting from -1 makes a call that writes nothing fail the comparison below.
    cudaGetDevice(&current);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // The next opening selects the device chosen.
    const Seen again = open([](CConfiguracionCUDADialog& d) { d.reject(); });
    EXPECT_EQ(again.current, 1);
}

TEST_F(ConfiguracionCuda, ADeviceTheRuntimeRefusesIsToldAndChangesNothing) {
    if (!discovered()) GTEST_SKIP() << "needs device discovery";
    ImagenCUDA& engine = app_->document()->engine();
    // A listed device the platform does not have: the runtime refuses it.
    engine.deviceIds.push_back(9);
    // The two lists run in parallel, one entry of properties for each id, so both must grow
    // together. The platform numbers its devices 0 to 3, which leaves 9 without a device.
    engine.deviceProps.push_back(engine.deviceProps.front());
    const int before = engine.selectedDevice;
    open([](CConfiguracionCUDADialog& d) {
        // The entry just appended is the last row.
        d.m_deviceCombo->setCurrentIndex(d.m_deviceCombo->count() - 1);
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(engine.selectedDevice, before);
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, before);
    ASSERT_EQ(prompts_.messages.size(), 1);
    // Only the beginning is compared; the reason after the colon is left open.
    EXPECT_TRUE(prompts_.messages[0].startsWith("No se ha podido usar el dispositivo 9: "))
        << prompts_.messages[0].toStdString();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The selection is moved to another row before Cancel, since cancelling an untouched dialog would
// prove nothing.
TEST_F(ConfiguracionCuda, CancelKeepsTheDeviceInUse) {
    if (!discovered()) GTEST_SKIP() << "needs device discovery";
    ImagenCUDA& engine = app_->document()->engine();
    const int before = engine.selectedDevice;
    int runtimeBefore = -1;
    cudaGetDevice(&runtimeBefore);
    open([](CConfiguracionCUDADialog& d) {
        d.m_deviceCombo->setCurrentIndex(1);
        QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    });
    int runtimeAfter = -1;
    cudaGetDevice(&runtimeAfter);
    EXPECT_EQ(engine.selectedDevice, before);
    EXPECT_EQ(runtimeAfter, runtimeBefore);
}

TEST_F(ConfiguracionCuda, ShowsTheReportWithItsLinesAndTabs) {
    ImagenCUDA& engine = app_->document()->engine();
    // Empties the stream, so that the text written next is the whole report.
    engine.diagnosticReport.str(L"");
    engine.diagnosticReport
        << L"Diagnóstico de CUDA\r\n==\r\n\r\nDetección:\t\t\tPASS\r\nFAIL:\nfin";
    const Seen seen = open([](CConfiguracionCUDADialog& d) { d.reject(); });
    // Each "\r\n" becomes one "\n", the bare "\n" after "FAIL:" stays a single break, and the
    // three tabs survive.
    EXPECT_EQ(seen.report,
              QString::fromUtf8("Diagnóstico de CUDA\n==\n\nDetección:\t\t\tPASS\nFAIL:\nfin"));
}

TEST(ConfiguracionCudaWithoutDevices, OffersNingunaAndOkMakesDeviceZeroCurrent) {
    tesel::gpu::PlatformDescription noDriver;
    noDriver.driverVersion = 0;
    tesel::gpu::usePlatform(noDriver);
    CTeselDoc document;
    ImagenCUDA& engine = document.engine();
    // Clearing the lists by hand makes the test independent of what the document found for itself.
    engine.deviceIds.clear();
    engine.deviceProps.clear();
    engine.selectedDevice = 0;
    CConfiguracionCUDADialog d(document);
    d.show();
    ASSERT_EQ(d.m_deviceCombo->count(), 1);
    EXPECT_EQ(d.m_deviceCombo->itemText(0), "(Ninguna)");
    EXPECT_EQ(d.m_deviceCombo->itemData(0).toInt(), 0);
    EXPECT_EQ(d.m_deviceCombo->currentIndex(), 0);
    // Set after the dialog is built: the 0 checked below can then only come from OK, not from the
    // earlier assignment.
    engine.selectedDevice = 5;
    QTest::mouseClick(d.okButton(), Qt::LeftButton);
    EXPECT_EQ(engine.selectedDevice, 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a refused device leaves no error behind";
    // Later tests must not inherit the platform without a driver.
    tesel::gpu::usePlatform(tesel::gpu::cpuPlatform());
}

// With device 7 in use and only device 2 listed, no row matches. Data read from a missing row
// converts to 0, so the 7 still there after OK shows that nothing was written.
TEST(ConfiguracionCudaWithoutDevices, ADeviceInUseThatIsNotListedSelectsNothingAndOkKeepsIt) {
    CTeselDoc document;
    ImagenCUDA& engine = document.engine();
    cudaDeviceProp prop{};
    std::strcpy(prop.name, "Otra");
    engine.deviceIds = {2};
    engine.deviceProps = {prop};
    engine.selectedDevice = 7;
    CConfiguracionCUDADialog d(document);
    d.show();
    EXPECT_EQ(d.m_deviceCombo->currentIndex(), -1);
    QTest::mouseClick(d.okButton(), Qt::LeftButton);
    EXPECT_EQ(engine.selectedDevice, 7);
}

TEST(ConfiguracionCudaLayout, ShowsEveryLineOfTheReportAndEveryDeviceNameWhole) {
    tesel::gpu::usePlatform(tesel::gpu::cpuPlatform());
    CTeselDoc document;
    ImagenCUDA& engine = document.engine();
    const QString report = CConfiguracionCUDADialog::reportText(engine.diagnosticReport.str());
    // Takes what follows the first "***Aviso" and cuts it at the end of that line. A report
    // without the marker gives an empty string, which the assertion catches.
    const QString notice = report.section(QStringLiteral("***Aviso"), 1).section('\n', 0, 0);
    ASSERT_FALSE(notice.isEmpty()) << "the CPU device's report ends with its notice";
    // Names as long as the devices' own ("NVIDIA GeForce RTX 4090 Laptop GPU").
    const QStringList names{"NVIDIA GeForce RTX 4090 Laptop GPU",
                            "CPU AMD EPYC 7763 64-Core Processor (15 hilos)"};
    engine.deviceIds.clear();
    engine.deviceProps.clear();
    for (const QString& name : names) {
        cudaDeviceProp prop{};
        // Copying one byte less than the array holds leaves the last byte at the zero set by
        // `prop{}`, so even a name that is too long stays terminated.
        std::strncpy(prop.name, name.toUtf8().constData(), sizeof(prop.name) - 1);
        engine.deviceProps.push_back(prop);
        engine.deviceIds.push_back(int(engine.deviceIds.size()));
    }
    CConfiguracionCUDADialog d(document);
    d.show();
    QApplication::processEvents();

    QPlainTextEdit* box = d.m_reportEdit;
    EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0) << "no line runs past the box's edge";
    // Scrolled down, the notice's end is in sight.
    box->moveCursor(QTextCursor::End);
    // The backward search starts from the end of the text and leaves the cursor on the match,
    // whose rectangle is then compared with the visible area.
    ASSERT_TRUE(box->find(notice.right(12), QTextDocument::FindBackward));
    box->ensureCursorVisible();
    EXPECT_TRUE(box->viewport()->rect().contains(box->cursorRect())) << "the notice's end shows";

    // The box is as wide as a box showing the longest name whole, and stays in the dialog.
    QComboBox probe;
    // The probe's width is a fair measure only in the same font as the dialog's list.
    probe.setFont(d.m_deviceCombo->font());
    probe.addItems(names);
    probe.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    EXPECT_GE(d.m_deviceCombo->width(), probe.sizeHint().width());
    EXPECT_LE(d.m_deviceCombo->geometry().right(), box->geometry().right());
    EXPECT_GE(d.m_deviceCombo->view()->minimumWidth(), probe.sizeHint().width());
}

}  // namespace
}  // namespace tesel::app::test
