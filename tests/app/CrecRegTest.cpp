// "Crec Reg CUDA": its two refusals (which "Regiones" shares), the options dialog's exchange, OK
// and Cancel.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>
#include <cctype>
#include <string>

#include "app/CMainFrame.h"
#include "app/COpcionesCrecRegDialog.h"
#include "app/Resources.h"
#include "document/CTeselDoc.h"
#include "platform/gpu/Platform.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

const QString kNoImage = QStringLiteral("Cargue primero una imagen.");
// Both texts are compared whole, so a change of wording in the application has to be repeated
// here.
const QString kNotReady = QString::fromUtf8(
    "Se ha producido al error al inicializar CUDA. Para más detalles, consulte el Diagnóstico de "
    "CUDA en el menú Opciones->Configuración CUDA");

using CrecReg = AppTest;

// A machine whose GPU runtime has no driver, described as TESEL_GPU_PLATFORM does it.
class NoDriver {
  public:
    // The order matters: a QTemporaryFile has no name until it is opened, and the flush puts the
    // text on disk before the platform is read again through the variable. Create the object
    // before start(), so that the application comes up without a driver.
    NoDriver() {
        file_.open();
        file_.write("# no NVIDIA driver installed\ndriver 0\n");
        file_.flush();
        qputenv("TESEL_GPU_PLATFORM", QFile::encodeName(file_.fileName()));
        tesel::gpu::useEnvironmentPlatform();
    }
    // Unsets the variable and reads the platform again, so the next test does not inherit this
    // one. The file itself is removed only afterwards, when the member is destroyed.
    ~NoDriver() {
        qunsetenv("TESEL_GPU_PLATFORM");
        tesel::gpu::useEnvironmentPlatform();
    }

  private:
    QTemporaryFile file_;
};

// "Crec Reg CUDA" and "Regiones" refuse alike.
class Refusal : public AppTest, public ::testing::WithParamInterface<int> {};

// The same command runs twice, first on the normal platform and then without a driver. The same
// single message both times shows that the missing image is reported ahead of the GPU's state.
TEST_P(Refusal, WithoutAnImageAsksForOneFirstAlsoWhenTheGpuIsNotReady) {
    runCommand(*app_, GetParam());
    EXPECT_EQ(prompts_.messages, QStringList{kNoImage});

    NoDriver noDriver;
    start();
    // Drops the first refusal, which would otherwise be counted with the second.
    prompts_.messages.clear();
    runCommand(*app_, GetParam());
    EXPECT_EQ(prompts_.messages, QStringList{kNoImage});
}

TEST_P(Refusal, WithAnImageButNoUsableGpuPointsToTheReport) {
    NoDriver noDriver;
    start();
    TESEL_NEED_IMAGE();
    if (app_->document()->engine().cudaReady)
        GTEST_SKIP() << "needs device discovery (driver 0 still reads as ready)";
    ModalWatch watch;
    runCommand(*app_, GetParam());
    EXPECT_EQ(prompts_.messages, QStringList{kNotReady});
    EXPECT_FALSE(watch.sawModal()) << "no options dialog";
}

INSTANTIATE_TEST_SUITE_P(Commands, Refusal, ::testing::Values(ID_CREC_REG_CUDA, ID_REGIONES),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Names the cases after their command instead of their index;
                             // GoogleTest accepts only letters, digits and underscores here.
                             return std::string(info.param == ID_REGIONES ? "Regiones"
                                                                          : "CrecRegCuda");
                         });

// The first round types 7 and rejects, so the second would show it if the dialog kept its values
// between openings. Edits 1002 to 1005 hold, in order, the grow iterations, the join iterations,
// the grow threshold and the join threshold.
TEST_F(CrecReg, DialogShowsTheDefaultsOnEveryOpeningWithFocusOnOk) {
    TESEL_NEED_IMAGE();
    for (int round = 0; round < 2; ++round) {
        QStringList texts;
        QString focused;
        onNextModal([&](QWidget* w) {
            auto* d = qobject_cast<COpcionesCrecRegDialog*>(w);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->windowTitle(), "Opciones Crecimiento Regiones");
            for (int id : {1002, 1003, 1004, 1005}) texts << d->edit(id)->text();
            focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            // Something else typed this time must not come back next time.
            d->edit(1002)->setText(QStringLiteral("7"));
            d->reject();
        });
        runCommand(*app_, ID_CREC_REG_CUDA);
        EXPECT_EQ(texts, (QStringList{"50", "50", "0.2", "0.2"})) << "round " << round;
        EXPECT_EQ(focused, "1") << "OK has the focus";
    }
}

TEST_F(CrecReg, TabOrderAndLayoutFollowTheTemplate) {
    COpcionesCrecRegDialog d;
    QWidget* w = d.okButton();
    QStringList order;
    // Walks the focus chain from OK, passing over widgets that the Tab key does not reach, and
    // notes six names. The chain is a ring, so the inner loop ends at the latest on a button or
    // edit already seen.
    for (int i = 0; i < 6; ++i, w = w->nextInFocusChain()) {
        while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
        order << w->objectName();
    }
    EXPECT_EQ(order, (QStringList{"1", "2", "1002", "1003", "1004", "1005"}));
    // Dialog units: the edits of one row share their top, the OK button sits left of Cancel.
    EXPECT_EQ(d.edit(1002)->y(), d.edit(1003)->y());
    EXPECT_LT(d.edit(1002)->y(), d.edit(1004)->y());
    EXPECT_LT(d.okButton()->x(), d.cancelButton()->x());
    EXPECT_EQ(d.okButton()->size(), d.cancelButton()->size());
    EXPECT_TRUE(d.okButton()->isDefault());
}

struct BadInput {
    int edit;
    const char* text;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadInput. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadInput& b, std::ostream* os) {
    *os << b.edit << " \"" << b.text << "\"";
}

class CrecRegBadInput : public AppTest, public ::testing::WithParamInterface<BadInput> {};

// One edit gets the bad text and the others keep their valid defaults, so the message can only
// concern that edit, which must also receive the focus.
TEST_P(CrecRegBadInput, IsRefusedTheDialogStaysOpenAndTheImageIsUnchanged) {
    TESEL_NEED_IMAGE();
    const QImage before = viewPixels();
    bool stillOpen = false;
    QStringList messagesWhileOpen;
    onNextModal([&](QWidget* w) {
        auto* d = qobject_cast<COpcionesCrecRegDialog*>(w);
        ASSERT_NE(d, nullptr);
        d->edit(GetParam().edit)->setText(QString::fromUtf8(GetParam().text));
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
        // Read inside the handler, because after reject() the dialog is hidden whatever OK did.
        // The messages are copied here for the same reason: they must have come while the dialog
        // was still open.
        stillOpen = d->isVisible();
        messagesWhileOpen = prompts_.messages;
        EXPECT_EQ(d->focusWidget(), d->edit(GetParam().edit));
        d->reject();
    });
    runCommand(*app_, ID_CREC_REG_CUDA);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(messagesWhileOpen, QStringList{QString::fromUtf8(GetParam().message)});
    EXPECT_EQ(viewPixels(), before);
}

INSTANTIATE_TEST_SUITE_P(Edits, CrecRegBadInput,
                         ::testing::Values(BadInput{1002, "abc", "Enter an integer."},
                                           BadInput{1003, "", "Enter an integer."},
                                           BadInput{1003, "1.5", "Enter an integer."},
                                           BadInput{1004, "0,2", "Enter a number."},
                                           BadInput{1005, "abc", "Enter a number."}),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             std::string name = "Edit" + std::to_string(info.param.edit) + "_";
                             // Replaces each character GoogleTest would not accept in a name by
                             // 'x' and appends the index to keep names distinct: "0,2" for edit
                             // 1004, at index 3, becomes "Edit1004_0x23". The empty text gives
                             // "Edit1003_1". The cast is needed because isalnum is undefined for
                             // negative values.
                             for (const char* c = info.param.text; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : 'x';
                             return name + std::to_string(info.index);
                         });

// Only the form of the input is checked, not its range: zero, negative numbers and a number with
// spaces around it all get through. The variables start at 1, which none of the expected values
// equals, so a handler that never ran fails the test.
TEST_F(CrecReg, ZeroAndNegativeValuesArePassedOn) {
    TESEL_NEED_IMAGE();
    int grow = 1, join = 1;
    float growT = 1, joinT = 1;
    onNextModal([&](QWidget* w) {
        auto* d = qobject_cast<COpcionesCrecRegDialog*>(w);
        ASSERT_NE(d, nullptr);
        d->edit(1002)->setText(QStringLiteral("0"));
        d->edit(1003)->setText(QStringLiteral("-3"));
        d->edit(1004)->setText(QStringLiteral("-0.5"));
        d->edit(1005)->setText(QStringLiteral(" 0 "));
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
        // OK has already moved the texts into the members, and they are copied out here while the
        // dialog certainly still exists.
        grow = d->m_growIterations;
        join = d->m_joinIterations;
        growT = d->m_growThreshold;
        joinT = d->m_joinThreshold;
    });
    runCommand(*app_, ID_CREC_REG_CUDA);
    EXPECT_EQ(grow, 0);
    EXPECT_EQ(join, -3);
    EXPECT_EQ(growT, -0.5f);
    EXPECT_EQ(joinT, 0.0f);
}

TEST_F(CrecReg, CancelLeavesTheImageUnchanged) {
    TESEL_NEED_IMAGE();
    const QImage before = viewPixels();
    onNextModal([](QWidget* w) {
        auto* d = qobject_cast<COpcionesCrecRegDialog*>(w);
        ASSERT_NE(d, nullptr);
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    });
    runCommand(*app_, ID_CREC_REG_CUDA);
    EXPECT_EQ(viewPixels(), before);
    EXPECT_TRUE(prompts_.messages.isEmpty());
}

// Runs the whole path with nothing typed: Enter accepts the dialog, the defaults 50 and 0.2 reach
// its members, and the finished run changes the view without any message.
TEST_F(CrecReg, EnterRunsTheDefaultsAndTheViewShowsTheSegmentation) {
    TESEL_NEED_IMAGE();
    const QImage before = viewPixels();
    int grow = 0;
    float joinT = 0;
    onNextModal([&](QWidget* w) {
        auto* d = qobject_cast<COpcionesCrecRegDialog*>(w);
        ASSERT_NE(d, nullptr);
        QTest::keyClick(w->focusWidget(), Qt::Key_Return);  // where the dialog's focus is
        grow = d->m_growIterations;
        joinT = d->m_joinThreshold;
    });
    runCommand(*app_, ID_CREC_REG_CUDA);
    EXPECT_EQ(grow, 50);
    EXPECT_EQ(joinT, 0.2f);
    EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join('\n').toStdString();
    const QImage after = viewPixels();
    EXPECT_NE(after, before) << "the segmented pixels are drawn";
    // The margin around the image stays the background.
    EXPECT_EQ(after.pixel(5, 5), before.pixel(5, 5));
}

TEST_F(CrecReg, ARunTheEngineRefusesIsToldAndTheImageStays) {
    // A device whose memory holds the photograph's six planes but not also their labels.
    tesel::gpu::PlatformDescription small;
    int line = 0;
    std::string error;
    ASSERT_TRUE(tesel::gpu::parsePlatformDescription(
        "driver 4000\ndevice name=\"Pequeña\" major=2 minor=0 memory=3000000\n", small, line,
        error));
    // Comes before start(), so that the application is created on the small device.
    tesel::gpu::usePlatform(small);
    start();
    TESEL_NEED_IMAGE();
    const QImage before = viewPixels();
    onNextModal([](QWidget* w) {
        QTest::keyClick(w->focusWidget(), Qt::Key_Return);  // where the dialog's focus is
        // The values are valid, so the dialog closes, unlike after a bad input. The refusal
        // belongs to the run and arrives as a message of its own.
        EXPECT_FALSE(w->isVisible());
    });
    runCommand(*app_, ID_CREC_REG_CUDA);
    ASSERT_EQ(prompts_.messages.size(), 1);
    // The first line says what failed and the second why; the text after that is not compared.
    EXPECT_TRUE(
        prompts_.messages[0].startsWith("No se ha podido segmentar la imagen.\nLa imagen "
                                        "es demasiado grande"))
        << prompts_.messages[0].toStdString();
    EXPECT_EQ(viewPixels(), before);
}

}  // namespace
}  // namespace tesel::app::test
