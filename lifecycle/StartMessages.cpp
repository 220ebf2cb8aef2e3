#include "StartMessages.h"

#include "ProcessSetup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <cstdlib>

#ifdef VEXAPHONE_X11
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#endif

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage>* heldMessages = nullptr;

// A null in the context (no category, say) stays null, as the toolkit's own
// formatting tells the two apart.
const char* orNull(const QByteArray& text) {
    return text.isNull() ? nullptr : text.constData();
}

void passOn(const HeldMessage& m) {
    const QMessageLogContext context(orNull(m.file), m.line, orNull(m.function),
                                     orNull(m.category));
    if (previousHandler)
        previousHandler(m.type, context, m.text);
    else
        qt_message_output(m.type, context, m.text);
}

#ifdef VEXAPHONE_X11
bool x11DisplayOpens() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool opened = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return opened;
}

// Where libwayland-client would connect: WAYLAND_DISPLAY, wayland-0 by
// default, under XDG_RUNTIME_DIR unless it is a path.
bool waylandDisplayOpens() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return true; // a connection handed in by the compositor
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = "wayland-0";
    if (!name.startsWith('/')) {
        const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
        if (runtimeDir.isEmpty())
            return false;
        name = runtimeDir + '/' + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool opened =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return opened;
}
#endif

// Asked of the desktop itself, not read from the toolkit's words
// (ToolkitWords.h says why).
bool aDisplayOpens() {
#ifdef VEXAPHONE_X11
    return x11DisplayOpens() || waylandDisplayOpens();
#else
    return true; // Windows always has its desktop
#endif
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        ProcessSetup::checkMessage(text);
        heldMessages->append(
            {type, context.file, context.function, context.category, context.line, text});
        return;
    }
    if (aDisplayOpens()) {
        for (const HeldMessage& m : *heldMessages)
            passOn(m);
        // The toolkit would abort after a fatal message; the run ends with 1 instead.
        std::fputs(qPrintable(qFormatLogMessage(type, context, text) + u'\n'), stderr);
    } else {
        std::fputs("Vexaphone could not open a display: it needs a graphical session (X11 or "
                   "Wayland).\n",
                   stderr);
    }
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

StartMessages::StartMessages() {
    Q_ASSERT(!heldMessages);
    heldMessages = new QList<HeldMessage>;
    previousHandler = qInstallMessageHandler(hold);
}

StartMessages::~StartMessages() {
    release();
}

void StartMessages::release() {
    if (released_)
        return;
    released_ = true;
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& m : *heldMessages)
        passOn(m);
    delete heldMessages;
    heldMessages = nullptr;
}
