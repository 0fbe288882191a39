#include <algorithm>
#include <cstring>
#include <optional>

#include "map/map_view.h"
#include "map/map_view_detail.h"

using namespace map_view_detail;

namespace {

// How many vertices the two lists share at their start, and at their end (at most `limit`),
// compared bytewise in blocks: a vertex equal in value but not in its bytes merely counts as
// changed.
size_t common_front(const std::vector<LatLon>& a, const std::vector<LatLon>& b)
{
    constexpr size_t block = 1024;
    const size_t limit = std::min(a.size(), b.size());
    size_t i = 0;
    while (i + block <= limit && std::memcmp(&a[i], &b[i], block * sizeof(LatLon)) == 0)
        i += block;
    while (i < limit && std::memcmp(&a[i], &b[i], sizeof(LatLon)) == 0)
        ++i;
    return i;
}

size_t common_back(const std::vector<LatLon>& a, const std::vector<LatLon>& b, size_t limit)
{
    constexpr size_t block = 1024;
    limit = std::min({limit, a.size(), b.size()});
    const LatLon* ea = a.data() + a.size();
    const LatLon* eb = b.data() + b.size();
    size_t i = 0;
    while (i + block <= limit && std::memcmp(ea - i - block, eb - i - block, block * sizeof(LatLon)) == 0)
        i += block;
    while (i < limit && std::memcmp(ea - i - 1, eb - i - 1, sizeof(LatLon)) == 0)
        ++i;
    return i;
}

}  // namespace

void MapView::reuse_world(MapPath& path, const std::vector<LatLon>& now)
{
    // The most recently removed path that shares the start or the end of `now`; when it leaves
    // a long middle unshared (two halves of a split line drawn as one again), an older one may
    // share the rest.
    struct Match {
        std::deque<PathRef>::iterator it;
        size_t front = 0, back = 0;
    };
    std::optional<Match> main;
    for (auto it = recycled_paths_.begin(); it != recycled_paths_.end(); ++it) {
        const std::vector<LatLon>& was = (*it)->drawn_;
        if (was.empty() || now.empty() || (was.front() != now.front() && was.back() != now.back()))
            continue;
        const size_t front = common_front(was, now);
        const size_t back = common_back(was, now, std::min(was.size(), now.size()) - front);
        if (front + back >= now.size() / 2) {
            main = Match{it, front, back};
            break;
        }
    }
    if (!main) {
        path.points = now;
        path.drawn_ = now;
        path.geometry_ = path_chunks::make(now);
        return;
    }
    const MapPath& first = **main->it;
    const size_t was_size = first.drawn_.size();
    const path_chunks::Geometry* head = &first.geometry_;
    const path_chunks::Geometry* tail = head;
    size_t head_size = was_size, tail_size = was_size, front = main->front, back = main->back;
    if (now.size() - front - back > path_chunks::chunk_size) {
        for (auto it = recycled_paths_.begin(); it != recycled_paths_.end(); ++it) {
            const MapPath& other = **it;
            if (it == main->it || other.drawn_.empty())
                continue;
            if (other.drawn_.front() == now.front()) {
                const size_t f = common_front(other.drawn_, now);
                if (f > front && f + back <= now.size()) {
                    front = f;
                    head = &other.geometry_;
                    head_size = other.drawn_.size();
                }
            }
            if (other.drawn_.back() == now.back()) {
                const size_t b = common_back(other.drawn_, now, now.size() - front);
                if (b > back) {
                    back = b;
                    tail = &other.geometry_;
                    tail_size = other.drawn_.size();
                }
            }
        }
    }
    path.geometry_ = path_chunks::splice(*head, head_size, front, *tail, tail_size, back, now);

    MapPath& old = **main->it;
    if (was_size - main->front - main->back > path_chunks::chunk_size + old.taken_) {
        // Much of the removed path is not in this one (the first half of a split line): it
        // stays for the path that takes the rest, which may then take its lists.
        path.points = now;
        path.drawn_ = now;
        old.taken_ += main->front + main->back;
        return;
    }
    // The removed path is never drawn again, so its lists are taken over and only their middle
    // is replaced, which spares the allocator a fresh block (and its page faults) per edit.
    std::vector<LatLon> drawn = std::move(old.drawn_);
    const size_t keep_back = main->back;
    const size_t old_tail_at = drawn.size() - keep_back, new_tail_at = now.size() - keep_back;
    if (new_tail_at > old_tail_at)
        drawn.insert(drawn.begin() + std::ptrdiff_t(old_tail_at), new_tail_at - old_tail_at, LatLon{});
    else
        drawn.erase(drawn.begin() + std::ptrdiff_t(new_tail_at), drawn.begin() + std::ptrdiff_t(old_tail_at));
    std::copy(now.begin() + std::ptrdiff_t(main->front), now.begin() + std::ptrdiff_t(new_tail_at),
              drawn.begin() + std::ptrdiff_t(main->front));
    path.drawn_ = std::move(drawn);
    // The caller's copy goes into the old path's list too, with some room so that the next
    // added vertex does not move it again; only when nobody else still holds the removed
    // path and could read its points.
    std::vector<LatLon> points;
    if (main->it->use_count() == 1)
        points = std::move(old.points);
    if (points.capacity() < now.size())
        points.reserve(now.size() + now.size() / 16);
    points.assign(now.begin(), now.end());
    path.points = std::move(points);
    recycled_paths_.erase(main->it);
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

namespace {

// `list` becomes `now`, keeping its first `front` and last `back` elements (which equal those
// of `now`).
void replace_middle(std::vector<LatLon>& list, const std::vector<LatLon>& now, size_t front, size_t back)
{
    const size_t old_end = list.size() - back, new_end = now.size() - back;
    if (new_end > old_end) {
        if (list.capacity() < now.size())
            list.reserve(now.size() + now.size() / 16);  // room for the next added vertices
        list.insert(list.begin() + std::ptrdiff_t(old_end), new_end - old_end, LatLon{});
    } else {
        list.erase(list.begin() + std::ptrdiff_t(new_end), list.begin() + std::ptrdiff_t(old_end));
    }
    std::copy(now.begin() + std::ptrdiff_t(front), now.begin() + std::ptrdiff_t(new_end),
              list.begin() + std::ptrdiff_t(front));
}

}  // namespace

void MapView::change_path(const PathRef& path, const std::vector<LatLon>& points, size_t front, size_t back)
{
    if (!path || path->view_ != this)
        return;
    MapPath& p = *path;
    const size_t was = p.drawn_.size();
    if (front == was && front == points.size() && p.geometry_.size == was && p.points.size() == was)
        return;  // nothing changed
    const bool fits = front + back <= std::min(was, points.size()) && p.geometry_.size == was;
    if (!fits) {
        front = 0;
        back = 0;
    }
    if (fits && (is_heavy_size(was) || is_heavy_size(points.size())) && front + back > 0)
        p.geometry_ = path_chunks::patch(p.geometry_, p.drawn_, points, front, back);
    else
        p.geometry_ = path_chunks::make(points);
    replace_middle(p.drawn_, points, front, back);
    if (p.points.size() == was)
        replace_middle(p.points, points, front, back);
    else
        p.points = points;
    update();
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
