#pragma once

#include <memory>
#include <vector>

#include "common/latlon.h"
#include "map/map_objects.h"
#include "tracks/shared_list.h"

// One track line as kept in the undo history: independent copies of its two lists.
struct StoredTrack {
    SharedList<LatLon> points;
    SharedList<double> elevations;
};

// One editable track: its vertices, an elevation per vertex, and the red line on the map.
struct TrackLine {
    std::vector<LatLon> points;
    std::vector<double> elevations;  // always as many as points
    PathRef path;
    // The copy of this line most recently put into the undo history; the next copy shares
    // its unchanged chunks. Only an aid to memory: a stale one is merely shared less.
    std::shared_ptr<const StoredTrack> stored = {};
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
