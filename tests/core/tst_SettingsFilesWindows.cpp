// The settings files as Windows has them: the ANSI code page, the backslash,
// replacement through QSaveFile, a file that cannot be written. Run under
// Wine, whose ANSI code page here is Windows-1252.
#include "ScratchDir.h"
#include "SettingsFiles.h"
#include "SoundBoard.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <windows.h>

class tst_SettingsFilesWindows : public QObject {
    Q_OBJECT

private slots:
    void ansiCodePageIsWindows1252() { QCOMPARE(GetACP(), 1252u); }

    // Bytes of the code page come back byte for byte; a character it cannot
    // hold is saved as Windows converts it: a like letter, else a question mark.
    void codePageRoundTrip() {
        ScratchDir dir;
        QList<QByteArray> labels = numberedValues("Label ");
        labels[0] = "\x80 caf\xe9 \x9f \x85";
        dir.write("Sounds.ini", settingsBytes(numberedValues("C:\\sounds\\")));
        dir.write("Buttons.ini", settingsBytes(labels));
        SoundBoard board;
        QVERIFY(!LoadButSettings(board, dir.path()));
        QCOMPARE(board.ButLabels(1), QStringLiteral(u"\u20ac caf\u00e9 \u0178 \u2026"));
        board.ButLabels(2) = QStringLiteral(u"\u00c5 \u4e2d");
        QVERIFY(!SaveButSettings(board, dir.path()));
        labels[1] = "\xc5 ?";
        QCOMPARE(dir.read("Buttons.ini"), settingsBytes(labels));
    }

    // The default clip's line becomes its full path in the program's own
    // directory, in the platform's form: backslashes throughout.
    void defaultClipGetsABackslashedPath() {
        ScratchDir dir;
        QList<QByteArray> sounds = numberedValues("C:\\sounds\\");
        sounds[2] = "tinygong.wav";
        dir.write("Sounds.ini", settingsBytes(sounds));
        dir.write("Buttons.ini", settingsBytes(numberedValues("L")));
        SoundBoard board;
        QVERIFY(!LoadButSettings(board, dir.path()));
        const QString expected = QDir::toNativeSeparators(dir.path()) + "\\tinygong.wav";
        QCOMPARE(board.ButSounds(3), expected);
        QVERIFY(!SaveButSettings(board, dir.path()));
        sounds[2] = expected.toLocal8Bit();
        QCOMPARE(dir.read("Sounds.ini"), settingsBytes(sounds));
    }

    // Each file is replaced whole, and nothing of the save is left beside it.
    void saveReplacesEachFileWhole() {
        ScratchDir dir;
        dir.write("Sounds.ini", settingsBytes(numberedValues("old ", 20)));
        dir.write("Buttons.ini", settingsBytes(numberedValues("old ")));
        SoundBoard board;
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            board.ButSounds(i) = board.ButLabels(i) = QStringLiteral("new %1").arg(i);
        QVERIFY(!SaveButSettings(board, dir.path()));
        QCOMPARE(dir.read("Sounds.ini"), settingsBytes(numberedValues("new ")));
        QCOMPARE(dir.read("Buttons.ini"), settingsBytes(numberedValues("new ")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"Buttons.ini", "Sounds.ini"}));
    }

    // A read-only "Sounds.ini" cannot be written: the save fails there, with a
    // reason, and leaves both files as they were.
    void readOnlyFileFailsTheSave() {
        ScratchDir dir;
        const QByteArray old = settingsBytes(numberedValues("old "));
        dir.write("Sounds.ini", old);
        dir.write("Buttons.ini", old);
        QVERIFY(SetFileAttributesW(
            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(dir.file("Sounds.ini")).utf16()),
            FILE_ATTRIBUTE_READONLY));
        SoundBoard board;
        board.ButSounds(1) = "C:\\new.wav";
        const auto error = SaveButSettings(board, dir.path());
        SetFileAttributesW(
            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(dir.file("Sounds.ini")).utf16()),
            FILE_ATTRIBUTE_NORMAL);
        QVERIFY(error);
        QCOMPARE(QDir::fromNativeSeparators(error->path), dir.file("Sounds.ini"));
        QVERIFY(!error->reason.isEmpty());
        QCOMPARE(dir.read("Sounds.ini"), old);
        QCOMPARE(dir.read("Buttons.ini"), old);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsFilesWindows)
#include "tst_SettingsFilesWindows.moc"
