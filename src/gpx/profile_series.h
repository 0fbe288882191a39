#pragma once

#include <memory>
#include <vector>

#include "common/latlon.h"
#include "tracks/shared_list.h"
#include "tracks/track_line.h"

// The profile of the track lines (as track_profile() makes it), kept from one computation to
// the next so that a replot after an edit measures again only what the edit changed.
//
// Each line's vertices are held as chunks, shared where possible with the line's copy in the
// undo history, and each chunk carries the geodesic distances between its neighbouring
// vertices. The next computation copies the lines the same way, reusing every chunk whose
// vertices lie unchanged at the start or the end of a line (of the line's history copy or of
// a line of the last computation); only the new chunks are measured. The running total is
// then summed in the same order as from scratch, so the figures are exactly the same.
class ProfileSeries {
public:
    // Distances in km (cumulative, the gap between two lines counts) and elevations in m.
    void compute(const std::vector<TrackLine>& lines, std::vector<double>& distances, std::vector<double>& elevations);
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

    static Line copy_line(const std::vector<LatLon>& live, const std::vector<const std::vector<Chunk>*>& bases);

    std::vector<Line> lines_;
    size_t measured_ = 0;
};
