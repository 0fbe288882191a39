/*
 * Exports the visible map area as an MBTiles file on a detached worker thread and reports back to
 * the UI. export_mbtiles asks for level and path, opens the progress window and starts the worker,
 * which gets copies of its input, a shared Link and a stop flag. Reports travel as queued calls
 * through the Link to update_ui, on_success or on_error, and are dropped once the export was
 * stopped. The stop flag belongs to one export, while the Link lasts as long as the exporter and
 * is shared by its exports.
 */
#include "export/mbtiles_export.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "export/bounds_text.h"
#include "export/mbtiles_worker.h"
#include "export/progress_window.h"
#include "export/tile_ranges.h"
#include "map/map_view.h"
#include "services/dialogs.h"

// What the export worker shares with the UI: the export object to post to, cleared under the
// lock when that object is destroyed, so a post never reaches a freed object and the worker
// learns that its export was abandoned.
struct MbtilesExport::Link {
    std::mutex mutex;
    // Read and cleared under the mutex; null means the exporter is gone.
    MbtilesExport* exporter = nullptr;
    // Set before the first worker starts and not changed afterwards, so the worker reads it
    // without the lock.
    std::shared_ptr<TileLayer> overlay_settings;

    // The answer can be out of date as soon as the lock is released, so it suits polling; post
    // makes its own check.
    bool gone()
    {
        std::lock_guard lock(mutex);
        return exporter == nullptr;
    }

    // Runs fn on the UI thread, after everything posted before it.
    void post(std::function<void(MbtilesExport&)> fn)
    {
        // Held until the call is queued, so the exporter cannot be destroyed between the test and
        // invokeMethod. Calls already queued vanish with the object, as Qt removes the pending
        // events of a destroyed QObject.
        std::lock_guard lock(mutex);
        if (!exporter)
            return;
        MbtilesExport* target = exporter;
        QMetaObject::invokeMethod(
            target, [target, fn = std::move(fn)] { MapView::guarded("mbtiles export", [&] { fn(*target); }); },
            Qt::QueuedConnection);
    }
};

MbtilesExport::MbtilesExport(AppServices& services) : services_(services) {}

// Does not wait for the worker, which keeps the Link alive through its own shared pointer and
// finds out through gone() that nobody listens any more.
MbtilesExport::~MbtilesExport()
{
    // Before ~QObject drops the posts of this object: the worker posts nothing more.
    if (link_) {
        std::lock_guard lock(link_->mutex);
        link_->exporter = nullptr;
    }
}

void MbtilesExport::export_mbtiles()
{
    if (services_.map->tile_template().isEmpty()) {
        services_.dialogs->error(services_.owner, QStringLiteral("오류"),
                                 QStringLiteral("먼저 지도를 불러와야 합니다."));
        return;
    }
    // Ties go to the even level (12.5 offers 12, 13.5 offers 14).
    const int offered = int(std::nearbyint(services_.map->zoom()));
    const std::optional<int> target = services_.dialogs->ask_integer(
        services_.owner, QStringLiteral("줌 레벨 설정"),
        QStringLiteral("저장하고 싶은 줌(Zoom) 레벨을 입력하세요 (예: 1~22):"), offered, 1, 22);
    if (!target)
        return;
    const QString path =
        services_.dialogs->save_file(services_.owner, QStringLiteral("MBTiles 저장 위치"), QStringLiteral(".mbtiles"),
                                     {{QStringLiteral("MBTiles 파일"), QStringLiteral("*.mbtiles")}});
    if (path.isEmpty())
        return;

    try {
        // The extent is taken from the two opposite corners of the widget once, before the worker
        // starts, so moving the map later does not affect a running export.
        const LatLon top_left = services_.map->pixel_to_latlon(0, 0);
        const LatLon bottom_right = services_.map->pixel_to_latlon(services_.map->width(), services_.map->height());
        const TileExtent extent{top_left.lat, bottom_right.lat, top_left.lon, bottom_right.lon};
        const QString bounds = bounds_text(extent);
        const long long total = total_tiles(*target, extent);

        // Exactly 50000 tiles start without a question; 50001 ask first.
        if (total > 50000 &&
            !services_.dialogs->ask_yes_no(
                services_.owner, QStringLiteral("경고"),
                QStringLiteral("저장할 타일 개수가 매우 많습니다 (1~%1레벨, 총 %2개).\n시간이 오래 걸리고 "
                               "용량이 클 수 있습니다. 계속할까요?")
                    .arg(*target)
                    .arg(total)))
            return;

        auto* window = new ExportProgressWindow(services_.owner, total);
        connect(window, &ExportProgressWindow::cancel_requested, this,
                [this] { MapView::guarded("cancel_mbtiles_export", [this] { cancel_mbtiles_export(); }); });
        // These are QPointers, so they turn null when the window is deleted. That is also what
        // makes running() false.
        progress_window = window;
        lbl_progress = window->progress_label();
        progress_bar = window->progress_bar();
        window->open_centred();

        services_.status(QStringLiteral("MBTiles 저장 시작... (총 %1개)").arg(total), QStringLiteral("orange"));
        QCoreApplication::processEvents();

        const QString tile_template = services_.map->tile_template();
        // Made by the first export and reused by later ones.
        if (!link_) {
            auto link = std::make_shared<Link>();
            link->exporter = this;
            link->overlay_settings = services_.map->shared_layer();
            link_ = link;
        }
        // A fresh flag for each export: reports still queued from a stopped one test their own old
        // flag and stay dropped, even when a new export is already running.
        auto stop = std::make_shared<std::atomic<int>>(int(Stop::None));
        stop_ = stop;
        // std::thread copies its arguments, so the worker does not depend on this function's
        // variables.
        std::thread(&MbtilesExport::_download_tiles_thread, link_, stop, path, tile_template, *target, extent.top,
                    extent.bottom, extent.left, extent.right, bounds, total)
            .detach();
    } catch (const std::exception& e) {
        if (progress_window)
            delete progress_window.data();
        services_.dialogs->error(services_.owner, QStringLiteral("오류"),
                                 QStringLiteral("저장 준비 중 오류 발생: ") + QString::fromStdString(e.what()));
    }
}

// The flag is set before the window goes, so reports that are already queued find the export
// stopped and do nothing.
void MbtilesExport::cancel_mbtiles_export()
{
    if (!progress_window)
        return;
    if (stop_)
        *stop_ = int(Stop::Cancelled);
    delete progress_window.data();
    services_.status(QStringLiteral("MBTiles 저장이 취소되었습니다."), QStringLiteral("gray"));
}

// Changes the flag only from None, so a cancel made earlier keeps its stronger meaning. The
// progress window is left open.
void MbtilesExport::abandon_mbtiles_export()
{
    if (progress_window && stop_ && *stop_ == int(Stop::None))
        *stop_ = int(Stop::Abandoned);
}

// Runs on the worker thread and is static, so it has no access to the exporter except through
// link->post.
void MbtilesExport::_download_tiles_thread(std::shared_ptr<Link> link, std::shared_ptr<std::atomic<int>> stop,
                                           QString file_path, QString tile_template, int target_zoom, double top,
                                           double bottom, double left, double right, QString bounds, long long total)
{
    MbtilesJob job;
    job.path = file_path;
    job.tile_template = tile_template;
    job.target_zoom = target_zoom;
    job.extent = TileExtent{top, bottom, left, right};
    job.bounds = bounds;
    job.total = total;
    job.overlay_settings = link->overlay_settings;

    // A report that arrives after the export was stopped is dropped on the UI thread, where the
    // stop was decided.
    auto unless_stopped = [stop](std::function<void(MbtilesExport&)> fn) {
        return [stop, fn = std::move(fn)](MbtilesExport& exporter) {
            if (*stop == int(Stop::None))
                fn(exporter);
        };
    };
    MbtilesEvents events;
    events.progress = [link, unless_stopped](long long count, long long all) {
        link->post(unless_stopped([count, all](MbtilesExport& exporter) { exporter.update_ui(count, all); }));
    };
    events.success = [link, unless_stopped, file_path, total] {
        link->post(
            unless_stopped([file_path, total](MbtilesExport& exporter) { exporter.on_success(file_path, total); }));
    };
    events.error = [link, unless_stopped](const QString& error) {
        link->post(unless_stopped([error](MbtilesExport& exporter) { exporter.on_error(error); }));
    };
    // Either a stop or the destruction of the exporter ends the work.
    events.abandoned = [link, stop] { return *stop != int(Stop::None) || link->gone(); };
    events.interrupted = events.abandoned;
    // True for a cancel alone; after Abandoned the file is kept.
    events.discard = [stop] { return *stop == int(Stop::Cancelled); };
    // An exception that left the thread function would terminate the whole program, so both
    // handlers turn it into an ordinary error report.
    try {
        run_mbtiles_export(job, events);
    } catch (const std::exception& e) {
        events.error(QString::fromStdString(e.what()));
    } catch (...) {
        events.error(QStringLiteral("unknown failure"));
    }
}

// The widgets are checked one by one because they may have been deleted since the report was
// posted.
void MbtilesExport::update_ui(long long count, long long total)
{
    if (lbl_progress)
        lbl_progress->setText(ExportProgressWindow::progress_text(count, total));
    if (progress_bar)
        progress_bar->setValue(ExportProgressWindow::bar_value(count, total));
}

// The progress window is deleted before the message appears, so running() is already false while
// the user reads it.
void MbtilesExport::on_success(const QString& file_path, long long total)
{
    if (progress_window)
        delete progress_window.data();
    services_.status(QStringLiteral("MBTiles 저장 완료! (%1개)").arg(total), QStringLiteral("green"));
    services_.dialogs->information(services_.owner, QStringLiteral("저장 완료"),
                                   QStringLiteral("MBTiles 저장이 정상적으로 완료되었습니다.\n") + file_path);
}

// Closes the window first, as on_success does; the status line changes after the error dialog call
// returns.
void MbtilesExport::on_error(const QString& error)
{
    if (progress_window)
        delete progress_window.data();
    services_.dialogs->error(services_.owner, QStringLiteral("오류"),
                             QStringLiteral("다운로드 및 저장 실패:\n") + error);
    services_.status(QStringLiteral("저장 실패"), QStringLiteral("red"));
}
