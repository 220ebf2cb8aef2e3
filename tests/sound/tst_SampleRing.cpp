#include "SampleRing.h"
#include "ThreadState.h"

#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <numeric>
#include <thread>
#include <unistd.h>
#include <vector>

// The ring between a clip's decoder and the sound server: samples come out
// whole and in order however the pushes and pops fall across its end, frames
// of any width are never split, and a push waits for room rather than
// overwriting.
class tst_SampleRing : public QObject {
    Q_OBJECT

private slots:
    void framesStayWhole_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("capacity");
        for (int channels : {1, 2, 3, 5, 6, 7, 8})
            QTest::addRow("%d channels", channels) << channels << 1000;
        QTest::newRow("8 channels, a ring of 4 frames and a bit") << 8 << 37;
    }
    void framesStayWhole() {
        QFETCH(int, channels);
        QFETCH(int, capacity);
        SampleRing ring{std::size_t(capacity)};
        const int frames = 5000; // far more than the ring holds
        std::thread decoder([&] {
            std::vector<float> block;
            int next = 0;
            // Blocks of changing sizes, nearly as large as the ring at times.
            for (int size = 1; next < frames * channels; size = size % (capacity - 1) + 7) {
                block.clear();
                for (int i = 0; i < size && next < frames * channels; ++i)
                    block.push_back(float(next++));
                if (!ring.push(block.data(), block.size()))
                    return;
            }
            ring.finish();
        });
        // A failed comparison returns at once: the decoder must not be left running.
        const auto stop = qScopeGuard([&] {
            ring.cancel();
            decoder.join();
        });
        std::vector<float> out;
        std::vector<float> buffer(std::size_t(capacity) * 2);
        for (int round = 0; !ring.drained() && round < 1000000; ++round) {
            const std::size_t wanted = std::size_t(round % 97 + 1) * std::size_t(channels) + 1;
            const std::size_t got =
                ring.pop(buffer.data(), std::min(wanted, buffer.size()), std::size_t(channels));
            QCOMPARE(got % std::size_t(channels), std::size_t(0));
            out.insert(out.end(), buffer.begin(), buffer.begin() + qsizetype(got));
        }
        std::vector<float> expected(std::size_t(frames * channels));
        std::iota(expected.begin(), expected.end(), 0.0f);
        QCOMPARE(out.size(), expected.size());
        QVERIFY(out == expected);
    }

    // A full ring holds the decoder until there is room; a cancel frees it.
    void fullRingWaitsAndCancelFrees() {
        SampleRing ring(8);
        const float samples[12] = {};
        std::atomic<int> state{0};
        std::atomic<pid_t> id{0};
        std::thread decoder([&] {
            id = gettid();
            state = ring.push(samples, 12) ? 1 : 2;
        });
        // The decoder has filled the ring and waits for room.
        QTRY_VERIFY(id != 0 && threadAsleep(id));
        QCOMPARE(state.load(), 0);
        float out[4];
        QCOMPARE(ring.pop(out, 4, 1), std::size_t(4)); // room for the last four
        QTRY_COMPARE(state.load(), 1);
        std::thread stuck([&] { state = ring.push(samples, 12) ? 3 : 4; });
        QTest::qWait(100);
        ring.cancel();
        QTRY_COMPARE(state.load(), 4);
        decoder.join();
        stuck.join();
    }

    // A pop that finds less than it wanted before the end is starvation, once.
    void starvationIsToldOnce() {
        SampleRing ring(16);
        float out[8];
        QCOMPARE(ring.pop(out, 8, 1), std::size_t(0));
        QVERIFY(ring.takeStarved());
        QVERIFY(!ring.takeStarved());
        ring.finish();
        QCOMPARE(ring.pop(out, 8, 1), std::size_t(0));
        QVERIFY(!ring.takeStarved()); // the end is no starvation
        QVERIFY(ring.drained());
    }
};

QTEST_GUILESS_MAIN(tst_SampleRing)
#include "tst_SampleRing.moc"
