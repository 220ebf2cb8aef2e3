#include "DeferredSoundPlayer.h"

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace {

class Window : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// What the maker was asked, and when, and what its player was given.
struct Makes {
    int count = 0;
    int paintsBeforeFirst = -1;
    QStringList played;
    QList<QStringList> keptReady;
};

class RecordingPlayer : public SoundPlayer {
public:
    explicit RecordingPlayer(Makes& makes) : makes_(makes) {}
    void play(const QString& path) override { makes_.played.append(path); }
    void keepReady(const QStringList& paths) override { makes_.keptReady.append(paths); }

private:
    Makes& makes_;
};

DeferredSoundPlayer::Maker maker(Makes& makes, const Window& window) {
    return [&makes, &window]() -> std::unique_ptr<SoundPlayer> {
        if (makes.count++ == 0)
            makes.paintsBeforeFirst = window.paints;
        return std::make_unique<RecordingPlayer>(makes);
    };
}

} // namespace

class tst_DeferredSoundPlayer : public QObject {
    Q_OBJECT

private slots:
    // The player is made after the window's first paint, not before it, and
    // only once: every clip reaches that one player, in order, also one asked
    // for before the window was ever painted.
    void madeOnceAfterTheFirstPaint_data() {
        QTest::addColumn<bool>("playFirst");
        QTest::newRow("shown, then played") << false;
        QTest::newRow("played before the window was painted") << true;
    }
    void madeOnceAfterTheFirstPaint() {
        QFETCH(bool, playFirst);
        Window window;
        window.resize(200, 100);
        Makes makes;
        DeferredSoundPlayer player(maker(makes, window));
        player.makeAfterFirstPaint(window);
        QCoreApplication::processEvents();
        QCOMPARE(makes.count, 0); // nothing on the way to the first frame
        if (playFirst) {
            player.play(QStringLiteral("first.wav"));
            QCOMPARE(makes.count, 1);
            QCOMPARE(makes.played, QStringList{QStringLiteral("first.wav")});
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.paints > 0);
        QTRY_COMPARE(makes.count, 1);
        if (!playFirst)
            QVERIFY2(makes.paintsBeforeFirst > 0, "made before the window was painted");
        window.update();
        QTRY_VERIFY(window.paints > 1);
        QCoreApplication::processEvents();
        player.play(QStringLiteral("second.wav"));
        QCOMPARE(makes.count, 1);
        QCOMPARE(makes.played.last(), QStringLiteral("second.wav"));
        QCOMPARE(makes.played.size(), playFirst ? 2 : 1);
    }

    // The board's clips, handed over before the player exists, reach it as
    // soon as it is made (the latest list only); later ones reach it at once.
    void clipsToKeepReadyReachThePlayer() {
        Window window;
        window.resize(200, 100);
        Makes makes;
        DeferredSoundPlayer player(maker(makes, window));
        player.makeAfterFirstPaint(window);
        const QStringList first{QStringLiteral("a.wav")},
            board{QStringLiteral("a.wav"), QStringLiteral("b.wav")};
        player.keepReady(first);
        player.keepReady(board);
        QCOMPARE(makes.count, 0);
        window.show();
        QTRY_COMPARE(makes.count, 1);
        QCOMPARE(makes.keptReady, QList<QStringList>{board});
        const QStringList chosen{QStringLiteral("c.wav"), QStringLiteral("b.wav")};
        player.keepReady(chosen);
        QCOMPARE(makes.keptReady, (QList<QStringList>{board, chosen}));
    }
};

QTEST_MAIN(tst_DeferredSoundPlayer)

#include "tst_DeferredSoundPlayer.moc"
