#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "export/bounds_text.h"
#include "export/mbtiles_worker.h"
#include "export/progress_window.h"
#include "export/tile_ranges.h"
#include "map/map_view.h"

// What the export worker shares with the UI: the controller to post to, cleared under the
// lock when the controller is destroyed, so a post never reaches a freed object and the
// worker learns that its export was abandoned.
struct MapApp::MbtilesExportLink {
    std::mutex mutex;
    MapApp* app = nullptr;
    std::shared_ptr<TileLayer> overlay_settings;

    bool gone()
    {
        std::lock_guard lock(mutex);
        return app == nullptr;
    }

    // Runs fn on the UI thread, after everything posted before it.
    void post(std::function<void(MapApp&)> fn)
    {
        std::lock_guard lock(mutex);
        if (!app)
            return;
        MapApp* target = app;
        QMetaObject::invokeMethod(
            target, [target, fn = std::move(fn)] { MapApp::guarded("mbtiles export", [&] { fn(*target); }); },
            Qt::QueuedConnection);
    }
};

void MapApp::export_mbtiles()
{
    if (map_widget->tile_template().isEmpty()) {
        dialogs->error(root, QStringLiteral("오류"), QStringLiteral("먼저 지도를 불러와야 합니다."));
        return;
    }
    // Ties go to the even level (12.5 offers 12, 13.5 offers 14).
    const int offered = int(std::nearbyint(map_widget->zoom()));
    const std::optional<int> target = dialogs->ask_integer(
        root, QStringLiteral("줌 레벨 설정"), QStringLiteral("저장하고 싶은 줌(Zoom) 레벨을 입력하세요 (예: 1~22):"),
        offered, 1, 22);
    if (!target)
        return;
    const QString path = dialogs->save_file(root, QStringLiteral("MBTiles 저장 위치"), QStringLiteral(".mbtiles"),
                                            {{QStringLiteral("MBTiles 파일"), QStringLiteral("*.mbtiles")}});
    if (path.isEmpty())
        return;

    try {
        const LatLon top_left = map_widget->pixel_to_latlon(0, 0);
        const LatLon bottom_right = map_widget->pixel_to_latlon(map_widget->width(), map_widget->height());
        const TileExtent extent{top_left.lat, bottom_right.lat, top_left.lon, bottom_right.lon};
        const QString bounds = bounds_text(extent);
        const long long total = total_tiles(*target, extent);

        if (total > 50000 &&
            !dialogs->ask_yes_no(root, QStringLiteral("경고"),
                                 QStringLiteral("저장할 타일 개수가 매우 많습니다 (1~%1레벨, 총 %2개).\n시간이 오래 걸리고 "
                                                "용량이 클 수 있습니다. 계속할까요?")
                                     .arg(*target)
                                     .arg(total)))
            return;

        auto* window = new ExportProgressWindow(root, total);
        connect(window, &ExportProgressWindow::cancel_requested, this,
                [this] { guarded("cancel_mbtiles_export", [this] { cancel_mbtiles_export(); }); });
        progress_window = window;
        lbl_progress = window->progress_label();
        progress_bar = window->progress_bar();
        window->open_centred();

        set_status(QStringLiteral("MBTiles 저장 시작... (총 %1개)").arg(total), QStringLiteral("orange"));
        QCoreApplication::processEvents();

        const QString tile_template = map_widget->tile_template();
        if (!mbtiles_link_) {
            auto link = std::make_shared<MbtilesExportLink>();
            link->app = this;
            link->overlay_settings = map_widget->shared_layer();
            // Runs in ~QObject, before the posted events of this object are dropped.
            connect(this, &QObject::destroyed, [link] {
                std::lock_guard lock(link->mutex);
                link->app = nullptr;
            });
            mbtiles_link_ = link;
        }
        auto stop = std::make_shared<std::atomic<int>>(int(MbtilesStop::None));
        mbtiles_stop_ = stop;
        std::thread(&MapApp::_download_tiles_thread, mbtiles_link_, stop, path, tile_template, *target, extent.top,
                    extent.bottom, extent.left, extent.right, bounds, total)
            .detach();
    } catch (const std::exception& e) {
        if (progress_window)
            delete progress_window.data();
        dialogs->error(root, QStringLiteral("오류"),
                       QStringLiteral("저장 준비 중 오류 발생: ") + QString::fromStdString(e.what()));
    }
}

void MapApp::cancel_mbtiles_export()
{
    if (!progress_window)
        return;
    if (mbtiles_stop_)
        *mbtiles_stop_ = int(MbtilesStop::Cancelled);
    delete progress_window.data();
    set_status(QStringLiteral("MBTiles 저장이 취소되었습니다."), QStringLiteral("gray"));
}

void MapApp::abandon_mbtiles_export()
{
    if (progress_window && mbtiles_stop_ && *mbtiles_stop_ == int(MbtilesStop::None))
        *mbtiles_stop_ = int(MbtilesStop::Abandoned);
}

void MapApp::_download_tiles_thread(std::shared_ptr<MbtilesExportLink> link, std::shared_ptr<std::atomic<int>> stop,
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
    auto unless_stopped = [stop](std::function<void(MapApp&)> fn) {
        return [stop, fn = std::move(fn)](MapApp& app) {
            if (*stop == int(MbtilesStop::None))
                fn(app);
        };
    };
    MbtilesEvents events;
    events.progress = [link, unless_stopped](long long count, long long all) {
        link->post(unless_stopped([count, all](MapApp& app) { app.update_ui(count, all); }));
    };
    events.success = [link, unless_stopped, file_path, total] {
        link->post(unless_stopped([file_path, total](MapApp& app) { app.on_success(file_path, total); }));
    };
    events.error = [link, unless_stopped](const QString& error) {
        link->post(unless_stopped([error](MapApp& app) { app.on_error(error); }));
    };
    events.abandoned = [link, stop] { return *stop != int(MbtilesStop::None) || link->gone(); };
    events.interrupted = events.abandoned;
    events.discard = [stop] { return *stop == int(MbtilesStop::Cancelled); };
    try {
        run_mbtiles_export(job, events);
    } catch (const std::exception& e) {
        events.error(QString::fromStdString(e.what()));
    } catch (...) {
        events.error(QStringLiteral("unknown failure"));
    }
}

void MapApp::update_ui(long long count, long long total)
{
    if (lbl_progress)
        lbl_progress->setText(ExportProgressWindow::progress_text(count, total));
    if (progress_bar)
        progress_bar->setValue(ExportProgressWindow::bar_value(count, total));
}

void MapApp::on_success(const QString& file_path, long long total)
{
    if (progress_window)
        delete progress_window.data();
    set_status(QStringLiteral("MBTiles 저장 완료! (%1개)").arg(total), QStringLiteral("green"));
    dialogs->information(root, QStringLiteral("저장 완료"),
                         QStringLiteral("MBTiles 저장이 정상적으로 완료되었습니다.\n") + file_path);
}

void MapApp::on_error(const QString& error)
{
    if (progress_window)
        delete progress_window.data();
    dialogs->error(root, QStringLiteral("오류"), QStringLiteral("다운로드 및 저장 실패:\n") + error);
    set_status(QStringLiteral("저장 실패"), QStringLiteral("red"));
}
