#include "ChildProcess.h"
#include "EditorFiles.h"
#include "FixedRandom.h"
#include "NameSwapper.h"
#include "RunAsRoot.h"
#include "SaveRuns.h"
#include "ScratchDir.h"
#include "SettingsFileReader.h"
#include "SettingsFiles.h"
#include "SmallFileSystem.h"
#include "SoundBoard.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using Values = QList<QByteArray>;
using namespace Qt::StringLiterals;

// The two boards that the save loop below writes in turn.
SoundBoard savedBoard(int which) {
    SoundBoard board;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        board.ButSounds(i) = board.ButLabels(i) =
            QString(20000, QChar('a' + which)) + QString::number(i);
    return board;
}

class tst_SettingsFiles : public QObject {
    Q_OBJECT

private:
    // Sets or clears a file attribute; that needs root.
    static bool chattr(const char* change, const QString& path) {
        return runAsRoot({"chattr", change, path});
    }

    // A board whose slots all hold known texts, so a load is seen to replace them.
    static SoundBoard loaded(const ScratchDir& dir, std::optional<SettingsError>* error = nullptr) {
        SoundBoard board;
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            board.ButSounds(i) = board.ButLabels(i) = QStringLiteral("stale %1").arg(i);
        const auto result = LoadButSettings(board, dir.path());
        if (error)
            *error = result;
        return board;
    }

private slots:
    void splitLines_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Values>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << Values{"a", "b"};
        QTest::newRow("lone LF") << QByteArray("a\nb\n") << Values{"a", "b"};
        QTest::newRow("lone CR") << QByteArray("a\rb\r") << Values{"a", "b"};
        QTest::newRow("mixed") << QByteArray("a\rb\nc\r\n") << Values{"a", "b", "c"};
        QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << Values{"a", "", "b"};
        QTest::newRow("last line without end") << QByteArray("a\r\nb") << Values{"a", "b"};
        QTest::newRow("empty lines") << QByteArray("\r\n\r\nx\r\n") << Values{"", "", "x"};
        QTest::newRow("empty file") << QByteArray() << Values{};
        QTest::newRow("commas and quotes")
            << QByteArray("a,b\r\n\"c\",\"d\"\r\n") << Values{"a,b", "\"c\",\"d\""};
        QTest::newRow("spaces kept") << QByteArray("  a  \r\n\t\r\n") << Values{"  a  ", "\t"};
        QTest::newRow("stops at the limit")
            << QByteArray("1\r\n2\r\n3\r\n4\r\n") << Values{"1", "2", "3"};
    }
    void splitLines() {
        QFETCH(QByteArray, data);
        QFETCH(Values, lines);
        SettingsFileText::LineScanner scanner(0, SettingsText::Encoding::Utf8);
        QVERIFY(scanner.scan(data, 3, true));
        Values found;
        for (const SettingsFileText::Line& line : scanner.lines())
            found.append(data.mid(line.start, line.valueEnd - line.start));
        QCOMPARE(found, lines);
    }

    // Whole files as they may be found on disk, and what each slot reads as.
    void load_data() {
        QTest::addColumn<QByteArray>("sounds");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("expectedSound"); // "%DIR%" stands for the program directory

        const Values plain = numberedValues("/snd/");
        auto with = [&](int slot, const QByteArray& value) {
            Values v = plain;
            v[slot - 1] = value;
            return settingsBytes(v);
        };
        QTest::newRow("tinygong.wav completed")
            << with(3, "tinygong.wav") << 3 << "%DIR%/tinygong.wav";
        QTest::newRow("other letter case") << with(3, "TinyGong.wav") << 3 << "TinyGong.wav";
        QTest::newRow("space before") << with(3, " tinygong.wav") << 3 << " tinygong.wav";
        QTest::newRow("space after") << with(3, "tinygong.wav ") << 3 << "tinygong.wav ";
        QTest::newRow("inside a longer path")
            << with(3, "/x/tinygong.wav") << 3 << "/x/tinygong.wav";
        QTest::newRow("relative path kept") << with(3, "sounds/a.wav") << 3 << "sounds/a.wav";
        QTest::newRow("comma keeps its slot") << with(4, "a,b.wav") << 4 << "a,b.wav";
        QTest::newRow("slot after a comma") << with(4, "a,b.wav") << 5 << "/snd/5";
        QTest::newRow("empty line") << with(18, "") << 18 << "";
        QTest::newRow("18th line without end")
            << settingsBytes(plain).chopped(2) << 18 << "/snd/18";
        QTest::newRow("lone CR file")
            << settingsBytes(plain).replace("\r\n", "\r") << 18 << "/snd/18";
        QTest::newRow("Windows-1252, the top of the table")
            << with(2, "\xa0\xbf\xff") << 2 << QString::fromUtf8("\u00a0\u00bf\u00ff");
        QTest::newRow("the file's byte-order mark is no part of line 1")
            << with(1, "\xef\xbb\xbftinygong.wav") << 1 << "%DIR%/tinygong.wav";
        QTest::newRow("a byte-order mark later in the file is part of the value")
            << with(2, "\xef\xbb\xbf/x.wav") << 2 << QChar(0xFEFF) + QStringLiteral("/x.wav");
        QTest::newRow("lone LF file")
            << settingsBytes(plain).replace("\r\n", "\n") << 18 << "/snd/18";
        QTest::newRow("20 lines") << settingsBytes(plain + Values{"/snd/19", "/snd/20"}) << 18
                                  << "/snd/18";
        QTest::newRow("Windows-1252") << with(2, "C:\\Kl\xe4nge\\\x80uro \x93x\x94.wav") << 2
                                      << QString::fromUtf8("C:\\Klänge\\€uro “x”.wav");
        QTest::newRow("UTF-8") << with(2, "/home/zoë/声音/🔔.wav") << 2
                               << QString::fromUtf8("/home/zoë/声音/🔔.wav");
        QTest::newRow("long 18th line, read whole across many reads")
            << with(18, QByteArray(300 * 1000, 'x')) << 18 << QString(300 * 1000, 'x');
        QTest::newRow("CR LF split by a read boundary")
            << with(1, QByteArray(64 * 1024 - 1, 'y')) << 2 << "/snd/2";
        QTest::newRow("UTF-8 and Windows-1252 lines side by side")
            << with(2, "/caf\xc3\xa9") << 2 << QString::fromUtf8("/café");
    }
    void load() {
        QFETCH(QByteArray, sounds);
        QFETCH(int, slot);
        QFETCH(QString, expectedSound);
        ScratchDir dir;
        dir.write("Sounds.ini", sounds);
        dir.write("Buttons.ini", settingsBytes(numberedValues("Label ")));
        std::optional<SettingsError> error;
        const SoundBoard board = loaded(dir, &error);
        QVERIFY2(!error, error ? qPrintable(error->message()) : "");
        QCOMPARE(board.ButSounds(slot), QString(expectedSound).replace("%DIR%", dir.path()));
        QCOMPARE(board.ButLabels(slot), QStringLiteral("Label %1").arg(slot));
    }

    // Files as editors write them. Each is loaded, saved by a run that changed
    // nothing and compared byte for byte; then a run changes one label, which
    // is saved in the file's own encoding and read back. A file none of the
    // encodings can decode is refused, and both files are left as they were.
    void filesAsEditorsWriteThem_data() {
        using namespace EditorFiles;
        addColumns();
        const QStringList plain = labels();

        const QList<QByteArray> ansi = bytes(plain, 2, "Caf\xe9 \x80 \x9f");
        row("Notepad's ANSI, Windows-1252", file({}, ansi, "\r\n"), 2, u"Caf\u00e9 \u20ac \u0178"_s,
            u"Zo\u00eb \u20ac \u00bd"_s, file({}, bytes(plain, 2, "Zo\xeb \x80 \xbd"), "\r\n"));
        row("Notepad's ANSI, a value Windows-1252 cannot hold: UTF-8", file({}, ansi, "\r\n"), 2,
            u"Caf\u00e9 \u20ac \u0178"_s, u"\u266a \u03a9"_s,
            file({}, bytes(plain, 2, "\xe2\x99\xaa \xce\xa9"), "\r\n"));
        row("Notepad's ANSI, a value whose Windows-1252 bytes are UTF-8: UTF-8",
            file({}, ansi, "\r\n"), 2, u"Caf\u00e9 \u20ac \u0178"_s, u"\u00c3\u00a9"_s,
            file({}, bytes(plain, 2, "\xc3\x83\xc2\xa9"), "\r\n"));
        row("Notepad's UTF-8", file({}, labels(2, u"Caf\u00e9 \u266a \u58f0"_s), utf8), 2,
            u"Caf\u00e9 \u266a \u58f0"_s, u"Zo\u00eb \U0001F514"_s,
            file({}, labels(2, u"Zo\u00eb \U0001F514"_s), utf8));
        row("Notepad's UTF-8 with a mark", file(utf8Mark, labels(1, u"Caf\u00e9"_s), utf8), 1,
            u"Caf\u00e9"_s, u"\u03a9"_s, file(utf8Mark, labels(1, u"\u03a9"_s), utf8));
        row("Notepad's UTF-16 LE", file(utf16leMark, labels(2, u"Caf\u00e9 \U0001F514"_s), utf16le),
            2, u"Caf\u00e9 \U0001F514"_s, u"Zo\u00eb \u266a"_s,
            file(utf16leMark, labels(2, u"Zo\u00eb \u266a"_s), utf16le));
        row("Notepad's UTF-16 BE", file(utf16beMark, labels(18, u"\u58f0 \u00e9"_s), utf16be), 18,
            u"\u58f0 \u00e9"_s, u"Zo\u00eb"_s,
            file(utf16beMark, labels(18, u"Zo\u00eb"_s), utf16be));
        row("UTF-16 LE, a character whose bytes are LF and CR",
            file(utf16leMark, labels(3, u"\u0d0a\u0a0d"_s), utf16le), 3, u"\u0d0a\u0a0d"_s,
            u"\u0d0d"_s, file(utf16leMark, labels(3, u"\u0d0d"_s), utf16le));
        // The first read ends between the CR and the LF of line 1.
        const QString readLong(32766, u'y');
        row("UTF-16 LE, CR LF split by a read boundary",
            file(utf16leMark, labels(1, readLong), utf16le), 1, readLong, u"x"_s,
            file(utf16leMark, labels(1, u"x"_s), utf16le));
        row("UTF-16 LE, lone LFs", file(utf16leMark, plain, utf16le, u"\n"_s), 5, u"Label 5"_s,
            u"\u00e9"_s, file(utf16leMark, labels(5, u"\u00e9"_s), utf16le, u"\n"_s));
        row("UTF-16 LE, a value with half a character: a question mark",
            file(utf16leMark, plain, utf16le), 4, u"Label 4"_s, u"a"_s + QChar(0xD800) + u"b"_s,
            file(utf16leMark, labels(4, u"a?b"_s), utf16le), {}, u"a?b"_s);
        row("Linux editor's UTF-8, lone LFs", file({}, labels(1, u"\u00e9"_s), utf8, u"\n"_s), 18,
            u"Label 18"_s, u"Zo\u00eb"_s,
            file({}, bytes(labels(1, u"\u00e9"_s), 18, "Zo\xc3\xab"), "\n"));
        row("Linux editor's UTF-8 with a mark, lone LFs", file(utf8Mark, plain, utf8, u"\n"_s), 1,
            u"Label 1"_s, u"\u00e9"_s, file(utf8Mark, labels(1, u"\u00e9"_s), utf8, u"\n"_s));
        row("the 18th line without its end", file({}, plain, utf8).chopped(2), 18, u"Label 18"_s,
            u"\u00e9"_s, file({}, labels(18, u"\u00e9"_s), utf8).chopped(2));
        row("a last, empty line: a 19th, which goes", file({}, plain, utf8) + "\r\n", 3,
            u"Label 3"_s, u"x"_s, file({}, labels(3, u"x"_s), utf8), file({}, plain, utf8));
        row("19 lines: the 19th goes", file({}, plain + QStringList{u"Label 19"_s}, utf8), 18,
            u"Label 18"_s, u"x"_s, file({}, labels(18, u"x"_s), utf8), file({}, plain, utf8));
        const QList<QByteArray> mixed = bytes(labels(3, u"Caf\u00e9"_s), 2, "Caf\xe9");
        row("a Linux file with one Windows-1252 line", file({}, mixed, "\r\n"), 2, u"Caf\u00e9"_s,
            u"Zo\u00eb"_s, file({}, bytes(labels(3, u"Caf\u00e9"_s), 2, "Zo\xeb"), "\r\n"));
        // Every mark at the start of line 1 is no part of its value; a changed
        // line 1 keeps the file's one mark.
        row("two byte-order marks at the start of line 1",
            file(utf8Mark + utf8Mark, labels(1, u"Caf\u00e9"_s), utf8), 1, u"Caf\u00e9"_s,
            u"Zo\u00eb"_s, file(utf8Mark, labels(1, u"Zo\u00eb"_s), utf8));
        row("two UTF-16 byte-order marks at the start of line 1",
            file(utf16leMark + utf16leMark, plain, utf16le), 1, u"Label 1"_s, u"x"_s,
            file(utf16leMark, labels(1, u"x"_s), utf16le));
        refused("17 lines", file({}, plain.first(17), utf8), u"only 17 of 18"_s);
        refused("UTF-16, an odd number of bytes after the mark",
                file(utf16leMark, plain, utf16le) + "x", u"odd number of bytes"_s);
        refused("UTF-16, a mark and one byte", utf16beMark + "x", u"odd number of bytes"_s);
        refused("UTF-16, half of a character",
                file(utf16leMark, labels(5, QChar(0xDC00) + u"x"_s), utf16le),
                u"Line 5 is not valid UTF-16"_s);
        refused("UTF-16 BE, a first half at the end of a line",
                file(utf16beMark, labels(7, u"x"_s + QChar(0xD83D)), utf16be),
                u"Line 7 is not valid UTF-16"_s);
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
        std::optional<SettingsError> error;
        SoundBoard board = loaded(dir, &error);
        if (!reason.isEmpty()) {
            QVERIFY(error);
            QCOMPARE(error->path, dir.file("Sounds.ini"));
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
        board = loaded(dir, &error);
        QVERIFY(!error);
        board.ButLabels(slot) = newValue;
        QVERIFY(!SaveButSettings(board, dir.path()));
        QCOMPARE(dir.read("Buttons.ini"), changed);
        QCOMPARE(dir.read("Sounds.ini"), saved);
        QCOMPARE(loaded(dir, &error).ButLabels(slot), readBack.isNull() ? newValue : readBack);
        QVERIFY(!error);
    }

    void labelsHaveNoDefaultSoundRule() {
        ScratchDir dir;
        dir.write("Sounds.ini", settingsBytes(numberedValues("s")));
        Values labels = numberedValues("l");
        labels[0] = "tinygong.wav";
        labels[1] = "  \"quoted\", spaced  ";
        dir.write("Buttons.ini", settingsBytes(labels));
        const SoundBoard board = loaded(dir);
        QCOMPARE(board.ButLabels(1), QStringLiteral("tinygong.wav"));
        QCOMPARE(board.ButLabels(2), QStringLiteral("  \"quoted\", spaced  "));
    }

    void saveWritesExactBytes() {
        ScratchDir dir;
        SoundBoard board;
        qsizetype valueBytes = 0;
        for (int i = 1; i <= SoundBoard::ButCount; ++i) {
            board.ButSounds(i) = i == 5 ? QString() : QStringLiteral("/s/%1 ,\"é\"").arg(i);
            board.ButLabels(i) = QStringLiteral(" L%1 ").arg(i);
            valueBytes += board.ButSounds(i).toUtf8().size();
        }
        QVERIFY(!SaveButSettings(board, dir.path()));
        const QByteArray sounds = dir.read("Sounds.ini");
        QCOMPARE(sounds.size(), valueBytes + 36);
        QVERIFY(sounds.startsWith("/s/1 ,\"\xc3\xa9\"\r\n/s/2"));
        QVERIFY(sounds.contains("\r\n\r\n/s/6")); // the empty slot 5 is CR LF alone
        QVERIFY(sounds.endsWith("/s/18 ,\"\xc3\xa9\"\r\n"));
        QCOMPARE(sounds.count("\r\n"), SoundBoard::ButCount);
        QCOMPARE(sounds.count('\n'), SoundBoard::ButCount);
        QCOMPARE(sounds.count('\r'), SoundBoard::ButCount);
        QCOMPARE(dir.read("Buttons.ini"),
                 settingsBytes(numberedValues(" L")).replace("\r\n", " \r\n"));
    }

    // The default clip's full path is what the next save writes; extra lines
    // go, and the lines kept keep their ends, lone LFs here.
    void saveAfterLoad() {
        ScratchDir dir;
        Values sounds = numberedValues("/s/", 20);
        sounds[0] = "tinygong.wav";
        dir.write("Sounds.ini", settingsBytes(sounds));
        dir.write("Buttons.ini", settingsBytes(numberedValues("L", 20)).replace("\r\n", "\n"));
        const SoundBoard board = loaded(dir);
        QVERIFY(!SaveButSettings(board, dir.path()));
        Values expected = numberedValues("/s/");
        expected[0] = (dir.path() + "/tinygong.wav").toUtf8();
        QCOMPARE(dir.read("Sounds.ini"), settingsBytes(expected));
        QCOMPARE(dir.read("Buttons.ini"), settingsBytes(numberedValues("L")).replace("\r\n", "\n"));
    }

    // A line end inside a value would make a 19-line file whose later slots
    // all shift at the next start; it is saved as a space.
    void lineEndsInValuesAreSavedAsSpaces() {
        ScratchDir dir;
        SoundBoard board;
        for (int i = 1; i <= SoundBoard::ButCount; ++i) {
            board.ButSounds(i) = QStringLiteral("/s/%1").arg(i);
            board.ButLabels(i) = QStringLiteral("L%1").arg(i);
        }
        board.ButLabels(3) = "Drum\r\nKit";
        board.ButLabels(4) = "a\rb\nc\n";
        board.ButSounds(5) = "/x\ny.wav";
        QVERIFY(!SaveButSettings(board, dir.path()));
        QCOMPARE(dir.read("Buttons.ini").count("\r\n"), SoundBoard::ButCount);
        QCOMPARE(dir.read("Buttons.ini").count('\n'), SoundBoard::ButCount);
        QCOMPARE(dir.read("Sounds.ini").count('\n'), SoundBoard::ButCount);
        const SoundBoard back = loaded(dir);
        QCOMPARE(back.ButLabels(3), QStringLiteral("Drum Kit"));
        QCOMPARE(back.ButLabels(4), QStringLiteral("a b c "));
        QCOMPARE(back.ButLabels(5), QStringLiteral("L5"));
        QCOMPARE(back.ButSounds(5), QStringLiteral("/x y.wav"));
        QCOMPARE(back.ButSounds(6), QStringLiteral("/s/6"));
    }

    void programDirFile_data() {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("path");
        QTest::newRow("Linux") << "/opt/vexaphone"
                               << "/"
                               << "/opt/vexaphone/tinygong.wav";
        QTest::newRow("Windows, as Qt gives the directory")
            << "C:/Program Files/Vexaphone"
            << "\\"
            << "C:\\Program Files\\Vexaphone\\tinygong.wav";
        QTest::newRow("Windows share") << "//server/share/vx"
                                       << "\\"
                                       << "\\\\server\\share\\vx\\tinygong.wav";
        QTest::newRow("Linux, at the root") << "/"
                                            << "/"
                                            << "/tinygong.wav";
        QTest::newRow("Windows, at a drive's root") << "C:/"
                                                    << "\\"
                                                    << "C:\\tinygong.wav";
    }
    void programDirFile() {
        QFETCH(QString, dir);
        QFETCH(QString, separator);
        QFETCH(QString, path);
        QCOMPARE(::programDirFile(dir, "tinygong.wav", separator[0]), path);
    }

    void roundTripOfRandomTexts() {
        QRandomGenerator generator = fixedRandom(20261222u, "random texts");
        auto* random = &generator;
        auto randomText = [&] {
            QString text;
            const int length = int(random->bounded(40));
            for (int n = 0; n < length; ++n) {
                char32_t c;
                do {
                    // Mostly the first planes, where real labels live, and now and then anywhere.
                    c = random->bounded(4) ? random->bounded(0x3000) : random->bounded(0x110000);
                } while (c == '\r' || c == '\n' || (c >= 0xD800 && c <= 0xDFFF));
                text += QString::fromUcs4(&c, 1);
            }
            return text;
        };
        for (int round = 0; round < 50; ++round) {
            ScratchDir dir;
            SoundBoard board;
            for (int i = 1; i <= SoundBoard::ButCount; ++i) {
                board.ButSounds(i) = randomText();
                board.ButLabels(i) = randomText();
            }
            if (board.ButSounds(1) == "tinygong.wav")
                continue;
            QVERIFY(!SaveButSettings(board, dir.path()));
            const SoundBoard back = loaded(dir);
            for (int i = 1; i <= SoundBoard::ButCount; ++i) {
                QCOMPARE(back.ButSounds(i), board.ButSounds(i));
                QCOMPARE(back.ButLabels(i), board.ButLabels(i));
            }
        }
    }

    void loadFailures_data() {
        QTest::addColumn<QByteArray>("sounds"); // empty: no file at all
        QTest::addColumn<QByteArray>("buttons");
        QTest::addColumn<QString>("failingFile");
        QTest::addColumn<QString>("reason");
        const QByteArray full = settingsBytes(numberedValues("v"));
        const QByteArray short17 = settingsBytes(numberedValues("v", 17));
        QTest::newRow("Sounds.ini missing") << QByteArray() << full << "Sounds.ini"
                                            << "No such file";
        QTest::newRow("Buttons.ini missing") << full << QByteArray() << "Buttons.ini"
                                             << "No such file";
        QTest::newRow("Sounds.ini of 17 lines") << short17 << full << "Sounds.ini"
                                                << "only 17 of 18";
        QTest::newRow("Buttons.ini of 17 lines") << full << short17 << "Buttons.ini"
                                                 << "only 17 of 18";
        QTest::newRow("empty Sounds.ini") << QByteArray("") << full << "Sounds.ini"
                                          << "only 0 of 18";
        QTest::newRow("both missing: the first read is named")
            << QByteArray() << QByteArray() << "Sounds.ini"
            << "No such file";
    }
    void loadFailures() {
        QFETCH(QByteArray, sounds);
        QFETCH(QByteArray, buttons);
        QFETCH(QString, failingFile);
        QFETCH(QString, reason);
        ScratchDir dir;
        if (!sounds.isNull())
            dir.write("Sounds.ini", sounds);
        if (!buttons.isNull())
            dir.write("Buttons.ini", buttons);
        std::optional<SettingsError> error;
        loaded(dir, &error);
        QVERIFY(error);
        QCOMPARE(error->path, dir.file(failingFile));
        QVERIFY2(error->reason.contains(reason), qPrintable(error->reason));
        QVERIFY(error->message().contains(dir.file(failingFile)));
        // A failed load writes nothing.
        QCOMPARE(dir.read("Sounds.ini"), sounds.isNull() ? QByteArray() : sounds);
        QCOMPARE(dir.read("Buttons.ini"), buttons.isNull() ? QByteArray() : buttons);
    }

    // Something other than a regular file under a settings file's name fails
    // the load at once, naming the file and what it is, instead of waiting on a
    // FIFO or reading a device forever.
    void notRegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo"
                              << "a FIFO";
        QTest::newRow("link to /dev/zero") << "zero"
                                           << "a device";
        QTest::newRow("directory") << "directory"
                                   << "a directory";
        QTest::newRow("link to a FIFO") << "fifo link"
                                        << "a FIFO";
        QTest::newRow("socket") << "socket"
                                << "a socket";
        QTest::newRow("block device") << "block"
                                      << "a device";
    }
    void notRegularFile() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ScratchDir dir;
        dir.write("Buttons.ini", settingsBytes(numberedValues("l")));
        const QByteArray sounds = QFile::encodeName(dir.file("Sounds.ini"));
        const QByteArray fifo = QFile::encodeName(dir.file("a fifo"));
        if (kind == "fifo")
            QCOMPARE(mkfifo(sounds.constData(), 0600), 0);
        else if (kind == "fifo link")
            QVERIFY(mkfifo(fifo.constData(), 0600) == 0 && symlink(fifo.constData(), sounds) == 0);
        else if (kind == "zero")
            QCOMPARE(symlink("/dev/zero", sounds.constData()), 0);
        else if (kind == "socket") {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, sounds.constData(), sizeof address.sun_path);
            QVERIFY(fd >= 0 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
            ::close(fd);
        } else if (kind == "block") {
            QVERIFY2(runAsRoot({"mknod", "-m", "0600", dir.file("Sounds.ini"), "b", "7", "0"}),
                     "making a device node needs root or sudo");
        } else
            QVERIFY(QDir(dir.path()).mkdir("Sounds.ini"));

        // On a thread of its own, so that a load that hangs fails the test.
        const auto result = onThreadOfItsOwn(
            [path = dir.path()] {
                SoundBoard board;
                return LoadButSettings(board, path);
            },
            10000);
        QVERIFY2(result, "the load hangs");
        const std::optional<SettingsError> error = *result;
        QVERIFY(error);
        QCOMPARE(error->path, dir.file("Sounds.ini"));
        QVERIFY2(error->reason.contains(reason), qPrintable(error->reason));
    }

    // A huge file with no line end (a sparse 3 GiB one here) is not read
    // whole: the load fails at the cap, naming the file; and under a limit on
    // memory, in a child, it fails the same way rather than abort.
    void hugeFileWithoutLineEnds() {
        ScratchDir dir;
        dir.write("Buttons.ini", settingsBytes(numberedValues("l")));
        QFile sounds(dir.file("Sounds.ini"));
        QVERIFY(sounds.open(QIODevice::WriteOnly) && sounds.resize(qint64(3) << 30));
        sounds.close();
        std::optional<SettingsError> error;
        loaded(dir, &error);
        QVERIFY(error);
        QCOMPARE(error->path, dir.file("Sounds.ini"));
        QVERIFY2(error->reason.contains("too large"), qPrintable(error->reason));
#if !defined(__SANITIZE_ADDRESS__)
        const int status = runInChild([&] {
            const rlimit memory{rlim_t(400) << 20, rlim_t(400) << 20};
            if (setrlimit(RLIMIT_AS, &memory) != 0)
                return 3;
            SoundBoard board;
            const auto failure = LoadButSettings(board, dir.path());
            return failure && failure->reason.contains("too large") ? 0 : 2;
        });
        QCOMPARE(status, 0);
#endif
    }

    // The lines wanted may take 256 MiB with their ends, to the byte, whatever
    // follows them; one byte more is too large, and the reason says how
    // large is allowed. The files are sparse: the 18th line is mostly a hole.
    void sizeLimitIsExact_data() {
        QTest::addColumn<qint64>("linesSize"); // the 18 lines, with their ends
        QTest::addColumn<QByteArray>("end");   // the 18th line's
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("tooLarge");
        const qint64 limit = qint64(256) << 20;
        QTest::newRow("at the limit, more lines after")
            << limit << QByteArray("\r\n") << QByteArray(100000, '\n') << false;
        QTest::newRow("at the limit, ended by a lone CR, more after")
            << limit << QByteArray("\r") << QByteArray("x") << false;
        QTest::newRow("at the limit, ended by the file's end")
            << limit << QByteArray() << QByteArray() << false;
        QTest::newRow("one byte over") << limit + 1 << QByteArray("\n") << QByteArray() << true;
        QTest::newRow("over by the LF of its CR LF")
            << limit + 1 << QByteArray("\r\n") << QByteArray("x") << true;
    }
    void sizeLimitIsExact() {
        QFETCH(qint64, linesSize);
        QFETCH(QByteArray, end);
        QFETCH(QByteArray, after);
        QFETCH(bool, tooLarge);
        ScratchDir dir;
        QFile file(dir.file("Sounds.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray("\r\n").repeated(SoundBoard::ButCount - 1)) > 0);
        QVERIFY(file.resize(linesSize - end.size()) && file.seek(linesSize - end.size()));
        QCOMPARE(file.write(end + after), end.size() + after.size());
        file.close();
        QByteArray data;
        QList<SettingsFileText::Line> lines;
        const auto error =
            readSettingsLines(dir.file("Sounds.ini"), SoundBoard::ButCount, data, lines);
        QCOMPARE(bool(error), tooLarge);
        if (error) {
            QCOMPARE(error->path, dir.file("Sounds.ini"));
            QVERIFY2(error->reason.contains("256 MiB"), qPrintable(error->reason));
            return;
        }
        QCOMPARE(lines.size(), SoundBoard::ButCount);
        QCOMPARE(lines.last().valueEnd - lines.last().start,
                 linesSize - 2 * (SoundBoard::ButCount - 1) - end.size());
    }

    // Lines ended by a lone CR are read to the 18th and no further: what
    // follows (a sparse gigabyte here) is never read, so the cap on a huge
    // file is not reached.
    void crOnlyFileIsReadToItsEighteenthLine() {
        ScratchDir dir;
        QByteArray sounds;
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            sounds += "/s" + QByteArray::number(i) + "\r";
        dir.write("Sounds.ini", sounds);
        QFile f(dir.file("Sounds.ini"));
        QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(sounds.size() + (qint64(1) << 30)));
        f.close();
        dir.write("Buttons.ini", settingsBytes(numberedValues("l")));
        std::optional<SettingsError> error;
        const SoundBoard board = loaded(dir, &error);
        QVERIFY2(!error, qPrintable(error ? error->reason : QString()));
        QCOMPARE(board.ButSounds(18), QStringLiteral("/s18"));
    }

    // A read that fails in the middle of a file (EIO, injected by strace on
    // its second read) fails the load for that reason, rather than end the
    // file there (which would fail it as a short file).
    void readErrorFailsTheLoad() {
        ScratchDir dir;
        QList<QByteArray> sounds = numberedValues("/s");
        sounds[0] = QByteArray(200000, 'a'); // more than one read
        dir.write("Sounds.ini", settingsBytes(sounds));
        dir.write("Buttons.ini", settingsBytes(numberedValues("l")));
        QCOMPARE(saveOnceUnder(dir.path(),
                               {"-P", dir.file("Sounds.ini"), "-e", "trace=read", "-e",
                                "inject=read:error=EIO:when=2"},
                               false, "VEXAPHONE_LOAD_ONCE"),
                 QStringLiteral("failed: Input/output error"));
        QCOMPARE(saveOnceUnder(dir.path(), {"-e", "trace=none"}, false, "VEXAPHONE_LOAD_ONCE"),
                 QStringLiteral("saved")); // loads whole without the injected error
    }

    // Started with its standard input closed, the program's first file gets
    // descriptor 0; the load goes on as ever.
    void loadsWithStandardInputClosed() {
        ScratchDir dir;
        dir.write("Sounds.ini", settingsBytes(numberedValues("/s")));
        dir.write("Buttons.ini", settingsBytes(numberedValues("l")));
        const int status = runInChild([&] {
            ::close(0);
            SoundBoard board;
            if (LoadButSettings(board, dir.path()))
                return 1;
            return board.ButSounds(18) == "/s18" && board.ButLabels(1) == "l1" ? 0 : 2;
        });
        QCOMPARE(status, 0);
    }

    // Linked settings files stay links, through a chain of two too and to
    // another file system: the file they lead to is what is rewritten, and
    // its mode is kept.
    void linksAndModesAreKept_data() {
        QTest::addColumn<int>("links");
        QTest::addColumn<bool>("elsewhere"); // the target on another file system
        QTest::addColumn<int>("mode");
        QTest::newRow("one link") << 1 << false << 0644;
        QTest::newRow("two links") << 2 << false << 0644;
        QTest::newRow("to another file system") << 1 << true << 0644;
        QTest::newRow("no link, mode 0600") << 0 << false << 0600;
        QTest::newRow("no link, mode 02640") << 0 << false << 02640;
    }
    void linksAndModesAreKept() {
        QFETCH(int, links);
        QFETCH(bool, elsewhere);
        QFETCH(int, mode);
        ScratchDir dir;
        QTemporaryDir other(elsewhere ? "/dev/shm/vexaphone-XXXXXX" : dir.file("other-XXXXXX"));
        QVERIFY(other.isValid());
        struct stat a = {};
        struct stat b = {};
        QVERIFY(stat(QFile::encodeName(dir.path()), &a) == 0 &&
                stat(QFile::encodeName(other.path()), &b) == 0);
        QCOMPARE(a.st_dev != b.st_dev, elsewhere);
        const QString target = links ? other.filePath("target.ini") : dir.file("Sounds.ini");
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly) && t.write(settingsBytes(numberedValues("old "))) > 0);
        t.close();
        QCOMPARE(chmod(QFile::encodeName(target), mode_t(mode)), 0);
        QString next = target;
        for (int n = links; n >= 1; --n) {
            const QString link =
                n == 1 ? dir.file("Sounds.ini") : dir.file(QString("link%1").arg(n));
            QVERIFY(QFile::link(next, link));
            next = link;
        }
        dir.write("Buttons.ini", settingsBytes(numberedValues("old ")));
        const SoundBoard board = newBoard();
        QVERIFY(!SaveButSettings(board, dir.path()));
        QCOMPARE(QFileInfo(dir.file("Sounds.ini")).isSymLink(), links > 0);
        if (links == 2)
            QVERIFY(QFileInfo(dir.file("link2")).isSymLink());
        QFile result(target);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), settingsBytes(numberedValues("new ")));
        struct stat st = {};
        QCOMPARE(stat(QFile::encodeName(target), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), mode);
        QVERIFY(!QFile::exists(target + ".saving") &&
                !QFile::exists(dir.file("Sounds.ini.saving")));
    }

    // Two copies of the program saving at once both finish, and each file is
    // always one copy's whole.
    void twoCopiesSaveAtOnce_data() {
        QTest::addColumn<bool>("slowed");
        QTest::addColumn<int>("saves"); // each copy's
        QTest::newRow("side by side") << false << 150;
        // One copy's renames return 20 ms late (strace's delay injection), so
        // the other's whole save fits between that rename and the check of
        // what it renamed: the copies must take turns there.
        QTest::newRow("one copy slow after each rename") << true << 40;
    }
    void twoCopiesSaveAtOnce() {
        QFETCH(bool, slowed);
        QFETCH(int, saves);
        ScratchDir dir;
        QVERIFY(!SaveButSettings(savedBoard(0), dir.path()));
        QByteArray versions[2];
        versions[0] = dir.read("Sounds.ini");
        {
            ScratchDir other;
            QVERIFY(!SaveButSettings(savedBoard(1), other.path()));
            versions[1] = other.read("Sounds.ini");
        }
        QProcess copies[2];
        for (int which = 0; which < 2; ++which) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VEXAPHONE_SAVE_TIMES",
                       QStringLiteral("%1 %2 %3").arg(dir.path()).arg(saves).arg(which));
            // LeakSanitizer cannot run under ptrace.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
            copies[which].setProcessEnvironment(env);
            if (slowed && which == 0)
                copies[which].start("strace", {"-f", "-qq", "-o", "/dev/null", "-e",
                                               "trace=rename,renameat,renameat2", "-e",
                                               "inject=rename,renameat,renameat2:delay_exit=20000",
                                               QCoreApplication::applicationFilePath()});
            else
                copies[which].start(QCoreApplication::applicationFilePath(), {});
            QVERIFY2(copies[which].waitForStarted(5000), "strace is needed for this test");
        }
        for (QProcess& copy : copies) {
            QVERIFY(copy.waitForFinished(60000));
            QVERIFY2(copy.exitCode() == 0, copy.readAllStandardOutput().constData());
        }
        const QByteArray now = dir.read("Sounds.ini");
        QVERIFY(now == versions[0] || now == versions[1]);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 QStringList({"Buttons.ini", "Sounds.ini"}));
    }

    // A program directory that is really a file: neither file can be opened,
    // for root too.
    void unreadableDirectory() {
        ScratchDir dir;
        dir.write("notadir", "x");
        SoundBoard board;
        const auto error = LoadButSettings(board, dir.file("notadir"));
        QVERIFY(error);
        QCOMPARE(error->path, dir.file("notadir/Sounds.ini"));
        QVERIFY(!error->reason.isEmpty());
    }

    void saveFailureKeepsOldFiles_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("read-only directory") << false;
        QTest::newRow("full disk") << true;
    }
    void saveFailureKeepsOldFiles() {
        QFETCH(bool, full);
        SmallFileSystem fs(full);
        QVERIFY2(fs.usable(), "could not mount a small tmpfs for the test: root or sudo is needed");
        const QByteArray oldSounds = settingsBytes(numberedValues("old sound "));
        const QByteArray oldButtons = settingsBytes(numberedValues("old label "));
        for (auto [name, bytes] :
             {std::pair{"Sounds.ini", oldSounds}, {"Buttons.ini", oldButtons}}) {
            QFile f(fs.path() + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        QVERIFY(full ? fs.fill() : fs.makeReadOnly());

        SoundBoard board;
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            board.ButSounds(i) = board.ButLabels(i) = QString(300, QChar('n'));
        const auto error = SaveButSettings(board, fs.path());
        QVERIFY(error);
        QCOMPARE(error->path, fs.path() + "/Sounds.ini");
        QVERIFY(!error->reason.isEmpty());
        QFile sounds(fs.path() + "/Sounds.ini"), buttons(fs.path() + "/Buttons.ini");
        QVERIFY(sounds.open(QIODevice::ReadOnly) && buttons.open(QIODevice::ReadOnly));
        QCOMPARE(sounds.readAll(), oldSounds);
        QCOMPARE(buttons.readAll(), oldButtons);
    }

    // Run as an unprivileged user, for whom permission bits count: where the
    // directory takes no new file (its write bits, or made immutable with
    // chattr, which root cannot get past either), the files themselves are
    // rewritten in place, also where a save file of ours was left there, which
    // is left as it was.
    void saveWhereOnlyTheFilesAreWritable_data() {
        QTest::addColumn<int>("dirMode");
        QTest::addColumn<bool>("immutable");
        QTest::addColumn<bool>("leftover");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("sameFile"); // rewritten in place rather than replaced
        QTest::newRow("writable directory: replaced")
            << 0755 << false << false << 0644 << true << false;
        QTest::newRow("read-only directory: written in place")
            << 0555 << false << false << 0644 << true << true;
        QTest::newRow("read-only directory with a save file left: written in place")
            << 0555 << false << true << 0644 << true << true;
        QTest::newRow("immutable directory: written in place")
            << 0755 << true << false << 0644 << true << true;
        QTest::newRow("immutable directory with a save file left: written in place")
            << 0755 << true << true << 0644 << true << true;
        QTest::newRow("nothing writable: fails, files kept")
            << 0555 << false << false << 0444 << false << true;
    }
    void saveWhereOnlyTheFilesAreWritable() {
        QFETCH(int, dirMode);
        QFETCH(bool, immutable);
        QFETCH(bool, leftover);
        QFETCH(int, fileMode);
        QFETCH(bool, saved);
        QFETCH(bool, sameFile);
        ScratchDir scratch;
        const QByteArray old = settingsBytes(numberedValues("old "));
        QStringList names = {"Buttons.ini", "Sounds.ini"};
        if (leftover)
            names << "Sounds.ini.saving";
        const QString dir = nobodysProgramDir(scratch, names, old);
        QVERIFY(!dir.isEmpty());
        const QByteArray dirName = QFile::encodeName(dir);
        for (const QString& name : names)
            QCOMPARE(chmod(QFile::encodeName(dir + "/" + name), mode_t(fileMode)), 0);
        QCOMPARE(chmod(dirName, mode_t(dirMode)), 0);
        const auto mutable_ = qScopeGuard([&] {
            if (immutable)
                chattr("-i", dir);
        });
        QVERIFY2(!immutable || chattr("+i", dir),
                 "chattr +i is needed for this test: root or sudo, and a file system with the "
                 "flag");
        struct stat before = {};
        QCOMPARE(stat(QFile::encodeName(dir + "/Buttons.ini"), &before), 0);

        const int status = runInChild(
            [&] {
                const SoundBoard board = newBoard();
                return SaveButSettings(board, dir) ? 1 : 0;
            },
            true);
        chmod(dirName, 0755);
        QCOMPARE(status, saved ? 0 : 1);
        const QByteArray expected = saved ? settingsBytes(numberedValues("new ")) : old;
        QCOMPARE(scratch.read("program/Sounds.ini"), expected);
        QCOMPARE(scratch.read("program/Buttons.ini"), expected);
        struct stat after = {};
        QCOMPARE(stat(QFile::encodeName(dir + "/Buttons.ini"), &after), 0);
        QCOMPARE(after.st_ino == before.st_ino, sameFile);
        QCOMPARE(QDir(dir).entryList(QDir::Files), names);
        if (leftover)
            QCOMPARE(scratch.read("program/Sounds.ini.saving"), old);
    }

    // Saves killed at random moments, each in a process of its own whose
    // renames are slowed (strace's delay injection), as on a slow disk: each
    // file is always the old or the new one whole, and what is left besides is
    // at most the save's own file for each, which the next save takes up. A
    // file of the same pattern that the program did not write is never touched.
    void killedSavesLeaveNoPile() {
        ScratchDir dir;
        const QByteArray stranger = "not ours";
        dir.write("Sounds.ini.Ab12Cd", stranger);
        QVERIFY(!SaveButSettings(savedBoard(0), dir.path()));
        const QByteArray versions[2] = {dir.read("Sounds.ini"), [&] {
                                            ScratchDir other;
                                            SaveButSettings(savedBoard(1), other.path());
                                            return other.read("Sounds.ini");
                                        }()};
        QRandomGenerator random = fixedRandom(1222u, "kill delays");
        const QStringList allowed = {"Buttons.ini", "Buttons.ini.saving", "Sounds.ini",
                                     "Sounds.ini.Ab12Cd", "Sounds.ini.saving"};
        for (int kill = 0; kill < 30; ++kill) {
            QProcess saver;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VEXAPHONE_SAVE_LOOP", dir.path());
            saver.setProcessEnvironment(env);
            // A group of its own, so one kill takes strace and the saver together.
            saver.setChildProcessModifier([] { setsid(); });
            saver.start("strace", {"-f", "-qq", "-o", "/dev/null", "-e",
                                   "trace=rename,renameat,renameat2,linkat", "-e",
                                   "inject=rename,renameat,renameat2,linkat:delay_enter=4000",
                                   QCoreApplication::applicationFilePath()});
            QVERIFY2(saver.waitForStarted(5000), "strace is needed for this test");
            QTest::qSleep(int(random.bounded(30, 200)));
            ::kill(-pid_t(saver.processId()), SIGKILL);
            QVERIFY(saver.waitForFinished(5000));
            const QStringList left = QDir(dir.path()).entryList(QDir::Files);
            for (const QString& name : left)
                QVERIFY2(allowed.contains(name), qPrintable(name));
            for (const char* name : {"Sounds.ini", "Buttons.ini"}) {
                const QByteArray now = dir.read(name);
                QVERIFY2(now == versions[0] || now == versions[1], name);
            }
        }
        QVERIFY(!SaveButSettings(savedBoard(0), dir.path()));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 QStringList({"Buttons.ini", "Sounds.ini", "Sounds.ini.Ab12Cd"}));
        QCOMPARE(dir.read("Sounds.ini.Ab12Cd"), stranger);
    }

    // What lies in the save's way, or is protected, fails the save with a
    // reason, at once: both files stay as they were, "Buttons.ini" is not
    // touched, and nothing that the program did not make is removed, followed
    // or made the settings file. A hang fails the test rather than stop it.
    void saveRefusesWhatIsNotItsOwn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("write-protected Sounds.ini") << "protected"
                                                    << "write-protected";
        QTest::newRow("FIFO at the save file") << "fifo"
                                               << "Sounds.ini.saving";
        QTest::newRow("another user's save file") << "foreign"
                                                  << "Sounds.ini.saving";
        QTest::newRow("link at the save file") << "link"
                                               << "Sounds.ini.saving";
        QTest::newRow("directory at the save file") << "directory"
                                                    << "Sounds.ini.saving";
        QTest::newRow("hard link at the save file") << "hard link"
                                                    << "Sounds.ini.saving";
    }
    void saveRefusesWhatIsNotItsOwn() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ScratchDir dir;
        const QByteArray old = settingsBytes(numberedValues("old "));
        dir.write("Sounds.ini", old);
        dir.write("Buttons.ini", old);
        dir.write("elsewhere", "untouched");
        const QByteArray saving = QFile::encodeName(dir.file("Sounds.ini.saving"));
        if (kind == "protected")
            QCOMPARE(chmod(QFile::encodeName(dir.file("Sounds.ini")), 0444), 0);
        else if (kind == "fifo")
            QCOMPARE(mkfifo(saving, 0666), 0);
        else if (kind == "link")
            QCOMPARE(symlink(QFile::encodeName(dir.file("elsewhere")), saving), 0);
        else if (kind == "directory")
            QVERIFY(QDir(dir.path()).mkdir("Sounds.ini.saving"));
        else if (kind == "hard link")
            QCOMPARE(link(QFile::encodeName(dir.file("elsewhere")), saving), 0);
        else {
            dir.write("Sounds.ini.saving", "theirs");
            QVERIFY2(chmod(saving, 0666) == 0 && giveToAnotherUser(dir.file("Sounds.ini.saving")),
                     "making a file another user's needs root or sudo");
        }
        struct stat before = {};
        QCOMPARE(lstat(saving, &before) == 0, kind != "protected");

        const auto result = onThreadOfItsOwn(
            [path = dir.path()] {
                const SoundBoard board = newBoard();
                return SaveButSettings(board, path);
            },
            10000);
        QVERIFY2(result, "the save hangs");
        const std::optional<SettingsError> error = *result;
        QVERIFY(error);
        QCOMPARE(error->path, dir.file("Sounds.ini"));
        QVERIFY2(error->reason.contains(reason), qPrintable(error->reason));
        QCOMPARE(dir.read("Sounds.ini"), old);
        QCOMPARE(dir.read("Buttons.ini"), old);
        QCOMPARE(dir.read("elsewhere"), QByteArray("untouched"));
        struct stat after = {};
        QCOMPARE(lstat(saving, &after) == 0, kind != "protected");
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        if (kind == "foreign")
            QCOMPARE(dir.read("Sounds.ini.saving"), QByteArray("theirs"));
        struct stat sounds = {};
        QCOMPARE(stat(QFile::encodeName(dir.file("Sounds.ini")), &sounds), 0);
        QCOMPARE(sounds.st_uid, geteuid());
    }

    // Another program that can rename files in the folder renames something
    // over the save file while it is being written: a link, a FIFO, a file
    // of its own. Whatever then stands at "Sounds.ini", a save that says it
    // worked left there the very text it wrote; one that did not leaves none
    // of its text anywhere in the folder.
    void saveNeverClaimsWhatWasSwappedIn_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link") << "link";
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a file of another program's") << "file";
        QTest::newRow("another user's file") << "foreign";
    }
    void saveNeverClaimsWhatWasSwappedIn() {
        QFETCH(QString, kind);
        ScratchDir dir;
        const QByteArray old = settingsBytes(numberedValues("old "));
        const QByteArray fresh = settingsBytes(numberedValues("new "));
        const QByteArray bait = QFile::encodeName(dir.file("bait"));
        dir.write("elsewhere", "untouched");
        NameSwapper swapper(dir.path(), "Sounds.ini.saving", "bait");
        QVERIFY(swapper.running());
        int refused = 0;
        for (int round = 0; round < 20; ++round) {
            for (const char* name : {"Sounds.ini", "Sounds.ini.saving"})
                ::unlink(QFile::encodeName(dir.file(name)));
            dir.write("Sounds.ini", old);
            dir.write("Buttons.ini", old);
            if (kind == "link")
                QCOMPARE(symlink(QFile::encodeName(dir.file("elsewhere")), bait), 0);
            else if (kind == "fifo")
                QCOMPARE(mkfifo(bait, 0666), 0);
            else {
                dir.write("bait", "theirs");
                if (kind == "foreign")
                    QVERIFY2(giveToAnotherUser(dir.file("bait")),
                             "making a file another user's needs root or sudo");
            }
            const SoundBoard board = newBoard();
            const auto error = SaveButSettings(board, dir.path());
            // The swapper acts on the first write of the save file, and then
            // the bait is gone, whoever won.
            struct stat st = {};
            QTRY_VERIFY(lstat(bait, &st) != 0);
            const bool holdsTheSave = lstat(QFile::encodeName(dir.file("Sounds.ini")), &st) == 0 &&
                                      S_ISREG(st.st_mode) && dir.read("Sounds.ini") == fresh;
            if (!error) {
                QVERIFY2(holdsTheSave,
                         "a save said it worked, but Sounds.ini is not what it wrote");
                QCOMPARE(dir.read("Buttons.ini"), fresh);
                continue;
            }
            ++refused;
            QCOMPARE(error->path, dir.file("Sounds.ini"));
            QVERIFY(!error->reason.isEmpty());
            QCOMPARE(dir.read("Buttons.ini"), old);
            for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::System)) {
                const bool regular =
                    lstat(QFile::encodeName(dir.file(name)), &st) == 0 && S_ISREG(st.st_mode);
                QVERIFY2(!regular || dir.read(name) != fresh, qPrintable(name));
            }
            QCOMPARE(dir.read("elsewhere"), QByteArray("untouched"));
        }
        // Otherwise nothing above was tried.
        QVERIFY2(refused > 0, "the swapper never got in before the rename");
    }

    // Another program holds a lock on the file the save would write (the
    // save file, or the file itself where it is rewritten in place): the
    // save waits a moment, then fails, saying so, and leaves both files and
    // the other program's lock file as they were. Once the lock is let go,
    // the next save gets through.
    void saveGivesUpOnAnotherProgramsLock_data() {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("locked");
        QTest::newRow("the save file locked") << false << "Sounds.ini.saving";
        QTest::newRow("in place, the file itself locked") << true << "Sounds.ini";
    }
    void saveGivesUpOnAnotherProgramsLock() {
        QFETCH(bool, inPlace);
        QFETCH(QString, locked);
        ScratchDir scratch;
        const QByteArray old = settingsBytes(numberedValues("old "));
        // The lock file is the saving user's, as another copy's would be.
        QStringList names = {"Buttons.ini", "Sounds.ini"};
        if (!names.contains(locked))
            names << locked;
        const QString dir = nobodysProgramDir(scratch, names, old);
        QVERIFY(!dir.isEmpty());
        QProcess holder;
        holder.setChildProcessModifier([] { setsid(); }); // flock's command goes with it
        holder.start("flock", {dir + "/" + locked, "-c", "echo held; exec sleep 60"});
        QVERIFY2(holder.waitForStarted(5000), "flock is needed for this test");
        QVERIFY(holder.waitForReadyRead(10000));
        struct stat before = {};
        QCOMPARE(lstat(QFile::encodeName(dir + "/" + locked), &before), 0);
        if (inPlace)
            QCOMPARE(chmod(QFile::encodeName(dir), 0555), 0);

        QElapsedTimer waited;
        waited.start();
        const int status = runInChild(
            [&] {
                SoundBoard board;
                const auto error = SaveButSettings(board, dir);
                return error && error->path == dir + "/Sounds.ini" &&
                               error->reason.contains(dir + "/" + locked)
                           ? 0
                           : 1;
            },
            true);
        const qint64 elapsed = waited.elapsed();
        chmod(QFile::encodeName(dir), 0755);
        ::kill(-pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(status, 0);
        QVERIFY2(elapsed < 20000, "the save waited for the lock's holder");
        QCOMPARE(scratch.read("program/Sounds.ini"), old);
        QCOMPARE(scratch.read("program/Buttons.ini"), old);
        struct stat after = {};
        QCOMPARE(lstat(QFile::encodeName(dir + "/" + locked), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);

        if (inPlace)
            QCOMPARE(chmod(QFile::encodeName(dir), 0555), 0);
        QCOMPARE(runInChild([&] { return SaveButSettings(SoundBoard(), dir) ? 1 : 0; }, true), 0);
        chmod(QFile::encodeName(dir), 0755);
        QCOMPARE(scratch.read("program/Sounds.ini"), QByteArray("\r\n").repeated(18));
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList({"Buttons.ini", "Sounds.ini"}));
    }

    // Under a limit on file size (ulimit -f) smaller than the new text, the
    // save fails and says so, instead of the program being ended in the
    // middle of it; the old text is whole, also where the file was being
    // rewritten in place.
    void fileSizeLimitFailsTheSave_data() {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("replaced") << false;
        QTest::newRow("rewritten in place") << true;
    }
    void fileSizeLimitFailsTheSave() {
        QFETCH(bool, inPlace);
        ScratchDir scratch;
        const QByteArray old = settingsBytes(numberedValues("old "));
        const QString dir = nobodysProgramDir(scratch, {"Sounds.ini", "Buttons.ini"}, old);
        QVERIFY(!dir.isEmpty());
        QCOMPARE(chmod(QFile::encodeName(dir), inPlace ? 0555 : 0755), 0);
        const int status = runInChild(
            [&] {
                // As the program's process has it from its start.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{4096, 4096};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return 3;
                SoundBoard board;
                for (int i = 1; i <= SoundBoard::ButCount; ++i)
                    board.ButSounds(i) = board.ButLabels(i) = QString(300, QChar('n'));
                const auto error = SaveButSettings(board, dir);
                return error && error->path == dir + "/Sounds.ini" && !error->reason.isEmpty() ? 0
                                                                                               : 2;
            },
            true);
        chmod(QFile::encodeName(dir), 0755);
        QCOMPARE(status, 0);
        QCOMPARE(scratch.read("program/Sounds.ini"), old);
        QCOMPARE(scratch.read("program/Buttons.ini"), old);
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList({"Buttons.ini", "Sounds.ini"}));
    }

    // A settings file with a second name (a hard link) is rewritten, not
    // replaced: every name of it sees the saved text, as a link's target does.
    void everyNameOfTheFileSeesTheSave() {
        ScratchDir dir;
        const QByteArray old = settingsBytes(numberedValues("old "));
        dir.write("Sounds.ini", old);
        dir.write("Buttons.ini", old);
        QVERIFY(QDir().mkdir(dir.file("backup")));
        QCOMPARE(link(QFile::encodeName(dir.file("Sounds.ini")),
                      QFile::encodeName(dir.file("backup/Sounds.ini"))),
                 0);
        const SoundBoard board = newBoard();
        QVERIFY(!SaveButSettings(board, dir.path()));
        const QByteArray fresh = settingsBytes(numberedValues("new "));
        QCOMPARE(dir.read("Sounds.ini"), fresh);
        QCOMPARE(dir.read("backup/Sounds.ini"), fresh);
        QCOMPARE(dir.read("Buttons.ini"), fresh);
        struct stat a = {};
        struct stat b = {};
        QVERIFY(stat(QFile::encodeName(dir.file("Sounds.ini")), &a) == 0 &&
                stat(QFile::encodeName(dir.file("backup/Sounds.ini")), &b) == 0);
        QCOMPARE(a.st_ino, b.st_ino);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 QStringList({"Buttons.ini", "Sounds.ini"}));
    }

    // What a save finds at the save file's name, or at the settings file's,
    // run as "nobody" where root would not be stopped by permission bits.
    void saveOverWhatIsLeft_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("saved");
        // A killed save of ours left a longer file: taken up, and cut to the new text.
        QTest::newRow("a longer save file of ours") << "longer" << true;
        // Root's file, that nobody cannot write: in the way, not a reason to
        // rewrite the settings file in place.
        QTest::newRow("another user's 0644 save file") << "foreign" << false;
        // The file it led to was removed: the file is made there, and the link stays.
        QTest::newRow("Sounds.ini a dangling link") << "dangling" << true;
    }
    void saveOverWhatIsLeft() {
        QFETCH(QString, kind);
        QFETCH(bool, saved);
        ScratchDir scratch;
        const QByteArray old = settingsBytes(numberedValues("old "));
        const QString dir =
            nobodysProgramDir(scratch,
                              kind == "dangling" ? QStringList{"Buttons.ini"}
                                                 : QStringList{"Buttons.ini", "Sounds.ini"},
                              old);
        QVERIFY(!dir.isEmpty());
        const QString saving = dir + "/Sounds.ini.saving";
        const QByteArray left = QByteArray(100000, 'x');
        if (kind == "dangling")
            QVERIFY(QFile::link(dir + "/gone.ini", dir + "/Sounds.ini"));
        else
            scratch.write("program/Sounds.ini.saving", left);
        if (kind == "longer")
            QVERIFY(chown(QFile::encodeName(saving), 65534, 65534) == 0 || geteuid() != 0);
        // As root, the file is root's, and the save runs as nobody.
        else if (kind == "foreign")
            QVERIFY2(chmod(QFile::encodeName(saving), 0644) == 0 &&
                         (geteuid() == 0 || giveToAnotherUser(saving)),
                     "making a file another user's needs root or sudo");

        const int status = runInChild(
            [&] {
                const SoundBoard board = newBoard();
                const auto error = SaveButSettings(board, dir);
                if (!error)
                    return 0;
                return error->path == dir + "/Sounds.ini" && error->reason.contains(saving) ? 1 : 2;
            },
            true);
        QCOMPARE(status, saved ? 0 : 1);
        const QByteArray expected = saved ? settingsBytes(numberedValues("new ")) : old;
        QCOMPARE(scratch.read("program/Sounds.ini"), expected);
        QCOMPARE(scratch.read("program/Buttons.ini"), expected);
        QVERIFY(QFileInfo(dir + "/Sounds.ini").isFile());
        QCOMPARE(QFileInfo(dir + "/Sounds.ini").isSymLink(), kind == "dangling");
        if (saved)
            QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::System),
                     kind == "dangling" ? QStringList({"Buttons.ini", "gone.ini", "Sounds.ini"})
                                        : QStringList({"Buttons.ini", "Sounds.ini"}));
        else
            QCOMPARE(scratch.read("program/Sounds.ini.saving"), left);
    }

    // A write that fails while the file is rewritten in place (the directory
    // takes no new file) puts the old text back: the file is never left empty
    // or short. The save runs as an unprivileged user in a process of its
    // own, whose first write, or the cut to length after it, strace makes fail.
    void failedInPlaceWriteRestoresTheFile_data() {
        QTest::addColumn<QString>("calls"); // the calls that fail, the first time
        QTest::addColumn<QString>("error");
        QTest::newRow("EIO on the write") << "write,pwrite64"
                                          << "EIO";
        QTest::newRow("EDQUOT on the write") << "write,pwrite64"
                                             << "EDQUOT";
        // The new text is written by then, over the old, which must come back.
        QTest::newRow("EIO on cutting it to length") << "ftruncate"
                                                     << "EIO";
    }
    void failedInPlaceWriteRestoresTheFile() {
        QFETCH(QString, calls);
        QFETCH(QString, error);
        ScratchDir scratch;
        const QByteArray old = settingsBytes(numberedValues("old "));
        const QString dir = nobodysProgramDir(scratch, {"Sounds.ini", "Buttons.ini"}, old);
        QVERIFY(!dir.isEmpty());
        QCOMPARE(chmod(QFile::encodeName(dir), 0555), 0);
        const QString status = saveOnceUnder(
            dir, {"-e", "trace=" + calls, "-e", "inject=" + calls + ":error=" + error + ":when=1"},
            true);
        chmod(QFile::encodeName(dir), 0755);
        // The injected error may fail the printing of the reason too.
        QVERIFY2(status == "failed" || status.startsWith("failed: "), qPrintable(status));
        QCOMPARE(scratch.read("program/Sounds.ini"), old);
        QCOMPARE(scratch.read("program/Buttons.ini"), old);
    }

    // The new text reaches the disk before it takes the file's name, and the
    // directory is synced after the rename, so a power cut keeps the old file
    // or the new one. Where the file system has no locks the save goes on.
    void saveIsDurable() {
        ScratchDir dir;
        const QByteArray old = settingsBytes(numberedValues("old "));
        dir.write("Sounds.ini", old);
        dir.write("Buttons.ini", old);
        const QString log = dir.file("strace.log");
        QCOMPARE(
            saveOnceUnder(dir.path(), {"-y", "-o", log, "-e", "trace=fsync,rename,renameat,flock",
                                       "-e", "inject=flock:error=ENOLCK"}),
            QStringLiteral("saved"));
        QCOMPARE(dir.read("Sounds.ini"), settingsBytes(numberedValues("new ")));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList calls;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QString text = QString::fromLocal8Bit(line);
            const QString name = text.section('(', 0, 0).section(' ', -1);
            if (name == "fsync" && text.contains(".saving>"))
                calls << "fsync file";
            else if (name == "fsync" && text.contains(dir.path() + ">"))
                calls << "fsync directory";
            else if (name == "rename" || name == "renameat")
                calls << "rename";
        }
        QCOMPARE(calls, QStringList({"fsync file", "rename", "fsync directory", "fsync file",
                                     "rename", "fsync directory"}));
    }

    // "Buttons.ini" is a directory, which no one can replace by a file; the
    // save gets through "Sounds.ini" and then fails, naming "Buttons.ini".
    void saveFailsOnSecondFile() {
        ScratchDir dir;
        QVERIFY(QDir(dir.path()).mkdir("Buttons.ini"));
        SoundBoard board;
        board.ButSounds(1) = "/new.wav";
        const auto error = SaveButSettings(board, dir.path());
        QVERIFY(error);
        QCOMPARE(error->path, dir.file("Buttons.ini"));
        QVERIFY(!error->reason.isEmpty());
        QVERIFY(dir.read("Sounds.ini").startsWith("/new.wav\r\n"));
        QVERIFY(QFileInfo(dir.file("Buttons.ini")).isDir());
        // The rename over the directory is what failed; nothing of the save is left.
        QVERIFY(!QFile::exists(dir.file("Buttons.ini.saving")));
    }
};

// Run with VEXAPHONE_SAVE_LOOP set to a directory, this program saves there
// until it is killed; the test above runs it so.
int main(int argc, char** argv) {
    if (const std::optional<int> status = saveOnceIfAsked())
        return *status;
    // With VEXAPHONE_LOAD_ONCE, loads from that directory: status 0 or 1.
    if (qEnvironmentVariableIsSet("VEXAPHONE_LOAD_ONCE")) {
        SoundBoard board;
        const auto error = LoadButSettings(board, qEnvironmentVariable("VEXAPHONE_LOAD_ONCE"));
        if (error)
            std::printf("%s\n", qPrintable(error->reason)); // for the test to see why
        return error ? 1 : 0;
    }
    // With VEXAPHONE_SAVE_TIMES ("DIR N WHICH"), saves board WHICH N times: status 0 or 1.
    if (qEnvironmentVariableIsSet("VEXAPHONE_SAVE_TIMES")) {
        const QStringList parts = qEnvironmentVariable("VEXAPHONE_SAVE_TIMES").split(' ');
        for (int n = 0; n < parts[1].toInt(); ++n)
            if (const auto error = SaveButSettings(savedBoard(parts[2].toInt()), parts[0])) {
                std::printf("%s\n", qPrintable(error->message())); // for the test to see why
                return 1;
            }
        return 0;
    }
    if (qEnvironmentVariableIsSet("VEXAPHONE_SAVE_LOOP")) {
        const QString dir = qEnvironmentVariable("VEXAPHONE_SAVE_LOOP");
        for (int n = 0;; ++n)
            SaveButSettings(savedBoard(n % 2), dir);
    }
    QCoreApplication app(argc, argv);
    tst_SettingsFiles test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SettingsFiles.moc"
