#include "ChildProcess.h"
#include "ReadAll.h"
#include "StartMessages.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

Q_LOGGING_CATEGORY(lcStart, "vexaphone.start")

// A message as a handler is given it, and as Qt's own formatting shows it.
struct Message {
    QtMsgType type;
    QByteArray category, file, function;
    int line;
    QString text, formatted;
    bool operator==(const Message&) const = default;
};
QList<Message>* recording = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    recording->append({type, context.category, context.file, context.function, context.line, text,
                       qFormatLogMessage(type, context, text)});
}

// The kinds of message Qt gives while it starts.
void startWarnings() {
    qCWarning(lcStart) << "a plugin's warning";
    qWarning("QStandardPaths: wrong permissions on runtime directory /run/user/1000");
    qInfo("an info");
    qCritical("a critical");
    qCDebug(lcStart) << "a debug";
}

// A warning Qt gives before it fails to start, from a line known here.
constexpr int HeldWarningLine = __LINE__ + 2;
void heldWarning() {
    qCWarning(lcStart) << "held before the failure";
}

// A server listening on a Unix socket at path, as a compositor's is.
int listenAt(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class tst_StartMessages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Qt's handler writes to the error output, not to the journal, in
        // the children below.
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
    }

    // The messages held while the toolkit starts reach the handler before
    // them as Qt gave them: the same type, category, file, line, function and
    // text, in the same order, and so formatted the same.
    void heldMessagesPassedOnAsQtGaveThem() {
        qSetMessagePattern("%{type} %{category} %{file}:%{line} %{function}: %{message}");
        QList<Message> direct, held;
        recording = &direct;
        const QtMessageHandler testsOwn = qInstallMessageHandler(record);
        startWarnings();
        recording = &held;
        {
            StartMessages messages;
            startWarnings();
            QVERIFY(held.isEmpty());
            messages.release();
            QCOMPARE(held.size(), direct.size());
            qWarning("after the start");
        }
        qInstallMessageHandler(testsOwn);
        recording = nullptr;
        qSetMessagePattern(QString());
        QCOMPARE(held.takeLast().text, QStringLiteral("after the start"));
        QCOMPARE(direct.size(), 5);
        for (qsizetype i = 0; i < direct.size(); ++i)
            QCOMPARE(held[i].formatted, direct[i].formatted);
        QVERIFY(held == direct);
    }

    // The toolkit cannot start where a display is there to be had (Wayland
    // only, reached in each of the ways a client finds its compositor): what
    // was held is passed on and the toolkit's failure follows, formatted as
    // Qt formats it, and the run ends with 1; nothing says there is no
    // display. Where no display can be had at all, one line says so.
    void startFailure_data() {
        QTest::addColumn<QString>("wayland"); // how the compositor is found
        QTest::addColumn<QString>("display"); // DISPLAY
        QTest::addColumn<bool>("aDisplay");
        QTest::newRow("a connection handed in by WAYLAND_SOCKET") << "socket"
                                                                  << "" << true;
        QTest::newRow("the default wayland-0") << "default"
                                               << "" << true;
        QTest::newRow("WAYLAND_DISPLAY as a name") << "name"
                                                   << "" << true;
        QTest::newRow("WAYLAND_DISPLAY as a path") << "path"
                                                   << "" << true;
        QTest::newRow("DISPLAY naming no X server") << "default"
                                                    << ":64999" << true;
        QTest::newRow("no display at all") << "none"
                                           << "" << false;
        QTest::newRow("a name, the compositor elsewhere") << "name elsewhere"
                                                          << "" << false;
    }
    void startFailure() {
        QFETCH(QString, wayland);
        QFETCH(QString, display);
        QFETCH(bool, aDisplay);
        QTemporaryDir runtime, elsewhere;
        QVERIFY(runtime.isValid() && elsewhere.isValid());
        int server = -1;
        if (wayland == "default")
            server = listenAt(runtime.filePath("wayland-0"));
        else if (wayland == "name")
            server = listenAt(runtime.filePath("a-compositor"));
        else if (wayland == "path" || wayland == "name elsewhere")
            server = listenAt(elsewhere.filePath("a-compositor"));
        QVERIFY(server >= 0 || wayland == "socket" || wayland == "none");
        int pair[2] = {-1, -1};
        if (wayland == "socket")
            QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::FILE* output = std::tmpfile();
        QVERIFY(output);
        std::fflush(nullptr);
        const int status = runInChild([&] {
            ::dup2(fileno(output), 2);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
            qunsetenv("WAYLAND_SOCKET");
            qunsetenv("WAYLAND_DISPLAY");
            if (display.isEmpty())
                qunsetenv("DISPLAY");
            else
                qputenv("DISPLAY", display.toLatin1());
            if (wayland == "socket")
                qputenv("WAYLAND_SOCKET", QByteArray::number(pair[0]));
            else if (wayland == "name" || wayland == "name elsewhere")
                qputenv("WAYLAND_DISPLAY", "a-compositor");
            else if (wayland == "path")
                qputenv("WAYLAND_DISPLAY", QFile::encodeName(elsewhere.filePath("a-compositor")));
            qInstallMessageHandler(nullptr); // Qt's own, as in the program
            qSetMessagePattern("%{type}|%{category}|%{line}|%{message}");
            StartMessages messages;
            heldWarning();
            qFatal("the platform plugin could not be initialized");
            return 3;
        });
        const QByteArray told = readAll(output);
        std::fclose(output);
        if (server >= 0)
            ::close(server);
        for (const int fd : pair)
            if (fd >= 0)
                ::close(fd);
        QCOMPARE(status, 1);
        QCOMPARE(told.contains("could not open a display"), !aDisplay);
        if (aDisplay) {
            const QList<QByteArray> lines = told.trimmed().split('\n');
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], "warning|vexaphone.start|" + QByteArray::number(HeldWarningLine) +
                                   "|held before the failure");
            QVERIFY2(lines[1].startsWith("fatal|default|") &&
                         lines[1].endsWith("|the platform plugin could not be initialized"),
                     lines[1].constData());
        } else {
            QVERIFY2(!told.contains("held before"), told.constData());
        }
    }
};

QTEST_GUILESS_MAIN(tst_StartMessages)
#include "tst_StartMessages.moc"
