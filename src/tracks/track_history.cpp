#include "tracks/track_history.h"


TrackSnapshot snapshot_of(std::vector<TrackLine>& lines)
{
    TrackSnapshot snapshot;
    snapshot.reserve(lines.size());
    for (TrackLine& line : lines) {
        const StoredTrack* base = line.stored.get();
        auto stored = std::make_shared<const StoredTrack>(
            StoredTrack{SharedList<LatLon>::copy_of(line.points, base ? &base->points : nullptr),
                        SharedList<double>::copy_of(line.elevations, base ? &base->elevations : nullptr)});
        line.stored = stored;
        snapshot.push_back(std::move(stored));
    }
    return snapshot;
}

void push_snapshot(std::vector<TrackSnapshot>& history, TrackSnapshot snapshot)
{
    history.push_back(std::move(snapshot));
    while (history.size() > history_limit)
        history.erase(history.begin());
}

TrackRecord record_of(const StoredTrack& stored)
{
    return {stored.points.to_vector(), stored.elevations.to_vector()};
}
