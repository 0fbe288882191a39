#pragma once

#include <QString>

#include "export/dxf_writer.h"

typedef struct pj_ctx PJ_CONTEXT;
typedef struct PJconsts PJ;

// A PROJ transformation from geographic WGS84 (EPSG:4326) to a target coordinate system,
// normalised to take longitude first and give easting first. Throws std::runtime_error with
// PROJ's own message when the target is unknown or a point cannot be transformed.
class GeoTransform {
public:
    explicit GeoTransform(const QString& target_code);
    ~GeoTransform();
    GeoTransform(const GeoTransform&) = delete;
    GeoTransform& operator=(const GeoTransform&) = delete;

    dxf::Vec2 forward(double lon, double lat) const;
    // True when the target's first axis is in metres.
    bool target_in_metres() const { return metres_; }

private:
    [[noreturn]] void fail(const QString& what) const;

    PJ_CONTEXT* ctx_ = nullptr;
    PJ* pj_ = nullptr;
    bool metres_ = false;
    QString last_log_;
    friend void proj_log_to(void*, int, const char*);
};
