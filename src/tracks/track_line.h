#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/latlon.h"
#include "map/map_objects.h"
#include "tracks/shared_list.h"

// The smallest box in degrees around some vertices (empty: lat0 > lat1).
struct DegreeBox {
    double lat0 = 1, lat1 = 0, lon0 = 1, lon1 = 0;
    // The squared distance (as squared_distance takes it) from `at` to the nearest point of
    // the box; never more than that to any vertex in it.
    double squared_distance_to(LatLon at) const;
};

// One track line as kept in the undo history: independent copies of its two lists, and the
// box around each chunk of the vertices (what picking skips far from the pointer).
struct StoredTrack {
    SharedList<LatLon> points;
    SharedList<double> elevations;
    std::vector<DegreeBox> boxes = {};  // one per chunk of points
};

// Which part of a list may differ from another: all but its first `front` and last `back`
// elements.
struct ListChange {
    size_t front = 0, back = 0;
};

// One editable track: its vertices, an elevation per vertex, and the red line on the map.
struct TrackLine {
    std::vector<LatLon> points;
    std::vector<double> elevations;  // always as many as points
    PathRef path;
    // The copy of this line most recently put into the undo history; the next copy shares
    // its unchanged chunks.
    std::shared_ptr<const StoredTrack> stored = {};

    // What the edits of track_edits.h changed since `stored` was taken, so that the next copy,
    // the redrawn line and picking need not compare or read a million vertices. It holds only
    // for the lists it was noted for (the same buffers at the same sizes): code that changes
    // the lists in place by other means calls forget_changes().
    struct Changes {
        ListChange points, elevations;
        const LatLon* points_data = nullptr;
        size_t points_size = 0;
        const double* elevations_data = nullptr;
        size_t elevations_size = 0;
    };
    std::optional<Changes> changes = {};

    // The noted changes, when they hold for the lists as they are and there is a `stored`.
    std::optional<Changes> known_changes() const;
    // The lists equal `stored`.
    void note_unchanged();
    // After an edit that kept the first `front` and last `back` elements of each list as they
    // were; `held`: the noted changes held before it (known_changes() then), else they go.
    void note_edit(bool held, ListChange points_kept, ListChange elevations_kept, size_t points_before,
                   size_t elevations_before);
    void forget_changes() { changes.reset(); }
};

struct TrackRecord {
    std::vector<LatLon> points;
    std::vector<double> elevations;
    friend bool operator==(const TrackRecord&, const TrackRecord&) = default;
};

// A copy of every track line, in order, taken before an edit. Records are never changed
// once made, so snapshots share them and their chunks freely.
using TrackSnapshot = std::vector<std::shared_ptr<const StoredTrack>>;

// The edits of the track editor as plain operations on the list of track lines. Each keeps
// points and elevations aligned and removes a line left with fewer than two vertices; the
// caller takes the removed lines' paths off the map and redraws the changed ones.
struct TrackEdit {
    bool done = false;              // false: the indices did not fit the lines; nothing changed
    std::vector<TrackLine> removed;  // taken out of the list, in the order they went
    std::vector<int> changed;        // indices after the edit of lines whose vertices changed
    int appended = 0;                // lines added at the end of the list
    int line = -1;                   // the edited line's index after the edit; -1 when it went
};

enum class TrackEditAction { None, Move, Add, Merge };
