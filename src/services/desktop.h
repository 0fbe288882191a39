#pragma once

#include <QString>
#include <QStringList>

// What the program asks of the desktop around it: a browser and detached processes.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual void open_url(const QString& url) = 0;
    // Starts a program that lives on its own. On failure returns false and sets error.
    virtual bool start_detached(const QString& program, const QStringList& arguments, const QString& working_dir,
                                QString* error) = 0;
};

class QtDesktop : public Desktop {
public:
    void open_url(const QString& url) override;
    bool start_detached(const QString& program, const QStringList& arguments, const QString& working_dir,
                        QString* error) override;
};
