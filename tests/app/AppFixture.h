// What the window program's tests share: a fake for message boxes and file dialogs, the whole
// program started as a user starts it, and a way to work a modal dialog while it runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/CTeselApp.h"
#include "app/UserPrompts.h"

namespace tesel::app::test {

// Records what the program tells the user and answers its file dialogs from a queue
// (cancelled when the queue is empty), and its questions about unsaved work from another
// (Discard when that one is empty, so that a test's window closes).
class FakePrompts : public UserPrompts {
  public:
    void message(QWidget*, const QString& text) override { messages << text; }
    FileAnswer askFile(QWidget*, const FileRequest& request) override {
        requests << request;
        return answers.isEmpty() ? FileAnswer{} : answers.takeFirst();
    }
    SaveAnswer askSaveChanges(QWidget*, const QString& text) override {
        questions << text;
        return saveAnswers.isEmpty() ? SaveAnswer::Discard : saveAnswers.takeFirst();
    }
    static FileAnswer choose(const QString& path) { return {true, path, 1}; }

    QStringList messages;
    QList<FileRequest> requests;
    QList<FileAnswer> answers;
    QStringList questions;
    QList<SaveAnswer> saveAnswers;
};

// The bundled photograph.
QString coffeePath();

// Runs `work` on the next modal dialog that opens (from inside its event loop). When no dialog
// opens within a few seconds, or the dialog stays open, the test fails instead of hanging.
void onNextModal(std::function<void(QWidget*)> work);

// While it lives, closes every modal dialog that opens and remembers that one did.
class ModalWatch {
  public:
    ModalWatch();
    ~ModalWatch();
    bool sawModal() const { return saw_; }

  private:
    QTimer* poll_;
    bool saw_ = false;
};

// Runs the command `id` as a click on its menu item would.
void runCommand(CTeselApp& app, int id);

// Processes events until `done` holds or `ms` milliseconds have passed; whether it holds.
bool waitUntil(const std::function<bool()>& done, int ms = 10000);

// Writes `image` as a 24-bit BMP file; false when it could not.
bool writeBmp(const QImage& image, const QString& path);

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program (again); the settings stay.
    void start();
    void stop();
    // Opens the bundled photograph; false when the image record cannot load BMP files yet.
    bool openCoffee();
    // Opens `path` through File > Open; whether it was loaded.
    bool openFile(const QString& path);
    // "Crec Reg CUDA" with the four values typed into its dialog and OK pressed.
    void segmentWith(int grow, int join, const char* growThreshold, const char* joinThreshold);
    // The image record's pixel rows as they stand.
    QByteArray imageRows() const;
    QImage viewPixels();

    FakePrompts prompts_;
    std::unique_ptr<CTeselApp> app_;
    QTemporaryDir dir_;
};

// For tests that need the image record's BMP loading.
#define TESEL_NEED_IMAGE()                                                                \
    do {                                                                                  \
        if (!openCoffee()) GTEST_SKIP() << "needs loadBMP/drawImage of the image record"; \
    } while (0)

}  // namespace tesel::app::test
