/*
 * Checks the undo snapshots of track lines: they keep the lines as taken, share unchanged chunks
 * with earlier snapshots, and the history is capped. Random edits with fixed seeds run against
 * full copies kept beside the snapshots. snapshot_of compares a line with its stored copy, while
 * snapshot_as_noted trusts the changes that the edit functions noted, so a line changed directly
 * may have to forget its notes first. The same random edits test restoring in place and the
 * limited nearest-vertex search against plain reference results.
 */
#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "tracks/track_edits.h"
#include "tracks/track_history.h"
#include "tracks/track_picking.h"

namespace {

// Latitude rises with the index, so no two vertices share a position and a shifted or swapped
// vertex shows up in a comparison.
TrackLine long_line(size_t n)
{
    TrackLine t;
    for (size_t i = 0; i < n; ++i) {
        t.points.push_back({37.0 + double(i) * 1e-5, 127.0 + double(i % 7) * 1e-5});
        t.elevations.push_back(double(i % 1000));
    }
    return t;
}

// Counts b's position chunks that are the same objects as chunks of a; equal contents in separate
// memory do not count. Elevation chunks are not looked at.
size_t shared_chunks(const StoredTrack& a, const StoredTrack& b)
{
    std::set<const void*> in_a;
    for (const auto& c : a.points.chunks())
        in_a.insert(c.get());
    size_t n = 0;
    for (const auto& c : b.points.chunks())
        n += in_a.count(c.get());
    return n;
}

TEST(TrackHistory, SnapshotsStayAsTakenThroughRandomEdits)
{
    std::mt19937 rng(7);
    std::vector<TrackLine> lines{long_line(20000), long_line(3)};
    std::vector<TrackSnapshot> history;
    std::vector<std::vector<TrackRecord>> expected;
    for (int round = 0; round < 60; ++round) {
        std::vector<TrackRecord> now;
        for (const TrackLine& t : lines)
            now.push_back({t.points, t.elevations});
        expected.push_back(now);
        // Taken before this round's edit, from the same state as expected. The edits below write
        // to the lists directly and note nothing, so the snapshot must find them by comparing.
        push_snapshot(history, snapshot_of(lines));
        TrackLine& t = lines[size_t(rng() % lines.size())];
        const size_t at = rng() % t.points.size();
        switch (rng() % 4) {
        case 0: t.points[at].lat += 1; break;
        case 1:
            t.points.insert(t.points.begin() + std::ptrdiff_t(at), {1, 2});
            t.elevations.insert(t.elevations.begin() + std::ptrdiff_t(at), 3.0);
            break;
        case 2:
            if (t.points.size() > 2) {
                t.points.erase(t.points.begin() + std::ptrdiff_t(at));
                t.elevations.erase(t.elevations.begin() + std::ptrdiff_t(at));
            }
            break;
        case 3:
            std::reverse(t.points.begin(), t.points.end());
            t.elevations[at] = -1;
            break;
        }
    }
    ASSERT_EQ(history.size(), history_limit);
    // 60 rounds against a limit of 50: the ten oldest snapshots were dropped from history, so
    // their copies go too.
    expected.erase(expected.begin(), expected.end() - std::ptrdiff_t(history_limit));
    for (size_t i = 0; i < history.size(); ++i) {
        ASSERT_EQ(history[i].size(), expected[i].size());
        for (size_t j = 0; j < history[i].size(); ++j)
            EXPECT_EQ(record_of(*history[i][j]), expected[i][j]) << "snapshot " << i << " line " << j;
    }
}

TEST(TrackHistory, EditedLineSharesEverythingButTheEditedChunk)
{
    std::vector<TrackLine> lines{long_line(100000)};
    const TrackSnapshot first = snapshot_of(lines);
    const size_t chunks = first[0]->points.chunks().size();

    lines[0].points[50000].lat = 0;
    const TrackSnapshot moved = snapshot_of(lines);
    // One vertex changed in place touches one chunk of positions; the elevations must go on
    // sharing all of theirs.
    EXPECT_EQ(shared_chunks(*first[0], *moved[0]), chunks - 1);
    EXPECT_EQ(moved[0]->elevations.chunks(), first[0]->elevations.chunks());

    lines[0].points.insert(lines[0].points.begin(), {1, 1});
    lines[0].elevations.insert(lines[0].elevations.begin(), 0.0);
    const TrackSnapshot inserted = snapshot_of(lines);
    // The insert at the front shifts all the old vertices by one index. Their chunks must still be
    // shared, so chunks cannot be tied to fixed index ranges.
    EXPECT_GE(shared_chunks(*moved[0], *inserted[0]), chunks - 1);
    EXPECT_EQ(record_of(*first[0]), (TrackRecord{long_line(100000).points, long_line(100000).elevations}));
}

// The editor's own copies trust what the edits noted instead of comparing, and picking and
// undo in place lean on the same notes: through every kind of edit, the copies must hold the
// lines as they were, the in-place restore must give the target's lists, and the snap must be
// the one a full scan finds.
TEST(TrackHistory, NotedEditsGiveWhatComparingGives)
{
    std::mt19937 rng(11);
    std::vector<TrackLine> lines{long_line(30000), long_line(9000), long_line(5)};
    std::vector<TrackSnapshot> copies;
    auto records = [](const std::vector<TrackLine>& ls) {
        std::vector<TrackRecord> out;
        for (const TrackLine& t : ls)
            out.push_back({t.points, t.elevations});
        return out;
    };
    auto pick = [&](size_t l) { return int(rng() % lines[l].points.size()); };
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const std::vector<TrackRecord> expected = records(lines);
        const TrackSnapshot copy = snapshot_as_noted(lines);
        ASSERT_EQ(copy.size(), expected.size());
        for (size_t i = 0; i < copy.size(); ++i) {
            EXPECT_EQ(record_of(*copy[i]), expected[i]) << "line " << i;
            EXPECT_EQ(copy[i]->boxes.size(), copy[i]->points.chunks().size());
        }
        copies.push_back(copy);

        const int p = int(rng() % lines.size());
        const LatLon far{37.0 + double(rng() % 1000) * 1e-4, 127.0 + double(rng() % 1000) * 1e-4};
        switch (rng() % 9) {
        case 0: move_vertex(lines, p, pick(size_t(p)), far); break;
        // pick gives 0 to size - 1, so this runs from -1, the front, to size - 2.
        case 1: insert_vertex(lines, p, pick(size_t(p)) - 1, far); break;
        case 2: insert_on_segment(lines, p, std::max(1, pick(size_t(p))), far, 0.3); break;
        case 3: delete_vertex(lines, p, pick(size_t(p))); break;
        case 4:
            // With three vertices or more, at least one part of a split keeps two and stays a
            // line; splitting two vertices would drop both parts.
            if (lines[size_t(p)].points.size() > 2)
                split_track_line(lines, p, std::max(1, pick(size_t(p))));
            break;
        case 5:
            if (lines.size() > 1) {
                const int c = (p + 1) % int(lines.size());
                // About a third of the joins are made to start from the first vertex, which
                // reverses the selected line. A random index would rarely hit it on a long line.
                join_track_lines(lines, p, rng() % 3 == 0 ? 0 : pick(size_t(p)), c, pick(size_t(c)));
            }
            break;
        case 6:
            if (lines.size() > 2)
                delete_track_line(lines, p);
            break;
        case 7: {
            // Undo in place to a recent copy, as the editor does after taking its own copy.
            const TrackSnapshot& target = copies[copies.size() - 1 - rng() % std::min<size_t>(copies.size(), 3)];
            snapshot_as_noted(lines);
            for (size_t i = 0; i < lines.size() && i < target.size(); ++i) {
                const TrackRecord want = record_of(*target[i]);
                // The restore may refuse, and then nothing is checked. When it succeeds, the line
                // must also hold the target itself as its stored copy.
                if (restore_in_place(lines[i], target[i], 4096)) {
                    EXPECT_EQ((TrackRecord{lines[i].points, lines[i].elevations}), want) << "line " << i;
                    EXPECT_EQ(lines[i].stored, target[i]);
                }
            }
            break;
        }
        case 8:
            lines.push_back(long_line(3000 + rng() % 3000));
            break;
        }
        // The snap near a vertex, and far from all.
        const size_t l = rng() % lines.size();
        const LatLon near = lines[l].points[size_t(pick(l))];
        for (const LatLon at : {LatLon{near.lat + 2e-6, near.lon}, LatLon{10, 10}}) {
            const auto full = nearest_vertex(lines, at);
            const auto within = nearest_vertex_within(lines, at, 1e-10);
            // The limited search must agree with the full scan on whether a vertex is near enough,
            // then on the vertex and its exact distance. At {10, 10} the full scan still finds a
            // vertex, but the limit rules it out.
            ASSERT_EQ(within.has_value(), full && full->distance <= 1e-10);
            if (within) {
                EXPECT_EQ(within->line, full->line);
                EXPECT_EQ(within->index, full->index);
                EXPECT_EQ(within->distance, full->distance);
            }
        }
    }
}

// A line changed in place by other means forgets its notes; a plain copy compares anyway.
TEST(TrackHistory, ChangesOutsideTheEditsAreCompared)
{
    std::vector<TrackLine> lines{long_line(20000)};
    snapshot_as_noted(lines);
    move_vertex(lines, 0, 100, {1, 1});
    ASSERT_TRUE(lines[0].known_changes());
    lines[0].points.push_back({2, 2});  // another size: the notes no longer hold
    lines[0].elevations.push_back(0);
    EXPECT_FALSE(lines[0].known_changes());
    const TrackSnapshot copy = snapshot_as_noted(lines);
    EXPECT_EQ(record_of(*copy[0]), (TrackRecord{lines[0].points, lines[0].elevations}));

    lines[0].points[5000].lat = 3;  // in place, then forgotten as the notes ask
    // The size is unchanged, so the notes cannot tell by themselves that a vertex moved; without
    // this call the next noted snapshot would trust them.
    lines[0].forget_changes();
    EXPECT_EQ(record_of(*snapshot_as_noted(lines)[0]), (TrackRecord{lines[0].points, lines[0].elevations}));
    lines[0].points[6000].lat = 4;  // in place unnoted: a plain copy still compares
    EXPECT_EQ(record_of(*snapshot_of(lines)[0]), (TrackRecord{lines[0].points, lines[0].elevations}));
}

TEST(TrackHistory, KeepsTheFiftyNewest)
{
    std::vector<TrackSnapshot> history;
    for (int i = 0; i < 51; ++i) {
        // The vertex count tells the pushes apart: after 51 of them the line of 1 vertex is gone,
        // so the front has 2 and the back 51.
        std::vector<TrackLine> lines{long_line(size_t(i + 1))};
        push_snapshot(history, snapshot_of(lines));
    }
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front()[0]->points.size(), 2u);
    EXPECT_EQ(history.back()[0]->points.size(), 51u);
}

}  // namespace
