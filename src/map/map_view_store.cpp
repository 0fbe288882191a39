/*
 * Holds the view's markers and polygons. Each marker occupies the same index in three parallel
 * lists (the reference, its projected position, its icon key), so every add, erase and compaction
 * here changes all three together. An object's view_ names the view it is in; removal clears it,
 * because callers may keep their reference afterwards. A count of labelled markers and a version
 * for icon markers are kept up to date along the way, and changes finish with update().
 */
#include "map/map_view.h"

#include <algorithm>

#include "map/map_view_detail.h"
#include "map/mercator.h"

// The view's lists of markers and polygons: adding, projecting and removing.

using namespace map_view_detail;

// A marker that is in no view just stores the text. In a view, the label state is taken before and
// after the change, so the count moves only when a label appears or vanishes.
void MapMarker::set_text(const QString& text)
{
    const bool was_empty = !has_text();
    if (!texts_)
        texts_ = std::make_unique<Texts>();
    texts_->text = text;
    if (view_) {
        view_->marker_text_changed(was_empty, !has_text());
        view_->update();
    }
}

void MapView::marker_text_changed(bool was_empty, bool is_empty)
{
    // Empty to text gives 1 - 0 = +1, text to empty gives 0 - 1 = -1, and replacing one text by
    // another gives 0.
    labelled_markers_ += int(was_empty) - int(is_empty);
}

MarkerRef MapView::set_marker(double lat, double lon, const QString& text, const QImage& icon,
                              const QString& text_color, std::function<void(const MarkerRef&)> on_click)
{
    // Marker and icon share one allocation because icon_ is a plain pointer to the image beside
    // it.
    struct Held {
        QImage icon;
        MapMarker marker;
    };
    auto held = std::make_shared<Held>();
    MapMarker* m = &held->marker;
    held->icon = icon;
    m->view_ = this;
    m->position_ = {lat, lon};
    if (!icon.isNull())
        m->icon_ = &held->icon;
    if (!text.isEmpty() || !text_color.isEmpty())
        m->texts_ = std::make_unique<MapMarker::Texts>(MapMarker::Texts{text, text_color});
    m->on_click = MarkerClick(std::move(on_click));
    // The reference points at the marker but owns the whole Held, so the icon lives as long as any
    // reference does.
    MarkerRef ref(held, m);
    markers_.push_back(ref);
    marker_world_.push_back(mercator::to_world(lat, lon));
    if (!icon.isNull())
        ++icon_markers_version_;
    // Key 0 stands for "no icon"; erase_marker_at relies on it.
    marker_icon_key_.push_back(icon.isNull() ? 0 : icon.cacheKey());
    labelled_markers_ += text.isEmpty() ? 0 : 1;
    update();
    return ref;
}

template <typename T>
void MapView::compute_world(T& obj)
{
    obj.world_.clear();
    obj.world_.reserve(obj.points.size());
    // The limits start inverted, so the first point replaces all four. Longitudes 0 and 90 give x
    // from 0.5 to 0.75.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const LatLon& p : obj.points) {
        QPointF w = mercator::to_world(p);
        obj.world_.push_back(w);
        x0 = std::min(x0, w.x());
        y0 = std::min(y0, w.y());
        x1 = std::max(x1, w.x());
        y1 = std::max(y1, w.y());
    }
    // Without points the limits would still be inverted, hence the empty rectangle.
    obj.bounds_ = obj.world_.empty() ? QRectF() : QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

PolygonRef MapView::set_polygon(const std::vector<LatLon>& points, const QString& outline, int border_width,
                                const QString& name)
{
    auto p = std::make_shared<MapPolygon>();
    p->view_ = this;
    p->points = points;
    p->outline = color_from_name(outline);
    p->outline_name = outline;
    p->border_width = border_width;
    p->name = name;
    compute_world(*p);
    polygons_.push_back(p);
    update();
    return p;
}

template <typename List, typename Ref>
static void remove_from(List& list, const Ref& obj)
{
    auto it = std::find(list.begin(), list.end(), obj);
    if (it != list.end())
        list.erase(it);
}

void MapView::remove(const MarkerRef& marker)
{
    if (!marker || marker->view_ != this)
        return;
    marker->view_ = nullptr;
    // Searching from the back: the newest markers are the ones removed most often.
    auto it = std::find(markers_.rbegin(), markers_.rend(), marker);
    // base() of a reverse iterator is one past its element, so it is stepped once more first: a
    // match at index 3 has base 4, and next(it).base() is 3.
    if (it != markers_.rend())
        erase_marker_at(size_t(std::distance(markers_.begin(), std::next(it).base())));
    update();
}

void MapView::remove(const std::vector<MarkerRef>& markers)
{
    std::vector<const MapMarker*> going;
    going.reserve(markers.size());
    for (const MarkerRef& m : markers)
        if (m && m->view_ == this) {
            // Clearing view_ at once also makes a duplicate in the list fail the test above, so it
            // is collected once.
            m->view_ = nullptr;
            going.push_back(m.get());
        }
    if (going.empty())
        return;
    // A few markers are found by their address alone, without touching the million others
    // (dots of one track lie side by side in memory, so the range test rejects most).
    std::sort(going.begin(), going.end());
    const bool by_address = going.size() <= 256;
    auto stays = [&](const MapMarker* m) {
        // Larger batches read each marker's view_, which the loop above cleared for those leaving.
        if (!by_address)
            return m->view_ == this;
        if (m < going.front() || m > going.back())
            return true;
        return !std::binary_search(going.begin(), going.end(), m);
    };
    // One pass closes all gaps in order: with B leaving A B C D, C moves from 2 to 1, D from 3 to
    // 2, and the lists are cut to 3.
    size_t kept = 0;
    for (size_t i = 0; i < markers_.size(); ++i) {
        if (stays(markers_[i].get())) {
            if (kept != i) {
                markers_[kept] = std::move(markers_[i]);
                marker_world_[kept] = marker_world_[i];
                marker_icon_key_[kept] = marker_icon_key_[i];
            }
            ++kept;
            continue;
        }
        labelled_markers_ -= markers_[i]->has_text() ? 1 : 0;
    }
    markers_.resize(kept);
    marker_world_.resize(kept);
    marker_icon_key_.resize(kept);
    ++icon_markers_version_;
    update();
}

void MapView::erase_marker_at(size_t index)
{
    // Label and icon key must be read before the erasures below, which shift later markers into
    // this index.
    labelled_markers_ -= markers_[index]->has_text() ? 1 : 0;
    if (marker_icon_key_[index] != 0)
        ++icon_markers_version_;
    markers_.erase(markers_.begin() + qsizetype(index));
    marker_world_.erase(marker_world_.begin() + qsizetype(index));
    marker_icon_key_.erase(marker_icon_key_.begin() + qsizetype(index));
}

void MapView::remove(const PolygonRef& polygon)
{
    if (!polygon || polygon->view_ != this)
        return;
    polygon->view_ = nullptr;
    remove_from(polygons_, polygon);
    update();
}

void MapView::delete_all_markers()
{
    for (auto& m : markers_)
        m->view_ = nullptr;
    markers_.clear();
    marker_world_.clear();
    marker_icon_key_.clear();
    labelled_markers_ = 0;
    ++icon_markers_version_;
    // The vertex dots are markers to the user: they go too.
    for (auto& p : paths_)
        p->dot_icon_ = QImage();
    update();
}

void MapView::delete_all_polygons()
{
    for (auto& p : polygons_)
        p->view_ = nullptr;
    polygons_.clear();
    update();
}
