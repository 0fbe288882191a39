#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// What the tile provider sees of a map view. It is shared between the view and its tile
// workers, so a worker that is still waiting on a slow server after the view is gone
// touches nothing that was freed; all members are safe to use from any thread.
struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileKey&, const TileKey&) = default;
};

inline size_t qHash(const TileKey& k, size_t seed = 0)
{
    return ::qHash((quint64(k.z) << 58) ^ (quint64(k.x) << 29) ^ quint64(k.y), seed);
}

class TileLayer {
public:
    TileLayer();

    QString tile_template() const;
    int max_zoom() const;
    int tile_size() const { return 256; }
    QImage empty_tile() const { return empty_tile_; }
    bool running() const { return running_.load(); }

    QString mbtiles_overlay_path() const;
    double mbtiles_opacity() const;
    void set_mbtiles_overlay_path(const QString& path);
    void set_mbtiles_opacity(double opacity);
    // Counts an overlay lookup of `path` that ran out of time (or, with slow false, one that
    // did not). After overlay_limits::slow_lookups_to_drop in a row the overlay is dropped,
    // if it is still `path`, and the handler is told; true when this call dropped it.
    bool note_overlay_lookup(const QString& path, bool slow);
    // Called on the tile worker that dropped the overlay.
    void set_overlay_dropped_handler(std::function<void(const QString& path)> handler);

    // Enters a tile into the cache. A worker of an older tile source is ignored, so a slow
    // answer never mixes tiles of two sources.
    void cache_put(int z, int x, int y, const QImage& image);
    bool cache_contains(const TileKey& key) const;
    QImage cache_get(const TileKey& key) const;
    int cache_count() const;

    // Used by the view.
    void set_source(const QString& tile_template, int max_zoom);
    uint64_t generation() const { return generation_.load(); }
    void stop() { running_.store(false); }
    void trim_cache(const QHash<TileKey, bool>& keep, int limit);

    // The source generation of the request the calling worker thread is serving.
    static thread_local uint64_t request_generation;

private:
    mutable std::mutex mutex_;
    QString template_;
    int max_zoom_ = 19;
    QString overlay_path_;
    double opacity_ = 1.0;
    int slow_overlay_lookups_ = 0;
    std::function<void(const QString&)> overlay_dropped_;
    QHash<TileKey, QImage> cache_;
    QHash<TileKey, uint64_t> last_use_;
    mutable uint64_t use_tick_ = 0;
    std::atomic<uint64_t> generation_{1};
    std::atomic<bool> running_{true};
    QImage empty_tile_;
};

// Returns the image for one tile and enters it into the layer's cache.
using TileProvider = std::function<QImage(TileLayer& view, int zoom, int x, int y)>;

// Replaces {x}, {y} and {z} in a tile URL template.
QString tile_url(const QString& tile_template, int zoom, int x, int y);
