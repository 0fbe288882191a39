#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tracks/track_line.h"

// How many snapshots the undo history keeps.
inline constexpr size_t history_limit = 50;

// A snapshot of all lines in order. Each line's copy shares unchanged chunks with the copy
// taken last time, which the line then remembers.
TrackSnapshot snapshot_of(std::vector<TrackLine>& lines);
// The same, comparing nothing where the edits noted what they changed since the line's last
// copy (TrackLine::changes); the track editor's own way, as only its edits change the lines.
TrackSnapshot snapshot_as_noted(std::vector<TrackLine>& lines);

// Appends a snapshot, dropping the oldest beyond the limit.
void push_snapshot(std::vector<TrackSnapshot>& history, TrackSnapshot snapshot);

// Makes the line's lists equal to `target` and takes it as the line's copy, rewriting only
// what differs, when the lists are as the line's own copy holds them (as after
// snapshot_as_noted) and at most `limit` elements of each list differ. Returns how many
// vertices at the start and at the end it kept; nothing when it left the line as it was.
std::optional<ListChange> restore_in_place(TrackLine& line, const std::shared_ptr<const StoredTrack>& target,
                                           size_t limit);

// The lists of one stored line, as independent vectors.
TrackRecord record_of(const StoredTrack& stored);
