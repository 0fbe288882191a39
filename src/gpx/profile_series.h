#pragma once

#include <memory>
#include <vector>

#include "common/latlon.h"
#include "tracks/shared_list.h"
#include "tracks/track_line.h"

// The profile of the track lines (as track_profile() makes it), kept from one computation to
// the next so that a replot after an edit measures again only what the edit changed.
//
// It works from a snapshot of the lines (snapshot_of(), as the undo history takes them),
// whose chunks are shared with the history's copies and with the snapshot before: each
// chunk carries the geodesic distances between its neighbouring vertices, and the next
// computation measures only the chunks it has not seen (by identity, or by contents where a
// chunk came back as a copy). The running total is then summed in the same order as from
// scratch, so the figures are exactly the same.
//
// A snapshot is immutable, so the computation may run on another thread than the one that
// edits the lines; one ProfileSeries is used by one thread at a time.
class ProfileSeries {
public:
    // Distances in km (cumulative, the gap between two lines counts) and elevations in m.
    void compute(const TrackSnapshot& lines, std::vector<double>& distances, std::vector<double>& elevations);
    // The distances alone (the elevations are the lines' own, in order).
    void compute(const TrackSnapshot& lines, std::vector<double>& distances);
    // Forgets what the last computation kept.
    void clear() { lines_.clear(); }

    // Segment distances measured anew by the last computation (for tests and benchmarks).
    size_t measured() const { return measured_; }

private:
    using Chunk = SharedList<LatLon>::Chunk;
    using Steps = std::shared_ptr<const std::vector<double>>;
    struct Piece {
        Chunk points;
        Steps steps;  // steps[j]: metres from vertex j - 1 to vertex j of the chunk; steps[0] unused
    };
    using Line = std::vector<Piece>;

    std::vector<Line> lines_;
    size_t measured_ = 0;
};
