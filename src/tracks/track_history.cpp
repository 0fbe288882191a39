#include "tracks/track_history.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

DegreeBox box_of(const std::vector<LatLon>& points)
{
    DegreeBox b;
    bool first = true;
    for (const LatLon& p : points) {
        // NaN compares false and is left out; the box still holds every other vertex.
        if (first) {
            if (p.lat == p.lat && p.lon == p.lon) {
                b = {p.lat, p.lat, p.lon, p.lon};
                first = false;
            }
            continue;
        }
        b.lat0 = std::min(b.lat0, p.lat);
        b.lat1 = std::max(b.lat1, p.lat);
        b.lon0 = std::min(b.lon0, p.lon);
        b.lon1 = std::max(b.lon1, p.lon);
    }
    return b;
}

// The boxes of the chunks of `points`, taken from `base` for the chunks it shares.
std::vector<DegreeBox> boxes_of(const SharedList<LatLon>& points, const StoredTrack* base)
{
    std::unordered_map<const void*, const DegreeBox*> known;
    if (base && base->boxes.size() == base->points.chunks().size())
        for (size_t i = 0; i < base->boxes.size(); ++i)
            known.emplace(base->points.chunks()[i].get(), &base->boxes[i]);
    std::vector<DegreeBox> boxes;
    boxes.reserve(points.chunks().size());
    for (const auto& chunk : points.chunks()) {
        const auto it = known.find(chunk.get());
        boxes.push_back(it != known.end() ? *it->second : box_of(*chunk));
    }
    return boxes;
}

}  // namespace

double DegreeBox::squared_distance_to(LatLon at) const
{
    if (lat0 > lat1)
        return std::numeric_limits<double>::infinity();
    const double dlat = at.lat < lat0 ? lat0 - at.lat : at.lat > lat1 ? at.lat - lat1 : 0.0;
    const double dlon = at.lon < lon0 ? lon0 - at.lon : at.lon > lon1 ? at.lon - lon1 : 0.0;
    return dlat * dlat + dlon * dlon;
}

std::optional<TrackLine::Changes> TrackLine::known_changes() const
{
    if (!changes || !stored || changes->points_data != points.data() || changes->points_size != points.size() ||
        changes->elevations_data != elevations.data() || changes->elevations_size != elevations.size())
        return std::nullopt;
    // Kept as noted, the start and the end may overlap (nothing changed: both are the whole
    // list); the end is cut back to what follows the start.
    Changes c = *changes;
    auto fit = [](ListChange& kept, size_t a, size_t b) {
        const size_t n = std::min(a, b);
        if (kept.front > n)
            return false;
        kept.back = std::min(kept.back, n - kept.front);
        return true;
    };
    if (!fit(c.points, points.size(), stored->points.size()) ||
        !fit(c.elevations, elevations.size(), stored->elevations.size()))
        return std::nullopt;
    return c;
}

void TrackLine::note_unchanged()
{
    changes = Changes{{points.size(), points.size()}, {elevations.size(), elevations.size()}, points.data(),
                      points.size(), elevations.data(), elevations.size()};
}

void TrackLine::note_edit(bool held, ListChange points_kept, ListChange elevations_kept, size_t points_before,
                          size_t elevations_before)
{
    if (!held || !changes || changes->points_size != points_before || changes->elevations_size != elevations_before) {
        changes.reset();
        return;
    }
    // What was kept of the lists before the edit, of what they shared with `stored`.
    auto narrow = [](ListChange& noted, ListChange kept) {
        noted.front = std::min(noted.front, kept.front);
        noted.back = std::min(noted.back, kept.back);
    };
    narrow(changes->points, points_kept);
    narrow(changes->elevations, elevations_kept);
    changes->points_data = points.data();
    changes->points_size = points.size();
    changes->elevations_data = elevations.data();
    changes->elevations_size = elevations.size();
}

namespace {

// For a line without a copy of its own (the second half of a split line, a line taken over
// from another), another line's copy that starts or ends as it does: what it shares with that
// one is shared, not copied.
const StoredTrack* kin_of(const TrackLine& line, const std::vector<std::shared_ptr<const StoredTrack>>& copies)
{
    if (line.points.empty())
        return nullptr;
    auto same = [](const LatLon& a, const LatLon& b) { return std::memcmp(&a, &b, sizeof(LatLon)) == 0; };
    for (const auto& copy : copies) {
        const StoredTrack* s = copy.get();
        if (!s || s->points.chunks().empty() || s->points.chunks().front()->empty() || s->points.chunks().back()->empty())
            continue;
        if (same(s->points.chunks().front()->front(), line.points.front()) ||
            same(s->points.chunks().back()->back(), line.points.back()))
            return s;
    }
    return nullptr;
}

TrackSnapshot snapshot(std::vector<TrackLine>& lines, bool as_noted)
{
    TrackSnapshot snapshot;
    snapshot.reserve(lines.size());
    // The lines' copies as they were before this one.
    std::vector<std::shared_ptr<const StoredTrack>> copies;
    for (const TrackLine& line : lines)
        copies.push_back(line.stored);
    for (TrackLine& line : lines) {
        const StoredTrack* base = line.stored ? line.stored.get() : kin_of(line, copies);
        const auto known = as_noted ? line.known_changes() : std::nullopt;
        std::shared_ptr<const StoredTrack> stored;
        if (known && known->points.front == line.points.size() && known->points.front == base->points.size() &&
            known->elevations.front == line.elevations.size() && known->elevations.front == base->elevations.size()) {
            stored = line.stored;  // nothing changed since
        } else {
            StoredTrack copy;
            if (known) {
                copy.points = SharedList<LatLon>::copy_known(line.points, base->points, known->points.front, known->points.back);
                copy.elevations = SharedList<double>::copy_known(line.elevations, base->elevations,
                                                                 known->elevations.front, known->elevations.back);
            } else {
                copy.points = SharedList<LatLon>::copy_of(line.points, base ? &base->points : nullptr);
                copy.elevations = SharedList<double>::copy_of(line.elevations, base ? &base->elevations : nullptr);
            }
            copy.boxes = boxes_of(copy.points, base);
            stored = std::make_shared<const StoredTrack>(std::move(copy));
        }
        line.stored = stored;
        line.note_unchanged();
        snapshot.push_back(std::move(stored));
    }
    return snapshot;
}

}  // namespace

TrackSnapshot snapshot_of(std::vector<TrackLine>& lines)
{
    return snapshot(lines, false);
}

TrackSnapshot snapshot_as_noted(std::vector<TrackLine>& lines)
{
    return snapshot(lines, true);
}

namespace {

// How many of the first n elements of a and b are bytewise equal, from the start or from the end.
template <typename T>
size_t leading_equal(const T* a, const T* b, size_t n)
{
    constexpr size_t block = 256;
    size_t i = 0;
    while (i + block <= n && std::memcmp(a + i, b + i, block * sizeof(T)) == 0)
        i += block;
    while (i < n && std::memcmp(a + i, b + i, sizeof(T)) == 0)
        ++i;
    return i;
}

template <typename T>
size_t trailing_equal(const T* a, const T* b, size_t n)
{
    constexpr size_t block = 256;
    size_t i = 0;
    while (i + block <= n && std::memcmp(a + n - i - block, b + n - i - block, block * sizeof(T)) == 0)
        i += block;
    while (i < n && std::memcmp(a + n - i - 1, b + n - i - 1, sizeof(T)) == 0)
        ++i;
    return i;
}

// How many elements `live` (whose copy is `copy`) and `target` share at their start and at their
// end: first by the chunks the two copies share, then element by element.
template <typename T>
ListChange common_ends(const std::vector<T>& live, const SharedList<T>& copy, const SharedList<T>& target)
{
    const auto& a = copy.chunks();
    const auto& b = target.chunks();
    const size_t limit = std::min(live.size(), target.size());
    ListChange same;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i] && same.front + a[i]->size() <= limit)
        same.front += a[i++]->size();
    size_t j = 0;
    while (j < a.size() && j < b.size() && a[a.size() - 1 - j] == b[b.size() - 1 - j] &&
           same.front + same.back + a[a.size() - 1 - j]->size() <= limit)
        same.back += a[a.size() - 1 - j++]->size();
    // Element by element past the shared chunks, in the target's chunks.
    for (size_t c = i; c < b.size(); ++c) {
        const size_t len = std::min(b[c]->size(), limit - same.front - same.back);
        const size_t k = leading_equal(live.data() + same.front, b[c]->data(), len);
        same.front += k;
        if (k < b[c]->size())
            break;
    }
    for (size_t c = b.size() - j; c-- > 0;) {
        const size_t len = std::min(b[c]->size(), limit - same.front - same.back);
        const size_t k =
            trailing_equal(live.data() + live.size() - same.back - len, b[c]->data() + b[c]->size() - len, len);
        same.back += k;
        if (k < b[c]->size())
            break;
    }
    return same;
}

// The elements of `target` from `from` to `to`, written to `out`.
template <typename T>
void copy_range(const SharedList<T>& target, size_t from, size_t to, T* out)
{
    size_t at = 0;
    for (const auto& c : target.chunks()) {
        const size_t end = at + c->size();
        if (end > from && at < to) {
            const size_t a = std::max(from, at), b = std::min(to, end);
            std::copy(c->begin() + std::ptrdiff_t(a - at), c->begin() + std::ptrdiff_t(b - at), out);
            out += b - a;
        }
        at = end;
        if (at >= to)
            break;
    }
}

// `live` becomes `target`, keeping its first `same.front` and last `same.back` elements.
template <typename T>
void replace_middle(std::vector<T>& live, const SharedList<T>& target, ListChange same)
{
    const size_t old_end = live.size() - same.back, new_end = target.size() - same.back;
    if (new_end > old_end)
        live.insert(live.begin() + std::ptrdiff_t(old_end), new_end - old_end, T{});
    else
        live.erase(live.begin() + std::ptrdiff_t(new_end), live.begin() + std::ptrdiff_t(old_end));
    copy_range(target, same.front, new_end, live.data() + same.front);
}

}  // namespace

std::optional<ListChange> restore_in_place(TrackLine& line, const std::shared_ptr<const StoredTrack>& target,
                                           size_t limit)
{
    const auto known = line.known_changes();
    if (!known || !target || known->points.front != line.points.size() ||
        known->elevations.front != line.elevations.size())
        return std::nullopt;
    const StoredTrack& now = *line.stored;
    const ListChange points = common_ends(line.points, now.points, target->points);
    const ListChange elevations = common_ends(line.elevations, now.elevations, target->elevations);
    auto middle = [](size_t a, size_t b, ListChange same) { return std::max(a, b) - same.front - same.back; };
    if (middle(line.points.size(), target->points.size(), points) > limit ||
        middle(line.elevations.size(), target->elevations.size(), elevations) > limit)
        return std::nullopt;
    replace_middle(line.points, target->points, points);
    replace_middle(line.elevations, target->elevations, elevations);
    line.stored = target;
    line.note_unchanged();
    return points;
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
