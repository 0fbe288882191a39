/*
 * Edits the list of track lines in place and reports the outcome in a TrackEdit: the line worked
 * on, the indices that changed, the lines taken out and the number appended. Every edit checks its
 * indices first and returns a default TrackEdit, with the list untouched, when they do not fit.
 * Points and elevations are kept the same length, and a surviving line is either told which
 * entries stayed or made to forget its notes. An edited line left with fewer than two vertices
 * moves into the result. Indices in the result refer to the list after the edit.
 */
#include "tracks/track_edits.h"

#include <algorithm>

namespace {

// A line whose lists drifted apart is left alone rather than edited further out of step.
bool has_line(const std::vector<TrackLine>& lines, int p)
{
    return p >= 0 && size_t(p) < lines.size() && lines[size_t(p)].points.size() == lines[size_t(p)].elevations.size();
}

// True also means the line is not empty, so callers can compute size() - 1 without wrapping below
// zero.
bool has_vertex(const std::vector<TrackLine>& lines, int p, int s)
{
    return has_line(lines, p) && s >= 0 && size_t(s) < lines[size_t(p)].points.size();
}

// Takes line i out of the list when it has fewer than two vertices; `shift` lists indices
// that must follow the removal.
bool drop_if_short(std::vector<TrackLine>& lines, TrackEdit& edit, int i, std::initializer_list<int*> shift)
{
    if (lines[size_t(i)].points.size() >= 2)
        return false;
    // Moved out rather than destroyed, so the caller still has the line when it updates the map.
    edit.removed.push_back(std::move(lines[size_t(i)]));
    lines.erase(lines.begin() + i);
    // With i = 1, indices 0, 1 and 2 become 0, -1 and 1.
    for (int* idx : shift)
        if (*idx > i)
            --*idx;
        else if (*idx == i)
            *idx = -1;
    for (int& c : edit.changed)
        if (c > i)
            --c;
    std::erase(edit.changed, i);
    return true;
}

// Notes on a line what an edit keeps of its lists (TrackLine::note_edit); made before the
// edit, told after it.
class Noting {
public:
    // Build this before touching the lists, because it records their old sizes. It holds a
    // reference to the line, so kept() must run before the list of lines is erased from or
    // appended to.
    explicit Noting(TrackLine& line)
        : line_(line), held_(line.known_changes().has_value()), points_(line.points.size()),
          elevations_(line.elevations.size())
    {
    }
    // A ListChange counts the untouched entries at the front, then those at the back.
    void kept(ListChange points, ListChange elevations) { line_.note_edit(held_, points, elevations, points_, elevations_); }
    void kept(ListChange both) { kept(both, both); }

private:
    TrackLine& line_;
    bool held_;
    size_t points_, elevations_;
};

// `noted`: the edit told the line what it kept; otherwise what it noted before goes.
TrackEdit finish_one(std::vector<TrackLine>& lines, int p, bool noted = false)
{
    if (!noted)
        lines[size_t(p)].forget_changes();
    TrackEdit edit;
    edit.done = true;
    edit.line = p;
    edit.changed.push_back(p);
    // If the line is dropped, edit.line becomes -1 and its entry leaves edit.changed.
    drop_if_short(lines, edit, p, {&edit.line});
    return edit;
}

}  // namespace

TrackEdit move_vertex(std::vector<TrackLine>& lines, int p, int s, LatLon to)
{
    if (!has_vertex(lines, p, s))
        return {};
    TrackLine& t = lines[size_t(p)];
    const size_t n = t.points.size();
    Noting noting(t);
    t.points[size_t(s)] = to;
    // Moving vertex 1 of 5 keeps 1 point before it and 3 after it; the elevations stay whole.
    noting.kept({size_t(s), n - 1 - size_t(s)}, {n, n});
    return finish_one(lines, p, true);
}

// Inserts after vertex s; s = -1 puts the new vertex in front of the first.
TrackEdit insert_vertex(std::vector<TrackLine>& lines, int p, int s, LatLon at)
{
    if (!has_line(lines, p) || s < -1 || s >= int(lines[size_t(p)].points.size()))
        return {};
    TrackLine& t = lines[size_t(p)];
    // The new vertex copies the elevation of vertex s, or of the first vertex when it goes in
    // front.
    const double elevation = s >= 0 ? t.elevations[size_t(s)] : (t.elevations.empty() ? 0.0 : t.elevations.front());
    const size_t n = t.points.size(), after = size_t(s + 1);
    Noting noting(t);
    t.points.insert(t.points.begin() + (s + 1), at);
    t.elevations.insert(t.elevations.begin() + (s + 1), elevation);
    noting.kept({after, n - after});
    return finish_one(lines, p, true);
}

// Inserts line c, from vertex k, after vertex s of line p. An end vertex k takes all of c,
// reversed if k is the last; an inner k takes only k to the end, and c keeps the rest. Joining A B
// C at s = 0 to D E F at k = 2 gives C B A F E D.
TrackEdit join_track_lines(std::vector<TrackLine>& lines, int p, int s, int c, int k)
{
    if (p == c || !has_vertex(lines, p, s) || !has_vertex(lines, c, k))
        return {};
    TrackLine& other = lines[size_t(c)];
    const size_t n_c = other.points.size();
    const bool full = k == 0 || size_t(k) == n_c - 1;
    std::vector<LatLon> pts;
    std::vector<double> elev;
    if (k == 0) {
        pts = other.points;
        elev = other.elevations;
    } else if (size_t(k) == n_c - 1) {
        pts.assign(other.points.rbegin(), other.points.rend());
        elev.assign(other.elevations.rbegin(), other.elevations.rend());
    } else {
        pts.assign(other.points.begin() + k, other.points.end());
        elev.assign(other.elevations.begin() + k, other.elevations.end());
    }

    TrackLine& t = lines[size_t(p)];
    Noting noting(t);
    // Reversing makes the old first vertex the last, so the other line's points can follow it.
    const bool reversed = s == 0;
    if (reversed) {
        std::reverse(t.points.begin(), t.points.end());
        std::reverse(t.elevations.begin(), t.elevations.end());
        s = int(t.points.size()) - 1;
    }
    const size_t n_p = t.points.size(), after = size_t(s + 1);
    t.points.insert(t.points.begin() + (s + 1), pts.begin(), pts.end());
    t.elevations.insert(t.elevations.begin() + (s + 1), elev.begin(), elev.end());
    // After a reversal the entries no longer sit where they did, so front and back counts would
    // not describe the change.
    if (reversed)
        t.forget_changes();
    else
        noting.kept({after, n_p - after});

    TrackEdit edit;
    edit.done = true;
    edit.line = p;
    if (full) {
        edit.removed.push_back(std::move(lines[size_t(c)]));
        lines.erase(lines.begin() + c);
        // Erasing c moves later lines down by one: with c = 0 and p = 2, the joined line is now 1.
        if (c < edit.line)
            --edit.line;
    } else {
        Noting cut(other);
        other.points.resize(size_t(k));
        other.elevations.resize(size_t(k));
        cut.kept({size_t(k), 0});
        edit.changed.push_back(c);
        drop_if_short(lines, edit, c, {&edit.line});
    }
    // Added last, once edit.line has its final value after a possible removal of c.
    edit.changed.push_back(edit.line);
    return edit;
}

// Deleting from a two-vertex line leaves one vertex, so the whole line is removed.
TrackEdit delete_vertex(std::vector<TrackLine>& lines, int p, int s)
{
    if (!has_vertex(lines, p, s))
        return {};
    TrackLine& t = lines[size_t(p)];
    const size_t n = t.points.size();
    Noting noting(t);
    t.points.erase(t.points.begin() + s);
    t.elevations.erase(t.elevations.begin() + s);
    noting.kept({size_t(s), n - 1 - size_t(s)});
    return finish_one(lines, p, true);
}

// Cuts the segment between vertices j - 1 and j. With 5 vertices and j = 2, the line keeps 0 and
// 1, and a new line gets 2, 3 and 4. A half with a single vertex does not stay in the list.
TrackEdit split_track_line(std::vector<TrackLine>& lines, int q, int j)
{
    if (!has_line(lines, q) || j < 1 || size_t(j) >= lines[size_t(q)].points.size())
        return {};
    TrackLine& t = lines[size_t(q)];
    TrackLine second;
    second.points.assign(t.points.begin() + j, t.points.end());
    second.elevations.assign(t.elevations.begin() + j, t.elevations.end());
    // The line's last history copy ends as the second half does: its next copy shares those chunks.
    second.stored = t.stored;
    t.points.resize(size_t(j));
    t.elevations.resize(size_t(j));
    // Runs before push_back, which may reallocate the list and invalidate t.
    TrackEdit edit = finish_one(lines, q);
    if (second.points.size() > 1) {
        lines.push_back(std::move(second));
        edit.appended = 1;
    }
    return edit;
}

TrackEdit delete_track_line(std::vector<TrackLine>& lines, int q)
{
    if (!has_line(lines, q))
        return {};
    TrackEdit edit;
    edit.done = true;
    edit.removed.push_back(std::move(lines[size_t(q)]));
    lines.erase(lines.begin() + q);
    return edit;
}

// Here j is the end vertex of the segment, so it must be at least 1. The position is used as
// given; t only sets the elevation: between 100 and 120, t = 0.25 gives 105.
TrackEdit insert_on_segment(std::vector<TrackLine>& lines, int q, int j, LatLon at, double t)
{
    if (!has_vertex(lines, q, j) || j < 1)
        return {};
    TrackLine& line = lines[size_t(q)];
    const double before = line.elevations[size_t(j - 1)], after = line.elevations[size_t(j)];
    // Clamping keeps the elevation between those of the two neighbours.
    const double share = std::clamp(t, 0.0, 1.0);
    const size_t n = line.points.size();
    Noting noting(line);
    line.points.insert(line.points.begin() + j, at);
    line.elevations.insert(line.elevations.begin() + j, before + share * (after - before));
    noting.kept({size_t(j), n - size_t(j)});
    return finish_one(lines, q, true);
}
