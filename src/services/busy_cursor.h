#pragma once

#include <QApplication>
#include <QCursor>

// The wait cursor over the whole program for as long as this lives: for blocking steps that
// show no dialog of their own. Nested uses stack.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
