#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <optional>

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
    // The other way, in place, for count x, y pairs: each becomes longitude, latitude, or two
    // NaNs where it cannot be transformed.
    void inverse(double* xy, std::size_t count) const;
    // The target's area of use in degrees (west, south, east, north), when PROJ knows one.
    std::optional<std::array<double, 4>> target_area() const { return area_; }
    // True when the target's first axis is in metres.
    bool target_in_metres() const { return metres_; }

private:
    [[noreturn]] void fail(const QString& what) const;

    PJ_CONTEXT* ctx_ = nullptr;
    PJ* pj_ = nullptr;
    bool metres_ = false;
    std::optional<std::array<double, 4>> area_;
    QString last_log_;
    friend void proj_log_to(void*, int, const char*);
};

// The projected systems a drawing can be in, in the order they are offered; the first word
// of each is its code ("EPSG:5186").
QStringList dxf_coordinate_systems();
