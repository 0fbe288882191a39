/*
 * Shared helpers for the tessel tests. They find fixtures and built programs through the
 * QUORVIK_FIXTURES and QUORVIK_PROGRAM_DIR environment variables, read a DXF fixture into a
 * Drawing without writing a map, and look into the two results: features in the Drawing, and the
 * bounding box in a finished .map file.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tessel/drawing.h"
#include "tessel/dxf_source.h"

namespace tessel_test {

inline QString fixture(const QString& name)
{
    return QDir(qEnvironmentVariable("QUORVIK_FIXTURES")).filePath(QStringLiteral("tessel/") + name);
}

// The folder where the build puts tessel, its writer jar, the map server and the theme.
inline QString program_dir()
{
    return qEnvironmentVariable("QUORVIK_PROGRAM_DIR");
}

inline QString tessel_program()
{
    return QDir(program_dir()).filePath(QStringLiteral("tessel"));
}

inline tessel::Drawing read(const QString& name, bool labels = true)
{
    tessel::Drawing d;
    tessel::ReadOptions options;
    options.labels = labels;
    tessel::read_dxf(fixture(name), options, d, {}, {});
    return d;
}

inline std::size_t count(const tessel::Drawing& d, tessel::FeatureKind kind)
{
    return std::count_if(d.features.begin(), d.features.end(), [&](const tessel::Feature& f) { return f.kind == kind; });
}

inline std::string colour_name(const tessel::Feature& f)
{
    return std::string(tessel::colour_classes()[f.colour]);
}

// The first feature whose first point is (x, y) within a millimetre.
inline const tessel::Feature* feature_at(const tessel::Drawing& d, double x, double y)
{
    for (const tessel::Feature& f : d.features) {
        const tessel::Ring& r = d.rings[f.first_ring];
        // Coordinates lie flat as x, y pairs, so point n is at 2 * n and 2 * n + 1; a ring stores
        // the number of its first point.
        if (std::abs(d.coords[2 * r.first] - x) < 1e-3 && std::abs(d.coords[2 * r.first + 1] - y) < 1e-3)
            return &f;
    }
    return nullptr;
}

// Bytes 44..60 of a .map header: the bounding box in microdegrees.
struct MapBox {
    double min_lat = 0, min_lon = 0, max_lat = 0, max_lon = 0;
};

inline bool read_map_box(const QString& path, MapBox& box)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(60);
    if (head.size() < 60 || !head.startsWith("mapsforge binary OSM"))
        return false;
    // Big-endian and signed, so south and west come out negative. The bytes 02 3C F7 B0 make
    // 37550000, which is 37.55 degrees.
    auto i32 = [&](int at) {
        const auto* p = reinterpret_cast<const unsigned char*>(head.constData() + at);
        return qint32(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3])) / 1e6;
    };
    box = {i32(44), i32(48), i32(52), i32(56)};
    return true;
}

}  // namespace tessel_test
