#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

#include "services/services.h"

class QLabel;
class QProgressBar;
class QWidget;

// "mbtiles저장": the tiles of the visible area, levels 1 to a chosen one, written to an MBTiles
// file by a worker thread while a modal progress window shows how far it is.
class MbtilesExport : public QObject {
    Q_OBJECT
public:
    explicit MbtilesExport(AppServices& services);
    ~MbtilesExport() override;

    void export_mbtiles();

    // True while an export's progress window is open; the window, or none.
    bool running() const { return !progress_window.isNull(); }
    QWidget* window() const { return progress_window.data(); }

    // The handlers, run on the UI thread from the worker's posts.
    void update_ui(long long count, long long total);
    void on_success(const QString& file_path, long long total);
    void on_error(const QString& error);
    // The progress window's "취소": the export stops at once and its unfinished file goes.
    void cancel_mbtiles_export();
    // The close protocol's end of a running export: it stops, its file stays as far as written.
    void abandon_mbtiles_export();

    QPointer<QWidget> progress_window;
    QPointer<QLabel> lbl_progress;
    QPointer<QProgressBar> progress_bar;

private:
    struct Link;
    // The export worker. It holds only copies and the link, never a widget.
    enum class Stop { None, Abandoned, Cancelled };
    static void _download_tiles_thread(std::shared_ptr<Link> link, std::shared_ptr<std::atomic<int>> stop,
                                       QString file_path, QString tile_template, int target_zoom, double top,
                                       double bottom, double left, double right, QString bounds, long long total);

    AppServices& services_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<std::atomic<int>> stop_;  // the running (or last) export's stop
};
