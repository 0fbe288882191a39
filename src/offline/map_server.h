#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "services/services.h"

class QProcess;

// The offline maps: the local map server process (a Java program) and the map file, theme and
// drawn-over map file it serves. Opening a map, changing the theme or laying a second map over
// the first restarts the server with a new task and points the map view at it.
class MapServer : public QObject {
    Q_OBJECT
public:
    // show_status_now draws the status line at once (the server start blocks the window for
    // seconds right after the status says so); none in a test without a status line.
    explicit MapServer(AppServices& services, std::function<void()> show_status_now = {});
    ~MapServer() override;

    // Writes the server's configuration, replaces the running server and waits for it to
    // answer. Returns the task name, or an empty text after the error box. A second map file
    // is drawn over the first.
    QString start_mapsforge_server(const QString& map_file, const QString& theme_file,
                                   const QString& over_map_file = {});
    void stop_mapsforge_server();

    // The commands of the "지도" menu.
    void load_mapsforge();
    void select_theme();
    // Opens a second .map file (a converted drawing) over the open offline map.
    void load_mapsforge_over();
    // The start-up check: warns when the server's JAR or a (64-bit) Java runtime is missing.
    void check_environment();

    // Forgets the map file, theme and drawn-over file; a running server keeps running.
    void clear();
    // The close protocol's end: the server is asked to end and let go of, so that the window
    // does not wait for it.
    void let_go();

    QProcess* mapsforge_process = nullptr;
    std::optional<QString> current_map_file;
    std::optional<QString> current_theme;
    std::optional<QString> current_over_map_file;  // drawn over current_map_file, or empty

    // Where the map server listens; tests move it to a free port.
    QString mapsforge_host = QStringLiteral("127.0.0.1");
    int mapsforge_port = 8486;
    std::function<qint64()> mapsforge_clock;  // Unix seconds for task names; the system clock when empty

private:
    // The error box has said why; the status line must not go on claiming a start.
    void show_failed_start();
    // Sets the status text and draws it before the blocking start, taking no clicks meanwhile.
    void announce_start(const QString& text);

    AppServices& services_;
    std::function<void()> show_status_now_;
};
