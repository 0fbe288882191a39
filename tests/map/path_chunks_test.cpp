#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "map/mercator.h"
#include "map/path_chunks.h"

// A path's geometry made from the pieces of earlier ones must be the geometry made from
// scratch: the same world positions, and every chunk's box around its vertices and the
// segment into the next chunk; and it must share the chunks it did not change.
namespace {

std::vector<LatLon> line(size_t n, double seed)
{
    std::vector<LatLon> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({37.5 + 0.01 * std::sin(double(i) * 0.001 + seed), 126.9 + 0.00001 * double(i)});
    return out;
}

void expect_geometry_of(const path_chunks::Geometry& g, const std::vector<LatLon>& points, const char* what)
{
    ASSERT_EQ(g.size, points.size()) << what;
    const std::vector<QPointF> world = g.to_vector();
    for (size_t i = 0; i < points.size(); ++i)
        ASSERT_EQ(world[i], mercator::to_world(points[i])) << what << " vertex " << i;
    for (size_t c = 0; c < g.chunks.size(); ++c) {
        const auto& chunk = *g.chunks[c];
        ASSERT_FALSE(chunk.world.empty()) << what;
        std::vector<QPointF> inside = chunk.world;
        if (c + 1 < g.chunks.size())
            inside.push_back(g.chunks[c + 1]->world.front());
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (const QPointF& w : inside) {
            x0 = std::min(x0, w.x());
            y0 = std::min(y0, w.y());
            x1 = std::max(x1, w.x());
            y1 = std::max(y1, w.y());
        }
        EXPECT_EQ(chunk.bounds, QRectF(QPointF(x0, y0), QPointF(x1, y1))) << what << " chunk " << c;
    }
}

size_t shared_chunks(const path_chunks::Geometry& a, const path_chunks::Geometry& b)
{
    std::set<const path_chunks::Chunk*> in_a;
    for (const auto& c : a.chunks)
        in_a.insert(c.get());
    size_t n = 0;
    for (const auto& c : b.chunks)
        n += in_a.count(c.get());
    return n;
}

TEST(PathChunks, SplitHalvesAndTheirJoinShareTheChunksAndMatchScratch)
{
    const std::vector<LatLon> whole = line(30000, 0);
    const path_chunks::Geometry g = path_chunks::make(whole);
    for (size_t s : {size_t(1), size_t(4095), size_t(4096), size_t(12345), size_t(29998)}) {
        const std::vector<LatLon> a(whole.begin(), whole.begin() + std::ptrdiff_t(s + 1));
        const std::vector<LatLon> b(whole.begin() + std::ptrdiff_t(s), whole.end());
        // The first half shares the start of the whole, the second its end.
        const auto ga = path_chunks::splice(g, whole.size(), a.size(), g, whole.size(), 0, a);
        const auto gb = path_chunks::splice(g, whole.size(), 0, g, whole.size(), b.size(), b);
        expect_geometry_of(ga, a, "first half");
        expect_geometry_of(gb, b, "second half");
        EXPECT_GE(shared_chunks(g, ga) + shared_chunks(g, gb) + 3, g.chunks.size()) << s;
        // Joined again: the start from one half, the end from the other.
        const auto joined = path_chunks::splice(ga, a.size(), a.size(), gb, b.size(), b.size() - 1, whole);
        expect_geometry_of(joined, whole, "joined");
        EXPECT_GE(shared_chunks(ga, joined) + shared_chunks(gb, joined) + 3, joined.chunks.size()) << s;
    }
}

TEST(PathChunks, SpliceOfPiecesThatDoNotFitIsMadeFromScratch)
{
    const std::vector<LatLon> a = line(9000, 0), b = line(9000, 1);
    const auto ga = path_chunks::make(a), gb = path_chunks::make(b);
    struct Case {
        const char* what;
        size_t head_size, front, tail_size, back;
    };
    for (const Case& c : {Case{"head size differs", 8000, 10, 9000, 10}, Case{"front beyond the head", 9000, 9001, 9000, 0},
                          Case{"front and back overlap", 9000, 5000, 9000, 5000}}) {
        const auto g = path_chunks::splice(ga, c.head_size, c.front, gb, c.tail_size, c.back, b);
        expect_geometry_of(g, b, c.what);
        EXPECT_EQ(shared_chunks(ga, g) + shared_chunks(gb, g), 0u) << c.what;
    }
}

}  // namespace
