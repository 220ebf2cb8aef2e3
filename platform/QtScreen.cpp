#include "QtScreen.h"

#include <QGuiApplication>
#include <QScreen>

#ifdef VEXAPHONE_X11
#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>
#endif

QSize QtScreen::size() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

#ifdef VEXAPHONE_X11
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

xcb_intern_atom_cookie_t internAtom(xcb_connection_t* connection, const char* name) {
    return xcb_intern_atom(connection, 0, std::uint16_t(qstrlen(name)), name);
}

xcb_atom_t atomOf(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    return atomOf(connection, internAtom(connection, name));
}

xcb_window_t root(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Waits for the property of the window to be set, on a connection that
// selected the window's property changes; false when the deadline passes.
bool propertySet(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                 QDeadlineTimer deadline) {
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (;;) {
        while (const ReplyPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change->window == window && change->atom == property &&
                change->state == XCB_PROPERTY_NEW_VALUE)
                return true;
        }
        const qint64 left = deadline.remainingTime();
        if (xcb_connection_has_error(connection) || left == 0)
            return false;
        if (::poll(&readable, 1, int(left)) < 0 && errno != EINTR)
            return false;
    }
}

// A property of 32-bit items of the given type, or nothing.
ReplyPtr<xcb_get_property_reply_t> property32(xcb_connection_t* connection, xcb_window_t window,
                                              xcb_atom_t property, xcb_atom_t type,
                                              std::uint32_t count) {
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, count), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return nullptr;
    return reply;
}

bool managerSupports(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t request) {
    const auto supported =
        property32(connection, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    if (!supported)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    return std::find(atoms, atoms + supported->value_len, request) != atoms + supported->value_len;
}

xcb_connection_t* x11Connection() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

enum class Told { NotYet, Frame, NoFrame };

// The frame as the window manager set it on the window, if it has.
Told readFrame(xcb_connection_t* connection, xcb_window_t window, QMargins& frame) {
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_ANY, 0, 4), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return Told::NotYet;
    if (reply->format != 32 || reply->type != XCB_ATOM_CARDINAL || reply->value_len != 4)
        return Told::NoFrame; // an answer, but not a frame
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // Left, right, top, bottom, in device pixels.
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    const auto logical = [ratio](std::uint32_t px) {
        return int(std::min<std::uint32_t>(px, 10000) / ratio + 0.5);
    };
    frame = QMargins(logical(v[0]), logical(v[2]), logical(v[1]), logical(v[3]));
    return Told::Frame;
}

} // namespace
#endif

bool QtScreen::tellsFrameBeforeShown() const {
#ifdef VEXAPHONE_X11
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    return request && managerSupports(connection, root(connection), request);
#else
    return false;
#endif
}

void QtScreen::askFrame(quintptr window) const {
#ifdef VEXAPHONE_X11
    // On Qt's own connection: sent and flushed, nothing awaited.
    xcb_connection_t* c = x11Connection();
    if (!c || !window)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window);
    message.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    if (!message.type)
        return;
    xcb_send_event(c, 0, root(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    asked_ = window;
#else
    Q_UNUSED(window);
#endif
}

QMargins QtScreen::frameBeforeShown(quintptr window) const {
#ifdef VEXAPHONE_X11
    xcb_connection_t* qtConnection = x11Connection();
    if (!qtConnection || !QGuiApplication::primaryScreen() || !window)
        return {};
    const xcb_window_t w = xcb_window_t(window);
    if (asked_ != window) {
        if (!tellsFrameBeforeShown())
            return {}; // nothing would answer: no wait at all
        askFrame(window);
    }
    asked_ = 0;
    // Asked early, the answer is usually there by now, read on Qt's connection.
    QMargins frame;
    if (const Told told = readFrame(qtConnection, w, frame); told != Told::NotYet)
        return frame;
    // Qt's reader thread takes every event off Qt's connection, so the rest
    // of the answer is awaited on a connection of our own, which is told of
    // the window's property changes: the frame is read the moment it is set,
    // with no sleeping in between.
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()) || root(connection.get()) != root(qtConnection))
        return {};
    xcb_connection_t* c = connection.get();
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &propertyChanges);
    // Read again once changes are told: an answer set just before is not missed.
    // This runs before a window is shown, so the bounded wait for a manager
    // that says nothing is spent where the user sees nothing yet.
    Told told = readFrame(c, w, frame);
    if (told == Told::NotYet && propertySet(c, w, extents, QDeadlineTimer(frameWait_)))
        told = readFrame(c, w, frame);
    return told == Told::Frame ? frame : QMargins();
#else
    Q_UNUSED(window);
    Q_UNUSED(frameWait_);
    return {};
#endif
}
