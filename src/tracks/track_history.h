#pragma once

#include <vector>

#include "tracks/track_line.h"

// How many snapshots the undo history keeps.
inline constexpr size_t history_limit = 50;

// A snapshot of all lines in order. Each line's copy shares unchanged chunks with the copy
// taken last time, which the line then remembers.
TrackSnapshot snapshot_of(std::vector<TrackLine>& lines);

// Appends a snapshot, dropping the oldest beyond the limit.
void push_snapshot(std::vector<TrackSnapshot>& history, TrackSnapshot snapshot);

// The lists of one stored line, as independent vectors.
TrackRecord record_of(const StoredTrack& stored);
