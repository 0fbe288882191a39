#pragma once

#include <QPointF>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "gpx/profile_series.h"
#include "tracks/track_line.h"

// What the chart shows of a profile: the thinned points, the summary, and the distances of
// every vertex (for the point under the pointer).
struct ProfilePlot {
    unsigned generation = 0;          // of the request it answers
    std::vector<QPointF> points;      // (km, m), thinned to the chart's width
    int columns = 0;                  // the width it was thinned to
    QString summary;
    std::vector<double> distances;    // km, one per vertex of the lines
    double cpu_ms = 0;                // what computing it took on the worker
};

// Computes the profile of track lines away from the program's thread: the kept distances
// (ProfileSeries), the thinning to the chart's width and the summary, reading the
// elevations straight from the snapshot. Requests carry an
// immutable snapshot of the lines; a request made while one is being computed replaces any
// still waiting, so a burst of edits is computed once more at most. The finished plot is
// handed to `deliver` on the worker's thread; the caller posts it to its own.
//
// The thread starts with the object and is stopped and joined when it goes.
class ProfileWorker {
public:
    explicit ProfileWorker(std::function<void(ProfilePlot)> deliver);
    ~ProfileWorker();
    ProfileWorker(const ProfileWorker&) = delete;
    ProfileWorker& operator=(const ProfileWorker&) = delete;

    // Computes the profile of `lines` thinned to `columns`.
    void request(unsigned generation, TrackSnapshot lines, int columns);
    // Lets go of the kept distances (the lines are gone) and of any request still waiting.
    void forget();
    // A list of distances no longer wanted, for the next plot to fill (a million entries
    // need not be allocated and touched afresh for every replot).
    void recycle(std::vector<double> distances);

private:
    struct Request {
        unsigned generation = 0;
        TrackSnapshot lines;
        int columns = 0;
        bool compute = true;  // false: only the forget
        bool forget = false;
    };
    void run();

    std::function<void(ProfilePlot)> deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> waiting_;
    std::vector<double> spare_;
    bool stopping_ = false;
    ProfileSeries series_;  // only the worker's thread touches it
    std::thread thread_;
};
