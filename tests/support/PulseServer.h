#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// A private PulseAudio server on its own socket, with one mono 48 kHz null sink
// named "test" whose monitor the tests record. It never touches another server.
class PulseServer {
public:
    explicit PulseServer(const QString& socketPath = QString())
        : socket_(socketPath.isEmpty() ? dir_.filePath("pulse.sock") : socketPath) {}
    ~PulseServer() { stop(); }

    QString address() const { return QStringLiteral("unix:") + socket_; }

    // Starts the server and waits until it answers; false when it cannot start.
    bool start() {
        QDir(dir_.path()).mkpath("run");
        QDir(dir_.path()).mkpath("home");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        env.insert("HOME", dir_.filePath("home"));
        env.remove("PULSE_SERVER");
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.start("pulseaudio",
                      {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                       "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                       "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
                       "--load=module-null-sink sink_name=test rate=48000 channels=1",
                       "--load=module-always-sink"});
        if (!server_.waitForStarted(10000))
            return false;
        return QTest::qWaitFor([this] { return answers(); }, 15000);
    }

    void stop() {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }

    // Environment for a client of this server.
    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", address());
        return env;
    }

    // How many playback streams the server has now.
    int playbackStreams() const {
        QProcess pactl;
        pactl.setProcessEnvironment(clientEnvironment());
        pactl.start("pactl", {"list", "short", "sink-inputs"});
        if (!pactl.waitForFinished(3000))
            return -1;
        return int(pactl.readAllStandardOutput().count('\n'));
    }

private:
    bool answers() const {
        if (server_.state() != QProcess::Running)
            return false;
        QProcess pactl;
        pactl.setProcessEnvironment(clientEnvironment());
        pactl.start("pactl", {"info"});
        return pactl.waitForFinished(3000) && pactl.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QString socket_;
    QProcess server_;
};
