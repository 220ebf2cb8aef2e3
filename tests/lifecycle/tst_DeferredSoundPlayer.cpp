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

class RecordingPlayer : public SoundPlayer {
public:
    explicit RecordingPlayer(QStringList& played) : played_(played) {}
    void play(const QString& path) override { played_.append(path); }

private:
    QStringList& played_;
};

// What the maker was asked, and when.
struct Makes {
    int count = 0;
    int paintsBeforeFirst = -1;
    QStringList played;
};

DeferredSoundPlayer::Maker maker(Makes& makes, const Window& window) {
    return [&makes, &window]() -> std::unique_ptr<SoundPlayer> {
        if (makes.count++ == 0)
            makes.paintsBeforeFirst = window.paints;
        return std::make_unique<RecordingPlayer>(makes.played);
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
};

QTEST_MAIN(tst_DeferredSoundPlayer)

#include "tst_DeferredSoundPlayer.moc"
