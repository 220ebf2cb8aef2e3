#include "DeferredSoundPlayer.h"
#include "PlayerModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// The module the build made, beside the program.
QString builtModule() {
    return PlayerModule::path(QStringLiteral(VEXAPHONE_TEST_PROGRAM_DIR));
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a program directory holds where the module should be.
enum class InPlace { Module, Nothing, Garbage, CutOff, OtherPlugin };

} // namespace

class tst_PlayerModule : public QObject {
    Q_OBJECT

    // Each case's own: Qt keeps a library it loaded once by its path.
    std::unique_ptr<QTemporaryDir> dir_;

    // Puts `what` in a program directory of its own under the module's name.
    QString programDir(InPlace what) {
        dir_ = std::make_unique<QTemporaryDir>();
        const QString module = PlayerModule::path(dir_->path());
        QByteArray bytes;
        switch (what) {
        case InPlace::Module:
            return QStringLiteral(VEXAPHONE_TEST_PROGRAM_DIR);
        case InPlace::Nothing:
            return dir_->path();
        case InPlace::Garbage:
            bytes = QByteArray("not a module at all\n").repeated(200);
            break;
        case InPlace::CutOff:
            bytes = bytesOf(builtModule());
            bytes.truncate(64 * 1024); // a download broken off
            break;
        case InPlace::OtherPlugin:
            bytes = bytesOf(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                            QStringLiteral("/platforms/libqoffscreen.so"));
            break;
        }
        [&] {
            QVERIFY(!bytes.isEmpty());
            QFile file(module);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }();
        return dir_->path();
    }

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(builtModule()), qPrintable(builtModule())); }

    void makesThePlayerOrSaysWhyNot_data() {
        QTest::addColumn<InPlace>("inPlace");
        QTest::addColumn<bool>("plays");
        QTest::newRow("the built module") << InPlace::Module << true;
        QTest::newRow("no module") << InPlace::Nothing << false;
        QTest::newRow("a file that is no library") << InPlace::Garbage << false;
        QTest::newRow("the module cut off") << InPlace::CutOff << false;
        QTest::newRow("another kind of Qt plugin") << InPlace::OtherPlugin << false;
    }

    // A module that cannot give a player gives none, and the error output
    // names it once; the program runs on, its clicks silent.
    void makesThePlayerOrSaysWhyNot() {
        QFETCH(InPlace, inPlace);
        QFETCH(bool, plays);
        const QString dir = programDir(inPlace);
        if (QTest::currentTestFailed())
            return;
        const QRegularExpression namesIt(QRegularExpression::escape(PlayerModule::path(dir)));
        if (!plays) {
            QTest::ignoreMessage(QtWarningMsg, namesIt);
            QTest::ignoreMessage(QtWarningMsg, namesIt);
        }
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

        QCOMPARE(PlayerModule::load(dir) != nullptr, plays);

        // As the program uses it: the clicks return, and the module is looked
        // for once.
        DeferredSoundPlayer player([&dir] { return PlayerModule::load(dir); });
        player.keepReady({QStringLiteral("a.wav")});
        player.play(QStringLiteral("a.wav")); // the player made on the spot
        player.play(QStringLiteral("b.wav"));
        player.keepReady({QStringLiteral("b.wav")});
    }
};

QTEST_GUILESS_MAIN(tst_PlayerModule)

#include "tst_PlayerModule.moc"
