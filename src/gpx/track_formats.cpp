#include "gpx/track_formats.h"

#include <QRegularExpression>

#include "gpx/gpx_reader.h"

const std::vector<TrackFileFormat>& track_file_formats()
{
    static const std::vector<TrackFileFormat> formats = {
        {QStringLiteral("GPX 파일"), QStringLiteral("*.gpx"), &gpx::read},
    };
    return formats;
}

static const TrackFileFormat* claimed_by(const QString& path)
{
    for (const TrackFileFormat& format : track_file_formats()) {
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(format.pattern),
                                         QRegularExpression::CaseInsensitiveOption);
        const QString name = path.section(QLatin1Char('/'), -1);
        if (pattern.match(name).hasMatch())
            return &format;
    }
    return nullptr;
}

const TrackFileFormat& track_file_format_for(const QString& path)
{
    const TrackFileFormat* format = claimed_by(path);
    return format ? *format : track_file_formats().front();
}

bool is_track_file(const QString& path)
{
    return claimed_by(path) != nullptr;
}
