#include "map/heavy_layers.h"

#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <unordered_set>

using path_chunks::Chunk;
using path_chunks::ChunkRef;

namespace {

// Beyond this share of the layer, drawing rectangles one by one costs more than drawing all.
constexpr double whole_layer_share = 0.4;
// Fewer chunks to work on than this are not worth starting a second thread for.
constexpr size_t worth_a_thread = 16;

double half_extent(const QImage& icon)
{
    const QSizeF sz = icon.deviceIndependentSize();
    return std::max(sz.width(), sz.height()) / 2.0 + 2.0;
}

// Rectangles (in device pixels of the frame) that cover a polyline (in pixels of the grid),
// pad pixels around it: pieces along the line rather than its whole box, so that a vertex moved
// far away leaves two thin bands to draw again, not the box spanning both places.
void add_polyline_rects(const std::vector<QPointF>& points, const HeavyLayers::Frame& f, double pad, QRect clip,
                        std::vector<QRect>& out)
{
    constexpr double piece = 48, box_limit = 96;
    // QRectF drops empty rectangles from a union, so the box is kept by hand.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool open = false;
    auto close_box = [&] {
        if (!open)
            return;
        const double l = x0 - pad - f.gx, t = y0 - pad - f.gy, r = x1 + pad - f.gx, b = y1 + pad - f.gy;
        const QRect d = QRect(QPoint(int(std::floor(l * f.dpr)), int(std::floor(t * f.dpr))),
                              QPoint(int(std::ceil(r * f.dpr)), int(std::ceil(b * f.dpr))))
                            .intersected(clip);
        if (!d.isEmpty())
            out.push_back(d);
        open = false;
    };
    auto add = [&](QPointF p) {
        if (!open) {
            x0 = x1 = p.x();
            y0 = y1 = p.y();
            open = true;
            return;
        }
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
        if (x1 - x0 > box_limit || y1 - y0 > box_limit) {
            close_box();
            x0 = x1 = p.x();
            y0 = y1 = p.y();
            open = true;
        }
    };
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            const QPointF step = points[i] - points[i - 1];
            const int parts = int(std::ceil(std::hypot(step.x(), step.y()) / piece));
            for (int k = 1; k < parts; ++k)
                add(points[i - 1] + step * (double(k) / parts));
        }
        add(points[i]);
    }
    close_box();
}

// What a chunk draws of its line: its vertices thinned to the pixels and the segment to the
// first vertex of the next chunk, in pixels of the grid.
std::vector<QPointF> chunk_polyline(const Chunk& c, const Chunk* next, double s)
{
    const std::vector<QPointF>& line = c.reduced(s).line;
    std::vector<QPointF> points(line.begin(), line.end());
    if (next)
        points.emplace_back(next->world.front().x() * s, next->world.front().y() * s);
    return points;
}

void add_chunk_rects(const Chunk& c, const Chunk* next, const HeavyLayers::Frame& f, double pad, QRect clip,
                     std::vector<QRect>& out)
{
    add_polyline_rects(chunk_polyline(c, next, f.s), f, pad, clip, out);
}

bool same_point(QPointF a, QPointF b)
{
    return a.x() == b.x() && a.y() == b.y();
}

// The run of chunks [from, to) of a line as what it draws: segments (a single vertex drawn as a
// dot is a segment from it to itself) or, for the dots, the dot positions as one-point segments.
using Segment = std::pair<QPointF, QPointF>;

std::vector<Segment> run_segments(const std::vector<ChunkRef>& chunks, size_t from, size_t to, double s, bool dots)
{
    std::vector<Segment> out;
    for (size_t k = from; k < to; ++k) {
        if (dots) {
            for (const QPointF& g : chunks[k]->reduced(s).dots)
                out.emplace_back(g, g);
            continue;
        }
        const std::vector<QPointF> poly = chunk_polyline(*chunks[k], k + 1 < chunks.size() ? chunks[k + 1].get() : nullptr, s);
        if (poly.size() == 1)
            out.emplace_back(poly[0], poly[0]);
        for (size_t i = 1; i < poly.size(); ++i)
            out.emplace_back(poly[i - 1], poly[i]);
    }
    return out;
}

// A line whose chunks differ from those drawn before in one run (an edit in place, or a line
// drawn anew that took its unchanged chunks from the one it replaced) changes only where that
// run's segments or dots differ: the rectangles of those, from the old run and from the new.
// Returns false (adding nothing) when the two lists of chunks share neither end, or when a
// chunk of the old run is still drawn (`gone` false: a split line's other half took it) or one
// of the new run was drawn before (`fresh` false).
bool add_run_rects(const std::vector<ChunkRef>& was, const std::vector<ChunkRef>& now, const HeavyLayers::Frame& f,
                   double pad_was, double pad_now, bool dots, const std::function<bool(const Chunk*)>& gone,
                   const std::function<bool(const Chunk*)>& fresh, QRect clip, std::vector<QRect>& out)
{
    const size_t limit = std::min(was.size(), now.size());
    size_t front = 0, back = 0;
    while (front < limit && was[front] == now[front])
        ++front;
    while (back + front < limit && was[was.size() - 1 - back] == now[now.size() - 1 - back])
        ++back;
    if (front == 0 && back == 0)
        return false;
    if (front + back == was.size() && front + back == now.size())
        return true;  // the same chunks
    size_t was_end = was.size() - back, now_end = now.size() - back;
    if (back == 0) {
        // Chunks at the line's end that another line draws now (the second half of a split
        // line took them), or drew before, are no change of this one's.
        while (was_end > front && !gone(was[was_end - 1].get()))
            --was_end;
        while (now_end > front && !fresh(now[now_end - 1].get()))
            --now_end;
    }
    for (size_t k = front; k < was_end; ++k)
        if (!gone(was[k].get()))
            return false;
    for (size_t k = front; k < now_end; ++k)
        if (!fresh(now[k].get()))
            return false;
    // The chunk before the run draws its segment into the run's first vertex, which it keeps
    // (a run starts at a vertex it shares), so the run's segments suffice.
    const std::vector<Segment> a = run_segments(was, front, was_end, f.s, dots);
    const std::vector<Segment> b = run_segments(now, front, now_end, f.s, dots);
    auto same = [](const Segment& x, const Segment& y) {
        return same_point(x.first, y.first) && same_point(x.second, y.second);
    };
    size_t head = 0, tail = 0;
    while (head < a.size() && head < b.size() && same(a[head], b[head]))
        ++head;
    while (tail + head < a.size() && tail + head < b.size() && same(a[a.size() - 1 - tail], b[b.size() - 1 - tail]))
        ++tail;
    auto add = [&](const std::vector<Segment>& segs, double pad) {
        if (head + tail >= segs.size())
            return;
        std::vector<QPointF> points;
        points.reserve(segs.size() - head - tail + 1);
        for (size_t i = head; i < segs.size() - tail; ++i) {
            if (points.empty() || !same_point(points.back(), segs[i].first))
                points.push_back(segs[i].first);
            points.push_back(segs[i].second);
        }
        add_polyline_rects(points, f, pad, clip, out);
    };
    add(a, pad_was);
    add(b, pad_now);
    return true;
}

// Rectangles that overlap are drawn as one when that costs no more area than drawing both.
void merge_rects(std::vector<QRect>& rects)
{
    auto area = [](const QRect& r) { return double(r.width()) * r.height(); };
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; ++i)
            for (size_t j = i + 1; j < rects.size() && !merged; ++j) {
                const QRect u = rects[i].united(rects[j]);
                if (rects[i].intersects(rects[j]) && area(u) <= area(rects[i]) + area(rects[j])) {
                    rects[i] = u;
                    rects.erase(rects.begin() + std::ptrdiff_t(j));
                    merged = true;
                }
            }
    }
}

}  // namespace

bool HeavyLayers::covers(double gx, double gy, double s, int w, int h, qreal dpr) const
{
    return valid_ && frame_.s == s && frame_.dpr == dpr && gx >= frame_.gx && gy >= frame_.gy &&
           gx + w <= frame_.gx + frame_.w && gy + h <= frame_.gy + frame_.h;
}

QRect HeavyLayers::layer_rect() const
{
    return paths_.rect();
}

QRect HeavyLayers::device_rect(const QRectF& world, double pad) const
{
    const double d = frame_.dpr;
    const double x0 = (world.left() * frame_.s - frame_.gx - pad) * d, x1 = (world.right() * frame_.s - frame_.gx + pad) * d;
    const double y0 = (world.top() * frame_.s - frame_.gy - pad) * d, y1 = (world.bottom() * frame_.s - frame_.gy + pad) * d;
    const QRectF all(layer_rect());
    if (x1 < all.left() || y1 < all.top() || x0 > all.right() + 1 || y0 > all.bottom() + 1)
        return {};
    return QRect(QPoint(int(std::floor(std::max(x0, -1.0))), int(std::floor(std::max(y0, -1.0)))),
                 QPoint(int(std::ceil(std::min(x1, all.right() + 1.0))), int(std::ceil(std::min(y1, all.bottom() + 1.0)))))
        .intersected(layer_rect());
}

// Premultiplied, and made for the frame's pixel ratio when that is a whole multiple of the
// icon's: each pixel repeated, as the painter's nearest-pixel scaling does, so that the icon
// is composited like any other rather than scaled by the painter one at a time.
const QImage& HeavyLayers::premultiplied(const QImage& icon)
{
    const double ratio = frame_.dpr / icon.devicePixelRatio();
    const int k = int(std::lround(ratio));
    const int factor = k >= 2 && k <= 8 && std::abs(ratio - k) < 1e-9 ? k : 1;
    const auto key = std::make_pair(icon.cacheKey(), factor);
    auto it = converted_.find(key);
    if (it != converted_.end())
        return it->second;
    QImage pm = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (factor > 1) {
        QImage big(pm.width() * factor, pm.height() * factor, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < big.height(); ++y) {
            const auto* src = reinterpret_cast<const uint32_t*>(pm.constScanLine(y / factor));
            auto* dst = reinterpret_cast<uint32_t*>(big.scanLine(y));
            for (int x = 0; x < big.width(); ++x)
                dst[x] = src[x / factor];
        }
        big.setDevicePixelRatio(pm.devicePixelRatio() * factor);
        pm = big;
    }
    return converted_.emplace(key, std::move(pm)).first->second;
}

// A frame at a scale not drawn lately thins every chunk on screen anew (the lines' vertices
// and the dots): a second thread takes half of that work, joined before drawing starts.
void HeavyLayers::reduce_chunks(const std::vector<Line>& lines, const std::vector<Dots>& dots)
{
    std::vector<const Chunk*> todo;
    std::unordered_set<const Chunk*> seen;
    const QRect layer = layer_rect();
    auto consider = [&](const std::vector<ChunkRef>& chunks, double pad) {
        for (const ChunkRef& c : chunks)
            if (!c->has_reduced(frame_.s) && device_rect(c->bounds, pad).intersects(layer) && seen.insert(c.get()).second)
                todo.push_back(c.get());
    };
    for (const Line& l : lines)
        consider(l.geometry->chunks, l.width / 2.0 + 2);
    for (const Dots& d : dots)
        consider(d.geometry->chunks, std::max(2.0, half_extent(*d.icon)));
    if (todo.size() < worth_a_thread)
        return;
    const double s = frame_.s;
    const size_t half = todo.size() / 2;
    std::thread helper([&todo, half, s] {
        try {
            for (size_t i = half; i < todo.size(); ++i)
                todo[i]->reduced(s);
        } catch (...) {
            // Out of memory: what is left is thinned as the drawing asks for it.
        }
    });
    try {
        for (size_t i = 0; i < half; ++i)
            todo[i]->reduced(s);
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
}

void HeavyLayers::update(const Frame& frame, const std::vector<Line>& lines, const std::vector<Dots>& dots,
                         const std::vector<Icon>& icons, uint64_t icons_version)
{
    const bool same_frame = valid_ && frame.gx == frame_.gx && frame.gy == frame_.gy && frame.s == frame_.s &&
                            frame.w == frame_.w && frame.h == frame_.h && frame.dpr == frame_.dpr;
    if (!same_frame) {
        frame_ = frame;
        const QSize size(int(std::ceil(frame.w * frame.dpr)), int(std::ceil(frame.h * frame.dpr)));
        if (paths_.size() != size) {
            paths_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
            icons_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        }
        paths_.setDevicePixelRatio(frame.dpr);
        icons_.setDevicePixelRatio(frame.dpr);
        mask_.resize(size);
    }
    if (!same_frame)
        reduce_chunks(lines, dots);
    bool all_paths = !same_frame, all_icons = !same_frame || icons_version != icons_version_;
    std::vector<QRect> path_rects, icon_rects;

    if (!all_paths) {
        // Stacking order matters only between lines that look different.
        std::set<std::pair<QRgb, int>> styles;
        bool same_order = drawn_lines_.size() == lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            styles.emplace(lines[i].color.rgba(), lines[i].width);
            same_order = same_order && drawn_lines_[i].color == lines[i].color.rgba() && drawn_lines_[i].width == lines[i].width;
        }
        for (const DrawnLine& d : drawn_lines_)
            styles.emplace(d.color, d.width);
        all_paths = !same_order && styles.size() > 1;
    }
    if (!all_paths) {
        std::unordered_set<const Chunk*> now, before;
        for (const Line& l : lines)
            for (const ChunkRef& c : l.geometry->chunks)
                now.insert(c.get());
        for (const DrawnLine& d : drawn_lines_)
            for (const ChunkRef& c : d.chunks)
                before.insert(c.get());
        // A line at the same place in the same style that changed in one run of chunks.
        std::vector<bool> by_run(lines.size(), false);
        for (size_t i = 0; i < lines.size() && i < drawn_lines_.size(); ++i) {
            const DrawnLine& d = drawn_lines_[i];
            const Line& l = lines[i];
            if (d.color == l.color.rgba() && d.width == l.width)
                by_run[i] = add_run_rects(
                    d.chunks, l.geometry->chunks, frame_, d.width / 2.0 + 2, l.width / 2.0 + 2, false,
                    [&](const Chunk* c) { return !now.count(c); }, [&](const Chunk* c) { return !before.count(c); },
                    layer_rect(), path_rects);
        }
        auto next_of = [](const std::vector<ChunkRef>& chunks, size_t k) {
            return k + 1 < chunks.size() ? chunks[k + 1].get() : nullptr;
        };
        for (size_t i = 0; i < drawn_lines_.size(); ++i) {
            const DrawnLine& d = drawn_lines_[i];
            if (i < by_run.size() && by_run[i])
                continue;
            for (size_t k = 0; k < d.chunks.size(); ++k)
                if (!now.count(d.chunks[k].get()))
                    add_chunk_rects(*d.chunks[k], next_of(d.chunks, k), frame_, d.width / 2.0 + 2, layer_rect(), path_rects);
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            if (by_run[i])
                continue;
            for (size_t k = 0; k < l.geometry->chunks.size(); ++k)
                if (!before.count(l.geometry->chunks[k].get()))
                    add_chunk_rects(*l.geometry->chunks[k], next_of(l.geometry->chunks, k), frame_, l.width / 2.0 + 2,
                                    layer_rect(), path_rects);
        }
        merge_rects(path_rects);
    }
    if (!all_icons) {
        std::set<std::pair<const Chunk*, qint64>> now, before;
        for (const Dots& d : dots)
            for (const ChunkRef& c : d.geometry->chunks)
                now.emplace(c.get(), d.icon->cacheKey());
        for (const DrawnDots& d : drawn_dots_)
            for (const ChunkRef& c : d.chunks)
                before.emplace(c.get(), d.key);
        // The pad reaches as far as any icon drawn could.
        double pad = 2;
        for (const Dots& d : dots)
            pad = std::max(pad, half_extent(*d.icon));
        for (const Icon& i : icons)
            pad = std::max(pad, half_extent(*i.icon));
        // The dots of a line at the same place that changed in one run of chunks.
        std::vector<bool> by_run(dots.size(), false);
        for (size_t i = 0; i < dots.size() && i < drawn_dots_.size(); ++i)
            if (const qint64 key = dots[i].icon->cacheKey(); drawn_dots_[i].key == key)
                by_run[i] = add_run_rects(
                    drawn_dots_[i].chunks, dots[i].geometry->chunks, frame_, drawn_dots_[i].reach + 2, pad + 2, true,
                    [&](const Chunk* c) { return !now.count({c, key}); },
                    [&](const Chunk* c) { return !before.count({c, key}); }, layer_rect(), icon_rects);
        // Dots lie within 1.5 pixels of the line drawn through the chunk.
        for (size_t i = 0; i < drawn_dots_.size(); ++i) {
            const DrawnDots& d = drawn_dots_[i];
            if (i < by_run.size() && by_run[i])
                continue;
            for (const ChunkRef& c : d.chunks)
                if (!now.count({c.get(), d.key}))
                    add_chunk_rects(*c, nullptr, frame_, d.reach + 2, layer_rect(), icon_rects);
        }
        for (size_t i = 0; i < dots.size(); ++i) {
            if (by_run[i])
                continue;
            for (const ChunkRef& c : dots[i].geometry->chunks)
                if (!before.count({c.get(), dots[i].icon->cacheKey()}))
                    add_chunk_rects(*c, nullptr, frame_, pad + 2, layer_rect(), icon_rects);
        }
        merge_rects(icon_rects);
    }
    auto too_much = [&](std::vector<QRect>& rects) {
        std::erase_if(rects, [](const QRect& r) { return r.isEmpty(); });
        double area = 0;
        for (const QRect& r : rects)
            area += double(r.width()) * r.height();
        return area > whole_layer_share * paths_.width() * paths_.height();
    };
    all_paths = all_paths || too_much(path_rects);
    all_icons = all_icons || too_much(icon_rects);
    if (all_icons)
        icon_rects = {layer_rect()};

    // The chunks' dots that the icons will want and are not kept yet (all those on screen at a
    // scale not drawn lately) are made by a helper thread while the paths are drawn, and by
    // both threads once they are; each job its own entry, which only its thread touches.
    const std::vector<DotsJob> jobs = missing_chunk_dots(icon_rects, dots, icons);
    const double s = frame_.s;
    std::atomic<size_t> next_job{0};
    std::atomic<bool> stop{false};
    std::thread helper;
    if (jobs.size() >= worth_a_thread)
        helper = std::thread([this, &jobs, &next_job, &stop, s] {
            try {
                for (size_t i; !stop && (i = next_job++) < jobs.size();)
                    make_dots(jobs[i], s, helper_scratch_);
            } catch (...) {
                // Out of memory: the dots left unmade are made as the drawing asks for them.
            }
        });
    struct Join {
        std::thread& helper;
        std::atomic<bool>& stop;
        ~Join()
        {
            if (helper.joinable()) {
                stop = true;
                helper.join();
            }
        }
    } join{helper, stop};

    if (all_paths)
        draw_paths({layer_rect()}, lines);
    else if (!path_rects.empty())
        draw_paths(path_rects, lines);
    for (size_t i; (i = next_job++) < jobs.size();)
        make_dots(jobs[i], s, scratch_);
    if (helper.joinable())
        helper.join();
    for (const QRect& r : icon_rects)
        draw_icons(r, dots, icons);

    drawn_lines_.clear();
    for (const Line& l : lines)
        drawn_lines_.push_back({l.geometry->chunks, l.color.rgba(), l.width});
    drawn_dots_.clear();
    for (const Dots& d : dots)
        drawn_dots_.push_back({d.geometry->chunks, d.icon->cacheKey(), half_extent(*d.icon)});
    icons_version_ = icons_version;
    icons_count_ = icons.size();
    valid_ = true;
}

// The rectangles are drawn as pieces that do not overlap, in one pass over the chunks: each
// chunk that reaches any of them is placed once and stroked into those it reaches.
void HeavyLayers::draw_paths(const std::vector<QRect>& rects, const std::vector<Line>& lines)
{
    QRegion region;
    for (const QRect& r : rects)
        region += r;
    const std::vector<QRect> parts(region.begin(), region.end());
    for (const QRect& r : parts)
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::fill_n(reinterpret_cast<uint32_t*>(paths_.scanLine(y)) + r.left(), size_t(r.width()), 0u);
    const QRect bounds = region.boundingRect();
    const double d = frame_.dpr;
    const QPointF origin(frame_.gx, frame_.gy);
    std::vector<uint8_t> drawn(parts.size());
    std::vector<size_t> reached;
    for (const Line& line : lines) {
        for (const QRect& r : parts)
            mask_.clear(r);
        std::fill(drawn.begin(), drawn.end(), uint8_t(0));
        const auto& chunks = line.geometry->chunks;
        for (size_t k = 0; k < chunks.size(); ++k) {
            const QRect box = device_rect(chunks[k]->bounds, line.width / 2.0 + 2);
            if (!box.intersects(bounds))
                continue;
            reached.clear();
            for (size_t i = 0; i < parts.size(); ++i)
                if (box.intersects(parts[i]))
                    reached.push_back(i);
            if (reached.empty())
                continue;
            const path_chunks::Reduced& red = chunks[k]->reduced(frame_.s);
            points_.clear();
            for (const QPointF& g : red.line)
                points_.push_back((g - origin) * d);
            if (k + 1 < chunks.size()) {
                const QPointF next = chunks[k + 1]->world.front();
                points_.push_back((QPointF(next.x() * frame_.s, next.y() * frame_.s) - origin) * d);
            }
            for (size_t i : reached) {
                mask_.stroke(points_.data(), points_.size(), line.width * d, parts[i]);
                drawn[i] = 1;
            }
        }
        for (size_t i = 0; i < parts.size(); ++i)
            if (drawn[i])
                mask_.composite(paths_, parts[i], line.color);
    }
}

namespace {

// The first of a chunk's dots on each pixel (of the frame's scale) in order: the dots after it
// there would draw the same icon at nearly the same place again, which keeps a million vertex
// dots cheap. Dots beyond any frame's reach (bad input among them) are left out.
void first_on_each_pixel(const std::vector<QPointF>& dots, std::vector<uint64_t>& bits, std::vector<QPointF>& out)
{
    out.clear();
    constexpr double far = 1e9;
    double x0 = far, y0 = far, x1 = -far, y1 = -far;
    for (const QPointF& g : dots) {
        if (!(std::abs(g.x()) < far && std::abs(g.y()) < far))
            continue;
        x0 = std::min(x0, g.x());
        y0 = std::min(y0, g.y());
        x1 = std::max(x1, g.x());
        y1 = std::max(y1, g.y());
    }
    if (x0 > x1)
        return;
    const int64_t px0 = int64_t(std::floor(x0)), py0 = int64_t(std::floor(y0));
    const int64_t w = int64_t(std::floor(x1)) - px0 + 1, h = int64_t(std::floor(y1)) - py0 + 1;
    auto key = [&](QPointF g) {
        return uint64_t(int64_t(std::floor(g.y())) - py0) * uint64_t(w) + uint64_t(int64_t(std::floor(g.x())) - px0);
    };
    if (w * h <= (int64_t(1) << 24)) {
        bits.assign(size_t((w * h + 63) / 64), 0);
        for (const QPointF& g : dots) {
            if (!(std::abs(g.x()) < far && std::abs(g.y()) < far))
                continue;
            const uint64_t k = key(g);
            uint64_t& word = bits[k / 64];
            const uint64_t bit = uint64_t(1) << (k % 64);
            if (word & bit)
                continue;
            word |= bit;
            out.push_back(g);
        }
        return;
    }
    std::unordered_set<uint64_t> seen;
    for (const QPointF& g : dots)
        if (std::abs(g.x()) < far && std::abs(g.y()) < far && seen.insert(key(g)).second)
            out.push_back(g);
}

// Past this many pixels in their box a chunk's dots are drawn one by one, not kept composited.
constexpr qint64 stamps_max_area = qint64(1) << 20;
constexpr size_t kept_dot_scales = 3;

// How far from a vertex or marker an icon of the frame draws, in pixels.
double icon_reach(const std::vector<HeavyLayers::Dots>& dots, const std::vector<HeavyLayers::Icon>& icons)
{
    double reach = 2;
    for (const HeavyLayers::Dots& d : dots)
        reach = std::max(reach, half_extent(*d.icon));
    for (const HeavyLayers::Icon& i : icons)
        reach = std::max(reach, half_extent(*i.icon));
    return reach;
}

}  // namespace

// Safe on any thread for a chunk thinned at scale s: the chunk is only read, and only the
// job's own entry and the thread's own scratch lists are written.
void HeavyLayers::make_dots(const DotsJob& job, double s, DotsScratch& scratch)
{
    ChunkDots& cd = *job.dots;
    cd.ready = false;
    cd.at.clear();
    first_on_each_pixel(job.chunk->reduced(s).dots, scratch.pixels, scratch.first);
    const QSizeF sz = job.icon->deviceIndependentSize();
    const double half_w = sz.width() / 2.0, half_h = sz.height() / 2.0;
    const int dpr = job.dpr;
    cd.at.reserve(scratch.first.size());
    for (const QPointF& g : scratch.first)
        cd.at.emplace_back(int(std::round(g.x() - half_w)) * dpr, int(std::round(g.y() - half_h)) * dpr);
    cd.stamped = cd.stamps.build(*job.icon, cd.at, stamps_max_area);
    if (cd.stamped) {
        cd.at.clear();
        cd.at.shrink_to_fit();
    }
    cd.ready = true;
}

const HeavyLayers::ChunkDots& HeavyLayers::chunk_dots(const ChunkRef& chunk, const QImage& icon, qint64 icon_key, int dpr)
{
    ChunkDots& cd = chunk_dots_[std::make_tuple(chunk.get(), frame_.s, icon_key, dpr)];
    if (!cd.ready) {
        cd.chunk = chunk;
        make_dots({chunk.get(), &cd, &icon, dpr}, frame_.s, scratch_);
    }
    return cd;
}

bool HeavyLayers::keeps_dots(const Chunk& chunk, const QImage& pm) const
{
    // At a whole pixel ratio a chunk's dots fall on the same device pixels in every frame of a
    // scale (the frame's corner is a whole pixel), so they are kept per chunk.
    const double d = frame_.dpr;
    const int whole = int(std::lround(d));
    const bool keep = std::abs(d - whole) < 1e-9 && whole >= 1;
    const bool scales = std::abs(pm.devicePixelRatio() - d) > 1e-6;  // drawn by the painter
    constexpr double kept_reach = 5e8;  // device pixels of the grid a kept dot stays within
    const QRectF px(chunk.bounds.topLeft() * frame_.s * d, chunk.bounds.bottomRight() * frame_.s * d);
    return keep && !scales &&
           std::max({std::abs(px.left()), std::abs(px.right()), std::abs(px.top()), std::abs(px.bottom())}) < kept_reach;
}

std::vector<HeavyLayers::DotsJob> HeavyLayers::missing_chunk_dots(const std::vector<QRect>& rects,
                                                                  const std::vector<Dots>& dots,
                                                                  const std::vector<Icon>& icons)
{
    std::vector<DotsJob> jobs;
    if (rects.empty() || dots.empty())
        return jobs;
    const int whole = int(std::lround(frame_.dpr));
    const double reach = icon_reach(dots, icons);
    std::unordered_set<const ChunkDots*> queued;
    for (const Dots& dd : dots) {
        const QImage& pm = premultiplied(*dd.icon);
        const qint64 icon_key = dd.icon->cacheKey();
        for (const ChunkRef& c : dd.geometry->chunks) {
            const QRect box = device_rect(c->bounds, reach);
            if (std::none_of(rects.begin(), rects.end(), [&](const QRect& r) { return box.intersects(r); }) ||
                !keeps_dots(*c, pm))
                continue;
            ChunkDots& cd = chunk_dots_[std::make_tuple(c.get(), frame_.s, icon_key, whole)];
            if (cd.ready || !queued.insert(&cd).second)
                continue;
            cd.chunk = c;
            c->reduced(frame_.s);  // thinned here, so that the threads only read the chunk
            jobs.push_back({c.get(), &cd, &pm, whole});
        }
    }
    return jobs;
}

// Kept dots go with their chunk (held by nothing else any more), their icon, and old scales.
void HeavyLayers::forget_chunk_dots(const std::vector<Dots>& dots)
{
    if (dots.empty())
        dot_scales_.clear();
    std::erase_if(chunk_dots_, [&](const auto& entry) {
        const qint64 icon = std::get<2>(entry.first);
        return entry.second.chunk.use_count() == 1 ||
               std::find(dot_scales_.begin(), dot_scales_.end(), std::get<1>(entry.first)) == dot_scales_.end() ||
               std::none_of(dots.begin(), dots.end(), [&](const Dots& d) { return d.icon->cacheKey() == icon; });
    });
}

// Icon markers of the same image on the same pixel would draw the same pixels again and are
// skipped (the first one stays); so are the dots of a chunk.
void HeavyLayers::draw_icons(QRect r, const std::vector<Dots>& dots, const std::vector<Icon>& icons)
{
    if (converted_.size() > 64)  // never while the icon layer holds them
        converted_.clear();
    icon_layer_.begin(&icons_, r);
    const double d = frame_.dpr;
    const double reach = icon_reach(dots, icons);
    // Logical pixels whose icon may reach into r.
    const int lx0 = int(std::floor(r.left() / d - reach)), ly0 = int(std::floor(r.top() / d - reach));
    const int lw = int(std::ceil((r.right() + 1) / d + reach)) - lx0 + 1;
    const int lh = int(std::ceil((r.bottom() + 1) / d + reach)) - ly0 + 1;
    for (auto& [key, bits] : seen_)
        bits.clear();
    std::vector<std::pair<const QImage*, QPointF>> scaled;
    const QPointF origin(frame_.gx, frame_.gy);
    // What is known of the icon placed last: most icons in a frame are the same dot.
    const QImage* last_icon = nullptr;
    const QImage* pm = nullptr;
    std::vector<uint8_t>* bits = nullptr;
    double half_w = 0, half_h = 0;
    bool scales = false;
    auto take = [&](const QImage& icon) {
        if (&icon == last_icon)
            return;
        last_icon = &icon;
        pm = &premultiplied(icon);
        scales = std::abs(pm->devicePixelRatio() - d) > 1e-6;
        const QSizeF sz = pm->deviceIndependentSize();
        half_w = sz.width() / 2.0;
        half_h = sz.height() / 2.0;
    };
    // An icon whose top-left lands at (at − half size) rounded, in logical pixels of the frame.
    auto put = [&](QPointF at, const QImage& icon) {
        if (scales) {
            scaled.emplace_back(&icon, at);
            return;
        }
        const int x = int(std::lround(std::round(at.x() - half_w) * d)), y = int(std::lround(std::round(at.y() - half_h) * d));
        if (x < r.left() + r.width() && y < r.top() + r.height() && x + pm->width() > r.left() && y + pm->height() > r.top())
            icon_layer_.add(*pm, x, y);
    };
    for (const Icon& i : icons) {
        const QPointF at = QPointF(i.world.x() * frame_.s, i.world.y() * frame_.s) - origin;
        const int ix = int(std::floor(at.x())) - lx0, iy = int(std::floor(at.y())) - ly0;
        if (ix < 0 || iy < 0 || ix >= lw || iy >= lh)
            continue;
        if (&*i.icon != last_icon) {
            bits = &seen_[i.icon->cacheKey()];
            if (bits->empty())
                bits->assign(size_t(lw) * size_t(lh), 0);
        }
        take(*i.icon);
        uint8_t& bit = (*bits)[size_t(iy) * size_t(lw) + size_t(ix)];
        if (bit)
            continue;
        bit = 1;
        put(at, *i.icon);
    }
    // Dots kept per chunk (keeps_dots) are placed as they were made for the scale.
    const int whole = int(std::lround(d));
    const bool keep = std::abs(d - whole) < 1e-9 && whole >= 1;
    const int fx = int(std::lround(frame_.gx * d)), fy = int(std::lround(frame_.gy * d));
    if (keep && !dots.empty()) {  // the scales drawn last, this one newest
        std::erase(dot_scales_, frame_.s);
        dot_scales_.push_back(frame_.s);
        if (dot_scales_.size() > kept_dot_scales)
            dot_scales_.erase(dot_scales_.begin());
    }
    for (const Dots& dd : dots) {
        for (const ChunkRef& c : dd.geometry->chunks) {
            if (!device_rect(c->bounds, reach).intersects(r))
                continue;
            take(*dd.icon);
            if (keeps_dots(*c, *pm)) {
                const ChunkDots& cd = chunk_dots(c, *pm, dd.icon->cacheKey(), whole);
                if (cd.stamped) {
                    icon_layer_.add(cd.stamps, -fx, -fy);
                } else {
                    for (const QPoint& p : cd.at)
                        if (p.x() - fx < r.left() + r.width() && p.y() - fy < r.top() + r.height() &&
                            p.x() - fx + pm->width() > r.left() && p.y() - fy + pm->height() > r.top())
                            icon_layer_.add(*pm, p.x() - fx, p.y() - fy);
                }
                continue;
            }
            first_on_each_pixel(c->reduced(frame_.s).dots, scratch_.pixels, scratch_.first);
            for (const QPointF& g : scratch_.first)
                put(g - origin, *dd.icon);
        }
    }
    icon_layer_.finish();
    forget_chunk_dots(dots);
    if (!scaled.empty()) {
        // Icons made for another pixel ratio are scaled by the painter, on top.
        QPainter painter(&icons_);
        painter.setClipRect(QRectF(r.left() / d, r.top() / d, r.width() / d, r.height() / d));
        for (const auto& [icon, at] : scaled) {
            const QSizeF sz = icon->deviceIndependentSize();
            painter.drawImage(QRectF(QPointF(std::round(at.x() - sz.width() / 2.0), std::round(at.y() - sz.height() / 2.0)), sz),
                              *icon);
        }
    }
}
