/*
 * Turns a snapshot of track lines into cumulative distances in kilometres, with elevations matched
 * to them by position. Each chunk of vertices keeps its inner segment lengths in lines_, and the
 * next call takes them over for a chunk it recognises by address or by equal contents. Only
 * unrecognised chunks are measured, then one pass over the new lines_ sums the total.
 */
#include "gpx/profile_series.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "gpx/gpx_import.h"

namespace {

// A chunk's contents told apart cheaply: its length and its first vertex.
struct ContentKey {
    size_t size;
    LatLon first;
    // Compares bits, as the hash does, so equal keys hash alike even where 0.0 and -0.0 meet.
    bool operator==(const ContentKey& o) const
    {
        return size == o.size && std::memcmp(&first, &o.first, sizeof(LatLon)) == 0;
    }
};
struct ContentHash {
    size_t operator()(const ContentKey& k) const
    {
        uint64_t a, b;
        std::memcpy(&a, &k.first.lat, sizeof a);
        std::memcpy(&b, &k.first.lon, sizeof b);
        return size_t((a * 0x9E3779B97F4A7C15ull) ^ (b + 0x7F4A7C15ull + (a << 6)) ^ k.size);
    }
};

// The key covers only length and first vertex, so a chunk edited further along still matches it;
// this full comparison decides.
bool same(const std::vector<LatLon>& a, const std::vector<LatLon>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(LatLon)) == 0;
}

}  // namespace

void ProfileSeries::compute(const TrackSnapshot& lines, std::vector<double>& distances,
                            std::vector<double>& elevations)
{
    compute(lines, distances);
    elevations.clear();
    elevations.reserve(distances.size());
    for (const auto& stored : lines) {
        const size_t n = stored->points.size();
        size_t have = 0;
        for (const auto& c : stored->elevations.chunks()) {
            const size_t take = std::min(c->size(), n - have);
            elevations.insert(elevations.end(), c->begin(), c->begin() + std::ptrdiff_t(take));
            have += take;
        }
        // Keeps one elevation per vertex: a line with 5 points and 3 elevations gets two zeros,
        // and surplus elevations were cut off above.
        elevations.resize(elevations.size() + (n - have), 0.0);
    }
}

void ProfileSeries::compute(const TrackSnapshot& lines, std::vector<double>& distances)
{
    measured_ = 0;
    // The chunks of the last computation, by identity and by contents.
    std::unordered_map<const std::vector<LatLon>*, Steps> by_chunk;
    // Points into lines_, which therefore must stay untouched until the lookups are done.
    std::unordered_map<ContentKey, std::vector<const Piece*>, ContentHash> by_content;
    for (const Line& line : lines_)
        for (const Piece& p : line) {
            by_chunk.emplace(p.points.get(), p.steps);
            by_content[ContentKey{p.points->size(), p.points->front()}].push_back(&p);
        }

    std::vector<Line> next;
    next.reserve(lines.size());
    for (const auto& stored : lines) {
        Line line;
        line.reserve(stored->points.chunks().size());
        for (const Chunk& c : stored->points.chunks()) {
            // Keeping empty chunks out of lines_ is what makes front(), back() and c[0] valid
            // elsewhere.
            if (c->empty())
                continue;
            Piece p{c, nullptr};
            if (auto it = by_chunk.find(c.get()); it != by_chunk.end())
                p.steps = it->second;
            else if (auto it = by_content.find(ContentKey{c->size(), c->front()}); it != by_content.end())
                for (const Piece* q : it->second)
                    if (same(*q->points, *c)) {
                        p.steps = q->steps;
                        break;
                    }
            if (!p.steps) {
                auto steps = std::make_shared<std::vector<double>>(c->size());
                for (size_t j = 1; j < c->size(); ++j)
                    (*steps)[j] = geodesic_distance((*c)[j - 1], (*c)[j]);
                // A chunk of 4 vertices adds 3; joints between chunks are not counted.
                measured_ += c->size() - 1;
                p.steps = std::move(steps);
            }
            line.push_back(std::move(p));
        }
        next.push_back(std::move(line));
    }
    lines_ = std::move(next);

    // The running total, in the order of the vertices as from scratch.
    size_t total = 0;
    for (const auto& stored : lines)
        total += stored->points.size();
    distances.clear();
    distances.reserve(total);
    double metres = 0;
    const LatLon* previous = nullptr;
    for (const Line& line : lines_)
        for (const Piece& p : line) {
            const std::vector<LatLon>& c = *p.points;
            const std::vector<double>& steps = *p.steps;
            // The joint to the preceding chunk or line depends on both neighbours, so it is
            // measured on every call. With steps {0, 400, 600} and then a 500 m joint, the
            // distances run 0, 0.4, 1.0, 1.5.
            if (previous)
                metres += geodesic_distance(*previous, c[0]);
            distances.push_back(metres / 1000);
            for (size_t j = 1; j < c.size(); ++j) {
                metres += steps[j];
                distances.push_back(metres / 1000);
            }
            previous = &c.back();
        }
}
