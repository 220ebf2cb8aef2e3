#pragma once

#include "RunAsRoot.h"
#include "ScratchDir.h"
#include "SettingsFiles.h"
#include "SoundBoard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

// What the save tests share: the board they save, a program folder for a save
// run as "nobody", a save run once in a process of its own, and work that may
// hang run where it cannot stop the test.

// A board whose every slot holds "new N", as its path and its label.
inline SoundBoard newBoard() {
    SoundBoard board;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        board.ButSounds(i) = board.ButLabels(i) = QStringLiteral("new %1").arg(i);
    return board;
}

// A program folder in scratch with a file of `bytes` under each name, for a
// save run as "nobody": as root, the folder and its files are made nobody's,
// so that their permission bits decide. Gives the folder, or nothing when it
// could not be made so.
inline QString nobodysProgramDir(const ScratchDir& scratch, const QStringList& names,
                                 const QByteArray& bytes) {
    const QString dir = scratch.file("program");
    if (!QDir().mkdir(dir) || chmod(QFile::encodeName(scratch.path()), 0755) != 0)
        return {};
    QStringList made = {dir};
    for (const QString& name : names) {
        QFile f(dir + "/" + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        made << f.fileName();
    }
    for (const QString& path : made)
        if (geteuid() == 0 && chown(QFile::encodeName(path), 65534, 65534) != 0)
            return {};
    return dir;
}

// Makes path another user's, for a save run by this one: root's where the
// test runs as an ordinary user, and nobody's where it runs as root.
inline bool giveToAnotherUser(const QString& path) {
    return runAsRoot({"chown", geteuid() == 0 ? "65534:65534" : "0:0", path});
}

// Runs work on a thread of its own, so that one that hangs fails the test
// (nothing after `milliseconds`) instead of stopping it.
template <typename Work>
std::optional<std::invoke_result_t<Work>> onThreadOfItsOwn(Work work, int milliseconds) {
    using Result = std::invoke_result_t<Work>;
    auto result = std::make_shared<std::optional<Result>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([work = std::move(work), result, done] {
        *result = work();
        *done = true;
    }).detach();
    if (!QTest::qWaitFor([&] { return done->load(); }, milliseconds))
        return std::nullopt;
    return *result;
}

// Runs this test program under strace with the given options, as the child
// that saveOnceIfAsked() makes of it (or another that `mode` names), once, as
// the user "nobody" if asked and root; gives "saved", "failed", "failed: " and
// the reason the child printed, or what went wrong.
inline QString saveOnceUnder(const QString& dir, const QStringList& straceOptions,
                             bool asNobody = false, const char* mode = "VEXAPHONE_SAVE_ONCE") {
    QProcess saver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(mode, dir);
    // LeakSanitizer cannot run under ptrace, and would fail the save's status.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    if (asNobody)
        env.insert("VEXAPHONE_SAVE_AS_NOBODY", "1");
    saver.setProcessEnvironment(env);
    QStringList args = {"-f", "-qq"};
    if (!straceOptions.contains("-o"))
        args << "-o"
             << "/dev/null";
    saver.start("strace",
                args + straceOptions + QStringList{QCoreApplication::applicationFilePath()});
    if (!saver.waitForStarted(5000))
        return "strace is needed for this test";
    if (!saver.waitForFinished(60000))
        return "the save did not end";
    switch (saver.exitCode()) {
    case 0:
        return "saved";
    case 1: {
        const QString said = QString::fromLocal8Bit(saver.readAllStandardOutput()).trimmed();
        return said.isEmpty() ? QStringLiteral("failed") : "failed: " + said;
    }
    default:
        return "status " + QString::number(saver.exitCode()) + ": " + saver.readAllStandardError();
    }
}

// The child of saveOnceUnder(), first thing in main: with VEXAPHONE_SAVE_ONCE
// set to a folder, saves a board of "new" values there once, as nobody if
// VEXAPHONE_SAVE_AS_NOBODY is set too, and gives the status, 0, or 1 with the
// reason printed; nothing where it was not asked to.
inline std::optional<int> saveOnceIfAsked() {
    if (!qEnvironmentVariableIsSet("VEXAPHONE_SAVE_ONCE"))
        return std::nullopt;
    if (qEnvironmentVariableIsSet("VEXAPHONE_SAVE_AS_NOBODY") && geteuid() == 0 &&
        (setgid(65534) != 0 || setuid(65534) != 0))
        return 100;
    const auto error = SaveButSettings(newBoard(), qEnvironmentVariable("VEXAPHONE_SAVE_ONCE"));
    if (error)
        std::printf("%s\n", qPrintable(error->message()));
    return error ? 1 : 0;
}
