#include "QtScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// An X server of the test's own, gone when the test ends.
class OwnXServer {
public:
    // The server picks a free display number and writes it to the pipe once it is ready, so the
    // constructor blocks until then. On failure display_ stays empty, which main checks.
    OwnXServer() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // The child keeps the write end open across exec, and the server learns its number
            // from this text. With -noreset the server keeps its state when its last client
            // leaves.
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp",
                     "-screen", "0", "1280x1024x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char number[16] = {};
        ssize_t n = 0, got;
        // The number may come in pieces, so each is counted by `n += got` before the whole text so
        // far is searched for the newline. At most 15 of the 16 bytes are filled, which leaves a
        // terminating zero. If the server dies, read returns 0 and the loop ends, as the parent
        // has closed its own write end.
        while (n < ssize_t(sizeof number - 1) &&
               (got = ::read(fds[0], number + n, sizeof number - 1 - std::size_t(n))) > 0 &&
               !std::memchr(number, '\n', std::size_t(n += got))) {
        }
        ::close(fds[0]);
        // "99\n" becomes ":99".
        if (n > 0 && number[0] != '\n')
            display_ = ":" + QByteArray(number).trimmed();
    }
    ~OwnXServer() {
        // The test for a positive id matters: after a failed pipe or fork pid_ is -1, and kill(-1)
        // would signal every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    QByteArray display() const { return display_; }

private:
    pid_t pid_ = -1;
    QByteArray display_;
};

// Asks the server and waits for the reply. The 0 makes it create a name it does not know yet; a
// failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// The frame a manager sets: left, right, top, bottom in device pixels, as
// 32-bit cardinals unless a row says otherwise.
struct FrameProperty {
    xcb_atom_t type = XCB_ATOM_CARDINAL;
    std::uint8_t format = 32;
    std::vector<std::uint32_t> items{1, 1, 20, 5};
};

// A window manager of the test's own: it lists the frame request or not, and
// answers each request by setting the frame after `delay`, or never.
class FakeWindowManager {
public:
    FakeWindowManager(bool listsRequest, std::chrono::milliseconds delay, bool answers = true,
                      FrameProperty frame = {})
        : c_(xcb_connect(nullptr, nullptr)), delay_(delay), answers_(answers),
          frame_(std::move(frame)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        extents_ = atom(c_, "_NET_FRAME_EXTENTS");
        request_ = atom(c_, "_NET_REQUEST_FRAME_EXTENTS");
        stop_ = atom(c_, "VEXAPHONE_TEST_STOP");
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        std::vector<xcb_atom_t> supported{extents_};
        if (listsRequest)
            supported.push_back(request_);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom(c_, "_NET_SUPPORTED"),
                            XCB_ATOM_ATOM, 32, std::uint32_t(supported.size()), supported.data());
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); // all done
        thread_ = std::thread([this] { run(); });
    }
    ~FakeWindowManager() {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = root_;
        message.type = stop_;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c_);
        thread_.join();
        xcb_delete_property(c_, root_, atom(c_, "_NET_SUPPORTED"));
        xcb_disconnect(c_);
    }
    std::atomic<int> requests{0};
    std::atomic<int> answers{0};

private:
    void run() {
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            const bool isMessage = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
            const xcb_atom_t type = isMessage ? message->type : xcb_atom_t(XCB_ATOM_NONE);
            const xcb_window_t window = isMessage ? message->window : xcb_window_t(XCB_NONE);
            std::free(event);
            if (type == stop_)
                return;
            if (type != request_)
                continue;
            ++requests;
            std::this_thread::sleep_for(delay_);
            if (!answers_)
                continue;
            std::vector<std::uint16_t> narrow(frame_.items.begin(), frame_.items.end());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, extents_, frame_.type,
                                frame_.format, std::uint32_t(frame_.items.size()),
                                frame_.format == 16 ? static_cast<const void*>(narrow.data())
                                                    : frame_.items.data());
            // Once the server has it, readable by every client.
            std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
            ++answers;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t extents_, request_, stop_;
    std::chrono::milliseconds delay_;
    bool answers_;
    FrameProperty frame_;
    std::thread thread_;
};

// The manager's frame, (1, 1, 20, 5) device pixels, in logical pixels at the
// scale the test runs at (QT_SCALE_FACTOR); nothing at a scale not known here.
QMargins frameAtThisScale() {
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    return ratio == 1 ? QMargins(1, 20, 1, 5) : ratio == 1.5 ? QMargins(1, 13, 1, 3) : QMargins();
}

} // namespace

Q_DECLARE_METATYPE(FrameProperty)

class tst_QtScreen : public QObject {
    Q_OBJECT

private slots:
    // The manager's answer is the frame, whenever it comes within the bound,
    // in the screen's logical pixels, each side rounded to the nearest (at
    // 150 %, the 1 pixel of a side is 0.67, a pixel still). An answer that
    // is not four 32-bit cardinals is no frame.
    // Asked ahead or only when it is read, it is asked once.
    void frameAsTheManagerSetsIt_data() {
        QTest::addColumn<int>("delay");
        QTest::addColumn<FrameProperty>("property");
        QTest::addColumn<bool>("ahead");
        QTest::addColumn<bool>("read");
        for (const bool ahead : {false, true}) {
            const char* when = ahead ? ", asked ahead" : "";
            QTest::addRow("answered at once%s", when) << 0 << FrameProperty{} << ahead << true;
            QTest::addRow("answered late%s", when) << 120 << FrameProperty{} << ahead << true;
            QTest::addRow("of the wrong type%s", when)
                << 0 << FrameProperty{XCB_ATOM_INTEGER, 32, {1, 1, 20, 5}} << ahead << false;
            QTest::addRow("of 16-bit items%s", when)
                << 0 << FrameProperty{XCB_ATOM_CARDINAL, 16, {1, 1, 20, 5}} << ahead << false;
            QTest::addRow("of three items%s", when)
                << 0 << FrameProperty{XCB_ATOM_CARDINAL, 32, {1, 1, 20}} << ahead << false;
        }
    }
    void frameAsTheManagerSetsIt() {
        QFETCH(int, delay);
        QFETCH(FrameProperty, property);
        QFETCH(bool, ahead);
        QFETCH(bool, read);
        const QMargins frame = frameAtThisScale();
        QVERIFY(!frame.isNull());
        FakeWindowManager manager(true, std::chrono::milliseconds(delay), true, property);
        QWidget window;
        QtScreen screen;
        QVERIFY(screen.tellsFrameBeforeShown());
        if (ahead)
            screen.askFrame(window.winId());
        QCOMPARE(screen.frameBeforeShown(window.winId()), read ? frame : QMargins());
        QCOMPARE(manager.requests.load(), 1);
    }

    // Asked ahead and answered by the time it is read, the frame comes over
    // the connection Qt has: no other is needed, and here none could be made.
    void answeredAheadReadOnQtsConnection() {
        const QMargins frame = frameAtThisScale();
        FakeWindowManager manager(true, std::chrono::milliseconds(0));
        QWidget window;
        QtScreen screen;
        screen.askFrame(window.winId());
        QTRY_COMPARE(manager.answers.load(), 1);
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":65000"); // no X server there
        const QMargins told = screen.frameBeforeShown(window.winId());
        qputenv("DISPLAY", display);
        QCOMPARE(told, frame);
        QCOMPARE(manager.requests.load(), 1);
    }

    // A manager that lists the request but never answers: no frame, and the
    // call still returns.
    void noAnswer() {
        FakeWindowManager manager(true, std::chrono::milliseconds(0), false);
        QWidget window;
        QCOMPARE(QtScreen().frameBeforeShown(window.winId()), QMargins());
        QCOMPARE(manager.requests.load(), 1);
    }

    // The frame is read the moment the manager sets it, and where the manager
    // does not list the request (nor answers it) nothing is asked or awaited:
    // under a bound of a minute, the call returns long before it.
    void noWaitPastTheAnswer_data() {
        QTest::addColumn<bool>("listsRequest");
        QTest::newRow("answered at once") << true;
        QTest::newRow("request not listed") << false;
    }
    void noWaitPastTheAnswer() {
        QFETCH(bool, listsRequest);
        const QMargins frame = listsRequest ? frameAtThisScale() : QMargins();
        FakeWindowManager manager(listsRequest, std::chrono::milliseconds(0), listsRequest);
        QWidget window;
        QElapsedTimer took;
        took.start();
        QCOMPARE(QtScreen(std::chrono::minutes(1)).frameBeforeShown(window.winId()), frame);
        QVERIFY2(took.elapsed() < 20000, "the call waited for its bound");
        QCOMPARE(manager.requests.load(), listsRequest ? 1 : 0);
    }

    // Where the manager does not list the request, nothing is asked, so
    // nothing is waited for.
    void notListedNotAsked() {
        FakeWindowManager manager(false, std::chrono::milliseconds(0));
        QWidget window;
        QtScreen screen;
        QVERIFY(!screen.tellsFrameBeforeShown());
        QCOMPARE(screen.frameBeforeShown(window.winId()), QMargins());
        QVERIFY(!QTest::qWaitFor([&] { return manager.requests > 0; }, 300));
    }
};

// The server is declared first and so destroyed last, after the application has closed its
// connection.
int main(int argc, char** argv) {
    OwnXServer server;
    if (server.display().isEmpty()) {
        std::fputs("FAIL: the test's X server (Xvfb) did not start\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", server.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tst_QtScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QtScreen.moc"
