#include "map/path_chunks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "map/mercator.h"

namespace path_chunks {

namespace {

constexpr size_t kept_scales = 3;

QRectF bounds_of(const std::vector<QPointF>& world, const QPointF* next)
{
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    auto add = [&](QPointF w) {
        x0 = std::min(x0, w.x());
        y0 = std::min(y0, w.y());
        x1 = std::max(x1, w.x());
        y1 = std::max(y1, w.y());
    };
    for (const QPointF& w : world)
        add(w);
    if (next)
        add(*next);
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// Cuts `world` into chunks of nearly equal size (so that edits leave no slivers) and appends
// them. Their bounds reach to `next`, the first vertex after them, when there is one.
void append_chunks(std::vector<ChunkRef>& out, std::vector<QPointF>&& world, const QPointF* next)
{
    const size_t n = world.size();
    if (n == 0)
        return;
    const size_t pieces = (n + chunk_size - 1) / chunk_size;
    if (pieces == 1) {
        auto c = std::make_shared<Chunk>();
        c->bounds = bounds_of(world, next);
        c->world = std::move(world);
        out.push_back(std::move(c));
        return;
    }
    size_t at = 0;
    for (size_t i = 0; i < pieces; ++i) {
        const size_t len = n / pieces + (i < n % pieces ? 1 : 0);
        auto c = std::make_shared<Chunk>();
        c->world.assign(world.begin() + std::ptrdiff_t(at), world.begin() + std::ptrdiff_t(at + len));
        at += len;
        c->bounds = bounds_of(c->world, at < n ? &world[at] : next);
        out.push_back(std::move(c));
    }
}

Geometry finish(std::vector<ChunkRef> chunks)
{
    Geometry g;
    g.chunks = std::move(chunks);
    bool first = true;
    for (const ChunkRef& c : g.chunks) {
        g.size += c->world.size();
        g.bounds = first ? c->bounds : g.bounds.united(c->bounds);
        first = false;
    }
    return g;
}

}  // namespace

const Reduced& Chunk::reduced(double scale) const
{
    for (const Reduced& r : reduced_)
        if (r.scale == scale)
            return r;
    if (reduced_.size() >= kept_scales)
        reduced_.erase(reduced_.begin());
    const size_t n = world.size();
    // Written into scratch lists as long as the chunk, then copied out at their final size:
    // growing the lists as they fill costs more than the whole pass.
    thread_local std::vector<QPointF> line, dots;
    if (line.size() < n) {
        line.resize(n);
        dots.resize(n);
    }
    size_t lines = 0, dot_count = 0;
    constexpr double min_step2 = 1.5 * 1.5;
    // floor() for the pixel positions of the world (whatever lies beyond whole numbers' reach,
    // infinities and NaN of bad input among it, stays as it is).
    auto pixel = [](double v) {
        if (!(std::abs(v) < 4e18))
            return v;
        const double t = double(int64_t(v));
        return t > v ? t - 1 : t;
    };
    double lx = 0, ly = 0;  // the pixel of the last line vertex kept
    double dx = 0, dy = 0;  // the pixel of the last vertex seen, for the dots
    for (size_t i = 0; i < n; ++i) {
        const QPointF g(world[i].x() * scale, world[i].y() * scale);
        const double px = pixel(g.x()), py = pixel(g.y());
        // The first vertex of each run on one pixel; written always, counted only then.
        dots[dot_count] = g;
        dot_count += size_t(i == 0 || px != dx || py != dy);
        dx = px;
        dy = py;
        if (i != 0 && i + 1 != n) {
            if (px == lx && py == ly)
                continue;
            const QPointF step = g - line[lines - 1];
            if (step.x() * step.x() + step.y() * step.y() < min_step2)
                continue;
        }
        line[lines++] = g;
        lx = px;
        ly = py;
    }
    Reduced r;
    r.scale = scale;
    r.line.assign(line.begin(), line.begin() + std::ptrdiff_t(lines));
    r.dots.assign(dots.begin(), dots.begin() + std::ptrdiff_t(dot_count));
    reduced_.push_back(std::move(r));
    return reduced_.back();
}

std::vector<QPointF> Geometry::to_vector() const
{
    std::vector<QPointF> out;
    out.reserve(size);
    for (const ChunkRef& c : chunks)
        out.insert(out.end(), c->world.begin(), c->world.end());
    return out;
}

Geometry make(const std::vector<LatLon>& points)
{
    std::vector<QPointF> world;
    world.reserve(points.size());
    for (const LatLon& p : points)
        world.push_back(mercator::to_world(p));
    std::vector<ChunkRef> chunks;
    append_chunks(chunks, std::move(world), nullptr);
    return finish(std::move(chunks));
}

Geometry patch(const Geometry& old, const std::vector<LatLon>& was, const std::vector<LatLon>& now, size_t front,
               size_t back)
{
    return splice(old, was.size(), front, old, was.size(), back, now);
}

namespace {

// The first vertex of each chunk, and the vertex count at the end.
std::vector<size_t> chunk_starts(const Geometry& g)
{
    std::vector<size_t> starts;
    starts.reserve(g.chunks.size() + 1);
    size_t at = 0;
    for (const ChunkRef& c : g.chunks) {
        starts.push_back(at);
        at += c->world.size();
    }
    starts.push_back(at);
    return starts;
}

size_t chunk_of(const std::vector<size_t>& starts, size_t index)
{
    return size_t(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
}

}  // namespace

Geometry splice(const Geometry& head, size_t head_size, size_t front, const Geometry& tail, size_t tail_size,
                size_t back, const std::vector<LatLon>& now)
{
    if (head.size != head_size || tail.size != tail_size || head_size == 0 || tail_size == 0 || now.empty() ||
        front > head_size || back > tail_size || front + back > now.size())
        return make(now);
    const std::vector<size_t> hs = chunk_starts(head), ts = chunk_starts(tail);
    // The segment into the first changed vertex changes too, and with it the chunk that holds
    // it; likewise the segment into the first vertex of the unchanged end.
    const size_t first = chunk_of(hs, front > 0 ? front - 1 : 0);
    const size_t from = hs[first];
    const size_t old_mid_end = tail_size - back;
    const size_t new_mid_end = now.size() - back;
    const size_t last = chunk_of(ts, std::min(old_mid_end, tail_size - 1));
    const size_t old_to = ts[last + 1];
    const size_t new_to = old_to - tail_size + now.size();

    std::vector<QPointF> world;
    world.reserve(new_to - from);
    for (size_t c = first; from + world.size() < front; ++c) {
        const std::vector<QPointF>& w = head.chunks[c]->world;
        const size_t take = std::min(w.size(), front - hs[c]);
        world.insert(world.end(), w.begin(), w.begin() + std::ptrdiff_t(take));
    }
    for (size_t i = front; i < new_mid_end; ++i)
        world.push_back(mercator::to_world(now[i]));
    for (size_t c = chunk_of(ts, std::min(old_mid_end, tail_size - 1)); old_mid_end < old_to && c <= last; ++c) {
        const std::vector<QPointF>& w = tail.chunks[c]->world;
        const size_t skip = old_mid_end > ts[c] ? old_mid_end - ts[c] : 0;
        world.insert(world.end(), w.begin() + std::ptrdiff_t(skip), w.end());
    }
    std::vector<ChunkRef> chunks(head.chunks.begin(), head.chunks.begin() + std::ptrdiff_t(first));
    const QPointF* next = last + 1 < tail.chunks.size() ? &tail.chunks[last + 1]->world.front() : nullptr;
    append_chunks(chunks, std::move(world), next);
    chunks.insert(chunks.end(), tail.chunks.begin() + std::ptrdiff_t(last + 1), tail.chunks.end());
    return finish(std::move(chunks));
}

}  // namespace path_chunks
