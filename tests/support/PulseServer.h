#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
    // The server's name, for the messages of tests that could not start it.
    static QString name() { return pipeWire() ? "PipeWire" : "PulseAudio"; }

    QString address() const { return QStringLiteral("unix:") + socket_; }

    // Starts the server and waits until it answers; false when it cannot start.
    bool start() {
        QDir(dir_.path()).mkpath("run");
        QDir(dir_.path()).mkpath("home");
        QFile::setPermissions(dir_.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = privateEnvironment();
        if (pipeWire() && !pulseAudioOnly_)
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

    // PulseAudio whatever VEXAPHONE_SOUND_SERVER says, for a test of the
    // player's own memory that a busy PipeWire would blur; before start().
    void choosePulseAudio() { pulseAudioOnly_ = true; }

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

    // The process that answers on the server's socket.
    qint64 pulseProcessId() const {
        return (pipeWire() && !pulseAudioOnly_ ? pulse_ : server_).processId();
    }

    // Environment for a client of this server, such as pactl.
    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment env = privateEnvironment();
        env.insert("PULSE_SERVER", address());
        return env;
    }

    // The server's playback streams now, by their index; none where it did not answer.
    QStringList playbackStreams() const {
        QByteArray out;
        QStringList streams;
        if (pactl({"list", "short", "sink-inputs"}, &out))
            for (const QByteArray& line : out.split('\n'))
                if (!line.isEmpty())
                    streams << QString::fromUtf8(line.split('\t').first());
        return streams;
    }

    // A second null sink, of as many channels as the map names; true once
    // it is there. Its samples are 16-bit unless another format is named.
    bool addSink(const QString& name, const QString& channelMap,
                 const QString& format = QString()) const {
        QStringList arguments = {"load-module",
                                 "module-null-sink",
                                 "sink_name=" + name,
                                 "rate=48000",
                                 QString("channels=%1").arg(channelMap.count(',') + 1),
                                 "channel_map=" + channelMap};
        if (!format.isEmpty())
            arguments << "format=" + format;
        return pactl(arguments);
    }
    // A sink's volume as a linear factor of full scale.
    bool setSinkVolume(const QString& name, double factor) const {
        return pactl({"set-sink-volume", name, QString::number(factor)});
    }
    bool setDefaultSink(const QString& name) const { return pactl({"set-default-sink", name}); }

    // What the server reports of its objects ("sinks", "sink-inputs"), as
    // pactl lists them; empty where it did not answer.
    QByteArray list(const QString& what) const {
        QByteArray out;
        return pactl({"list", what}, &out) ? out : QByteArray();
    }

    // A PulseAudio null sink that nothing plays on or records clocks its
    // monitor in blocks of the longest latency it allows, 2 s, and keeps to
    // the block it has begun when a recorder then joins it: that recorder's
    // first samples come up to 2 s late. Resumed from a suspend, a sink
    // starts its clock anew at the latency its streams ask for. So an idle
    // sink is held suspended until the recorder's stream is on its monitor
    // (holdIdleSink, then wakeOnceRecorded), and the first samples come at
    // once. PipeWire clocks every sink by its graph's short cycles: nothing
    // to do there. False where the server did not answer.
    bool holdIdleSink(const QString& sink) const {
        if (pipeWire() && !pulseAudioOnly_)
            return true;
        QByteArray sinks;
        if (!pactl({"list", "short", "sinks"}, &sinks))
            return false;
        for (const QByteArray& line : sinks.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() >= 5 && fields[1] == sink.toUtf8() && fields[4] == "IDLE")
                return pactl({"suspend-sink", sink, "1"});
        }
        return true;
    }
    bool wakeOnceRecorded(const QString& sink) const {
        if (pipeWire() && !pulseAudioOnly_)
            return true;
        const auto recorded = [&] {
            QByteArray sources, outputs;
            if (!pactl({"list", "short", "sources"}, &sources) ||
                !pactl({"list", "short", "source-outputs"}, &outputs))
                return false;
            QByteArray monitor;
            for (const QByteArray& line : sources.split('\n'))
                if (line.split('\t').value(1) == sink.toUtf8() + ".monitor")
                    monitor = line.split('\t').value(0);
            for (const QByteArray& line : outputs.split('\n'))
                if (!monitor.isEmpty() && line.split('\t').value(1) == monitor)
                    return true;
            return false;
        };
        return QTest::qWaitFor(recorded, 10000) && pactl({"suspend-sink", sink, "0"});
    }

    // How many playback streams are playing now, not held (corked).
    int playingStreams() const {
        QByteArray out;
        return pactl({"list", "sink-inputs"}, &out) ? int(out.count("Corked: no")) : -1;
    }

private:
    // Nothing of the caller's session: no display, no session bus (and none
    // to be started through the display), no other server, a home, config
    // and cache folders and a runtime directory of the server's own, a UTF-8
    // locale whatever the caller's. From a terminal on a desktop the server
    // would otherwise meet the desktop's own on its bus.
    QProcessEnvironment privateEnvironment() const {
        const QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
        QProcessEnvironment env;
        for (const char* kept : {"PATH", "USER", "LOGNAME", "TMPDIR"})
            if (caller.contains(kept))
                env.insert(kept, caller.value(kept));
        env.insert("LANG", "C.UTF-8");
        env.insert("HOME", dir_.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        env.insert("XDG_CONFIG_HOME", dir_.filePath("conf"));
        env.insert("XDG_CACHE_HOME", dir_.filePath("cache"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        return env;
    }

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
        // No devices to look for, and so no seat to ask logind about: a
        // container or a chroot has no logind. WirePlumber 0.4 reads Lua
        // files; 0.5 reads .conf fragments only, and warns about Lua files.
        using Files = std::vector<std::pair<const char*, const char*>>;
        const Files lua = {
            {"main.lua.d/51-vexaphone-no-devices.lua",
             "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
             "libcamera_monitor.enabled = false\n"},
            {"bluetooth.lua.d/51-vexaphone-no-bluetooth.lua", "bluez_monitor.enabled = false\n"},
        };
        const Files fragments = {
            {"wireplumber.conf.d/51-vexaphone-no-devices.conf",
             "wireplumber.profiles = {\n  main = {\n    hardware.audio = disabled\n"
             "    hardware.bluetooth = disabled\n    hardware.video-capture = disabled\n  }\n}\n"},
        };
        QProcess version;
        version.start("wireplumber", {"--version"});
        version.waitForFinished(10000);
        const bool readsLua = version.readAllStandardOutput().contains("libwireplumber 0.4.");
        for (const auto& [name, text] : readsLua ? lua : fragments) {
            const QString path = dir_.filePath(QStringLiteral("conf/wireplumber/") + name);
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
                return false;
        }
        bus_.setProcessEnvironment(env);
        // Its socket in the runtime directory, not the system's /tmp, so that
        // none is left behind whatever way it ends.
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                   "--address=unix:dir=" + dir_.filePath("run")});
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
        // The session manager wants the server up: its socket taking connections.
        const QString serverSocket = dir_.filePath("run/pipewire-0");
        if (!QTest::qWaitFor([&] { return accepts(serverSocket); }, 15000))
            return false;
        session_.start("wireplumber", {});
        pulse_.start("pipewire-pulse", {});
        if (!session_.waitForStarted(10000) || !pulse_.waitForStarted(10000) ||
            !QTest::qWaitFor([this] { return answers(); }, 15000))
            return false;
        QByteArray info;
        if (!pactl({"info"}, &info) || !info.contains("on PipeWire"))
            return false; // some other server answered
        const auto madeDefault = [this] { return pactl({"set-default-sink", "test"}); };
        return pactl({"load-module", "module-null-sink", "sink_name=test", "rate=48000",
                      "channels=1"}) &&
               QTest::qWaitFor(madeDefault, 10000);
    }

    // Runs pactl against this server; true when it succeeded.
    bool pactl(const QStringList& arguments, QByteArray* output = nullptr) const {
        QProcess pactl;
        pactl.setProcessEnvironment(clientEnvironment());
        pactl.start("pactl", arguments);
        const bool ok = pactl.waitForFinished(10000) &&
                        pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
        if (output)
            *output = pactl.readAllStandardOutput();
        return ok;
    }

    // Whether a server takes connections on the Unix socket at path.
    static bool accepts(const QString& path) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (name.size() >= qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    bool answers() const { return server_.state() == QProcess::Running && pactl({"info"}); }

    QTemporaryDir dir_;
    QString socket_;
    bool pulseAudioOnly_ = false;
    QProcess server_;                // PulseAudio, or PipeWire
    QProcess bus_, session_, pulse_; // PipeWire's session bus, session manager and pulse server
};
