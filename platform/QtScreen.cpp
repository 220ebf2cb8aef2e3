#include "QtScreen.h"

#include <QGuiApplication>
#include <QScreen>

#ifdef VEXAPHONE_X11
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <memory>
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

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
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

} // namespace
#endif

bool QtScreen::tellsFrameBeforeShown() const {
#ifdef VEXAPHONE_X11
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    return request && managerSupports(connection, root, request);
#else
    return false;
#endif
}

QMargins QtScreen::frameOfUnshownWindow(quintptr window) const {
#ifdef VEXAPHONE_X11
    xcb_connection_t* connection = x11Connection();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!connection || !screen || !window)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window);
    message.type = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    // The window manager answers by setting the property. This runs before a
    // window is shown, so a short bounded wait on the UI thread is spent
    // where the user sees nothing yet.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (const auto reply =
                property32(connection, xcb_window_t(window), extents, XCB_ATOM_CARDINAL, 4);
            reply && reply->value_len == 4) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            // Left, right, top, bottom, in device pixels.
            const qreal ratio = screen->devicePixelRatio();
            const auto logical = [ratio](std::uint32_t px) {
                return int(std::min<std::uint32_t>(px, 10000) / ratio + 0.5);
            };
            return QMargins(logical(v[0]), logical(v[2]), logical(v[1]), logical(v[3]));
        }
        QThread::msleep(5);
    }
#else
    Q_UNUSED(window);
#endif
    return {};
}
