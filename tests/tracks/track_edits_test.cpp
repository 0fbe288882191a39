/*
 * Checks the vertex and line edits on plain lists of track lines, with no window or map. A table
 * row holds the lines before, a lambda that makes one edit call, and the lines and edit record
 * expected after; the test body builds, edits, reads back and compares. Positions and elevations
 * are compared together, so an edit that changes just one of the two lists fails. Refused edits
 * must report not done and leave the lines as they were.
 */
#include <functional>

#include <gtest/gtest.h>

#include "track_cases.h"
#include "tracks/track_edits.h"

namespace {

// Named vertices: line a of the table, line b, line c; elevations tell them apart.
const V a0{0, 0, 10}, a1{0, 1, 11}, a2{0, 2, 12}, a3{0, 3, 13};
// A position is {line, index} and the elevation encodes both: b2 is {1, 2, 22}. A vertex that ends
// up with another's elevation therefore fails the comparison.
const V b0{1, 0, 20}, b1{1, 1, 21}, b2{1, 2, 22}, b3{1, 3, 23};
const V c0{2, 0, 30}, c1{2, 1, 31};
// The target of moves and inserts. It carries no elevation, so the edit has to supply one.
const LatLon P{5, 5};

struct EditCase {
    const char* name;
    std::vector<Line> before;
    std::function<TrackEdit(std::vector<TrackLine>&)> edit;
    std::vector<Line> after;
    int line;  // the edited line's index after the edit, -1 when it went
    int removed;
    int appended;
};

class TrackEdits : public testing::TestWithParam<EditCase> {};

TEST_P(TrackEdits, ChangeVerticesAndElevationsTogether)
{
    const EditCase& c = GetParam();
    std::vector<TrackLine> lines = make_lines(c.before);
    const TrackEdit edit = c.edit(lines);
    EXPECT_TRUE(edit.done);
    EXPECT_EQ(read_lines(lines), c.after);
    EXPECT_EQ(edit.line, c.line);
    EXPECT_EQ(int(edit.removed.size()), c.removed);
    EXPECT_EQ(edit.appended, c.appended);
    // The changed indices refer to the list after the edit, so one left over from before a removal
    // could run past the end.
    for (int i : edit.changed)
        EXPECT_TRUE(i >= 0 && size_t(i) < lines.size()) << i;
}

// Moved vertex keeps its elevation; an inserted one copies the elevation of the vertex it
// follows (the first vertex's at the front).
const V Pa1{5, 5, 11}, Pa0{5, 5, 10}, Pa2{5, 5, 12}, Pb3{5, 5, 23};

// An insert goes after the given index, and -1 means the front. A line of one vertex still has one
// after a move and is dropped, while an insert makes it two and it stays.
INSTANTIATE_TEST_SUITE_P(
    MoveAndInsert, TrackEdits,
    testing::Values(
        EditCase{"move_middle", {{a0, a1, a2}}, [](auto& l) { return move_vertex(l, 0, 1, P); }, {{a0, Pa1, a2}}, 0, 0, 0},
        EditCase{"move_in_one_vertex_line_drops_it", {{b0, b1}, {a1}}, [](auto& l) { return move_vertex(l, 1, 0, P); },
                 {{b0, b1}}, -1, 1, 0},
        EditCase{"insert_after_middle", {{a0, a1, a2}}, [](auto& l) { return insert_vertex(l, 0, 1, P); },
                 {{a0, a1, Pa1, a2}}, 0, 0, 0},
        EditCase{"insert_after_last", {{b0, b1}, {a0, a1, a2}}, [](auto& l) { return insert_vertex(l, 1, 2, P); },
                 {{b0, b1}, {a0, a1, a2, Pa2}}, 1, 0, 0},
        EditCase{"insert_at_front", {{a0, a1, a2}}, [](auto& l) { return insert_vertex(l, 0, -1, P); },
                 {{Pa0, a0, a1, a2}}, 0, 0, 0},
        EditCase{"insert_into_one_vertex_line_keeps_it", {{a0}}, [](auto& l) { return insert_vertex(l, 0, 0, P); },
                 {{a0, Pa0}}, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments are the selected line and its vertex, then the other line and its vertex.
// Selecting the first vertex reverses that line, so first to first gives a2 a1 a0 b0 b1 b2.
// Joining to a middle vertex takes the other line from there on; its head stays as a line if it
// has two vertices and is dropped if it has one. In partial_k_1_of_line_before_p the tail b1 b2 b3
// joins line a, the lone b0 goes, and the selected line slides from index 2 to 1.
INSTANTIATE_TEST_SUITE_P(
    Join, TrackEdits,
    testing::Values(
        EditCase{"first_to_first", {{a0, a1, a2}, {b0, b1, b2}}, [](auto& l) { return join_track_lines(l, 0, 0, 1, 0); },
                 {{a2, a1, a0, b0, b1, b2}}, 0, 1, 0},
        EditCase{"last_to_last", {{a0, a1, a2}, {b0, b1, b2}}, [](auto& l) { return join_track_lines(l, 0, 2, 1, 2); },
                 {{a0, a1, a2, b2, b1, b0}}, 0, 1, 0},
        EditCase{"last_to_first", {{a0, a1, a2}, {b0, b1, b2}}, [](auto& l) { return join_track_lines(l, 0, 2, 1, 0); },
                 {{a0, a1, a2, b0, b1, b2}}, 0, 1, 0},
        EditCase{"first_to_last", {{a0, a1, a2}, {b0, b1, b2}}, [](auto& l) { return join_track_lines(l, 0, 0, 1, 2); },
                 {{a2, a1, a0, b2, b1, b0}}, 0, 1, 0},
        EditCase{"to_middle_k", {{a0, a1, a2}, {b0, b1, b2, b3}}, [](auto& l) { return join_track_lines(l, 0, 2, 1, 2); },
                 {{a0, a1, a2, b2, b3}, {b0, b1}}, 0, 0, 0},
        EditCase{"to_k_1_drops_the_rest", {{a0, a1, a2}, {b0, b1, b2, b3}},
                 [](auto& l) { return join_track_lines(l, 0, 2, 1, 1); }, {{a0, a1, a2, b1, b2, b3}}, 0, 1, 0},
        EditCase{"from_middle_s_splices", {{a0, a1, a2}, {b0, b1, b2}}, [](auto& l) { return join_track_lines(l, 0, 1, 1, 0); },
                 {{a0, a1, b0, b1, b2, a2}}, 0, 1, 0},
        EditCase{"full_merge_of_line_before_p", {{c0, c1}, {b0, b1, b2}, {a0, a1, a2}},
                 [](auto& l) { return join_track_lines(l, 2, 2, 0, 1); }, {{b0, b1, b2}, {a0, a1, a2, c1, c0}}, 1, 1, 0},
        EditCase{"partial_k_1_of_line_before_p", {{b0, b1, b2, b3}, {c0, c1}, {a0, a1, a2}},
                 [](auto& l) { return join_track_lines(l, 2, 2, 0, 1); }, {{c0, c1}, {a0, a1, a2, b1, b2, b3}}, 1, 1, 0},
        EditCase{"partial_of_line_before_p_keeps_index", {{b0, b1, b2, b3}, {a0, a1, a2}},
                 [](auto& l) { return join_track_lines(l, 1, 2, 0, 2); }, {{b0, b1}, {a0, a1, a2, b2, b3}}, 1, 0, 0},
        EditCase{"one_vertex_other_line", {{a0, a1}, {b2}}, [](auto& l) { return join_track_lines(l, 0, 1, 1, 0); },
                 {{a0, a1, b2}}, 0, 1, 0},
        EditCase{"one_vertex_selected_line", {{a1}, {b0, b1}}, [](auto& l) { return join_track_lines(l, 0, 0, 1, 0); },
                 {{a1, b0, b1}}, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Splitting at j breaks the segment from vertex j-1 to j: the head keeps its place, the tail goes
// to the end of the list, and a part with one vertex is dropped. Splitting a0 to a3 at 1 drops
// {a0}, so line is -1 and removed is 1, and appends {a1, a2, a3}. Splitting a0 to a2 at 2 drops
// the tail, so nothing is appended.
INSTANTIATE_TEST_SUITE_P(
    DeleteAndSplit, TrackEdits,
    testing::Values(
        EditCase{"delete_middle", {{a0, a1, a2}}, [](auto& l) { return delete_vertex(l, 0, 1); }, {{a0, a2}}, 0, 0, 0},
        EditCase{"delete_from_two_vertex_line", {{a0, a1}, {b0, b1}}, [](auto& l) { return delete_vertex(l, 0, 0); },
                 {{b0, b1}}, -1, 1, 0},
        EditCase{"split_first_segment", {{a0, a1, a2, a3}, {b0, b1}}, [](auto& l) { return split_track_line(l, 0, 1); },
                 {{b0, b1}, {a1, a2, a3}}, -1, 1, 1},
        EditCase{"split_middle_segment", {{a0, a1, a2, a3}, {b0, b1}}, [](auto& l) { return split_track_line(l, 0, 2); },
                 {{a0, a1}, {b0, b1}, {a2, a3}}, 0, 0, 1},
        EditCase{"split_last_segment", {{a0, a1, a2}}, [](auto& l) { return split_track_line(l, 0, 2); }, {{a0, a1}}, 0, 0, 0},
        EditCase{"split_two_vertex_line", {{b0, b1}, {a0, a1}}, [](auto& l) { return split_track_line(l, 1, 1); },
                 {{b0, b1}}, -1, 1, 0},
        EditCase{"delete_whole_line", {{a0, a1}, {b0, b1}, {c0, c1}}, [](auto& l) { return delete_track_line(l, 1); },
                 {{a0, a1}, {c0, c1}}, -1, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::function<TrackEdit(std::vector<TrackLine>&)> edit;
};

class RefusedEdits : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedEdits, LeaveTheLinesAlone)
{
    const std::vector<Line> before{{a0, a1, a2}, {b0, b1}};
    std::vector<TrackLine> lines = make_lines(before);
    EXPECT_FALSE(GetParam().edit(lines).done);
    EXPECT_EQ(read_lines(lines), before);
}

// Apart from joining a line to itself, the indices sit just outside the valid ranges for lines of
// 3 and 2 vertices. An insert accepts -1, so its case uses -2, but a join refuses -1. A split of
// the first line needs 1 or 2, as no segment ends at vertex 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedEdits,
    testing::Values(RefusedCase{"move_past_end", [](auto& l) { return move_vertex(l, 0, 3, P); }},
                    RefusedCase{"move_no_line", [](auto& l) { return move_vertex(l, 2, 0, P); }},
                    RefusedCase{"insert_before_front", [](auto& l) { return insert_vertex(l, 0, -2, P); }},
                    RefusedCase{"join_itself", [](auto& l) { return join_track_lines(l, 0, 2, 0, 0); }},
                    RefusedCase{"join_missing_vertex", [](auto& l) { return join_track_lines(l, 0, 2, 1, 2); }},
                    RefusedCase{"join_front_extension", [](auto& l) { return join_track_lines(l, 0, -1, 1, 0); }},
                    RefusedCase{"delete_negative", [](auto& l) { return delete_vertex(l, 0, -1); }},
                    RefusedCase{"split_at_zero", [](auto& l) { return split_track_line(l, 0, 0); }},
                    RefusedCase{"split_past_end", [](auto& l) { return split_track_line(l, 0, 3); }},
                    RefusedCase{"delete_line_negative", [](auto& l) { return delete_track_line(l, -1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackEdits, RefuseALineWhoseListsDrifted)
{
    std::vector<TrackLine> lines = make_lines({{a0, a1, a2}});
    // Three points are left with two elevations. Even a move of vertex 0, which still has its
    // elevation, must be refused, since the lists no longer match.
    lines[0].elevations.pop_back();
    EXPECT_FALSE(insert_vertex(lines, 0, 2, P).done);
    EXPECT_FALSE(move_vertex(lines, 0, 0, P).done);
    EXPECT_EQ(lines[0].points.size(), 3u);
}

}  // namespace
