#include <gtest/gtest.h>

#include "track_cases.h"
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

}  // namespace
