#include "ScratchDir.h"
#include "SettingsFiles.h"
#include "SmallFileSystem.h"
#include "SoundBoard.h"

#include <QRandomGenerator>
#include <QTest>

using Values = QList<QByteArray>;

class tst_SettingsFiles : public QObject {
    Q_OBJECT

private:
    // A board whose slots all hold known texts, so a load is seen to replace them.
    static SoundBoard loaded(const ScratchDir& dir, std::optional<SettingsError>* error = nullptr) {
        SoundBoard board;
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
        QCOMPARE(SplitSettingsLines(data, 3), lines);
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
        QTest::newRow("lone LF file")
            << settingsBytes(plain).replace("\r\n", "\n") << 18 << "/snd/18";
        QTest::newRow("20 lines") << settingsBytes(plain + Values{"/snd/19", "/snd/20"}) << 18
                                  << "/snd/18";
        QTest::newRow("Windows-1252") << with(2, "C:\\Kl\xe4nge\\\x80uro \x93x\x94.wav") << 2
                                      << QString::fromUtf8("C:\\Klänge\\€uro “x”.wav");
        QTest::newRow("UTF-8") << with(2, "/home/zoë/声音/🔔.wav") << 2
                               << QString::fromUtf8("/home/zoë/声音/🔔.wav");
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
        QCOMPARE(sounds.count("\r\n"), 18);
        QCOMPARE(sounds.count('\n'), 18);
        QCOMPARE(sounds.count('\r'), 18);
        QCOMPARE(dir.read("Buttons.ini"),
                 settingsBytes(numberedValues(" L")).replace("\r\n", " \r\n"));
    }

    // The default clip's full path is what the next save writes; extra lines go.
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
        QCOMPARE(dir.read("Buttons.ini"), settingsBytes(numberedValues("L")));
    }

    void roundTripOfRandomTexts() {
        auto* random = QRandomGenerator::global();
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
        SmallFileSystem fs;
        QVERIFY2(fs.usable(), "could not mount a small tmpfs for the test");
        if (full && geteuid() != 0)
            QSKIP("only root can mount a small file system to fill");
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
    }
};

QTEST_GUILESS_MAIN(tst_SettingsFiles)
#include "tst_SettingsFiles.moc"
