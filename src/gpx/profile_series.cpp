#include "gpx/profile_series.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "gpx/gpx_import.h"

namespace {

using Chunk = SharedList<LatLon>::Chunk;

bool same(const std::vector<LatLon>& chunk, const std::vector<LatLon>& live, size_t at)
{
    return at + chunk.size() <= live.size() &&
           (chunk.empty() || std::memcmp(chunk.data(), live.data() + at, chunk.size() * sizeof(LatLon)) == 0);
}

// A chunk's contents told apart cheaply: its length and its first vertex.
struct ContentKey {
    size_t size;
    LatLon first;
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

}  // namespace

ProfileSeries::Line ProfileSeries::copy_line(const std::vector<LatLon>& live,
                                             const std::vector<const std::vector<Chunk>*>& bases)
{
    const size_t n = live.size();
    // The longest run of chunks of one base lying unchanged at the start of the line. A chunk
    // already found at the same place in an earlier base needs no second comparison.
    std::vector<Chunk> front;
    std::vector<size_t> front_at;  // where each of `front` starts in the line
    size_t start = 0;
    for (const std::vector<Chunk>* base : bases) {
        size_t i = 0, at = 0;
        while (i < base->size()) {
            const Chunk& c = (*base)[i];
            const bool known = i < front.size() && front[i] == c && front_at[i] == at;
            if (!known && !same(*c, live, at))
                break;
            at += c->size();
            ++i;
        }
        if (at > start) {
            front.assign(base->begin(), base->begin() + std::ptrdiff_t(i));
            front_at.clear();
            for (size_t j = 0, a = 0; j < i; a += front[j]->size(), ++j)
                front_at.push_back(a);
            start = at;
        }
    }
    // The same at the end, short of the start's run.
    std::vector<Chunk> back;       // last chunk first
    std::vector<size_t> back_end;  // one past where each of `back` ends in the line
    size_t end = n;
    for (const std::vector<Chunk>* base : bases) {
        size_t i = 0, e = n;
        while (i < base->size()) {
            const Chunk& c = (*base)[base->size() - 1 - i];
            if (c->size() > e - start)
                break;
            const bool known = i < back.size() && back[i] == c && back_end[i] == e;
            if (!known && !same(*c, live, e - c->size()))
                break;
            e -= c->size();
            ++i;
        }
        if (e < end) {
            back.assign(base->rbegin(), base->rbegin() + std::ptrdiff_t(i));
            back_end.clear();
            for (size_t j = 0, a = n; j < i; a -= back[j]->size(), ++j)
                back_end.push_back(a);
            end = e;
        }
    }

    Line line;
    line.reserve(front.size() + back.size() + (end - start) / SharedList<LatLon>::chunk_size + 1);
    for (Chunk& c : front)
        line.push_back({std::move(c), nullptr});
    // The changed middle, in chunks of nearly equal size as the history cuts them.
    const size_t middle = end - start;
    if (middle > 0) {
        const size_t size = SharedList<LatLon>::chunk_size;
        const size_t pieces = (middle + size - 1) / size;
        size_t at = start;
        for (size_t i = 0; i < pieces; ++i) {
            const size_t len = middle / pieces + (i < middle % pieces ? 1 : 0);
            line.push_back({std::make_shared<const std::vector<LatLon>>(live.begin() + std::ptrdiff_t(at),
                                                                        live.begin() + std::ptrdiff_t(at + len)),
                            nullptr});
            at += len;
        }
    }
    for (auto it = back.rbegin(); it != back.rend(); ++it)
        line.push_back({std::move(*it), nullptr});
    return line;
}

void ProfileSeries::compute(const std::vector<TrackLine>& lines, std::vector<double>& distances,
                            std::vector<double>& elevations)
{
    measured_ = 0;
    // The chunks of the last computation, by identity and by contents.
    std::unordered_map<const std::vector<LatLon>*, Steps> by_chunk;
    std::unordered_map<ContentKey, std::vector<const Piece*>, ContentHash> by_content;
    std::vector<std::vector<Chunk>> old_chunks(lines_.size());
    // The lines of the last computation by their first and by their last vertex.
    std::unordered_map<ContentKey, std::vector<size_t>, ContentHash> by_ends;
    for (size_t k = 0; k < lines_.size(); ++k) {
        if (!lines_[k].empty()) {
            by_ends[ContentKey{0, lines_[k].front().points->front()}].push_back(k);
            by_ends[ContentKey{1, lines_[k].back().points->back()}].push_back(k);
        }
        for (const Piece& p : lines_[k]) {
            old_chunks[k].push_back(p.points);
            by_chunk.emplace(p.points.get(), p.steps);
            by_content[ContentKey{p.points->size(), p.points->front()}].push_back(&p);
        }
    }

    std::vector<Line> next;
    next.reserve(lines.size());
    const std::ptrdiff_t shift = std::ptrdiff_t(lines_.size()) - std::ptrdiff_t(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        // Where the line's vertices may be found unchanged: its copy in the history (the
        // chunks to share), the line at the same place last time, and its neighbours there
        // (lines added or removed), and the lines that started or ended as it does (lines
        // split or merged).
        std::vector<const std::vector<Chunk>*> bases;
        if (lines[k].stored)
            bases.push_back(&lines[k].stored->points.chunks());
        std::vector<std::ptrdiff_t> near{std::ptrdiff_t(k), std::ptrdiff_t(k) - 1, std::ptrdiff_t(k) + 1,
                                         std::ptrdiff_t(k) + shift};
        if (!lines[k].points.empty())
            for (const ContentKey& end : {ContentKey{0, lines[k].points.front()}, ContentKey{1, lines[k].points.back()}})
                if (auto it = by_ends.find(end); it != by_ends.end())
                    for (size_t o : it->second)
                        if (near.size() < 12)
                            near.push_back(std::ptrdiff_t(o));
        for (std::ptrdiff_t o : near)
            if (o >= 0 && o < std::ptrdiff_t(old_chunks.size())) {
                const auto* b = &old_chunks[size_t(o)];
                if (std::find(bases.begin(), bases.end(), b) == bases.end())
                    bases.push_back(b);
            }
        Line line = copy_line(lines[k].points, bases);
        for (Piece& p : line) {
            if (auto it = by_chunk.find(p.points.get()); it != by_chunk.end()) {
                p.steps = it->second;
                continue;
            }
            if (auto it = by_content.find(ContentKey{p.points->size(), p.points->front()}); it != by_content.end())
                for (const Piece* q : it->second)
                    if (same(*q->points, *p.points, 0)) {
                        p.steps = q->steps;
                        break;
                    }
            if (p.steps)
                continue;
            const std::vector<LatLon>& c = *p.points;
            auto steps = std::make_shared<std::vector<double>>(c.size());
            for (size_t j = 1; j < c.size(); ++j)
                (*steps)[j] = geodesic_distance(c[j - 1], c[j]);
            measured_ += c.size() - 1;
            p.steps = std::move(steps);
        }
        next.push_back(std::move(line));
    }
    lines_ = std::move(next);

    // The running total, in the order of the vertices as from scratch.
    distances.clear();
    elevations.clear();
    size_t total = 0;
    for (const TrackLine& line : lines)
        total += line.points.size();
    distances.reserve(total);
    elevations.reserve(total);
    double metres = 0;
    const LatLon* previous = nullptr;
    for (const Line& line : lines_)
        for (const Piece& p : line) {
            const std::vector<LatLon>& c = *p.points;
            const std::vector<double>& steps = *p.steps;
            if (previous)
                metres += geodesic_distance(*previous, c[0]);
            distances.push_back(metres / 1000);
            for (size_t j = 1; j < c.size(); ++j) {
                metres += steps[j];
                distances.push_back(metres / 1000);
            }
            previous = &c.back();
        }
    for (const TrackLine& line : lines) {
        const size_t n = line.points.size();
        const size_t have = std::min(n, line.elevations.size());
        elevations.insert(elevations.end(), line.elevations.begin(), line.elevations.begin() + std::ptrdiff_t(have));
        elevations.resize(elevations.size() + (n - have), 0.0);
    }
}
