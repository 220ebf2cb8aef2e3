// The settings files as Windows has them: the ANSI code page and files from
// Notepad, the backslash, replacement, a file that cannot be written or that
// another program holds open. Run under Wine, whose ANSI code page here is
// Windows-1252.
#include "EditorFiles.h"
#include "ScratchDir.h"
#include "SettingsFiles.h"
#include "SoundBoard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <cstdio>
#include <thread>
#include <windows.h>

using namespace Qt::StringLiterals;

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

    // Files saved by Notepad: UTF-8, with or without a byte-order mark, is read
    // as UTF-8 when every line is valid UTF-8 and some are more than ASCII; any
    // other file is the code page's. The mark is no part of the first value.
    // A save that changed nothing writes each file as it was read.
    void filesFromNotepad_data() {
        QTest::addColumn<QByteArray>("line1");
        QTest::addColumn<QByteArray>("line2");
        QTest::addColumn<QString>("value1");
        QTest::addColumn<QString>("value2");
        const QByteArray bom = "\xef\xbb\xbf";
        QTest::newRow("UTF-8") << QByteArray("Caf\xc3\xa9") << QByteArray("\xe2\x82\xac 5")
                               << QStringLiteral(u"Caf\u00e9") << QStringLiteral(u"\u20ac 5");
        QTest::newRow("UTF-8 with a mark")
            << bom + "Caf\xc3\xa9" << QByteArray("\xe6\x97\xa5") << QStringLiteral(u"Caf\u00e9")
            << QStringLiteral(u"\u65e5");
        QTest::newRow("a mark before ASCII")
            << bom + "tinygong.wav" << QByteArray("x") << QStringLiteral("tinygong.wav")
            << QStringLiteral("x");
        QTest::newRow("code page") << QByteArray("Caf\xe9") << QByteArray("\x80 5")
                                   << QStringLiteral(u"Caf\u00e9") << QStringLiteral(u"\u20ac 5");
        QTest::newRow("one line not UTF-8: the code page throughout")
            << QByteArray("Caf\xc3\xa9") << QByteArray("\xe9") << QStringLiteral(u"Caf\u00c3\u00a9")
            << QStringLiteral(u"\u00e9");
    }
    void filesFromNotepad() {
        QFETCH(QByteArray, line1);
        QFETCH(QByteArray, line2);
        QFETCH(QString, value1);
        QFETCH(QString, value2);
        ScratchDir dir;
        QList<QByteArray> lines = numberedValues("C:\\sounds\\");
        lines[0] = line1;
        lines[1] = line2;
        dir.write("Sounds.ini", settingsBytes(lines));
        dir.write("Buttons.ini", settingsBytes(lines));
        SoundBoard board;
        QVERIFY(!LoadButSettings(board, dir.path()));
        const QString gong = QDir::toNativeSeparators(dir.path()) + "\\tinygong.wav";
        QCOMPARE(board.ButSounds(1), value1 == "tinygong.wav" ? gong : value1);
        QCOMPARE(board.ButLabels(1), value1);
        QCOMPARE(board.ButSounds(2), value2);
        QCOMPARE(board.ButLabels(2), value2);
        QCOMPARE(board.ButLabels(3), QStringLiteral("C:\\sounds\\3"));

        QVERIFY(!SaveButSettings(board, dir.path()));
        QCOMPARE(dir.read("Buttons.ini"), settingsBytes(lines));
    }

    // Files as editors write them, as the Linux test has them, with what
    // differs here: a file that is not UTF-8 throughout is the code page's, a
    // changed value in it is saved as Windows converts it, and code-page bytes
    // that are valid UTF-8 read as UTF-8 and are kept as they were. Each file
    // is loaded, saved by a run that changed nothing and compared byte for
    // byte; then one label changes, is saved in the file's own encoding and is
    // read back. A file none of the encodings can decode is refused untouched.
    void filesAsEditorsWriteThem_data() {
        using namespace EditorFiles;
        addColumns();
        const QStringList plain = labels();

        const QList<QByteArray> ansi = bytes(plain, 2, "Caf\xe9 \x80 \x9f");
        row("Notepad's ANSI", file({}, ansi, "\r\n"), 2, u"Caf\u00e9 \u20ac \u0178"_s,
            u"Zo\u00eb \u20ac \u00bd"_s, file({}, bytes(plain, 2, "Zo\xeb \x80 \xbd"), "\r\n"));
        row("Notepad's ANSI, a value the code page cannot hold", file({}, ansi, "\r\n"), 2,
            u"Caf\u00e9 \u20ac \u0178"_s, u"\u00c5 \u4e2d"_s,
            file({}, bytes(plain, 2, "\xc5 ?"), "\r\n"), {}, u"\u00c5 ?"_s);
        row("Notepad's UTF-8", file({}, labels(2, u"Caf\u00e9 \u266a \u58f0"_s), utf8), 2,
            u"Caf\u00e9 \u266a \u58f0"_s, u"Zo\u00eb \U0001F514"_s,
            file({}, labels(2, u"Zo\u00eb \U0001F514"_s), utf8));
        row("Notepad's UTF-8 with a mark", file(utf8Mark, labels(1, u"Caf\u00e9"_s), utf8), 1,
            u"Caf\u00e9"_s, u"\u03a9"_s, file(utf8Mark, labels(1, u"\u03a9"_s), utf8));
        row("Notepad's UTF-8 with a mark, ASCII only: UTF-8", file(utf8Mark, plain, utf8), 3,
            u"Label 3"_s, u"\u03a9 \u2603"_s, file(utf8Mark, labels(3, u"\u03a9 \u2603"_s), utf8));
        row("Notepad's UTF-16 LE", file(utf16leMark, labels(2, u"Caf\u00e9 \U0001F514"_s), utf16le),
            2, u"Caf\u00e9 \U0001F514"_s, u"Zo\u00eb \u266a"_s,
            file(utf16leMark, labels(2, u"Zo\u00eb \u266a"_s), utf16le));
        row("Notepad's UTF-16 BE", file(utf16beMark, labels(18, u"\u58f0 \u00e9"_s), utf16be), 18,
            u"\u58f0 \u00e9"_s, u"Zo\u00eb"_s,
            file(utf16beMark, labels(18, u"Zo\u00eb"_s), utf16be));
        row("UTF-16 LE, a character whose bytes are LF and CR",
            file(utf16leMark, labels(3, u"\u0d0a\u0a0d"_s), utf16le), 3, u"\u0d0a\u0a0d"_s,
            u"\u0d0d"_s, file(utf16leMark, labels(3, u"\u0d0d"_s), utf16le));
        row("UTF-16 LE, a value with half a character: a question mark",
            file(utf16leMark, plain, utf16le), 4, u"Label 4"_s, u"a"_s + QChar(0xD800) + u"b"_s,
            file(utf16leMark, labels(4, u"a?b"_s), utf16le), {}, u"a?b"_s);
        row("UTF-8, lone LFs", file({}, labels(1, u"\u00e9"_s), utf8, u"\n"_s), 18, u"Label 18"_s,
            u"Zo\u00eb"_s, file({}, bytes(labels(1, u"\u00e9"_s), 18, "Zo\xc3\xab"), "\n"));
        row("the 18th line without its end", file({}, plain, utf8).chopped(2), 18, u"Label 18"_s,
            u"\u00e9"_s, file({}, bytes(plain, 18, "\xe9"), "\r\n").chopped(2));
        row("a last, empty line: a 19th, which goes", file({}, plain, utf8) + "\r\n", 3,
            u"Label 3"_s, u"x"_s, file({}, labels(3, u"x"_s), utf8), file({}, plain, utf8));
        row("19 lines: the 19th goes", file({}, plain + QStringList{u"Label 19"_s}, utf8), 18,
            u"Label 18"_s, u"x"_s, file({}, labels(18, u"x"_s), utf8), file({}, plain, utf8));
        // Windows-1252 "\u00c3\u00a9" and 932's half-width "\uff83\uff7d" are
        // valid UTF-8 ("\u00e9", "\u00fd"): read so, and kept as they were.
        row("code-page bytes that are UTF-8: C3 A9", file({}, bytes(plain, 1, "\xc3\xa9"), "\r\n"),
            1, u"\u00e9"_s, u"\u00fc"_s, file({}, bytes(plain, 1, "\xc3\xbc"), "\r\n"));
        row("code-page bytes that are UTF-8: C3 BD", file({}, bytes(plain, 9, "\xc3\xbd"), "\r\n"),
            9, u"\u00fd"_s, u"\u00fc"_s, file({}, bytes(plain, 9, "\xc3\xbc"), "\r\n"));
        QList<QByteArray> mixed = bytes(plain, 1, "Caf\xc3\xa9");
        mixed[1] = "\xe9";
        QList<QByteArray> mixedChanged = mixed;
        mixedChanged[0] = "\xfc";
        row("one line not UTF-8: the code page throughout", file({}, mixed, "\r\n"), 1,
            u"Caf\u00c3\u00a9"_s, u"\u00fc"_s, file({}, mixedChanged, "\r\n"));
        row("two byte-order marks at the start of line 1",
            file(utf8Mark + utf8Mark, labels(1, u"Caf\u00e9"_s), utf8), 1, u"Caf\u00e9"_s,
            u"Zo\u00eb"_s, file(utf8Mark, labels(1, u"Zo\u00eb"_s), utf8));
        refused("17 lines", file({}, plain.first(17), utf8), u"only 17 of 18"_s);
        refused("UTF-16, an odd number of bytes after the mark",
                file(utf16leMark, plain, utf16le) + "x", u"odd number of bytes"_s);
        refused("UTF-16, half of a character",
                file(utf16leMark, labels(5, QChar(0xDC00) + u"x"_s), utf16le),
                u"Line 5 is not valid UTF-16"_s);
    }
    void filesAsEditorsWriteThem() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, saved);
        QFETCH(int, slot);
        QFETCH(QString, value);
        QFETCH(QString, newValue);
        QFETCH(QByteArray, changed);
        QFETCH(QString, readBack);
        QFETCH(QString, reason);
        if (saved.isNull())
            saved = file;
        ScratchDir dir;
        dir.write("Sounds.ini", file);
        dir.write("Buttons.ini", file);
        SoundBoard board;
        auto error = LoadButSettings(board, dir.path());
        if (!reason.isEmpty()) {
            QVERIFY(error);
            QCOMPARE(QDir::fromNativeSeparators(error->path), dir.file("Sounds.ini"));
            QVERIFY2(error->reason.contains(reason), qPrintable(error->reason));
            QCOMPARE(dir.read("Sounds.ini"), file);
            QCOMPARE(dir.read("Buttons.ini"), file);
            return;
        }
        QVERIFY2(!error, qPrintable(error ? error->message() : QString()));
        QCOMPARE(board.ButSounds(slot), value);
        QCOMPARE(board.ButLabels(slot), value);
        QVERIFY(!SaveButSettings(board, dir.path()));
        QCOMPARE(dir.read("Sounds.ini"), saved);
        QCOMPARE(dir.read("Buttons.ini"), saved);

        dir.write("Buttons.ini", file);
        SoundBoard next;
        QVERIFY(!LoadButSettings(next, dir.path()));
        next.ButLabels(slot) = newValue;
        QVERIFY(!SaveButSettings(next, dir.path()));
        QCOMPARE(dir.read("Buttons.ini"), changed);
        QCOMPARE(dir.read("Sounds.ini"), saved);
        SoundBoard back;
        QVERIFY(!LoadButSettings(back, dir.path()));
        QCOMPARE(back.ButLabels(slot), readBack.isNull() ? newValue : readBack);
    }

    // Paths that the code page cannot hold, from a program folder of such a
    // name or from a UTF-8 file, are taken by their short names, which the
    // player gets and the next save keeps: each still opens its file. A path
    // that names no file has no short name and stays as read.
    void pathsTheCodePageCannotHold() {
        ScratchDir dir;
        const QString programDir = dir.file(QStringLiteral(u"\u65e5\u672c Board"));
        const QString clip = dir.file(QStringLiteral(u"\u58f0 song.wav"));
        const QString missing = dir.file(QStringLiteral(u"\u65e0.wav"));
        QVERIFY(QDir().mkdir(programDir));
        dir.write(QStringLiteral(u"\u65e5\u672c Board/tinygong.wav"), "gong");
        dir.write(QStringLiteral(u"\u58f0 song.wav"), "clip");
        QList<QByteArray> sounds = numberedValues("C:\\sounds\\");
        sounds[0] = "tinygong.wav";
        sounds[1] = QDir::toNativeSeparators(clip).toUtf8();
        sounds[2] = QDir::toNativeSeparators(missing).toUtf8();
        dir.write(QStringLiteral(u"\u65e5\u672c Board/Sounds.ini"), settingsBytes(sounds));
        dir.write(QStringLiteral(u"\u65e5\u672c Board/Buttons.ini"),
                  settingsBytes(numberedValues("L")));
        SoundBoard board;
        QVERIFY(!LoadButSettings(board, programDir));
        for (const auto& [slot, content] : {std::pair{1, "gong"}, std::pair{2, "clip"}}) {
            const QByteArray ansi = board.ButSounds(slot).toLocal8Bit();
            QCOMPARE(QString::fromLocal8Bit(ansi), board.ButSounds(slot));
            std::FILE* opened = std::fopen(ansi.constData(), "rb");
            QVERIFY2(opened, ansi.constData());
            char read[8] = {};
            const size_t n = std::fread(read, 1, sizeof read, opened);
            std::fclose(opened);
            QCOMPARE(QByteArray(read, qsizetype(n)), QByteArray(content));
        }
        QCOMPARE(board.ButSounds(3), QDir::toNativeSeparators(missing));
        QCOMPARE(board.ButSounds(4), QStringLiteral("C:\\sounds\\4"));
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

    // A "Sounds.ini" that another program keeps open, sharing reading alone
    // (as an editor does with its document): a hold of a moment is waited out
    // and the save goes through; a hold that lasts fails the save with a
    // reason that names the other program, and leaves both files as they were
    // and nothing of the save beside them.
    void fileHeldOpenByAnotherProgram_data() {
        QTest::addColumn<int>("holdMs"); // -1: until the save is over
        QTest::addColumn<bool>("saved");
        QTest::newRow("let go after a moment") << 300 << true;
        QTest::newRow("kept open") << -1 << false;
    }
    void fileHeldOpenByAnotherProgram() {
        QFETCH(int, holdMs);
        QFETCH(bool, saved);
        ScratchDir dir;
        const QByteArray old = settingsBytes(numberedValues("old "));
        dir.write("Sounds.ini", old);
        dir.write("Buttons.ini", old);
        const HANDLE held = CreateFileW(
            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(dir.file("Sounds.ini")).utf16()),
            GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        const auto release = [=] {
            Sleep(DWORD(holdMs));
            CloseHandle(held);
        };
        std::thread letGo;
        if (holdMs >= 0)
            letGo = std::thread(release);
        SoundBoard board;
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            board.ButSounds(i) = board.ButLabels(i) = QStringLiteral("new %1").arg(i);
        const auto error = SaveButSettings(board, dir.path());
        if (letGo.joinable())
            letGo.join();
        else
            CloseHandle(held);
        const QByteArray expected = saved ? settingsBytes(numberedValues("new ")) : old;
        QCOMPARE(bool(error), !saved);
        if (error) {
            QCOMPARE(QDir::fromNativeSeparators(error->path), dir.file("Sounds.ini"));
            QVERIFY2(error->reason.contains("another program", Qt::CaseInsensitive),
                     qPrintable(error->reason));
        }
        QCOMPARE(dir.read("Sounds.ini"), expected);
        QCOMPARE(dir.read("Buttons.ini"), expected);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"Buttons.ini", "Sounds.ini"}));
    }

    // The waiting for files held open is one bound for the whole save: with
    // "Sounds.ini" held for most of it and "Buttons.ini" for all of it, the
    // save gives up as soon as with "Buttons.ini" held alone, not after a
    // wait for each file.
    void oneBoundForBothFiles() {
        const auto timedSave = [](int soundsHoldMs, bool* failedOnButtons) {
            ScratchDir dir;
            const QByteArray old = settingsBytes(numberedValues("old "));
            dir.write("Sounds.ini", old);
            dir.write("Buttons.ini", old);
            const auto hold = [&](const char* name) {
                return CreateFileW(
                    reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(dir.file(name)).utf16()),
                    GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
            };
            const HANDLE buttons = hold("Buttons.ini");
            const HANDLE sounds = soundsHoldMs > 0 ? hold("Sounds.ini") : INVALID_HANDLE_VALUE;
            std::thread letGo([=] {
                if (sounds != INVALID_HANDLE_VALUE) {
                    Sleep(DWORD(soundsHoldMs));
                    CloseHandle(sounds);
                }
            });
            QElapsedTimer timer;
            timer.start();
            const auto error = SaveButSettings(SoundBoard(), dir.path());
            const qint64 took = timer.elapsed();
            letGo.join();
            CloseHandle(buttons);
            *failedOnButtons =
                error && QDir::fromNativeSeparators(error->path) == dir.file("Buttons.ini");
            return took;
        };
        bool alone = false;
        bool both = false;
        const qint64 reference = timedSave(0, &alone);
        const qint64 held = timedSave(1500, &both);
        QVERIFY(alone && both);
        QVERIFY2(held < reference * 1.35,
                 qPrintable(QString("%1 ms against %2 ms").arg(held).arg(reference)));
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
