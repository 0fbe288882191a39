#pragma once

#include <memory>
#include <vector>

#include "map/tile_layer.h"

class QWidget;

// The map view's tile workers: a small pool of threads that ask the installed tile provider
// for the tiles a frame is missing, newest request first, and repaint the view when one
// arrives. The workers hold the layer and the queue, never the view.
class TileWorkers {
public:
    static void install_provider(TileProvider provider);
    static TileProvider provider();

    // `view` is repainted whenever a tile arrives; the workers start with start().
    TileWorkers(std::shared_ptr<TileLayer> layer, QWidget* view);
    ~TileWorkers();
    TileWorkers(const TileWorkers&) = delete;
    TileWorkers& operator=(const TileWorkers&) = delete;

    void start();
    // Drops the waiting requests, forgets the view and lets the workers end.
    void stop();
    // Replaces the waiting requests with the tiles of `wanted` that are neither cached nor
    // being fetched.
    void request_missing_tiles(const std::vector<TileKey>& wanted);

private:
    struct Queue;
    static void worker_loop(std::shared_ptr<TileLayer> layer, std::shared_ptr<Queue> queue);
    static void on_tile_ready(QWidget* view);

    std::shared_ptr<TileLayer> layer_;
    std::shared_ptr<Queue> queue_;
};
