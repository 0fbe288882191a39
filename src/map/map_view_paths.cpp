#include <algorithm>

#include "map/map_view.h"
#include "map/map_view_detail.h"

using namespace map_view_detail;

void MapView::reuse_world(MapPath& path, const std::vector<LatLon>& now)
{
    for (auto it = recycled_paths_.begin(); it != recycled_paths_.end(); ++it) {
        MapPath& old = **it;
        const std::vector<LatLon>& was = old.drawn_;
        if (was.empty() || now.empty() || (was.front() != now.front() && was.back() != now.back()))
            continue;
        const size_t limit = std::min(was.size(), now.size());
        size_t front = 0;
        while (front < limit && was[front] == now[front])
            ++front;
        size_t back = 0;
        while (back < limit - front && was[was.size() - 1 - back] == now[now.size() - 1 - back])
            ++back;
        if (front + back < now.size() / 2)
            continue;
        // The new path shares the removed one's unchanged chunks; the removed path is never
        // drawn again, so its lists are taken over and only their middle is replaced, which
        // spares the allocator a fresh block (and its page faults) per edit.
        path.geometry_ = path_chunks::patch(old.geometry_, was, now, front, back);
        const auto old_mid_end = std::ptrdiff_t(was.size() - back);
        std::vector<LatLon> drawn = std::move(old.drawn_);
        drawn.erase(drawn.begin() + std::ptrdiff_t(front), drawn.begin() + old_mid_end);
        drawn.insert(drawn.begin() + std::ptrdiff_t(front), now.begin() + std::ptrdiff_t(front),
                     now.end() - std::ptrdiff_t(back));
        path.drawn_ = std::move(drawn);
        // The caller's copy goes into the old path's list too, with some room so that the next
        // added vertex does not move it again; only when nobody else still holds the removed
        // path and could read its points.
        std::vector<LatLon> points;
        if (it->use_count() == 1)
            points = std::move(old.points);
        if (points.capacity() < now.size())
            points.reserve(now.size() + now.size() / 16);
        points.assign(now.begin(), now.end());
        path.points = std::move(points);
        recycled_paths_.erase(it);
        return;
    }
    path.points = now;
    path.drawn_ = now;
    path.geometry_ = path_chunks::make(now);
}

PathRef MapView::set_path(const std::vector<LatLon>& points, const QString& color, int width)
{
    auto p = std::make_shared<MapPath>();
    p->view_ = this;
    p->color = color_from_name(color);
    p->color_name = color;
    p->width = width;
    if (is_heavy_size(points.size())) {
        reuse_world(*p, points);
    } else {
        p->points = points;
        p->drawn_ = points;
        p->geometry_ = path_chunks::make(points);
    }
    paths_.push_back(p);
    update();
    return p;
}

void MapView::set_vertex_dots(const PathRef& path, const QImage& icon)
{
    if (!path || path->view_ != this)
        return;
    if (icon.isNull() ? path->dot_icon_.isNull() : path->dot_icon_.cacheKey() == icon.cacheKey())
        return;
    path->dot_icon_ = icon;
    update();
}

void MapView::remove(const PathRef& path)
{
    if (!path || path->view_ != this)
        return;
    path->view_ = nullptr;
    auto it = std::find(paths_.begin(), paths_.end(), path);
    if (it != paths_.end())
        paths_.erase(it);
    if (is_heavy(*path)) {
        // Few are kept: each holds its vertices three times over (given, drawn, projected),
        // and an edit redraws at most the two lines of a merge.
        recycled_paths_.push_front(path);
        if (recycled_paths_.size() > 3)
            recycled_paths_.pop_back();
    }
    update();
}

void MapView::delete_all_paths()
{
    for (auto& p : paths_)
        p->view_ = nullptr;
    paths_.clear();
    recycled_paths_.clear();
    update();
}

void VertexDotMarkers::assign(std::vector<PathRef> paths)
{
    paths_ = std::move(paths);
}

static bool has_dots(const PathRef& p)
{
    return p && p->shown() && !p->vertex_dot_icon().isNull();
}

size_t VertexDotMarkers::size() const
{
    size_t n = 0;
    for (const PathRef& p : paths_)
        n += has_dots(p) ? p->drawn().size() : 0;
    return n;
}

VertexDotMarkers::const_iterator VertexDotMarkers::begin() const
{
    const_iterator it;
    it.list_ = this;
    while (it.path_ < paths_.size() && (!has_dots(paths_[it.path_]) || paths_[it.path_]->drawn().empty()))
        ++it.path_;
    return it;
}

VertexDotMarkers::const_iterator VertexDotMarkers::end() const
{
    const_iterator it;
    it.list_ = this;
    it.path_ = paths_.size();
    return it;
}

VertexDotMarkers::const_iterator& VertexDotMarkers::const_iterator::operator++()
{
    const auto& paths = list_->paths_;
    if (++index_ < paths[path_]->drawn().size())
        return *this;
    index_ = 0;
    ++path_;
    while (path_ < paths.size() && (!has_dots(paths[path_]) || paths[path_]->drawn().empty()))
        ++path_;
    return *this;
}

MarkerRef VertexDotMarkers::const_iterator::operator*() const
{
    const MapPath& path = *list_->paths_[path_];
    struct Held {
        QImage icon;
        MapMarker marker;
    };
    auto held = std::make_shared<Held>();
    held->icon = path.vertex_dot_icon();
    held->marker.position_ = path.drawn()[index_];
    held->marker.icon_ = &held->icon;
    return MarkerRef(held, &held->marker);
}
