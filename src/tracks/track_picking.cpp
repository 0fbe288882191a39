#include "tracks/track_picking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Calls visit(from, to, box) for runs of the line's vertices [from, to) that follow each other
// and cover the line. A run that a stored chunk stands for (one lying wholly in the unchanged
// start or end of a line whose edits are noted) comes with that chunk's box, which holds every
// vertex of the run; the rest (the changed middle, or the whole line when its edits are not
// noted) comes with none and is read as it is.
template <typename Visit>
void for_each_run(const TrackLine& line, Visit&& visit)
{
    const size_t n = line.points.size();
    const auto known = line.known_changes();
    const StoredTrack* stored = line.stored.get();
    if (!known || stored->boxes.size() != stored->points.chunks().size()) {
        visit(size_t(0), n, static_cast<const DegreeBox*>(nullptr));
        return;
    }
    const auto& chunks = stored->points.chunks();
    const size_t m = stored->points.size();
    const ListChange kept = known->points;
    size_t head = 0, start = 0;
    while (head < chunks.size() && start + chunks[head]->size() <= kept.front)
        start += chunks[head++]->size();
    size_t tail = 0, end = 0;
    while (tail + head < chunks.size() && end + chunks[chunks.size() - 1 - tail]->size() <= kept.back)
        end += chunks[chunks.size() - 1 - tail++]->size();
    size_t at_chunk = 0;
    for (size_t i = 0; i < head; ++i) {
        const size_t len = chunks[i]->size();
        visit(at_chunk, at_chunk + len, &stored->boxes[i]);
        at_chunk += len;
    }
    visit(start, n - end, static_cast<const DegreeBox*>(nullptr));
    at_chunk = m - end;
    for (size_t i = chunks.size() - tail; i < chunks.size(); ++i) {
        const size_t len = chunks[i]->size();
        visit(at_chunk - m + n, at_chunk - m + n + len, &stored->boxes[i]);
        at_chunk += len;
    }
}

// No more than the squared distance, as nearest_segment computes it, from `at` to any
// segment whose two ends lie in the box. The computed foot may stray from the segment by a
// few units in the last place of the coordinates, and the distances are rounded: the box's
// distance is shortened by far more than that. Where that cannot be told safely (coordinates
// out of all measure, distances near underflow or overflow) it is 0, which rules out nothing.
double segment_floor(const DegreeBox& box, LatLon at)
{
    if (box.lat0 > box.lat1)
        return infinity;  // no vertex with both coordinates: every segment's distance is NaN
    const double scale = std::max({std::abs(box.lat0), std::abs(box.lat1), std::abs(box.lon0), std::abs(box.lon1)});
    const double r = std::sqrt(box.squared_distance_to(at)) * (1 - 1e-9) - scale * 1e-9;
    if (!(r > 1e-150 && r < 1e150))
        return 0;
    return r * r * (1 - 1e-9);
}

// The nearest segment so far of a search over segments in order, no farther than a limit.
struct SegmentSearch {
    LatLon at;
    SegmentTie tie;
    double best_d;   // the limit, then the distance of the nearest so far
    bool inclusive;  // a segment at exactly the limit counts under First (under Last it always does)
    std::optional<SegmentHit> best = {};

    // How far apart in one coordinate a segment's ends and `at` may lie and the segment still
    // win: a little beyond the nearest so far (not below about 1e-150, where squares underflow).
    static double reach_of(double d) { return std::max(std::sqrt(d) * (1 + 1e-9), 1e-150); }

    // Both ends of a segment lie more than `reach` to one side of `c` in one coordinate: then
    // its foot does too, but for a few units in the last place of the ends' magnitude, and the
    // squared distance computed below exceeds the nearest so far. (A NaN end may be passed
    // over or not: its segment's distance is NaN, which never wins.)
    static bool beyond(double x0, double x1, double c, double reach)
    {
        const double slack = reach + 1e-9 * std::max(std::abs(x0), std::abs(x1));
        return std::min(x0, x1) - c > slack || c - std::max(x0, x1) > slack;
    }

    // The segments that start at vertices [from, to) of the line, each running to the next vertex.
    void scan(const std::vector<LatLon>& pts, int line, size_t from, size_t to)
    {
        double reach = reach_of(best_d);
        for (size_t i = from; i < to; ++i) {
            const LatLon a = pts[i], b = pts[i + 1];
            if (beyond(a.lat, b.lat, at.lat, reach) || beyond(a.lon, b.lon, at.lon, reach))
                continue;
            const double dlat = b.lat - a.lat, dlon = b.lon - a.lon;
            const double len2 = dlat * dlat + dlon * dlon;
            if (len2 == 0)
                continue;
            const double t = std::clamp(((at.lat - a.lat) * dlat + (at.lon - a.lon) * dlon) / len2, 0.0, 1.0);
            const LatLon foot{a.lat + t * dlat, a.lon + t * dlon};
            const double d = squared_distance(at, foot);
            if (tie == SegmentTie::First ? d < best_d || (inclusive && !best && d == best_d) : d <= best_d) {
                best_d = d;
                reach = reach_of(d);
                best = SegmentHit{line, int(i + 1), foot, d, t};
            }
        }
    }

    // Every segment of the lines in order; of a run with a box, the segments within it are
    // passed over when the box lies farther than the nearest so far (they cannot win, and the
    // order of the rest is kept), but the segment joining it to the next run is always read.
    void scan_pruned(const std::vector<TrackLine>& lines)
    {
        for (size_t c = 0; c < lines.size(); ++c) {
            const std::vector<LatLon>& pts = lines[c].points;
            const size_t n = pts.size();
            for_each_run(lines[c], [&](size_t from, size_t to, const DegreeBox* box) {
                if (to <= from)
                    return;
                if (!box || !(segment_floor(*box, at) > best_d))
                    scan(pts, int(c), from, to - 1);
                if (to < n)
                    scan(pts, int(c), to - 1, to);
            });
        }
    }
};

bool finite(LatLon at)
{
    return std::isfinite(at.lat) && std::isfinite(at.lon);
}

}  // namespace

std::optional<VertexHit> nearest_vertex(const std::vector<TrackLine>& lines, LatLon at)
{
    std::optional<VertexHit> best;
    double best_d = infinity;
    for (size_t c = 0; c < lines.size(); ++c) {
        const std::vector<LatLon>& pts = lines[c].points;
        // Kept as an index into one list so that the loop stays a plain scan.
        long found = -1;
        for (size_t k = 0; k < pts.size(); ++k) {
            const double d = squared_distance(pts[k], at);
            if (d <= best_d) {
                best_d = d;
                found = long(k);
            }
        }
        if (found >= 0)
            best = VertexHit{int(c), int(found), best_d};
    }
    return best;
}

std::optional<VertexHit> nearest_vertex_within(const std::vector<TrackLine>& lines, LatLon at, double tolerance2)
{
    std::optional<VertexHit> best;
    double best_d = tolerance2;
    for (size_t c = 0; c < lines.size(); ++c) {
        const std::vector<LatLon>& pts = lines[c].points;
        long found = -1;
        // In order of the vertices, so that among equally near ones the later wins. A vertex's
        // distance is never less than its box's: the box's edges are vertex coordinates.
        for_each_run(lines[c], [&](size_t from, size_t to, const DegreeBox* box) {
            if (box && !(box->squared_distance_to(at) <= best_d))
                return;
            for (size_t k = from; k < to; ++k) {
                const double d = squared_distance(pts[k], at);
                if (d <= best_d) {
                    best_d = d;
                    found = long(k);
                }
            }
        });
        if (found >= 0)
            best = VertexHit{int(c), int(found), best_d};
    }
    return best;
}

std::optional<SegmentHit> nearest_segment(const std::vector<TrackLine>& lines, LatLon at, SegmentTie tie)
{
    SegmentSearch search{at, tie, infinity, false};
    if (finite(at)) {
        // A first bound from the run whose box lies nearest: the nearest segment is no farther
        // than any segment there, so a search within that bound finds the same one, and passes
        // over every run whose box lies beyond it.
        const std::vector<LatLon>* near_pts = nullptr;
        size_t near_from = 0, near_to = 0;
        double near_box = infinity;
        for (const TrackLine& line : lines)
            for_each_run(line, [&](size_t from, size_t to, const DegreeBox* box) {
                if (!box || to <= from)
                    return;
                if (const double d = box->squared_distance_to(at); d < near_box) {
                    near_box = d;
                    near_pts = &line.points;
                    near_from = from;
                    near_to = std::min(to, line.points.size() - 1);
                }
            });
        if (near_pts) {
            SegmentSearch first{at, SegmentTie::First, infinity, false};
            first.scan(*near_pts, 0, near_from, near_to);
            // A little beyond: the same segment's distance must not round below it elsewhere.
            const double bound = first.best_d + first.best_d * 1e-9 + 1e-300;
            if (bound < infinity) {
                SegmentSearch within{at, tie, bound, true};
                within.scan_pruned(lines);
                return within.best;
            }
        }
    }
    for (size_t c = 0; c < lines.size(); ++c) {
        const std::vector<LatLon>& pts = lines[c].points;
        if (pts.size() >= 2)
            search.scan(pts, int(c), 0, pts.size() - 1);
    }
    return search.best;
}

std::optional<SegmentHit> nearest_segment_within(const std::vector<TrackLine>& lines, LatLon at, double tolerance2,
                                                 SegmentTie tie)
{
    if (!finite(at) || !std::isfinite(tolerance2)) {
        auto hit = nearest_segment(lines, at, tie);
        if (hit && !(hit->distance <= tolerance2))
            hit.reset();
        return hit;
    }
    SegmentSearch search{at, tie, tolerance2, true};
    search.scan_pruned(lines);
    return search.best;
}

TrackPick pick_at(const std::vector<TrackLine>& lines, LatLon at, double tolerance2)
{
    // Squared fractions of the tolerance: (1/3)^2 and 0.4^2.
    constexpr double on_line = 1.0 / 9.0, vertex_core = 0.16;
    // Only a vertex or a segment within the tolerance can count below; the nearest vertex
    // beyond it lies beyond 0.4 of it too. An infinite or undefined tolerance is taken as it
    // comes, with the unbounded searches.
    const bool bounded = std::isfinite(tolerance2);
    const auto vertex = bounded ? nearest_vertex_within(lines, at, tolerance2) : nearest_vertex(lines, at);
    const auto segment = bounded ? nearest_segment_within(lines, at, tolerance2) : nearest_segment(lines, at);
    if (segment && segment->distance <= tolerance2 * on_line && (!vertex || vertex->distance > tolerance2 * vertex_core)) {
        const std::vector<LatLon>& pts = lines[size_t(segment->line)].points;
        const LatLon a = pts[size_t(segment->insert_index - 1)], b = pts[size_t(segment->insert_index)];
        if (squared_distance(a, b) > tolerance2)
            return {std::nullopt, segment};
    }
    if (vertex && vertex->distance <= tolerance2)
        return {vertex, std::nullopt};
    if (segment && segment->distance <= tolerance2)
        return {std::nullopt, segment};
    return {};
}
