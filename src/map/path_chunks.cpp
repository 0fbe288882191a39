#include "map/path_chunks.h"

#include <algorithm>
#include <cmath>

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
    Reduced r;
    r.scale = scale;
    r.line.reserve(world.size() / 4 + 2);
    r.dots.reserve(world.size() / 4 + 2);
    constexpr double min_step2 = 1.5 * 1.5;
    double lx = 0, ly = 0;  // the pixel of the last line vertex kept
    double dx = 0, dy = 0;  // the pixel of the last vertex seen, for the dots
    const size_t n = world.size();
    for (size_t i = 0; i < n; ++i) {
        const QPointF g(world[i].x() * scale, world[i].y() * scale);
        const double px = std::floor(g.x()), py = std::floor(g.y());
        if (i == 0 || px != dx || py != dy)
            r.dots.push_back(g);
        dx = px;
        dy = py;
        if (i != 0 && i + 1 != n) {
            if (px == lx && py == ly)
                continue;
            const QPointF step = g - r.line.back();
            if (step.x() * step.x() + step.y() * step.y() < min_step2)
                continue;
        }
        r.line.push_back(g);
        lx = px;
        ly = py;
    }
    r.line.shrink_to_fit();
    r.dots.shrink_to_fit();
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
    if (old.size != was.size() || was.empty() || now.empty() || front + back > std::min(was.size(), now.size()))
        return make(now);
    // Old vertex ranges of the chunks.
    std::vector<size_t> starts;
    starts.reserve(old.chunks.size() + 1);
    size_t at = 0;
    for (const ChunkRef& c : old.chunks) {
        starts.push_back(at);
        at += c->world.size();
    }
    starts.push_back(at);
    auto chunk_of = [&](size_t index) {
        return size_t(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
    };
    // The segment into the first changed vertex changes too, and with it the chunk that holds
    // it; likewise the segment into the first vertex of the unchanged end.
    const size_t old_mid_end = was.size() - back;
    const size_t new_mid_end = now.size() - back;
    const size_t first = chunk_of(front > 0 ? front - 1 : 0);
    const size_t last = chunk_of(std::min(old_mid_end, was.size() - 1));
    const size_t from = starts[first];
    const size_t old_to = starts[last + 1];
    const size_t new_to = old_to - was.size() + now.size();

    std::vector<QPointF> world;
    world.reserve(new_to - from);
    for (size_t i = from; i < front; ++i)
        world.push_back(old.at(chunk_of(i), i - starts[chunk_of(i)]));
    for (size_t i = front; i < new_mid_end; ++i)
        world.push_back(mercator::to_world(now[i]));
    for (size_t i = old_mid_end; i < old_to; ++i) {
        const size_t c = chunk_of(i);
        world.push_back(old.at(c, i - starts[c]));
    }
    std::vector<ChunkRef> chunks(old.chunks.begin(), old.chunks.begin() + std::ptrdiff_t(first));
    const QPointF* next = last + 1 < old.chunks.size() ? &old.chunks[last + 1]->world.front() : nullptr;
    append_chunks(chunks, std::move(world), next);
    chunks.insert(chunks.end(), old.chunks.begin() + std::ptrdiff_t(last + 1), old.chunks.end());
    return finish(std::move(chunks));
}

}  // namespace path_chunks
