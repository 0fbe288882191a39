#pragma once

#include <QCloseEvent>
#include <QMainWindow>

#include <functional>

// The main window hands its close request to the controller, which decides.
class MainWindow : public QMainWindow {
public:
    std::function<void()> on_close_request;
    std::function<bool()> close_approved;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (!on_close_request || (close_approved && close_approved())) {
            e->accept();
            return;
        }
        e->ignore();
        on_close_request();
    }
};
