/*
 * Wraps a PROJ transformation between longitude/latitude and a target system. The constructor
 * creates it and reads the target's unit and area of use; forward() then converts single points
 * and throws on failure, while inverse() converts arrays and marks failures as NaN. PROJ's log
 * callback stores its latest message in the object, where fail() picks it up for the exception
 * text.
 */
#include "export/dxf_transform.h"

#include <proj.h>

#include <cmath>
#include <stdexcept>

// PROJ's messages go to the transformation that asked, not to standard error: the message
// becomes the text of the error the user sees.
void proj_log_to(void* data, int, const char* message)
{
    if (data && message)
        static_cast<GeoTransform*>(data)->last_log_ = QString::fromUtf8(message);
}

GeoTransform::GeoTransform(const QString& target_code)
{
    ctx_ = proj_context_create();
    if (!ctx_)
        throw std::runtime_error("PROJ를 시작할 수 없습니다.");
    // PROJ keeps this object's address for the callback, so the object must stay where it was
    // built; copying is disabled.
    proj_log_func(ctx_, this, &proj_log_to);
    proj_log_level(ctx_, PJ_LOG_ERROR);

    const QByteArray target = target_code.toUtf8();
    PJ* raw = proj_create_crs_to_crs(ctx_, "epsg:4326", target.constData(), nullptr);
    if (!raw)
        fail(QStringLiteral("좌표계를 만들 수 없습니다: %1").arg(target_code));
    // EPSG:4326 itself puts latitude first; normalising yields a second object with longitude
    // first. The first one is destroyed whether or not this succeeds.
    pj_ = proj_normalize_for_visualization(ctx_, raw);
    proj_destroy(raw);
    if (!pj_)
        fail(QStringLiteral("좌표 변환을 만들 수 없습니다: %1").arg(target_code));

    // The target is opened again on its own to read its properties. If that fails, the
    // transformation still works: metres_ stays false and area_ empty.
    if (PJ* crs = proj_create(ctx_, target.constData())) {
        if (PJ* cs = proj_crs_get_coordinate_system(ctx_, crs)) {
            const char* unit = nullptr;
            // The unit text belongs to PROJ, so it is compared before cs is destroyed.
            if (proj_cs_get_axis_info(ctx_, cs, 0, nullptr, nullptr, nullptr, nullptr, &unit, nullptr, nullptr))
                metres_ = unit && QString::fromUtf8(unit) == QLatin1String("metre");
            proj_destroy(cs);
        }
        double west, south, east, north;
        // PROJ reports -1000 for an unknown bound, which must not pass as a longitude.
        if (proj_get_area_of_use(ctx_, crs, &west, &south, &east, &north, nullptr) && west > -1000)
            area_ = std::array<double, 4>{west, south, east, north};
        proj_destroy(crs);
    }
}

GeoTransform::~GeoTransform()
{
    // The transformation uses the context, so it goes first.
    if (pj_)
        proj_destroy(pj_);
    if (ctx_)
        proj_context_destroy(ctx_);
}

void GeoTransform::fail(const QString& what) const
{
    QString text = what;
    const int err = proj_context_errno(ctx_);
    // The logged message is preferred as the more specific one; the error number's general text
    // serves when nothing was logged.
    if (!last_log_.isEmpty())
        text += QStringLiteral("\n") + last_log_;
    else if (err != 0)
        text += QStringLiteral("\n") + QString::fromUtf8(proj_context_errno_string(ctx_, err));
    throw std::runtime_error(text.toStdString());
}

dxf::Vec2 GeoTransform::forward(double lon, double lat) const
{
    PJ_COORD in = proj_coord(lon, lat, 0, 0);
    // PROJ's error number stays set after a failure, so it is cleared before each point.
    proj_errno_reset(pj_);
    PJ_COORD out = proj_trans(pj_, PJ_FWD, in);
    // PROJ marks a failed point with HUGE_VAL coordinates, so the result itself is tested.
    if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y) || out.xy.x == HUGE_VAL)
        fail(QStringLiteral("좌표를 변환할 수 없습니다: 경도 %1, 위도 %2")
                 .arg(QString::number(lon, 'f', 6), QString::number(lat, 'f', 6)));
    return {out.xy.x, out.xy.y};
}

void GeoTransform::inverse(double* xy, std::size_t count) const
{
    proj_errno_reset(pj_);
    // x and y lie interleaved: both start pointers advance by two doubles per point, and results
    // overwrite the input. Height and time are absent, hence the null pointers with count 0.
    proj_trans_generic(pj_, PJ_INV, xy, 2 * sizeof(double), count, xy + 1, 2 * sizeof(double), count, nullptr, 0,
                       0, nullptr, 0, 0);
    for (std::size_t i = 0; i < count; ++i) {
        double& lon = xy[2 * i];
        double& lat = xy[2 * i + 1];
        // One bad value voids its pair: longitude 190 with latitude 37 becomes two NaNs. The other
        // points are kept.
        if (!std::isfinite(lon) || !std::isfinite(lat) || std::abs(lon) > 180.0 || std::abs(lat) > 90.0)
            lon = lat = std::nan("");
    }
}

QStringList dxf_coordinate_systems()
{
    // The first entry is the settings window's initial choice. The blank after each code is what
    // separates it from the description when the code is read back.
    return {QStringLiteral("EPSG:5186 (중부원점 2010)"), QStringLiteral("EPSG:5181 (중부원점 보정)"),
            QStringLiteral("EPSG:5174 (구중부원점 Bessel)"), QStringLiteral("EPSG:5187 (동부원점 2010)"),
            QStringLiteral("EPSG:5185 (서부원점 2010)"), QStringLiteral("EPSG:3857 (Web Mercator)")};
}
