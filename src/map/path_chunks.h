#pragma once

#include <QPointF>
#include <QRectF>

#include <memory>
#include <vector>

#include "common/latlon.h"

// A path's vertices in world units, held in chunks with their bounding boxes, so that a frame
// visits only the chunks it can see and an edit makes only the chunks it touched anew. The
// chunks are never changed once made: a path drawn anew after an edit shares every chunk it
// did not change with the path it replaces, which also tells the view what to draw again.
namespace path_chunks {

constexpr size_t chunk_size = 4096;

// What a frame at one scale draws of a chunk, in pixels of a grid that starts at the world's
// corner, so it is the same for every frame at that scale.
struct Reduced {
    double scale = 0;  // pixels per world unit
    // Line vertices: one left out when it falls on the pixel of the last one kept or less than
    // 1.5 pixels from it. The first and the last vertex are always kept.
    std::vector<QPointF> line;
    // Dot positions: the first vertex of each run of vertices on one pixel.
    std::vector<QPointF> dots;
};

struct Chunk {
    std::vector<QPointF> world;
    QRectF bounds;  // its vertices and the first vertex of the next chunk (the joining segment)
    const Reduced& reduced(double scale) const;
    bool has_reduced(double scale) const
    {
        for (const Reduced& r : reduced_)
            if (r.scale == scale)
                return true;
        return false;
    }

private:
    mutable std::vector<Reduced> reduced_;  // the last few scales asked for, newest last
};

using ChunkRef = std::shared_ptr<const Chunk>;

struct Geometry {
    std::vector<ChunkRef> chunks;
    size_t size = 0;
    QRectF bounds;

    QPointF at(size_t chunk, size_t index) const { return chunks[chunk]->world[index]; }
    std::vector<QPointF> to_vector() const;
};

Geometry make(const std::vector<LatLon>& points);

// The geometry of `now`, given that its first `front` and last `back` vertices are those of
// `was`, whose geometry is `old`: the chunks of `old` that lie wholly in that unchanged start
// or end are shared, the rest is made anew.
Geometry patch(const Geometry& old, const std::vector<LatLon>& was, const std::vector<LatLon>& now, size_t front,
               size_t back);

// The geometry of `now`, given that its first `front` vertices are the first of a path of
// `head_size` vertices whose geometry is `head`, and its last `back` vertices the last of a path
// of `tail_size` vertices whose geometry is `tail` (the two may be different paths: the halves
// of a split line joined again take the chunks of both).
Geometry splice(const Geometry& head, size_t head_size, size_t front, const Geometry& tail, size_t tail_size,
                size_t back, const std::vector<LatLon>& now);

}  // namespace path_chunks
