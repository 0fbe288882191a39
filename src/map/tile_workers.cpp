/*
 * Fetches missing tiles on detached threads that share a queue with the view's side.
 * request_missing_tiles() fills the queue, a worker takes a job and runs the provider, which
 * enters the image into the layer's cache, and a repaint is then posted to the view. The queue's
 * mutex guards the jobs, the tiles in flight, the stop flag and the view pointer.
 */
#include "map/tile_workers.h"

#include <QPointer>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// Never destroyed: a tile worker may still be asking for the provider while the process
// exits after the window closed.
std::mutex& provider_mutex = *new std::mutex;
// Empty until a provider is installed; jobs run before that get the empty tile.
TileProvider& installed_provider = *new TileProvider;

constexpr int worker_count = 4;

}  // namespace

struct TileWorkers::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<TileKey, uint64_t>> jobs;
    // Used as a set. A key is here from leaving `jobs` until its provider call has ended.
    QHash<TileKey, bool> in_flight;
    bool stopping = false;
    QPointer<QWidget> view;  // guarded by mutex; cleared when the view goes
};

void TileWorkers::install_provider(TileProvider provider)
{
    std::lock_guard lock(provider_mutex);
    installed_provider = std::move(provider);
}

// Returns a copy, so a worker can finish its call while another provider is installed.
TileProvider TileWorkers::provider()
{
    std::lock_guard lock(provider_mutex);
    return installed_provider;
}

TileWorkers::TileWorkers(std::shared_ptr<TileLayer> layer, QWidget* view)
    : layer_(std::move(layer)), queue_(std::make_shared<Queue>())
{
    queue_->view = view;
}

TileWorkers::~TileWorkers()
{
    stop();
}

void TileWorkers::stop()
{
    {
        std::lock_guard lock(queue_->mutex);
        // Set under the mutex, so a worker about to sleep cannot miss the wake-up. It is not
        // reset: workers started later end at once.
        queue_->stopping = true;
        queue_->view = nullptr;
        queue_->jobs.clear();
    }
    queue_->wake.notify_all();
}

// Each call adds another worker_count threads.
void TileWorkers::start()
{
    // Workers are detached: one may be waiting on a slow server when the window closes, and
    // the window must not wait for it. They hold the layer and the queue, never the view.
    for (int i = 0; i < worker_count; ++i)
        std::thread(worker_loop, layer_, queue_).detach();
}

void TileWorkers::worker_loop(std::shared_ptr<TileLayer> layer, std::shared_ptr<Queue> queue)
{
    for (;;) {
        std::unique_lock lock(queue->mutex);
        queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
        if (queue->stopping)
            return;
        auto [key, gen] = queue->jobs.front();
        queue->jobs.pop_front();
        // The source changed after this job was queued, so fetching it would be wasted.
        if (gen != layer->generation())
            continue;
        queue->in_flight.insert(key, true);
        lock.unlock();

        TileLayer::request_generation = gen;
        if (TileProvider provider = TileWorkers::provider()) {
            try {
                provider(*layer, key.z, key.x, key.y);
            } catch (const std::exception& e) {
                std::cerr << "tile provider: " << e.what() << std::endl;
                // Caching the empty tile keeps a failing tile from being queued again at every
                // request.
                layer->cache_put(key.z, key.x, key.y, layer->empty_tile());
            } catch (...) {
                layer->cache_put(key.z, key.x, key.y, layer->empty_tile());
            }
        } else {
            layer->cache_put(key.z, key.x, key.y, layer->empty_tile());
        }
        TileLayer::request_generation = 0;

        lock.lock();
        // Removed only after the provider has cached its tile, so request_missing_tiles() does not
        // find it missing from both places.
        queue->in_flight.remove(key);
        // Checked and posted under the lock that stop() takes to forget the view. Qt discards the
        // queued call if the view is destroyed first.
        if (QWidget* view = queue->view)
            QMetaObject::invokeMethod(view, [view] { on_tile_ready(view); }, Qt::QueuedConnection);
    }
}

void TileWorkers::on_tile_ready(QWidget* view)
{
    view->update();
}

void TileWorkers::request_missing_tiles(const std::vector<TileKey>& wanted)
{
    // Read before the cache is checked: if the source changes meanwhile, these jobs carry the old
    // number and are skipped.
    const uint64_t gen = layer_->generation();
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.clear();
        for (const TileKey& key : wanted)
            if (!queue_->in_flight.contains(key) && !layer_->cache_contains(key))
                queue_->jobs.emplace_back(key, gen);
    }
    queue_->wake.notify_all();
}
