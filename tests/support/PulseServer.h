#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// A private sound server on its own socket, with one mono 48 kHz null sink
// named "test" whose monitor the tests record. It never touches another server.
// It is PulseAudio, or PipeWire with its pulse server when
// VEXAPHONE_SOUND_SERVER is "pipewire"; the player talks to both alike.
class PulseServer {
public:
    explicit PulseServer(const QString& socketPath = QString())
        : socket_(socketPath.isEmpty() ? dir_.filePath("pulse.sock") : socketPath) {}
    ~PulseServer() { stop(); }

    static bool pipeWire() { return qgetenv("VEXAPHONE_SOUND_SERVER") == "pipewire"; }

    QString address() const { return QStringLiteral("unix:") + socket_; }

    // Starts the server and waits until it answers; false when it cannot start.
    bool start() {
        QDir(dir_.path()).mkpath("run");
        QDir(dir_.path()).mkpath("home");
        QFile::setPermissions(dir_.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        env.insert("HOME", dir_.filePath("home"));
        env.remove("PULSE_SERVER");
        if (pipeWire())
            return startPipeWire(env);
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
        for (QProcess* p : {&pulse_, &session_, &server_, &bus_}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }

    // Environment for a client of this server.
    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", address());
        return env;
    }

    // How many playback streams the server has now.
    int playbackStreams() const {
        QByteArray out;
        return pactl({"list", "short", "sink-inputs"}, &out) ? int(out.count('\n')) : -1;
    }

private:
    // PipeWire, its session manager and its pulse server, on a session bus of
    // their own (the session manager needs one), with the null sink made
    // through the pulse protocol, as on a desktop.
    bool startPipeWire(QProcessEnvironment env) {
        const QString conf = dir_.filePath("conf/pipewire/pipewire-pulse.conf.d");
        QDir().mkpath(conf);
        QFile socketConf(conf + "/socket.conf");
        if (!socketConf.open(QIODevice::WriteOnly) ||
            socketConf.write("pulse.properties = { server.address = [ \"unix:" + socket_.toUtf8() +
                             "\" ] }\n") < 0)
            return false;
        socketConf.close();
        env.insert("XDG_CONFIG_HOME", dir_.filePath("conf"));
        bus_.setProcessEnvironment(env);
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!bus_.waitForStarted(10000) || !bus_.waitForReadyRead(10000))
            return false;
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(bus_.readLine().trimmed()));
        for (QProcess* p : {&server_, &session_, &pulse_}) {
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(QProcess::nullDevice());
        }
        server_.start("pipewire", {});
        if (!server_.waitForStarted(10000))
            return false;
        QTest::qWait(500); // the session manager wants the server up
        session_.start("wireplumber", {});
        pulse_.start("pipewire-pulse", {});
        if (!session_.waitForStarted(10000) || !pulse_.waitForStarted(10000) ||
            !QTest::qWaitFor([this] { return answers(); }, 15000))
            return false;
        QByteArray info;
        if (!pactl({"info"}, &info) || !info.contains("on PipeWire"))
            return false; // some other server answered
        return pactl({"load-module", "module-null-sink", "sink_name=test", "rate=48000",
                      "channels=1"}) &&
               QTest::qWaitFor(
                   [this] {
                       return pactl({"set-default-sink", "test"});
                   },
                   10000);
    }

    // Runs pactl against this server; true when it succeeded.
    bool pactl(const QStringList& arguments, QByteArray* output = nullptr) const {
        QProcess pactl;
        pactl.setProcessEnvironment(clientEnvironment());
        pactl.start("pactl", arguments);
        const bool ok = pactl.waitForFinished(3000) && pactl.exitStatus() == QProcess::NormalExit &&
                        pactl.exitCode() == 0;
        if (output)
            *output = pactl.readAllStandardOutput();
        return ok;
    }

    bool answers() const { return server_.state() == QProcess::Running && pactl({"info"}); }

    QTemporaryDir dir_;
    QString socket_;
    QProcess server_;                // PulseAudio, or PipeWire
    QProcess bus_, session_, pulse_; // PipeWire's session bus, session manager and pulse server
};
