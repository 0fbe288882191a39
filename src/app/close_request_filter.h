#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <functional>

// While a modal window of the program is open, the toolkit drops the window manager's close
// request for the main window. This catches that request (X11's WM_DELETE_WINDOW, Windows'
// WM_CLOSE) while `active` says so and turns it into the window's own close(), which reaches
// the close protocol as the close button does.
class BlockedCloseRequests : public QAbstractNativeEventFilter {
public:
    BlockedCloseRequests(QWidget* window, std::function<bool()> active);
    ~BlockedCloseRequests() override;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    void request_close();
    QPointer<QWidget> window_;
    std::function<bool()> active_;
};
