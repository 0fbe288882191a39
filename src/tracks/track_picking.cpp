#include "tracks/track_picking.h"

#include <algorithm>
#include <limits>

std::optional<VertexHit> nearest_vertex(const std::vector<TrackLine>& lines, LatLon at)
{
    std::optional<VertexHit> best;
    double best_d = std::numeric_limits<double>::infinity();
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
        // In order of the vertices, so that among equally near ones the later wins.
        auto scan = [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k) {
                const double d = squared_distance(pts[k], at);
                if (d <= best_d) {
                    best_d = d;
                    found = long(k);
                }
            }
        };
        const auto known = lines[c].known_changes();
        const StoredTrack* stored = lines[c].stored.get();
        if (!known || stored->boxes.size() != stored->points.chunks().size()) {
            scan(0, pts.size());
        } else {
            // The stored chunks that lie wholly in the unchanged start or end stand for the same
            // vertices of the line; what lies between is read as it is.
            const auto& chunks = stored->points.chunks();
            const size_t m = stored->points.size(), n = pts.size();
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
                if (stored->boxes[i].squared_distance_to(at) <= best_d)
                    scan(at_chunk, at_chunk + len);
                at_chunk += len;
            }
            scan(start, n - end);
            at_chunk = m - end;
            for (size_t i = chunks.size() - tail; i < chunks.size(); ++i) {
                const size_t len = chunks[i]->size();
                if (stored->boxes[i].squared_distance_to(at) <= best_d)
                    scan(at_chunk - m + n, at_chunk - m + n + len);
                at_chunk += len;
            }
        }
        if (found >= 0)
            best = VertexHit{int(c), int(found), best_d};
    }
    return best;
}

std::optional<SegmentHit> nearest_segment(const std::vector<TrackLine>& lines, LatLon at, SegmentTie tie)
{
    std::optional<SegmentHit> best;
    double best_d = std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < lines.size(); ++c) {
        const std::vector<LatLon>& pts = lines[c].points;
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            const LatLon a = pts[i], b = pts[i + 1];
            const double dlat = b.lat - a.lat, dlon = b.lon - a.lon;
            const double len2 = dlat * dlat + dlon * dlon;
            if (len2 == 0)
                continue;
            const double t = std::clamp(((at.lat - a.lat) * dlat + (at.lon - a.lon) * dlon) / len2, 0.0, 1.0);
            const LatLon foot{a.lat + t * dlat, a.lon + t * dlon};
            const double d = squared_distance(at, foot);
            if (tie == SegmentTie::First ? d < best_d : d <= best_d) {
                best_d = d;
                best = SegmentHit{int(c), int(i + 1), foot, d, t};
            }
        }
    }
    return best;
}

TrackPick pick_at(const std::vector<TrackLine>& lines, LatLon at, double tolerance2)
{
    // Squared fractions of the tolerance: (1/3)^2 and 0.4^2.
    constexpr double on_line = 1.0 / 9.0, vertex_core = 0.16;
    const auto vertex = nearest_vertex(lines, at);
    const auto segment = nearest_segment(lines, at);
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
