#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "gpx/elevation_profile.h"
#include "gpx/profile_series.h"
#include "gpx/profile_worker.h"
#include "tracks/track_edits.h"
#include "tracks/track_history.h"

// The profile kept between replots equals the one computed from scratch, to the last bit,
// after every kind of edit, undo and redo, and after lines come and go; and a local edit
// measures again only around itself.
namespace {

TrackLine random_line(std::mt19937& rng, size_t n, LatLon at)
{
    std::normal_distribution<double> step(0, 0.0002);
    TrackLine t;
    for (size_t i = 0; i < n; ++i) {
        at.lat += step(rng);
        at.lon += 0.000002 + step(rng);
        t.points.push_back(at);
        t.elevations.push_back(100 + 40 * std::sin(double(i) / 500));
    }
    return t;
}

struct Editing {
    std::vector<TrackLine> lines;
    std::vector<TrackSnapshot> undo, redo;

    void restore(const TrackSnapshot& snapshot)
    {
        lines.clear();
        for (const auto& stored : snapshot) {
            TrackRecord record = record_of(*stored);
            lines.push_back(TrackLine{std::move(record.points), std::move(record.elevations), {}, stored});
        }
    }
    // An edit as the editor makes it: the lines' copy into the history first.
    void edit(const std::function<TrackEdit(std::vector<TrackLine>&)>& f)
    {
        push_snapshot(undo, snapshot_of(lines));
        redo.clear();
        ASSERT_TRUE(f(lines).done);
    }
    void step_back(std::vector<TrackSnapshot>& from, std::vector<TrackSnapshot>& to)
    {
        ASSERT_FALSE(from.empty());
        to.push_back(snapshot_of(lines));
        const TrackSnapshot s = from.back();
        from.pop_back();
        restore(s);
    }
};

}  // namespace

TEST(ProfileSeries, EqualsTheProfileFromScratchAfterEveryEdit)
{
    std::mt19937 rng(11);
    Editing ed;
    ed.lines.push_back(random_line(rng, 30'000, {37.5, 126.9}));
    ed.lines.push_back(random_line(rng, 9'000, {37.6, 127.0}));
    ed.lines.push_back(random_line(rng, 3, {37.7, 127.1}));
    const LatLon somewhere{37.55, 126.95};
    const size_t local = 3 * SharedList<LatLon>::chunk_size;  // at most what a local edit measures

    struct Step {
        std::string name;
        std::function<void(Editing&)> run;
        bool local;  // measures only around the edit
    };
    const std::vector<Step> steps{
        {"first profile", [](Editing&) {}, false},
        {"unchanged", [](Editing&) {}, true},
        {"move", [&](Editing& e) { e.edit([&](auto& l) { return move_vertex(l, 0, 15'000, somewhere); }); }, true},
        {"move again", [&](Editing& e) { e.edit([&](auto& l) { return move_vertex(l, 0, 15'001, somewhere); }); }, true},
        {"add", [&](Editing& e) { e.edit([&](auto& l) { return insert_vertex(l, 0, 7'000, somewhere); }); }, true},
        {"add at the start", [&](Editing& e) { e.edit([&](auto& l) { return insert_vertex(l, 1, -1, somewhere); }); },
         true},
        {"delete", [&](Editing& e) { e.edit([&](auto& l) { return delete_vertex(l, 0, 20'000); }); }, true},
        {"delete the last", [&](Editing& e) { e.edit([&](auto& l) { return delete_vertex(l, 0, 29'999); }); }, true},
        {"undo", [](Editing& e) { e.step_back(e.undo, e.redo); }, true},
        {"undo again", [](Editing& e) { e.step_back(e.undo, e.redo); }, true},
        {"redo", [](Editing& e) { e.step_back(e.redo, e.undo); }, true},
        {"split", [&](Editing& e) { e.edit([&](auto& l) { return split_track_line(l, 0, 12'000); }); }, true},
        // The merged line's second part is copied afresh, and measured once more.
        {"merge", [&](Editing& e) { e.edit([&](auto& l) { return join_track_lines(l, 1, 9'000, 2, 0); }); }, false},
        {"move after the merge",
         [&](Editing& e) { e.edit([&](auto& l) { return move_vertex(l, 1, 100, somewhere); }); }, true},
        {"undo the move", [](Editing& e) { e.step_back(e.undo, e.redo); }, true},
        {"merge reversed", [&](Editing& e) { e.edit([&](auto& l) { return join_track_lines(l, 0, 0, 2, 0); }); }, false},
        {"delete a line", [&](Editing& e) { e.edit([&](auto& l) { return delete_track_line(l, 0); }); }, true},
        {"a line added in front",
         [&](Editing& e) { e.lines.insert(e.lines.begin(), random_line(rng, 5'000, {37.4, 126.8})); }, false},
        {"a line added at the end", [&](Editing& e) { e.lines.push_back(random_line(rng, 100, {37.8, 127.2})); },
         false},
        {"elevations only", [](Editing& e) { e.lines[0].elevations[10] = -5; }, true},
        {"undo everything",
         [](Editing& e) {
             while (!e.undo.empty())
                 e.step_back(e.undo, e.redo);
         },
         false},
        {"all lines gone", [](Editing& e) { e.lines.clear(); }, true},
        {"lines again", [&](Editing& e) { e.lines.push_back(random_line(rng, 2, {37.5, 126.9})); }, false},
    };

    ProfileSeries series;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run(ed);
        std::vector<double> d, e, d0, e0;
        series.compute(snapshot_of(ed.lines), d, e);
        track_profile(ed.lines, d0, e0);
        ASSERT_EQ(d.size(), d0.size());
        for (size_t i = 0; i < d.size(); ++i)
            ASSERT_EQ(std::memcmp(&d[i], &d0[i], sizeof(double)), 0) << "distance " << i << ": " << d[i] << " " << d0[i];
        EXPECT_EQ(e, e0);
        if (step.local)
            EXPECT_LE(series.measured(), local);
    }
}

// The worker's plot of a snapshot, its elevations read straight from the chunks, is the chart
// a plot from scratch gives: the same thinned points and summary, over lines of several
// chunks, a short line and a line whose elevations fall short; a burst of requests is
// answered for the last one.
TEST(ProfileWorker, PlotsWhatAPlotFromScratchWould)
{
    std::mt19937 rng(5);
    std::vector<TrackLine> lines;
    lines.push_back(random_line(rng, 20'000, {37.5, 126.9}));
    lines.push_back(random_line(rng, 2, {37.6, 127.0}));
    lines.push_back(random_line(rng, 9'000, {37.7, 127.1}));
    for (int columns : {300, 1600}) {
        SCOPED_TRACE(columns);
        std::mutex m;
        std::condition_variable cv;
        std::vector<ProfilePlot> plots;
        {
            ProfileWorker worker([&](ProfilePlot p) {
                std::lock_guard lock(m);
                plots.push_back(std::move(p));
                cv.notify_one();
            });
            worker.request(1, snapshot_of(lines), columns);
            worker.request(2, snapshot_of(lines), columns);
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !plots.empty() && plots.back().generation == 2; }));
        }
        std::vector<double> d, e;
        track_profile(lines, d, e);
        const ProfilePlot& plot = plots.back();
        EXPECT_EQ(plot.distances, d);
        EXPECT_EQ(plot.points, reduce_profile(d, e, columns));
        EXPECT_EQ(plot.summary, profile_summary(d, e));
    }

    // A stored line with fewer elevations than vertices reads 0 for the rest.
    auto stored = std::make_shared<StoredTrack>(StoredTrack{
        SharedList<LatLon>::copy_of({{37.5, 126.9}, {37.5001, 126.9}, {37.5002, 126.9}}), SharedList<double>::copy_of({50})});
    std::optional<ProfilePlot> got;
    std::mutex m;
    std::condition_variable cv;
    ProfileWorker worker([&](ProfilePlot p) {
        std::lock_guard lock(m);
        got = std::move(p);
        cv.notify_one();
    });
    worker.request(1, TrackSnapshot{stored}, 100);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.has_value(); }));
    ASSERT_EQ(got->points.size(), 3u);
    EXPECT_EQ(got->points[0].y(), 50);
    EXPECT_EQ(got->points[1].y(), 0);
    EXPECT_EQ(got->points[2].y(), 0);
}
