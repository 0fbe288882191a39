/*
 * Stands in for the desktop in tests: URLs and start requests go into lists a test can read
 * afterwards, and a flag makes starts fail with a chosen text.
 */
#pragma once

#include <QStringList>

#include <vector>

#include "services/desktop.h"

// Records what the program asked of the desktop; can start processes for real when asked.
class FakeDesktop : public Desktop {
public:
    struct Start {
        QString program;
        QStringList arguments;
        QString working_dir;
    };
    QStringList opened_urls;
    std::vector<Start> starts;
    bool fail_start = false;
    QString fail_text = QStringLiteral("permission denied");

    void open_url(const QString& url) override { opened_urls << url; }
    bool start_detached(const QString& program, const QStringList& arguments, const QString& working_dir,
                        QString* error) override
    {
        // A refused start leaves no entry in starts, and the flag stays set, so later starts fail
        // too until it is cleared.
        if (fail_start) {
            if (error)
                *error = fail_text;
            return false;
        }
        starts.push_back({program, arguments, working_dir});
        return true;
    }
};
