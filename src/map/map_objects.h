#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "common/latlon.h"
#include "map/path_chunks.h"

class MapView;
class MapMarker;

using MarkerRef = std::shared_ptr<MapMarker>;

// What a click on a marker runs. Small, because the million vertex dots carry none.
class MarkerClick {
public:
    using Function = std::function<void(const MarkerRef&)>;
    MarkerClick() = default;
    MarkerClick(Function fn) : fn_(fn ? std::make_shared<const Function>(std::move(fn)) : nullptr) {}
    MarkerClick(std::nullptr_t) {}
    explicit operator bool() const { return fn_ != nullptr; }
    void operator()(const MarkerRef& marker) const
    {
        if (fn_)
            (*fn_)(marker);
    }

private:
    std::shared_ptr<const Function> fn_;
};

// Objects the map view hands out. The caller keeps a shared handle; the view keeps its own
// while the object is shown. A handle may outlive its object (after "remove all"), and
// removing it again is harmless.
class MapMarker {
public:
    LatLon position() const { return position_; }
    QString text() const { return texts_ ? texts_->text : QString(); }
    void set_text(const QString& text);
    QImage icon() const { return icon_ ? *icon_ : QImage(); }
    QString text_color() const { return texts_ ? texts_->color : QString(); }
    bool shown() const { return view_ != nullptr; }

    MarkerClick on_click;

private:
    friend class MapView;
    friend class VertexDotMarkers;
    struct Texts {
        QString text;
        QString color;
    };
    bool has_text() const { return texts_ && !texts_->text.isEmpty(); }

    MapView* view_ = nullptr;
    LatLon position_;
    const QImage* icon_ = nullptr;  // kept in the same allocation as the marker
    std::unique_ptr<Texts> texts_;   // only markers with a text or a text colour have one
};

class MapPath {
public:
    // The vertices in order. Callers may change them in place; the view draws what it was
    // given when the path was made, so they then remove the path and draw a new one.
    std::vector<LatLon> points;
    QColor color;
    QString color_name;
    int width = 1;
    bool shown() const { return view_ != nullptr; }
    // The vertices as drawn, whatever was done to `points` since.
    const std::vector<LatLon>& drawn() const { return drawn_; }
    // The image shown on every vertex (the vertex dots); null when none is.
    const QImage& vertex_dot_icon() const { return dot_icon_; }

private:
    friend class MapView;
    MapView* view_ = nullptr;
    std::vector<LatLon> drawn_;
    path_chunks::Geometry geometry_;
    QImage dot_icon_;
    size_t taken_ = 0;  // removed: how many of its vertices paths drawn since took from it
};

class MapPolygon {
public:
    std::vector<LatLon> points;
    QColor outline;
    QString outline_name;
    int border_width = 1;
    QString name;
    bool shown() const { return view_ != nullptr; }

private:
    friend class MapView;
    MapView* view_ = nullptr;
    std::vector<QPointF> world_;
    QRectF bounds_;
};

using PathRef = std::shared_ptr<MapPath>;
using PolygonRef = std::shared_ptr<MapPolygon>;

// The vertex dots of some paths, as the view draws them: from the paths' own vertices, one
// layer, nothing kept per dot. Read as a list of markers (the vertex's position, the dot image,
// no text), each handle made when it is read.
class VertexDotMarkers {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = MarkerRef;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = MarkerRef;
        MarkerRef operator*() const;
        const_iterator& operator++();
        bool operator==(const const_iterator&) const = default;

    private:
        friend class VertexDotMarkers;
        const VertexDotMarkers* list_ = nullptr;
        size_t path_ = 0, index_ = 0;
    };

    void assign(std::vector<PathRef> paths);
    const std::vector<PathRef>& paths() const { return paths_; }
    void clear() { paths_.clear(); }
    size_t size() const;
    bool empty() const { return size() == 0; }
    const_iterator begin() const;
    const_iterator end() const;

private:
    std::vector<PathRef> paths_;
};
