#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "track_cases.h"
#include "tracks/track_edits.h"
#include "tracks/track_history.h"
#include "tracks/track_picking.h"

namespace {

struct VertexCase {
    const char* name;
    std::vector<Line> lines;
    LatLon at;
    int line, index;  // -1: none
};

class NearestVertex : public testing::TestWithParam<VertexCase> {};

TEST_P(NearestVertex, FindsTheLaterOfEquallyNearVertices)
{
    const VertexCase& c = GetParam();
    const auto hit = nearest_vertex(make_lines(c.lines), c.at);
    if (c.line < 0) {
        EXPECT_FALSE(hit);
        return;
    }
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->line, c.line);
    EXPECT_EQ(hit->index, c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NearestVertex,
    testing::Values(VertexCase{"nearest", {{{0, 0}, {0, 1}, {0, 2}}}, {0.1, 1.2}, 0, 1},
                    VertexCase{"tie_in_one_line", {{{0, 0}, {0, 2}}}, {0, 1}, 0, 1},
                    VertexCase{"tie_across_lines", {{{0, 0}, {5, 5}}, {{0, 2}, {5, 5.1}}}, {0, 1}, 1, 0},
                    VertexCase{"repeated_vertex", {{{0, 0}, {1, 1}, {1, 1}, {2, 2}}}, {1, 1}, 0, 2},
                    VertexCase{"one_vertex_line", {{{0, 0}, {0, 1}}, {{3, 3}}}, {3, 2.9}, 1, 0},
                    VertexCase{"no_vertices", {{}}, {0, 0}, -1, -1},
                    VertexCase{"no_lines", {}, {0, 0}, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct SegmentCase {
    const char* name;
    std::vector<Line> lines;
    LatLon at;
    SegmentTie tie;
    int line, insert_index;  // -1: none
    LatLon foot;
};

class NearestSegment : public testing::TestWithParam<SegmentCase> {};

TEST_P(NearestSegment, ProjectsOntoTheSegmentAndBreaksTies)
{
    const SegmentCase& c = GetParam();
    const auto hit = nearest_segment(make_lines(c.lines), c.at, c.tie);
    if (c.line < 0) {
        EXPECT_FALSE(hit);
        return;
    }
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->line, c.line);
    EXPECT_EQ(hit->insert_index, c.insert_index);
    EXPECT_DOUBLE_EQ(hit->foot.lat, c.foot.lat);
    EXPECT_DOUBLE_EQ(hit->foot.lon, c.foot.lon);
    EXPECT_DOUBLE_EQ(hit->distance, squared_distance(c.at, c.foot));
}

constexpr auto First = SegmentTie::First;
constexpr auto Last = SegmentTie::Last;

INSTANTIATE_TEST_SUITE_P(
    Table, NearestSegment,
    testing::Values(
        SegmentCase{"foot_inside", {{{0, 0}, {0, 4}, {4, 4}}}, {1, 2}, First, 0, 1, {0, 2}},
        SegmentCase{"second_segment", {{{0, 0}, {0, 4}, {4, 4}}}, {2, 3}, First, 0, 2, {2, 4}},
        SegmentCase{"foot_clamped_to_end", {{{0, 0}, {0, 4}}}, {1, 6}, First, 0, 1, {0, 4}},
        SegmentCase{"tie_first_wins", {{{0, 0}, {0, 4}}, {{2, 0}, {2, 4}}}, {1, 2}, First, 0, 1, {0, 2}},
        SegmentCase{"tie_last_wins", {{{0, 0}, {0, 4}}, {{2, 0}, {2, 4}}}, {1, 2}, Last, 1, 1, {2, 2}},
        SegmentCase{"tie_within_line_first", {{{0, 0}, {0, 4}, {2, 4}, {2, 0}}}, {1, 2}, First, 0, 1, {0, 2}},
        SegmentCase{"tie_within_line_last", {{{0, 0}, {0, 4}, {2, 4}, {2, 0}}}, {1, 2}, Last, 0, 3, {2, 2}},
        SegmentCase{"zero_length_skipped", {{{0, 0}, {1, 1}, {1, 1}, {3, 1}}}, {1, 1}, Last, 0, 3, {1, 1}},
        // As computed, the foot on the segment from 1e20 to 1 rounds to 0, nearer than the
        // first segment, though the segment's ends both lie beyond it.
        SegmentCase{"foot_rounded_off_the_segment", {{{0.5, 127}, {0.6, 127}, {1e20, 127}, {1, 127}}}, {0, 127}, First,
                    0, 3, {0, 127}},
        SegmentCase{"only_zero_length", {{{1, 1}, {1, 1}}}, {1, 1}, First, -1, -1, {}},
        SegmentCase{"one_vertex_line_has_none", {{{1, 1}}}, {1, 1}, First, -1, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NearestSegment, ZeroLengthSegmentStillHasFindableVertices)
{
    const auto lines = make_lines({{{1, 1}, {1, 1}}});
    EXPECT_FALSE(nearest_segment(lines, {1, 1}));
    const auto v = nearest_vertex(lines, {1, 1});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->index, 1);
}

// Long lines whose edits are noted are read only where their chunks' boxes come near the
// click. Every search must still give what a plain scan of every vertex gives: the same
// vertex or segment, the same distance and foot, the same winner among equals.

// The nearest segment as a plain scan of every segment finds it.
std::optional<SegmentHit> plain_segment(const std::vector<TrackLine>& lines, LatLon at, SegmentTie tie)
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

// pick_at's rule on what the plain searches found.
TrackPick plain_pick(const std::vector<TrackLine>& lines, const std::optional<VertexHit>& vertex,
                     const std::optional<SegmentHit>& segment, double tolerance2)
{
    if (segment && segment->distance <= tolerance2 * (1.0 / 9.0) && (!vertex || vertex->distance > tolerance2 * 0.16)) {
        const std::vector<LatLon>& pts = lines[size_t(segment->line)].points;
        if (squared_distance(pts[size_t(segment->insert_index - 1)], pts[size_t(segment->insert_index)]) > tolerance2)
            return {std::nullopt, segment};
    }
    if (vertex && vertex->distance <= tolerance2)
        return {vertex, std::nullopt};
    if (segment && segment->distance <= tolerance2)
        return {std::nullopt, segment};
    return {};
}

template <typename Hit>
std::optional<Hit> within(std::optional<Hit> hit, double tolerance2)
{
    return hit && hit->distance <= tolerance2 ? hit : std::nullopt;
}

void expect_same(const std::optional<VertexHit>& got, const std::optional<VertexHit>& want)
{
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
        EXPECT_EQ(got->line, want->line);
        EXPECT_EQ(got->index, want->index);
        EXPECT_EQ(got->distance, want->distance);
    }
}

void expect_same(const std::optional<SegmentHit>& got, const std::optional<SegmentHit>& want)
{
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
        EXPECT_EQ(got->line, want->line);
        EXPECT_EQ(got->insert_index, want->insert_index);
        EXPECT_EQ(got->distance, want->distance);
        EXPECT_EQ(got->foot.lat, want->foot.lat);
        EXPECT_EQ(got->foot.lon, want->foot.lon);
        EXPECT_EQ(got->t, want->t);
    }
}

constexpr size_t chunk = SharedList<LatLon>::chunk_size;
constexpr double step = 1e-5;  // about a metre, as a recording's vertices lie

TrackLine line_of(const std::vector<LatLon>& points)
{
    TrackLine t;
    t.points = points;
    t.elevations.assign(points.size(), 0.0);
    return t;
}

// There and back over the very same vertices: every segment and vertex has an equal twin in
// another chunk.
std::vector<TrackLine> retraced()
{
    std::vector<LatLon> pts;
    for (size_t i = 0; i < 3 * chunk / 2; ++i)
        pts.push_back({37.5 + double(i % 13) * step, 127.0 + double(i) * step});
    for (size_t i = pts.size(); i-- > 0;)
        pts.push_back(pts[i]);
    return {line_of(pts)};
}

// Three clusters far apart, joined at the chunks' edges: the two long segments between them
// lie in neither chunk's box.
std::vector<TrackLine> jumps()
{
    std::vector<LatLon> pts;
    for (size_t i = 0; i < 3 * chunk; ++i)
        pts.push_back({37.5 + double(i / chunk) * 0.1 + double(i % 7) * step, 127.0 + double(i % chunk) * 1e-7});
    return {line_of(pts), line_of({{37.65, 127.0}, {37.65, 127.001}})};
}

// A wandering line with repeated vertices (segments of length zero) and vertices without a
// position, beside a one-vertex line and an empty one.
std::vector<TrackLine> rough()
{
    std::mt19937 rng(5);
    std::vector<LatLon> pts{{37.5, 127.0}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t i = 1; i < 3 * chunk; ++i) {
        LatLon p = pts.back();
        if (rng() % 5) {
            p.lat += (double(rng() % 5) - 2.0) * step;
            p.lon += double(rng() % 3) * step;
        }
        if (rng() % 997 == 0)
            p = {nan, 127.0};
        else if (pts.back().lat != pts.back().lat)
            p = {37.5, 127.0 + double(i) * step};
        pts.push_back(p);
    }
    return {line_of(pts), line_of({{37.5, 127.01}}), line_of({}), line_of(pts)};
}

// Vertices far out of range, infinite, or so near zero that squares underflow, among
// ordinary ones. The foot on the segment from 1e20 to 1 in the last chunk rounds to 0: seen
// from (0, 127) it lies nearer than the segment from 0.5 to 0.6 in the first chunk, though
// its box does not.
std::vector<TrackLine> wild()
{
    const double inf = std::numeric_limits<double>::infinity();
    const LatLon odd[] = {{-1e20, 1e20}, {inf, 127.0}, {37.5, -inf}, {1e-200, 1e-200},
                          {0.0, 0.0},    {1e300, 1e300}, {-1e300, 1e-300}};
    std::vector<LatLon> pts;
    for (size_t i = 0; i < 3 * chunk; ++i)
        pts.push_back({37.5 + double(i % 11) * step, 127.0 + double(i) * step});
    std::copy(std::begin(odd), std::end(odd), pts.begin() + chunk + 600);
    pts[100] = {0.5, 127.0};
    pts[101] = {0.6, 127.0};
    pts[2 * chunk + 600] = {1e20, 127.0};
    pts[2 * chunk + 601] = {1.0, 127.0};
    return {line_of(pts)};
}

struct NotedCase {
    const char* name;
    std::vector<TrackLine> (*make)();
    friend std::ostream& operator<<(std::ostream& os, const NotedCase& c) { return os << c.name; }
};

class PrunedPicking : public testing::TestWithParam<NotedCase> {};

TEST_P(PrunedPicking, GivesWhatAPlainScanGives)
{
    std::mt19937 rng(3);
    std::vector<TrackLine> lines = GetParam().make();
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double tolerances[] = {1e-13, 4e-10, 1e-8, 1e-4, 0, -1, inf, nan};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        if (round % 4 == 0)
            snapshot_as_noted(lines);  // the chunks of the last copy split where the edits were
        // An edit in the middle of the first line: a vertex moved far, or onto another one (a
        // tie), one added or one taken away.
        const std::vector<LatLon>& first = lines[0].points;
        const int s = int(first.size() / 3 + rng() % (first.size() / 3));
        const LatLon other = first[rng() % first.size()];
        switch (round % 4) {
        case 0: move_vertex(lines, 0, s, {other.lat + 0.01, other.lon}); break;
        case 1: move_vertex(lines, 0, s, other); break;
        case 2: insert_vertex(lines, 0, s, {other.lat + step / 2, other.lon + step / 3}); break;
        case 3: delete_vertex(lines, 0, s); break;
        }
        ASSERT_TRUE(lines[0].known_changes());

        std::vector<LatLon> clicks{{nan, 127.0}, {37.5, inf}, {0, 0}, {1e-200, 0}, {0, 127.0}, {37.55, 127.0005}};
        for (int k = 0; k < 4; ++k) {
            const std::vector<LatLon>& pts = lines[rng() % 2 ? 0 : lines.size() - 1].points;
            if (pts.size() < 2)
                continue;
            const size_t i = rng() % (pts.size() - 1);
            const LatLon a = pts[i], b = pts[i + 1];
            const double off = double(int(rng() % 9) - 4) * step / 4;
            clicks.push_back(a);
            clicks.push_back({(a.lat + b.lat) / 2 + off, (a.lon + b.lon) / 2 - off});
            // Across the segment that joins one stored chunk to the next.
            const size_t edge = std::min(pts.size() - 2, (i / chunk + 1) * chunk - 1);
            clicks.push_back({(pts[edge].lat + pts[edge + 1].lat) / 2 + off, (pts[edge].lon + pts[edge + 1].lon) / 2});
        }
        for (const LatLon at : clicks) {
            SCOPED_TRACE(testing::Message() << "at " << at.lat << "," << at.lon);
            const auto vertex = nearest_vertex(lines, at);
            const std::optional<SegmentHit> segment[] = {plain_segment(lines, at, SegmentTie::First),
                                                         plain_segment(lines, at, SegmentTie::Last)};
            for (const SegmentTie tie : {SegmentTie::First, SegmentTie::Last})
                expect_same(nearest_segment(lines, at, tie), segment[int(tie)]);
            for (const double tolerance2 : tolerances) {
                SCOPED_TRACE(tolerance2);
                expect_same(nearest_vertex_within(lines, at, tolerance2), within(vertex, tolerance2));
                for (const SegmentTie tie : {SegmentTie::First, SegmentTie::Last})
                    expect_same(nearest_segment_within(lines, at, tolerance2, tie), within(segment[int(tie)], tolerance2));
                const TrackPick got = pick_at(lines, at, tolerance2);
                const TrackPick want = plain_pick(lines, vertex, segment[0], tolerance2);
                expect_same(got.vertex, want.vertex);
                expect_same(got.segment, want.segment);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PrunedPicking,
                         testing::Values(NotedCase{"retraced", retraced}, NotedCase{"jumps", jumps},
                                         NotedCase{"rough", rough}, NotedCase{"wild", wild}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
