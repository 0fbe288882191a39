/*
 * Looks at each native message before Qt handles it and swallows the close request of one window,
 * posting that window's own close() instead. Everything else passes on untouched, as does every
 * message while the window is gone, has no native handle or `active` says no.
 */
#include "app/close_request_filter.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(QUORVIK_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace {

#if !defined(Q_OS_WIN) && defined(QUORVIK_HAVE_XCB)
// WM_DELETE_WINDOW of the X connection the program runs on; 0 off X11.
xcb_atom_t delete_window_atom()
{
    // Looked up once and kept for the life of the process, a result of 0 included.
    static const xcb_atom_t atom = [] {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return xcb_atom_t(0);
        xcb_connection_t* c = x11->connection();
        const char* name = "WM_DELETE_WINDOW";
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : 0;
        std::free(reply);
        return found;
    }();
    return atom;
}
#endif

}  // namespace

BlockedCloseRequests::BlockedCloseRequests(QWidget* window, std::function<bool()> active)
    : window_(window), active_(std::move(active))
{
    // The application object must already exist here.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedCloseRequests::~BlockedCloseRequests()
{
    // The application may be gone before this object is.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void BlockedCloseRequests::request_close()
{
    // Later, from the event loop: the close protocol opens dialogs of its own.
    QMetaObject::invokeMethod(
        window_.data(), [w = window_] { if (w) w->close(); }, Qt::QueuedConnection);
}

bool BlockedCloseRequests::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    // internalWinId() only reads the handle, where winId() would create a native window.
    if (!window_ || !window_->internalWinId() || !active_ || !active_())
        return false;
#ifdef Q_OS_WIN
    if (type == "windows_generic_MSG") {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_CLOSE && msg->hwnd == reinterpret_cast<HWND>(window_->internalWinId())) {
            request_close();
            return true;
        }
    }
#elif defined(QUORVIK_HAVE_XCB)
    if (type == "xcb_generic_event_t") {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, so it is masked off: 0xA1 & 0x7f
        // gives 0x21, the client message type.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        const xcb_atom_t atom = delete_window_atom();
        if (atom && client->format == 32 && client->window == xcb_window_t(window_->internalWinId()) &&
            client->data.data32[0] == atom) {
            request_close();
            return true;
        }
    }
#else
    Q_UNUSED(type);
    Q_UNUSED(message);
#endif
    return false;
}
