/*
 * Holds the tile source, the overlay settings and the image cache, shared by the view and its
 * workers under one mutex. Changing the source empties the cache and raises the generation;
 * cache_put() compares that with the number the calling worker noted for its request. Each cached
 * tile has a use tick, by which trim_cache() finds the oldest.
 */
#include "map/tile_layer.h"

#include <algorithm>
#include <vector>

#include "map/overlay.h"

// Zero means that the thread serves no request. Generations start at 1, so zero matches none of
// them, and cache_put() skips its check.
thread_local uint64_t TileLayer::request_generation = 0;

TileLayer::TileLayer()
{
    empty_tile_ = QImage(256, 256, QImage::Format_ARGB32_Premultiplied);
    empty_tile_.fill(QColor(0xe8, 0xe8, 0xe8));
}

QString TileLayer::tile_template() const
{
    std::lock_guard lock(mutex_);
    return template_;
}

int TileLayer::max_zoom() const
{
    std::lock_guard lock(mutex_);
    return max_zoom_;
}

QString TileLayer::mbtiles_overlay_path() const
{
    std::lock_guard lock(mutex_);
    return overlay_path_;
}

double TileLayer::mbtiles_opacity() const
{
    std::lock_guard lock(mutex_);
    return opacity_;
}

void TileLayer::set_mbtiles_overlay_path(const QString& path)
{
    std::lock_guard lock(mutex_);
    overlay_path_ = path;
    // A newly set path starts with a clean count, even when it is the same file again.
    slow_overlay_lookups_ = 0;
}

bool TileLayer::note_overlay_lookup(const QString& path, bool slow)
{
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(mutex_);
        // A worker may report late on a file that has since been replaced; that must not count
        // against the new one.
        if (path != overlay_path_)
            return false;
        // One lookup in time breaks the run: slow, slow, in time counts 1, 2, 0 while the limit is
        // not reached.
        slow_overlay_lookups_ = slow ? slow_overlay_lookups_ + 1 : 0;
        if (slow_overlay_lookups_ < overlay_limits::slow_lookups_to_drop)
            return false;
        overlay_path_.clear();
        slow_overlay_lookups_ = 0;
        handler = overlay_dropped_;
    }
    // Called on a copy with the mutex released, since a handler that asks the layer anything would
    // otherwise deadlock.
    if (handler)
        handler(path);
    return true;
}

void TileLayer::set_overlay_dropped_handler(std::function<void(const QString& path)> handler)
{
    std::lock_guard lock(mutex_);
    overlay_dropped_ = std::move(handler);
}

void TileLayer::set_mbtiles_opacity(double opacity)
{
    std::lock_guard lock(mutex_);
    opacity_ = opacity;
}

void TileLayer::set_source(const QString& tile_template, int max_zoom)
{
    std::lock_guard lock(mutex_);
    template_ = tile_template;
    max_zoom_ = max_zoom;
    cache_.clear();
    last_use_.clear();
    // Raised under the same lock as the clearing: a late tile either went in before and is wiped,
    // or meets the new number and is refused.
    generation_.fetch_add(1);
}

void TileLayer::cache_put(int z, int x, int y, const QImage& image)
{
    std::lock_guard lock(mutex_);
    if (request_generation != 0 && request_generation != generation_.load())
        return;
    const TileKey key{z, x, y};
    cache_.insert(key, image);
    last_use_.insert(key, ++use_tick_);
}

bool TileLayer::cache_contains(const TileKey& key) const
{
    std::lock_guard lock(mutex_);
    return cache_.contains(key);
}

QImage TileLayer::cache_get(const TileKey& key) const
{
    std::lock_guard lock(mutex_);
    auto it = cache_.constFind(key);
    if (it == cache_.constEnd())
        return {};
    // Reading counts as use, so even this const method must move the tick.
    const_cast<TileLayer*>(this)->last_use_[key] = ++use_tick_;
    return *it;
}

int TileLayer::cache_count() const
{
    std::lock_guard lock(mutex_);
    return int(cache_.size());
}

void TileLayer::trim_cache(const QHash<TileKey, bool>& keep, int limit)
{
    std::lock_guard lock(mutex_);
    if (cache_.size() <= limit)
        return;
    std::vector<std::pair<uint64_t, TileKey>> order;
    order.reserve(cache_.size());
    for (auto it = last_use_.cbegin(); it != last_use_.cend(); ++it)
        if (!keep.contains(it.key()))
            order.emplace_back(it.value(), it.key());
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // Oldest first, down to the limit. With limit 3, ticks 1 to 5 and tick 1 in `keep`, ticks 2
    // and 3 go. Kept tiles alone may exceed the limit.
    for (const auto& [tick, key] : order) {
        if (cache_.size() <= limit)
            break;
        cache_.remove(key);
        last_use_.remove(key);
    }
}

QString tile_url(const QString& tile_template, int zoom, int x, int y)
{
    QString url = tile_template;
    url.replace(QStringLiteral("{x}"), QString::number(x));
    url.replace(QStringLiteral("{y}"), QString::number(y));
    url.replace(QStringLiteral("{z}"), QString::number(zoom));
    return url;
}
