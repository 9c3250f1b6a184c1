// scripts/run builds both programs before it starts the window program: run in a copy of the tree
// whose cmake, scripts/deps and window program only write down how they were called.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tesel::app::test {
namespace {

// Opens, writes and then marks the file executable for its owner, since the stubs are launched as
// programs. A failed open or a short write gives false.
bool writeScript(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return false;
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A file that cannot be opened reads as empty, so a run that logged nothing fails the comparisons
// below.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(RunScript, BuildsTheWindowProgramAndTeselBatchThenStartsTheWindowProgram) {
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QDir root(tree.path());
    // QFile creates no folders, so these must exist before the scripts are written.
    for (const char* dir : {"scripts", "bin", "build/release/app"})
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(dir)));
    QFile script(QStringLiteral(TESEL_SOURCE_DIR "/scripts/run"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    ASSERT_TRUE(writeScript(root.filePath("scripts/run"), script.readAll()));
    // Every stub appends its arguments as one line, so the log keeps the order of the calls but
    // not the name of the program called.
    const QByteArray record = "#!/bin/sh\necho \"$*\" >> \"$RUN_LOG\"\n";
    ASSERT_TRUE(writeScript(root.filePath("scripts/deps"), record));
    ASSERT_TRUE(writeScript(root.filePath("bin/cmake"), record));
    ASSERT_TRUE(writeScript(root.filePath("build/release/app/tesel"), record));

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Put first, the stub cmake hides the real one; the rest of PATH still serves the script's
    // other tools.
    env.insert(QStringLiteral("PATH"), root.filePath("bin") + ':' + env.value("PATH"));
    env.insert(QStringLiteral("RUN_LOG"), root.filePath("log"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("bash"), {root.filePath("scripts/run")});
    ASSERT_TRUE(run.waitForFinished(20000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    const QStringList lines = QString::fromUtf8(readAll(root.filePath("log"))).split('\n');
    QStringList built;
    for (const QString& line : lines) {
        if (!line.startsWith(QStringLiteral("--build"))) continue;
        const QStringList words = line.split(' ');
        // Without "--target", indexOf gives -1 and i starts at 0, which ends the loop at once. In
        // "--build x --target a b -j", i runs over 3 and 4 and stops at "-j".
        for (qsizetype i = words.indexOf(QStringLiteral("--target")) + 1;
             i > 0 && i < words.size() && !words[i].startsWith('-'); ++i)
            built << words[i];
    }
    // Sorting accepts the targets in either order, in one build call or two.
    built.sort();
    EXPECT_EQ(built.join(' ').toStdString(), "tesel tesel-batch") << lines.join('\n').toStdString();
    // The log ends in a newline, so split leaves an empty last element and the last call stands at
    // size - 2.
    EXPECT_EQ(lines.value(lines.size() - 2).toStdString(), "data/coffee_600x400.bmp")
        << "then the window program, with the bundled photograph";
}

}  // namespace
}  // namespace tesel::app::test
