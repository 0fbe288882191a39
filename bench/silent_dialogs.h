/*
 * Lets code that asks through the Dialogs interface run unattended, since each call returns a
 * fixed answer at once, shows nothing and keeps no state.
 */
#pragma once

#include "services/dialogs.h"

// Dialogs answered without a window: every question Yes, every prompt and menu dismissed.
class SilentDialogs : public Dialogs {
public:
    // The braces give an empty optional, which differs from an optional holding an empty string.
    std::optional<QString> ask_string(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    std::optional<int> ask_integer(QWidget*, const QString&, const QString&, int, int, int) override { return {}; }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
    // Unlike the plain yes/no question, the three-way one is cancelled.
    Answer ask_yes_no_cancel(QWidget*, const QString&, const QString&) override { return Answer::Cancel; }
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    QString open_file(QWidget*, const QString&, const std::vector<FileFilter>&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const std::vector<FileFilter>&, const QString&) override
    {
        return {};
    }
    // No entry of the list has index -1, so nothing is chosen.
    int popup_menu(QWidget*, QPoint, const QStringList&) override { return -1; }
};
