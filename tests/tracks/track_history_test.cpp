#include <random>
#include <set>

#include <gtest/gtest.h>

#include "tracks/track_history.h"

namespace {

TrackLine long_line(size_t n)
{
    TrackLine t;
    for (size_t i = 0; i < n; ++i) {
        t.points.push_back({37.0 + double(i) * 1e-5, 127.0 + double(i % 7) * 1e-5});
        t.elevations.push_back(double(i % 1000));
    }
    return t;
}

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
    EXPECT_EQ(shared_chunks(*first[0], *moved[0]), chunks - 1);
    EXPECT_EQ(moved[0]->elevations.chunks(), first[0]->elevations.chunks());

    lines[0].points.insert(lines[0].points.begin(), {1, 1});
    lines[0].elevations.insert(lines[0].elevations.begin(), 0.0);
    const TrackSnapshot inserted = snapshot_of(lines);
    EXPECT_GE(shared_chunks(*moved[0], *inserted[0]), chunks - 1);
    EXPECT_EQ(record_of(*first[0]), (TrackRecord{long_line(100000).points, long_line(100000).elevations}));
}

TEST(TrackHistory, KeepsTheFiftyNewest)
{
    std::vector<TrackSnapshot> history;
    for (int i = 0; i < 51; ++i) {
        std::vector<TrackLine> lines{long_line(size_t(i + 1))};
        push_snapshot(history, snapshot_of(lines));
    }
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front()[0]->points.size(), 2u);
    EXPECT_EQ(history.back()[0]->points.size(), 51u);
}

}  // namespace
